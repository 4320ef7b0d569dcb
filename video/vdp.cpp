#include "video/vdp.h"

#include "core/machine.h"
#include "video/command.h"

const uint8_t DEFAULT_PALETTE[16][3] = {
    {0, 0, 0},     {0, 0, 0},      {32, 192, 32},   {96, 224, 96},
    {32, 32, 224}, {64, 96, 224},  {160, 32, 32},   {64, 192, 224},
    {224, 32, 32}, {224, 96, 96},  {192, 192, 32},  {192, 192, 128},
    {32, 128, 32}, {192, 64, 160}, {160, 160, 160}, {224, 224, 224},
};

// Per mode: which bits of R#2, R#3, R#4, R#5 form the table bases, and which bits of the same
// registers act as address masks (a 0 written there repeats parts of the table).
const uint8_t ModeMaskTable[14][8] = {
    {0x7F, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00}, // 0 TEXT1
    {0x7F, 0xFF, 0x3F, 0xFF, 0x00, 0x00, 0x00, 0x00}, // 1 GRAPHIC1
    {0x7F, 0x80, 0x3C, 0xFF, 0x00, 0x7F, 0x03, 0x00}, // 2 GRAPHIC2
    {0x7F, 0x00, 0x3F, 0xFF, 0x00, 0x00, 0x00, 0x00}, // 3 MULTICOLOR
    {0x7F, 0x80, 0x3C, 0xFC, 0x00, 0x7F, 0x03, 0x03}, // 4 GRAPHIC3
    {0x60, 0x00, 0x00, 0xFC, 0x1F, 0x00, 0x00, 0x03}, // 5 GRAPHIC4
    {0x60, 0x00, 0x00, 0xFC, 0x1F, 0x00, 0x00, 0x03}, // 6 GRAPHIC5
    {0x20, 0x00, 0x00, 0xFC, 0x1F, 0x00, 0x00, 0x03}, // 7 GRAPHIC6
    {0x20, 0x00, 0x00, 0xFC, 0x1F, 0x00, 0x00, 0x03}, // 8 GRAPHIC7
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // 9 unused
    {0x20, 0x00, 0x00, 0xFC, 0x1F, 0x00, 0x00, 0x03}, // 10 YJK + YAE
    {0x20, 0x00, 0x00, 0xFC, 0x1F, 0x00, 0x00, 0x03}, // 11 YJK + YAE
    {0x20, 0x00, 0x00, 0xFC, 0x1F, 0x00, 0x00, 0x03}, // 12 YJK
    {0x7C, 0xF8, 0x3F, 0x00, 0x03, 0x07, 0x00, 0x00}, // 13 TEXT2
};

// Table bases past the end of a small VRAM wrap around it.
static uint32_t WrapVram(const Vdp& vdp, uint32_t offset) {
    return vdp.VramMask ? (offset & vdp.VramMask) : offset;
}

static uint8_t* VramAt(Vdp& vdp, uint32_t offset) {
    return vdp.VRAM + WrapVram(vdp, offset);
}

void UpdateVdpIrq(Machine& m) {
    m.cpu.PendingIrq = m.vdp.VdpIrq ? IRQ_MASKABLE : IRQ_NONE;
}

void SetPaletteEntry(Vdp& vdp, int index, int r, int g, int b) {
    const Pixel p = MapPixel(vdp.Format, r, g, b);
    if (index == 0)
        vdp.PalPixel0 = p;
    else
        vdp.PalPixel[index & 15] = p;
}

static uint8_t VramPageMask(const Vdp& vdp) {
    return static_cast<uint8_t>(vdp.VramPages > 0 ? vdp.VramPages - 1 : 0);
}

// The 14-bit data-port address wraps inside its 16 KB page; in the modes of the V9938 (GRAPHIC3
// and up, and TEXT2) the wrap also moves R#14 on to the next page.
static void PageAdvance(Vdp& vdp) {
    if (vdp.AccessAddr == 0 && vdp.ScrMODE >= MODE_GRAPHIC3) {
        vdp.VdpReg[14] = static_cast<uint8_t>((vdp.VdpReg[14] + 1) & VramPageMask(vdp));
        vdp.AccessPage = vdp.VdpReg[14] * 16384u;
    }
}

static void AdvanceAccess(Vdp& vdp) {
    vdp.AccessAddr = (vdp.AccessAddr + 1) & 0x3FFF;
    PageAdvance(vdp);
}

