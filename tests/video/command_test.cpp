// The command engine: every opcode, the logical operations, the budget, the transfer
// handshake and the registers each command leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"

namespace {

struct Engine : VdpFixture {
    explicit Engine(Mode m = Mode::Graphic4) {
        SetMode(m);
        Reg(2, 0x1F);
        Reg(8, 0x02); // sprites off
    }
    void Pair(int reg, int v) {
        vdp.VdpReg[reg] = uint8_t(v & 0xFF);
        vdp.VdpReg[reg + 1] = uint8_t(v >> 8);
    }
    int ReadPair(int reg) const { return vdp.VdpReg[reg] | (vdp.VdpReg[reg + 1] << 8); }
    void Setup(int sx, int sy, int dx, int dy, int nx, int ny, int clr, int arg) {
        Pair(32, sx);
        Pair(34, sy);
        Pair(36, dx);
        Pair(38, dy);
        Pair(40, nx);
        Pair(42, ny);
        vdp.VdpReg[44] = uint8_t(clr);
        vdp.VdpReg[45] = uint8_t(arg);
    }
    void Start(uint8_t cmd) {
        VdpStartCommand(vdp, cmd);
        vdp.VdpReg[46] = cmd;
    }
    bool Busy() const { return vdp.VdpStatus[2] & 0x01; }
    // Runs scanlines until the command ends; returns how many it took.
    int Run(int limit = 100000) {
        int lines = 0;
        while (Busy() && lines < limit) {
            CommandStep(vdp);
            ++lines;
        }
        return lines;
    }
    // GRAPHIC4 pixel.
    int Pixel4(int x, int y) const {
        uint8_t b = vram[y * 128 + x / 2];
        return (x & 1) ? b & 15 : b >> 4;
    }
};

TEST(Command, HmmvFillsBytesAndAdvancesDy) {
    Engine e;
    e.Setup(0, 0, 10, 40, 20, 1, 0x12, 0);
    e.Start(0xC0);
    e.Run();
    for (int b = 0; b < 128; ++b) EXPECT_EQ(e.vram[40 * 128 + b], b >= 5 && b <= 14 ? 0x12 : 0);
    EXPECT_EQ(e.ReadPair(42), 0);
    EXPECT_EQ(e.ReadPair(38), 41);
    EXPECT_FALSE(e.Busy());
}

TEST(Command, LmmvMasksTheColourAndCostsTheBudget) {
    Engine e;
    e.Reg(1, 0x00); // display off, sprites off, 60 Hz: 873 per pixel
    e.Setup(0, 0, 0, 0, 100, 1, 0x1F, 0);
    CommandStep(e.vdp); // a full line of budget
    e.Start(0x80);
    EXPECT_EQ(e.vdp.VdpReg[44], 0x0F);
    EXPECT_EQ(e.vdp.VdpStatus[7], 0x0F);
    int drawn = 0;
    for (int x = 0; x < 100; ++x) drawn += e.Pixel4(x, 0) == 15;
    EXPECT_EQ(drawn, 14); // 12500 / 873; the 15th charge would go negative
    CommandStep(e.vdp);   // the overdraft is paid back from the next line
    drawn = 0;
    for (int x = 0; x < 100; ++x) drawn += e.Pixel4(x, 0) == 15;
    EXPECT_EQ(drawn, 14 + (12500 - (873 * 15 - 12500)) / 873);
    e.Run();
    for (int x = 0; x < 256; ++x) ASSERT_EQ(e.Pixel4(x, 0), x < 100 ? 15 : 0) << x;
}

TEST(Command, LogicalOperations) {
    struct Case {
        int op;
        int old, colour, result;
    } cases[] = {
        {0x0, 0xA, 0x5, 0x5}, {0x1, 0xA, 0x6, 0x2}, {0x2, 0xA, 0x5, 0xF}, {0x3, 0xA, 0x6, 0xC},
        {0x4, 0xA, 0x6, 0x9}, {0x0, 0xA, 0x0, 0x0}, {0x8, 0xA, 0x0, 0xA}, {0x8, 0xA, 0x3, 0x3},
        {0xB, 0xA, 0x0, 0xA}, {0xB, 0xA, 0x6, 0xC}, {0x5, 0xA, 0x6, 0xA}, {0xF, 0xA, 0x6, 0xA},
    };
    for (const Case& c : cases) {
        Engine e;
        e.vram[0] = uint8_t(0x70 | c.old); // odd pixel 1 holds `old`, pixel 0 must stay 7
        e.Setup(0, 0, 1, 0, 0, 0, c.colour, 0);
        e.Start(uint8_t(0x50 | c.op)); // PSET
        EXPECT_EQ(e.vram[0], 0x70 | c.result) << "op " << c.op;
        EXPECT_FALSE(e.Busy());
    }
    // GRAPHIC7: the whole byte is the pixel.
    Engine g7(Mode::Graphic7);
    g7.vram[5] = 0xF0;
    g7.Setup(0, 0, 5, 0, 0, 0, 0x3C, 0);
    g7.Start(0x53); // PSET XOR
    EXPECT_EQ(g7.vram[5], 0xCC);
}

// LMMV with NOT and TNOT in the modes of two pixels a byte: every pixel of the rectangle takes
// the inverted colour within its own nibble, the other pixel of a byte at either end of a row
// stays as it was, and TNOT of colour 0 writes nothing.
TEST(Command, LmmvNotMasksEachPixel) {
    struct Case {
        Mode mode;
        int bytesPerLine;
        uint8_t op;
        int colour, want; // want: the new pixel, -1 for none written
    } cases[] = {
        {Mode::Graphic4, 128, 0x4, 0x5, 0xA}, {Mode::Graphic4, 128, 0xC, 0x5, 0xA},
        {Mode::Graphic4, 128, 0x4, 0x0, 0xF}, {Mode::Graphic4, 128, 0xC, 0x0, -1},
        {Mode::Graphic6, 256, 0x4, 0x3, 0xC}, {Mode::Graphic6, 256, 0xC, 0x0, -1},
        {Mode::Graphic6, 256, 0xC, 0xE, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.mode) << " op " << int(c.op) << " colour " << c.colour);
        Engine e(c.mode);
        for (int y = 2; y <= 4; ++y)
            for (int b = 0; b < c.bytesPerLine; ++b) e.vram[y * c.bytesPerLine + b] = 0x69;
        e.Reg(1, 0x00);
        // Odd start and odd end: a lone second pixel, whole bytes and a lone first pixel.
        e.Setup(0, 0, 3, 2, 10, 2, c.colour, 0);
        e.Start(uint8_t(0x80 | c.op));
        e.Run();
        for (int y = 2; y <= 4; ++y)
            for (int x = 0; x < 2 * c.bytesPerLine; ++x) {
                const uint8_t b = e.vram[y * c.bytesPerLine + x / 2];
                const int now = (x & 1) ? b & 15 : b >> 4;
                const int old = (x & 1) ? 0x9 : 0x6;
                const bool inside = y <= 3 && x >= 3 && x < 13;
                ASSERT_EQ(now, inside && c.want >= 0 ? c.want : old) << "x " << x << " y " << y;
            }
    }
}

