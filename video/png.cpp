// Screenshots through libpng.
#include "video/png.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace {

// libpng reports errors by longjmp; everything that must be released is created before setjmp
// and released on both paths.
bool WriteRows(FILE* file, png_structp png, png_infop info, const Pixel* pixels, int width,
               int height, std::vector<png_byte>& row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const Pixel* src = pixels + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = PixelRed(src[x]);
            row[3 * x + 1] = PixelGreen(src[x]);
            row[3 * x + 2] = PixelBlue(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool WritePng(const char* path, const Pixel* pixels, int width, int height) {
    if (!path || !pixels || width <= 0 || height <= 0) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    bool ok = png && info && WriteRows(file, png, info, pixels, width, height, row);
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // A full disk shows up only when the buffered data is flushed.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::remove(path);
    return ok;
}
