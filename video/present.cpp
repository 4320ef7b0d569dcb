#include "video/present.h"

#ifndef KIVO_LIBRETRO
#include <SDL.h>
#endif

#include <array>
#include <cstring>

#include "video/pixel.h"
#include "video/vdp.h"

namespace {

constexpr int W = PresentWidth;
constexpr int H = PresentHeight;

// The glyph designs of the printable characters, from the space (code 32) on. Rows from the
// top, separated by '|'; '#' is a lit pixel. A row of three places is a design at half the
// horizontal resolution, each place two pixels wide, which gives the 2-pixel strokes; a row of
// six places is drawn as written (for the diagonals that three places cannot show). Capitals
// and digits stand on row 5, descenders use row 6, row 7 and the two right-hand columns stay
// empty so that neighbouring cells never touch.
constexpr const char* GlyphDesigns[95] = {
    "",                                          // space
    ".#.|.#.|.#.|.#.|...|.#.",                   // !
    "#.#|#.#",                                   // "
    "#.#|###|#.#|###|#.#",                       // #
    ".##|#..|.#.|..#|##.",                       // $
    "#.#|..#|.#.|#..|#.#",                       // %
    ".#.|#.#|.#.|#.#|.##",                       // &
    ".#.|.#.",                                   // '
    "..#|.#.|.#.|.#.|.#.|..#",                   // (
    "#..|.#.|.#.|.#.|.#.|#..",                   // )
    "...|#.#|.#.|#.#",                           // *
    "...|.#.|###|.#.",                           // +
    "...|...|...|...|...|.#.|#..",               // ,
    "...|...|###",                               // -
    "...|...|...|...|...|.#.",                   // .
    "..#|..#|.#.|.#.|#..|#..",                   // /
    "###|#.#|#.#|#.#|#.#|###",                   // 0
    ".#.|##.|.#.|.#.|.#.|###",                   // 1
    "###|..#|..#|###|#..|###",                   // 2
    "###|..#|.##|..#|..#|###",                   // 3
    "#.#|#.#|###|..#|..#|..#",                   // 4
    "###|#..|###|..#|..#|###",                   // 5
    "###|#..|###|#.#|#.#|###",                   // 6
    "###|..#|..#|.#.|.#.|.#.",                   // 7
    "###|#.#|###|#.#|#.#|###",                   // 8
    "###|#.#|###|..#|..#|###",                   // 9
    "...|.#.|...|...|.#.",                       // :
    "...|.#.|...|...|.#.|#..",                   // ;
    "..#|.#.|#..|.#.|..#",                       // <
    "...|###|...|###",                           // =
    "#..|.#.|..#|.#.|#..",                       // >
    "###|..#|.##|.#.|...|.#.",                   // ?
    ".#.|#.#|###|#..|.##",                       // @
    ".#.|#.#|#.#|###|#.#|#.#",                   // A
    "##.|#.#|##.|#.#|#.#|##.",                   // B
    ".##|#..|#..|#..|#..|.##",                   // C
    "##.|#.#|#.#|#.#|#.#|##.",                   // D
    "###|#..|##.|#..|#..|###",                   // E
    "###|#..|##.|#..|#..|#..",                   // F
    ".##|#..|#..|#.#|#.#|.##",                   // G
    "#.#|#.#|###|#.#|#.#|#.#",                   // H
    "###|.#.|.#.|.#.|.#.|###",                   // I
    "..#|..#|..#|..#|#.#|.#.",                   // J
    "##..##|##.##.|####..|####..|##.##.|##..##", // K
    "#..|#..|#..|#..|#..|###",                   // L
    "##..##|######|######|##..##|##..##|##..##", // M
    "##..##|###.##|######|##.###|##..##|##..##", // N
    ".#.|#.#|#.#|#.#|#.#|.#.",                   // O
    "##.|#.#|##.|#..|#..|#..",                   // P
    ".#.|#.#|#.#|#.#|##.|.##",                   // Q
    "##.|#.#|##.|#.#|#.#|#.#",                   // R
    ".##|#..|.#.|..#|..#|##.",                   // S
    "###|.#.|.#.|.#.|.#.|.#.",                   // T
    "#.#|#.#|#.#|#.#|#.#|.#.",                   // U
    "##..##|##..##|##..##|##..##|.####.|..##..", // V
    "##..##|##..##|##..##|######|######|##..##", // W
    "##..##|##..##|.####.|.####.|##..##|##..##", // X
    "##..##|##..##|.####.|..##..|..##..|..##..", // Y
    "######|....##|...##.|.##...|##....|######", // Z
    "##.|#..|#..|#..|#..|##.",                   // [
    "#..|#..|.#.|.#.|..#|..#",                   // backslash
    ".##|..#|..#|..#|..#|.##",                   // ]
    ".#.|#.#",                                   // ^
    "...|...|...|...|...|...|###",               // _
    "#..|.#.",                                   // `
    "...|...|.##|#.#|#.#|.##",                   // a
    "#..|#..|##.|#.#|#.#|##.",                   // b
    "...|...|.##|#..|#..|.##",                   // c
    "..#|..#|.##|#.#|#.#|.##",                   // d
    "......|.####.|##..##|######|##....|.####.", // e
    ".##|.#.|###|.#.|.#.|.#.",                   // f
    "...|...|.##|#.#|.##|..#|##.",               // g
    "#..|#..|##.|#.#|#.#|#.#",                   // h
    ".#.|...|##.|.#.|.#.|###",                   // i
    "..#|...|..#|..#|..#|#.#|.#.",               // j
    "#..|#..|#.#|##.|##.|#.#",                   // k
    "##.|.#.|.#.|.#.|.#.|###",                   // l
    "......|......|#####.|######|##.#.#|##.#.#", // m
    "...|...|##.|#.#|#.#|#.#",                   // n
    "...|...|.#.|#.#|#.#|.#.",                   // o
    "...|...|##.|#.#|#.#|##.|#..",               // p
    "...|...|.##|#.#|#.#|.##|..#",               // q
    "...|...|#.#|##.|#..|#..",                   // r
    "......|......|.#####|###...|...###|#####.", // s
    ".#.|.#.|###|.#.|.#.|..#",                   // t
    "...|...|#.#|#.#|#.#|.##",                   // u
    "......|......|##..##|##..##|.####.|..##..", // v
    "......|......|##..##|##..##|######|.##.##", // w
    "......|......|##..##|.####.|.####.|##..##", // x
    "...|...|#.#|#.#|.##|..#|##.",               // y
    "......|......|######|...##.|.##...|######", // z
    ".##|.#.|#..|.#.|.#.|.##",                   // {
    ".#.|.#.|.#.|.#.|.#.|.#.",                   // |
    "##.|.#.|..#|.#.|.#.|##.",                   // }
    "......|......|.##..#|#..##.",               // ~
};

std::array<uint8_t, 256 * 8> BuildFont() {
    std::array<uint8_t, 256 * 8> font{};
    for (int c = 0; c < 95; ++c) {
        const char* s = GlyphDesigns[c];
        uint8_t* glyph = &font[(32 + c) * 8];
        for (int row = 0; row < 8 && *s; ++row) {
            const char* end = std::strchr(s, '|');
            size_t len = end ? static_cast<size_t>(end - s) : std::strlen(s);
            int wide = len == 3 ? 2 : 1;
            uint8_t bits = 0;
            for (size_t i = 0; i < len; ++i)
                if (s[i] == '#')
                    for (int k = 0; k < wide; ++k)
                        bits |= static_cast<uint8_t>(0x80 >> (static_cast<int>(i) * wide + k));
            glyph[row] = bits;
            s = end ? end + 1 : s + len;
        }
    }
    return font;
}

uint16_t Half(uint16_t a, uint16_t m) {
    return static_cast<uint16_t>((a & m) >> 1);
}
uint16_t Average(uint16_t a, uint16_t b, uint16_t m) {
    return static_cast<uint16_t>(((a & m) + (b & m)) >> 1);
}

#ifndef KIVO_LIBRETRO
uint32_t SdlTicks(void*) {
    return SDL_GetTicks();
}
void SdlSleep(void*, uint32_t ms) {
    SDL_Delay(ms);
}
#endif

} // namespace

