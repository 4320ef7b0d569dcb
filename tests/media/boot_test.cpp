// The boot program of a formatted disk, run on the Z80 core against a stand-in for the disk
// ROM's BDOS: every BDOS call, the jump to MSX-DOS and the BASIC fallback land on trap opcodes
// that this test serves.
#include "media/disk.h"
#include "z80/z80.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

enum : uint16_t {
    BDOS = 0xF37D,
    TPA = 0x0100,
    BASIC = 0x4022,
    RETURNED = 0x0000, // return address pushed for the calls into the boot program
    ABORT = 0x5000,    // the routine handed over in DE
    VECTOR = 0x6000,   // where the boot program stores its error handler's address
};

struct BootBus {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    uint8_t* ReadPage[8];
    bool stopped = false;
    uint16_t stoppedAt = 0;
    bool systemPresent = true;
    int opens = 0, keys = 0, aborts = 0;
    uint8_t abortC = 0;
    uint16_t dta = 0;
    std::string printed;
    std::vector<std::string> calls;

    BootBus() {
        std::memcpy(&mem[0xC000], BootSectorTemplate, SECTOR_SIZE);
        for (uint16_t at : {BDOS, TPA, BASIC, RETURNED, ABORT}) {
            mem[at] = 0xED;
            mem[at + 1] = 0xFE;
            mem[at + 2] = 0xC9;
        }
    }
    void Map() {
        for (int p = 0; p < 8; ++p) ReadPage[p] = mem.data() + p * 0x2000;
    }
    uint8_t ReadFFFF() { return mem[0xFFFF]; }
    void MemWrite(uint16_t a, uint8_t v) { mem[a] = v; }
    uint8_t PortIn(uint8_t) { return 0xFF; }
    void PortOut(uint8_t, uint8_t) {}
    uint16_t LineTick(CpuState&) { return stopped ? IRQ_QUIT : IRQ_NONE; }
    void Stop(CpuState& cpu, uint16_t at) {
        stopped = true;
        stoppedAt = at;
        cpu.CyclesLeft = 0;
    }
    void BiosTrap(CpuState& cpu) {
        uint16_t at = static_cast<uint16_t>(cpu.PC.w - 2);
        if (at == ABORT) {
            ++aborts;
            cpu.BC.b.l = abortC;
            return;
        }
        if (at != BDOS) return Stop(cpu, at);
        uint16_t de = cpu.DE.w;
        switch (cpu.BC.b.l) {
        case 0x0F: {
            ++opens;
            std::string name(reinterpret_cast<char*>(&mem[de + 1]), 11);
            calls.push_back("open " + std::to_string(mem[de]) + " " + name);
            cpu.AF.b.h = systemPresent ? 0x00 : 0xFF;
            break;
        }
        case 0x1A:
            dta = de;
            calls.push_back("dta " + std::to_string(de));
            break;
        case 0x27: {
            unsigned recordSize = mem[de + 14] | mem[de + 15] << 8;
            calls.push_back("read " + std::to_string(cpu.HL.w) + " x " +
                            std::to_string(recordSize));
            cpu.AF.b.h = 0;
            break;
        }
        case 0x09:
            while (mem[de] != '$') printed += static_cast<char>(mem[de++]);
            calls.push_back("print");
            break;
        case 0x07:
            ++keys;
            calls.push_back("key");
            if (keys == 2) systemPresent = true; // the user inserted the system disk
            break;
        default: calls.push_back("bdos " + std::to_string(cpu.BC.b.l)); break;
        }
    }
};

