// Screenshots: a frame buffer written as an 8-bit RGB PNG file.
#pragma once

#include <cstdint>

#include "video/pixel.h"

// Write a width x height frame of 5-6-5 pixels (rows without gaps) to `path`, each component
// widened to 8 bits. Returns false when the file cannot be created or written.
bool WritePng(const char* path, const Pixel* pixels, int width, int height);
