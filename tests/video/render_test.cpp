// The line renderers on a VDP with in-memory VRAM: borders and adjust, colour 0, scrolling, and
// the pixel rules of every screen mode.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// GRAPHIC1 with every name 0, pattern 0 all set, colour 0x6? (foreground 6) and border 4.
struct Graphic1 : VdpFixture {
    Graphic1() {
        SetMode(Mode::Graphic1);
        Reg(2, 0x06); // names at 0x1800
        Reg(3, 0x80); // colours at 0x2000
        Reg(4, 0x00); // patterns at 0
        Reg(5, 0x7E); // sprite attributes at 0x3F00
        Reg(6, 0x07); // sprite patterns at 0x3800
        Reg(7, 0x04);
        Fill(0, 8, 0xFF);
        Fill(0x2000, 32, 0x61);
        Fill(0x3F00, 1, 208); // no sprites
    }
};

TEST(Borders, Rows192And212AndAdjust) {
    struct Case {
        uint8_t r9, r18;
        int top, left, right, lastRow;
    } cases[] = {
        {0x00, 0x00, 18, 32, 32, 209}, // rows 0..17 and 210..239 are border
        {0x00, 0x07, 18, 25, 39, 209}, // picture 7 pixels left
        {0x00, 0x70, 11, 32, 32, 202}, // picture 7 rows up
        {0x00, 0x89, 26, 39, 25, 217}, // -8 rows down (v = -8), h = -7
        {0x80, 0x00, 8, 32, 32, 219},  // 212 lines: rows 220..239 border
    };
    for (const Case& c : cases) {
        Graphic1 f;
        f.Reg(9, c.r9);
        f.Reg(18, c.r18);
        std::fill(f.fb.begin(), f.fb.end(), Pixel(0x1234));
        f.Frame();
        SCOPED_TRACE(testing::Message() << "R#9=" << int(c.r9) << " R#18=" << int(c.r18));
        EXPECT_EQ(f.r.TopLine, c.top);
        const Pixel border = f.Pal(4), fg = f.Pal(6);
        for (int y = 0; y < ScreenHeight; ++y) {
            const bool display = y >= c.top && y <= c.lastRow;
            for (int x = 0; x < ScreenWidth; ++x) {
                const bool inside = display && x >= c.left && x < c.left + 256;
                ASSERT_EQ(f.At(x, y), inside ? fg : border) << x << "," << y;
            }
        }
        EXPECT_EQ(ScreenWidth - c.left - 256, c.right);
    }
}

TEST(Borders, DisplayOffShowsBorderAndNoSprites) {
    Graphic1 f;
    f.Poke(0x3F00, {10, 20, 0, 0x0F, 208});
    f.Fill(0x3800, 8, 0xFF);
    f.Reg(1, 0x00); // GRAPHIC1, display off
    f.Frame();
    for (int line = 0; line < 192; ++line)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(f.Display(line, x), f.Pal(4));
}

TEST(Colour0, ShowsBorderUnlessTp) {
    Graphic1 f;
    f.SetPalette(0, 255, 0, 255); // make entry 0 distinct
    f.Fill(0x2000, 32, 0x60);     // background colour 0
    f.Fill(0, 8, 0x0F);           // left half background
    f.Line(0);
    EXPECT_EQ(f.Display(0, 0), f.Pal(4));
    EXPECT_EQ(f.Display(0, 7), f.Pal(6));
    f.Reg(8, 0x20); // TP
    f.Line(0);
    EXPECT_EQ(f.Display(0, 0), MapPixel(255, 0, 255));
    // Border colour 0: the border is palette entry 0 as programmed.
    f.Reg(8, 0x00);
    f.Reg(7, 0x00);
    f.Line(0);
    EXPECT_EQ(f.At(0, 18), MapPixel(255, 0, 255));
    EXPECT_EQ(f.Display(0, 0), MapPixel(255, 0, 255));
}

