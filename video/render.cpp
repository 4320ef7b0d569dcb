// The line renderers of every screen mode.
//
// A display line is 256 pixels wide in every mode, framed by borders to the 320-pixel row. The
// 512-pixel modes (GRAPHIC5, GRAPHIC6 and the 80-column TEXT2) show each pair of pixels as one
// pixel of their mean colour, so thin lines and small text stay visible. All VRAM offsets are
// folded into VRAM with VramMask, so a small VRAM repeats the way the unconnected address lines
// make it repeat.
#include "video/render.h"

#include <algorithm>
#include <cstring>

#include "video/vdp.h"

const uint8_t SpriteColorBytes[16] = {0x00, 0x02, 0x10, 0x12, 0x80, 0x82, 0x90, 0x92,
                                      0x49, 0x4B, 0x59, 0x5B, 0xC9, 0xCB, 0xD9, 0xDB};

namespace {

inline uint8_t Vram(const Vdp& vdp, uint32_t offset) {
    return vdp.VRAM[offset & vdp.VramMask];
}

// The word at p, which lies on a word boundary (a load, not a call).
inline uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, __builtin_assume_aligned(p, 4), 4);
    return w;
}

// A word of two pixels into out, which lies on a word boundary (the first pixel in the low
// half: little-endian).
inline void StoreWord(Pixel* out, uint32_t two) {
    std::memcpy(__builtin_assume_aligned(out, 4), &two, 4);
}

// Two pixels into out, which lies on a word boundary.
inline void StorePair(Pixel* out, uint32_t first, uint32_t second) {
    StoreWord(out, first | second << 16);
}

// The pixel `offset` bytes into a table of pixels: an index already doubled, which the ARM
// extracts from a word with one masked shift.
inline uint32_t PixelAtByte(const Pixel* table, uint32_t offset) {
    Pixel p;
    std::memcpy(&p, __builtin_assume_aligned(reinterpret_cast<const uint8_t*>(table) + offset, 2),
                2);
    return p;
}

// Whether the first `words` words of palette pixels (two to a word) differ from `kept`, the
// copy a table was built from; when they do, kept takes them and the caller rebuilds the table.
inline bool PaletteChanged(const Pixel* pal, uint32_t* kept, int words) {
    const uint8_t* now = reinterpret_cast<const uint8_t*>(pal);
    uint32_t diff = 0;
    for (int i = 0; i < words; ++i) diff |= Word(now + 4 * i) ^ kept[i];
    if (diff == 0) return false;
    std::memcpy(kept, pal, 4 * static_cast<size_t>(words));
    return true;
}

inline bool WordAligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 3) == 0;
}

// The assembly of this file and of the sprites is for the handheld's ARM9 (ARMv5TE in ARM
// state); ARMv6 and later cores (armhf, even built in ARM state) take the portable code, as
// aarch64 and x86 do, which gives the same pictures.
#if defined(__arm__) && !defined(__thumb__) && __ARM_ARCH < 6
#define KIVO_STORE_MULTIPLE 1
// `groups` runs of 16 pixels from out on (a word boundary), each an STM of eight words of the
// pixel pair `two`. Returns the pixel after the last run.
inline Pixel* StoreGroups(Pixel* out, uint32_t two, int groups) {
    register uint32_t a asm("r4") = two;
    register uint32_t b asm("r5") = two;
    register uint32_t c asm("r6") = two;
    register uint32_t d asm("r7") = two;
    register uint32_t e asm("r8") = two;
    register uint32_t f asm("r10") = two;
    register uint32_t g asm("ip") = two;
    register uint32_t h asm("lr") = two;
    asm volatile("1:\n\t"
                 "stmia %[out]!, {%[a], %[b], %[c], %[d], %[e], %[f], %[g], %[h]}\n\t"
                 "subs %[n], %[n], #1\n\t"
                 "bne 1b"
                 : [out] "+r"(out), [n] "+r"(groups)
                 : [a] "r"(a), [b] "r"(b), [c] "r"(c), [d] "r"(d), [e] "r"(e), [f] "r"(f),
                   [g] "r"(g), [h] "r"(h)
                 : "memory", "cc");
    return out;
}

// The 32 border pixels on either side of a row in its place (left at rowStart, right 288
// pixels on), four STMs each.
inline void StoreBorders(Pixel* rowStart, uint32_t two) {
    register uint32_t a asm("r4") = two;
    register uint32_t b asm("r5") = two;
    register uint32_t c asm("r6") = two;
    register uint32_t d asm("r7") = two;
    Pixel* left = rowStart;
    Pixel* right = rowStart + 288;
    asm volatile("stmia %[l]!, {%[a], %[b], %[c], %[d]}\n\t"
                 "stmia %[r]!, {%[a], %[b], %[c], %[d]}\n\t"
                 "stmia %[l]!, {%[a], %[b], %[c], %[d]}\n\t"
                 "stmia %[r]!, {%[a], %[b], %[c], %[d]}\n\t"
                 "stmia %[l]!, {%[a], %[b], %[c], %[d]}\n\t"
                 "stmia %[r]!, {%[a], %[b], %[c], %[d]}\n\t"
                 "stmia %[l]!, {%[a], %[b], %[c], %[d]}\n\t"
                 "stmia %[r]!, {%[a], %[b], %[c], %[d]}"
                 : [l] "+r"(left), [r] "+r"(right)
                 : [a] "r"(a), [b] "r"(b), [c] "r"(c), [d] "r"(d)
                 : "memory");
}
#endif

// n pixels of value v: two at a time from the first word boundary on, or as a byte fill when
// both bytes of the pixel are equal (black, white), which the C library does fastest.
void Fill(Pixel* p, int n, Pixel v) {
    if (n <= 0) return;
    if ((v & 0xFF) == (v >> 8)) {
        std::memset(p, v & 0xFF, static_cast<size_t>(n) * sizeof(Pixel));
        return;
    }
    if (reinterpret_cast<uintptr_t>(p) & 3) {
        *p++ = v;
        --n;
    }
    const uint32_t two = v * 0x10001u;
#ifdef KIVO_STORE_MULTIPLE
    if (n >= 16) {
        p = StoreGroups(p, two, n >> 4);
        n &= 15;
    }
#else
    for (; n >= 16; n -= 16, p += 16)
        for (int i = 0; i < 16; i += 2) StoreWord(p + i, two);
#endif
    for (; n >= 2; n -= 2, p += 2) StoreWord(p, two);
    if (n) *p = v;
}

int LastDisplayLine(const Vdp& vdp) {
    return (vdp.VdpReg[9] & 0x80) ? 211 : 191;
}

bool DisplayEnabled(const Vdp& vdp) {
    return (vdp.VdpReg[1] & 0x40) != 0;
}

bool SpritesOff(const Vdp& vdp) {
    return (vdp.VdpReg[8] & 0x02) != 0;
}

int ScrolledLine(const Vdp& vdp, int line) {
    return (line + vdp.VdpReg[23]) & 0xFF;
}

// Colour 0 is transparent: unless TP is set it shows the border colour.
void UpdateColour0(Vdp& vdp) {
    vdp.PalPixel[0] = vdp.PalPixel0;
    if (vdp.BorderColor != 0 && !(vdp.VdpReg[8] & 0x20))
        vdp.PalPixel[0] = vdp.PalPixel[vdp.BorderColor];
}