class BootProgramTest : public ::testing::Test {
  protected:
    // Calls `entry` as the disk ROM would and runs until a trap outside the BDOS is reached.
    void Run(uint16_t entry, bool carry, uint8_t a, uint8_t flagsExtra = 0) {
        bus.Map();
        ResetCPU(cpu);
        cpu.TickPeriod = 228;
        cpu.CyclesLeft = 228;
        cpu.PendingIrq = IRQ_NONE;
        cpu.SP.w = 0xE000;
        bus.mem[--cpu.SP.w] = RETURNED >> 8;
        bus.mem[--cpu.SP.w] = RETURNED & 0xFF;
        cpu.PC.w = entry;
        cpu.AF.b.h = a;
        cpu.AF.b.l = static_cast<uint8_t>((carry ? FLAG_C : 0) | flagsExtra);
        cpu.DE.w = ABORT;
        cpu.HL.w = VECTOR;
        for (int slice = 0; slice < 20000 && !bus.stopped; ++slice) RunCPU(cpu, bus);
        ASSERT_TRUE(bus.stopped);
    }
    CpuState cpu{};
    BootBus bus;
};

TEST_F(BootProgramTest, FirstCallReturnsAtOnce) {
    Run(0xC01E, false, 0);
    EXPECT_EQ(bus.stoppedAt, RETURNED);
    EXPECT_TRUE(bus.calls.empty());
    EXPECT_EQ(bus.mem[VECTOR], 0);
}

TEST_F(BootProgramTest, LoadsAndStartsMsxDos) {
    Run(0xC01E, true, 1);
    EXPECT_EQ(bus.stoppedAt, TPA);
    EXPECT_EQ(cpu.SP.w, 0xF51F);
    EXPECT_EQ(bus.mem[VECTOR] | bus.mem[VECTOR + 1] << 8, 0xC055); // the error handler
    EXPECT_EQ(bus.calls,
              (std::vector<std::string>{"open 0 MSXDOS  SYS", "dta 256", "read 16128 x 1"}));
}

TEST_F(BootProgramTest, WithoutSystemFileStartsBasicOrAsks) {
    bus.systemPresent = false;
    Run(0xC01E, true, 0);
    EXPECT_EQ(bus.stoppedAt, BASIC);
    EXPECT_EQ(bus.opens, 1);

    bus = BootBus();
    bus.systemPresent = false;
    Run(0xC01E, true, 1); // BASIC not allowed: ask until the disk holds the system
    EXPECT_EQ(bus.stoppedAt, TPA);
    EXPECT_EQ(bus.opens, 3);
    EXPECT_EQ(bus.keys, 2);
    EXPECT_EQ(bus.printed, "Boot error\r\nPress any key for retry\r\n"
                           "Boot error\r\nPress any key for retry\r\n");
}

TEST_F(BootProgramTest, ErrorHandler) {
    Run(0xC01E, true, 0); // installs the handler and the abort routine
    ASSERT_EQ(bus.stoppedAt, TPA);

    // Zero flag clear: back to the caller at once, A copied to D.
    bus.stopped = false;
    bus.calls.clear();
    Run(0xC055, false, 0x42);
    EXPECT_EQ(bus.stoppedAt, RETURNED);
    EXPECT_EQ(cpu.DE.b.h, 0x42);
    EXPECT_EQ(bus.aborts, 0);

    // Zero flag set: the abort routine runs; a "not ready" class code then acts like a missing
    // system file (BASIC, since the boot was called with A = 0).
    for (uint8_t code : {0x02, 0x03}) {
        bus.stopped = false;
        bus.abortC = code;
        Run(0xC055, false, 0x00, FLAG_Z);
        EXPECT_EQ(bus.stoppedAt, BASIC) << int(code);
    }
    EXPECT_EQ(bus.aborts, 2);

    // Any other code asks for a retry and boots again.
    bus.stopped = false;
    bus.abortC = 0x04;
    bus.calls.clear();
    Run(0xC055, false, 0x00, FLAG_Z);
    EXPECT_EQ(bus.stoppedAt, TPA);
    EXPECT_EQ(bus.calls.front(), "print");
    EXPECT_EQ(bus.calls[1], "key");
    EXPECT_EQ(bus.calls[2], "open 0 MSXDOS  SYS");
}

} // namespace
