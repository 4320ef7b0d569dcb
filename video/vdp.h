// The V9938 / V9958 video processor as the Z80 sees it: 64 control registers, 16 status
// registers, the video memory, the palette and the four I/O ports 0x98-0x9B, plus the state
// derived from the registers that every other video part reads (screen mode, table bases and
// their masks, interrupt lines).
//
// Every table base and every data-port address is kept inside VRAM by wrapping: bases are
// reduced with VramMask when the registers are decoded, and the renderers and the command engine
// AND their final addresses with VramMask as well, so a small VRAM repeats the way a partly
// populated address space does.
//
// An MSX1 has a TMS9918A (60 Hz) or TMS9929A (50 Hz) instead: 8 registers, where a write to a
// higher register number lands on the register of its low three bits; one status register
// (S#0, whatever R#15 holds); no palette and no indirect register port (writes to ports 0x9A
// and 0x9B are ignored); only the modes TEXT1, GRAPHIC1, GRAPHIC2 and MULTICOLOR (R#0 keeps
// only bits 0 and 1), so no line interrupt and no drawing commands; and a 14-bit address, so
// it sees 16 KB of VRAM however much the machine allocates. R#8 to R#63 are out of reach of
// software and read as 0, except R#9, which holds the chip's fixed frame rate (bit 1 on the
// TMS9929A) so that the frame timing reads the frame rate in one place for every model.
#pragma once

#include <cstdint>

#include "video/command.h"
#include "video/pixel.h"

struct Machine;

// The video chip of the model.
enum VdpChip : uint8_t {
    VDP_TMS9918A = 0, // MSX1, 60 Hz
    VDP_TMS9929A = 1, // MSX1, 50 Hz
    VDP_V9938 = 2,    // MSX2
    VDP_V9958 = 3,    // MSX2+
};

// Screen mode numbers (ScrMODE).
enum : uint8_t {
    MODE_TEXT1 = 0,
    MODE_GRAPHIC1 = 1,
    MODE_GRAPHIC2 = 2,
    MODE_MULTICOLOR = 3,
    MODE_GRAPHIC3 = 4,
    MODE_GRAPHIC4 = 5,
    MODE_GRAPHIC5 = 6,
    MODE_GRAPHIC6 = 7,
    MODE_GRAPHIC7 = 8,
    MODE_TEXT2 = 13,
};

struct Vdp {
    VdpChip Chip = VDP_V9938;
    uint8_t VdpReg[64] = {};    // R#0 .. R#63
    uint8_t VdpStatus[16] = {}; // S#0 .. S#15

    uint8_t* VRAM = nullptr; // VramPages x 16 KB, owned by start-up
    int32_t VramPages = 0;   // VRAMPages after validation (a power of two)
    uint32_t VramMask = 0;   // VramPages * 16384 - 1

    // Derived mode state.
    uint8_t ScrMODE = 0;
    uint32_t ChrTab = 0, ChrGen = 0, ColTab = 0, SprTab = 0, SprGen = 0; // offsets into VRAM
    uint32_t ChrTabMask = ~0u, ChrGenMask = ~0u, ColTabMask = ~0u, SprTabMask = ~0u;

    // Data-port access.
    uint16_t AccessAddr = 0;  // 14 bits within the current 16 KB page
    uint32_t AccessPage = 0;  // R#14 x 16384
    bool AccessWrite = false; // address last set for writing
    uint8_t ReadBuffer = 0;   // read-ahead byte
    uint8_t CtrlLatch = 0;
    bool CtrlHalf = false;

    // Palette.
    uint32_t Palette[16] = {};          // 0x00RRGGBB
    alignas(4) Pixel PalPixel[16] = {}; // entry 0 is rewritten per line by the renderers
    Pixel PalPixel0 = 0;                // pixel of palette entry 0 as programmed
    PixelFormat Format;                 // the screen surface's pixel format, for PalPixel
    uint8_t PalLatch = 0;
    bool PalHalf = false;

    // Colours and interrupt lines.
    uint8_t BorderColor = 0, ForeColor = 0;
    uint8_t BlinkBack = 0, BlinkFore = 0;
    uint8_t VdpIrq = 0; // bit 0 frame interrupt line, bit 1 line interrupt line

    // The drawing-command engine's running command and budget (video/command.h).
    VdpCommand Command;
    // What the engine keeps between lines that follows from the command (never saved).
    FixedColourCache ColourOpCache;
};

// The 16 default colours loaded at reset, as (R, G, B).
extern const uint8_t DEFAULT_PALETTE[16][3];
// 8 bytes per ScrMODE value: the R#2, R#3, R#4, R#5 bits that form the table bases, then the
// bits of the same registers that act as address masks.
extern const uint8_t ModeMaskTable[14][8];

// Port 0x98 / 0x99 / 0x9A / 0x9B.
void VdpWriteData(Machine& m, uint8_t value);
uint8_t VdpReadData(Machine& m);
void VdpWriteControl(Machine& m, uint8_t value);
uint8_t VdpReadStatus(Machine& m);
void VdpWritePalette(Machine& m, uint8_t value);
void VdpWriteIndirect(Machine& m, uint8_t value);

// Writes R#reg (0 to 63) with all its side effects.
void VdpWriteRegister(Machine& m, int reg, uint8_t value);
// Recomputes ScrMODE, the table bases and their masks from the registers.
void SelectScreenMode(Vdp& vdp);
// Stores the screen pixel (in Format) of palette index `index` (index 0 goes to PalPixel0).
void SetPaletteEntry(Vdp& vdp, int index, int r, int g, int b);
// The VDP part of the machine reset (VRAM must already be allocated); also sets ScanLine to 0.
void ResetVdp(Machine& m, VdpChip chip);
// The TMS9918A family of the MSX1.
inline bool IsTms(const Vdp& vdp) {
    return vdp.Chip <= VDP_TMS9929A;
}
// Makes the CPU's interrupt request follow the VDP's interrupt lines.
void UpdateVdpIrq(Machine& m);
// Frames per second that R#9 selects: its PAL bit (bit 1) gives 50 Hz, else 60 Hz.
constexpr int FrameRateFor(uint8_t r9) {
    return (r9 & 0x02) ? 50 : 60;
}
