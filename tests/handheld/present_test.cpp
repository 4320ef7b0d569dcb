// Filters on known pixels, the message box geometry and lifetime, and the pacing of
// presentations against a clock of the test's own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "video/pixel.h"
#include "video/present.h"

namespace {

constexpr int W = PresentWidth;
constexpr int H = PresentHeight;
constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t HALF_WHITE = 0x7BEF;

struct Picture {
    std::vector<uint16_t> px = std::vector<uint16_t>(W * H, 0);
    uint16_t& at(int x, int y) { return px[y * W + x]; }
    void FillRow(int y, uint16_t v) {
        for (int x = 0; x < W; ++x) at(x, y) = v;
    }
    bool RowIs(int y, uint16_t v) {
        for (int x = 0; x < W; ++x)
            if (at(x, y) != v) return false;
        return true;
    }
};

TEST(Filters, MaskOf565ClearsEachFieldsLowestBit) {
    EXPECT_EQ(PairMask(PixelFormat{3, 2, 3, 11, 5, 0, 0}), 0xF7DE);
    // A 5-5-5 surface with an alpha bit keeps the alpha out of the averages.
    EXPECT_EQ(PairMask(PixelFormat{3, 3, 3, 10, 5, 0, 0x8000}), 0x7BDE);
}

TEST(Filters, HalfScanlinesHalveTheRowAboveAndBlankTheLastRow) {
    Picture p;
    for (int y = 0; y < H; y += 2) p.FillRow(y, WHITE);
    for (int y = 1; y < H; y += 2) p.FillRow(y, 0x1234);
    ApplyLineFilter(p.px.data(), 1, 0xF7DE);
    for (int y = 1; y < H - 2; y += 2) ASSERT_TRUE(p.RowIs(y, HALF_WHITE)) << y;
    EXPECT_TRUE(p.RowIs(239, 0));
    EXPECT_TRUE(p.RowIs(0, WHITE));
    EXPECT_TRUE(p.RowIs(238, WHITE));
}

TEST(Filters, MixScanlinesAverageTheRowsAroundAndKeepChannelsApart) {
    Picture p;
    p.FillRow(0, WHITE);
    p.FillRow(2, 0);
    p.FillRow(4, 0xF800); // pure red
    p.FillRow(6, 0x07E0); // pure green: the average must not carry into red
    p.FillRow(1, 0x5555);
    p.FillRow(5, 0x5555);
    p.FillRow(239, WHITE);
    ApplyLineFilter(p.px.data(), 2, 0xF7DE);
    EXPECT_TRUE(p.RowIs(1, HALF_WHITE));
    EXPECT_TRUE(p.RowIs(5, (0xF000 >> 1) + (0x07C0 >> 1)));
    EXPECT_TRUE(p.RowIs(239, 0));
}

TEST(Filters, CopyLinesRepeatEveryEvenRow) {
    Picture p;
    for (int y = 0; y < H; ++y) p.FillRow(y, static_cast<uint16_t>(y * 3));
    ApplyLineFilter(p.px.data(), 3, 0xF7DE);
    for (int y = 1; y < H; y += 2) ASSERT_TRUE(p.RowIs(y, static_cast<uint16_t>((y - 1) * 3)));
}

TEST(Filters, BlurAveragesOddColumnsWithTheirRightNeighbour) {
    Picture p;
    for (int x = 0; x < W; ++x) p.at(x, 10) = (x % 2 == 0) ? WHITE : 0;
    FilterBlur(p.px.data(), 0xF7DE);
    for (int x = 1; x <= 317; x += 2) ASSERT_EQ(p.at(x, 10), HALF_WHITE) << x;
    for (int x = 0; x < W; x += 2) ASSERT_EQ(p.at(x, 10), WHITE) << x;
    EXPECT_EQ(p.at(319, 10), 0);
}

TEST(Filters, BlurFiltersRunTheBlurBeforeTheScanlines) {
    // Even rows alternate white and black by column; after the blur an odd column holds half
    // white, and the scanline pass then works on the blurred rows.
    for (unsigned filter : {4u, 5u}) {
        Picture p;
        for (int y = 0; y < H; y += 2)
            for (int x = 0; x < W; ++x) p.at(x, y) = (x % 2 == 0) ? WHITE : 0;
        ApplyLineFilter(p.px.data(), filter, 0xF7DE);
        EXPECT_EQ(p.at(1, 0), HALF_WHITE);
        // Half: half the blurred row above. Mix: the mean of two equal blurred rows.
        EXPECT_EQ(p.at(0, 1), filter == 4 ? HALF_WHITE : 0xF7DE);
        EXPECT_EQ(p.at(1, 1), filter == 4 ? 0x39E7 : 0x73CE);
        EXPECT_TRUE(p.RowIs(239, 0));
    }
}

TEST(Filters, FilterZeroChangesNothingAndClearOddLinesBlanksOddRows) {
    Picture p;
    for (int y = 0; y < H; ++y) p.FillRow(y, 0xABCD);
    std::vector<uint16_t> before = p.px;
    ApplyLineFilter(p.px.data(), 0, 0xF7DE);
    EXPECT_EQ(p.px, before);
    ClearOddLines(p.px.data());
    for (int y = 0; y < H; ++y) ASSERT_TRUE(p.RowIs(y, y % 2 ? 0 : 0xABCD)) << y;
}

TEST(Filters, MessagesNameEachFilter) {
    EXPECT_STREQ(FilterMessage(0), "\n Full scanlines \n\n");
    EXPECT_STREQ(FilterMessage(1), "\n Half scanlines \n\n");
    EXPECT_STREQ(FilterMessage(2), "\n Mix scanlines \n\n");
    EXPECT_STREQ(FilterMessage(3), "\n No scanlines \n\n");
    EXPECT_STREQ(FilterMessage(4), "\n Half blur \n\n");
    EXPECT_STREQ(FilterMessage(5), "\n Full blur \n\n");
}

TEST(MessageFont, PrintableGlyphsKeepTheirRightColumnsAndBottomRowEmpty) {
    const uint8_t* font = MessageFont();
    for (int c = 33; c < 127; ++c) {
        int lit = 0;
        for (int row = 0; row < 8; ++row) {
            ASSERT_EQ(font[c * 8 + row] & 0x03, 0) << "char " << c << " row " << row;
            lit += font[c * 8 + row] != 0;
        }
        ASSERT_EQ(font[c * 8 + 7], 0) << "char " << c;
        ASSERT_GT(lit, 0) << "char " << c;
    }
    for (int row = 0; row < 8; ++row) EXPECT_EQ(font[' ' * 8 + row], 0);
    // No two letters or digits share a glyph.
    for (int a = '0'; a <= 'z'; ++a)
        for (int b = a + 1; b <= 'z'; ++b) {
            if (!std::isalnum(a) || !std::isalnum(b)) continue;
            EXPECT_NE(std::memcmp(font + a * 8, font + b * 8, 8), 0)
                << static_cast<char>(a) << " " << static_cast<char>(b);
        }
}

TEST(DrawMessage, QuickCommandTextIsABlackBoxWithTheTextInTheMiddleRow) {
    Picture p;
    for (auto& v : p.px) v = 0x1111;
    DrawMessage(p.px.data(), W, "\n Sound ON \n\n");
    // Box: x 120..199, y 104..127; letters only in rows 112..119.
    int minX = W, maxX = -1, minY = H, maxY = -1, litMinY = H, litMaxY = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint16_t v = p.at(x, y);
            if (v == 0x1111) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            if (v == WHITE) litMinY = std::min(litMinY, y), litMaxY = std::max(litMaxY, y);
            ASSERT_TRUE(v == WHITE || v == 0);
        }
    EXPECT_EQ(minX, 120);
    EXPECT_EQ(maxX, 199);
    EXPECT_EQ(minY, 104);
    EXPECT_EQ(maxY, 127);
    EXPECT_GE(litMinY, 112);
    EXPECT_LE(litMaxY, 119);
    // The 'S' of cell 1 is lit in its row, the space of cell 0 is not.
    bool cell1 = false, cell0 = false;
    for (int y = 112; y < 120; ++y)
        for (int x = 0; x < 8; ++x) {
            cell0 |= p.at(120 + x, y) == WHITE;
            cell1 |= p.at(128 + x, y) == WHITE;
        }
    EXPECT_FALSE(cell0);
    EXPECT_TRUE(cell1);
}

