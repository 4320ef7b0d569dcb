// Helpers for the cartridge and state file tests: scratch folders, image builders and a machine
// assembled by hand (memories, a main ROM, the memory map) without running start-up.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include "core/cartridge.h"
#include "core/machine.h"
#include "core/memory.h"
#include "core/startup.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"
#include "video/vdp.h"

// An image of `blocks` 8 KB blocks, every byte of block b equal to b, with "AB" at `header`
// (0 or 0x4000; any other value: no header).
inline std::vector<uint8_t> NumberedImage(size_t blocks, size_t header = 0) {
    std::vector<uint8_t> img(blocks * CART_BLOCK);
    for (size_t i = 0; i < img.size(); i++) img[i] = static_cast<uint8_t>(i / CART_BLOCK);
    if (header + 2 <= img.size() && (header == 0 || header == 0x4000)) {
        img[header] = 'A';
        img[header + 1] = 'B';
    }
    return img;
}

// A machine with its memories, a 32 KB main ROM in slot 0 (byte i holds i * 7) and the
// start-up memory map, but no ROM files and no CPU run.
struct BareMachine : TestMachine {
    explicit BareMachine(int ramPages = 8, int vramPages = 8) : TestMachine(ramPages, vramPages) {
        m.settings.RomMapperA = MAPPER_GENERIC8;
        m.settings.RomMapperB = MAPPER_GENERIC8;
        m.roms.MainRom = FreeListAlloc(m.freeList, 0x8000, 0);
        for (int i = 0; i < 0x8000; i++) m.roms.MainRom[i] = static_cast<uint8_t>(i * 7);
        MapImage(m.mem, 0, 0, 0, m.roms.MainRom, 0x8000);
        RefreshReadPages(m.mem);
    }

    // Writes `img` to a file in `dir` and loads it into `slot`.
    bool Insert(const ScratchDir& dir, const std::vector<uint8_t>& img, int slot = 0,
                uint8_t type = MAPPER_GENERIC8) {
        std::string name = dir.File(slot ? "b.rom" : "a.rom");
        WriteFile(name, img);
        (slot ? m.settings.RomMapperB : m.settings.RomMapperA) = type;
        return LoadCartridge(m, name.c_str(), slot);
    }

    // The block of slot's image that an 8 KB page pointer shows: -1 for the empty page, -2 for
    // anything else.
    int BlockOf(int slot, const uint8_t* p) const {
        const Cartridge& c = m.cart.Slot[slot];
        if (IsEmptyPage(m.mem, p)) return -1;
        if (c.CartRom && p >= c.CartRom && p < c.CartRom + size_t(c.RomBlocks) * CART_BLOCK &&
            (p - c.CartRom) % CART_BLOCK == 0)
            return static_cast<int>((p - c.CartRom) / CART_BLOCK);
        return -2;
    }
    // Slot map page `page` (0-7) of cartridge slot `slot`.
    int MapBlock(int slot, int page) const {
        return BlockOf(slot, m.mem.MemMap[slot + 1][0][page]);
    }
    // What the CPU sees at page `page`, as a block of slot's image.
    int CpuBlock(int slot, int page) const { return BlockOf(slot, m.mem.ReadPage[page]); }
};