// The border pixel of the palette modes, with colour 0 brought up to date first so that a
// border of colour 0 shows palette entry 0 as programmed.
Pixel PaletteBorder(Vdp& vdp) {
    UpdateColour0(vdp);
    return vdp.PalPixel[vdp.BorderColor];
}

// For each pattern byte and each pair of its pixels (bit 7 leftmost, the first pixel of a pair
// in the low half of a little-endian word): all ones where the pixel shows the foreground.
struct PatternMaskTable {
    alignas(16) uint32_t Pair[256][4];
};
constexpr PatternMaskTable MakePatternMasks() {
    PatternMaskTable t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 4; ++k)
            t.Pair[b][k] = ((b & (0x80 >> 2 * k)) ? 0x0000FFFFu : 0) |
                           ((b & (0x40 >> 2 * k)) ? 0xFFFF0000u : 0);
    return t;
}
constexpr PatternMaskTable PatternMasks = MakePatternMasks();

// The 16 palette pixels of the line, each twice in a word, into two: the word of two
// background pixels is then one load, and the difference to the foreground one exclusive-or.
inline void PalettePairs(const Pixel* pal, uint32_t* two) {
    for (int i = 0; i < 16; ++i) two[i] = pal[i] * 0x10001u;
}

// Eight pattern bits as foreground / background pixels, bit 7 leftmost, on a row that starts on
// a word boundary (every row unless R#18 moves the picture by an odd number of pixels): the
// pixels go out two at a time, selected by mask, with no test per pixel. colour holds the
// foreground in bits 7-4 and the background in bits 3-0; a pattern byte of 0 (blank rows of
// text) is the background alone.
inline void Pattern8Words(Pixel* out, unsigned bits, unsigned colour, const uint32_t* two) {
    const uint32_t back = two[colour & 15];
    if (bits == 0) {
        StoreWord(out, back);
        StoreWord(out + 2, back);
        StoreWord(out + 4, back);
        StoreWord(out + 6, back);
        return;
    }
    const uint32_t diff = back ^ two[colour >> 4];
    const uint32_t* m = PatternMasks.Pair[bits];
    StoreWord(out, back ^ (diff & m[0]));
    StoreWord(out + 2, back ^ (diff & m[1]));
    StoreWord(out + 4, back ^ (diff & m[2]));
    StoreWord(out + 6, back ^ (diff & m[3]));
}

#if defined(__arm__) && !defined(__thumb__) && __ARM_ARCH < 6
#define KIVO_PATTERN_DOUBLES 1
// The same for a row on a doubleword boundary (the picture in its place), on the ARM: four
// pixels to an STRD, the masks of four pixels to an LDRD (the compiler splits 64-bit accesses
// into words there). quad holds the background pixel of each colour byte
// four times, in two words per byte (the entries of bytes 0 to 15 serve as the foregrounds).
inline void Pattern8Doubles(Pixel* out, unsigned bits, unsigned colour, const uint32_t* quad) {
    using Cell = Pixel[8];
    using Quads = uint32_t[512];
    const uint32_t* back = quad + 2 * colour;
    uint64_t t;
    // Blank rows (most cells of a picture that is mostly background) go straight through.
    if (__builtin_expect(bits == 0, 1)) {
        asm("ldrd %[t], %H[t], [%[back]]\n\t"
            "strd %[t], %H[t], [%[out]]\n\t"
            "strd %[t], %H[t], [%[out], #8]"
            : [t] "=&r"(t), "=m"(*reinterpret_cast<Cell*>(out))
            : [back] "r"(back), [out] "r"(out), "m"(*reinterpret_cast<const Quads*>(quad)));
        return;
    }
    uint64_t u;
    uint32_t diff = quad[2 * (colour >> 4)];
    const uint32_t* m = PatternMasks.Pair[bits];
    asm("ldrd %[t], %H[t], [%[back]]\n\t"
        "eor %[diff], %[diff], %[t]\n\t"
        "ldrd %[u], %H[u], [%[m]]\n\t"
        "and %[u], %[u], %[diff]\n\t"
        "and %H[u], %H[u], %[diff]\n\t"
        "eor %[u], %[u], %[t]\n\t"
        "eor %H[u], %H[u], %[t]\n\t"
        "strd %[u], %H[u], [%[out]]\n\t"
        "ldrd %[u], %H[u], [%[m], #8]\n\t"
        "and %[u], %[u], %[diff]\n\t"
        "and %H[u], %H[u], %[diff]\n\t"
        "eor %[u], %[u], %[t]\n\t"
        "eor %H[u], %H[u], %[t]\n\t"
        "strd %[u], %H[u], [%[out], #8]"
        : [t] "=&r"(t), [u] "=&r"(u), [diff] "+r"(diff), "=m"(*reinterpret_cast<Cell*>(out))
        : [back] "r"(back), [m] "r"(m), [out] "r"(out), "m"(*reinterpret_cast<const Quads*>(quad)));
}
#endif

// The same for a row on an odd pixel: one pixel at a time.
inline void Pattern8Pixels(Pixel* out, unsigned bits, unsigned colour, const Pixel* pal) {
    const Pixel fg = pal[colour >> 4], bg = pal[colour & 15];
    for (int i = 0; i < 8; ++i) out[i] = (bits & (0x80 >> i)) ? fg : bg;
}

// A row of 32 pattern cells: cell(c, bits, colour) gives the pattern byte and the colour byte
// of cell c.
template <class Cell>
inline void PatternRow(Renderer& r, Pixel* out, const Pixel* palette, Cell cell) {
#ifdef KIVO_PATTERN_DOUBLES
    if ((reinterpret_cast<uintptr_t>(out) & 7) == 0) {
        // Rebuilt only when the palette pixels differ from those the table was built from.
        uint32_t* quad = r.PaletteQuads;
        if (PaletteChanged(palette, r.QuadPalette, 8)) {
            for (int b = 0; b < 256; ++b)
                quad[2 * b] = quad[2 * b + 1] = palette[b & 15] * 0x10001u;
        }
        for (int c = 0; c < 32; ++c) {
            unsigned bits, colour;
            cell(c, bits, colour);
            Pattern8Doubles(out + 8 * c, bits, colour, quad);
        }
        return;
    }
#endif
    if (WordAligned(out)) {
        uint32_t* two = r.PalettePairs;
        PalettePairs(palette, two);
        for (int c = 0; c < 32; ++c) {
            unsigned bits, colour;
            cell(c, bits, colour);
            Pattern8Words(out + 8 * c, bits, colour, two);
        }
    } else {
        for (int c = 0; c < 32; ++c) {
            unsigned bits, colour;
            cell(c, bits, colour);
            Pattern8Pixels(out + 8 * c, bits, colour, palette);
        }
    }
}

// GRAPHIC1, GRAPHIC2 and MULTICOLOR draw sprite mode 1 over the finished background.
void Mode1Sprites(const Vdp& vdp, Renderer& r, int ls, Pixel* out) {
    if (!SpritesOff(vdp)) DrawSpritesMode1(vdp, r.SpriteList, ls, out);
}

