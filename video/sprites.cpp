// Sprites, line by line, and the per-frame collision test.
#include "video/sprites.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "video/vdp.h"

namespace {

// The pattern size (8 or 16) and the magnification (R#1 bit 0: every pattern pixel covers
// 2 x 2 screen pixels) give the size a sprite covers on the screen.
struct SpriteShape {
    int Pattern; // 8 or 16 pattern pixels square
    int Mag;     // 0, or 1 when magnified
    int Size;    // screen pixels covered, Pattern << Mag
};

SpriteShape ShapeOf(const Vdp& vdp) {
    const int pattern = (vdp.VdpReg[1] & 0x02) ? 16 : 8;
    const int mag = vdp.VdpReg[1] & 0x01;
    return {pattern, mag, pattern << mag};
}

uint8_t Vram(const Vdp& vdp, uint32_t offset) {
    return vdp.VRAM[offset & vdp.VramMask];
}

// Each bit of a byte doubled, for the magnified pattern rows.
constexpr std::array<uint16_t, 256> MakeDoubledBits() {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) t[b] |= static_cast<uint16_t>(3 << (2 * i));
    return t;
}
constexpr std::array<uint16_t, 256> DoubledBits = MakeDoubledBits();

// The sprites of line L for the attribute table as it is now: the first `limit` sprites from
// sprite 0 up to the end marker that cover L, as the index of the list in `c` (L, or 256 for a
// list scanned for this line alone). `scroll` is subtracted from each Y byte (sprite mode 2
// places its sprites on display lines, sprite mode 1 on scrolled lines).
int LinesOf(const Vdp& vdp, SpriteLines& c, const SpriteShape& shape, int L, int endMarker,
            int limit, int scroll) {
    // The table starts on a 128-byte boundary inside VRAM, so its 128 bytes never wrap.
    const uint8_t* attr = vdp.VRAM + vdp.SprTab;
    const uint8_t shapeBits = vdp.VdpReg[1] & 0x03;
    // All 32 Y bytes, also those past the end marker (one branch for the lot: a change there
    // only costs a rebuild).
    uint32_t diff = (c.Table ^ vdp.SprTab) | (c.Shape ^ shapeBits) | (c.EndMarker ^ endMarker) |
                    (c.Scroll ^ scroll);
    if ((reinterpret_cast<uintptr_t>(attr) & 3) == 0) {
        // A word per entry, the Y byte in its low byte: the other bytes' differences are
        // masked off once for the lot.
        uint32_t any = 0;
#if defined(__arm__) && !defined(__thumb__)
        // Four entries of the table and of the key to an LDM each.
        using Table = uint32_t[32];
        const uint8_t* a = attr;
        const uint32_t* k = c.Attr;
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) {
            register uint32_t a0 asm("r4"), a1 asm("r5"), a2 asm("r6"), a3 asm("r7");
            register uint32_t k0 asm("r8"), k1 asm("r9"), k2 asm("r10"), k3 asm("r12");
            asm("ldmia %[a]!, {%[a0], %[a1], %[a2], %[a3]}\n\t"
                "ldmia %[k]!, {%[k0], %[k1], %[k2], %[k3]}"
                : [a] "+r"(a), [k] "+r"(k), [a0] "=r"(a0), [a1] "=r"(a1), [a2] "=r"(a2),
                  [a3] "=r"(a3), [k0] "=r"(k0), [k1] "=r"(k1), [k2] "=r"(k2), [k3] "=r"(k3)
                : "m"(*reinterpret_cast<const Table*>(attr)), "m"(c.Attr));
            any |= (a0 ^ k0) | (a1 ^ k1) | (a2 ^ k2) | (a3 ^ k3);
        }
#else
        for (int n = 0; n < 32; ++n) {
            uint32_t w;
            std::memcpy(&w, __builtin_assume_aligned(attr + 4 * n, 4), 4);
            any |= w ^ c.Attr[n];
        }
#endif
        diff |= any & 0xFF;
    } else {
        for (int n = 0; n < 32; ++n) diff |= attr[4 * n] ^ (c.Attr[n] & 0xFF);
    }
    const bool same = diff == 0;
    if (same && c.Built) return L;
    const int size = shape.Size;
    // Changed since the line before: note the new key and scan for this line alone. Unchanged
    // but not yet built: build the lists of all lines.
    const bool build = same;
    if (!same) {
        c.Table = vdp.SprTab;
        c.Shape = shapeBits;
        c.EndMarker = static_cast<uint8_t>(endMarker);
        c.Scroll = static_cast<uint8_t>(scroll);
        c.Built = false;
    } else {
        c.Built = true;
        std::memset(c.Count, 0, 256);
    }
    c.Count[256] = 0;
    std::memcpy(c.Attr, attr, sizeof c.Attr);
    for (int n = 0; n < 32; ++n) {
        const int yByte = attr[4 * n];
        if (yByte == endMarker) break;
        int y = (yByte - scroll) & 0xFF;
        if (y > 256 - size) y -= 256; // enters from the top
        int from = std::max(y + 1, 0), to = std::min(y + size, 255);
        if (!build) {
            if (L < from || L > to) continue;
            from = to = L;
        }
        for (int line = from; line <= to; ++line) {
            const int list = build ? line : 256;
            const int k = c.Count[list];
            if (k == limit) continue;
            c.Number[list][k] = static_cast<uint8_t>(n);
            c.Row[list][k] = static_cast<uint8_t>((line - y - 1) >> shape.Mag);
            c.Count[list] = static_cast<uint8_t>(k + 1);
        }
    }
    return build ? L : 256;
}

