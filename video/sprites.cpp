// Sprites, line by line: drawing, the collision test of each line and the per-frame status.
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

// Whether the 128 bytes of the attribute table at `attr` are the words of `key`.
inline bool SameTable(const uint8_t* attr, const uint32_t* key) {
#if defined(__arm__) && !defined(__thumb__) && __ARM_ARCH < 6
    // Four words of each to an LDM, then a chain of conditional compares: 49 instructions for
    // the lot, with one branch.
    if ((reinterpret_cast<uintptr_t>(attr) & 3) == 0) {
        using Table = uint32_t[32];
        const uint8_t* a = attr;
        const uint32_t* k = key;
#define KIVO_SAME4(first)                                                                          \
    "ldmia %[a]!, {r4, r5, r6, r7}\n\t"                                                            \
    "ldmia %[k]!, {r8, r9, r10, r12}\n\t" first " r4, r8\n\t"                                      \
    "teqeq r5, r9\n\t"                                                                             \
    "teqeq r6, r10\n\t"                                                                            \
    "teqeq r7, r12\n\t"
        // Spelt volatile: GCC 12 drops an asm goto with outputs that nothing reads afterwards.
        asm volatile goto(KIVO_SAME4("teq") KIVO_SAME4("teqeq") KIVO_SAME4("teqeq")
                              KIVO_SAME4("teqeq") KIVO_SAME4("teqeq") KIVO_SAME4("teqeq")
                                  KIVO_SAME4("teqeq") KIVO_SAME4("teqeq") "bne %l[differ]"
                          : [a] "+r"(a), [k] "+r"(k)
                          : "m"(*reinterpret_cast<const Table*>(attr)),
                            "m"(*reinterpret_cast<const Table*>(key))
                          : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "cc"
                          : differ);
#undef KIVO_SAME4
        return true;
    differ:
        return false;
    }
#endif
    return std::memcmp(attr, key, 128) == 0;
}