// The line address of the bitmap modes: W bytes per line, M limits the line number to 256.
uint32_t BitmapLine(const Vdp& vdp, int line, uint32_t w, uint32_t m) {
    return vdp.ChrTab + ((uint32_t(line + vdp.VdpReg[23]) * w) & vdp.ChrTabMask & m);
}

// Common start of the bitmap renderers: borders, blanking and the sprite colours of the line.
// Returns the first display pixel, or null when nothing more is to be drawn.
Pixel* BeginBitmapLine(Vdp& vdp, Renderer& r, int line, Pixel border) {
    Pixel* out = BeginLine(vdp, r, line, border);
    if (!out) return nullptr;
    if (!DisplayEnabled(vdp)) {
        Fill(out, 256, border);
        return nullptr;
    }
    const SpriteSpan old = r.Sprites;
    if (!old.Empty()) std::memset(r.SpriteRow + old.Begin, 0, old.End - old.Begin);
    r.Sprites = CollectSpritesMode2(vdp, r.SpriteList, line, r.SpriteRow);
    return out;
}

// Horizontal scroll (V9958: R#26 and R#27; a V9938 has neither, its register writes drop them).
// R#26 bits 0-5 move the picture left in steps of 8 pixels, R#27 bits 0-2 move it right by
// single pixels, so the picture moves left by L = 8 x R#26 - R#27, taken round the width of the
// line: display pixel x shows pixel (x + L) mod W of the line. W is 256; with SP2 (R#25 bit 0)
// in the bitmap modes it is 512, the line of the page that R#2 selects followed by the line of
// its neighbour (the page with the other value of the page bit: 32 KB apart in GRAPHIC4 and
// GRAPHIC5, 64 KB in GRAPHIC6, GRAPHIC7 and YJK), so without SP2 R#26 bit 5 moves nothing.
//
//   R#26  R#27  L     picture moves            R#26  R#27  L     picture moves
//   0     0     0     not at all               1     0     8     left 8
//   1     7     1     left 1                   2     7     9     left 9
//   1     1     7     left 7                   0     1     255   right 1 (511 with SP2)
//   32    0     256   SP2: the neighbour page in full; without SP2 not at all
//
// The 512-pixel modes move by two of their pixels per step (the same part of the line as in
// the others: one pixel of this display). The pixels brought in at the left are those from the
// other end of the line; MSK (R#25 bit 1) covers the leftmost 8 display pixels with the border
// colour. Sprites do not move. Every mode scrolls but the text modes (TEXT1, TEXT2), which the
// chip does not scroll; in them MSK hides only border, as their picture starts at pixel 9.
// Each renderer takes the scroll once per line; an unscrolled line takes its usual path.
// The width of a bitmap line in the horizontal scroll: two pages side by side with SP2.
inline unsigned BitmapScrollWidth(const Vdp& vdp) {
    return (vdp.VdpReg[25] & 0x01) ? 512 : 256;
}

// L of the line, 0 to the width - 1; `pages`: a bitmap mode, where SP2 acts. Both registers 0
// (every line of software that does not scroll) is one test.
inline unsigned HScroll(const Vdp& vdp, bool pages) {
    const unsigned coarse = vdp.VdpReg[26], fine = vdp.VdpReg[27];
    if (__builtin_expect((coarse | fine) == 0, 1)) return 0;
    const unsigned width = pages ? BitmapScrollWidth(vdp) : 256;
    return (8u * (coarse & 0x3F) - (fine & 7)) & (width - 1);
}

// The pattern modes: the background drawn in place at out, moved left round the line when the
// line scrolls (before the sprites go over it).
inline void ScrollBackground(const Vdp& vdp, Renderer& r, Pixel* out) {
    const unsigned scroll = HScroll(vdp, false);
    if (__builtin_expect(scroll == 0, 1)) return;
    Pixel* bg = r.ScrollPixels;
    std::memcpy(bg, out, 256 * sizeof(Pixel));
    std::memcpy(out, bg + scroll, (256 - scroll) * sizeof(Pixel));
    std::memcpy(out + 256 - scroll, bg, scroll * sizeof(Pixel));
}

// `bytes` VRAM bytes from `address` on (a bitmap line, a row of names) as one pointer into VRAM
// when they do not wrap at its end (never, for runs that start on a multiple of their length),
// else null.
const uint8_t* VramRun(const Vdp& vdp, uint32_t address, uint32_t bytes) {
    const uint32_t start = address & vdp.VramMask;
    return start + bytes - 1 <= vdp.VramMask ? vdp.VRAM + start : nullptr;
}

// `n` bytes of the long line of the horizontal scroll from byte `start` on into out: the
// `Half` bytes of the bitmap line at `line`, with SP2 followed by those of the one at
// line ^ page, round the width again. Each stretch that lies in one of the two lines is one copy
// out of VRAM, taken byte by byte only where it wraps at the end of VRAM.
template <unsigned Half>
void CopyLongLine(const Vdp& vdp, uint8_t* out, uint32_t line, uint32_t page, unsigned start,
                  unsigned n) {
    const unsigned wrap = BitmapScrollWidth(vdp) * Half / 256 - 1; // in bytes
    unsigned p = start;
    while (n) {
        const unsigned offset = p & (Half - 1);
        const uint32_t address = (p & Half ? line ^ page : line) + offset;
        const unsigned run = std::min(n, Half - offset);
        if (const uint8_t* v = VramRun(vdp, address, run))
            std::memcpy(out, v, run);
        else
            for (unsigned i = 0; i < run; ++i) out[i] = Vram(vdp, address + i);
        out += run;
        n -= run;
        p = (p + run) & wrap;
    }
}

// The bitmap line at `line` (and with SP2 the one at line ^ page after it) moved left by
// `scroll` units of 4 bits (GRAPHIC4, GRAPHIC5: one display pixel each), as the 128 bytes the
// display shows. An odd scroll starts each byte at the low half of a VRAM byte.
const uint8_t* ScrolledNibbles(const Vdp& vdp, Renderer& r, uint32_t line, uint32_t page,
                               unsigned scroll) {
    uint8_t* b = r.ScrollBytes;
    if (!(scroll & 1)) {
        CopyLongLine<128>(vdp, b, line, page, scroll >> 1, 128);
        return b;
    }
    CopyLongLine<128>(vdp, b, line, page, scroll >> 1, 129);
    for (unsigned i = 0; i < 128; ++i) b[i] = static_cast<uint8_t>(b[i] << 4 | b[i + 1] >> 4);
    return b;
}

// The same for the modes of one byte per display pixel (GRAPHIC6, GRAPHIC7, YJK): 256 bytes.
const uint8_t* ScrolledBytes(const Vdp& vdp, Renderer& r, uint32_t line, uint32_t page,
                             unsigned scroll) {
    CopyLongLine<256>(vdp, r.ScrollBytes, line, page, scroll, 256);
    return r.ScrollBytes;
}

