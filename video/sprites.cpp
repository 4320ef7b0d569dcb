// Sprites, line by line, and the per-frame collision test.
#include "video/sprites.h"

#include <algorithm>
#include <cstring>

#include "video/vdp.h"

namespace {

// The sprites found on one line, in attribute-table order.
struct LineSprites {
    int Count = 0;
    uint8_t Number[8];
    uint8_t Row[8];
};

int SpriteSize(const Vdp& vdp) {
    return (vdp.VdpReg[1] & 0x02) ? 16 : 8;
}

uint8_t Vram(const Vdp& vdp, uint32_t offset) {
    return vdp.VRAM[offset & vdp.VramMask];
}

// Walks the attribute table from sprite 0 up to the end marker and keeps the first `limit`
// sprites that cover line L. `scroll` is subtracted from each Y byte (sprite mode 2 places its
// sprites on display lines, sprite mode 1 on scrolled lines).
LineSprites ScanLine(const Vdp& vdp, int L, int endMarker, int limit, int scroll) {
    LineSprites found;
    const int h = SpriteSize(vdp);
    for (int n = 0; n < 32; ++n) {
        const int yByte = Vram(vdp, vdp.SprTab + 4 * n);
        if (yByte == endMarker) break;
        int y = (yByte - scroll) & 0xFF;
        if (y > 256 - h) y -= 256;
        if (y < L && L <= y + h) {
            found.Number[found.Count] = static_cast<uint8_t>(n);
            found.Row[found.Count] = static_cast<uint8_t>(L - y - 1);
            if (++found.Count == limit) break;
        }
    }
    return found;
}

// The pattern bits of row `row` of sprite pattern `name`, bit 15 leftmost.
unsigned PatternRow(const Vdp& vdp, int name, int row, int h) {
    if (h == 8) return Vram(vdp, vdp.SprGen + name * 8 + row) << 8;
    const uint32_t base = vdp.SprGen + (name & 0xFC) * 8 + row;
    return (Vram(vdp, base) << 8) | Vram(vdp, base + 16);
}

} // namespace

void DrawSpritesMode1(const Vdp& vdp, int spriteLine, Pixel* rowStart) {
    const int h = SpriteSize(vdp);
    const LineSprites found = ScanLine(vdp, spriteLine, 208, 4, 0);
    for (int k = found.Count - 1; k >= 0; --k) {
        const uint32_t attr = vdp.SprTab + 4 * found.Number[k];
        const int colour = Vram(vdp, attr + 3);
        int x = Vram(vdp, attr + 1);
        if (colour & 0x80) x -= 32; // early clock
        if (x > 255 || x <= -h || (colour & 15) == 0) continue;
        unsigned w = PatternRow(vdp, Vram(vdp, attr + 2), found.Row[k], h);
        const Pixel p = vdp.PalPixel[colour & 15];
        // Clip at both edges of the display.
        if (x < 0) {
            w = (w << -x) & 0xFFFF;
            x = 0;
        }
        Pixel* out = rowStart + x;
        for (int i = 0; w != 0 && x + i < 256; ++i, w = (w << 1) & 0xFFFF)
            if (w & 0x8000) out[i] = p;
    }
}

SpriteSpan CollectSpritesMode2(const Vdp& vdp, int line, uint8_t* buffer) {
    SpriteSpan span;
    if (vdp.VdpReg[8] & 0x02) return span;
    const int h = SpriteSize(vdp);
    const LineSprites found = ScanLine(vdp, line, 216, 8, vdp.VdpReg[23]);
    bool combine = false;
    for (int k = found.Count - 1; k >= 0; --k) {
        const int n = found.Number[k];
        const uint32_t attr = vdp.SprTab + 4 * n;
        const int c = Vram(vdp, vdp.SprTab - 512 + 16 * n + found.Row[k]);
        const uint8_t colour = c & 15;
        if (colour != 0) {
            // Without early clock the sprite X is 32 positions into the buffer.
            const int at = Vram(vdp, attr + 1) + ((c & 0x80) ? 0 : SpriteRowOffset);
            uint8_t* out = buffer + at;
            unsigned w = PatternRow(vdp, Vram(vdp, attr + 2), found.Row[k], h);
            if (w != 0) {
                span.Begin = std::min(span.Begin, at);
                span.End = std::max(span.End, at + 16);
            }
            for (int i = 0; w != 0; ++i, w = (w << 1) & 0xFFFF) {
                if (!(w & 0x8000)) continue;
                out[i] = combine ? (out[i] | colour) : colour;
            }
        }
        combine = (c & 0x40) != 0;
    }
    return span;
}

void CheckSprites(Vdp& vdp) {
    vdp.VdpStatus[0] = (vdp.VdpStatus[0] & ~0x60) | 0x1F;
    const int h = SpriteSize(vdp);
    const bool all = (vdp.VdpReg[8] & 0x20) != 0;
    int n = 0;
    while (n < 32 && Vram(vdp, vdp.SprTab + 4 * n) != 208) ++n;

    for (int i = 0; i < n; ++i) {
        const uint32_t ai = vdp.SprTab + 4 * i;
        if (!all && (Vram(vdp, ai + 3) & 15) == 0) continue;
        for (int j = i + 1; j < n; ++j) {
            const uint32_t aj = vdp.SprTab + 4 * j;
            if (!all && (Vram(vdp, aj + 3) & 15) == 0) continue;
            int dy = (Vram(vdp, ai) - Vram(vdp, aj)) & 0xFF;
            int dx = (Vram(vdp, ai + 1) - Vram(vdp, aj + 1)) & 0xFF;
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
            int nameA = Vram(vdp, aj + 2), nameB = Vram(vdp, ai + 2);
            int rowA = rowJ, rowB = rowI;
            if (dx >= 257 - h) {
                dx = 256 - dx;
                nameA = Vram(vdp, ai + 2);
                nameB = Vram(vdp, aj + 2);
                rowA = rowI;
                rowB = rowJ;
            }
            for (int k = 0; k < h - dy; ++k) {
                const unsigned a = PatternRow(vdp, nameA, rowA + k, h);
                const unsigned b = PatternRow(vdp, nameB, rowB + k, h);
                if (a & (b >> dx)) {
                    vdp.VdpStatus[0] |= 0x20;
                    return;
                }
            }
        }
    }
}