// The screen pixels of pattern row `row` of sprite pattern `name`, bit 31 leftmost: 8 or 16
// bits, or twice as many when magnified.
uint32_t RowBits(const Vdp& vdp, const SpriteShape& shape, int name, int row) {
    unsigned w;
    if (shape.Pattern == 8) {
        w = Vram(vdp, vdp.SprGen + name * 8 + row) << 8;
    } else {
        const uint32_t base = vdp.SprGen + (name & 0xFC) * 8 + row;
        w = (Vram(vdp, base) << 8) | Vram(vdp, base + 16);
    }
    if (!shape.Mag) return w << 16;
    return uint32_t(DoubledBits[w >> 8]) << 16 | DoubledBits[w & 0xFF];
}

// Calls put(i) for every set bit i of w, counted from bit 31 (the leftmost pixel): a run of
// eight set bits in one go (solid parts of sprites), single bits found by counting leading
// zeros.
template <class Put> inline void ForSetBits(uint32_t w, Put put) {
    while (w != 0) {
        const int i = __builtin_clz(w);
        if ((w << i) >= 0xFF000000u) {
            for (int k = 0; k < 8; ++k) put(i + k);
            w &= ~(0xFF000000u >> i);
        } else {
            put(i);
            w &= ~(0x80000000u >> i);
        }
    }
}

} // namespace

void DrawSpritesMode1(const Vdp& vdp, SpriteLines& lines, int spriteLine, Pixel* rowStart) {
    const SpriteShape shape = ShapeOf(vdp);
    const int list = LinesOf(vdp, lines, shape, spriteLine, 208, 4, 0);
    const uint8_t* numbers = lines.Number[list];
    const uint8_t* rows = lines.Row[list];
    for (int k = lines.Count[list] - 1; k >= 0; --k) {
        const uint32_t attr = vdp.SprTab + 4 * numbers[k];
        const int colour = Vram(vdp, attr + 3);
        int x = Vram(vdp, attr + 1);
        if (colour & 0x80) x -= 32; // early clock
        if (x > 255 || x <= -shape.Size || (colour & 15) == 0) continue;
        uint32_t w = RowBits(vdp, shape, Vram(vdp, attr + 2), rows[k]);
        const Pixel p = vdp.PalPixel[colour & 15];
        // Clip at both edges of the display.
        if (x < 0) {
            w <<= -x;
            x = 0;
        }
        if (x > 256 - 32) w &= ~(0xFFFFFFFFu >> (256 - x));
        Pixel* out = rowStart + x;
        ForSetBits(w, [out, p](int i) { out[i] = p; });
    }
}

SpriteSpan CollectSpritesMode2(const Vdp& vdp, SpriteLines& lines, int line, uint8_t* buffer) {
    SpriteSpan span;
    if (vdp.VdpReg[8] & 0x02) return span;
    const SpriteShape shape = ShapeOf(vdp);
    const int list = LinesOf(vdp, lines, shape, line, 216, 8, vdp.VdpReg[23]);
    const uint8_t* numbers = lines.Number[list];
    const uint8_t* rows = lines.Row[list];
    bool combine = false;
    for (int k = lines.Count[list] - 1; k >= 0; --k) {
        const int n = numbers[k];
        const uint32_t attr = vdp.SprTab + 4 * n;
        const int c = Vram(vdp, vdp.SprTab - 512 + 16 * n + rows[k]);
        const uint8_t colour = c & 15;
        if (colour != 0) {
            // Without early clock the sprite X is 32 positions into the buffer.
            const int at = Vram(vdp, attr + 1) + ((c & 0x80) ? 0 : SpriteRowOffset);
            uint8_t* out = buffer + at;
            uint32_t w = RowBits(vdp, shape, Vram(vdp, attr + 2), rows[k]);
            if (w != 0) {
                span.Begin = std::min(span.Begin, at);
                span.End = std::max(span.End, at + shape.Size);
            }
            if (combine)
                ForSetBits(w, [out, colour](int i) { out[i] |= colour; });
            else
                ForSetBits(w, [out, colour](int i) { out[i] = colour; });
        }
        combine = (c & 0x40) != 0;
    }
    return span;
}