void FilterHalfScanlines(uint16_t* fb, uint16_t m) {
    int r = 1;
    for (; r < H - 2; r += 2) {
        const uint16_t* above = fb + (r - 1) * W;
        uint16_t* row = fb + r * W;
        for (int x = 0; x < W; ++x) row[x] = Half(above[x], m);
    }
    std::memset(fb + r * W, 0, W * sizeof(uint16_t));
}

void FilterMixScanlines(uint16_t* fb, uint16_t m) {
    int r = 1;
    for (; r < H - 2; r += 2) {
        const uint16_t* above = fb + (r - 1) * W;
        const uint16_t* below = fb + (r + 1) * W;
        uint16_t* row = fb + r * W;
        for (int x = 0; x < W; ++x) row[x] = Average(above[x], below[x], m);
    }
    std::memset(fb + r * W, 0, W * sizeof(uint16_t));
}

void FilterCopyLines(uint16_t* fb) {
    for (int r = 1; r < H; r += 2) std::memcpy(fb + r * W, fb + (r - 1) * W, W * sizeof(uint16_t));
}

void FilterBlur(uint16_t* fb, uint16_t m) {
    for (int y = 0; y < H; ++y) {
        uint16_t* row = fb + y * W;
        for (int x = 1; x <= W - 3; x += 2) row[x] = Average(row[x], row[x + 1], m);
    }
}