// MSK: the leftmost 8 display pixels of the line show the border, which BeginLine put at the
// start of the row.
void MaskLeftColumn(const Vdp& vdp, const Renderer& r, int line) {
    const int row = line + r.TopLine;
    if (row < 0 || row >= ScreenHeight) return;
    Pixel* rowStart = r.FrameBuffer + row * ScreenWidth;
    const int h = ((vdp.VdpReg[18] & 0x0F) ^ 8) - 8;
    Fill(rowStart + (ScreenWidth - 256) / 2 - h, 8, rowStart[0]);
}

// Draws the sprite colours of the line over the finished background: only the span that the
// sprites wrote, and four empty positions at a time where the row buffer is clear.
template <class Colour> inline void MergeSprites(const Renderer& r, Pixel* out, Colour colour) {
    const int begin = std::max(r.Sprites.Begin - SpriteRowOffset, 0) & ~3;
    const int end = std::min(r.Sprites.End - SpriteRowOffset, 256);
    const uint8_t* s = r.SpriteRow + SpriteRowOffset;
    for (int x = begin; x < end; x += 4) {
        if (Word(s + x) == 0) continue;
        for (int i = x; i < x + 4; ++i)
            if (s[i]) out[i] = colour(s[i]);
    }
}

// The pixel groups of a line (display pixels From to To - 1, whole groups of n, n a power of
// two) that cover the part of the row buffer that the line's sprites may have written; From =
// To = 256 when there is none.
struct SpriteGroups {
    int From = 256, To = 256;
};
inline SpriteGroups GroupsOf(const SpriteSpan& span, int n) {
    const int from = std::max(span.Begin - SpriteRowOffset, 0) & -n;
    const int to = (std::min(span.End - SpriteRowOffset, 256) + n - 1) & -n;
    if (from >= to) return {};
    return {from, to};
}

// The two words of the doubleword at p (a doubleword boundary): on the ARM one LDRD.
inline void Words2(const uint8_t* p, uint32_t& first, uint32_t& second) {
#if defined(__arm__) && !defined(__thumb__) && __ARM_ARCH < 6
    uint64_t t;
    asm("ldrd %[t], %H[t], [%[p]]"
        : [t] "=r"(t)
        : [p] "r"(p), "m"(*reinterpret_cast<const uint8_t(*)[8]>(p)));
    first = static_cast<uint32_t>(t);
    second = static_cast<uint32_t>(t >> 32);
#else
    first = Word(p);
    second = Word(p + 4);
#endif
}

// n words of the row buffer from p (a word boundary) on back to zero.
inline void ClearWords(uint8_t* p, int n) {
    const uint32_t zero = 0;
    for (int i = 0; i < n; ++i) std::memcpy(__builtin_assume_aligned(p + 4 * i, 4), &zero, 4);
}

// For renderers that cleared the display part of the sprites' span while merging it: the
// parts beyond the display edges are cleared too, so the whole row buffer is zero again. They
// are short (a sprite's width at most), so a word at a time, from and to word boundaries:
// the bytes that this takes in besides are zero already.
inline void ClearSpritesOutside(Renderer& r) {
    const SpriteSpan span = r.Sprites;
    if (span.Empty()) return;
    if (span.Begin < SpriteRowOffset) {
        const int end = std::min(span.End, SpriteRowOffset);
        for (int i = span.Begin & ~3; i < end; i += 4) ClearWords(r.SpriteRow + i, 1);
    }
    if (span.End > SpriteRowOffset + 256) {
        const int from = std::max(span.Begin, SpriteRowOffset + 256) & ~3;
        for (int i = from; i < span.End; i += 4) ClearWords(r.SpriteRow + i, 1);
    }
    r.Sprites = SpriteSpan{};
}

// The four colour bytes of w (the first in the low byte) with those whose sprite colour in s
// (the same places) is not transparent replaced by the byte scb gives that colour.
inline uint32_t WithSpriteBytes(uint32_t w, uint32_t s, const uint8_t* scb) {
    for (int k = 0; k < 32; k += 8) {
        const uint32_t c = (s >> k) & 0xFF;
        if (c) w = (w & ~(0xFFu << k)) | uint32_t(scb[c]) << k;
    }
    return w;
}

// Eight pixels of the bytes in w and u (the first in the low byte of w), each from the table
// bp (GRAPHIC7: BytePixel, GRAPHIC6: PairPixel), into out, which lies on a word boundary: on
// the ARM four pixel pairs stored with one STM.
inline void Bytes8(Pixel* out, uint32_t w, uint32_t u, const Pixel* bp) {
#ifdef KIVO_STORE_MULTIPLE
    using Run = Pixel[8];
    register uint32_t a asm("r4") =
        PixelAtByte(bp, (w << 1) & 0x1FE) | PixelAtByte(bp, (w >> 7) & 0x1FE) << 16;
    register uint32_t b asm("r5") =
        PixelAtByte(bp, (w >> 15) & 0x1FE) | PixelAtByte(bp, (w >> 23) & 0x1FE) << 16;
    register uint32_t c asm("r6") =
        PixelAtByte(bp, (u << 1) & 0x1FE) | PixelAtByte(bp, (u >> 7) & 0x1FE) << 16;
    register uint32_t d asm("r7") =
        PixelAtByte(bp, (u >> 15) & 0x1FE) | PixelAtByte(bp, (u >> 23) & 0x1FE) << 16;
    asm("stmia %[o], {%[a], %[b], %[c], %[d]}"
        : "=m"(*reinterpret_cast<Run*>(out))
        : [o] "r"(out), [a] "r"(a), [b] "r"(b), [c] "r"(c), [d] "r"(d));
#else
    StorePair(out, PixelAtByte(bp, (w << 1) & 0x1FE), PixelAtByte(bp, (w >> 7) & 0x1FE));
    StorePair(out + 2, PixelAtByte(bp, (w >> 15) & 0x1FE), PixelAtByte(bp, (w >> 23) & 0x1FE));
    StorePair(out + 4, PixelAtByte(bp, (u << 1) & 0x1FE), PixelAtByte(bp, (u >> 7) & 0x1FE));
    StorePair(out + 6, PixelAtByte(bp, (u >> 15) & 0x1FE), PixelAtByte(bp, (u >> 23) & 0x1FE));
#endif
}

// n pixels (a multiple of 8) of the bytes at v into out, both on a word boundary: one pixel
// per byte, from the table bp. Kept out of line so that the loop has the registers to itself.
[[gnu::noinline]] void ByteRun(Pixel* out, const uint8_t* v, int n, const Pixel* bp) {
    for (const uint8_t* end = v + n; v != end; v += 8, out += 8)
        Bytes8(out, Word(v), Word(v + 4), bp);
}

// The same where the row buffer at s may hold sprite colours: the bytes that Subst gives their
// colours take the place of the picture's, and the row buffer is cleared behind them.
template <const uint8_t* Subst>
[[gnu::noinline]] void ByteSpriteRun(Pixel* out, const uint8_t* v, uint8_t* s, int n,
                                     const Pixel* bp) {
    const uint8_t* scb = Subst;
    asm("" : "+r"(scb)); // one register, not an address rebuilt for each byte
    for (const uint8_t* end = v + n; v != end; v += 8, s += 8, out += 8) {
        uint32_t w = Word(v), u = Word(v + 4);
        uint32_t c0, c1;
        Words2(s, c0, c1);
        if (c0 | c1) {
            if (c0) w = WithSpriteBytes(w, c0, scb);
            if (c1) u = WithSpriteBytes(u, c1, scb);
            ClearWords(s, 2);
        }
        Bytes8(out, w, u, bp);
    }
}