// The part of LinesOf for a table that differs from the one the last line saw, or whose lists
// are not built yet; `head` as in SpriteLines::Head, without HeadBuilt.
int Relist(const Vdp& vdp, SpriteLines& c, int L, uint32_t head, int limit) {
    const uint8_t* attr = vdp.VRAM + vdp.SprTab;
    const int endMarker = head & 0xFF, scroll = (head >> 16) & 0xFF;
    const int mag = (head >> 8) & 1, size = ((head & 0x200) ? 16 : 8) << mag;
    // The line above the first line of a sprite with Y byte yByte.
    const auto above = [scroll, size](int yByte) {
        const int y = (yByte - scroll) & 0xFF;
        return y > 256 - size ? y - 256 : y; // enters from the top
    };
    const bool sameKey = (c.Head & ~HeadBuilt) == head && c.Table == vdp.SprTab;
    // Lists 256 and 257 (lines Scanned and Scanned + 1) belong to the Y bytes in Attr while
    // the lists of all lines are not built.
    const bool scanned = sameKey && !(c.Head & HeadBuilt) && unsigned(L - c.Scanned) <= 1;
    bool same = sameKey;
    if (same) {
        // Bit g: a Y byte of entries 4g to 4g + 3 changed. The Y byte of each entry is the low
        // byte of its word (the host is little-endian): the differences of the other bytes
        // shift out.
        uint32_t groups = 0;
        if ((reinterpret_cast<uintptr_t>(attr) & 3) == 0) {
            const uint32_t* k = c.Attr;
            for (int g = 0; g < 8; ++g, k += 4) {
                uint32_t a[4];
                std::memcpy(a, __builtin_assume_aligned(attr + 16 * g, 4), 16);
                const uint32_t diff = (a[0] ^ k[0]) | (a[1] ^ k[1]) | (a[2] ^ k[2]) | (a[3] ^ k[3]);
                groups |= uint32_t((diff << 24) != 0) << g;
            }
        } else {
            const uint8_t* key = reinterpret_cast<const uint8_t*>(c.Attr);
            for (int n = 0; n < 32; ++n) groups |= uint32_t(attr[4 * n] != key[4 * n]) << (n >> 2);
        }
        same = groups == 0;
        // A program rewriting the table while the lines are drawn changes a few Y bytes
        // between two asks: the two lists still hold when no entry that changed covers
        // either line, before or after, or is the end marker.
        if (!same && scanned) {
            const uint8_t* key = reinterpret_cast<const uint8_t*>(c.Attr);
            const auto apart = [&](int yByte) {
                return yByte != endMarker && unsigned(c.Scanned - above(yByte)) > unsigned(size);
            };
            bool keep = true;
            for (uint32_t left = groups; left != 0 && keep; left &= left - 1) {
                const int first = 4 * __builtin_ctz(left);
                for (int n = first; n < first + 4 && keep; ++n) {
                    const int was = key[4 * n], now = attr[4 * n];
                    keep = was == now || (apart(was) && apart(now));
                }
            }
            if (keep) {
                std::memcpy(c.Attr, attr, sizeof c.Attr);
                c.Since = L;
                return 256 + (L - c.Scanned);
            }
        }
    }
    std::memcpy(c.Attr, attr, sizeof c.Attr);
    if (same && (c.Head & HeadBuilt)) return L; // other bytes than the Y bytes changed
    // A line scanned already: the collision check at the start of a line and the renderer at
    // its end each ask for it, and the scan takes the next line too.
    if (same && L == c.Scanned) return 256;
    if (same && L == c.Scanned + 1 && L <= c.Since + 1) return 257;
    c.Count[256] = 0;
    if (!same) {
        c.Head = head;
        c.Table = vdp.SprTab;
        c.Since = L;
    }
    // Changed on this line or the one before (a program may be rewriting the table while the
    // lines are drawn): scan for this line and the next alone. The lists of all lines cost as
    // much as a dozen such scans; they are built once the table has stayed the same for a
    // whole line.
    if (L == c.Since || L == c.Since + 1) {
        int k = 0, next = 0;
        // (L + scroll - Y byte) & 0xFF is at most the size for every sprite on L or L + 1 (and
        // for a few others about line 255 that the exact test leaves out).
        const int near = L + scroll;
        for (int n = 0; n < 32; ++n) {
            const int yByte = attr[4 * n];
            // The distance first, then the end marker in each branch: tested once before the
            // distance, the marker costs the handheld more (the heavy SCREEN 8 case measures it).
            if (unsigned((near - yByte) & 0xFF) > unsigned(size)) {
                if (yByte == endMarker) break;
                continue;
            }
            if (yByte == endMarker) break;
            const unsigned d = static_cast<unsigned>(L - above(yByte) - 1);
            if (d < unsigned(size) && k < limit)
                c.Entry[256][k++] = static_cast<uint16_t>(16 * n + (d >> mag));
            if (d + 1 < unsigned(size) && next < limit)
                c.Entry[257][next++] = static_cast<uint16_t>(16 * n + ((d + 1) >> mag));
        }
        c.Count[256] = static_cast<uint8_t>(k);
        c.Count[257] = static_cast<uint8_t>(next);
        c.Scanned = L;
        return 256;
    }
    // Unchanged but not yet built: the lists of all lines, each sprite added to the lines it
    // covers.
    c.Head = head | HeadBuilt;
    std::memset(c.Count, 0, 256);
    for (int n = 0; n < 32; ++n) {
        const int yByte = attr[4 * n];
        if (yByte == endMarker) break;
        const int y = above(yByte);
        const int from = std::max(y + 1, 0), to = std::min(y + size, 255);
        uint8_t* count = c.Count + from;
        uint16_t* entry = c.Entry[from];
        // d: the screen row of the sprite on the line.
        for (int d = from - y - 1, last = to - y - 1; d <= last; ++d, ++count, entry += 8) {
            const int k = *count;
            if (k == limit) continue;
            entry[k] = static_cast<uint16_t>(16 * n + (d >> mag));
            *count = static_cast<uint8_t>(k + 1);
        }
    }
    return L;
}