static uint8_t& VramAccess(Vdp& vdp) {
    return *VramAt(vdp, vdp.AccessPage + vdp.AccessAddr);
}

void VdpWriteData(Machine& m, uint8_t value) {
    Vdp& vdp = m.vdp;
    vdp.CtrlHalf = false;
    if (vdp.AccessWrite) {
        VramAccess(vdp) = value;
        vdp.ReadBuffer = value;
        AdvanceAccess(vdp);
        return;
    }
    // Address last set for reading: the VDP fetches ahead first, then stores at the next address.
    vdp.ReadBuffer = VramAccess(vdp);
    vdp.AccessAddr = (vdp.AccessAddr + 1) & 0x3FFF;
    VramAccess(vdp) = value;
    PageAdvance(vdp);
}

uint8_t VdpReadData(Machine& m) {
    Vdp& vdp = m.vdp;
    vdp.CtrlHalf = false;
    const uint8_t result = vdp.ReadBuffer;
    vdp.ReadBuffer = VramAccess(vdp);
    AdvanceAccess(vdp);
    return result;
}

void VdpWriteControl(Machine& m, uint8_t value) {
    Vdp& vdp = m.vdp;
    if (!vdp.CtrlHalf) {
        vdp.CtrlLatch = value;
        vdp.CtrlHalf = true;
        return;
    }
    vdp.CtrlHalf = false;
    switch (value & 0xC0) {
    case 0x80: VdpWriteRegister(m, value & 0x3F, vdp.CtrlLatch); break;
    case 0x40:
        vdp.AccessAddr = static_cast<uint16_t>((vdp.CtrlLatch + value * 256) & 0x3FFF);
        vdp.AccessWrite = true;
        break;
    case 0x00:
        vdp.AccessAddr = static_cast<uint16_t>((vdp.CtrlLatch + value * 256) & 0x3FFF);
        vdp.AccessWrite = false;
        vdp.ReadBuffer = VramAccess(vdp);
        AdvanceAccess(vdp);
        break;
    default: break;
    }
}

uint8_t VdpReadStatus(Machine& m) {
    Vdp& vdp = m.vdp;
    vdp.CtrlHalf = false;
    const int n = IsTms(vdp) ? 0 : vdp.VdpReg[15] & 15;
    const uint8_t result = vdp.VdpStatus[n];
    switch (n) {
    case 0:
        // Reading S#0 releases F, 5S and C; the sprite number stays.
        vdp.VdpStatus[0] &= 0x1F;
        vdp.VdpIrq &= static_cast<uint8_t>(~1);
        UpdateVdpIrq(m);
        break;
    case 1:
        vdp.VdpStatus[1] &= 0xFE;
        vdp.VdpIrq &= static_cast<uint8_t>(~2);
        UpdateVdpIrq(m);
        break;
    case 7: {
        const uint8_t colour = CommandReadColour(vdp);
        vdp.VdpStatus[7] = colour;
        vdp.VdpReg[44] = colour;
        break;
    }
    default: break;
    }
    return result;
}

void VdpWritePalette(Machine& m, uint8_t value) {
    Vdp& vdp = m.vdp;
    if (IsTms(vdp)) return;
    if (!vdp.PalHalf) {
        vdp.PalLatch = value;
        vdp.PalHalf = true;
        return;
    }
    vdp.PalHalf = false;
    const int n = vdp.VdpReg[16] & 15;
    const int blue = (vdp.PalLatch & 7) * 255 / 7;
    const int red = (vdp.PalLatch & 0x70) * 255 / 0x70;
    const int green = (value & 7) * 255 / 7;
    vdp.Palette[n] = static_cast<uint32_t>(red << 16 | green << 8 | blue);
    SetPaletteEntry(vdp, n, red, green, blue);
    vdp.VdpReg[16] = static_cast<uint8_t>((n + 1) & 15);
}

void VdpWriteIndirect(Machine& m, uint8_t value) {
    Vdp& vdp = m.vdp;
    if (IsTms(vdp)) return;
    const int n = vdp.VdpReg[17] & 0x3F;
    if (n != 17) VdpWriteRegister(m, n, value);
    // R#17 itself cannot be written this way, but the register number still moves on past it.
    if (!(vdp.VdpReg[17] & 0x80)) vdp.VdpReg[17] = static_cast<uint8_t>((n + 1) & 0x3F);
}

// The name table base moves in 2 KB steps in the modes with 256-byte bitmap lines.
static int NameShift(uint8_t mode) {
    return (mode == 7 || mode == 8 || mode == 10 || mode == 11 || mode == 12) ? 11 : 10;
}