TEST(DrawMessage, OversizedTextIsClippedAtTheScreenEdges) {
    Picture p;
    std::string wide(60, 'W');
    std::string text;
    for (int i = 0; i < 40; ++i) text += wide + "\n";
    // Drawn into a buffer with exactly the screen's size: any write outside would be caught by
    // the sanitizer build.
    DrawMessage(p.px.data(), W, text);
    EXPECT_EQ(p.at(0, 0), WHITE); // the box starts at the top-left corner
    bool anyLit = false;
    for (int x = 0; x < W; ++x) anyLit |= p.at(x, 0) == WHITE;
    EXPECT_TRUE(anyLit);
    DrawMessage(p.px.data(), W, "no newline: nothing drawn");
}

// A surface for PresentFrame: a plain 5-6-5 surface, no display needed.
struct Screen {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, W, H, 16, 0xF800, 0x07E0, 0x001F, 0);
    ~Screen() { SDL_FreeSurface(s); }
    uint16_t at(int x, int y) const {
        return reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(s->pixels) +
                                                 y * s->pitch)[x];
    }
};

struct PresentFixture : ::testing::Test {
    Screen screen;
    Picture picture;
    uint32_t now = 1000;
    Presenter p;
    std::vector<uint32_t> presentedAt;
    void SetUp() override {
        p.Screen = screen.s;
        p.FrameBuffer = picture.px.data();
        p.Clock = VirtualPresentClock(&now);
    }
    void Present(unsigned filter = 0, uint8_t r9 = 0) {
        ASSERT_TRUE(PresentFrame(p, filter, 2, r9));
        presentedAt.push_back(now);
    }
};