TEST(Scroll, R23MovesNameAndPatternRows) {
    // GRAPHIC1: name row 1 uses code 1 whose pattern row 3 differs.
    Graphic1 f;
    f.Fill(0x1800 + 32, 32, 1);
    f.Fill(8, 8, 0x00);
    f.Poke(8 + 3, {0xF0});
    f.Reg(23, 8);
    f.Line(0);
    EXPECT_EQ(f.Display(0, 0), f.Pal(1)); // name row 1, pattern row 0: background
    f.Line(3);
    EXPECT_EQ(f.Display(3, 0), f.Pal(6));
    EXPECT_EQ(f.Display(3, 4), f.Pal(1));
    f.Reg(23, 255); // line 0 shows line 255 = row 31, pattern row 7
    f.Fill(0x1800 + 31 * 32, 32, 1);
    f.Poke(8 + 7, {0x80});
    f.Line(0);
    EXPECT_EQ(f.Display(0, 0), f.Pal(6));
    EXPECT_EQ(f.Display(0, 1), f.Pal(1));

    // TEXT1 and TEXT2 follow the scrolled line too.
    for (Mode m : {Mode::Text1, Mode::Text2}) {
        VdpFixture t;
        t.SetMode(m);
        t.Reg(2, 0x00);
        t.Reg(4, 0x01); // patterns at 0x800
        t.Reg(7, 0xF4);
        t.Fill(0x800 + 8, 8, 0x00);
        t.Poke(0x800 + 8 + 2, {0xFC});
        t.Fill(m == Mode::Text1 ? 40 : 80, m == Mode::Text1 ? 40 : 80, 1); // row 1: code 1
        t.Reg(23, 10);
        t.Line(0); // scrolled line 10: row 1, pattern row 2
        EXPECT_EQ(t.Display(0, 9), t.Pal(15));
        t.Line(1);
        EXPECT_EQ(t.Display(1, 9), t.Pal(4));
    }
}

TEST(Text1, SixPixelsPerCharacterBitsOneZeroHidden) {
    VdpFixture f;
    f.SetMode(Mode::Text1);
    f.Reg(2, 0x00);
    f.Reg(4, 0x01);
    f.Reg(7, 0xF4);
    f.Poke(0, {1, 2});
    f.Poke(0x800 + 8, {0xFF});
    f.Poke(0x800 + 16, {0x03});
    f.Line(0);
    for (int x = 0; x < 9; ++x) EXPECT_EQ(f.Display(0, x), f.Pal(4));
    for (int x = 9; x < 15; ++x) EXPECT_EQ(f.Display(0, x), f.Pal(15));
    for (int x = 15; x < 21; ++x) EXPECT_EQ(f.Display(0, x), f.Pal(4)); // 0x03: nothing shows
    for (int x = 249; x < 256; ++x) EXPECT_EQ(f.Display(0, x), f.Pal(4));
}

TEST(Text2, PixelPairsAndBlinkAttributes) {
    VdpFixture f;
    f.SetMode(Mode::Text2);
    f.Reg(2, 0x03); // names at 0
    f.Reg(3, 0x27); // blink attributes at 0x800 (mask bits 0-2 of R#3 set)
    f.Reg(10, 0x00);
    f.Reg(4, 0x02); // patterns at 0x1000
    f.Reg(7, 0xF4);
    f.Reg(12, 0x2A);             // blink: foreground 2 on background 10
    f.Poke(0x1000 + 8, {0xD0});  // pairs 11, 01, 00
    f.Poke(0x1000 + 16, {0x03}); // bits 1-0 lie beyond the 6-pixel cell
    f.Poke(0x1000 + 24, {0x84}); // pairs 10, 00, 01
    f.Poke(0, {1, 2, 3});
    f.Poke(8, {3, 3});           // columns 8 and 9
    f.Poke(0x800, {0x00, 0x80}); // column 8 blinks
    f.vdp.BlinkFore = 2;
    f.vdp.BlinkBack = 10;
    f.Line(0);
    // A pair with one pixel of each colour shows their mean.
    const Pixel mix = AveragePixels(f.Pal(15), f.Pal(4));
    const Pixel blinkMix = AveragePixels(f.Pal(2), f.Pal(10));
    const Pixel want[] = {f.Pal(15), mix, f.Pal(4), f.Pal(4), f.Pal(4),
                          f.Pal(4),  mix, f.Pal(4), mix};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.Display(0, 9 + i), want[i]) << i;
    EXPECT_EQ(f.Display(0, 9 + 24), blinkMix); // blinking column 8
    EXPECT_EQ(f.Display(0, 9 + 25), f.Pal(10));
    EXPECT_EQ(f.Display(0, 9 + 26), blinkMix);
    EXPECT_EQ(f.Display(0, 9 + 27), mix); // column 9 does not blink
    EXPECT_EQ(f.Display(0, 248), f.Pal(4));
}