// The 256 pixels of a line of one byte per pixel (GRAPHIC7, GRAPHIC6) from v into out, both on
// a word boundary, with the line's sprites: Subst gives for each sprite colour the byte whose
// pixel in bp is that colour's. The row buffer is left all zero.
template <const uint8_t* Subst>
inline void BytePixelLine(Renderer& r, Pixel* out, const uint8_t* v, const Pixel* bp) {
    const SpriteGroups g = GroupsOf(r.Sprites, 8);
    ByteRun(out, v, g.From, bp);
    if (g.From < 256) {
        ByteSpriteRun<Subst>(out + g.From, v + g.From, r.SpriteRow + SpriteRowOffset + g.From,
                             g.To - g.From, bp);
        ByteRun(out + g.To, v + g.To, 256 - g.To, bp);
    }
    ClearSpritesOutside(r);
}

// GRAPHIC6: the byte of each sprite colour c, both pixels c (the pixel-pair table gives
// palette pixel c for it, the mean of two equal pixels).
constexpr uint8_t SpritePairBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The word `offset` bytes into a table of words: an index already multiplied by four.
inline uint32_t WordAtByte(const uint32_t* table, uint32_t offset) {
    return Word(reinterpret_cast<const uint8_t*>(table) + offset);
}

// Eight pixels of the four bytes in w (the first in the low byte) into out, which lies on a
// word boundary, each byte a pixel pair from `pairs` (GRAPHIC4: NibblePair, GRAPHIC5:
// QuarterPair). m is 0x3FC, passed in a register so that each byte's table offset is one
// masked shift.
inline void Nibbles8(Pixel* out, uint32_t w, const uint32_t* pairs, uint32_t m) {
#ifdef KIVO_STORE_MULTIPLE
    using Run = Pixel[8];
    register uint32_t a asm("r4") = WordAtByte(pairs, (w << 2) & m);
    register uint32_t b asm("r5") = WordAtByte(pairs, (w >> 6) & m);
    register uint32_t c asm("r6") = WordAtByte(pairs, (w >> 14) & m);
    register uint32_t d asm("r7") = WordAtByte(pairs, (w >> 22) & m);
    asm("stmia %[o], {%[a], %[b], %[c], %[d]}"
        : "=m"(*reinterpret_cast<Run*>(out))
        : [o] "r"(out), [a] "r"(a), [b] "r"(b), [c] "r"(c), [d] "r"(d));
#else
    StoreWord(out, WordAtByte(pairs, (w << 2) & m));
    StoreWord(out + 2, WordAtByte(pairs, (w >> 6) & m));
    StoreWord(out + 4, WordAtByte(pairs, (w >> 14) & m));
    StoreWord(out + 6, WordAtByte(pairs, (w >> 22) & m));
#endif
}

// n pixels (a multiple of 16) of the bytes at v into out, both on a word boundary, two to a
// byte. Kept out of line so that the loop has the registers to itself.
[[gnu::noinline]] void Graphic4Run(Pixel* out, const uint8_t* v, int n, const uint32_t* pairs) {
    uint32_t m = 0x3FC;
    asm("" : "+r"(m));
    for (const uint8_t* end = v + n / 2; v != end; v += 8, out += 16) {
        Nibbles8(out, Word(v), pairs, m);
        Nibbles8(out + 8, Word(v + 4), pairs, m);
    }
}

// Half of the GRAPHIC4 bytes in w (the two in the low half for k = 0, in the high half for
// k = 16: four pixels, the left one of each byte in its high nibble) with every pixel whose
// sprite colour in s (four colours of 0 to 15, the first in the low byte) is not transparent
// taking that colour, so that the pixel-pair table gives the sprites' palette pixels there.
// nibbles is 0x1111 (in a register: it is no ARM immediate).
inline uint32_t WithSpriteNibbles(uint32_t w, uint32_t s, int k, uint32_t nibbles) {
    // The colours in the order of the picture's nibbles, two bytes of two.
    uint32_t q = ((s << 4) | (s >> 8)) & 0x00FF00FFu;
    q = (q & 0xFF) | (q >> 8);
    // Bit 0 of each nibble that holds a colour, then all four bits of it.
    uint32_t t = q | q >> 1;
    t = (t | t >> 2) & nibbles;
    const uint32_t m = (t << 4) - t;
    return (w & ~(m << k)) | q << k;
}

// The same where the row buffer at s may hold sprite colours: their colours take the place of
// the picture's, and the row buffer is cleared behind them.
[[gnu::noinline]] void Graphic4SpriteRun(Pixel* out, const uint8_t* v, uint8_t* s, int n,
                                         const uint32_t* pairs) {
    uint32_t m = 0x3FC, nibbles = 0x1111;
    asm("" : "+r"(m), "+r"(nibbles));
    for (const uint8_t* end = v + n / 2; v != end; v += 8, s += 16, out += 16) {
        uint32_t w = Word(v), u = Word(v + 4);
        uint32_t c0, c1, c2, c3;
        Words2(s, c0, c1);
        Words2(s + 8, c2, c3);
        if (c0 | c1 | c2 | c3) {
            if (c0) w = WithSpriteNibbles(w, c0, 0, nibbles);
            if (c1) w = WithSpriteNibbles(w, c1, 16, nibbles);
            if (c2) u = WithSpriteNibbles(u, c2, 0, nibbles);
            if (c3) u = WithSpriteNibbles(u, c3, 16, nibbles);
            ClearWords(s, 4);
        }
        Nibbles8(out, w, pairs, m);
        Nibbles8(out + 8, u, pairs, m);
    }
}

// The bytes of a bitmap line as the display shows them, with `scroll` from HScroll: in VRAM when
// the line is not scrolled and does not wrap at the end of VRAM (lines on their natural
// boundaries never do), else gathered into the renderer's buffer. 128 bytes of two 4-bit units
// (GRAPHIC4, GRAPHIC5) ...
inline const uint8_t* LineNibbles(const Vdp& vdp, Renderer& r, uint32_t line, unsigned scroll) {
    if (!scroll)
        if (const uint8_t* v = VramRun(vdp, line, 128)) return v;
    return ScrolledNibbles(vdp, r, line, 0x8000, scroll);
}

// ... or 256 bytes of one display pixel each (GRAPHIC6, GRAPHIC7).
inline const uint8_t* LineBytes(const Vdp& vdp, Renderer& r, uint32_t line, unsigned scroll) {
    if (!scroll)
        if (const uint8_t* v = VramRun(vdp, line, 256)) return v;
    return ScrolledBytes(vdp, r, line, 0x10000, scroll);
}

// GRAPHIC4: the two pixels of each byte (high nibble first, in the low half), rebuilt when the
// palette pixels differ from those the table was built from.
const uint32_t* NibblePairs(Renderer& r, const Pixel* pal) {
    if (PaletteChanged(pal, r.NibblePalette.data(), 8)) {
        for (int b = 0; b < 256; ++b) r.NibblePair[b] = pal[b >> 4] | uint32_t(pal[b & 15]) << 16;
    }
    return r.NibblePair.data();
}

