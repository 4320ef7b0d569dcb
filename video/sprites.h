// Hardware sprites: 32 sprites overlaid on the picture, drawn line by line, with the collision
// test of each display line.
//
// Sprite mode 1 (the MSX1 sprites, with GRAPHIC1, GRAPHIC2 and MULTICOLOR) draws straight into
// the output row. Sprite mode 2 (GRAPHIC3 and the bitmap modes) first collects the colours of a
// line into a row buffer, which the renderer then merges with the background.
//
// R#1 bit 1 picks 8 x 8 or 16 x 16 patterns, R#1 bit 0 magnifies them in both modes: each
// pattern pixel then covers 2 x 2 screen pixels, for the line scan, the drawing and the
// collision test alike.
#pragma once

#include <cstdint>

#include "video/pixel.h"

struct Vdp;

// The row buffer of sprite mode 2: one colour per position, position 32 + x belongs to display
// pixel x; positions outside 32..287 catch the parts of sprites beyond the display edges (a
// magnified 16 x 16 sprite reaches 32 positions past the right edge).
constexpr int SpriteRowSize = 320;
constexpr int SpriteRowOffset = 32;

// The sprites of every line, in attribute-table order, as the line scan finds them: built in one
// pass over the attribute table once its 32 Y bytes, the table's place, the sprite size and the
// scroll have stayed the same for a whole line, and kept while they stay so. Each line then
// looks its sprites up instead of scanning the table; while a program rewrites the table, lines
// scan it themselves.
struct SpriteLines {
    // The rest of the key: the end marker (208 in sprite mode 1, 216 in sprite mode 2; 0 for
    // none yet) in bits 0-7, R#1 bits 1 (16 x 16) and 0 (magnified) in bits 8-9, the scroll
    // subtracted from each Y byte (sprite mode 2: R#23) in bits 16-23, and in bit 24 whether
    // the lists below belong to the key (HeadBuilt).
    uint32_t Head = 0;
    uint32_t Table = 0; // SprTab
    // The attribute table as the last line saw it, all 128 bytes: a line that finds the same
    // words needs no closer look. Only the Y bytes belong to the key: when other bytes change,
    // the lists stay.
    alignas(4) uint32_t Attr[32] = {};
    // Entries 256 and 257: the line scanned last while the key changed, and the one after.
    uint8_t Count[258] = {};
    int Scanned = -1; // that line
    int Since = -1;   // the line that first saw the key
    // Each sprite of a line as 16 x its number + its pattern row (already divided by the
    // magnification): the place of its colour byte in the sprite-mode-2 colour table.
    uint16_t Entry[258][8] = {};
};
constexpr uint32_t HeadBuilt = 1u << 24;

// Draw the mode-1 sprites of the scrolled display line into the 256 pixels at rowStart.
void DrawSpritesMode1(const Vdp& vdp, SpriteLines& lines, int spriteLine, Pixel* rowStart);
// The positions of the row buffer that a line's sprites may have written: Begin to End - 1.
struct SpriteSpan {
    int Begin = SpriteRowSize;
    int End = 0;
    bool Empty() const { return Begin >= End; }
};

// Put the mode-2 sprite colours of display line `line` (not scrolled) into the row buffer,
// which must be all zero. Returns the span written; the caller clears that span again before
// the next line, and only merges it, so lines without sprites cost neither a clear nor a merge.
SpriteSpan CollectSpritesMode2(const Vdp& vdp, SpriteLines& lines, int line, uint8_t* buffer);
// Once per frame, on line 192: the fifth (ninth) sprite flag with its number (S#0 bits 6,
// 0-4).
void CheckSprites(Vdp& vdp);
// At the start of display line `line`: S#0 bit 5 (C) rises when two of the line's sprites, as
// the line draws them, put a pixel on the same display column. The VDP sets the flag while it
// draws, so it rises on the first such line, and again on a later line once read. `lines` is
// the renderer's list of each line's sprites, which the check shares.
void CheckSpriteLine(Vdp& vdp, SpriteLines& lines, int line);
