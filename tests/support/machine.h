// A machine built from memory alone: RAM, VRAM, the start-up memory map and an optional main
// ROM image, without files and without running start-up. Everything is freed with the machine.
#pragma once

#include <cstring>
#include <memory>

#include "core/machine.h"
#include "core/memory.h"
#include "core/startup.h"
#include "video/vdp.h"

struct TestMachine {
    std::unique_ptr<Machine> owner = std::make_unique<Machine>();
    Machine& m = *owner;

    explicit TestMachine(int ramPages = 8, int vramPages = 8, bool msx2plus = false) {
        m.settings.RAMPages = ramPages;
        m.settings.VRAMPages = vramPages;
        m.mem.RamMask = static_cast<uint8_t>(ramPages - 1);
        m.mem.EmptyPage = FreeListAlloc(m.freeList, 16384, 0xFF);
        ClearMemoryMap(m.mem);
        m.mem.RamBuffer = FreeListAlloc(m.freeList, size_t(ramPages) * 16384, 0xFF);
        m.vdp.VRAM = FreeListAlloc(m.freeList, size_t(vramPages) * 16384, 0);
        m.vdp.VramPages = vramPages;
        m.vdp.VramMask = uint32_t(vramPages) * 16384 - 1;
        InitMemoryMap(m.mem);
        ResetVdp(m, msx2plus ? VDP_V9958 : VDP_V9938);
        m.cpu.TickPeriod = 160;
    }
    ~TestMachine() { FreeListRelease(m.freeList); }

    // A 32 KB main ROM whose every byte is its page number (0x00..0x03) in slot 0.
    uint8_t* AddMainRom() {
        uint8_t* rom = FreeListAlloc(m.freeList, 32768, 0);
        for (int p = 0; p < 4; p++) std::memset(rom + p * 8192, p, 8192);
        MapImage(m.mem, 0, 0, 0, rom, 32768);
        RefreshReadPages(m.mem);
        return rom;
    }
    uint8_t Read(uint16_t addr) const { return MemRead(m.mem, addr); }
};