// YJK: the colour byte of luminance y and chroma j, k is RedBits[y + j] | GreenBits[y + k] |
// BlueBits[5y - 2j - k]; the tables hold each component clamped to 0..31 and moved into its
// place in the GRAPHIC7 byte (blue is (5y - 2j - k) / 4, truncated toward zero, first).
struct YjkTables {
    // y + j and y + k lie in -32..62; 5y - 2j - k in -93..251.
    static constexpr int RGOffset = 32, BlueOffset = 93;
    uint8_t RedBits[95], GreenBits[95], BlueBits[345];
};

constexpr YjkTables MakeYjkTables() {
    YjkTables t{};
    for (int v = -32; v <= 62; ++v) {
        const int c = std::clamp(v, 0, 31);
        t.RedBits[v + YjkTables::RGOffset] = static_cast<uint8_t>(c & 0x1C);
        t.GreenBits[v + YjkTables::RGOffset] = static_cast<uint8_t>((c & 0x1C) << 3);
    }
    for (int v = -93; v <= 251; ++v)
        t.BlueBits[v + YjkTables::BlueOffset] = static_cast<uint8_t>(std::clamp(v / 4, 0, 31) >> 3);
    return t;
}

constexpr YjkTables Yjk = MakeYjkTables();

// Four pixels of YJK data b (a group that shares its chroma) into o4, where sp holds no sprite
// colour (0) or the colour that takes the place of the picture's.
template <bool Yae>
inline void YjkGroup(const Vdp& vdp, const Renderer& r, const uint8_t* b, const uint8_t* sp,
                     Pixel* o4) {
    int k = (b[1] & 7) * 8 + (b[0] & 7);
    int j = (b[3] & 7) * 8 + (b[2] & 7);
    if (k & 0x20) k -= 64;
    if (j & 0x20) j -= 64;
    const uint8_t* red = Yjk.RedBits + YjkTables::RGOffset + j;
    const uint8_t* green = Yjk.GreenBits + YjkTables::RGOffset + k;
    const uint8_t* blue = Yjk.BlueBits + YjkTables::BlueOffset - 2 * j - k;
    for (int i = 0; i < 4; ++i) {
        if (sp[i])
            o4[i] = vdp.PalPixel[sp[i]];
        else if (Yae && (b[i] & 0x08))
            o4[i] = vdp.PalPixel[b[i] >> 4];
        else {
            const int y = b[i] >> 3;
            o4[i] = r.BytePixel[red[y] | green[y] | blue[5 * y]];
        }
    }
}

// The YJK renderers. The picture starts at display pixel 4. Under the horizontal scroll the
// groups of four pixels move with the picture: when the scroll is no multiple of 4, the bytes
// start at the group of the first pixel shown, the groups are drawn aside, and the pixels
// shown are copied into place, with the sprites over them.
template <bool Yae> void DrawYjkLine(Vdp& vdp, Renderer& r, int line) {
    UpdateColour0(vdp); // the sprites' and YAE's palette pixels
    const Pixel border = r.BytePixel[vdp.VdpReg[7]];
    Pixel* out = BeginBitmapLine(vdp, r, line, border);
    if (!out) return;
    const uint32_t a = BitmapLine(vdp, line, 256, 0xFFFF);
    const unsigned scroll = HScroll(vdp, true);
    const unsigned shift = scroll & 3;
    const uint8_t* s = r.SpriteRow + SpriteRowOffset;
    if (shift == 0) {
        const uint8_t* v = LineBytes(vdp, r, a, scroll);
        for (int x = 0; x < 4; ++x) out[x] = s[x] ? vdp.PalPixel[s[x]] : border;
        for (int g = 0; g < 63; ++g)
            YjkGroup<Yae>(vdp, r, v + 4 * g, s + 4 + 4 * g, out + 4 + 4 * g);
        return;
    }
    const uint8_t* v = ScrolledBytes(vdp, r, a, 0x10000, scroll - shift);
    static constexpr uint8_t none[4] = {};
    for (int g = 0; g < 64; ++g) YjkGroup<Yae>(vdp, r, v + 4 * g, none, r.ScrollPixels + 4 * g);
    Fill(out, 4, border);
    std::memcpy(out + 4, r.ScrollPixels + shift, 252 * sizeof(Pixel));
    MergeSprites(r, out, [&vdp](unsigned c) { return vdp.PalPixel[c]; });
}

} // namespace

Pixel* BeginLine(Vdp& vdp, Renderer& r, int line, Pixel borderPixel) {
    if (!r.FrameBuffer) return nullptr;
    if (line == 0) {
        const int v = static_cast<int8_t>(vdp.VdpReg[18]) >> 4;
        r.TopLine = ((vdp.VdpReg[9] & 0x80) ? 8 : 18) - v;
        if (r.TopLine >= ScreenHeight) return nullptr;
    }
    const int row = line + r.TopLine;
    if (row < 0 || row >= ScreenHeight) return nullptr;
    Pixel* fb = r.FrameBuffer;
    if (line == 0) Fill(fb, ScreenWidth * r.TopLine, borderPixel);
    const int h = ((vdp.VdpReg[18] & 0x0F) ^ 8) - 8;
    const int left = (ScreenWidth - 256) / 2 - h;
    const int right = (ScreenWidth - 256) / 2 + h;
    Pixel* rowStart = fb + row * ScreenWidth;
    if (h == 0 && WordAligned(rowStart)) {
        // The picture in its place: 32 border pixels on either side, a word at a time.
        const uint32_t two = borderPixel * 0x10001u;
#ifdef KIVO_STORE_MULTIPLE
        StoreBorders(rowStart, two);
#else
        for (int i = 0; i < 32; i += 2) {
            StoreWord(rowStart + i, two);
            StoreWord(rowStart + 288 + i, two);
        }
#endif
    } else {
        Fill(rowStart, left, borderPixel);
        Fill(rowStart + left + 256, right, borderPixel);
    }
    if (line == LastDisplayLine(vdp))
        Fill(rowStart + ScreenWidth, (ScreenHeight - row - 1) * ScreenWidth, borderPixel);
    return rowStart + left;
}

namespace {

// The renderer of the screen mode.
inline void DrawMode(Vdp& vdp, Renderer& r, int line) {
    switch (vdp.ScrMODE) {
    case 0: DrawText1(vdp, r, line); break;
    case 1: DrawGraphic1(vdp, r, line); break;
    case 2: DrawGraphic2(vdp, r, line); break;
    case 3: DrawMulticolor(vdp, r, line); break;
    case 4: DrawGraphic3(vdp, r, line); break;
    case 5: DrawGraphic4(vdp, r, line); break;
    case 6: DrawGraphic5(vdp, r, line); break;
    case 7: DrawGraphic6(vdp, r, line); break;
    case 8: DrawGraphic7(vdp, r, line); break;
    case 10:
    case 11: DrawYjkYae(vdp, r, line); break;
    case 12: DrawYjk(vdp, r, line); break;
    case 13: DrawText2(vdp, r, line); break;
    default: break; // no picture
    }
}

} // namespace