// The sprites of line L for the attribute table as it is now: the first `limit` sprites from
// sprite 0 up to the end marker that cover L, as the index of the list in `c` (L, or 256 or 257
// for a list scanned for this line and its neighbour alone). `scroll` is subtracted from each Y
// byte (sprite mode 2 places its sprites on display lines, sprite mode 1 on scrolled lines).
inline int LinesOf(const Vdp& vdp, SpriteLines& c, int L, int endMarker, int limit, int scroll) {
    // The table starts on a 128-byte boundary inside VRAM, so its 128 bytes never wrap.
    const uint32_t head =
        uint32_t(endMarker) | uint32_t(vdp.VdpReg[1] & 0x03) << 8 | uint32_t(scroll) << 16;
    if (c.Head == (head | HeadBuilt) && c.Table == vdp.SprTab &&
        SameTable(vdp.VRAM + vdp.SprTab, c.Attr))
        return L;
    return Relist(vdp, c, L, head, limit);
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
    const int list = LinesOf(vdp, lines, spriteLine, 208, 4, 0);
    const uint16_t* entries = lines.Entry[list];
    for (int k = lines.Count[list] - 1; k >= 0; --k) {
        const uint32_t attr = vdp.SprTab + 4 * (entries[k] >> 4);
        const int colour = Vram(vdp, attr + 3);
        int x = Vram(vdp, attr + 1);
        if (colour & 0x80) x -= 32; // early clock
        if (x > 255 || x <= -shape.Size || (colour & 15) == 0) continue;
        uint32_t w = RowBits(vdp, shape, Vram(vdp, attr + 2), entries[k] & 15);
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

namespace {

// The mode-2 sprites of a line's list (`count` entries) into the row buffer, for 16 x 16
// patterns or 8 x 8 (Big), magnified or not (Mag). The colour table is the 512 bytes below
// `attr`.
template <bool Big, bool Mag>
SpriteSpan CollectRows(const uint8_t* attr, const uint8_t* gen, const uint16_t* entries, int count,
                       uint8_t* buffer) {
    constexpr int Size = (Big ? 16 : 8) << Mag;
    static_assert(SpriteRowOffset == 0x80 >> 2, "early clock is colour bit 7 moved to 32");
    int begin = SpriteRowSize, end = 0;
    int c = 0;
    for (const uint16_t* e = entries + count; e != entries;) {
        const bool combine = (c & 0x40) != 0; // the sprite drawn before (the next in the list)
        const unsigned entry = *--e;
        c = attr[int(entry) - 512];
        const uint8_t colour = c & 15;
        if (colour == 0) continue;
        const uint8_t* a = attr + ((entry >> 2) & ~3u);
        const unsigned row = entry & 15;
        uint32_t w;
        if (Big) {
            const uint8_t* p = gen + (a[2] & 0xFC) * 8 + row;
            w = uint32_t(p[0]) << 24 | uint32_t(p[16]) << 16;
        } else {
            w = uint32_t(gen[a[2] * 8 + row]) << 24;
        }
        if (Mag) w = uint32_t(DoubledBits[w >> 24]) << 16 | DoubledBits[(w >> 16) & 0xFF];
        if (w == 0) continue;
        // Without early clock the sprite X is 32 positions into the buffer.
        const int at = a[1] + SpriteRowOffset - ((c & 0x80) >> 2);
        begin = std::min(begin, at);
        end = std::max(end, at + Size);
        uint8_t* out = buffer + at;
        if (combine)
            ForSetBits(w, [out, colour](int i) { out[i] |= colour; });
        else
            ForSetBits(w, [out, colour](int i) { out[i] = colour; });
    }
    return {begin, end};
}

} // namespace

SpriteSpan CollectSpritesMode2(const Vdp& vdp, SpriteLines& lines, int line, uint8_t* buffer) {
    if (vdp.VdpReg[8] & 0x02) return {};
    const int list = LinesOf(vdp, lines, line, 216, 8, vdp.VdpReg[23]);
    const int count = lines.Count[list];
    if (count == 0) return {};
    const uint16_t* entries = lines.Entry[list];
    // The attribute table lies inside VRAM, and so do the 2 KB of a pattern generator table.
    // The colour table below the attributes wraps to the end of VRAM when they are in its first
    // 512 bytes: then both tables are read from a copy.
    const uint8_t* attr = vdp.VRAM + vdp.SprTab;
    const uint8_t* gen = vdp.VRAM + vdp.SprGen;
    alignas(4) uint8_t copy[512 + 128];
    if (vdp.SprTab < 512) {
        for (int i = 0; i < 512; ++i) copy[i] = Vram(vdp, vdp.SprTab - 512 + i);
        std::memcpy(copy + 512, attr, 128);
        attr = copy + 512;
    }
    switch (vdp.VdpReg[1] & 0x03) {
    case 0: return CollectRows<false, false>(attr, gen, entries, count, buffer);
    case 1: return CollectRows<false, true>(attr, gen, entries, count, buffer);
    case 2: return CollectRows<true, false>(attr, gen, entries, count, buffer);
    default: return CollectRows<true, true>(attr, gen, entries, count, buffer);
    }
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
    const uint8_t* attr = vdp.VRAM + vdp.SprTab; // 128 bytes inside VRAM
    // Sprite mode 2 places sprites on display lines, sprite mode 1 on scrolled lines: the
    // display line of sprite line L is L - shift.
    const int shift = mode2 ? 0 : scroll;
    // The number of sprites on each display line, as steps: +1 on a sprite's first line, -1
    // after its last (a sprite that the scroll takes across line 255 as two parts).
    int8_t steps[257] = {};
    int n = 0;
    for (; n < 32; ++n) {
        const int yByte = attr[4 * n];
        if (yByte == endMarker) break;
        int y = (yByte - (mode2 ? scroll : 0)) & 0xFF;
        if (y > 256 - shape.Size) y -= 256;
        const int from = y + 1 < 0 ? 0 : y + 1, to = y + shape.Size > 255 ? 255 : y + shape.Size;
        const int d = (from - shift) & 0xFF, end = d + to - from + 1;
        ++steps[d];
        if (end <= 256) {
            --steps[end];
        } else {
            --steps[256];
            ++steps[0];
            --steps[end - 256];
        }
    }
    int count = 0, first = 0;
    for (; first <= last; ++first) {
        count += steps[first];
        if (count > limit) break;
    }
    if (first > last) {
        s0 = static_cast<uint8_t>((s0 & 0xA0) | (n < 32 ? n : 31));
        return;
    }
    // The first line with a sprite too many: its first sprite past the limit.
    const int L = (first + shift) & 0xFF;
    int k = 0, fifth = 0;
    for (;; ++fifth) {
        int y = (attr[4 * fifth] - (mode2 ? scroll : 0)) & 0xFF;
        if (y > 256 - shape.Size) y -= 256;
        if (static_cast<unsigned>(L - y - 1) < static_cast<unsigned>(shape.Size) && ++k > limit)
            break;
    }
    s0 = static_cast<uint8_t>((s0 & 0xA0) | 0x40 | fifth);
}

} // namespace

void CheckSprites(Vdp& vdp) {
    CheckFifthSprite(vdp, ShapeOf(vdp));
}

// Which sprites take part: those the line draws, within the per-line limit, and of them the
// ones with a colour (any, when R#8 bit 5 makes colour 0 a real colour). Sprite mode 1 takes
// the colour from the attribute table; sprite mode 2 from the row's byte of the colour table,
// where IC (bit 5) leaves the row out of the test. The pixels are those shown: early clock
// moves a sprite, and the parts beyond the display edges meet nothing.
namespace {

// The test of a line's `count` (two or more) sprites, in sprite mode 2 (Mode2) or 1.
template <bool Mode2> void MeetOnLine(Vdp& vdp, const uint16_t* entries, int count) {
    const SpriteShape shape = ShapeOf(vdp);
    const uint8_t* attr = vdp.VRAM + vdp.SprTab; // 128 bytes inside VRAM
    // The colour table row of an entry in sprite mode 2 (below address 0 it wraps to the end
    // of VRAM).
    const uint8_t* vram = vdp.VRAM;
    const uint32_t mask = vdp.VramMask, rows = vdp.SprTab - 512;
    constexpr unsigned ignore = Mode2 ? 0x20 : 0;              // IC
    const unsigned any = (vdp.VdpReg[8] & 0x20) ? 0x0F : 0x00; // colour 0 a colour too
    const int size = shape.Size;
    // The groups of 8 display columns (bit g for columns 8g to 8g + 7) that an entry's sprite
    // spans, with its shown X in x; none when it does not take part.
    const auto place = [&](unsigned entry, int& x) -> uint32_t {
        const unsigned at = (entry >> 2) & ~3u; // 4 x the sprite number
        const unsigned c = Mode2 ? vram[(rows + entry) & mask] : attr[at + 3];
        if ((c & ignore) || ((c | any) & 15) == 0) return 0;
        x = attr[at + 1] - ((c & 0x80) >> 2);
        int last = x + size - 1;
        if (last < 0) return 0;
        if (last > 255) last = 255;
        const int first = x < 0 ? 0 : x;
        return (~0u << (first >> 3)) & (~0u >> (31 - (last >> 3)));
    };
    // First the places: only sprites that share a group with another can meet, and on most
    // lines none do.
    uint32_t seen = 0, shared = 0;
    for (int k = 0; k < count; ++k) {
        int x;
        const uint32_t g = place(entries[k], x);
        shared |= seen & g;
        seen |= g;
    }
    if (shared == 0) return;
    // Then the pixels of the sprites in shared groups. The display columns that one already
    // covers, bit 31 of word 0 leftmost; word 8 takes what a sprite at the right edge pushes
    // beyond column 255 (always clear).
    uint32_t covered[9] = {};
    for (int k = 0; k < count; ++k) {
        int x = 0;
        if (!(place(entries[k], x) & shared)) continue;
        uint32_t w = RowBits(vdp, shape, attr[((entries[k] >> 2) & ~3u) + 2], entries[k] & 15);
        if (x < 0) {
            w <<= -x;
            x = 0;
        }
        if (x > 256 - 32) w &= ~(0xFFFFFFFFu >> (256 - x));
        const int at = x >> 5, shift = x & 31;
        const uint32_t left = w >> shift, right = shift ? w << (32 - shift) : 0;
        if ((covered[at] & left) | (covered[at + 1] & right)) {
            vdp.VdpStatus[0] |= 0x20;
            return;
        }
        covered[at] |= left;
        covered[at + 1] |= right;
    }
}

} // namespace

void CheckSpriteLine(Vdp& vdp, SpriteLines& lines, int line) {
    const uint8_t* reg = vdp.VdpReg;
    // Once raised the flag stays until read; a blanked line draws no sprites.
    if ((vdp.VdpStatus[0] & 0x20) || (reg[8] & 0x02) || !(reg[1] & 0x40)) return;
    if (vdp.ScrMODE >= MODE_GRAPHIC3) {
        const int list = LinesOf(vdp, lines, line, 216, 8, reg[23]);
        if (lines.Count[list] >= 2) MeetOnLine<true>(vdp, lines.Entry[list], lines.Count[list]);
    } else {
        const int list = LinesOf(vdp, lines, (line + reg[23]) & 0xFF, 208, 4, 0);
        if (lines.Count[list] >= 2) MeetOnLine<false>(vdp, lines.Entry[list], lines.Count[list]);
    }
}
