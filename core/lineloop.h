// The machine's clock. RunCPU calls LineTick whenever its cycle budget runs out; each call is
// half a scanline (display half, then retrace half). It counts lines and frames, keeps the VDP's
// timing flags and interrupt lines, has lines drawn and frames shown, steps the command engine,
// polls the buttons once per frame and ends the run when asked to quit.
#pragma once

#include <cstdint>

struct Machine;
struct CpuState;

// Returns the interrupt request (IRQ_MASKABLE or IRQ_NONE, also stored in cpu.PendingIrq), or
// IRQ_QUIT when the run must end; sets cpu.TickPeriod to the cycles until the next call.
uint16_t LineTick(Machine& m, CpuState& cpu);

// The line numbers that depend on R#9 (50/60 Hz, 192/212 lines).
struct FrameLines {
    int LastLine;     // then back to 0
    int PictureEnd;   // DisplayOn cleared
    int FrameIrq;     // F and VR set
    int LineIrqLimit; // line interrupt released
};
FrameLines FrameLinesFor(uint8_t r9);