static const uint8_t* ModeRow(const Vdp& vdp) {
    return ModeMaskTable[vdp.ScrMODE < 14 ? vdp.ScrMODE : 9];
}

static void DecodeChrTab(Vdp& vdp) {
    const uint8_t* t = ModeRow(vdp);
    const int s = NameShift(vdp.ScrMODE);
    const uint32_t r = vdp.VdpReg[2];
    vdp.ChrTab = WrapVram(vdp, (r & t[0]) << s);
    vdp.ChrTabMask = ~((t[4] & ~r & 0xFFu) << s);
}

static void DecodeColTab(Vdp& vdp) {
    const uint8_t* t = ModeRow(vdp);
    const uint32_t r = vdp.VdpReg[3];
    vdp.ColTab = WrapVram(vdp, (r & t[1]) * 64 + vdp.VdpReg[10] * 16384u);
    vdp.ColTabMask = ~((t[5] & ~r & 0xFFu) << 6);
}

static void DecodeChrGen(Vdp& vdp) {
    const uint8_t* t = ModeRow(vdp);
    const uint32_t r = vdp.VdpReg[4];
    vdp.ChrGen = WrapVram(vdp, (r & t[2]) * 2048);
    vdp.ChrGenMask = ~((t[6] & ~r & 0xFFu) << 11);
}

static void DecodeSprTab(Vdp& vdp) {
    const uint8_t* t = ModeRow(vdp);
    const uint32_t r = vdp.VdpReg[5];
    vdp.SprTab = WrapVram(vdp, (r & t[3]) * 128 + vdp.VdpReg[11] * 32768u);
    vdp.SprTabMask = ~((t[7] & ~r & 0xFFu) << 7);
}

// The registers a TMS9918A-family chip does not have hold what the chip fixes; kept here, so
// that they also hold after a state file restored all 64 registers.
static void FixTmsRegisters(Vdp& vdp) {
    vdp.VdpReg[0] &= 0x03;
    for (int r = 8; r < 64; ++r) vdp.VdpReg[r] = 0;
    vdp.VdpReg[9] = vdp.Chip == VDP_TMS9929A ? 0x02 : 0x00;
}

void SelectScreenMode(Vdp& vdp) {
    if (IsTms(vdp)) FixTmsRegisters(vdp);
    // A V9938 has no R#25 to R#27: they stay 0 also after a state file restored them.
    if (vdp.Chip == VDP_V9938) vdp.VdpReg[25] = vdp.VdpReg[26] = vdp.VdpReg[27] = 0;
    const int mbits = (vdp.VdpReg[1] & 0x18) | ((vdp.VdpReg[0] & 0x0E) >> 1);
    switch (mbits) {
    case 0: vdp.ScrMODE = MODE_GRAPHIC1; break;
    case 1: vdp.ScrMODE = MODE_GRAPHIC2; break;
    case 2: vdp.ScrMODE = MODE_GRAPHIC3; break;
    case 3: vdp.ScrMODE = MODE_GRAPHIC4; break;
    case 4: vdp.ScrMODE = MODE_GRAPHIC5; break;
    case 5: vdp.ScrMODE = MODE_GRAPHIC6; break;
    case 7: vdp.ScrMODE = MODE_GRAPHIC7; break;
    case 8: vdp.ScrMODE = MODE_MULTICOLOR; break;
    case 16: vdp.ScrMODE = MODE_TEXT1; break;
    case 18: vdp.ScrMODE = MODE_TEXT2; break;
    default: break; // undefined combinations keep the mode the VDP was in
    }
    DecodeChrTab(vdp);
    DecodeColTab(vdp);
    DecodeChrGen(vdp);
    DecodeSprTab(vdp);
    vdp.SprGen = WrapVram(vdp, vdp.VdpReg[6] * 2048u);
}