void RenderLine(Vdp& vdp, Renderer& r, int line) {
    if (!vdp.VRAM || !r.FrameBuffer || line < 0 || line > 255) return;
    // R#25 (V9958) at 0, as on every MSX2 and in most MSX2+ software, is one test.
    const uint8_t r25 = vdp.VdpReg[25];
    if (__builtin_expect(r25 == 0, 1)) return DrawMode(vdp, r, line);
    if ((r25 & 0x08) && (vdp.ScrMODE == MODE_GRAPHIC6 || vdp.ScrMODE == MODE_GRAPHIC7)) {
        if (r25 & 0x10)
            DrawYjkYae(vdp, r, line);
        else
            DrawYjk(vdp, r, line);
    } else {
        DrawMode(vdp, r, line);
    }
    if (r25 & 0x02) MaskLeftColumn(vdp, r, line);
}

void BlinkStep(Vdp& vdp, Renderer& r) {
    if (r.BlinkCount != 0) {
        --r.BlinkCount;
        return;
    }
    r.BlinkPhase ^= 1;
    const uint8_t periods = vdp.VdpReg[13];
    if (periods == 0) {
        vdp.BlinkFore = vdp.ForeColor;
        vdp.BlinkBack = vdp.BorderColor;
        return;
    }
    r.BlinkCount = 10 * (r.BlinkPhase == 0 ? (periods >> 4) : (periods & 15));
    if (r.BlinkCount == 0) return;
    if (r.BlinkPhase == 1) {
        vdp.BlinkFore = vdp.ForeColor;
        vdp.BlinkBack = vdp.BorderColor;
    } else {
        vdp.BlinkFore = vdp.VdpReg[12] >> 4;
        vdp.BlinkBack = vdp.VdpReg[12] & 15;
    }
}

void DrawText1(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginLine(vdp, r, line, border);
    if (!out) return;
    if (!DisplayEnabled(vdp)) return Fill(out, 256, border);
    Fill(out, 9, border);
    Fill(out + 249, 7, border);
    const Pixel fg = vdp.PalPixel[vdp.ForeColor];
    const int ls = ScrolledLine(vdp, line);
    const uint32_t names = vdp.ChrTab + (ls >> 3) * 40;
    const uint32_t patterns = vdp.ChrGen + (ls & 7);
    Pixel* o = out + 9;
    for (int c = 0; c < 40; ++c, o += 6) {
        const unsigned bits = Vram(vdp, patterns + Vram(vdp, names + c) * 8);
        for (int i = 0; i < 6; ++i) o[i] = (bits & (0x80 >> i)) ? fg : border;
    }
}

void DrawText2(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginLine(vdp, r, line, border);
    if (!out) return;
    if (!DisplayEnabled(vdp)) return Fill(out, 256, border);
    Fill(out, 9, border);
    Fill(out + 249, 7, border);
    const int ls = ScrolledLine(vdp, line);
    const int row = ls >> 3;
    const uint32_t names = vdp.ChrTab + ((row * 80) & vdp.ChrTabMask);
    const uint32_t blinks = vdp.ColTab + ((row * 10) & vdp.ColTabMask);
    const uint32_t patterns = vdp.ChrGen + (ls & 7);
    // The pixel of each pair of pattern bits (left bit high), for normal and blinking cells.
    const Pixel normalFg = vdp.PalPixel[vdp.ForeColor], normalBg = border;
    const Pixel blinkFg = vdp.PalPixel[vdp.BlinkFore], blinkBg = vdp.PalPixel[vdp.BlinkBack];
    const uint16_t mask = PairMask(vdp.Format);
    const Pixel normalMix = AveragePixels(normalFg, normalBg, mask);
    const Pixel blinkMix = AveragePixels(blinkFg, blinkBg, mask);
    const Pixel pairs[2][4] = {{normalBg, normalMix, normalMix, normalFg},
                               {blinkBg, blinkMix, blinkMix, blinkFg}};
    unsigned attr = 0;
    Pixel* o = out + 9;
    for (int c = 0; c < 80; ++c, o += 3) {
        if ((c & 7) == 0) attr = Vram(vdp, blinks + (c >> 3));
        const Pixel* pair = pairs[(attr >> 7) & 1];
        attr <<= 1;
        const unsigned bits = Vram(vdp, patterns + Vram(vdp, names + c) * 8);
        o[0] = pair[bits >> 6];
        o[1] = pair[(bits >> 4) & 3];
        o[2] = pair[(bits >> 2) & 3];
    }
}

void DrawGraphic1(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginLine(vdp, r, line, border);
    if (!out) return;
    if (!DisplayEnabled(vdp)) return Fill(out, 256, border);
    const int ls = ScrolledLine(vdp, line);
    const uint32_t names = vdp.ChrTab + (ls >> 3) * 32;
    const uint32_t patterns = vdp.ChrGen + (ls & 7);
    // Locals, so that the stores into the picture cannot be taken for changes to the VDP (the
    // palette is read once, into the word-pair table, where the row starts on a word boundary).
    const uint8_t* vram = vdp.VRAM;
    const uint32_t mask = vdp.VramMask, colours = vdp.ColTab;
    const Pixel* pal = vdp.PalPixel;
    // The 32 names, 32 colour bytes and 256 pattern rows of the line as pointers when none of
    // them wraps at the end of VRAM (tables on their natural boundaries never do).
    const uint8_t* nameRow = VramRun(vdp, names, 32);
    const uint8_t* colourTable = VramRun(vdp, colours, 32);
    const uint8_t* patternRows = VramRun(vdp, patterns, 255 * 8 + 1);
    if (nameRow && colourTable && patternRows) {
        PatternRow(r, out, pal, [=](int c, unsigned& bits, unsigned& colour) {
            const unsigned code = nameRow[c];
            colour = colourTable[code >> 3];
            bits = patternRows[code * 8];
        });
    } else {
        PatternRow(r, out, pal, [=](int c, unsigned& bits, unsigned& colour) {
            const unsigned code = vram[(names + c) & mask];
            colour = vram[(colours + (code >> 3)) & mask];
            bits = vram[(patterns + code * 8) & mask];
        });
    }
    ScrollBackground(vdp, r, out);
    Mode1Sprites(vdp, r, ls, out);
}

namespace {

// GRAPHIC2 and GRAPHIC3: patterns and colours per screen third and pixel row, folded by the
// table masks.
void Graphic2Background(const Vdp& vdp, Renderer& r, int ls, Pixel* out) {
    const uint32_t names = vdp.ChrTab + (ls >> 3) * 32;
    const uint32_t third = (ls & 7) + (ls & 0xC0) * 32;
    const uint8_t* vram = vdp.VRAM;
    const uint32_t mask = vdp.VramMask;
    const uint32_t colours = vdp.ColTab, colourMask = vdp.ColTabMask;
    const uint32_t patterns = vdp.ChrGen, patternMask = vdp.ChrGenMask;
    const Pixel* pal = vdp.PalPixel;
    PatternRow(r, out, pal, [=](int c, unsigned& bits, unsigned& colour) {
        const uint32_t i = third + vram[(names + c) & mask] * 8;
        colour = vram[(colours + (i & colourMask)) & mask];
        bits = vram[(patterns + (i & patternMask)) & mask];
    });
}

} // namespace