TEST(Text2, BlinkStepPhases) {
    VdpFixture f;
    f.Reg(7, 0xF4);
    f.Reg(12, 0x2A);
    f.Reg(13, 0x12); // alternate colours 10 frames, normal colours 20 frames
    std::vector<int> fore, back;
    for (int frame = 0; frame < 70; ++frame) {
        BlinkStep(f.vdp, f.r);
        fore.push_back(f.vdp.BlinkFore);
        back.push_back(f.vdp.BlinkBack);
    }
    // Phase 1 first (normal colours for 20 + 1 frames), then phase 0 (11 frames), ...
    for (int i = 0; i < 21; ++i) EXPECT_EQ(fore[i], 15) << i;
    for (int i = 21; i < 32; ++i) EXPECT_EQ(fore[i], 2) << i;
    for (int i = 32; i < 53; ++i) EXPECT_EQ(fore[i], 15) << i;
    for (int i = 53; i < 64; ++i) EXPECT_EQ(fore[i], 2) << i;
    EXPECT_EQ(fore[64], 15);
    EXPECT_EQ(back[53], 10);
    EXPECT_EQ(back[64], 4);

    f.Reg(13, 0x00); // no blinking: normal colours at the next phase change
    for (int frame = 0; frame < 12; ++frame) BlinkStep(f.vdp, f.r);
    EXPECT_EQ(f.vdp.BlinkFore, 15);
    EXPECT_EQ(f.vdp.BlinkBack, 4);
}

TEST(Graphic2, ThirdsAndTableMasks) {
    struct Case {
        uint8_t r3, r4;
        uint32_t patternThird1, colourThird1;
    } cases[] = {
        {0xFF, 0x03, 0x0800, 0x2800}, // all bits set: each third has its own tables
        {0x9F, 0x00, 0x0000, 0x2000}, // masks clear: all thirds share the first part
    };
    for (const Case& c : cases) {
        VdpFixture f;
        f.SetMode(Mode::Graphic2);
        f.Reg(2, 0x0E);
        f.Reg(3, c.r3);
        f.Reg(4, c.r4);
        f.Reg(5, 0x76);
        f.Poke(0x3B00, {208});
        f.Reg(7, 0x01);
        f.Fill(0x3800, 768, 5); // every name 5
        // Line 64 (third 1, row 0): pattern byte at third + 5 * 8.
        f.Poke(c.patternThird1 + 40, {0xAA});
        f.Poke(c.colourThird1 + 40, {0x3C});
        f.Line(64);
        SCOPED_TRACE(int(c.r4));
        EXPECT_EQ(f.Display(64, 0), f.Pal(3));
        EXPECT_EQ(f.Display(64, 1), f.Pal(12));
    }
}

TEST(Multicolor, FourByFourBlocks) {
    VdpFixture f;
    f.SetMode(Mode::Multicolor);
    f.Reg(2, 0x02); // names at 0x800
    f.Reg(4, 0x00);
    f.Reg(5, 0x36);
    f.Poke(0x1B00, {208});
    f.Poke(0x800 + 32, {3}); // name row 1
    // Line 12: row 1, (12 & 0x1C) >> 2 = 3.
    f.Poke(3 * 8 + 3, {0x2D});
    f.Line(12);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(f.Display(12, x), f.Pal(2));
    for (int x = 4; x < 8; ++x) EXPECT_EQ(f.Display(12, x), f.Pal(13));
}

// Bitmap mode fixture: sprites off at the end marker, display on.
struct Bitmap : VdpFixture {
    explicit Bitmap(Mode m) {
        SetMode(m);
        Reg(2, 0x1F); // picture at 0
        Reg(5, 0xEF); // attributes at 0x7600 (G4/G5) ...
        Reg(11, 0x00);
        Poke(vdp.SprTab, {216});
        Reg(7, 0x04);
    }
};

TEST(Bitmap, Graphic4LineAddressesAndScroll) {
    Bitmap f(Mode::Graphic4);
    f.Reg(5, 0xFF);
    f.Reg(11, 0x01); // attributes at 0xFE00, out of the way
    f.Poke(f.vdp.SprTab, {216});
    f.Poke(0x0500, {0x9C});
    f.Poke(0x057F, {0x12});
    f.Line(10);
    EXPECT_EQ(f.Display(10, 0), f.Pal(9));
    EXPECT_EQ(f.Display(10, 1), f.Pal(12));
    EXPECT_EQ(f.Display(10, 254), f.Pal(1));
    EXPECT_EQ(f.Display(10, 255), f.Pal(2));
    f.Reg(2, 0x3F);
    f.Poke(0x8500, {0x57});
    f.Line(10);
    EXPECT_EQ(f.Display(10, 0), f.Pal(5));
    f.Reg(2, 0x1F);
    f.Reg(23, 200);
    f.Poke(0x1600, {0xE0});
    f.Line(100);
    EXPECT_EQ(f.Display(100, 0), f.Pal(14));
}

