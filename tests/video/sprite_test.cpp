// Sprites: the line scan, both drawing modes and the collision test.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fixture.h"

namespace {

// Sprite mode 1 on GRAPHIC1 (attributes 0x1B00, patterns 0x3800) with a plain background of
// colour 1 (black), or sprite mode 2 on GRAPHIC4 (attributes 0x7600, colours 0x7400, patterns
// 0x7800) with a background of colour 0.
struct Sprites : VdpFixture {
    explicit Sprites(bool mode2 = false, bool big = false, bool mag = false) {
        const uint8_t r1 = static_cast<uint8_t>((big ? 0x02 : 0x00) | (mag ? 0x01 : 0x00));
        if (mode2) {
            SetMode(Mode::Graphic4, r1);
            Reg(2, 0x1F);
            Reg(5, 0xEF);
            Reg(6, 0x0F);
        } else {
            SetMode(Mode::Graphic1, r1);
            Reg(2, 0x06);
            Reg(3, 0x80);
            Reg(4, 0x00);
            Reg(5, 0x36);
            Reg(6, 0x07);
            Fill(0x2000, 32, 0x11);
        }
        Reg(7, 0x01);
        Reg(8, 0x20); // TP: colour 0 is palette entry 0, not the border
        Fill(vdp.SprTab, 128, mode2 ? 216 : 208);
    }
    uint32_t Patterns() const { return vdp.SprGen; }
    // Sets sprite n: attributes, and in sprite mode 2 the colour of every row.
    void Sprite(int n, int y, int x, int name, int colour) {
        Poke(vdp.SprTab + 4 * n, {uint8_t(y), uint8_t(x), uint8_t(name), uint8_t(colour)});
        if (vdp.ScrMODE >= MODE_GRAPHIC3) Fill(vdp.SprTab - 512 + 16 * n, 16, uint8_t(colour));
    }
    // The display columns of line `line` that show palette colour `c`.
    std::vector<int> Columns(int line, int c) {
        Line(line);
        std::vector<int> xs;
        for (int x = 0; x < 256; ++x)
            if (Display(line, x) == PalPixelOf(c)) xs.push_back(x);
        return xs;
    }
    Pixel PalPixelOf(int c) const { return vdp.PalPixel[c]; }
};

std::vector<int> Range(int a, int b) {
    std::vector<int> v;
    for (int x = a; x <= b; ++x) v.push_back(x);
    return v;
}

TEST(SpriteScan, FirstRowIsOnTheLineAfterY) {
    for (bool mode2 : {false, true}) {
        Sprites f(mode2);
        f.Fill(f.Patterns(), 8, 0xFF);
        f.Sprite(0, 0, 100, 0, 15);
        EXPECT_TRUE(f.Columns(0, 15).empty());
        EXPECT_EQ(f.Columns(1, 15), Range(100, 107));
        EXPECT_EQ(f.Columns(8, 15), Range(100, 107));
        EXPECT_TRUE(f.Columns(9, 15).empty());
        f.Sprite(0, 255, 100, 0, 15); // y = -1: rows 0..7 on lines 0..7
        EXPECT_EQ(f.Columns(0, 15), Range(100, 107));
        EXPECT_EQ(f.Columns(7, 15), Range(100, 107));
        EXPECT_TRUE(f.Columns(8, 15).empty());
    }
}

// Sprite mode 2 over a bitmap: only the visible columns of sprites that cross the display edges
// show, and a sprite's colours never stay behind on later lines, whether those have other
// sprites elsewhere or none.
TEST(SpriteScan, BitmapLinesShowOnlyTheirOwnSprites) {
    Sprites f(true);
    f.Fill(f.Patterns(), 8, 0xFF);
    f.Sprite(0, 9, 252, 0, 15);       // lines 10-17, columns 252-255 of 252-259
    f.Sprite(1, 9, 30, 0, 0x80 | 15); // early clock: columns -2..5
    f.Sprite(2, 17, 120, 0, 15);      // lines 18-25
    std::vector<int> edges = Range(0, 5);
    for (int x : Range(252, 255)) edges.push_back(x);
    EXPECT_EQ(f.Columns(10, 15), edges);
    EXPECT_EQ(f.Columns(17, 15), edges);
    EXPECT_EQ(f.Columns(18, 15), Range(120, 127));
    EXPECT_TRUE(f.Columns(26, 15).empty());
    EXPECT_EQ(f.Columns(10, 15), edges); // back up the screen: the same again
}

// The same with a change of bitmap mode between the lines: whichever mode took the sprites
// (GRAPHIC4 and GRAPHIC7 clear the row buffer as they draw it), the next line in any bitmap mode
// shows none of them. The background is colour 0 and the sprites have colour 15.
TEST(SpriteScan, NoSpriteStaysBehindAcrossBitmapModes) {
    const Mode modes[] = {Mode::Graphic4, Mode::Graphic5, Mode::Graphic6, Mode::Graphic7};
    std::vector<int> shown = Range(0, 5);
    for (int x : Range(120, 127)) shown.push_back(x);
    for (int x : Range(252, 255)) shown.push_back(x);
    for (Mode first : modes)
        for (Mode next : modes) {
            Sprites f(true);
            f.Fill(f.Patterns(), 8, 0xFF);
            f.Sprite(0, 9, 252, 0, 15);
            f.Sprite(1, 9, 30, 0, 0x80 | 15);
            f.Sprite(2, 9, 120, 0, 15);
            f.SetMode(first);
            f.Line(10);
            const bool g7 = first == Mode::Graphic7;
            const Pixel sprite = g7 ? f.r.BytePixel[SpriteColorBytes[15]] : f.Pal(15);
            std::vector<int> columns;
            for (int x = 0; x < 256; ++x)
                if (f.Display(10, x) == sprite) columns.push_back(x);
            EXPECT_EQ(columns, shown) << int(first);
            f.SetMode(next);
            f.Line(30);
            const Pixel back = next == Mode::Graphic7 ? f.r.BytePixel[0] : f.Pal(0);
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(f.Display(30, x), back) << int(first) << " " << int(next) << " " << x;
        }
}

// Pattern row k has its one pixel in column k & 7 of the left half: every pattern pixel shows
// as 1 x 1 screen pixels, or as 2 x 2 when magnified.
TEST(SpriteScan, MagnificationCoversTwoByTwoPixels) {
    for (bool mode2 : {false, true})
        for (bool big : {false, true})
            for (bool mag : {false, true}) {
                Sprites f(mode2, big, mag);
                const int h = big ? 16 : 8, m = mag ? 2 : 1;
                f.Fill(f.Patterns(), 32, 0);
                for (int k = 0; k < h; ++k) f.Poke(f.Patterns() + k, {uint8_t(0x80 >> (k & 7))});
                f.Sprite(0, 9, 100, 0, 15);
                EXPECT_TRUE(f.Columns(9, 15).empty());
                for (int line = 10; line < 10 + h * m; ++line) {
                    const int k = (line - 10) / m;
                    EXPECT_EQ(f.Columns(line, 15), Range(100 + (k & 7) * m, 99 + (k & 7) * m + m))
                        << mode2 << big << mag << " line " << line;
                }
                EXPECT_TRUE(f.Columns(10 + h * m, 15).empty()) << mode2 << big << mag;
            }
}

// A magnified sprite partly above the screen shows its lower rows from line 0; one partly
// left of it (early clock) shows its right-hand columns from column 0.
TEST(SpriteScan, MagnifiedSpritesAtTheTopAndLeftEdges) {
    for (bool mode2 : {false, true}) {
        for (bool big : {false, true}) {
            Sprites f(mode2, big, true);
            const int size = big ? 32 : 16;
            f.Fill(f.Patterns(), 32, 0);
            for (int k = 0; k < 16; ++k) f.Poke(f.Patterns() + k, {uint8_t(0x80 >> (k & 7))});
            // y = -6 (8 x 8) or -16 (16 x 16): line 0 shows screen row 5 or 15, pattern row 2
            // or 7, and the last screen row is on line 10 or 16.
            f.Sprite(0, 256 - (big ? 16 : 6), 100, 0, 15);
            const int row0 = big ? 7 : 2;
            EXPECT_EQ(f.Columns(0, 15), Range(100 + row0 * 2, 101 + row0 * 2)) << mode2 << big;
            EXPECT_FALSE(f.Columns(big ? 16 : 10, 15).empty()) << mode2 << big;
            EXPECT_TRUE(f.Columns(big ? 17 : 11, 15).empty()) << mode2 << big;

            f.Fill(f.Patterns(), 32, 0xFF);
            f.Sprite(0, 9, 20, 0, 0x80 | 15); // x = -12
            EXPECT_EQ(f.Columns(10, 15), Range(0, size - 13)) << mode2 << big;
            f.Sprite(0, 9, 32 - size, 0, 0x80 | 15); // x = -size: wholly off the screen
            EXPECT_TRUE(f.Columns(10, 15).empty()) << mode2 << big;
            f.Sprite(0, 9, 255, 0, 15); // right edge
            EXPECT_EQ(f.Columns(10, 15), std::vector<int>{255}) << mode2 << big;
        }
    }
}

// Lines that only the magnified height reaches count towards the per-line limit.
TEST(SpriteScan, MagnifiedHeightCountsTowardsTheLineLimit) {
    for (bool mode2 : {false, true}) {
        Sprites f(mode2, false, true);
        f.Fill(f.Patterns(), 8, 0xFF);
        const int limit = mode2 ? 8 : 4;
        for (int n = 0; n < limit; ++n) f.Sprite(n, 9, 20 * n, 0, 15); // lines 10..25
        f.Sprite(limit, 19, 200, 0, 15);                               // lines 20..35
        EXPECT_TRUE(f.Columns(20, 15).size() == size_t(16 * limit)) << mode2;
        EXPECT_EQ(f.Columns(26, 15), Range(200, 215)) << mode2;
    }
}

TEST(SpriteScan, VerticalScrollPlacesBothModesAlike) {
    for (bool mode2 : {false, true}) {
        Sprites f(mode2);
        f.Reg(23, 16);
        f.Poke(f.Patterns(), {0x80, 0x40});
        f.Sprite(0, 100, 0, 0, 15);
        EXPECT_EQ(f.Columns(85, 15), std::vector<int>{0}) << mode2; // row 0
        EXPECT_EQ(f.Columns(86, 15), std::vector<int>{1}) << mode2; // row 1
    }
}

TEST(SpriteScan, EndMarkers) {
    Sprites m1;
    m1.Fill(m1.Patterns(), 8, 0xFF);
    for (int n = 0; n < 5; ++n) m1.Sprite(n, 9, 20 * n, 0, 2 + n);
    m1.Poke(m1.vdp.SprTab + 12, {208}); // entry 3 ends the table
    EXPECT_FALSE(m1.Columns(10, 4).empty());
    EXPECT_TRUE(m1.Columns(10, 5).empty());
    EXPECT_TRUE(m1.Columns(10, 6).empty());

    Sprites m2(true);
    m2.Fill(m2.Patterns(), 8, 0xFF);
    m2.Sprite(0, 9, 0, 0, 2);
    m2.Sprite(1, 208, 20, 0, 3); // an ordinary position in sprite mode 2
    m2.Sprite(2, 9, 40, 0, 4);
    m2.Poke(m2.vdp.SprTab + 12, {216});
    m2.Sprite(4, 9, 80, 0, 5);
    EXPECT_EQ(m2.Columns(10, 4), Range(40, 47));
    EXPECT_EQ(m2.Columns(209, 3), Range(20, 27));
    EXPECT_TRUE(m2.Columns(10, 5).empty());
}

// A program that moves sprites while the frame is drawn (between two lines, again on the very
// next line, the last table entry, the end marker, the scroll) sees every change on the lines
// drawn after it.
TEST(SpriteScan, LinesFollowTheTableAsItChanges) {
    for (bool mode2 : {false, true}) {
        SCOPED_TRACE(mode2 ? "sprite mode 2" : "sprite mode 1");
        Sprites f(mode2);
        const uint8_t end = mode2 ? 216 : 208;
        f.Fill(f.vdp.SprTab, 128, 0);
        for (int n = 0; n < 32; ++n) f.Sprite(n, 200, 8 * n, 0, 0); // transparent, off the lines
        f.Fill(f.Patterns(), 8, 0xFF);
        f.Sprite(0, 9, 100, 0, 15);
        EXPECT_EQ(f.Columns(10, 15), Range(100, 107));
        EXPECT_EQ(f.Columns(11, 15), Range(100, 107));
        f.Sprite(0, 20, 100, 0, 15); // moved down after line 11
        EXPECT_TRUE(f.Columns(12, 15).empty());
        f.Sprite(0, 9, 100, 0, 15); // and back for line 13
        EXPECT_EQ(f.Columns(13, 15), Range(100, 107));
        EXPECT_EQ(f.Columns(14, 15), Range(100, 107));
        f.Sprite(31, 13, 200, 0, 12); // the last entry joins line 15
        EXPECT_EQ(f.Columns(15, 12), Range(200, 207));
        EXPECT_EQ(f.Columns(16, 15), Range(100, 107));
        f.Poke(f.vdp.SprTab, {end}); // the table now ends before sprite 0
        EXPECT_TRUE(f.Columns(17, 15).empty());
        EXPECT_TRUE(f.Columns(18, 12).empty());
        f.Poke(f.vdp.SprTab, {9});
        EXPECT_EQ(f.Columns(18, 12), Range(200, 207));
        if (mode2) {
            f.Reg(23, 4); // scrolled up by 4 lines, the sprites with the picture
            EXPECT_EQ(f.Columns(6, 15), Range(100, 107));
            EXPECT_TRUE(f.Columns(14, 15).empty());
            EXPECT_EQ(f.Columns(17, 12), Range(200, 207));
            EXPECT_TRUE(f.Columns(18, 12).empty());
        }
    }
}

// A program rewriting the table while the lines are drawn changes Y bytes between the
// collision check at the start of a line and the drawing of that line: the line's sprites and
// the check's flag are those of the table at that moment, as a fresh scan finds them, whether
// the change covers the line, the next one, neither, or is the end marker.
TEST(SpriteScan, TableRewrittenWithinEachLine) {
    for (bool mode2 : {false, true}) {
        SCOPED_TRACE(mode2 ? "sprite mode 2" : "sprite mode 1");
        Sprites f(mode2);
        const uint8_t end = mode2 ? 216 : 208;
        f.Fill(f.Patterns(), 8, 0xFF);
        for (int n = 0; n < 8; ++n) f.Sprite(n, 12 * n, 100 + 4 * n, 0, 2 + n);
        // The flag a fresh scan of the table as it is now gives line L.
        const auto freshFlag = [&](int L) {
            SpriteLines fresh;
            const uint8_t s0 = f.vdp.VdpStatus[0];
            CheckSpriteLine(f.vdp, fresh, L);
            const bool up = f.vdp.VdpStatus[0] & 0x20;
            f.vdp.VdpStatus[0] = s0;
            return up;
        };
        const auto row = [&](int L) {
            f.Line(L);
            std::vector<Pixel> px;
            for (int x = 0; x < 256; ++x) px.push_back(f.Display(L, x));
            return px;
        };
        for (int L = 0; L < 120; ++L) {
            SCOPED_TRACE(L);
            const bool expected = freshFlag(L);
            CheckSpriteLine(f.vdp, f.r.SpriteList, L);
            EXPECT_EQ((f.vdp.VdpStatus[0] & 0x20) != 0, expected);
            f.vdp.VdpStatus[0] &= 0x1F;
            const int n = L % 8;
            const uint8_t y[] = {uint8_t(L - 3), uint8_t(L), uint8_t(L + 100), end};
            f.Poke(f.vdp.SprTab + 4 * n, {y[(L / 8) % 4]});
            const std::vector<Pixel> drawn = row(L);
            const SpriteLines kept = f.r.SpriteList;
            f.r.SpriteList = SpriteLines{};
            EXPECT_EQ(drawn, row(L));
            f.r.SpriteList = kept;
        }
    }
}

TEST(SpriteScan, PerLineLimits) {
    for (bool mode2 : {false, true}) {
        Sprites f(mode2);
        f.Fill(f.Patterns(), 8, 0xFF);
        // Sprite 0 is transparent in mode 1: it still counts towards the limit.
        for (int n = 0; n < 10; ++n) f.Sprite(n, 19, 20 * n, 0, n == 0 && !mode2 ? 0 : 15);
        f.Line(20);
        int shown = 0;
        for (int n = 0; n < 10; ++n) shown += f.Display(20, 20 * n) == f.PalPixelOf(15);
        EXPECT_EQ(shown, mode2 ? 8 : 3);
        EXPECT_EQ(f.Display(20, 20 * 3), mode2 ? f.PalPixelOf(15) : f.PalPixelOf(15));
        EXPECT_NE(f.Display(20, mode2 ? 160 : 80), f.PalPixelOf(15));
        CheckSprites(f.vdp);
        EXPECT_EQ(f.vdp.VdpStatus[0] & 0x5F, mode2 ? 0x48 : 0x44); // 5S, the fifth (ninth)
    }
}

// S#0 bits 6 (5S) and 0-4 after the frame's sprite check: the first display line with one
// sprite too many gives its first excess sprite; otherwise the number is the entry that ended
// the scan (the end marker, or 31).
TEST(SpriteStatus, FifthSpriteFlagAndNumber) {
    struct Case {
        const char* what;
        bool mode2;
        uint8_t r1, r9, r23;
        std::vector<std::pair<int, int>> ys; // (sprite, Y byte); the rest hold the end marker
        uint8_t status;                      // bits 6 and 0-4
    };
    auto same = [](int from, int to, int y) {
        std::vector<std::pair<int, int>> v;
        for (int n = from; n <= to; ++n) v.push_back({n, y});
        return v;
    };
    auto cat = [](std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::pair<int, int>> spread; // 32 sprites, never two on a line
    for (int n = 0; n < 32; ++n) spread.push_back({n, n < 26 ? 8 * n : 8 * n + 4});
    const Case cases[] = {
        {"four on a line, marker at 4", false, 0, 0, 0, same(0, 3, 50), 4},
        {"eight on a line, marker at 8", true, 0, 0, 0, same(0, 7, 50), 8},
        {"no marker", false, 0, 0, 0, spread, 31},
        {"no marker", true, 0, 0, 0, spread, 31},
        {"fifth", false, 0, 0, 0, same(0, 5, 50), 0x44},
        {"ninth", true, 0, 0, 0, same(0, 9, 50), 0x48},
        {"the earlier line wins", false, 0, 0, 0, cat(same(0, 4, 50), same(5, 9, 10)), 0x49},
        {"the earlier line wins", true, 0, 0, 0, cat(same(0, 8, 50), same(9, 17, 10)), 0x51},
        {"unmagnified: apart", false, 0, 0, 0, cat(same(0, 3, 50), same(4, 4, 40)), 5},
        {"magnified: on line 51", false, 0x01, 0, 0, cat(same(0, 3, 50), same(4, 4, 40)), 0x44},
        {"magnified: on line 51", true, 0x01, 0, 0, cat(same(0, 7, 50), same(8, 8, 40)), 0x48},
        {"below 192 lines", false, 0, 0, 0, same(0, 4, 200), 5},
        {"within 212 lines", false, 0, 0x80, 0, same(0, 4, 200), 0x44},
        {"within 212 lines", true, 0, 0x80, 0, same(0, 8, 200), 0x48},
        {"scrolled into view", false, 0, 0, 16, same(0, 4, 195), 0x44},
        {"scrolled into view", true, 0, 0, 16, same(0, 8, 195), 0x48},
        // Sprite lines 5..12 are display lines 251..255 and 0..2.
        {"scrolled across line 0", false, 0, 0, 10, same(0, 4, 4), 0x44},
        {"scrolled across line 0", true, 0, 0, 10, same(0, 8, 4), 0x48},
        {"from the top", true, 0, 0, 0, same(0, 8, 252), 0x48},
    };
    for (const Case& c : cases) {
        Sprites f(c.mode2, false, c.r1 & 1);
        f.Reg(9, c.r9);
        f.Reg(23, c.r23);
        for (auto [n, y] : c.ys) f.Sprite(n, y, 8 * n, 0, 15);
        f.vdp.VdpStatus[0] = 0x9F;
        CheckSprites(f.vdp);
        EXPECT_EQ(f.vdp.VdpStatus[0] & 0x5F, c.status) << c.what << " mode2 " << c.mode2;
        EXPECT_TRUE(f.vdp.VdpStatus[0] & 0x80) << c.what; // F is not the sprite check's
    }
}

// Once set, 5S and its number stay until S#0 is read (which clears bit 6).
TEST(SpriteStatus, FifthSpriteHoldsUntilRead) {
    Sprites f;
    for (int n = 0; n < 6; ++n) f.Sprite(n, 50, 8 * n, 0, 15);
    CheckSprites(f.vdp);
    ASSERT_EQ(f.vdp.VdpStatus[0] & 0x5F, 0x44);
    for (int n = 0; n < 3; ++n) f.Sprite(n, 100, 8 * n, 0, 15); // now sprite 7 on line 51
    f.Sprite(6, 50, 48, 0, 15);
    f.Sprite(7, 50, 56, 0, 15);
    CheckSprites(f.vdp);
    EXPECT_EQ(f.vdp.VdpStatus[0] & 0x5F, 0x44);
    f.vdp.VdpStatus[0] &= 0x1F;
    CheckSprites(f.vdp);
    EXPECT_EQ(f.vdp.VdpStatus[0] & 0x5F, 0x47);
}

TEST(SpriteMode1, LowerNumberOnTopAndEarlyClockClip) {
    Sprites f(false, true);
    f.Fill(f.Patterns(), 32, 0xFF);
    f.Sprite(0, 9, 4, 0, 0x80 | 6); // EC: starts at -28, 16 wide: columns 0..-13 clipped
    f.Sprite(1, 9, 0, 0, 9);
    EXPECT_EQ(f.Columns(10, 9), Range(0, 15));
    f.Sprite(0, 9, 20, 0, 0x80 | 6); // x = -12: 4 columns left
    EXPECT_EQ(f.Columns(10, 6), Range(0, 3));
    EXPECT_EQ(f.Columns(10, 9), Range(4, 15));

    Sprites s(false, false);
    s.Fill(s.Patterns(), 8, 0xFF);
    s.Sprite(0, 9, 20, 0, 0x80 | 6); // 8 wide at -12: nothing to draw
    EXPECT_TRUE(s.Columns(10, 6).empty());
    s.Sprite(0, 9, 250, 0, 6); // right edge clip
    EXPECT_EQ(s.Columns(10, 6), Range(250, 255));
}

TEST(SpriteMode1, SixteenBySixteenQuadrants) {
    Sprites f(false, true);
    // Name 5 uses patterns 4..7: left column in bytes 0..15, right in 16..31.
    f.Poke(f.Patterns() + 4 * 8 + 2, {0x81});
    f.Poke(f.Patterns() + 4 * 8 + 16 + 2, {0x01});
    f.Sprite(0, 49, 100, 5, 12);
    EXPECT_EQ(f.Columns(52, 12), (std::vector<int>{100, 107, 115}));
}

TEST(SpriteMode2, EarlyClockPerRowAndCombine) {
    Sprites f(true);
    f.Fill(f.Patterns(), 8, 0xFF);
    f.Sprite(0, 9, 100, 0, 2);
    f.Sprite(1, 9, 104, 0, 4);
    EXPECT_EQ(f.Columns(10, 2), Range(100, 107)); // sprite 0 on top
    EXPECT_EQ(f.Columns(10, 4), Range(108, 111));
    f.Fill(f.vdp.SprTab - 512 + 16, 16, 0x44); // sprite 1 combines (CC) with sprite 0
    EXPECT_EQ(f.Columns(10, 6), Range(104, 107));
    EXPECT_EQ(f.Columns(10, 2), Range(100, 103));
    EXPECT_EQ(f.Columns(10, 4), Range(108, 111));
    // Early clock on a single row moves that row 32 pixels left.
    f.Poke(f.vdp.SprTab - 512 + 1, {0x82});
    EXPECT_EQ(f.Columns(11, 2), Range(68, 75));
    EXPECT_EQ(f.Columns(10, 2), Range(100, 103));
    // Sprites off: nothing.
    f.Reg(8, 0x22);
    EXPECT_TRUE(f.Columns(10, 6).empty());
}

// Attributes at VRAM address 0: the colour table 512 bytes below them wraps to the end of VRAM.
TEST(SpriteMode2, ColourTableWrapsBelowAddressZero) {
    Sprites f(true);
    f.Reg(5, 0x03); // attributes at 0 (the low bits of R#5 do not count in sprite mode 2)
    ASSERT_EQ(f.vdp.SprTab, 0u);
    f.Fill(0, 128, 216);
    f.Fill(f.Patterns(), 8, 0xFF);
    f.Poke(0, {9, 100, 0, 0});
    f.Fill(0x20000 - 512, 16, 0x0C);
    f.Poke(0x20000 - 512 + 1, {0x82}); // row 1: colour 2, early clock
    EXPECT_EQ(f.Columns(10, 12), Range(100, 107));
    EXPECT_EQ(f.Columns(11, 2), Range(68, 75));
}

// The display lines of one frame on which S#0 bit 5 rises, read (and so cleared) after each.
std::vector<int> CollisionLines(Sprites& f) {
    std::vector<int> lines;
    const int count = (f.vdp.VdpReg[9] & 0x80) ? 212 : 192;
    for (int line = 0; line < count; ++line) {
        CheckSpriteLine(f.vdp, f.r.SpriteList, line);
        if (f.vdp.VdpStatus[0] & 0x20) lines.push_back(line);
        f.vdp.VdpStatus[0] &= 0x1F;
    }
    return lines;
}

// Which sprites meet, and on which lines, in both sprite modes. Sprite mode 1 takes the colour
// from the attribute table, sprite mode 2 from the colour table (the fourth attribute byte is
// left 0 there, as programs leave it).
TEST(SpriteCollision, LinesOnWhichSpritesMeet) {
    struct S {
        int y, x, name, colour;
    };
    struct Case {
        const char* what;
        bool mode2, big, mag;
        uint8_t r8, r9, r23;
        std::vector<S> sprites;
        std::vector<std::pair<int, uint8_t>> pattern; // (offset in SprGen, byte); the rest 0
        std::vector<std::array<int, 3>> rows; // sprite mode 2: (sprite, row, colour-table byte)
        std::vector<int> lines;
    };
    const std::vector<std::pair<int, uint8_t>> solid = {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF},
                                                        {4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}};
    std::vector<std::pair<int, uint8_t>> solid16;
    for (int k = 0; k < 32; ++k) solid16.push_back({k, 0xFF});
    const std::vector<int> rows50to57 = Range(50, 57);
    // clang-format off
    const Case cases[] = {
        // Sprite mode 1.
        {"same place", false, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 15}}, solid, {}, rows50to57},
        {"one pixel apart", false, false, false, 0, 0, 0,
         {{49, 100, 1, 15}, {49, 101, 1, 15}}, {{8, 0x80}}, {}, {}},
        {"the right one further left", false, false, false, 0, 0, 0,
         {{49, 101, 1, 15}, {49, 100, 2, 15}}, {{8, 0x80}, {16, 0x40}}, {}, {50}},
        {"transparent", false, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 0}}, solid, {}, {}},
        {"transparent, colour 0 a colour", false, false, false, 0x20, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 0}}, solid, {}, rows50to57},
        {"sprites off", false, false, false, 0x02, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 15}}, solid, {}, {}},
        {"208 ends the table", false, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {208, 0, 0, 15}, {49, 100, 0, 15}}, solid, {}, {}},
        {"the fifth on a line", false, false, false, 0, 0, 0,
         {{49, 0, 0, 15}, {49, 20, 0, 15}, {49, 40, 0, 15}, {49, 60, 0, 15}, {49, 60, 0, 15}},
         solid, {}, {}},
        // Row 7 magnified is screen rows 14-15, row 1 screen rows 2-3: lines 64-65 for both.
        {"magnified height", false, false, true, 0, 0, 0,
         {{49, 100, 1, 15}, {61, 100, 2, 15}}, {{15, 0x80}, {17, 0x80}}, {}, {64, 65}},
        {"unmagnified, apart", false, false, false, 0, 0, 0,
         {{49, 100, 1, 15}, {61, 100, 2, 15}}, {{15, 0x80}, {17, 0x80}}, {}, {}},
        {"16 x 16 side by side", false, true, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 116, 0, 15}}, solid16, {}, {}},
        {"16 x 16 one column over", false, true, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 115, 0, 15}}, solid16, {}, Range(50, 65)},
        {"early clock", false, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 132, 0, 0x8F}}, solid, {}, rows50to57},
        {"left of the display", false, false, false, 0, 0, 0,
         {{49, 4, 0, 0x8F}, {49, 4, 0, 0x8F}}, solid, {}, {}},
        {"right of the display", false, false, false, 0, 0, 0,
         {{49, 250, 1, 15}, {49, 250, 1, 15}}, {{8, 0x01}}, {}, {}},
        {"at the right edge", false, false, false, 0, 0, 0,
         {{49, 250, 0, 15}, {49, 255, 0, 15}}, solid, {}, rows50to57},
        {"from the top", false, false, false, 0, 0, 0,
         {{254, 100, 0, 15}, {255, 100, 0, 15}}, solid, {}, Range(0, 6)},
        {"scrolled", false, false, false, 0, 0, 16,
         {{100, 100, 0, 15}, {100, 100, 0, 15}}, solid, {}, Range(85, 92)},
        // Sprite mode 2.
        {"colour table, fourth byte 0", true, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 15}}, solid, {}, rows50to57},
        {"colour table colour 0", true, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 0}}, solid, {}, {}},
        {"colour table colour 0, colour 0 a colour", true, false, false, 0x20, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 0}}, solid, {}, rows50to57},
        {"IC on one row", true, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 15}}, solid, {{1, 3, 0x2F}}, {50, 51, 52, 54, 55, 56, 57}},
        {"IC on the other sprite's row", true, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 100, 0, 15}}, solid, {{0, 7, 0x2F}}, Range(50, 56)},
        {"early clock on one row", true, false, false, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 132, 0, 15}}, solid, {{1, 2, 0x8F}}, {52}},
        {"208 is a position", true, false, false, 0, 0x80, 0,
         {{208, 100, 0, 15}, {208, 100, 0, 15}, {49, 100, 0, 15}, {49, 100, 0, 15}}, solid, {},
         {50, 51, 52, 53, 54, 55, 56, 57, 209, 210, 211}},
        {"216 ends the table", true, false, false, 0, 0x80, 0,
         {{49, 100, 0, 15}, {216, 100, 0, 15}, {49, 100, 0, 15}, {216, 100, 0, 15}}, solid, {},
         {}},
        {"the ninth on a line", true, false, false, 0, 0, 0,
         {{49, 0, 0, 15}, {49, 20, 0, 15}, {49, 40, 0, 15}, {49, 60, 0, 15}, {49, 80, 0, 15},
          {49, 100, 0, 15}, {49, 120, 0, 15}, {49, 140, 0, 15}, {49, 140, 0, 15}},
         solid, {}, {}},
        {"magnified 16 x 16", true, true, true, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 131, 0, 15}}, solid16, {}, Range(50, 81)},
        {"magnified 16 x 16 side by side", true, true, true, 0, 0, 0,
         {{49, 100, 0, 15}, {49, 132, 0, 15}}, solid16, {}, {}},
        {"scrolled", true, false, false, 0, 0, 16,
         {{100, 100, 0, 15}, {100, 100, 0, 15}}, solid, {}, Range(85, 92)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.mode2 ? ", sprite mode 2" : ", sprite mode 1"));
        Sprites f(c.mode2, c.big, c.mag);
        f.Reg(8, c.r8);
        f.Reg(9, c.r9);
        f.Reg(23, c.r23);
        for (auto [at, b] : c.pattern) f.Poke(f.Patterns() + at, {b});
        for (size_t n = 0; n < c.sprites.size(); ++n) {
            const S& s = c.sprites[n];
            f.Sprite(int(n), s.y, s.x, s.name, s.colour);
            if (c.mode2) f.Poke(f.vdp.SprTab + 4 * n + 3, {0});
        }
        for (auto [n, row, b] : c.rows) f.Poke(f.vdp.SprTab - 512 + 16 * n + row, {uint8_t(b)});
        EXPECT_EQ(CollisionLines(f), c.lines);
    }
}

// The flag stays up until S#0 is read: neither later lines nor the frame's sprite status take
// it down, and a blanked line sees no sprites meet.
TEST(SpriteCollision, FlagStaysUntilRead) {
    Sprites f;
    f.Fill(f.Patterns(), 8, 0xFF);
    f.Sprite(0, 49, 100, 0, 15);
    f.Sprite(1, 49, 100, 0, 15);
    CheckSpriteLine(f.vdp, f.r.SpriteList, 50);
    ASSERT_TRUE(f.vdp.VdpStatus[0] & 0x20);
    CheckSpriteLine(f.vdp, f.r.SpriteList, 100);
    CheckSprites(f.vdp);
    EXPECT_TRUE(f.vdp.VdpStatus[0] & 0x20);
    f.vdp.VdpStatus[0] &= 0x1F;
    f.Reg(1, 0x00); // display off
    EXPECT_TRUE(CollisionLines(f).empty());
}

} // namespace
