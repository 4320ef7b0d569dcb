// The battery-backed memories (the clock chip's CMOS and the Game Master 2 SRAM) reach their
// files while the machine runs, not only at shutdown: a run that dies (a flat battery on the
// handheld, a kill) loses at most a few seconds of what the MSX software saved there.
//
// A memory that changed is written through the safe save once no write has come for a second
// of emulated time, and at the latest a few seconds after its first unsaved write while writes
// go on; shutdown still writes what is left. A save that fails is tried again after the same
// few seconds (shutdown reports it).
#pragma once

#include <cstdint>

struct Machine;

// One memory's watch, counted in frames.
struct BatterySave {
    uint32_t SeenWrites = 0;   // the memory's write count at the last look
    int32_t QuietFrames = 0;   // frames since its last write
    int32_t UnsavedFrames = 0; // frames since its first write not yet saved
};

struct BatterySaves {
    BatterySave Cmos, Sram;
};

// Seconds of emulated time without a write before a save, and the longest a change waits.
constexpr int BATTERY_QUIET_SECONDS = 1;
constexpr int BATTERY_LONGEST_SECONDS = 4;

// Once per frame, from the scanline loop.
void BatteryFrame(Machine& m);