void ApplyLineFilter(uint16_t* fb, unsigned lineFilter, uint16_t mask) {
    switch (lineFilter) {
    case 1: FilterHalfScanlines(fb, mask); break;
    case 2: FilterMixScanlines(fb, mask); break;
    case 3: FilterCopyLines(fb); break;
    case 4:
        FilterBlur(fb, mask);
        FilterHalfScanlines(fb, mask);
        break;
    case 5:
        FilterBlur(fb, mask);
        FilterMixScanlines(fb, mask);
        break;
    default: break;
    }
}

void ClearOddLines(uint16_t* fb) {
    for (int r = 1; r < H; r += 2) std::memset(fb + r * W, 0, W * sizeof(uint16_t));
}

const char* FilterMessage(unsigned lineFilter) {
    static const char* const texts[6] = {
        "\n Full scanlines \n\n", "\n Half scanlines \n\n", "\n Mix scanlines \n\n",
        "\n No scanlines \n\n",   "\n Half blur \n\n",      "\n Full blur \n\n",
    };
    return texts[lineFilter < 6 ? lineFilter : 0];
}

const uint8_t* MessageFont() {
    static const std::array<uint8_t, 256 * 8> font = BuildFont();
    return font.data();
}

void DrawMessage(uint16_t* pixels, int pitch, const std::string& text) {
    int lines = 1, width = 0, run = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
            run = 0;
        } else if (++run > width) {
            width = run;
        }
    }
    int y = H / 2 - 4 * lines;
    int x0 = W / 2 - 4 * width;
    if (y < 0) y = 0;
    if (x0 < 0) x0 = 0;

    const uint8_t* font = MessageFont();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (y > H) return;
        if (text[i] != '\n') continue;
        // One text row: the segment's characters, then empty cells up to the widest line.
        for (int cell = 0; cell < width; ++cell) {
            size_t at = start + static_cast<size_t>(cell);
            uint8_t code = at < i ? static_cast<uint8_t>(text[at]) : ' ';
            const uint8_t* glyph = font + code * 8;
            for (int gy = 0; gy < 8; ++gy) {
                int py = y + gy;
                if (py >= H) break;
                uint16_t* row = pixels + py * pitch;
                for (int gx = 0; gx < 8; ++gx) {
                    int px = x0 + cell * 8 + gx;
                    if (px >= W) break;
                    row[px] = (glyph[gy] & (0x80 >> gx)) ? 0xFFFF : 0x0000;
                }
            }
        }
        y += 8;
        start = i + 1;
    }
}

void ShowMessage(Presenter& p, std::string text) {
    p.MessageText = std::move(text);
    p.HasMessage = true;
    p.MessageFrames = MessageShowFrames;
}

namespace {
uint32_t VirtualTicks(void* context) {
    return *static_cast<uint32_t*>(context);
}
void VirtualSleep(void* context, uint32_t ms) {
    *static_cast<uint32_t*>(context) += ms;
}
} // namespace

PresentClock VirtualPresentClock(uint32_t* now) {
    PresentClock c;
    c.Ticks = VirtualTicks;
    c.Sleep = VirtualSleep;
    c.Context = now;
    return c;
}

