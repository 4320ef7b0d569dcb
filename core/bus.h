// The MSX bus that the Z80 core runs against: a thin view of the machine whose member functions
// the core calls directly (no virtual calls on the hot path).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/lineloop.h"
#include "core/machine.h"
#include "core/memory.h"
#include "core/ports.h"
#include "media/traps.h"
#include "video/vdp.h"

struct MsxBus {
    // The MSX inserts one wait state into every M1 cycle (each opcode fetch, prefix bytes
    // included, and the interrupt acknowledge): a NOP takes 5 T-states, LD IX,nn 16, and
    // typical code runs 10 to 15 % slower than the instruction tables alone say.
    static constexpr int M1_WAIT = 1;
    // Only references into the machine: the core keeps copies of the bus in registers.
    static constexpr bool COPYABLE_VIEW = true;

    Machine& m;
    uint8_t* (&ReadPage)[8];

    explicit MsxBus(Machine& machine) : m(machine), ReadPage(machine.mem.ReadPage) {}

    uint8_t ReadFFFF() const { return MemRead(m.mem, 0xFFFF); }
    void MemWrite(uint16_t addr, uint8_t value) {
        // Plain RAM stores stay inline; the slot register and the mappers take the long way.
        // (addr & ~0xE000 is addr & 0x1FFF for a 16-bit addr, in one ARM instruction.)
        if (m.mem.PageWritable[addr >> 14] && addr != 0xFFFF) [[likely]] {
            ReadPage[addr >> 13][addr & ~0xE000u] = value;
            return;
        }
        ::MemWrite(m, addr, value);
    }
    // Whether the bytes at addr and addr + 1 are both plain RAM of one 8 KB page, neither of them
    // 0xFFFF (false for any addr from 0xFFFE up), for the core's 16-bit stores (see z80/z80.h).
    // (addr + 1) << 19 is zero where addr + 1 starts a page.
    bool PairWritable(unsigned addr) const {
        return addr < 0xFFFE && ((addr + 1) << 19) != 0 && m.mem.PageWritable[addr >> 14];
    }
    // The VDP's control port, which programs write the register numbers and status selections to
    // and poll the status registers from, is called straight from the instruction; every other
    // port goes through the machine's port map (which sends 0x99 to the same functions).
    uint8_t PortIn(uint8_t port) {
        if (port == 0x99) return VdpReadStatus(m);
        return ::PortIn(m, port);
    }
    void PortOut(uint8_t port, uint8_t value) {
        if (port == 0x99) return VdpWriteControl(m, value);
        ::PortOut(m, port, value);
    }
    uint16_t LineTick(CpuState& cpu) { return ::LineTick(m, cpu); }
    void BiosTrap(CpuState& cpu) { ::BiosTrap(cpu, m.disks, m.tape, *this); }

    // What the disk traps need besides the CPU's view.
    uint8_t PrimarySlotReg() const { return m.mem.PrimarySlotReg; }
    uint8_t SubSlotReg() const { return m.mem.SubSlotReg; }
    void SetSubSlots(uint8_t value) { ::SetSubSlots(m.mem, value); }
};
static_assert(std::is_trivially_copyable_v<MsxBus> && sizeof(MsxBus) <= 2 * sizeof(void*),
              "a copyable view is two references");
