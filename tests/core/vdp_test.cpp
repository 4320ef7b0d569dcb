#include <gtest/gtest.h>

#include "core/ports.h"
#include "tests/support/machine.h"
#include "video/pixel.h"
#include "video/vdp.h"

namespace {

struct VdpTest : ::testing::Test {
    TestMachine t;
    Vdp& vdp = t.m.vdp;
    void Control(uint8_t a, uint8_t b) {
        PortOut(t.m, 0x99, a);
        PortOut(t.m, 0x99, b);
    }
    void Reg(int r, uint8_t v) { Control(v, uint8_t(0x80 | r)); }
};

// R#25 to R#27 exist on the V9958 only: on a V9938 their writes, direct or through the
// indirect port, leave them 0 (no YJK, no mask, no horizontal scroll).
TEST_F(VdpTest, ScrollRegistersExistOnTheV9958Only) {
    TestMachine plus(8, 8, true);
    for (Machine* m : {&t.m, &plus.m}) {
        const bool v9958 = m->vdp.Chip == VDP_V9958;
        PortOut(*m, 0x99, 25);
        PortOut(*m, 0x99, 0x80 | 17); // R#17 = 25, counting up
        for (uint8_t v : {0x1B, 0x21, 0x05}) PortOut(*m, 0x9B, v);
        VdpWriteRegister(*m, 26, 0x3F);
        EXPECT_EQ(m->vdp.VdpReg[25], v9958 ? 0x1B : 0) << v9958;
        EXPECT_EQ(m->vdp.VdpReg[26], v9958 ? 0x3F : 0) << v9958;
        EXPECT_EQ(m->vdp.VdpReg[27], v9958 ? 0x05 : 0) << v9958;
        EXPECT_EQ(m->vdp.VdpReg[28], 0x00);
        // Registers a state file restored are put back as the chip has them.
        m->vdp.VdpReg[26] = 4;
        SelectScreenMode(m->vdp);
        EXPECT_EQ(m->vdp.VdpReg[26], v9958 ? 4 : 0) << v9958;
    }
}

TEST_F(VdpTest, ResetValues) {
    EXPECT_EQ(vdp.VdpReg[1], 0x10);
    EXPECT_EQ(vdp.VdpReg[5], 0xFF);
    EXPECT_EQ(vdp.VdpStatus[0], 0x9F);
    EXPECT_EQ(vdp.VdpStatus[1], 0x00);
    EXPECT_EQ(vdp.VdpStatus[2], 0x6C);
    EXPECT_EQ(vdp.ReadBuffer, 0xFF);
    EXPECT_EQ(vdp.Palette[2], 0x20C020u);
    EXPECT_EQ(vdp.PalPixel[15], MapPixel(224, 224, 224));
    EXPECT_EQ(vdp.PalPixel0, MapPixel(0, 0, 0));
    TestMachine plus(8, 8, true);
    EXPECT_EQ(plus.m.vdp.VdpStatus[1], 0x04);
}

TEST_F(VdpTest, DataPortWriteAndReadAhead) {
    Control(0x00, 0x40);
    PortOut(t.m, 0x98, 0xAA);
    PortOut(t.m, 0x98, 0xBB);
    EXPECT_EQ(vdp.VRAM[0], 0xAA);
    EXPECT_EQ(vdp.VRAM[1], 0xBB);
    Control(0x00, 0x00); // read from 0: the set-up fetches byte 0
    EXPECT_EQ(vdp.AccessAddr, 1);
    EXPECT_EQ(PortIn(t.m, 0x98), 0xAA);
    EXPECT_EQ(PortIn(t.m, 0x98), 0xBB);
    // Write after a read set-up: fetch at the current address, store at the next.
    vdp.VRAM[1] = 0x11;
    Control(0x00, 0x00);
    PortOut(t.m, 0x98, 0x55);
    EXPECT_EQ(vdp.ReadBuffer, 0x11);
    EXPECT_EQ(vdp.VRAM[2], 0x55);
    EXPECT_EQ(vdp.VRAM[1], 0x11);
    EXPECT_EQ(vdp.AccessAddr, 2);
}

TEST_F(VdpTest, AddressWrapAndPageAdvance) {
    Reg(0, 0x06); // GRAPHIC4
    Reg(1, 0x00);
    ASSERT_EQ(vdp.ScrMODE, MODE_GRAPHIC4);
    Reg(14, 7);
    Control(0xFF, 0x7F);
    PortOut(t.m, 0x98, 0x42);
    EXPECT_EQ(vdp.VRAM[7 * 16384 + 0x3FFF], 0x42);
    EXPECT_EQ(vdp.VdpReg[14], 0); // 8 pages: wraps to page 0
    EXPECT_EQ(vdp.AccessPage, 0u);
    Reg(0, 0x02); // GRAPHIC2: wrap within the page
    Reg(14, 1);
    Control(0xFF, 0x7F);
    PortOut(t.m, 0x98, 0x43);
    EXPECT_EQ(vdp.VRAM[16384 + 0x3FFF], 0x43);
    EXPECT_EQ(vdp.VdpReg[14], 1);
    EXPECT_EQ(vdp.AccessAddr, 0);
}

TEST_F(VdpTest, StatusReadsAcknowledge) {
    vdp.VdpStatus[0] = 0xF4; // F, 5S, C and sprite number 20
    vdp.VdpIrq = 1;
    t.m.cpu.PendingIrq = IRQ_MASKABLE;
    EXPECT_EQ(PortIn(t.m, 0x99), 0xF4);
    EXPECT_EQ(vdp.VdpStatus[0], 0x14);
    EXPECT_EQ(t.m.cpu.PendingIrq, IRQ_NONE);
    // A status read also resets the control latch.
    PortOut(t.m, 0x99, 0x12);
    PortIn(t.m, 0x99);
    Control(0x05, 0x87);
    EXPECT_EQ(vdp.VdpReg[7], 0x05);
    // S#1: FH cleared, identification kept.
    Reg(15, 1);
    vdp.VdpStatus[1] = 0x05;
    vdp.VdpIrq = 2;
    EXPECT_EQ(PortIn(t.m, 0x99), 0x05);
    EXPECT_EQ(vdp.VdpStatus[1], 0x04);
    EXPECT_EQ(vdp.VdpIrq, 0);
    // S#7 returns the colour register from before the read.
    Reg(15, 7);
    vdp.VdpStatus[7] = 0x3C;
    vdp.VdpReg[44] = 0x99;
    EXPECT_EQ(PortIn(t.m, 0x99), 0x3C);
    EXPECT_EQ(vdp.VdpStatus[7], 0x99);
}

TEST_F(VdpTest, InterruptEnableBits) {
    vdp.VdpStatus[0] |= 0x80;
    Reg(1, 0x20);
    EXPECT_EQ(vdp.VdpIrq, 1);
    EXPECT_EQ(t.m.cpu.PendingIrq, IRQ_MASKABLE);
    Reg(1, 0x00);
    EXPECT_EQ(vdp.VdpIrq, 0);
    EXPECT_EQ(t.m.cpu.PendingIrq, IRQ_NONE);
    vdp.VdpStatus[1] = 1;
    vdp.VdpIrq = 2;
    Reg(0, 0x10); // IE1 stays on: nothing changes
    EXPECT_EQ(vdp.VdpStatus[1], 1);
    Reg(0, 0x00);
    EXPECT_EQ(vdp.VdpStatus[1], 0);
    EXPECT_EQ(vdp.VdpIrq, 0);
}

TEST_F(VdpTest, PalettePairs) {
    Reg(16, 3);
    PortOut(t.m, 0x9A, 0x77);
    PortOut(t.m, 0x9A, 0x07);
    PortOut(t.m, 0x9A, 0x70);
    PortOut(t.m, 0x9A, 0x00);
    EXPECT_EQ(vdp.Palette[3], 0xFFFFFFu);
    EXPECT_EQ(vdp.Palette[4], 0xFF0000u);
    EXPECT_EQ(vdp.PalPixel[4], MapPixel(255, 0, 0));
    EXPECT_EQ(vdp.VdpReg[16], 5);
    PortOut(t.m, 0x9A, 0x11); // half a pair, then R#16 written: the pair starts over
    Reg(16, 0);
    PortOut(t.m, 0x9A, 0x01);
    PortOut(t.m, 0x9A, 0x00);
    EXPECT_EQ(vdp.Palette[0], 0x000024u);
    EXPECT_EQ(vdp.PalPixel0, MapPixel(0, 0, 36));
}

TEST_F(VdpTest, IndirectRegisterWrites) {
    Reg(17, 0x80 | 5);
    PortOut(t.m, 0x9B, 0x11);
    PortOut(t.m, 0x9B, 0x22);
    EXPECT_EQ(vdp.VdpReg[5], 0x22);
    EXPECT_EQ(vdp.VdpReg[17], 0x85);
    Reg(17, 16);
    PortOut(t.m, 0x9B, 0x01);
    PortOut(t.m, 0x9B, 0x02); // R#17 is skipped
    PortOut(t.m, 0x9B, 0x03);
    EXPECT_EQ(vdp.VdpReg[16], 0x01);
    EXPECT_EQ(vdp.VdpReg[17], 19);
    EXPECT_EQ(vdp.VdpReg[18], 0x03);
}

TEST_F(VdpTest, ScreenModesAndTableBases) {
    struct Case {
        uint8_t r0, r1, mode;
    } cases[] = {
        {0x00, 0x00, MODE_GRAPHIC1}, {0x02, 0x00, MODE_GRAPHIC2},   {0x04, 0x00, MODE_GRAPHIC3},
        {0x06, 0x00, MODE_GRAPHIC4}, {0x08, 0x00, MODE_GRAPHIC5},   {0x0A, 0x00, MODE_GRAPHIC6},
        {0x0E, 0x00, MODE_GRAPHIC7}, {0x00, 0x08, MODE_MULTICOLOR}, {0x00, 0x10, MODE_TEXT1},
        {0x04, 0x10, MODE_TEXT2},
    };
    for (const Case& c : cases) {
        Reg(0, c.r0);
        Reg(1, c.r1);
        EXPECT_EQ(vdp.ScrMODE, c.mode) << int(c.r0) << " " << int(c.r1);
    }
    Reg(1, 0x00);
    Reg(0, 0x0C); // M5 + M4 without M3: undefined, the mode stays
    EXPECT_EQ(vdp.ScrMODE, MODE_GRAPHIC3);

    Reg(0, 0x0E);
    Reg(2, 0x3F);
    EXPECT_EQ(vdp.ChrTab, 0x10000u);
    EXPECT_EQ(vdp.ChrTabMask, ~0u);
    Reg(0, 0x06); // GRAPHIC4: R#2 bits 0-4 are masks
    Reg(2, 0x1F);
    EXPECT_EQ(vdp.ChrTab, 0x0000u);
    Reg(2, 0x0F);
    EXPECT_EQ(vdp.ChrTabMask, ~(0x10u << 10));

    Reg(0, 0x02); // GRAPHIC2
    Reg(3, 0x9F);
    Reg(4, 0x00);
    EXPECT_EQ(vdp.ColTab, 0x2000u);
    EXPECT_EQ(vdp.ColTabMask, ~(0x60u << 6));
    EXPECT_EQ(vdp.ChrGenMask, ~(0x03u << 11));
    Reg(10, 0xFF);
    EXPECT_EQ(vdp.VdpReg[10], 7);
    EXPECT_EQ(vdp.ColTab, (0x2000u + 7 * 16384) & vdp.VramMask);
    Reg(5, 0x36);
    Reg(11, 0x01);
    EXPECT_EQ(vdp.SprTab, 0x36u * 128 + 32768);
    Reg(6, 0xFF);
    EXPECT_EQ(vdp.VdpReg[6], 0x3F);
    EXPECT_EQ(vdp.SprGen, 0x3Fu * 2048);
}

TEST_F(VdpTest, TableBasesFollowTheModeRow) {
    // Each mode takes only some register bits as base address bits, and in some modes the
    // other low bits act as address masks.
    using Base = uint32_t Vdp::*;
    struct Case {
        uint8_t r0, r1;
        int reg;
        uint8_t value;
        Base base;
        uint32_t want;
        Base mask;
        uint32_t wantMask;
    } cases[] = {
        {0x00, 0x10, 2, 0x7F, &Vdp::ChrTab, 0x1FC00, &Vdp::ChrTabMask, ~0u}, // TEXT1
        {0x00, 0x10, 4, 0xFF, &Vdp::ChrGen, 0x1F800, &Vdp::ChrGenMask, ~0u}, // TEXT1
        {0x00, 0x10, 3, 0xFF, &Vdp::ColTab, 0x00000, &Vdp::ColTabMask, ~0u}, // TEXT1: no colours
        {0x04, 0x10, 2, 0x7F, &Vdp::ChrTab, 0x1F000, &Vdp::ChrTabMask, ~0u}, // TEXT2
        {0x04, 0x10, 2, 0x01, &Vdp::ChrTab, 0x00000, &Vdp::ChrTabMask, ~0x800u},
        {0x04, 0x10, 3, 0x2A, &Vdp::ColTab, 0x00A00, &Vdp::ColTabMask, ~0x140u},
        {0x04, 0x10, 5, 0xFF, &Vdp::SprTab, 0x00000, &Vdp::SprTabMask, ~0u}, // no sprites
        {0x00, 0x00, 3, 0xFF, &Vdp::ColTab, 0x03FC0, &Vdp::ColTabMask, ~0u}, // GRAPHIC1
        {0x00, 0x08, 3, 0xFF, &Vdp::ColTab, 0x00000, &Vdp::ColTabMask, ~0u}, // MULTICOLOR
        {0x00, 0x08, 4, 0x3F, &Vdp::ChrGen, 0x1F800, &Vdp::ChrGenMask, ~0u},
        {0x04, 0x00, 5, 0xFD, &Vdp::SprTab, 0x07E00, &Vdp::SprTabMask, ~0x100u}, // GRAPHIC3
        {0x08, 0x00, 2, 0x3E, &Vdp::ChrTab, 0x08000, &Vdp::ChrTabMask, ~0x400u}, // GRAPHIC5
        {0x0A, 0x00, 2, 0x3F, &Vdp::ChrTab, 0x10000, &Vdp::ChrTabMask, ~0u},     // GRAPHIC6
    };
    for (const Case& c : cases) {
        Reg(1, c.r1);
        Reg(0, c.r0);
        Reg(10, 0);
        Reg(11, 0);
        Reg(c.reg, c.value);
        EXPECT_EQ(vdp.*c.base, c.want) << int(c.r0) << " " << int(c.r1) << " R#" << c.reg;
        EXPECT_EQ(vdp.*c.mask, c.wantMask) << int(c.r0) << " " << int(c.r1) << " R#" << c.reg;
    }
}

TEST(VdpSmallVram, TableBasesWrapInsideVram) {
    TestMachine t(4, 2); // a V9938 with 32 KB
    Vdp& vdp = t.m.vdp;
    auto reg = [&](int r, uint8_t v) { VdpWriteRegister(t.m, r, v); };
    reg(1, 0x00);
    reg(0, 0x00);
    reg(2, 0x7F);
    reg(3, 0xFF);
    reg(4, 0x3F);
    reg(5, 0xFF);
    reg(6, 0x3F);
    reg(10, 7);
    reg(11, 3);
    for (uint32_t base : {vdp.ChrTab, vdp.ChrGen, vdp.ColTab, vdp.SprTab, vdp.SprGen})
        EXPECT_LE(base, vdp.VramMask);
    EXPECT_EQ(vdp.ChrTab, 0x7C00u);
    EXPECT_EQ(vdp.SprGen, 0x1F800u & 0x7FFF);
    reg(14, 7);
    EXPECT_EQ(vdp.VdpReg[14], 1);
    PortOut(t.m, 0x99, 0xFF);
    PortOut(t.m, 0x99, 0x7F);
    PortOut(t.m, 0x98, 0x66);
    EXPECT_EQ(vdp.VRAM[0x7FFF], 0x66);
}

// The TMS9918A of an MSX1, on a machine that allocated 32 KB of VRAM.
struct TmsTest : ::testing::Test {
    TestMachine t{4, 2};
    Vdp& vdp = t.m.vdp;
    void SetUp() override { ResetVdp(t.m, VDP_TMS9918A); }
    void Control(uint8_t a, uint8_t b) {
        PortOut(t.m, 0x99, a);
        PortOut(t.m, 0x99, b);
    }
    void Reg(int r, uint8_t v) { Control(v, uint8_t(0x80 | r)); }
};

TEST_F(TmsTest, EightRegistersAndTheirBits) {
    Reg(15, 0x35); // lands on R#7
    EXPECT_EQ(vdp.VdpReg[7], 0x35);
    EXPECT_EQ(vdp.BorderColor, 5);
    EXPECT_EQ(vdp.VdpReg[15], 0);
    Reg(9, 0x02); // lands on R#1: no 50 Hz switch, and R#1 is 0x02 (16 x 16 sprites)
    EXPECT_EQ(vdp.VdpReg[1], 0x02);
    EXPECT_EQ(vdp.VdpReg[9], 0);
    Reg(0, 0x1E); // M4, M5 and IE1 do not exist: M3 alone gives GRAPHIC2
    EXPECT_EQ(vdp.VdpReg[0], 0x02);
    EXPECT_EQ(vdp.ScrMODE, MODE_GRAPHIC2);
    Reg(1, 0x10);
    EXPECT_EQ(vdp.ScrMODE, MODE_GRAPHIC2); // M1 + M3: undefined, the mode stays
    Reg(0, 0x00);
    EXPECT_EQ(vdp.ScrMODE, MODE_TEXT1);

    // Registers a state file restored from the V9938 era are put back as the chip fixes them.
    vdp.VdpReg[0] = 0x0E;
    vdp.VdpReg[25] = 0x08;
    vdp.VdpReg[9] = 0x82;
    vdp.VdpReg[23] = 40;
    SelectScreenMode(vdp);
    EXPECT_EQ(vdp.VdpReg[0], 0x02);
    EXPECT_EQ(vdp.VdpReg[9], 0);
    EXPECT_EQ(vdp.VdpReg[23], 0);
    EXPECT_EQ(vdp.VdpReg[25], 0);

    TestMachine pal{4, 2};
    ResetVdp(pal.m, VDP_TMS9929A);
    EXPECT_EQ(FrameRateFor(pal.m.vdp.VdpReg[9]), 50);
    EXPECT_EQ(FrameRateFor(vdp.VdpReg[9]), 60);
}

TEST_F(TmsTest, OneStatusRegisterNoPaletteNoIndirectPort) {
    vdp.VdpStatus[0] = 0xC4;
    vdp.VdpStatus[1] = 0x55;
    vdp.VdpReg[15] = 1; // as a state file may hold it: the chip still answers with S#0
    EXPECT_EQ(PortIn(t.m, 0x99), 0xC4);
    EXPECT_EQ(vdp.VdpStatus[0], 0x04);
    EXPECT_EQ(PortIn(t.m, 0x99), 0x04);

    const uint32_t before = vdp.Palette[3];
    PortOut(t.m, 0x9A, 0x77);
    PortOut(t.m, 0x9A, 0x07);
    EXPECT_EQ(vdp.Palette[0], 0u);
    EXPECT_EQ(vdp.Palette[3], before);
    EXPECT_FALSE(vdp.PalHalf);
    const uint8_t r5 = vdp.VdpReg[5];
    PortOut(t.m, 0x9B, 0x12);
    EXPECT_EQ(vdp.VdpReg[5], r5);
    EXPECT_EQ(vdp.VdpReg[17], 0);
}

TEST_F(TmsTest, SixteenKilobytesOfVram) {
    EXPECT_EQ(vdp.VramMask, 0x3FFFu);
    Reg(2, 0x7F); // GRAPHIC1 (reset R#1 is TEXT1): name table bits beyond 16 KB are not there
    Reg(1, 0x00);
    EXPECT_EQ(vdp.ChrTab, 0x3C00u);
    Control(0xFF, 0x7F); // write at 0x3FFF, then on at 0: no page advance, no R#14
    PortOut(t.m, 0x98, 0x11);
    PortOut(t.m, 0x98, 0x22);
    EXPECT_EQ(vdp.VRAM[0x3FFF], 0x11);
    EXPECT_EQ(vdp.VRAM[0x0000], 0x22);
    EXPECT_EQ(vdp.VRAM[0x4000], 0x00);
    ResetVdp(t.m, VDP_V9938); // the same VRAM on a V9938: all 32 KB
    EXPECT_EQ(vdp.VramMask, 0x7FFFu);
}

} // namespace
