#include <gtest/gtest.h>

#include <cstring>

#include "core/lineloop.h"
#include "handheld/buttons.h"
#include "tests/support/machine.h"

namespace {

// Drives LineTick on one machine and observes where things happen.
struct Runner {
    Machine& m;
    uint16_t last = IRQ_NONE;

    bool Retrace() const { return m.vdp.VdpStatus[2] & 0x20; }
    uint16_t Tick() { return last = LineTick(m, m.cpu); }
    // Ticks until the given line's given half has just been handled.
    void RunTo(int line, bool retrace) {
        for (int i = 0; i < 4 * 313 * 2; i++) {
            Tick();
            if (m.ScanLine == line && Retrace() == retrace) return;
        }
        ADD_FAILURE() << "line " << line << " never reached";
    }
    // The line and half in which `pred` first holds, scanning at most two frames.
    template <class P> std::pair<int, bool> FirstWhere(P pred) {
        for (int i = 0; i < 2 * 313 * 2; i++) {
            Tick();
            if (pred()) return {m.ScanLine, Retrace()};
        }
        return {-1, false};
    }
};

struct Holder {
    TestMachine t;
};
// The machine is built (Holder) before the runner that refers to it.
struct LineLoop : ::testing::Test, Holder, Runner {
    LineLoop() : Runner{t.m} {}
};

TEST(LineLoopFrame, FrameInterruptLine) {
    struct Case {
        uint8_t r9;
        int line;
    } cases[] = {{0x00, 220}, {0x80, 230}, {0x02, 244}, {0x82, 254}};
    for (const Case& c : cases) {
        TestMachine t;
        Runner r{t.m};
        Machine& m = t.m;
        m.vdp.VdpReg[9] = c.r9;
        m.vdp.VdpReg[1] = 0x20;
        r.RunTo(5, false);
        m.vdp.VdpStatus[0] = 0;
        auto at = r.FirstWhere([&] { return m.vdp.VdpIrq & 1; });
        EXPECT_EQ(at.first, c.line) << int(c.r9);
        EXPECT_TRUE(at.second);
        EXPECT_EQ(r.last, IRQ_MASKABLE);
        EXPECT_EQ(m.cpu.PendingIrq, IRQ_MASKABLE);
        EXPECT_TRUE(m.vdp.VdpStatus[0] & 0x80);
        EXPECT_TRUE(m.vdp.VdpStatus[2] & 0x40);
        // Held until the status is read; VR drops at line 0.
        r.RunTo(c.line + 20, true);
        EXPECT_EQ(m.cpu.PendingIrq, IRQ_MASKABLE);
        r.RunTo(0, false);
        EXPECT_FALSE(m.vdp.VdpStatus[2] & 0x40);
    }
}

TEST_F(LineLoop, LineInterruptAndItsRelease) {
    m.vdp.VdpReg[19] = 100;
    m.vdp.VdpReg[0] = 0x10;
    auto at = FirstWhere([&] { return m.vdp.VdpIrq & 2; });
    EXPECT_EQ(at.first, 102);
    EXPECT_FALSE(at.second);
    EXPECT_TRUE(m.vdp.VdpStatus[1] & 1);
    RunTo(234, true);
    EXPECT_EQ(m.vdp.VdpIrq & 2, 2);
    RunTo(235, false);
    EXPECT_EQ(m.vdp.VdpIrq, 0);
    EXPECT_EQ(last, IRQ_NONE);

    m.vdp.VdpReg[23] = 50;
    at = FirstWhere([&] { return m.vdp.VdpIrq & 2; });
    EXPECT_EQ(at.first, 52);
}

TEST_F(LineLoop, FlagWithoutEnableLastsOneLine) {
    m.vdp.VdpReg[19] = 10;
    auto at = FirstWhere([&] { return m.vdp.VdpStatus[1] & 1; });
    EXPECT_EQ(at.first, 12);
    EXPECT_EQ(m.vdp.VdpIrq, 0);
    Tick(); // retrace half keeps it
    EXPECT_TRUE(m.vdp.VdpStatus[1] & 1);
    Tick(); // next display half clears it
    EXPECT_FALSE(m.vdp.VdpStatus[1] & 1);
}

TEST_F(LineLoop, HalfLineLengths) {
    for (uint8_t mode : {MODE_TEXT1, MODE_TEXT2, MODE_GRAPHIC1, MODE_GRAPHIC7}) {
        m.vdp.ScrMODE = mode;
        RunTo(50, false);
        const bool text = mode == MODE_TEXT1 || mode == MODE_TEXT2;
        EXPECT_EQ(m.cpu.TickPeriod, text ? 160 : 170);
        Tick();
        EXPECT_EQ(m.cpu.TickPeriod, text ? 68 : 58);
    }
    // A mode switch during the display half does not change the line's length.
    for (uint8_t to : {MODE_TEXT1, MODE_GRAPHIC1}) {
        m.vdp.ScrMODE = to == MODE_TEXT1 ? MODE_GRAPHIC1 : MODE_TEXT1;
        RunTo(60, false);
        const int display = m.cpu.TickPeriod;
        m.vdp.ScrMODE = to;
        Tick();
        EXPECT_EQ(display + m.cpu.TickPeriod, 228) << int(to);
    }
    // A longer frame than 262 lines of 228 cycles puts the excess into the last retrace.
    m.settings.FrameCycles = 59736 + 100;
    RunTo(261, true);
    EXPECT_EQ(m.cpu.TickPeriod, 58 + 100);
}

TEST_F(LineLoop, FrameLengthAndSkippedFrames) {
    // The first call after reset begins a display half and counts on from line 0.
    Tick();
    EXPECT_EQ(m.ScanLine, 1);
    EXPECT_FALSE(Retrace());
    for (uint8_t r9 : {uint8_t(0x00), uint8_t(0x02)}) {
        m.vdp.VdpReg[9] = r9;
        RunTo(0, false);
        long cycles = 0;
        do {
            Tick();
            cycles += m.cpu.TickPeriod;
        } while (!(m.ScanLine == 0 && !Retrace()));
        EXPECT_EQ(cycles, r9 ? 313 * 228 : 262 * 228);
    }
    // With FrameSkip 2 every second frame is drawn; 1 (-frameskip 0) draws every frame, 3 every
    // third.
    for (auto [frameSkip, drawn] : {std::pair{2, 3}, {1, 6}, {3, 2}}) {
        m.settings.FrameSkip = static_cast<uint8_t>(frameSkip);
        RunTo(0, false);
        RunTo(0, false); // the count restarts with the new setting
        int drawnFrames = 0;
        for (int f = 0; f < 6; f++) {
            RunTo(100, true);
            if (m.FrameSkipCount == 0 && m.DisplayOn) drawnFrames++;
            RunTo(0, false);
        }
        EXPECT_EQ(drawnFrames, drawn) << "FrameSkip " << frameSkip;
    }
}

TEST(LineLoopFrame, SpriteCheckOnLine192InSpriteModesOnly) {
    // The sprite check rewrites S#0's sprite number (to the end marker's entry here); it runs
    // once per frame, on line 192, in the modes that have sprites and only while R#8 leaves
    // them on.
    struct Case {
        uint8_t mode, r8;
        bool checked;
    } cases[] = {
        {MODE_TEXT1, 0, false},      {MODE_GRAPHIC1, 0, true},
        {MODE_GRAPHIC7, 0, true},    {12, 0, true},
        {MODE_TEXT2, 0, false},      {MODE_GRAPHIC4, 0x02, false},
        {MODE_GRAPHIC4, 0x20, true},
    };
    for (const Case& c : cases) {
        TestMachine t;
        Runner r{t.m};
        Machine& m = t.m;
        m.vdp.ScrMODE = c.mode;
        m.vdp.VdpReg[8] = c.r8;
        // Sprites 8 lines apart, so never two on a line: entry 26 (Y = 208) ends the table in
        // sprite mode 1, entry 27 (Y = 216) in sprite mode 2.
        for (int n = 0; n < 32; ++n) m.vdp.VRAM[m.vdp.SprTab + 4 * n] = uint8_t(8 * n);
        const uint8_t number = c.mode <= MODE_MULTICOLOR ? 26 : 27;
        r.RunTo(192, false);
        m.vdp.VdpStatus[0] = 0;
        r.Tick();
        EXPECT_EQ(m.vdp.VdpStatus[0], c.checked ? number : 0x00) << int(c.mode) << " " << int(c.r8);
        m.vdp.VdpStatus[0] = 0;
        r.RunTo(191, true); // not again in the rest of the frame
        EXPECT_EQ(m.vdp.VdpStatus[0] & 0x1F, 0) << int(c.mode);
    }
}

// Two solid sprites on each other: the collision flag rises at the start of their first line,
// on the display lines only (192 or 212), in the modes with sprites, drawn frames or not.
TEST(LineLoopFrame, CollisionsOnTheDisplayLinesOfEveryFrame) {
    struct Case {
        uint8_t mode, r9;
        int y;    // the sprites' Y byte: their first line is y + 1
        int line; // where the flag rises, or -1
    } cases[] = {
        {MODE_GRAPHIC1, 0x00, 99, 100},  {MODE_GRAPHIC4, 0x00, 99, 100},
        {MODE_GRAPHIC4, 0x80, 199, 200}, {MODE_GRAPHIC4, 0x00, 199, -1},
        {MODE_TEXT1, 0x00, 99, -1},
    };
    for (const Case& c : cases)
        for (int skip : {1, 2}) {
            TestMachine t;
            Runner r{t.m};
            Machine& m = t.m;
            m.settings.FrameSkip = skip;
            Vdp& v = m.vdp;
            v.ScrMODE = c.mode;
            v.VdpReg[1] = 0x40;
            v.VdpReg[9] = c.r9;
            v.SprTab = c.mode == MODE_GRAPHIC1 ? 0x1B00 : 0x7600;
            v.SprGen = 0x3800;
            std::memset(v.VRAM + v.SprGen, 0xFF, 8);
            std::memset(v.VRAM + v.SprTab - 512, 0x0F, 32); // sprite-mode-2 colours
            const uint8_t attr[] = {uint8_t(c.y), 100, 0, 15, uint8_t(c.y), 100, 0, 15, 208};
            std::memcpy(v.VRAM + v.SprTab, attr, sizeof attr);
            for (int frame = 0; frame < 3; ++frame) {
                r.RunTo(261, true);
                v.VdpStatus[0] &= 0x1F; // read
                auto at = r.FirstWhere([&] { return (v.VdpStatus[0] & 0x20) != 0; });
                if (c.line < 0) {
                    EXPECT_EQ(at.first, -1) << int(c.mode) << " " << int(c.r9);
                    break;
                }
                EXPECT_EQ(at, std::make_pair(c.line, false)) << int(c.mode) << " skip " << skip;
                // Read at once, the flag rises again on the next line, where they still meet.
                v.VdpStatus[0] &= 0x1F;
                at = r.FirstWhere([&] { return (v.VdpStatus[0] & 0x20) != 0; });
                EXPECT_EQ(at, std::make_pair(c.line + 1, false)) << int(c.mode) << " skip " << skip;
            }
        }
}

TEST_F(LineLoop, LineOutsideTheFrameStartsANewOne) {
    // A restored line number that no frame of the current length has (a damaged state file, or
    // one saved at 50 Hz) must not leave the machine running without frame ends.
    for (int32_t line : {INT32_MIN, -1, 300, INT32_MAX}) {
        RunTo(100, true);
        m.ScanLine = line;
        Tick();
        EXPECT_EQ(m.ScanLine, 0) << line;
        EXPECT_TRUE(m.DisplayOn);
    }
}

TEST_F(LineLoop, AutofireReleasesSpaceHalfTheTime) {
    m.settings.Autofire = 1;
    m.front.buttons.KeyShadow[8] = 0xFE; // space held on the handheld
    int released = 0;
    for (int f = 0; f < 16; f++) {
        RunTo(192, true);
        released += m.ppi.KeyMatrix[8] & 1;
        RunTo(0, false);
    }
    EXPECT_EQ(released, 8);
    m.settings.Autofire = 0;
    RunTo(192, true);
    EXPECT_EQ(m.ppi.KeyMatrix[8], 0xFE);
}

TEST_F(LineLoop, QuitEndsTheRunAtLine192) {
    RunTo(150, true);
    m.ExitRequest = 1;
    const uint8_t autofire = m.AutofireCount;
    RunTo(192, false);
    ASSERT_EQ(m.cpu.PendingIrq, IRQ_NONE);
    m.vdp.VdpIrq = 1; // would raise the request, but the run ends first
    EXPECT_EQ(Tick(), IRQ_QUIT);
    EXPECT_TRUE(Retrace());
    EXPECT_EQ(m.cpu.PendingIrq, IRQ_NONE);
    EXPECT_EQ(m.AutofireCount, autofire);
}

TEST_F(LineLoop, FrameLimitQuitsAfterThatManyFrames) {
    m.FrameLimit = 3;
    int quits = 0;
    for (int i = 0; i < 4 * 262 * 2 && !quits; i++)
        if (Tick() == IRQ_QUIT) quits++;
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(m.FramesRun, 3);
    EXPECT_EQ(m.ScanLine, 192);
}

} // namespace