TEST(Command, PointReadsOnePixel) {
    Engine g5(Mode::Graphic5);
    g5.vram[3 * 128 + 1] = 0xE4; // pixels 4..7 of line 3: 3, 2, 1, 0
    g5.Setup(5, 3, 0, 0, 0, 0, 0, 0);
    g5.Start(0x40);
    EXPECT_EQ(g5.vdp.VdpStatus[7], 2);
    EXPECT_EQ(g5.vdp.VdpReg[44], 2);
}

TEST(Command, PixelLayoutOfEveryBitmapMode) {
    // PSET with all bits set lights exactly the bits of one pixel; POINT reads it back.
    struct Case {
        Mode mode;
        int x, y;
        uint32_t addr;
        uint8_t bits;
    } cases[] = {
        {Mode::Graphic4, 5, 3, 3 * 128 + 2, 0x0F},
        {Mode::Graphic4, 300, 1023, 1023 * 128 + 22, 0xF0}, // X wraps at 256
        {Mode::Graphic5, 6, 3, 3 * 128 + 1, 0x0C},
        {Mode::Graphic5, 511, 2, 2 * 128 + 127, 0x03},
        {Mode::Graphic6, 511, 300, 300 * 256 + 255, 0x0F},
        {Mode::Graphic6, 0, 511, 511 * 256, 0xF0},
        {Mode::Graphic7, 255, 511, 511 * 256 + 255, 0xFF},
    };
    for (const Case& c : cases) {
        Engine e(c.mode);
        e.Setup(c.x, c.y, c.x, c.y, 0, 0, 0xFF, 0);
        e.Start(0x50); // PSET
        SCOPED_TRACE(testing::Message() << int(c.mode) << " (" << c.x << "," << c.y << ")");
        for (uint32_t a = 0; a < e.vram.size(); ++a)
            ASSERT_EQ(e.vram[a], a == c.addr ? c.bits : 0) << std::hex << a;
        e.vdp.VdpReg[44] = 0;
        e.Start(0x40); // POINT
        EXPECT_EQ(e.vdp.VdpReg[44], c.mode == Mode::Graphic7   ? 0xFF
                                    : c.mode == Mode::Graphic5 ? 0x03
                                                               : 0x0F);
    }
}

