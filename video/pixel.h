// The screen's pixel format. Every colour the renderers write (palette pixels, GRAPHIC7 byte
// pixels) is converted once, here, into the 16-bit format of the screen surface; the line
// renderers then only copy finished pixels. The handheld's surface is 5-6-5 RGB, which is also
// what the desktop front end asks SDL for, so this is the one mapping of the whole program.
#pragma once

#include <cstdint>

using Pixel = uint16_t;

// 8-bit red, green and blue to a 5-6-5 pixel (the top bits of each component).
constexpr Pixel MapPixel(int r, int g, int b) {
    return static_cast<Pixel>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | ((b & 0xF8) >> 3));
}

// The colour of two 5-6-5 pixels side by side seen as one: each component is the mean of the
// two, rounded down. The common bits plus half the differing ones, with the lowest bit of each
// component masked off before the shift so that no component borrows from its neighbour.
constexpr Pixel AveragePixels(Pixel a, Pixel b) {
    return static_cast<Pixel>((a & b) + (((a ^ b) & 0xF7DE) >> 1));
}

// A 5-6-5 pixel back to 8-bit components, widened so that full intensity stays 255
// (used to write screenshots).
inline uint8_t PixelRed(Pixel p) {
    int v = (p >> 11) & 0x1F;
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
inline uint8_t PixelGreen(Pixel p) {
    int v = (p >> 5) & 0x3F;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}
inline uint8_t PixelBlue(Pixel p) {
    int v = p & 0x1F;
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