// Each component is the mean, rounded down, and never borrows from its neighbour.
TEST(Pixels, AverageOfTwoPixels) {
    const struct {
        Pixel a, b, mean;
    } cases[] = {
        {0xFFFF, 0x0000, 0x7BEF}, {0xF800, 0x07E0, 0x7BE0}, {0x1234, 0x1234, 0x1234},
        {0x0001, 0x0000, 0x0000}, {0x0020, 0x0000, 0x0000}, {0x0800, 0x0000, 0x0000},
        {0x0021, 0x0801, 0x0001}, {0xFFFF, 0xF7DE, 0xF7DE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AveragePixels(c.a, c.b), c.mean) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(AveragePixels(c.b, c.a), c.mean);
    }
}

TEST(Bitmap, Graphic5And6AveragePixelPairs) {
    Bitmap g5(Mode::Graphic5);
    g5.Reg(7, 0x0E); // border uses colour 14 & 3 = 2; colour 0 shows colour 14
    g5.Poke(0, {0xE4, 0xFF});
    g5.Line(0);
    EXPECT_EQ(g5.Display(0, 0), AveragePixels(g5.Pal(3), g5.Pal(2)));
    EXPECT_EQ(g5.Display(0, 1), AveragePixels(g5.Pal(1), g5.Pal(14)));
    EXPECT_EQ(g5.Display(0, 2), g5.Pal(3));
    EXPECT_EQ(g5.At(0, 18), g5.Pal(2));
    g5.SetPalette(3, 255, 255, 0); // shows on the next line drawn
    g5.Line(0);
    EXPECT_EQ(g5.Display(0, 0), AveragePixels(MapPixel(255, 255, 0), g5.Pal(2)));

    Bitmap g6(Mode::Graphic6);
    g6.Poke(0, {0x5A, 0x3F, 0x77});
    g6.Line(0);
    EXPECT_EQ(g6.Display(0, 0), AveragePixels(g6.Pal(5), g6.Pal(10)));
    EXPECT_EQ(g6.Display(0, 1), AveragePixels(g6.Pal(3), g6.Pal(15)));
    EXPECT_EQ(g6.Display(0, 2), g6.Pal(7));
    // A palette change between lines shows on the next line, also for colour 0 through the
    // border colour.
    g6.SetPalette(5, 255, 255, 0);
    g6.Poke(256, {0x50});
    g6.Reg(7, 0x02);
    g6.Line(1);
    EXPECT_EQ(g6.Display(1, 0), AveragePixels(MapPixel(255, 255, 0), g6.Pal(2)));
}

// On a 15-bit display (5-5-5) the pixel pairs of the 512-pixel modes are averaged in that
// format: each component the mean of the two, rounded down, none spilling into another.
TEST(Pixels, PairsAverageInTheSurfacesFormat) {
    const PixelFormat f555{3, 3, 3, 10, 5, 0, 0};
    // Red 255 and green 255 beside black: a 5-6-5 mask leaves red's low bit to borrow from.
    const struct {
        uint8_t r, g, b;
    } colours[] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 255}, {32, 96, 224}};
    auto mean = [](Pixel a, Pixel b) {
        auto field = [&](int shift) { return (((a >> shift) & 31) + ((b >> shift) & 31)) / 2; };
        return static_cast<Pixel>(field(10) << 10 | field(5) << 5 | field(0));
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << int(c.r) << " " << int(c.g) << " " << int(c.b));
        auto setUp = [&](VdpFixture& v) {
            v.vdp.Format = f555;
            for (int i = 0; i < 16; ++i) v.SetPalette(i, 0, 0, 0);
            v.SetPalette(3, c.r, c.g, c.b);
            v.SetPalette(1, 0, 0, 0);
        };
        const Pixel want = mean(MapPixel(f555, c.r, c.g, c.b), MapPixel(f555, 0, 0, 0));
        Bitmap g6(Mode::Graphic6);
        setUp(g6);
        g6.Poke(0, {0x31});
        g6.Line(0);
        EXPECT_EQ(g6.Display(0, 0), want);
        Bitmap g5(Mode::Graphic5);
        setUp(g5);
        g5.Poke(0, {0xD0}); // pixels 3, 1, 0, 0
        g5.Line(0);
        EXPECT_EQ(g5.Display(0, 0), want);
        VdpFixture t;
        setUp(t);
        t.SetMode(Mode::Text2);
        t.Reg(2, 0x03);
        t.Reg(4, 0x02);
        t.Reg(7, 0x31);
        t.Poke(0x1000, {0x40}); // one pixel of the first pair lit
        t.Line(0);
        EXPECT_EQ(t.Display(0, 9), want);
    }
}

