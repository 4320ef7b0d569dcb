// Scratch folders for the machine tests, and ROM-like byte patterns.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/files.h"

// The machine reads its files from the current directory.
using TempDir = ScratchCwd;

// size bytes where byte i is (i * 7 + seed) & 0xFF: no two ROMs or pages look alike.
inline std::vector<uint8_t> Pattern(size_t size, int seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++) v[i] = uint8_t(i * 7 + seed + (i >> 13));
    return v;
}