void VdpWriteRegister(Machine& m, int reg, uint8_t value) {
    Vdp& vdp = m.vdp;
    uint8_t* r = vdp.VdpReg;
    if (IsTms(vdp)) {
        reg &= 7;
        if (reg == 0) value &= 0x03; // M3 and external video only
    } else {
        reg &= 0x3F;
    }
    switch (reg) {
    case 0:
        // Turning IE1 off while the line interrupt is flagged drops the flag and the line.
        if ((vdp.VdpStatus[1] & 1) && !(value & 0x10)) {
            vdp.VdpStatus[1] &= 0xFE;
            vdp.VdpIrq &= static_cast<uint8_t>(~2);
            UpdateVdpIrq(m);
        }
        if (value != r[0]) {
            r[0] = value;
            SelectScreenMode(vdp);
        }
        return;
    case 1:
        // With the frame flag F already set, IE0 switches the frame interrupt line directly.
        if (vdp.VdpStatus[0] & 0x80) {
            if (value & 0x20)
                vdp.VdpIrq |= 1;
            else
                vdp.VdpIrq &= static_cast<uint8_t>(~1);
            UpdateVdpIrq(m);
        }
        if (value != r[1]) {
            r[1] = value;
            SelectScreenMode(vdp);
        }
        return;
    case 2:
        r[2] = value;
        DecodeChrTab(vdp);
        return;
    case 3:
        r[3] = value;
        DecodeColTab(vdp);
        return;
    case 4:
        r[4] = value;
        DecodeChrGen(vdp);
        return;
    case 5:
        r[5] = value;
        DecodeSprTab(vdp);
        return;
    case 6:
        value &= 0x3F;
        r[6] = value;
        vdp.SprGen = WrapVram(vdp, value * 2048u);
        return;
    case 7:
        vdp.BorderColor = value & 15;
        vdp.ForeColor = value >> 4;
        break;
    case 10:
        value &= 7;
        vdp.ColTab = WrapVram(vdp, (r[3] & ModeRow(vdp)[1]) * 64u + value * 16384u);
        break;
    case 11:
        value &= 3;
        vdp.SprTab = WrapVram(vdp, (r[5] & ModeRow(vdp)[3]) * 128u + value * 32768u);
        break;
    case 14:
        value &= VramPageMask(vdp);
        vdp.AccessPage = value * 16384u;
        break;
    case 15: value &= 15; break;
    case 16:
        value &= 15;
        vdp.PalHalf = false;
        break;
    case 17: value &= 0xBF; break;
    // R#25 to R#27 (YJK, the mask, the horizontal scroll) exist on the V9958 alone.
    case 25:
        if (vdp.Chip == VDP_V9938) return;
        r[25] = value;
        SelectScreenMode(vdp);
        return;
    case 26:
    case 27:
        if (vdp.Chip == VDP_V9938) return;
        break;
    case 44: CommandWriteColour(vdp, value); return;
    case 46: VdpStartCommand(vdp, value); break;
    default: break;
    }
    r[reg] = value;
}

void ResetVdp(Machine& m, VdpChip chip) {
    Vdp& vdp = m.vdp;
    vdp.Chip = chip;
    // The TMS9918A's 14-bit address reaches 16 KB of whatever VRAM the machine has.
    if (vdp.VramPages > 0) vdp.VramMask = uint32_t(vdp.VramPages) * 16384 - 1;
    if (IsTms(vdp)) vdp.VramMask &= 0x3FFF;
    for (int i = 0; i < 16; i++) {
        const uint8_t* c = DEFAULT_PALETTE[i];
        vdp.Palette[i] = static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
        SetPaletteEntry(vdp, i, c[0], c[1], c[2]);
    }
    for (uint8_t& r : vdp.VdpReg) r = 0;
    vdp.VdpReg[1] = 0x10;
    vdp.VdpReg[2] = vdp.VdpReg[3] = vdp.VdpReg[4] = vdp.VdpReg[5] = 0xFF;
    for (uint8_t& s : vdp.VdpStatus) s = 0;
    vdp.VdpStatus[0] = 0x9F;
    vdp.VdpStatus[2] = 0x6C;
    vdp.AccessPage = 0;
    vdp.ReadBuffer = 0xFF;
    vdp.VdpIrq = 0;
    vdp.ChrTab = vdp.ChrGen = vdp.ColTab = vdp.SprTab = vdp.SprGen = 0;
    vdp.ChrTabMask = vdp.ChrGenMask = vdp.ColTabMask = vdp.SprTabMask = ~0u;
    vdp.BlinkBack = vdp.BlinkFore = vdp.BorderColor = vdp.ForeColor = 0;
    vdp.ScrMODE = 0;
    vdp.PalHalf = vdp.CtrlHalf = vdp.AccessWrite = false;
    vdp.AccessAddr = 0;
    m.ScanLine = 0;
    if (chip == VDP_V9958) vdp.VdpStatus[1] |= 0x04; // V9958 identification
    if (IsTms(vdp)) FixTmsRegisters(vdp);
}