TEST_F(PresentFixture, CopiesTheFilteredPictureAndLeavesTheMessageOutOfTheBuffer) {
    for (int y = 0; y < H; y += 2) picture.FillRow(y, WHITE);
    ShowMessage(p, "\n Sound ON \n\n");
    Present(3);
    EXPECT_EQ(screen.at(0, 1), WHITE);      // row 1 copied from row 0
    EXPECT_EQ(screen.at(120, 104), 0);      // box
    EXPECT_EQ(picture.at(120, 104), WHITE); // FrameBuffer holds no message
}

TEST_F(PresentFixture, MessageShowsOnFiftyOnePresentationsAndRestartsWhenReplaced) {
    ShowMessage(p, "\n A \n\n");
    int shown = 0;
    for (int i = 0; i < 60; ++i) {
        for (auto& v : picture.px) v = 0x1111;
        Present();
        shown += screen.at(W / 2, H / 2 - 16) == 0; // box's top row, left of centre
    }
    EXPECT_EQ(shown, 51);
    EXPECT_FALSE(p.HasMessage);

    ShowMessage(p, "\n first \n\n");
    for (int i = 0; i < 30; ++i) Present();
    ShowMessage(p, "\n second \n\n");
    EXPECT_EQ(p.MessageText, "\n second \n\n");
    EXPECT_EQ(p.MessageFrames, 50);
    for (int i = 0; i < 51; ++i) Present();
    EXPECT_FALSE(p.HasMessage);
}

TEST_F(PresentFixture, PresentationsKeepPeriodTimesFrameSkipSpacing) {
    for (int i = 0; i < 5; ++i) Present();
    for (size_t i = 1; i < presentedAt.size(); ++i)
        EXPECT_EQ(presentedAt[i] - presentedAt[i - 1], 32u);

    // R#9 bit 1 (50 Hz) takes effect from the next presentation on: 20 ms x 2.
    Present(0, 0x02);
    EXPECT_EQ(presentedAt.back() - presentedAt[presentedAt.size() - 2], 32u);
    Present(0, 0x02);
    EXPECT_EQ(presentedAt.back() - presentedAt[presentedAt.size() - 2], 40u);

    // Emulation running late: no wait at all.
    now += 500;
    uint32_t before = now;
    Present(0, 0x02);
    EXPECT_EQ(now, before);
    Present(0, 0x02);
    EXPECT_EQ(now - before, 40u);
}

TEST(Pacing, WaitsAcrossTheClockWrapAndSleepsInsteadOfSpinning) {
    struct Fake {
        uint32_t now = 0xFFFFFFF0u;
        int reads = 0, sleeps = 0;
    } fake;
    Presenter p;
    p.LastPresentTick = 0xFFFFFFF0u;
    p.Clock.Context = &fake;
    p.Clock.Ticks = [](void* c) {
        auto* f = static_cast<Fake*>(c);
        ++f->reads;
        return f->now;
    };
    p.Clock.Sleep = [](void* c, uint32_t ms) {
        auto* f = static_cast<Fake*>(c);
        ++f->sleeps;
        f->now += ms > 3 ? ms - 3 : ms; // a sleep that wakes early still keeps the spacing
    };
    PaceFrame(p, 2);
    EXPECT_EQ(p.LastPresentTick, 0xFFFFFFF0u + 32u);
    EXPECT_LE(fake.sleeps, 3);
    EXPECT_LE(fake.reads, 4);
}