void PaceFrame(Presenter& p, int frameSkip) {
    PresentClock clock = p.Clock;
#ifdef KIVO_LIBRETRO
    // Without SDL the front end paces the frames; only a clock of a test's own waits here.
    if (!clock.Ticks || !clock.Sleep) return;
#else
    if (!clock.Ticks) clock.Ticks = SdlTicks;
    if (!clock.Sleep) clock.Sleep = SdlSleep;
#endif
    uint32_t spacing = static_cast<uint32_t>(1000 / p.FrameRate) * static_cast<uint32_t>(frameSkip);
    uint32_t now = clock.Ticks(clock.Context);
    // Emulation already late: the first reading ends the wait.
    if (now - p.LastPresentTick >= spacing) {
        p.LastPresentTick = now;
        return;
    }
    // Sleep rather than spin: the handheld runs on a battery. Each sleep covers what is left
    // of the spacing, and the clock is read again after it, so a short sleep costs only a
    // further round.
    const uint32_t due = p.LastPresentTick + spacing;
    while (now - p.LastPresentTick < spacing) {
        clock.Sleep(clock.Context, spacing - (now - p.LastPresentTick));
        now = clock.Ticks(clock.Context);
    }
    // A sleep wakes late by up to the scheduler's granularity (a whole timer tick of 10 ms on
    // some kernels). The next spacing counts from the time the wait was due to end, so that
    // this lateness does not add up frame after frame and slow the machine down; a wake more
    // than a whole spacing late is a stall, after which the next wait counts from now.
    p.LastPresentTick = now - due < spacing ? due : now;
}

namespace {

#ifndef KIVO_LIBRETRO
// The zoom of the desktop window: every picture pixel becomes a Scale x Scale block.
void ZoomInto(const Presenter& p, uint8_t* dst, int pitchBytes) {
    const int s = p.Scale;
    for (int y = 0; y < H; ++y) {
        const uint16_t* src = p.Composed.data() + y * W;
        uint16_t* out = reinterpret_cast<uint16_t*>(dst + y * s * pitchBytes);
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < s; ++k) out[x * s + k] = src[x];
        for (int k = 1; k < s; ++k)
            std::memcpy(dst + (y * s + k) * pitchBytes, out, W * s * sizeof(uint16_t));
    }
}
#endif

} // namespace

void ComposeFrame(Presenter& p, unsigned lineFilter, uint16_t* target, int pitch) {
    if (target && p.FrameBuffer) {
        ApplyLineFilter(p.FrameBuffer, lineFilter, p.Mask);
        if (pitch == W) {
            std::memcpy(target, p.FrameBuffer, W * H * sizeof(uint16_t));
        } else {
            for (int y = 0; y < H; ++y)
                std::memcpy(target + y * pitch, p.FrameBuffer + y * W, W * sizeof(uint16_t));
        }
    }
    if (p.HasMessage) {
        if (target && p.FrameBuffer) DrawMessage(target, pitch, p.MessageText);
        if (--p.MessageFrames < 0) {
            p.MessageText.clear();
            p.HasMessage = false;
            p.MessageFrames = 0;
        }
    }
    if (target && p.FrameBuffer && p.Overlay) p.Overlay(p.OverlayContext, target, pitch);
    ++p.Presented;
}

#ifndef KIVO_LIBRETRO
bool PresentFrame(Presenter& p, unsigned lineFilter, int frameSkip, uint8_t r9) {
    SDL_Surface* screen = p.Screen;
    const bool mustLock = screen && SDL_MUSTLOCK(screen);
    const bool locked = !mustLock || SDL_LockSurface(screen) == 0;

    if (locked) {
        // The picture goes straight to the surface when it has the picture's size; a larger
        // (desktop) window gets it composed first and then zoomed.
        uint16_t* target = nullptr;
        int pitch = W;
        if (screen && p.FrameBuffer) {
            if (p.Scale <= 1) {
                target = static_cast<uint16_t*>(screen->pixels);
                pitch = screen->pitch / 2;
            } else {
                p.Composed.resize(W * H);
                target = p.Composed.data();
            }
        }
        ComposeFrame(p, lineFilter, target, pitch);
        if (target && p.Scale > 1)
            ZoomInto(p, static_cast<uint8_t*>(screen->pixels), screen->pitch);
    }

    PaceFrame(p, frameSkip);

    if (locked && mustLock) SDL_UnlockSurface(screen);
    // Only the display surface is updated: a test or the headless runner presents into a
    // plain surface of its own, which SDL's update would not know.
    if (screen && screen == SDL_GetVideoSurface()) SDL_UpdateRect(screen, 0, 0, 0, 0);
    p.FrameRate = FrameRateFor(r9);
    return locked;
}
#endif