TEST(Command, CostDependsOnDisplayState) {
    // Units done in the first line of budget: the largest n with n x cost < 12500.
    struct Case {
        uint8_t r1, r8, r9; // display on (R#1 bit 6), sprites off (R#8 bit 1), 50 Hz (R#9 bit 1)
        uint8_t cmd;
        int units;
    } cases[] = {
        {0x00, 0x00, 0x00, 0xC0, 28}, // i = 0, HMMV 439
        {0x40, 0x00, 0x00, 0xC0, 22}, // i = 1, HMMV 549
        {0x40, 0x02, 0x00, 0x70, 10}, // i = 3, LINE 1161
        {0x40, 0x00, 0x02, 0xE0, 17}, // i = 5, YMMM 720
        {0x00, 0x02, 0x02, 0x60, 17}, // i = 6, SRCH 696
        {0x40, 0x02, 0x02, 0x90, 12}, // i = 7, LMMM 977
    };
    for (const Case& c : cases) {
        Engine e;
        e.Reg(1, c.r1);
        e.Reg(8, c.r8);
        e.Reg(9, c.r9);
        for (int b = 0; b < 128; ++b) e.vram[b] = 0xFF; // source line 0
        e.Setup(0, c.cmd == 0x60 ? 10 : 0, 0, 10, 200, 1, 0xFF, 0);
        CommandStep(e.vdp);
        e.Start(c.cmd);
        int units = 0;
        if (c.cmd == 0x60) {
            units = e.vdp.Command.Cmd.sx; // SRCH for colour 15 along line 10, all 0
        } else {
            for (int x = 0; x < 256; ++x) units += e.Pixel4(x, 10) == 15;
            if (c.cmd == 0xC0 || c.cmd == 0xE0) units /= 2; // bytes
        }
        EXPECT_EQ(units, c.units) << "cmd " << std::hex << int(c.cmd);
    }
}