// Sleeps that wake late (by a timer tick on the handheld's kernel) must not stretch the
// spacing: the presentations keep period x FrameSkip on average; a stall longer than a whole
// spacing counts as a late frame.
TEST(Pacing, LateWakingSleepsDoNotAddUpAndAStallRestartsTheCount) {
    struct Fake {
        uint32_t now = 5000;
        uint32_t late = 0; // how much later than asked each sleep wakes
    };
    struct Case {
        uint32_t late;
        uint32_t expectSpacing; // between the ends of consecutive waits
    };
    for (Case c : {Case{0, 32}, Case{1, 32}, Case{3, 32}, Case{10, 32}, Case{31, 32}}) {
        Fake fake;
        fake.late = c.late;
        Presenter p;
        p.LastPresentTick = fake.now;
        p.Clock.Context = &fake;
        p.Clock.Ticks = [](void* ctx) { return static_cast<Fake*>(ctx)->now; };
        p.Clock.Sleep = [](void* ctx, uint32_t ms) {
            auto* f = static_cast<Fake*>(ctx);
            f->now += ms + f->late;
        };
        uint32_t start = fake.now;
        for (int i = 0; i < 20; ++i) PaceFrame(p, 2);
        // 20 waits of 32 ms, each woken `late` ms after its due time.
        EXPECT_EQ(p.LastPresentTick - start, 20u * c.expectSpacing) << "late " << c.late;
        EXPECT_EQ(fake.now - start, 20u * c.expectSpacing + c.late) << "late " << c.late;
    }

    // A stall of more than a whole spacing: the next wait counts from the wake.
    Fake fake;
    fake.late = 50;
    Presenter p;
    p.LastPresentTick = fake.now;
    p.Clock.Context = &fake;
    p.Clock.Ticks = [](void* ctx) { return static_cast<Fake*>(ctx)->now; };
    p.Clock.Sleep = [](void* ctx, uint32_t ms) {
        auto* f = static_cast<Fake*>(ctx);
        f->now += ms + f->late;
    };
    PaceFrame(p, 2);
    EXPECT_EQ(p.LastPresentTick, fake.now);
    EXPECT_EQ(fake.now, 5000u + 32u + 50u);
}

// A surface whose rows are longer than the picture's (a padded pitch) gets the picture row by
// row, each row at the start of its surface row.
TEST_F(PresentFixture, PaddedSurfaceRowsGetThePictureRowByRow) {
    SDL_Surface* wide =
        SDL_CreateRGBSurface(SDL_SWSURFACE, W + 10, H, 16, 0xF800, 0x07E0, 0x001F, 0);
    ASSERT_NE(wide, nullptr);
    ASSERT_GT(wide->pitch, W * 2);
    std::memset(wide->pixels, 0x55, static_cast<size_t>(wide->pitch) * H);
    p.Screen = wide;
    for (int y = 0; y < H; ++y) picture.FillRow(y, static_cast<uint16_t>(y + 1));
    ShowMessage(p, "\n Mono \n\n");
    Present();
    auto px = [&](int x, int y) {
        return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(wide->pixels) +
                                           y * wide->pitch)[x];
    };
    for (int y : {0, 1, 100, 239}) {
        EXPECT_EQ(px(0, y), y + 1) << y;
        EXPECT_EQ(px(W - 1, y), y + 1) << y;
        EXPECT_EQ(px(W, y), 0x5555) << y; // the padding is left alone
    }
    // The message box lies where it lies on the handheld's screen.
    EXPECT_EQ(px(160 - 4 * 6, 120 - 16), 0);
    EXPECT_EQ(px(160 - 4 * 6 - 1, 120 - 16), 120 - 16 + 1);
    SDL_FreeSurface(wide);
}

TEST_F(PresentFixture, ScaledWindowGetsEveryPixelAsAWholeBlock) {
    SDL_Surface* big =
        SDL_CreateRGBSurface(SDL_SWSURFACE, W * 2, H * 2, 16, 0xF800, 0x07E0, 0x001F, 0);
    p.Screen = big;
    p.Scale = 2;
    picture.at(5, 7) = 0x1234;
    ShowMessage(p, "\n Mono \n\n");
    Present();
    auto px = [&](int x, int y) {
        return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(big->pixels) + y * big->pitch)[x];
    };
    EXPECT_EQ(px(10, 14), 0x1234);
    EXPECT_EQ(px(11, 15), 0x1234);
    EXPECT_EQ(px(12, 14), 0);
    // The message box is zoomed with the picture: its top-left corner at (x0, y0) x 2.
    int x0 = 160 - 4 * 6, y0 = 120 - 16;
    EXPECT_EQ(p.Composed[y0 * W + x0], 0);
    EXPECT_EQ(px(2 * x0 + 1, 2 * y0 + 1), 0);
    SDL_FreeSurface(big);
}

} // namespace
