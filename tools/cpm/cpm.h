// A CP/M 2.2 style runner for the Z80 core: flat 64 KB of RAM, page zero laid out the way
// CP/M lays it out, and the BDOS console calls served through the core's trap opcode.
#pragma once

#include <cstdint>
#include <cstdio>

#include "z80/cpu.h"

// Where the BDOS entry sits; the word at 0x0006 points here, so it is also the top of the
// program area.
inline constexpr uint16_t kCpmBdos = 0xFE00;
inline constexpr uint16_t kCpmLoad = 0x0100;
inline constexpr int kCpmMaxProgram = kCpmBdos - kCpmLoad;

struct CpmBus {
    uint8_t* ReadPage[8];
    uint8_t Ram[65536];
    FILE* Out;          // console output
    bool Quit;          // warm boot seen
    int32_t Slice;      // budget of each slice
    uint64_t Executed;  // T-states of the slices that have ended
    int32_t SliceStart; // CyclesLeft at the start of the current slice

    uint8_t ReadFFFF() { return Ram[0xFFFF]; }
    void MemWrite(uint16_t addr, uint8_t v) { Ram[addr] = v; }
    uint8_t PortIn(uint8_t) { return 0xFF; }
    void PortOut(uint8_t, uint8_t) {}
    uint16_t LineTick(CpuState& cpu);
    void BiosTrap(CpuState& cpu);
};

// Prepares the bus and the CPU: page zero, the BDOS entry and the program image at 0x0100.
// Returns false when the image does not fit the program area.
bool CpmLoad(CpmBus& bus, CpuState& cpu, const uint8_t* image, size_t size);

// Runs the loaded program until it warm-boots; returns the T-states executed.
uint64_t CpmRun(CpmBus& bus, CpuState& cpu);
