// Reading the PNG screenshots back (the runner's, RetroArch's), for comparisons with golden images.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// libpng reports errors by longjmp: everything to release is created before the setjmp.
inline bool ReadRows(png_structp png, png_infop info, FILE* f, Image& img) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8)
        return false;
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
    for (int y = 0; y < img.height; ++y)
        png_read_row(png, img.rgb.data() + static_cast<size_t>(y) * img.width * 3, nullptr);
    return true;
}

// Reads an 8-bit RGB PNG; an empty image when the file is missing or of another kind.
inline Image ReadPng(const std::string& path) {
    Image img;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!ReadRows(png, info, f, img)) img = Image{};
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return img;
}

// The number of pixels in which two images differ, and the first of them (y * width + x, or
// -1); images of different sizes differ everywhere.
inline int PixelsDiffering(const Image& a, const Image& b, int& first) {
    first = -1;
    if (a.width != b.width || a.height != b.height) {
        first = 0;
        return a.width * a.height;
    }
    int differ = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) {
            if (first < 0) first = static_cast<int>(i / 3);
            ++differ;
        }
    return differ;
}
