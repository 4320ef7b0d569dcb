// Hardware sprites: 32 sprites overlaid on the picture, drawn line by line, and the collision
// test run once per frame.
//
// Sprite mode 1 (the MSX1 sprites, with GRAPHIC1, GRAPHIC2 and MULTICOLOR) draws straight into
// the output row. Sprite mode 2 (GRAPHIC3 and the bitmap modes) first collects the colours of a
// line into a row buffer, which the renderer then merges with the background.
#pragma once

#include <cstdint>

#include "video/pixel.h"

struct Vdp;

// The row buffer of sprite mode 2: one colour per position, position 32 + x belongs to display
// pixel x; positions outside 32..287 catch the parts of sprites beyond the display edges.
constexpr int SpriteRowSize = 304;
constexpr int SpriteRowOffset = 32;

// Draw the mode-1 sprites of the scrolled display line into the 256 pixels at rowStart.
void DrawSpritesMode1(const Vdp& vdp, int spriteLine, Pixel* rowStart);
// The positions of the row buffer that a line's sprites may have written: Begin to End - 1.
struct SpriteSpan {
    int Begin = SpriteRowSize;
    int End = 0;
    bool Empty() const { return Begin >= End; }
};

// Put the mode-2 sprite colours of display line `line` (not scrolled) into the row buffer,
// which must be all zero. Returns the span written; the caller clears that span again before
// the next line, and only merges it, so lines without sprites cost neither a clear nor a merge.
SpriteSpan CollectSpritesMode2(const Vdp& vdp, int line, uint8_t* buffer);
// Once per frame: the collision test over the whole attribute table (S#0 bit 5).
void CheckSprites(Vdp& vdp);