void DrawGraphic2(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginLine(vdp, r, line, border);
    if (!out) return;
    if (!DisplayEnabled(vdp)) return Fill(out, 256, border);
    const int ls = ScrolledLine(vdp, line);
    Graphic2Background(vdp, r, ls, out);
    ScrollBackground(vdp, r, out);
    Mode1Sprites(vdp, r, ls, out);
}

void DrawMulticolor(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginLine(vdp, r, line, border);
    if (!out) return;
    if (!DisplayEnabled(vdp)) return Fill(out, 256, border);
    const int ls = ScrolledLine(vdp, line);
    const uint32_t names = vdp.ChrTab + (ls >> 3) * 32;
    const uint32_t patterns = vdp.ChrGen + ((ls & 0x1C) >> 2);
    for (int c = 0; c < 32; ++c) {
        const unsigned b = Vram(vdp, patterns + Vram(vdp, names + c) * 8);
        Fill(out + 8 * c, 4, vdp.PalPixel[b >> 4]);
        Fill(out + 8 * c + 4, 4, vdp.PalPixel[b & 15]);
    }
    ScrollBackground(vdp, r, out);
    Mode1Sprites(vdp, r, ls, out);
}

void DrawGraphic3(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginBitmapLine(vdp, r, line, border);
    if (!out) return;
    Graphic2Background(vdp, r, ScrolledLine(vdp, line), out);
    ScrollBackground(vdp, r, out);
    const Pixel* pal = vdp.PalPixel;
    MergeSprites(r, out, [pal](unsigned c) { return pal[c]; });
}

void DrawGraphic4(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginBitmapLine(vdp, r, line, border);
    if (!out) return;
    const uint32_t a = BitmapLine(vdp, line, 128, 0x7FFF);
    const uint8_t* v = LineNibbles(vdp, r, a, HScroll(vdp, true));
    const Pixel* pal = vdp.PalPixel;
    if (WordAligned(out) && WordAligned(v)) {
        // Each byte is a pixel pair, one word from a table that follows the palette; in the
        // groups that the sprites may have written, their colours first take the place of the
        // picture's.
        const uint32_t* pairs = NibblePairs(r, pal);
        const SpriteGroups g = GroupsOf(r.Sprites, 16);
        Graphic4Run(out, v, g.From, pairs);
        if (g.From < 256) {
            Graphic4SpriteRun(out + g.From, v + g.From / 2, r.SpriteRow + SpriteRowOffset + g.From,
                              g.To - g.From, pairs);
            Graphic4Run(out + g.To, v + g.To / 2, 256 - g.To, pairs);
        }
        ClearSpritesOutside(r);
        return;
    }
    for (int x = 0; x < 128; ++x) {
        const unsigned b = v[x];
        out[2 * x] = pal[b >> 4];
        out[2 * x + 1] = pal[b & 15];
    }
    MergeSprites(r, out, [pal](unsigned c) { return pal[c]; });
}

void DrawGraphic5(Vdp& vdp, Renderer& r, int line) {
    UpdateColour0(vdp);
    const Pixel border = vdp.PalPixel[vdp.BorderColor & 3];
    Pixel* out = BeginBitmapLine(vdp, r, line, border);
    if (!out) return;
    const uint32_t a = BitmapLine(vdp, line, 128, 0x7FFF);
    const uint8_t* s = r.SpriteRow + SpriteRowOffset;
    const Pixel* pal = vdp.PalPixel;
    const uint8_t* v = LineNibbles(vdp, r, a, HScroll(vdp, true));
    const uint16_t mask = PairMask(vdp.Format);
    if (WordAligned(out) && WordAligned(v)) {
        // Each byte is two pixel pairs, their means one word from a table that follows
        // palette entries 0 to 3; the sprites go over it.
        if (PaletteChanged(pal, r.QuarterPalette.data(), 2)) {
            for (int b = 0; b < 256; ++b)
                r.QuarterPair[b] = AveragePixels(pal[b >> 6], pal[(b >> 4) & 3], mask) |
                                   uint32_t(AveragePixels(pal[(b >> 2) & 3], pal[b & 3], mask))
                                       << 16;
        }
        Graphic4Run(out, v, 256, r.QuarterPair.data());
        MergeSprites(r, out, [pal](unsigned c) { return pal[c]; });
        return;
    }
    // The mean pixel of each pair of 2-bit pixels, looked up by the four bits of the pair.
    Pixel pairs[16];
    for (int n = 0; n < 16; ++n) pairs[n] = AveragePixels(pal[n >> 2], pal[n & 3], mask);
    for (int x = 0; x < 256; x += 2) {
        const unsigned b = v[x / 2];
        out[x] = s[x] ? pal[s[x]] : pairs[b >> 4];
        out[x + 1] = s[x + 1] ? pal[s[x + 1]] : pairs[b & 15];
    }
}

void DrawGraphic6(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = PaletteBorder(vdp);
    Pixel* out = BeginBitmapLine(vdp, r, line, border);
    if (!out) return;
    const uint32_t a = BitmapLine(vdp, line, 256, 0xFFFF);
    const uint8_t* s = r.SpriteRow + SpriteRowOffset;
    const Pixel* pal = vdp.PalPixel;
    // Each byte holds a pixel pair: its mean comes from a table that follows the palette.
    if (!std::equal(pal, pal + 16, r.PairPalette.begin())) {
        std::copy(pal, pal + 16, r.PairPalette.begin());
        const uint16_t mask = PairMask(vdp.Format);
        for (int b = 0; b < 256; ++b)
            r.PairPixel[b] = AveragePixels(pal[b >> 4], pal[b & 15], mask);
    }
    const Pixel* pairs = r.PairPixel.data();
    const uint8_t* v = LineBytes(vdp, r, a, HScroll(vdp, true));
    if (WordAligned(out) && WordAligned(v)) return BytePixelLine<SpritePairBytes>(r, out, v, pairs);
    for (int x = 0; x < 256; ++x) out[x] = s[x] ? pal[s[x]] : pairs[v[x]];
}

void DrawGraphic7(Vdp& vdp, Renderer& r, int line) {
    const Pixel border = r.BytePixel[vdp.VdpReg[7]];
    Pixel* out = BeginBitmapLine(vdp, r, line, border);
    if (!out) return;
    const uint32_t a = BitmapLine(vdp, line, 256, 0xFFFF);
    const uint8_t* v = LineBytes(vdp, r, a, HScroll(vdp, true));
    const Pixel* bp = r.BytePixel.data();
    if (WordAligned(out) && WordAligned(v)) {
        // Eight pixels at a time; in the groups that the sprites may have written, their colour
        // bytes first take the place of the picture's.
        BytePixelLine<SpriteColorBytes>(r, out, v, bp);
        return;
    }
    for (int x = 0; x < 256; ++x) out[x] = bp[v[x]];
    MergeSprites(r, out, [bp](unsigned c) { return bp[SpriteColorBytes[c]]; });
}

void DrawYjk(Vdp& vdp, Renderer& r, int line) {
    DrawYjkLine<false>(vdp, r, line);
}

void DrawYjkYae(Vdp& vdp, Renderer& r, int line) {
    DrawYjkLine<true>(vdp, r, line);
}
