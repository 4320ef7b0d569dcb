// Hardware sprites: 32 sprites overlaid on the picture, drawn line by line, and the collision
// test run once per frame.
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

// Draw the mode-1 sprites of the scrolled display line into the 256 pixels at rowStart.
void DrawSpritesMode1(const Vdp& vdp, int spriteLine, Pixel* rowStart);
// Fill the row buffer with the mode-2 sprite colours of display line `line` (not scrolled).
void CollectSpritesMode2(const Vdp& vdp, int line, uint8_t* buffer);
// Once per frame: the sprite status of S#0, the fifth (ninth) sprite flag with its number
// (bits 6, 0-4) and the collision test over the whole attribute table (bit 5).
void CheckSprites(Vdp& vdp);
