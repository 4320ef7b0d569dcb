// The screen's pixel format. Every colour the renderers write (palette pixels, GRAPHIC7 byte
// pixels) is converted once into the 16-bit format of the screen surface; the line renderers
// then only copy finished pixels. The handheld's surface is 5-6-5 RGB, which is also what the
// desktop front end asks SDL for and what runs without a screen use; a desktop display may
// still hand out another 16-bit format (5-5-5), so the conversion follows the surface.
#pragma once

#include <cstdint>

using Pixel = uint16_t;

// Where 8-bit components go in a pixel, as SDL describes a surface: per component the low bits
// dropped and the place of the rest, and the alpha bits that are always set.
struct PixelFormat {
    uint8_t Rloss = 3, Gloss = 2, Bloss = 3;
    uint8_t Rshift = 11, Gshift = 5, Bshift = 0;
    uint16_t Amask = 0;
};

// 8-bit red, green and blue to a pixel of the format, as SDL_MapRGB does.
constexpr Pixel MapPixel(const PixelFormat& f, int r, int g, int b) {
    return static_cast<Pixel>(((r & 0xFF) >> f.Rloss) << f.Rshift |
                              ((g & 0xFF) >> f.Gloss) << f.Gshift |
                              ((b & 0xFF) >> f.Bloss) << f.Bshift | f.Amask);
}

// 8-bit red, green and blue to a 5-6-5 pixel (the top bits of each component).
constexpr Pixel MapPixel(int r, int g, int b) {
    return MapPixel(PixelFormat{}, r, g, b);
}

// The lowest bit of each colour field (and the alpha bits) cleared: 0xF7DE for 5-6-5, 0xFBDE
// for 5-5-5.
constexpr uint16_t PairMask(const PixelFormat& f) {
    return static_cast<uint16_t>(
        ~((1u << f.Rshift) | (1u << f.Gshift) | (1u << f.Bshift) | f.Amask));
}

// The colour of two pixels side by side seen as one: each component is the mean of the two,
// rounded down. The common bits plus half the differing ones, with the lowest bit of each
// component masked off before the shift (mask: PairMask of the pixels' format) so that no
// component borrows from its neighbour.
constexpr Pixel AveragePixels(Pixel a, Pixel b, uint16_t mask = PairMask(PixelFormat{})) {
    return static_cast<Pixel>((a & b) + (((a ^ b) & mask) >> 1));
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