namespace {

// The fifth-sprite status: while the VDP scans the display lines for their sprites, the first
// sprite beyond the per-line limit (the fifth in sprite mode 1, the ninth in sprite mode 2)
// sets S#0 bit 6 (5S) and leaves its number in bits 0-4, which then stay as they are until
// S#0 is read. Without such a sprite the number is that of the last entry each line's scan
// looked at: the entry with the end marker, or 31. The lines are those of the display (192,
// or 212 with R#9 bit 7); the scan treats the table as the line scan of the renderers does.
void CheckFifthSprite(Vdp& vdp, const SpriteShape& shape) {
    uint8_t& s0 = vdp.VdpStatus[0];
    if (s0 & 0x40) return;
    const bool mode2 = vdp.ScrMODE >= MODE_GRAPHIC3;
    const int endMarker = mode2 ? 216 : 208, limit = mode2 ? 8 : 4;
    const int scroll = vdp.VdpReg[23];
    const int last = (vdp.VdpReg[9] & 0x80) ? 211 : 191;
    uint8_t count[256] = {};
    int firstLine = 256, fifth = 31;
    int n = 0;
    for (; n < 32; ++n) {
        const int yByte = Vram(vdp, vdp.SprTab + 4 * n);
        if (yByte == endMarker) break;
        // Sprite mode 2 places sprites on display lines, sprite mode 1 on scrolled lines.
        int y = (yByte - (mode2 ? scroll : 0)) & 0xFF;
        if (y > 256 - shape.Size) y -= 256;
        const int from = y + 1 < 0 ? 0 : y + 1, to = y + shape.Size > 255 ? 255 : y + shape.Size;
        for (int L = from; L <= to; ++L) {
            const int d = mode2 ? L : (L - scroll) & 0xFF;
            if (d > last) continue;
            if (++count[d] == limit + 1 && d < firstLine) {
                firstLine = d;
                fifth = n;
            }
        }
    }
    if (firstLine < 256)
        s0 = static_cast<uint8_t>((s0 & 0xA0) | 0x40 | fifth);
    else
        s0 = static_cast<uint8_t>((s0 & 0xA0) | (n < 32 ? n : 31));
}

} // namespace

void CheckSprites(Vdp& vdp) {
    const SpriteShape shape = ShapeOf(vdp);
    CheckFifthSprite(vdp, shape);
    vdp.VdpStatus[0] &= static_cast<uint8_t>(~0x20);
    const int h = shape.Size;
    const bool all = (vdp.VdpReg[8] & 0x20) != 0;
    int n = 0;
    while (n < 32 && Vram(vdp, vdp.SprTab + 4 * n) != 208) ++n;

    // The screen rows of each sprite, fetched the first time a pair needs them: sprites that
    // overlap in many pairs (a whole table at one place) are read once. A sprite whose rows are
    // all clear can touch nothing, so its pairs need no row test (the C-BIOS screen keeps all 32
    // blank sprites stacked at one place).
    uint32_t rows[32][32];
    uint32_t fetched = 0, blank = 0;
    auto rowsOf = [&](int s) -> const uint32_t* {
        if (!(fetched & (1u << s))) {
            fetched |= 1u << s;
            const int name = Vram(vdp, vdp.SprTab + 4 * s + 2);
            // The pattern bytes first: a blank sprite needs no rows.
            const uint32_t first = vdp.SprGen + (shape.Pattern == 8 ? name * 8 : (name & 0xFC) * 8);
            unsigned any = 0;
            for (int k = 0; k < shape.Pattern * shape.Pattern / 8; ++k) any |= Vram(vdp, first + k);
            if (any == 0) {
                blank |= 1u << s;
                return rows[s];
            }
            for (int k = 0; k < h; ++k) rows[s][k] = RowBits(vdp, shape, name, k >> shape.Mag);
        }
        return rows[s];
    };

    // The places of the sprites that take part, read from the table once.
    uint8_t ys[32], xs[32], list[32];
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t ai = vdp.SprTab + 4 * i;
        if (!all && (Vram(vdp, ai + 3) & 15) == 0) continue;
        ys[i] = Vram(vdp, ai);
        xs[i] = Vram(vdp, ai + 1);
        list[count++] = static_cast<uint8_t>(i);
    }

    for (int p = 0; p < count; ++p) {
        const int i = list[p];
        if (blank & (1u << i)) continue;
        for (int q = p + 1; q < count; ++q) {
            const int j = list[q];
            if (blank & (1u << j)) continue;
            int dy = (ys[i] - ys[j]) & 0xFF;
            int dx = (xs[i] - xs[j]) & 0xFF;
            if (dy > h - 1 && dy < 257 - h) continue;
            if (dx > h - 1 && dx < 257 - h) continue;
            // a is the sprite further left; b's rows are shifted right by dx onto a's.
            int rowI = 0, rowJ = 0;
            if (dy < h) {
                rowJ = dy;
            } else {
                dy = 256 - dy;
                rowI = dy;
            }
            int a = j, b = i;
            int rowA = rowJ, rowB = rowI;
            if (dx >= 257 - h) {
                dx = 256 - dx;
                a = i;
                b = j;
                rowA = rowI;
                rowB = rowJ;
            }
            const uint32_t* ra = rowsOf(a) + rowA;
            const uint32_t* rb = rowsOf(b) + rowB;
            if (blank & ((1u << a) | (1u << b))) continue;
            for (int k = 0; k < h - dy; ++k) {
                if (ra[k] & (rb[k] >> dx)) {
                    vdp.VdpStatus[0] |= 0x20;
                    return;
                }
            }
        }
    }
}
