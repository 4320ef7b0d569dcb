// The whole emulated MSX in one record. Each subsystem keeps its state in a member held by
// value; a program holds one Machine and passes it by reference, and a test builds a fresh one.
//
// Subsystems of other parts of the program add their member at the end of the record, one line
// each (see "Members of other subsystems" below).
#pragma once

#include <cstdint>

#include "core/battery.h"
#include "core/cartridge.h"
#include "core/memory.h"
#include "core/settings.h"
#include "handheld/platform.h"
#include "media/clock.h"
#include "media/disk.h"
#include "media/kanji.h"
#include "media/ppi.h"
#include "media/printer.h"
#include "media/tape.h"
#include "sound/output/sound.h"
#include "video/render.h"
#include "video/vdp.h"
#include "z80/cpu.h"

// Every block that start-up allocates and that lives until shutdown.
struct FreeList {
    static constexpr int MAX_BLOCKS = 256;
    void* Blocks[MAX_BLOCKS] = {};
    int Count = 0;
};

// The ROM images of the system set as loaded (null when absent).
struct RomSet {
    uint8_t* MainRom = nullptr;  // 32 KB, slot 0 pages 0-3 (patched with the BIOS traps)
    uint8_t* ExtRom = nullptr;   // 16 KB, slot 3-1 pages 0-1 (MSX2 and MSX2+)
    uint8_t* DiskRom = nullptr;  // 16 KB, slot 3-1 pages 2-3 (patched with the BDOS traps)
    uint8_t* Rs232Rom = nullptr; // 16 KB, slot 3-0 pages 2-3
    uint8_t* FmpacRom = nullptr; // 16 KB, slot 3-3 pages 2-3
};

struct Machine {
    Settings settings;
    CpuState cpu = {};
    MemoryMap mem;
    Vdp vdp;
    Ppi ppi;
    RomSet roms;
    FreeList freeList;

    // Game Master 2 SRAM (16 KB, both 4 KB banks mirrored), allocated only when a cartridge slot
    // has mapper type 6.
    uint8_t* GmSram = nullptr;
    uint8_t GmSramDirty = 0;
    uint32_t GmSramWrites = 0;        // writes to the SRAM so far (the battery save watches them)
    const char* ProgramName = "kivo"; // argv[0], for messages

    // Port-level latches.
    uint8_t OpllLatch = 0;  // MSX-MUSIC register last selected on port 0x7C
    uint8_t PsgLatch = 0;   // PSG register last selected on port 0xA0
    uint8_t PsgR15Copy = 0; // last value written to PSG register 15
    // Lines of joystick port 1 as the button poll last set them in joystick mode: bits 0-3 up,
    // down, left, right, bits 4 and 5 triggers A and B, 0 for pressed.
    uint8_t JoystickPort1 = 0x3F;

    // The scanline loop.
    int32_t ScanLine = 0;
    int32_t DisplayCycles = 160; // length of the current line's display half (160 or 170)
    uint8_t DisplayOn = 0;
    int32_t FrameSkipCount = 1;
    uint8_t AutofireCount = 0;
    uint8_t ExitRequest = 0;
    // Set with ExitRequest by the menu: the run ends, and the machine is set up and run again
    // from the settings (another cartridge, model or RAM size, or a reset).
    uint8_t RestartRequest = 0;
    // Set while RunFrame runs the machine for a front end that drives it one frame at a time:
    // the run then also ends at the start of the next frame, right after its presentation.
    uint8_t StopAtFrameStart = 0;

    // Run counters: frames that passed line 192 and lines started since start-up. A non-zero
    // FrameLimit ends the run (through ExitRequest) once that many frames have run.
    int64_t FramesRun = 0;
    int64_t LinesRun = 0;
    int64_t FrameLimit = 0;

    // Members of other subsystems (one line each).
    Renderer render;      // line renderers: frame buffer, TopLine, blink countdown (video/render.h)
    Front front;          // screen, presentation, buttons and quick commands (handheld/platform.h)
    Cartridges cart;      // cartridge images and mapper banks (core/cartridge.h)
    SoundChips sound;     // the sound engines and the audio output (sound/output/sound.h)
    DiskDrives disks;     // disk images of drives A and B (media/disk.h)
    Tape tape;            // cassette image (media/tape.h)
    ClockChip clock;      // clock chip registers and CMOS (media/clock.h)
    Printer printer;      // printer stream (media/printer.h)
    Kanji kanji;          // Kanji ROM address and counter (media/kanji.h)
    BatterySaves battery; // CMOS.ROM and GMASTER2.RAM written while running (core/battery.h)
};