TEST(Command, LmmmCopiesRightToLeftWithDix) {
    Engine e;
    for (int x = 0; x < 16; ++x) e.vram[x / 2] |= uint8_t((x & 1) ? x : x << 4);
    // From SX = 9 leftwards 4 pixels (9, 8, 7, 6) to DX = 100 leftwards.
    e.Setup(9, 0, 100, 10, 4, 2, 0, 0x04);
    e.Start(0x98); // LMMM TIMP: source pixel 0 is not copied
    e.Run();
    EXPECT_EQ(e.Pixel4(100, 10), 9);
    EXPECT_EQ(e.Pixel4(99, 10), 8);
    EXPECT_EQ(e.Pixel4(97, 10), 6);
    EXPECT_EQ(e.Pixel4(96, 10), 0);
    EXPECT_EQ(e.Pixel4(101, 10), 0);
    EXPECT_EQ(e.ReadPair(34), 2); // SY advanced by the two rows
    EXPECT_EQ(e.ReadPair(38), 12);
    EXPECT_EQ(e.ReadPair(42), 0);
}

// The byte commands stop where the line's budget runs out, in either direction along the
// row, and pick up there on the next line; a copy onto its own source moves byte by byte, in
// the order of the units.
TEST(Command, ByteCommandsStopWhereTheBudgetEnds) {
    struct Case {
        const char* name;
        uint8_t cmd, arg;
        int dx, sx;
    };
    // Display off, sprites off, 60 Hz: HMMV 439 and HMMM 818 per byte, so a line's 12500
    // pay for 28 and 15 bytes.
    const Case cases[] = {
        {"HMMV right", 0xC0, 0x00, 20, 0},
        {"HMMV left", 0xC0, 0x04, 235, 0},
        {"HMMM right", 0xD0, 0x00, 20, 18},
        {"HMMM left", 0xD0, 0x04, 235, 237},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        e.Reg(1, 0x00);
        for (int b = 0; b < 128; ++b) e.vram[3 * 128 + b] = uint8_t(b + 1);
        const bool copy = c.cmd == 0xD0;
        e.Setup(c.sx, 3, c.dx, 3, 160, 1, 0xE7, c.arg);
        CommandStep(e.vdp); // a full line of budget
        e.Start(c.cmd);
        const int per = copy ? 15 : 28, first = c.dx / 2, dir = c.arg ? -1 : 1;
        // The source lies one byte behind the destination: every byte copied is the first one.
        const uint8_t value = copy ? uint8_t(c.sx / 2 + 1) : 0xE7;
        auto written = [&] {
            int n = 0;
            while (n < 80 && e.vram[3 * 128 + first + dir * n] == value) ++n;
            return n;
        };
        EXPECT_EQ(written(), per);
        EXPECT_EQ(e.vram[3 * 128 + first + dir * per], uint8_t(first + dir * per + 1));
        EXPECT_TRUE(e.Busy());
        e.Run();
        EXPECT_EQ(written(), 80);
        EXPECT_EQ(e.vram[3 * 128 + first + dir * 80], uint8_t(first + dir * 80 + 1));
        EXPECT_EQ(e.ReadPair(38), 4);
    }
}

