// The slot and page memory map with the RAM mapper.
//
// The Z80 sees eight 8 KB pages. Which memory answers in each 16 KB quarter is chosen by four
// primary slots (slot 3 expanded into four subslots) and, in slot 3-2, by the memory mapper that
// places any 16 KB RAM page in any quarter. The map keeps pointers to 8 KB blocks of host memory
// so that a CPU read is one table lookup: ReadPage is recomputed at every slot or mapper change.
#pragma once

#include <cstdint>

struct Machine;

constexpr int PAGE_SIZE = 0x2000; // one 8 KB page of the Z80 address space

struct MemoryMap {
    // [primary slot][subslot][8 KB page]; slots 0-2 use subslot 0 only. Empty entries point at
    // (a half of) EmptyPage, never at null.
    uint8_t* MemMap[4][4][8] = {};
    uint8_t* ReadPage[8] = {};    // what the CPU sees now
    uint8_t PageWritable[4] = {}; // per quarter: shows slot 3-2 RAM
    uint8_t PrimarySlot[4] = {};
    uint8_t SubSlot[4] = {};
    uint8_t PrimarySlotReg = 0;
    uint8_t SubSlotReg = 0;
    uint8_t* EmptyPage = nullptr; // 16 KB of 0xFF
    uint8_t* RamBuffer = nullptr; // RAMPages x 16 KB
    uint8_t RamMask = 0;          // RAMPages - 1
    uint8_t RamMapperReg[4] = {};
};

// True when the slot map entry holds nothing.
inline bool IsEmptyPage(const MemoryMap& mem, const uint8_t* page) {
    return page == mem.EmptyPage || page == mem.EmptyPage + PAGE_SIZE;
}

// The CPU's read rule: 0xFFFF reads the complemented secondary slot register while quarter 3
// shows slot 3.
inline uint8_t MemRead(const MemoryMap& mem, uint16_t addr) {
    if (addr == 0xFFFF && mem.PrimarySlot[3] == 3) return static_cast<uint8_t>(~mem.SubSlotReg);
    return mem.ReadPage[addr >> 13][addr & 0x1FFF];
}

// Points every slot map entry at EmptyPage (which must be set).
void ClearMemoryMap(MemoryMap& mem);
// Places `size` bytes (8 KB multiple) of `image` into slot (primary, sub) from 8 KB page `first`.
void MapImage(MemoryMap& mem, int primary, int sub, int first, uint8_t* image, int size);
// The state of start-up: RAM pages 3, 2, 1, 0 in slot 3-2, every quarter on slot 0.
void InitMemoryMap(MemoryMap& mem);
// Recomputes ReadPage from PrimarySlot and SubSlot (after a cartridge mapper or a state load
// changed the slot map). PageWritable is left as it is.
void RefreshReadPages(MemoryMap& mem);

// Every CPU byte write: the subslot register at 0xFFFF, RAM where writable, the cartridge
// mappers for 0x4000-0xBFFF, lost otherwise.
void MemWrite(Machine& m, uint16_t addr, uint8_t value);
void SetPrimarySlots(MemoryMap& mem, uint8_t value);
void SetSubSlots(MemoryMap& mem, uint8_t value);
void RamMapperWrite(MemoryMap& mem, int quarter, uint8_t value);
uint8_t RamMapperRead(const MemoryMap& mem, int quarter);
