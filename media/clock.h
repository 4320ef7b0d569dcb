// The MSX2 clock chip on ports 0xB4 (register select) and 0xB5 (register data).
//
// Four blocks of 13 four-bit registers plus a mode register. Block 0 is the time of day and
// always reads the host's local time; block 1 (alarm) and blocks 2-3 (battery-backed memory)
// are plain storage. Blocks 2 and 3 survive from run to run in the file "CMOS.ROM".
#pragma once

#include <cstdint>

enum : int {
    CLOCK_REGS = 52,       // 4 blocks x 13 registers
    CLOCK_MODE_INDEX = 13, // the mode register
};

struct ClockChip {
    // Block b register r at index r + 13 * b. Whole bytes are kept as written; reads force the
    // upper four bits to 1.
    uint8_t ClockRegs[CLOCK_REGS] = {};
    uint8_t ClockIndex = 0;  // the selected register, 0-15
    uint8_t ClockMode = 0;   // register 13; bits 0-1 select the block
    bool CmosDirty = false;  // a register of block 2 or 3 was written since start-up
    uint32_t CmosWrites = 0; // writes to blocks 2 and 3 so far (the battery save watches them)

    // Where the time comes from: the host clock, or a fixed number of seconds since the epoch
    // (tests and the headless runner's --time option).
    bool TimeFixed = false;
    int64_t FixedTime = 0;

    // The last host time converted to calendar digits, so the conversion runs once per second.
    bool TimeCached = false;
    int64_t CachedTime = 0;
    uint8_t TimeDigits[13] = {};
};

// The index and mode registers back to 0, as at machine reset. Storage is kept.
void ResetClock(ClockChip& clock);
// The content of a machine whose CMOS file is missing or short.
void ClockDefaultContent(ClockChip& clock);
// Makes block 0 read the given time (seconds since the epoch, local time zone) from now on.
void ClockFixTime(ClockChip& clock, int64_t seconds);

void ClockWriteIndex(ClockChip& clock, uint8_t value); // port 0xB4
void ClockWriteData(ClockChip& clock, uint8_t value);  // port 0xB5
uint8_t ClockReadData(ClockChip& clock);               // port 0xB5

// Start-up: fills ClockRegs from "CMOS.ROM" (what a previous shutdown wrote) or else
// "cmos.rom", plain or gzip-compressed, in the folder dir ("" = current folder); a file shorter
// than 52 bytes does not count. With neither file the default content is used. Clears
// CmosDirty. Returns whether a file was read.
bool CmosLoad(ClockChip& clock, const char* dir = "");
// Shutdown: when CmosDirty is set, writes the 52 bytes to "CMOS.ROM" in dir, through the safe
// save of media/savefile.h (atomic where the folder allows, in place where only the file is
// writable, never over a read-only file). Returns false only when a dirty CMOS could not be
// saved.
bool CmosSave(const ClockChip& clock, const char* dir = "");