// LMMV in GRAPHIC4 stops where the line's budget runs out, also between the two pixels of a
// byte, in either direction, and goes on from the next pixel on the next line.
TEST(Command, LmmvStopsWhereTheBudgetEndsInsideAByte) {
    struct Case {
        const char* name;
        uint8_t arg;
        int dx;
    };
    // Display off, sprites off, 60 Hz: LMMV 873 per pixel, so a line's 12500 pay for 14.
    const Case cases[] = {
        {"right from a byte's first pixel", 0x00, 20},
        {"right from a byte's second pixel", 0x00, 21},
        {"left from a byte's first pixel", 0x04, 41},
        {"left from a byte's second pixel", 0x04, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        e.Reg(1, 0x00);
        for (int b = 0; b < 2 * 128; ++b) e.vram[3 * 128 + b] = uint8_t(b * 7 + 1);
        const std::vector<uint8_t> before(e.vram.begin(), e.vram.end());
        auto old = [&](int x, int y) {
            const uint8_t b = before[y * 128 + x / 2];
            return (x & 1) ? b & 15 : b >> 4;
        };
        const int dir = c.arg ? -1 : 1;
        auto flipped = [&](int y) {
            int n = 0;
            for (int x = 0; x < 256; ++x) n += e.Pixel4(x, y) != old(x, y);
            return n;
        };
        e.Setup(0, 0, c.dx, 3, 20, 2, 0x05, c.arg);
        CommandStep(e.vdp); // a full line of budget
        e.Start(0x83);      // LMMV, XOR
        EXPECT_EQ(flipped(3), 14);
        for (int k = 0; k < 14; ++k)
            EXPECT_EQ(e.Pixel4(c.dx + dir * k, 3), old(c.dx + dir * k, 3) ^ 5);
        EXPECT_EQ(flipped(4), 0);
        EXPECT_TRUE(e.Busy());
        e.Run();
        for (int y = 3; y <= 4; ++y) {
            EXPECT_EQ(flipped(y), 20);
            for (int k = 0; k < 20; ++k)
                EXPECT_EQ(e.Pixel4(c.dx + dir * k, y), old(c.dx + dir * k, y) ^ 5);
        }
        EXPECT_EQ(e.ReadPair(38), 5);
    }
}

TEST(Command, RowsEndAtTheScreenEdge) {
    Engine e;
    e.Setup(0, 0, 250, 0, 20, 2, 7, 0);
    e.Start(0x80); // LMMV
    e.Run();
    for (int y = 0; y < 3; ++y)
        for (int x = 240; x < 256; ++x) ASSERT_EQ(e.Pixel4(x, y), y < 2 && x >= 250 ? 7 : 0);
    EXPECT_EQ(e.Pixel4(0, 1), 0); // nothing wrapped to the next line
    EXPECT_EQ(e.ReadPair(38), 2);
}

TEST(Command, CopyEndsWhenSourceLeavesTheTop) {
    Engine e;
    e.Setup(0, 1, 0, 50, 8, 5, 0, 0x08); // DIY: rows 1, 0, then sy = -1
    e.Start(0xD0);                       // HMMM
    e.Run();
    EXPECT_EQ(e.ReadPair(34), 0x3FF);
    EXPECT_EQ(e.ReadPair(38), 48); // dy 50, 49, advanced once more to 48
    EXPECT_EQ(e.ReadPair(42), 3);
}

TEST(Command, YmmmMovesToTheRightEdge) {
    Engine e;
    for (int b = 0; b < 128; ++b) e.vram[5 * 128 + b] = uint8_t(b);
    e.Setup(0, 5, 200, 20, 0, 1, 0, 0);
    e.Start(0xE0);
    e.Run();
    for (int b = 0; b < 128; ++b) ASSERT_EQ(e.vram[20 * 128 + b], b >= 100 ? b : 0) << b;
    EXPECT_EQ(e.ReadPair(34), 6);
    EXPECT_EQ(e.ReadPair(38), 21);
}

TEST(Command, SrchFindsTheColour) {
    Engine e;
    e.vram[7 * 128 + 8] = 0x05; // pixel 17 of line 7 is 5
    e.Setup(0, 7, 0, 0, 0, 0, 5, 0);
    e.Start(0x60);
    e.Run();
    EXPECT_TRUE(e.vdp.VdpStatus[2] & 0x10);
    EXPECT_EQ(e.vdp.VdpStatus[8], 17);
    EXPECT_EQ(e.vdp.VdpStatus[9], 0xFE);

    e.Setup(0, 8, 0, 0, 0, 0, 5, 0); // no such pixel on line 8
    e.Start(0x60);
    e.Run();
    EXPECT_FALSE(e.vdp.VdpStatus[2] & 0x10);
    EXPECT_EQ(e.vdp.VdpStatus[8], 0x00);
    EXPECT_EQ(e.vdp.VdpStatus[9], 0xFF);

    e.Setup(0, 7, 0, 0, 0, 0, 0, 0x02); // EQ: the first pixel that is not 0
    e.Start(0x60);
    e.Run();
    EXPECT_EQ(e.vdp.VdpStatus[8], 17);
}

TEST(Command, LineDrawsLengthPlusOnePixels) {
    Engine e;
    e.Setup(0, 0, 0, 0, 10, 0, 9, 0);
    e.Start(0x70);
    e.Run();
    for (int x = 0; x < 16; ++x) EXPECT_EQ(e.Pixel4(x, 0), x <= 10 ? 9 : 0) << x;
    EXPECT_EQ(e.ReadPair(38), 0);

    // A diagonal, Y major, going up and left: 4 down... 5 pixels with the minor axis every step.
    Engine d;
    d.Setup(0, 0, 20, 30, 4, 4, 3, 0x0D); // MAJ, DIX, DIY
    d.Start(0x70);
    d.Run();
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(d.Pixel4(20 - i, 30 - i), 3) << i;
    EXPECT_EQ(d.ReadPair(38), 25);

    // X major with half the slope: y steps every second pixel.
    Engine h;
    h.Setup(0, 0, 0, 0, 8, 4, 1, 0);
    h.Start(0x70);
    h.Run();
    const int ys[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    for (int x = 0; x <= 8; ++x) EXPECT_EQ(h.Pixel4(x, ys[x]), 1) << x;
}

TEST(Command, NyZeroMeansAllRows) {
    // NY = 0 runs 1024 rows, every line of the 10-bit Y space once; afterwards DY (and SY for
    // a copy) point one row past the last one done, as they do for any other count, and NY
    // reads 0.
    struct Case {
        uint8_t cmd;
        int sy, dy;
    } cases[] = {
        {0xC0, 0, 5},   // HMMV
        {0xD0, 300, 5}, // HMMM
        {0xF0, 0, 5},   // HMMC
    };
    for (const Case& c : cases) {
        Engine e;
        for (int y = 0; y < 1024; ++y) e.vram[y * 128 + 1] = uint8_t(y);
        e.Setup(2, c.sy, 0, c.dy, 2, 0, 0x99, 0); // one byte per row; HMMM copies from byte 1
        CommandStep(e.vdp);
        e.Start(c.cmd);
        int bytes = 0;
        while (e.Busy() && bytes < 2000) {
            CommandStep(e.vdp);
            if (c.cmd == 0xF0) CommandWriteColour(e.vdp, 0x99);
            ++bytes;
        }
        SCOPED_TRACE(int(c.cmd));
        ASSERT_FALSE(e.Busy());
        for (int y = 0; y < 1024; ++y) {
            const uint8_t want = c.cmd == 0xD0 ? uint8_t((y - c.dy + c.sy) & 0x3FF) : 0x99;
            ASSERT_EQ(e.vram[y * 128], want) << y;
        }
        EXPECT_EQ(e.ReadPair(38), c.dy);
        EXPECT_EQ(e.ReadPair(42), 0);
        if (c.cmd == 0xD0) {
            EXPECT_EQ(e.ReadPair(34), c.sy);
        }
    }
}

TEST(Command, NxZeroRunsToTheEdge) {
    // A width of 0 (or of less than one byte for the byte commands) never counts down to the
    // end of a row: the row ends at the edge of the screen. A LINE of length 0 is one pixel.
    struct Case {
        uint8_t cmd;
        int dx, nx, arg;
        int from, to; // GRAPHIC4 pixels set on each of the two rows
    } cases[] = {
        {0x80, 250, 0, 0x00, 250, 255}, // LMMV
        {0xC0, 250, 1, 0x00, 250, 255}, // HMMV: 1 pixel is 0 bytes
        {0x80, 5, 0, 0x04, 0, 5},       // LMMV leftwards
    };
    for (const Case& c : cases) {
        Engine e;
        e.Setup(0, 0, c.dx, 10, c.nx, 2, 0x77, c.arg);
        e.Start(c.cmd);
        e.Run();
        SCOPED_TRACE(testing::Message() << int(c.cmd) << " dx " << c.dx);
        for (int y = 9; y < 13; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(e.Pixel4(x, y), (y == 10 || y == 11) && x >= c.from && x <= c.to ? 7 : 0)
                    << x << "," << y;
        EXPECT_EQ(e.ReadPair(38), 12);
    }
    Engine line;
    line.Setup(0, 0, 7, 3, 0, 0, 5, 0);
    line.Start(0x70);
    line.Run();
    for (int x = 0; x < 16; ++x) EXPECT_EQ(line.Pixel4(x, 3), x == 7 ? 5 : 0) << x;
    EXPECT_EQ(line.ReadPair(38), 4);
}

TEST(Command, HmmcTakesBytesThroughTheHandshake) {
    Engine e;
    e.Setup(0, 0, 4, 2, 4, 2, 0x11, 0); // 2 bytes per row, 2 rows; first byte in R#44
    CommandStep(e.vdp);
    e.Start(0xF0);
    EXPECT_TRUE(e.vdp.VdpStatus[2] & 0x80); // TR: ready for the next byte
    EXPECT_EQ(e.vram[2 * 128 + 2], 0x11);
    for (uint8_t v : {0x22, 0x33, 0x44}) {
        CommandWriteColour(e.vdp, v);
        EXPECT_TRUE(e.vdp.VdpStatus[2] & 0x80);
    }
    EXPECT_EQ(e.vram[2 * 128 + 3], 0x22);
    EXPECT_EQ(e.vram[3 * 128 + 2], 0x33);
    EXPECT_EQ(e.vram[3 * 128 + 3], 0x44);
    EXPECT_FALSE(e.Busy());
    EXPECT_EQ(e.ReadPair(38), 4);
    EXPECT_EQ(e.ReadPair(42), 0);
}

TEST(Command, LmmcAndLmcmMovePixels) {
    Engine e;
    e.Setup(0, 0, 10, 0, 3, 1, 0x15, 0);
    CommandStep(e.vdp);
    e.Start(0xB0); // LMMC IMP: the first pixel from R#44, masked
    CommandWriteColour(e.vdp, 0x06);
    CommandWriteColour(e.vdp, 0x07);
    EXPECT_EQ(e.Pixel4(10, 0), 5);
    EXPECT_EQ(e.Pixel4(11, 0), 6);
    EXPECT_EQ(e.Pixel4(12, 0), 7);
    EXPECT_FALSE(e.Busy());
    EXPECT_EQ(e.ReadPair(38), 1);
    EXPECT_EQ(e.ReadPair(42), 0);

    // LMCM: each S#7 read returns the pixel fetched by the previous step.
    e.vdp.VdpStatus[2] &= 0x7F; // the CPU took the last transfer state
    e.Setup(10, 0, 0, 0, 3, 1, 0, 0);
    e.Start(0xA0);
    std::vector<int> got;
    while (e.Busy()) {
        ASSERT_TRUE(e.vdp.VdpStatus[2] & 0x80);
        got.push_back(e.vdp.VdpStatus[7]);
        e.vdp.VdpStatus[7] = CommandReadColour(e.vdp);
    }
    got.push_back(e.vdp.VdpStatus[7]);
    EXPECT_EQ(got, (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(e.ReadPair(34), 1);
}

TEST(Command, TransferWaitsWhileTheBudgetIsSpent) {
    Engine e;
    e.vdp.Command.CmdBudget = -100; // spent
    e.Setup(0, 0, 0, 0, 4, 1, 0xAA, 0);
    e.Start(0xF0);
    EXPECT_EQ(e.vram[0], 0); // nothing yet
    CommandWriteColour(e.vdp, 0xBB);
    EXPECT_EQ(e.vram[0], 0); // replaced in R#44 before the engine ran
    CommandStep(e.vdp);
    EXPECT_EQ(e.vram[0], 0xBB);
}

TEST(Command, TransferStartedWhileTrIsSetWaitsForTheCpu) {
    Engine e;
    CommandStep(e.vdp);
    e.vdp.VdpStatus[2] |= 0x80; // TR left set by an earlier transfer
    e.Setup(0, 0, 0, 0, 2, 1, 0x5A, 0);
    e.Start(0xF0);
    EXPECT_EQ(e.vram[0], 0); // waits
    CommandWriteColour(e.vdp, 0x6B);
    EXPECT_EQ(e.vram[0], 0x6B); // the byte written now is the first one drawn
}

TEST(Command, AbortAndNonBitmapModes) {
    Engine e;
    e.Setup(0, 0, 0, 0, 8, 8, 0x11, 0);
    e.Start(0xF0); // HMMC, waiting for bytes
    EXPECT_TRUE(e.Busy());
    e.Start(0x00); // ABRT
    EXPECT_FALSE(e.Busy());
    EXPECT_EQ(e.ReadPair(38), 0);
    EXPECT_EQ(e.ReadPair(42), 8);
    EXPECT_EQ(e.ReadPair(40), 8);

    for (Mode m : {Mode::Graphic2, Mode::Text2}) {
        Engine t(m);
        t.Setup(0, 0, 0, 0, 8, 8, 0x1F, 0);
        t.Start(0xC0);
        EXPECT_FALSE(t.Busy());
        EXPECT_EQ(t.vdp.VdpReg[44], 0x1F);
        EXPECT_EQ(t.vram[0], 0);
    }
}

// A screen mode changed under a running command: the rows of the new mode are shorter than the
// command's (512 pixels from GRAPHIC5 or GRAPHIC6), so its last units fold into the row as
// single units do, and nothing past the end of VRAM is written (the buffer carries a guard).
TEST(Command, AModeChangedUnderARunningCommandStaysInsideVram) {
    struct Case {
        const char* name;
        Mode from, to;
        uint8_t cmd;
        int dy;
    };
    const Case cases[] = {
        {"HMMV, GRAPHIC6 to GRAPHIC7", Mode::Graphic6, Mode::Graphic7, 0xC0, 511},
        {"LMMV, GRAPHIC5 to GRAPHIC4", Mode::Graphic5, Mode::Graphic4, 0x80, 1023},
    };
    constexpr size_t kVram = 128 * 1024, kGuard = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(c.from);
        e.vram.assign(kVram + kGuard, 0);
        e.vdp.VRAM = e.vram.data();
        e.Reg(1, 0x00);
        e.Setup(0, 0, 240, c.dy, 272, 1, 0x33, 0); // to the end of the 512-pixel row
        e.Start(c.cmd); // no budget yet: the first units run in the new mode
        ASSERT_TRUE(e.Busy());
        e.SetMode(c.to);
        e.Run();
        EXPECT_FALSE(e.Busy());
        // Every byte written lies in the command's row, the last of VRAM, none behind it.
        const size_t rowStart = kVram - (c.from == Mode::Graphic6 ? 256 : 128);
        size_t outside = 0, written = 0;
        for (size_t i = 0; i < e.vram.size(); ++i) {
            if (e.vram[i] == 0) continue;
            ++written;
            outside += i < rowStart || i >= kVram;
        }
        EXPECT_GT(written, 0u);
        EXPECT_EQ(outside, 0u);
    }
}

TEST(Command, SmallVramStaysInside) {
    Engine e;
    e.vram.assign(64 * 1024, 0);
    e.vdp.VRAM = e.vram.data();
    e.vdp.VramMask = 0xFFFF;
    e.SetMode(Mode::Graphic7);
    e.Setup(0, 0, 0, 300, 256, 50, 0x77, 0);
    e.Start(0xC0); // lines 300..349 of GRAPHIC7 lie beyond 64 KB: they wrap
    e.Run();
    EXPECT_EQ(e.vram[(300 * 256) & 0xFFFF], 0x77);
}

} // namespace