// The tables that the 512-pixel and 4-bit modes build from the palette follow every entry they
// use: a change of a high entry between two lines shows on the second.
TEST(Bitmap, TablesFollowHighPaletteEntries) {
    const struct {
        Mode mode;
        uint8_t byte; // a byte of the picture that shows entry 13 (and 1)
        bool mean;    // its pixel is the mean of entries 13 and 1
    } cases[] = {{Mode::Graphic4, 0xDD, false}, {Mode::Graphic6, 0xD1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bitmap f(c.mode);
        f.Fill(0, 0x10000, c.byte);
        f.Line(0);
        f.SetPalette(13, 255, 255, 0);
        f.Line(1);
        const Pixel yellow = MapPixel(255, 255, 0);
        for (int x : {0, 1, 100, 255})
            EXPECT_EQ(f.Display(1, x), c.mean ? AveragePixels(yellow, f.Pal(1)) : yellow) << x;
    }
    // The pattern modes' colour table too (GRAPHIC1, foreground 13).
    Graphic1 g;
    g.Fill(0x2000, 32, 0xD1);
    g.Line(0);
    g.SetPalette(13, 255, 255, 0);
    g.Line(1);
    EXPECT_EQ(g.Display(1, 0), MapPixel(255, 255, 0));
}

TEST(Bitmap, Graphic7BytesBorderAndSprites) {
    Bitmap f(Mode::Graphic7);
    f.Reg(7, 0x1C); // border: the whole register as a colour byte
    f.Reg(5, 0xF7);
    f.Reg(11, 0x01);                      // attributes at 0xFA00, colours at 0xF800
    f.Reg(6, 0x1E);                       // patterns at 0xF000
    f.Poke(0xFA00, {0xFF, 8, 0, 0, 216}); // sprite 0 at Y -1 (line 0), X 8
    f.Poke(0xF800, {0x0F});
    f.Poke(0xF000, {0x80});
    f.Poke(0, {0xFF, 0x03, 0x20});
    f.Line(0);
    EXPECT_EQ(f.Display(0, 0), MapPixel(255, 255, 255));
    EXPECT_EQ(f.Display(0, 1), MapPixel(0, 0, 255));
    EXPECT_EQ(f.Display(0, 2), MapPixel(0, 0, 0)); // low green bit not shown
    EXPECT_EQ(f.Display(0, 8), f.r.BytePixel[0xDB]);
    EXPECT_EQ(f.At(0, 18), f.r.BytePixel[0x1C]);
    EXPECT_EQ(f.r.BytePixel[0xDB], f.r.BytePixel[0xFF]);
    EXPECT_EQ(f.r.BytePixel[0x24], f.r.BytePixel[0x00]);
}

// Sprite pixels over a picture of mixed bytes, at columns that share their pixel groups with
// the picture: each shows the sprite's colour (GRAPHIC5 and GRAPHIC6: its palette pixel, not a
// mean), every other pixel is the one the line shows without sprites.
TEST(Bitmap, SpritePixelsOverThePicture) {
    for (Mode m :
         {Mode::Graphic3, Mode::Graphic4, Mode::Graphic5, Mode::Graphic6, Mode::Graphic7}) {
        Bitmap f(m), plain(m);
        for (Bitmap* b : {&f, &plain}) {
            b->Reg(6, 0x0F); // patterns at 0x7800
            for (int i = 0; i < 256; ++i) b->Poke(i, {uint8_t(i * 37 + 11)});
        }
        f.Poke(f.vdp.SprTab, {255, 13, 0, 0, 216}); // sprite 0 at Y -1 (line 0), X 13
        f.Poke(f.vdp.SprTab - 512, {9});
        f.Poke(f.vdp.SprGen, {0xA5});
        f.Line(0);
        plain.Line(0);
        const Pixel sprite = m == Mode::Graphic7 ? f.r.BytePixel[SpriteColorBytes[9]] : f.Pal(9);
        for (int x = 0; x < 256; ++x) {
            const bool on = x >= 13 && x < 21 && (0xA5 & (0x80 >> (x - 13)));
            EXPECT_EQ(f.Display(0, x), on ? sprite : plain.Display(0, x)) << int(m) << " " << x;
        }
    }
}

TEST(Bitmap, YjkColours) {
    Bitmap f(Mode::Graphic7);
    f.Reg(25, 0x08);
    f.Reg(7, 0x03);
    // Group 0: Y = 31, J = K = 0. Group 1: Y = 0, J = -32 (b3 & 7 = 4, b2 & 7 = 0), K = 0.
    f.Poke(0, {0xF8, 0xF8, 0xF8, 0xF8, 0x00, 0x00, 0x00, 0x04});
    f.Line(0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(f.Display(0, x), f.r.BytePixel[0x03]); // border byte
    for (int x = 4; x < 8; ++x) EXPECT_EQ(f.Display(0, x), f.r.BytePixel[0xFF]);
    for (int x = 8; x < 12; ++x) EXPECT_EQ(f.Display(0, x), f.r.BytePixel[0x02]);

    // Colour bytes worked out by hand from Y, J and K (blue truncates toward zero).
    struct Yjk {
        int y, j, k;
        uint8_t byte;
    } yjk[] = {
        {16, 5, -3, 0x76},   // R 21, G 13, B 73 / 4 = 18
        {31, 31, 31, 0xFD},  // R and G clamp to 31, B = (155 - 93) / 4 = 15
        {0, 0, -32, 0x01},   // G clamps to 0, B = 32 / 4 = 8
        {10, -10, 20, 0xE1}, // R 0, G 30, B (50 + 20 - 20) / 4 = 12
        {3, 0, 31, 0xE0},    // B = (15 - 31) / 4 < 0 clamps to 0
    };
    for (const Yjk& c : yjk) {
        const uint8_t y = uint8_t(c.y << 3);
        f.Poke(0, {uint8_t(y | (c.k & 7)), uint8_t(y | ((c.k >> 3) & 7)), uint8_t(y | (c.j & 7)),
                   uint8_t(y | ((c.j >> 3) & 7))});
        f.Line(0);
        for (int x = 4; x < 8; ++x)
            EXPECT_EQ(f.Display(0, x), f.r.BytePixel[c.byte]) << c.y << " " << c.j << " " << c.k;
    }

    // YAE: bit 3 selects a palette colour, the others stay YJK.
    f.Reg(25, 0x18);
    f.Poke(0, {0x58, 0xF0, 0xF0, 0xF0});
    f.Line(0);
    EXPECT_EQ(f.Display(0, 4), f.Pal(5));
    EXPECT_EQ(f.Display(0, 5), f.r.BytePixel[0xFF]); // Y = 30, J = K = 0
}

// The horizontal scroll as the picture shows it: every mode that scrolls is drawn from random
// VRAM once unscrolled and once with R#26 / R#27 set for a leftward scroll L, and display pixel
// x must show what the unscrolled line showed at x + L, round the 256-pixel line, or with SP2
// round the 512 pixels of the page of R#2 followed by its neighbour (drawn unscrolled by
// pointing R#2 there). YJK shows its line from display pixel 4 on.
struct ScrollMode {
    const char* name;
    Mode mode;
    uint8_t r25;     // YJK / YAE
    uint8_t r2, r2n; // R#2 for the page shown and for its neighbour (0: no pages)
    int offset;      // display pixel of the line's first pixel
};
const ScrollMode ScrollModes[] = {
    {"GRAPHIC1", Mode::Graphic1, 0, 0, 0, 0},       {"GRAPHIC2", Mode::Graphic2, 0, 0, 0, 0},
    {"MULTICOLOR", Mode::Multicolor, 0, 0, 0, 0},   {"GRAPHIC3", Mode::Graphic3, 0, 0, 0, 0},
    {"GRAPHIC4", Mode::Graphic4, 0, 0x1F, 0x3F, 0}, {"GRAPHIC5", Mode::Graphic5, 0, 0x3F, 0x1F, 0},
    {"GRAPHIC6", Mode::Graphic6, 0, 0x1F, 0x3F, 0}, {"GRAPHIC7", Mode::Graphic7, 0, 0x3F, 0x1F, 0},
    {"YJK", Mode::Graphic7, 0x08, 0x1F, 0x3F, 4},   {"YAE", Mode::Graphic6, 0x18, 0x3F, 0x1F, 4},
};

struct Scrolled : VdpFixture {
    explicit Scrolled(const ScrollMode& m) {
        SetMode(m.mode);
        uint32_t seed = 12345;
        for (uint8_t& b : vram) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        if (m.r2) Reg(2, m.r2);
        Reg(8, 0x02); // no sprites: the random attributes would place some
        Reg(25, m.r25);
        Reg(7, 0x04);
    }
    void SetScroll(unsigned left) {
        const unsigned coarse = (left + 7) / 8;
        Reg(26, uint8_t(coarse & 0x3F));
        Reg(27, uint8_t(coarse * 8 - left));
    }
    std::vector<Pixel> Row(int line) {
        Line(line);
        std::vector<Pixel> row(256);
        for (int x = 0; x < 256; ++x) row[x] = Display(line, x);
        return row;
    }
};

TEST(HorizontalScroll, MovesThePictureLeftRoundTheLine) {
    for (const ScrollMode& m : ScrollModes) {
        for (bool sp2 : {false, true}) {
            if (sp2 && !m.r2) continue;
            const unsigned width = sp2 ? 512 : 256;
            for (unsigned left : {1u, 7u, 8u, 9u, 100u, 255u, 256u, 300u, 511u}) {
                SCOPED_TRACE(testing::Message() << m.name << " SP2 " << sp2 << " left " << left);
                Scrolled f(m);
                const int line = 37;
                const std::vector<Pixel> shown = f.Row(line);
                std::vector<Pixel> neighbour = shown;
                if (m.r2) {
                    f.Reg(2, m.r2n);
                    neighbour = f.Row(line);
                    f.Reg(2, m.r2);
                }
                f.Reg(25, uint8_t(m.r25 | (sp2 ? 0x01 : 0)));
                f.SetScroll(left);
                const std::vector<Pixel> now = f.Row(line);
                for (int x = 0; x < 256; ++x) {
                    if (x < m.offset) {
                        ASSERT_EQ(now[x], shown[x]) << x; // border
                        continue;
                    }
                    const unsigned p = (x - m.offset + left) % width; // pixel of the long line
                    const int from = int(p % 256) + m.offset;
                    if (from > 255) continue; // a YJK pixel that is never shown unscrolled
                    ASSERT_EQ(now[x], p < 256 ? shown[from] : neighbour[from]) << x;
                }
            }
        }
    }
}

TEST(HorizontalScroll, MaskShowsTheBorderAndSpritesStayInPlace) {
    // GRAPHIC4 and GRAPHIC1 with a sprite at x = 100: scrolled by 9 with MSK, pixels 0 to 7
    // show the border colour, the sprite stays where it was, the rest moves.
    for (Mode mode : {Mode::Graphic4, Mode::Graphic1}) {
        SCOPED_TRACE(int(mode));
        ScrollMode m{"", mode, 0, 0, 0, 0};
        Scrolled f(m);
        f.Reg(8, 0x00);
        if (mode == Mode::Graphic4) {
            f.Reg(5, 0xEF); // attributes at 0x7600, colours at 0x7400, patterns at 0x7800
            f.Reg(6, 0x0F);
            f.Poke(0x7600, {uint8_t(37 - 1), 100, 0, 0, 216});
            f.Fill(0x7400, 16, 0x0F);
        } else {
            f.Reg(5, 0x36); // attributes at 0x1B00, patterns at 0x3800
            f.Reg(6, 0x07);
            f.Poke(0x1B00, {uint8_t(37 - 1), 100, 0, 0x0F, 208});
        }
        f.Fill(mode == Mode::Graphic4 ? 0x7800 : 0x3800, 8, 0x80); // one pixel wide
        const std::vector<Pixel> still = f.Row(37);
        ASSERT_EQ(still[100], f.Pal(15));
        f.Reg(25, 0x02);
        f.SetScroll(9);
        const std::vector<Pixel> now = f.Row(37);
        for (int x = 0; x < 8; ++x) EXPECT_EQ(now[x], f.Pal(4)) << x;
        EXPECT_EQ(now[100], f.Pal(15));
        for (int x = 8; x < 256; ++x) {
            if (x == 100 || x + 9 == 100) continue; // the sprite, and where it was
            EXPECT_EQ(now[x], still[(x + 9) & 255]) << x;
        }
        f.Reg(26, 0);
        f.Reg(27, 0);
        const std::vector<Pixel> masked = f.Row(37); // MSK alone
        for (int x = 0; x < 256; ++x) EXPECT_EQ(masked[x], x < 8 ? f.Pal(4) : still[x]) << x;
    }
    // The text modes do not scroll.
    VdpFixture t;
    t.SetMode(Mode::Text1);
    t.Reg(2, 0x00);
    t.Reg(4, 0x01);
    t.Reg(7, 0xF4);
    t.Fill(0x800, 0x800, 0xA8);
    t.Line(0);
    std::vector<Pixel> text(256);
    for (int x = 0; x < 256; ++x) text[x] = t.Display(0, x);
    t.Reg(26, 1);
    t.Reg(27, 7);
    t.Reg(25, 0x02);
    t.Line(0);
    for (int x = 0; x < 256; ++x) EXPECT_EQ(t.Display(0, x), text[x]) << x;
}

TEST(Colour0, BorderOfColour0FollowsChangesAtOnce) {
    // The border pixel of colour 0 is the colour 0 of the line being drawn: a change of the
    // border register or of palette entry 0 between two lines shows on the very next line,
    // in the border and in the display alike.
    Graphic1 f;
    f.Fill(0x2000, 32, 0x60); // background colour 0
    f.Fill(0, 8, 0x00);
    f.Line(0); // border 4, TP clear: colour 0 shows colour 4
    EXPECT_EQ(f.At(0, 18), f.Pal(4));
    f.Reg(7, 0x00);
    f.Line(1);
    EXPECT_EQ(f.At(0, 19), f.Pal(0));
    EXPECT_EQ(f.At(319, 19), f.Pal(0));
    EXPECT_EQ(f.Display(1, 0), f.Pal(0));
    f.SetPalette(0, 0, 255, 255);
    f.Line(2);
    EXPECT_EQ(f.At(0, 20), MapPixel(0, 255, 255));
    EXPECT_EQ(f.Display(2, 0), MapPixel(0, 255, 255));

    // GRAPHIC5 takes its border from colour BorderColor & 3, which is colour 0 for border 4.
    Bitmap g5(Mode::Graphic5);
    g5.Reg(7, 0x04);
    g5.Line(0);
    EXPECT_EQ(g5.At(0, 18), g5.Pal(4)); // colour 0 stands for the border colour
    g5.Reg(8, 0x20);                    // TP: colour 0 is palette entry 0 from the next line on
    g5.Line(1);
    EXPECT_EQ(g5.At(0, 19), g5.Pal(0));
}

TEST(Graphic3, SpriteColoursReplaceThePattern) {
    VdpFixture f;
    f.SetMode(Mode::Graphic3);
    f.Reg(2, 0x0E);
    f.Reg(3, 0xFF);
    f.Reg(4, 0x03);
    f.Reg(5, 0x3F); // attributes at 0x1E00, colours at 0x1C00
    f.Reg(6, 0x07);
    f.Reg(7, 0x01);
    f.Fill(0x2000, 0x1800, 0x4B); // colours: fg 4, bg 11, patterns 0
    f.Poke(0x1E00, {0xFF, 0, 0, 0, 216});
    f.Poke(0x1C00, {0x0D});
    f.Poke(0x3800, {0xC0});
    f.Line(0);
    EXPECT_EQ(f.Display(0, 0), f.Pal(13));
    EXPECT_EQ(f.Display(0, 1), f.Pal(13));
    EXPECT_EQ(f.Display(0, 2), f.Pal(11));
}

TEST(SmallVram, TablesWrapInside32K) {
    // An MSX1 with 32 KB: R#2 = 0x7F puts the name table at 0x1FC00, which repeats at 0x7C00.
    VdpFixture f(32);
    f.SetMode(Mode::Graphic1);
    f.Reg(2, 0x7F);
    f.Reg(3, 0xFF);
    f.Reg(4, 0x3F);
    f.Reg(5, 0xFF);
    f.Reg(6, 0x3F);
    f.Fill(0x7C00, 32, 2);
    f.Poke(0x3FC0, {0x21}); // colour of codes 0..7
    f.Poke(0x7800 + 16, {0x80});
    f.Frame(); // must stay inside the 32 KB (checked by the sanitizers)
    EXPECT_EQ(f.Display(0, 0), f.Pal(2));
    EXPECT_EQ(f.Display(0, 1), f.Pal(1));
    for (Mode m : {Mode::Text2, Mode::Graphic4, Mode::Graphic7}) {
        f.SetMode(m);
        f.Reg(25, m == Mode::Graphic7 ? 0x08 : 0x00);
        f.Reg(23, 0xFF);
        f.Frame();
    }
}

} // namespace
