// Helpers shared by the media tests: a private scratch folder per test and small file tools.
#pragma once

#include "media/disk.h"
#include "tests/support/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs kivo-headless in the folder with these arguments (its own and the machine's), in the UTC
// time zone and stopped after 120 s should it hang; returns its exit status (124 for a hang)
// and, with `err`, its standard error.
inline int RunHeadless(const ScratchDir& dir, const std::string& args, std::string* err = nullptr) {
    const std::string command = "cd '" + dir.Path() + "' && TZ=UTC0 timeout 120 " KIVO_RUNNER "'" +
                                KIVO_BINARY_DIR "/kivo-headless' " + args + " >/dev/null 2>" +
                                (err ? "err.txt" : "/dev/null");
    const int status = std::system(command.c_str());
    if (err) {
        const std::vector<uint8_t> text = ReadFile(dir.File("err.txt"));
        err->assign(text.begin(), text.end());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every byte of a pattern image tells its sector and offset.
inline uint8_t PatternByte(uint32_t sector, uint32_t offset) {
    // The last term sets the two halves of a sector apart: sector 5 starts with 35, and its offset
    // 256 gives 38. Values repeat after 256 sectors, since 256 * 7 is a multiple of 256.
    return static_cast<uint8_t>(sector * 7 + offset + (offset >> 8) * 3);
}

inline std::vector<uint8_t> PatternImage(uint32_t sectors) {
    std::vector<uint8_t> image(sectors * SECTOR_SIZE);
    for (uint32_t s = 0; s < sectors; ++s)
        for (uint32_t i = 0; i < SECTOR_SIZE; ++i) image[s * SECTOR_SIZE + i] = PatternByte(s, i);
    return image;
}

// The image a format must produce, built from the layout rules independently of the code.
inline std::vector<uint8_t> FormattedImage(bool doubleSided) {
    const int total = doubleSided ? 1440 : 720, fat = doubleSided ? 3 : 2;
    const uint8_t media = doubleSided ? 0xF9 : 0xF8;
    // Whatever the steps below don't overwrite stays 0xFF, which is the whole data area.
    std::vector<uint8_t> image(total * SECTOR_SIZE, 0xFF);
    // Words are stored low byte first: 0x00, 0x02 is 512 bytes per sector, and a total of 1440
    // (0x05A0) becomes 0xA0, 0x05.
    const uint8_t header[0x1E] = {0xEB,
                                  0xFE,
                                  0x90,
                                  'K',
                                  'i',
                                  'v',
                                  'o',
                                  'd',
                                  'i',
                                  's',
                                  'k',
                                  0x00,
                                  0x02,
                                  0x02,
                                  0x01,
                                  0x00,
                                  0x02,
                                  112,
                                  0x00,
                                  static_cast<uint8_t>(total),
                                  static_cast<uint8_t>(total >> 8),
                                  media,
                                  static_cast<uint8_t>(fat),
                                  0x00,
                                  0x09,
                                  0x00,
                                  static_cast<uint8_t>(doubleSided ? 2 : 1),
                                  0x00,
                                  0x00,
                                  0x00};
    std::memcpy(image.data(), header, sizeof header);
    // The rest of the boot sector is copied from the template, so only the first 30 bytes are
    // spelled out here.
    std::memcpy(image.data() + 0x1E, BootSectorTemplate + 0x1E, SECTOR_SIZE - 0x1E);
    // Sector 0 is the boot sector; s runs on through both FAT copies without a reset.
    int s = 1;
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < fat; ++i, ++s) {
            std::fill_n(&image[s * SECTOR_SIZE], SECTOR_SIZE, 0);
            // Only the first sector of each copy holds the two reserved FAT12 entries, for example
            // F9 FF FF; zeros mark the other clusters free.
            if (i == 0) {
                image[s * SECTOR_SIZE] = media;
                image[s * SECTOR_SIZE + 1] = 0xFF;
                image[s * SECTOR_SIZE + 2] = 0xFF;
            }
        }
    // The root directory follows the FATs: 112 entries of 32 bytes fill 7 sectors. Double-sided, s
    // is 1 + 2 * 3 = 7 here, so data starts at sector 14; single-sided it is 5, and data starts at
    // 12.
    std::fill_n(&image[s * SECTOR_SIZE], 7 * SECTOR_SIZE, 0);
    return image;
}
