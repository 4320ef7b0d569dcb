/*
 * Turns slot and mapper register writes into pointer changes, so that a read needs no slot
 * decoding. MemMap holds the host block behind each slot position, and a register change copies
 * the two 8 KB pointers of each affected quarter into ReadPage. ClearMemoryMap comes first, since
 * it wipes what MapImage placed, and InitMemoryMap or RefreshReadPages must follow MapImage before
 * the CPU sees the new pages.
 */
#include "core/memory.h"

#include "core/cartridge.h"
#include "core/machine.h"

void ClearMemoryMap(MemoryMap& mem) {
    for (auto& slot : mem.MemMap)
        for (auto& sub : slot)
            for (int p = 0; p < 8; p++) sub[p] = mem.EmptyPage + (p & 1) * PAGE_SIZE;
    for (int p = 0; p < 8; p++) mem.ReadPage[p] = mem.MemMap[0][0][p];
}

// Only pointers are stored, so the image must outlive the map. Pages past 7 and a tail shorter
// than 8 KB are dropped: 16 KB at first = 2 fills pages 2 and 3, 0x4000-0x7FFF.
void MapImage(MemoryMap& mem, int primary, int sub, int first, uint8_t* image, int size) {
    for (int i = 0; i < size / PAGE_SIZE && first + i < 8; i++)
        mem.MemMap[primary & 3][sub & 3][first + i] = image + i * PAGE_SIZE;
}

// Slot 3-2's pages in quarter q follow the mapper register of that quarter.
static void MapRamQuarter(MemoryMap& mem, int q) {
    uint8_t* page = mem.RamBuffer + mem.RamMapperReg[q] * 16384;
    mem.MemMap[3][2][2 * q] = page;
    mem.MemMap[3][2][2 * q + 1] = page + PAGE_SIZE;
}

static bool QuarterWritable(const MemoryMap& mem, int s, int t, int q) {
    // Testing the even page is enough, because MapRamQuarter sets both halves together.
    return s == 3 && t == 2 && !IsEmptyPage(mem, mem.MemMap[3][2][2 * q]);
}

void InitMemoryMap(MemoryMap& mem) {
    for (int q = 0; q < 4; q++) {
        mem.RamMapperReg[q] = static_cast<uint8_t>((3 - q) & mem.RamMask);
        if (mem.RamBuffer) MapRamQuarter(mem, q);
        // Set directly, because SetPrimarySlots and SetSubSlots return early on an unchanged
        // register value.
        mem.PrimarySlot[q] = 0;
        mem.SubSlot[q] = 0;
        mem.PageWritable[q] = 0;
    }
    mem.PrimarySlotReg = 0;
    mem.SubSlotReg = 0;
    for (int p = 0; p < 8; p++) mem.ReadPage[p] = mem.MemMap[0][0][p];
}

void RefreshReadPages(MemoryMap& mem) {
    for (int q = 0; q < 4; q++) {
        const int s = mem.PrimarySlot[q] & 3;
        const int t = s == 3 ? (mem.SubSlot[q] & 3) : 0;
        mem.ReadPage[2 * q] = mem.MemMap[s][t][2 * q];
        mem.ReadPage[2 * q + 1] = mem.MemMap[s][t][2 * q + 1];
    }
}

void MemWrite(Machine& m, uint16_t addr, uint8_t value) {
    MemoryMap& mem = m.mem;
    // Tested before RAM, or the register write would land in the RAM byte shown there.
    if (addr == 0xFFFF && mem.PrimarySlot[3] == 3) {
        SetSubSlots(mem, value);
        return;
    }
    if (mem.PageWritable[addr >> 14]) {
        mem.ReadPage[addr >> 13][addr & 0x1FFF] = value;
        return;
    }
    if (addr >= 0x4000 && addr < 0xC000) MapperWrite(m, addr, value);
}

void SetPrimarySlots(MemoryMap& mem, uint8_t value) {
    if (value == mem.PrimarySlotReg) return;
    mem.PrimarySlotReg = value;
    for (int q = 0; q < 4; q++) {
        // Two bits per quarter, lowest first: 0xF0 puts quarters 0 and 1 on slot 0, 2 and 3 on
        // slot 3.
        const int s = (value >> (2 * q)) & 3;
        const int t = s == 3 ? mem.SubSlot[q] : 0;
        mem.PrimarySlot[q] = static_cast<uint8_t>(s);
        mem.ReadPage[2 * q] = mem.MemMap[s][t][2 * q];
        mem.ReadPage[2 * q + 1] = mem.MemMap[s][t][2 * q + 1];
        mem.PageWritable[q] = QuarterWritable(mem, s, t, q);
    }
}

void SetSubSlots(MemoryMap& mem, uint8_t value) {
    if (value == mem.SubSlotReg) return;
    mem.SubSlotReg = value;
    for (int q = 0; q < 4; q++) {
        const int t = (value >> (2 * q)) & 3;
        mem.SubSlot[q] = static_cast<uint8_t>(t);
        // Quarters showing another primary slot keep their pages; the new subslot shows when
        // slot 3 is next selected there.
        if (mem.PrimarySlot[q] != 3) continue;
        mem.ReadPage[2 * q] = mem.MemMap[3][t][2 * q];
        mem.ReadPage[2 * q + 1] = mem.MemMap[3][t][2 * q + 1];
        mem.PageWritable[q] = QuarterWritable(mem, 3, t, q);
    }
}

void RamMapperWrite(MemoryMap& mem, int quarter, uint8_t value) {
    const int q = quarter & 3;
    // The mask keeps the page inside RamBuffer: with 8 pages, value 9 selects page 1.
    const uint8_t v = value & mem.RamMask;
    if (v == mem.RamMapperReg[q]) return;
    mem.RamMapperReg[q] = v;
    MapRamQuarter(mem, q);
    if (mem.PrimarySlot[q] == 3 && mem.SubSlot[q] == 2) {
        mem.ReadPage[2 * q] = mem.MemMap[3][2][2 * q];
        mem.ReadPage[2 * q + 1] = mem.MemMap[3][2][2 * q + 1];
        mem.PageWritable[q] = 1;
    }
}

uint8_t RamMapperRead(const MemoryMap& mem, int quarter) {
    // Bits above the mask read as 1: with 8 pages, register 3 reads 0xFB.
    return static_cast<uint8_t>(mem.RamMapperReg[quarter & 3] | ~mem.RamMask);
}
