// The VDP command engine: the drawing processor of the V9938/V9958 that fills, copies, draws
// lines, searches and moves data between VRAM and the CPU on its own while the Z80 runs.
//
// The engine gets a fixed amount of work per scanline; every pixel or byte costs an amount that
// depends on the command and on how busy the display keeps the VRAM bus, and a command that does
// not finish carries over to the next lines.
#pragma once

#include <cstdint>

struct Vdp;

// The working copy of the running command.
struct CmdState {
    int32_t op = 0; // opcode, R#46 >> 4
    int32_t lo = 0; // logical operation, R#46 & 15
    int32_t cl = 0; // colour byte
    int32_t sx = 0, sy = 0, dx = 0, dy = 0;
    int32_t nx = 0, ny = 0; // row width (pixels, or bytes for the high-speed commands); rows left
    int32_t tx = 0, ty = 0; // steps along X and Y
    int32_t mx = 256;       // screen width of the mode in pixels
    int32_t asx = 0, adx = 0, anx = 0; // current source X, destination X, units left in the row;
                                       // LINE: error term, step counter, length
};

// A logical operation with one colour, as LMMV applies it: for each place of a pixel in its
// byte (the low bits of X), the new byte is ((old & And) | Or) ^ Xor, or the byte stays as it
// is (the T operations with colour 0, and the operation codes without an operation).
struct FixedColourOp {
    uint8_t And[4], Or[4], Xor[4];
    bool Write[4];
};

// The last such operation worked out, with the colour byte, operation code and mode it was
// worked out for (none yet: -1).
struct FixedColourCache {
    int32_t Colour = -1, Lo = -1, Mode = -1;
    FixedColourOp Op{};
};

// The engine: the running command, the opcode whose step runs it (0 when idle) and the budget.
struct VdpCommand {
    CmdState Cmd;
    uint8_t CmdHandler = 0; // opcode 6..15 of the running step operation, 0 when none
    int32_t CmdBudget = 1;
};

// Work granted to the engine per scanline.
constexpr int32_t CommandLineBudget = 12500;

// Whether the engine holds values a running VDP can give it: an idle engine or a step operation
// with its own opcode, steps of the command's kind, a screen width of 256 or 512, coordinates
// and counts far from the limits of their integers and a budget within a line's. The steps
// index VRAM with these values; a state that holds others is damaged.
bool CommandStateValid(const VdpCommand& engine);

// R#46 written (before the value is stored).
void VdpStartCommand(Vdp& vdp, uint8_t value);
// Once per scanline: refill the budget and let the running command work.
void CommandStep(Vdp& vdp);
// R#44 written: clears TR, stores the colour and lets a waiting transfer take its byte.
void CommandWriteColour(Vdp& vdp, uint8_t value);
// S#7 read: clears TR, lets a waiting transfer take its next step, returns R#44.
uint8_t CommandReadColour(Vdp& vdp);
