// The line renderers: every display line of a drawn frame becomes one row of the 320 x 240
// frame buffer, with borders around the 256-pixel display area. Each screen mode has its own
// renderer; sprites are merged by the operations of video/sprites.h.
#pragma once

#include <array>
#include <cstdint>

#include "video/pixel.h"
#include "video/sprites.h"

struct Vdp;

constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 240;

// The pixel of each GRAPHIC7 colour byte (bits 7-5 green, 4-2 red, 1-0 blue): 64 colours, as
// the lowest bit of green and of red is not shown.
constexpr std::array<Pixel, 256> MakeBytePixel() {
    std::array<Pixel, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = MapPixel(((b >> 3) & 3) * 85, (b >> 6) * 85, (b & 3) * 85);
    return t;
}

// State of the picture side of the VDP that is not programmer-visible.
struct Renderer {
    Pixel* FrameBuffer = nullptr; // ScreenWidth x ScreenHeight pixels, owned by the front end
    int TopLine = 18;             // frame-buffer row of display line 0, fixed at line 0
    int BlinkCount = 0;           // frames left in the current TEXT2 blink phase
    int BlinkPhase = 0;           // 0: alternate colours shown, 1: normal colours
    std::array<Pixel, 256> BytePixel = MakeBytePixel(); // pixel of each GRAPHIC7 colour byte
    alignas(8) uint8_t SpriteRow[SpriteRowSize] = {};   // sprite-mode-2 colours of the line
    SpriteSpan Sprites;     // the part of SpriteRow that may hold colours; the rest is zero
    SpriteLines SpriteList; // the sprites of each line, from the attribute table
    // GRAPHIC6: the mean pixel of the two palette colours of each byte, and the palette pixels
    // it was built from (rebuilt when they differ; all zero at first, which the table fits).
    std::array<Pixel, 256> PairPixel{};
    std::array<Pixel, 16> PairPalette{};
    // GRAPHIC4: the two palette pixels of each byte as one word (the left one in the low half),
    // and the palette pixels it was built from, two to a word (all zero at first, as above).
    std::array<uint32_t, 256> NibblePair{};
    std::array<uint32_t, 8> NibblePalette{};
    // GRAPHIC5: the means of the two pairs of 2-bit pixels of each byte as one word (the left
    // one in the low half), and palette pixels 0 to 3 it was built from, two to a word (all
    // zero at first, as above).
    std::array<uint32_t, 256> QuarterPair{};
    std::array<uint32_t, 2> QuarterPalette{};
    uint32_t PalettePairs[16] = {}; // the palette pixels of the line, each twice in a word
    // The background palette pixel of each colour byte (its low four bits) four times in a
    // doubleword (two words per byte), and the palette pixels they were built from, two to a
    // word (all zero at first, as above).
    alignas(8) uint32_t PaletteQuads[512] = {};
    uint32_t QuadPalette[8] = {};
    // A horizontally scrolled line: the picture bytes as the display shows them (the bitmap
    // modes; GRAPHIC4 and GRAPHIC5 gather one byte more under an odd scroll), and pixels set aside
    // before they are moved into place (the pattern modes' background, the YJK groups when the
    // scroll is no multiple of 4).
    alignas(8) uint8_t ScrollBytes[257] = {};
    alignas(8) Pixel ScrollPixels[256] = {};
};

// GRAPHIC7 colour byte (bits 7-5 green, 4-2 red, 1-0 blue) used for sprite colour c.
extern const uint8_t SpriteColorBytes[16];

// Draw display line `line` (0..255) of the current screen mode.
void RenderLine(Vdp& vdp, Renderer& r, int line);
// Place display line `line` in the frame buffer and draw its borders (and the rows above the
// display at line 0, below it at the last line). Returns display pixel 0 of the row, or null
// when the row lies below the frame buffer. The renderers that show palette pixels bring the
// pixel of colour 0 up to date before it; GRAPHIC7 shows none.
Pixel* BeginLine(Vdp& vdp, Renderer& r, int line, Pixel borderPixel);
// Start of every frame: the TEXT2 blink countdown, phase and blink colours.
void BlinkStep(Vdp& vdp, Renderer& r);

void DrawText1(Vdp& vdp, Renderer& r, int line);
void DrawText2(Vdp& vdp, Renderer& r, int line);
void DrawGraphic1(Vdp& vdp, Renderer& r, int line);
void DrawGraphic2(Vdp& vdp, Renderer& r, int line);
void DrawMulticolor(Vdp& vdp, Renderer& r, int line);
void DrawGraphic3(Vdp& vdp, Renderer& r, int line);
void DrawGraphic4(Vdp& vdp, Renderer& r, int line);
void DrawGraphic5(Vdp& vdp, Renderer& r, int line);
void DrawGraphic6(Vdp& vdp, Renderer& r, int line);
void DrawGraphic7(Vdp& vdp, Renderer& r, int line);
void DrawYjk(Vdp& vdp, Renderer& r, int line);
void DrawYjkYae(Vdp& vdp, Renderer& r, int line);
