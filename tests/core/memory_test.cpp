#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/memory.h"
#include "core/ports.h"
#include "tests/support/machine.h"
#include "z80/z80.h"

namespace {

TEST(MemoryMap, AfterStartSlotZeroShowsRomAndNothingIsWritable) {
    TestMachine t;
    t.AddMainRom();
    for (int p = 0; p < 4; p++) EXPECT_EQ(t.Read(uint16_t(p * 0x2000 + 5)), p);
    EXPECT_EQ(t.Read(0x8000), 0xFF);
    EXPECT_EQ(t.Read(0xFFFF), 0xFF);
    for (uint32_t a : {0x0000u, 0x5000u, 0x9000u, 0xC000u, 0xFFFEu})
        MemWrite(t.m, uint16_t(a), 0x42);
    EXPECT_EQ(t.Read(0x0000), 0);
    EXPECT_EQ(t.Read(0xC000), 0xFF);
    for (int i = 0; i < 8 * 16384; i++) ASSERT_EQ(t.m.mem.RamBuffer[i], 0xFF);
}

TEST(MemoryMap, AllQuartersInRamAndTheSubslotRegister) {
    TestMachine t;
    SetSubSlots(t.m.mem, 0xAA);
    SetPrimarySlots(t.m.mem, 0xFF);
    for (int q = 0; q < 4; q++) EXPECT_TRUE(t.m.mem.PageWritable[q]);
    MemWrite(t.m, 0x0000, 0x11); // quarter 0 shows mapper page 3
    MemWrite(t.m, 0xC123, 0x22); // quarter 3 shows mapper page 0
    EXPECT_EQ(t.m.mem.RamBuffer[3 * 16384], 0x11);
    EXPECT_EQ(t.m.mem.RamBuffer[0x0123], 0x22);
    EXPECT_EQ(t.Read(0xC123), 0x22);
    // 0xFFFF is the secondary slot register, not RAM.
    EXPECT_EQ(t.Read(0xFFFF), 0x55);
    MemWrite(t.m, 0xFFFF, 0xA9); // quarter 0 to subslot 1
    EXPECT_EQ(t.m.mem.SubSlotReg, 0xA9);
    EXPECT_EQ(t.m.mem.RamBuffer[0x3FFF], 0xFF);
    EXPECT_FALSE(t.m.mem.PageWritable[0]); // 3-1 holds no RAM
    EXPECT_EQ(t.Read(0xFFFF), 0x56);
}

// The core's 16-bit stores (PUSH, LD (nn),rr) write both bytes at once where the bus shows them
// in one plain RAM page; across a page edge, into the slot register or past 0xFFFF they go byte
// by byte, the high byte of a PUSH first. Every quarter is in RAM, quarter q on mapper page 3 - q.
TEST(MemoryMap, SixteenBitStoresAtPageEdgesAndTheSlotRegister) {
    constexpr int P = 16384;
    struct Case {
        uint16_t sp;
        int lowAt, highAt; // RAM offsets of 0x34 and 0x12 after PUSH 0x1234 (-1: not in RAM)
        uint8_t slotReg;
    };
    for (const Case c : {Case{0x8002, 1 * P + 0x0000, 1 * P + 0x0001, 0xAA},
                         Case{0xC001, 1 * P + 0x3FFF, 0 * P + 0x0000, 0xAA},
                         Case{0xE001, 0 * P + 0x1FFF, 0 * P + 0x2000, 0xAA},
                         Case{0x0001, -1, 3 * P + 0x0000, 0x34},
                         // the high byte moves quarter 3 away from RAM before the low one
                         Case{0x0000, -1, -1, 0x12}}) {
        SCOPED_TRACE(c.sp);
        TestMachine t;
        SetSubSlots(t.m.mem, 0xAA);
        SetPrimarySlots(t.m.mem, 0xFF);
        MsxBus bus(t.m);
        CpuState cpu{};
        cpu.SP.w = c.sp;
        z80detail::Push(cpu, bus, 0x1234);
        EXPECT_EQ(cpu.SP.w, uint16_t(c.sp - 2));
        EXPECT_EQ(t.m.mem.SubSlotReg, c.slotReg);
        int changed = 0;
        for (int i = 0; i < 8 * P; i++) changed += t.m.mem.RamBuffer[i] != 0xFF;
        EXPECT_EQ(changed, (c.lowAt >= 0) + (c.highAt >= 0));
        if (c.lowAt >= 0) {
            EXPECT_EQ(t.m.mem.RamBuffer[c.lowAt], 0x34);
        }
        if (c.highAt >= 0) {
            EXPECT_EQ(t.m.mem.RamBuffer[c.highAt], 0x12);
        }
    }
    TestMachine t;
    SetSubSlots(t.m.mem, 0xAA);
    SetPrimarySlots(t.m.mem, 0xFF);
    MsxBus bus(t.m);
    z80detail::Write16(bus, 0x7FFF, 0xBEEF); // quarters 1 and 2
    EXPECT_EQ(t.m.mem.RamBuffer[2 * P + 0x3FFF], 0xEF);
    EXPECT_EQ(t.m.mem.RamBuffer[1 * P + 0x0000], 0xBE);
    z80detail::Write16(bus, 0xD000, 0xBEEF); // inside one page
    EXPECT_EQ(t.m.mem.RamBuffer[0x1000], 0xEF);
    EXPECT_EQ(t.m.mem.RamBuffer[0x1001], 0xBE);
}

TEST(MemoryMap, FFFFIsPlainMemoryOnlyOutsideSlotThree) {
    TestMachine t;
    SetPrimarySlots(t.m.mem, 0x3F); // quarter 3 in slot 0: empty
    EXPECT_EQ(t.Read(0xFFFF), 0xFF);
    MemWrite(t.m, 0xFFFF, 0x12);
    EXPECT_EQ(t.m.mem.SubSlotReg, 0x00);
    SetPrimarySlots(t.m.mem, 0xFF);
    SetSubSlots(t.m.mem, 0x30); // quarter 3 in subslot 3: still the register
    EXPECT_EQ(t.Read(0xFFFF), 0xCF);
}

TEST(MemoryMap, SubslotChangeWaitsUntilSlotThreeIsSelected) {
    TestMachine t;
    uint8_t* card = FreeListAlloc(t.m.freeList, 16384, 0x77);
    MapImage(t.m.mem, 1, 0, 2, card, 16384);
    SetPrimarySlots(t.m.mem, 0x04); // quarter 1 in slot 1
    EXPECT_EQ(t.Read(0x4000), 0x77);
    SetSubSlots(t.m.mem, 0x08); // quarter 1's subslot becomes 2
    EXPECT_EQ(t.m.mem.SubSlot[1], 2);
    EXPECT_EQ(t.Read(0x4000), 0x77);
    EXPECT_FALSE(t.m.mem.PageWritable[1]);
    SetPrimarySlots(t.m.mem, 0x0C); // now slot 3 there: the stored subslot shows
    EXPECT_TRUE(t.m.mem.PageWritable[1]);
    MemWrite(t.m, 0x4000, 0x99);
    EXPECT_EQ(t.m.mem.RamBuffer[2 * 16384], 0x99); // quarter 1 starts on mapper page 2
}

TEST(MemoryMap, RamMapperPorts) {
    TestMachine t;
    SetSubSlots(t.m.mem, 0xAA);
    SetPrimarySlots(t.m.mem, 0xFF);
    PortOut(t.m, 0xFE, 0x0D); // 8 pages: page 5
    EXPECT_EQ(t.m.mem.RamMapperReg[2], 5);
    EXPECT_EQ(PortIn(t.m, 0xFE), 0xFD);
    MemWrite(t.m, 0x8001, 0x5A);
    EXPECT_EQ(t.m.mem.RamBuffer[5 * 16384 + 1], 0x5A);
    uint8_t* before = t.m.mem.ReadPage[4];
    PortOut(t.m, 0xFE, 0x15); // differs only above the mask: nothing happens
    EXPECT_EQ(t.m.mem.ReadPage[4], before);
    // A mapper change in a quarter that shows another slot touches only the slot map.
    SetPrimarySlots(t.m.mem, 0x00);
    PortOut(t.m, 0xFC, 1);
    EXPECT_EQ(t.m.mem.MemMap[3][2][0], t.m.mem.RamBuffer + 16384);
    EXPECT_EQ(t.Read(0x0000), 0xFF);
    EXPECT_FALSE(t.m.mem.PageWritable[0]);
    EXPECT_EQ(PortIn(t.m, 0xFC), 0xF9);
}

TEST(MemoryMap, SmallAndLargeMappers) {
    TestMachine small(4, 2);
    EXPECT_EQ(RamMapperRead(small.m.mem, 0), 0xFF); // page 3 with mask 3
    RamMapperWrite(small.m.mem, 0, 0x06);
    EXPECT_EQ(small.m.mem.RamMapperReg[0], 2);
    TestMachine big(256, 8);
    RamMapperWrite(big.m.mem, 3, 0xFF);
    EXPECT_EQ(big.m.mem.MemMap[3][2][7], big.m.mem.RamBuffer + 255 * 16384 + 8192);
    EXPECT_EQ(RamMapperRead(big.m.mem, 3), 0xFF);
}

} // namespace
