// The VDP command engine.
//
// A command is loaded from R#32..R#46 into CmdState and then worked off by the step operation
// of its opcode, pixel after pixel, as long as the budget lasts. The budget is refilled once per
// scanline; what a unit costs depends on how much of the VRAM bandwidth the display takes
// (display on, sprites on) and on the frame rate. Each step works on locals and stores the
// state back when it stops, so a command can run over many lines.
#include "video/command.h"

#include <algorithm>
#include <type_traits>

#include "video/vdp.h"

namespace {

enum : int {
    OP_ABRT = 0,
    OP_POINT = 4,
    OP_PSET = 5,
    OP_SRCH = 6,
    OP_LINE = 7,
    OP_LMMV = 8,
    OP_LMMM = 9,
    OP_LMCM = 10,
    OP_LMMC = 11,
    OP_HMMV = 12,
    OP_HMMM = 13,
    OP_YMMM = 14,
    OP_HMMC = 15,
};

enum : uint8_t { S2_CE = 0x01, S2_BD = 0x10, S2_TR = 0x80 };

// Cost of one pixel or byte, by opcode 6..15, for the 8 display states
// 4 x (50 Hz) + 2 x (sprites off) + (display on).
constexpr int32_t CostTable[10][8] = {
    {818, 1025, 818, 830, 696, 854, 696, 684},     // SRCH
    {1063, 1259, 1063, 1161, 904, 1026, 904, 953}, // LINE
    {873, 1135, 873, 1056, 732, 909, 732, 854},    // LMMV
    {1160, 1599, 1160, 1172, 964, 1257, 964, 977}, // LMMM
    {873, 1135, 873, 1056, 732, 909, 732, 854},    // LMCM
    {873, 1135, 873, 1056, 732, 909, 732, 854},    // LMMC
    {439, 549, 439, 531, 366, 439, 366, 427},      // HMMV
    {818, 1111, 818, 854, 684, 879, 684, 708},     // HMMM
    {586, 952, 586, 610, 488, 720, 488, 500},      // YMMM
    {439, 549, 439, 531, 366, 439, 366, 427},      // HMMC
};

// How a bitmap mode lays out its pixels in VRAM.
struct ModeGeometry {
    int PixelMask;     // width of one pixel in bits, as a mask
    int PixelsPerByte; // 1, 2 or 4
    int Width;         // mx: 256 or 512
};

constexpr ModeGeometry Geometry[4] = {
    {0x0F, 2, 256}, // GRAPHIC4
    {0x03, 4, 512}, // GRAPHIC5
    {0x0F, 2, 512}, // GRAPHIC6
    {0xFF, 1, 256}, // GRAPHIC7
};

bool BitmapMode(const Vdp& vdp) {
    return vdp.ScrMODE >= MODE_GRAPHIC4 && vdp.ScrMODE <= MODE_GRAPHIC7;
}

const ModeGeometry& GeometryOf(const Vdp& vdp) {
    return Geometry[vdp.ScrMODE - MODE_GRAPHIC4];
}

int32_t CostOf(const Vdp& vdp, int op) {
    int i = ((vdp.VdpReg[9] & 0x02) ? 4 : 0) + ((vdp.VdpReg[8] & 0x02) ? 2 : 0) +
            ((vdp.VdpReg[1] & 0x40) ? 1 : 0);
    return CostTable[op - OP_SRCH][i];
}

// The VRAM offset of the byte holding pixel (x, y) in bitmap mode Mode, and the shift of the
// pixel inside it. Coordinates are masked the way the address lines are, then the offset is
// folded into VRAM. The step operations use the mode's own copy, picked once per call.
// The VRAM is given as pointer and mask, so that stores into it cannot be taken for changes to
// the VDP.
template <int Mode> uint32_t PixelAddressIn(uint32_t mask, int32_t x, int32_t y, int& shift) {
    uint32_t a;
    if constexpr (Mode == MODE_GRAPHIC4) {
        a = (uint32_t(y) & 0x3FF) * 128 + ((uint32_t(x) & 0xFF) >> 1);
        shift = (x & 1) ? 0 : 4;
    } else if constexpr (Mode == MODE_GRAPHIC5) {
        a = (uint32_t(y) & 0x3FF) * 128 + ((uint32_t(x) & 0x1FF) >> 2);
        shift = (3 - (x & 3)) * 2;
    } else if constexpr (Mode == MODE_GRAPHIC6) {
        a = (uint32_t(y) & 0x1FF) * 256 + ((uint32_t(x) & 0x1FF) >> 1);
        shift = (x & 1) ? 0 : 4;
    } else { // GRAPHIC7
        a = (uint32_t(y) & 0x1FF) * 256 + (uint32_t(x) & 0xFF);
        shift = 0;
    }
    return a & mask;
}

// The pixel mask of bitmap mode Mode.
template <int Mode> constexpr int PixelMaskOf = Geometry[Mode - MODE_GRAPHIC4].PixelMask;

// The VRAM as the step operations see it.
struct VramView {
    uint8_t* Bytes;
    uint32_t Mask;
    explicit VramView(const Vdp& vdp) : Bytes(vdp.VRAM), Mask(vdp.VramMask) {}
};

template <int Mode> uint8_t ReadPixelIn(VramView v, int32_t x, int32_t y) {
    int shift;
    uint32_t a = PixelAddressIn<Mode>(v.Mask, x, y, shift);
    return static_cast<uint8_t>((v.Bytes[a] >> shift) & PixelMaskOf<Mode>);
}

template <int Mode> uint8_t& PixelByteIn(VramView v, int32_t x, int32_t y) {
    int shift;
    return v.Bytes[PixelAddressIn<Mode>(v.Mask, x, y, shift)];
}

// Logical operation `lo` with colour `colour` on pixel (x, y).
template <int Mode> void LogicalPixelIn(VramView vram, int32_t x, int32_t y, int colour, int lo) {
    int shift;
    constexpr int pmask = PixelMaskOf<Mode>;
    uint8_t& byte = vram.Bytes[PixelAddressIn<Mode>(vram.Mask, x, y, shift)];
    const int c = (colour & pmask) << shift;
    const int m = ~(pmask << shift) & 0xFF;
    const int old = byte;
    if (lo >= 8) {
        if (c == 0) return; // the T operations leave the pixel alone for colour 0
        lo -= 8;
    }
    int v;
    switch (lo) {
    case 0: v = (old & m) | c; break;
    case 1: v = old & (c | m); break;
    case 2: v = old | c; break;
    case 3: v = old ^ c; break;
    case 4: v = (old & m) | (~(c | m) & 0xFF); break;
    default: return;
    }
    byte = static_cast<uint8_t>(v);
}

// The same in the current bitmap mode.
template <class F> decltype(auto) InMode(const Vdp& vdp, F f) {
    switch (vdp.ScrMODE) {
    case MODE_GRAPHIC4: return f(std::integral_constant<int, MODE_GRAPHIC4>{});
    case MODE_GRAPHIC5: return f(std::integral_constant<int, MODE_GRAPHIC5>{});
    case MODE_GRAPHIC6: return f(std::integral_constant<int, MODE_GRAPHIC6>{});
    default: return f(std::integral_constant<int, MODE_GRAPHIC7>{});
    }
}

uint8_t ReadPixel(const Vdp& vdp, int32_t x, int32_t y) {
    return InMode(vdp, [&](auto mode) { return ReadPixelIn<mode()>(VramView(vdp), x, y); });
}

uint8_t& PixelByte(Vdp& vdp, int32_t x, int32_t y) {
    return InMode(vdp,
                  [&](auto mode) -> uint8_t& { return PixelByteIn<mode()>(VramView(vdp), x, y); });
}

void LogicalPixel(Vdp& vdp, int32_t x, int32_t y, int colour, int lo) {
    InMode(vdp, [&](auto mode) { LogicalPixelIn<mode()>(VramView(vdp), x, y, colour, lo); });
}

void WritePair(Vdp& vdp, int reg, int32_t value) {
    vdp.VdpReg[reg] = static_cast<uint8_t>(value & 0xFF);
    vdp.VdpReg[reg + 1] = static_cast<uint8_t>((value >> 8) & 0x03);
}

int32_t ReadPair(const Vdp& vdp, int reg, int32_t mask) {
    return (vdp.VdpReg[reg] | (vdp.VdpReg[reg + 1] << 8)) & mask;
}

void Finish(Vdp& vdp) {
    vdp.Command.CmdHandler = 0;
    vdp.VdpStatus[2] &= ~S2_CE;
}

// Why a rectangle command ended.
enum class End { Count, SourceOff, DestOff };

// End of a rectangle command: the registers show where it stopped.
void FinishRectangle(Vdp& vdp, CmdState& c, End why, bool copy) {
    Finish(vdp);
    if (why == End::Count) {
        c.dy += c.ty;
        if (copy) c.sy += c.ty;
    } else if (why == End::SourceOff) {
        c.dy += c.ty;
    }
    WritePair(vdp, 38, c.dy);
    WritePair(vdp, 42, c.ny);
    if (copy) WritePair(vdp, 34, c.sy);
}

// A finished row of a rectangle: true when the command goes on (the next row is set up).
bool NextRow(CmdState& c, bool copy, End& why) {
    c.ny -= 1;
    if ((c.ny & 0x3FF) == 0) {
        why = End::Count;
        return false;
    }
    if (copy) {
        c.sy += c.ty;
        if (c.sy == -1) {
            why = End::SourceOff;
            return false;
        }
    }
    c.dy += c.ty;
    if (c.dy == -1) {
        why = End::DestOff;
        return false;
    }
    c.anx = c.nx;
    c.adx = c.dx;
    c.asx = c.sx;
    return true;
}

template <int Mode> FixedColourOp FixedColourOf(int colour, int lo) {
    constexpr int pmask = PixelMaskOf<Mode>;
    FixedColourOp f{};
    for (int i = 0; i < Geometry[Mode - MODE_GRAPHIC4].PixelsPerByte; ++i) {
        int shift;
        PixelAddressIn<Mode>(0, i, 0, shift);
        const int c = (colour & pmask) << shift;
        const int m = ~(pmask << shift) & 0xFF;
        int op = lo;
        bool write = true;
        if (op >= 8) {
            if (c == 0) write = false;
            op -= 8;
        }
        int a = 0xFF, o = 0, x = 0;
        switch (op) {
        case 0: a = m, o = c; break;               // IMP
        case 1: a = c | m; break;                  // AND
        case 2: o = c; break;                      // OR
        case 3: x = c; break;                      // EOR
        case 4: a = m, o = ~(c | m) & 0xFF; break; // NOT
        default: write = false; break;
        }
        f.And[i] = static_cast<uint8_t>(a);
        f.Or[i] = static_cast<uint8_t>(o);
        f.Xor[i] = static_cast<uint8_t>(x);
        f.Write[i] = write;
    }
    return f;
}

// The operation of the LMMV being run, worked out once for its colour, operation and mode rather
// than on each of its lines.
template <int Mode> FixedColourOp CachedFixedColour(FixedColourCache& cache, int colour, int lo) {
    if (cache.Colour != colour || cache.Lo != lo || cache.Mode != Mode) {
        cache.Op = FixedColourOf<Mode>(colour, lo);
        cache.Colour = colour;
        cache.Lo = lo;
        cache.Mode = Mode;
    }
    return cache.Op;
}

// The block commands: the unit of work per opcode, in bitmap mode Mode.
template <int Op, int Mode>
void DoUnit(VramView vram, const CmdState& c, [[maybe_unused]] const FixedColourOp& fixed) {
    if constexpr (Op == OP_LMMV) {
        const int i = c.adx & (Geometry[Mode - MODE_GRAPHIC4].PixelsPerByte - 1);
        if (fixed.Write[i]) {
            uint8_t& byte = PixelByteIn<Mode>(vram, c.adx, c.dy);
            byte = static_cast<uint8_t>(((byte & fixed.And[i]) | fixed.Or[i]) ^ fixed.Xor[i]);
        }
    } else if constexpr (Op == OP_LMMM) {
        LogicalPixelIn<Mode>(vram, c.adx, c.dy, ReadPixelIn<Mode>(vram, c.asx, c.sy), c.lo);
    } else if constexpr (Op == OP_HMMV) {
        PixelByteIn<Mode>(vram, c.adx, c.dy) = static_cast<uint8_t>(c.cl);
    } else if constexpr (Op == OP_HMMM) {
        PixelByteIn<Mode>(vram, c.adx, c.dy) = PixelByteIn<Mode>(vram, c.asx, c.sy);
    } else { // YMMM
        PixelByteIn<Mode>(vram, c.adx, c.dy) = PixelByteIn<Mode>(vram, c.adx, c.sy);
    }
}

// The units of a run stop after n units or once the budget no longer exceeds the cost of one,
// whichever comes first. Both are one bound on the budget, since k units leave budget - k * cost:
// the run goes on while the budget stays above the larger of cost and budget - n * cost.
inline int32_t RunFloor(int32_t budget, int32_t cost, int32_t n) {
    return std::max(cost, budget - n * cost);
}

// The byte commands (HMMV, HMMM, YMMM) step one byte along the row with every unit: the units
// that end neither their row nor the budget run as a straight loop over the bytes, leaving the
// command where the unit-by-unit loop would have left it.
template <int Op, int Mode>
void ByteRun(VramView vram, CmdState& c, int32_t& budget, int32_t cost) {
    constexpr int step = Geometry[Mode - MODE_GRAPHIC4].PixelsPerByte;
    constexpr int stepBits = step == 4 ? 2 : step == 2 ? 1 : 0;
    // The row ends at the command's edge or at the mode's, where a mode changed under the
    // command is narrower: past it the units fold into the row one by one.
    const int32_t width = std::min(c.mx, Geometry[Mode - MODE_GRAPHIC4].Width);
    // Units after which X is still inside the row, from X on (none from outside it).
    auto room = [&c, width](int32_t x) -> int32_t {
        if (x < 0 || x >= width) return 0;
        return c.tx > 0 ? (width - 1 - x) >> stepBits : x >> stepBits;
    };
    int32_t n = room(c.adx);
    if constexpr (Op == OP_HMMM) n = std::min(n, room(c.asx));
    if constexpr (Op != OP_YMMM) n = std::min(n, c.anx - 1);
    if (n <= 0 || budget <= cost) return;
    const int32_t floor = RunFloor(budget, cost, n);
    const int dir = c.tx > 0 ? 1 : -1;
    uint8_t* d = &PixelByteIn<Mode>(vram, c.adx, c.dy);
    uint8_t* const first = d;
    const uint8_t* src = nullptr;
    if constexpr (Op == OP_HMMM) src = &PixelByteIn<Mode>(vram, c.asx, c.sy);
    if constexpr (Op == OP_YMMM) src = &PixelByteIn<Mode>(vram, c.adx, c.sy);
    const uint8_t colour = static_cast<uint8_t>(c.cl);
    do {
        budget -= cost;
        if constexpr (Op == OP_HMMV) {
            *d = colour;
        } else {
            *d = *src;
            src += dir;
        }
        d += dir;
    } while (budget > floor);
    const int32_t k = static_cast<int32_t>(dir > 0 ? d - first : first - d);
    c.adx += k * c.tx;
    if constexpr (Op == OP_HMMM) c.asx += k * c.tx;
    if constexpr (Op != OP_YMMM) c.anx -= k;
}

// LMMV steps one pixel with every unit; as above, the units that end neither the row nor the
// budget run as a loop over the pixels of the row, with the row's first byte found once.
template <int Mode>
void FixedColourRun(VramView vram, CmdState& c, int32_t& budget, int32_t cost,
                    const FixedColourOp& fixed) {
    constexpr int perByte = Geometry[Mode - MODE_GRAPHIC4].PixelsPerByte;
    constexpr int byteShift = perByte == 4 ? 2 : perByte == 2 ? 1 : 0;
    // The row ends at the command's edge or at the mode's (see ByteRun).
    const int32_t width = std::min(c.mx, Geometry[Mode - MODE_GRAPHIC4].Width);
    int32_t x = c.adx;
    if (x < 0 || x >= width) return;
    const int32_t n = std::min(c.tx > 0 ? width - 1 - x : x, c.anx - 1);
    if (n <= 0 || budget <= cost) return;
    const int32_t floor = RunFloor(budget, cost, n);
    const int dir = c.tx; // LMMV steps single pixels: +1 or -1
    // Pixel 0 of the row: its byte, with VRAM folded in, and the bytes of the row after it
    // (a row never crosses the end of VRAM).
    uint8_t* row = &PixelByteIn<Mode>(vram, 0, c.dy);
    const int32_t start = x;
    if constexpr (perByte == 1) {
        if (fixed.Write[0]) {
            const uint8_t a = fixed.And[0], o = fixed.Or[0], e = fixed.Xor[0];
            do {
                budget -= cost;
                uint8_t& byte = row[x];
                byte = static_cast<uint8_t>(((byte & a) | o) ^ e);
                x += dir;
            } while (budget > floor);
        } else {
            do {
                budget -= cost;
                x += dir;
            } while (budget > floor);
        }
    } else if constexpr (perByte == 2) {
        // The two pixels of a byte are two units; each operation leaves the other pixel's bits
        // alone, so the pair is one operation on the byte: the ANDs, ORs and XORs of the pixels
        // that are written, combined.
        uint8_t a = 0xFF, o = 0, e = 0;
        for (int i = 0; i < 2; ++i) {
            if (!fixed.Write[i]) continue;
            a &= fixed.And[i];
            o |= fixed.Or[i];
            e |= fixed.Xor[i];
        }
        auto single = [&] {
            budget -= cost;
            const int i = x & 1;
            if (fixed.Write[i]) {
                uint8_t& byte = row[x >> 1];
                byte = static_cast<uint8_t>(((byte & fixed.And[i]) | fixed.Or[i]) ^ fixed.Xor[i]);
            }
            x += dir;
        };
        // A pair starts at the first pixel of a byte in the direction of the run: a run that
        // starts at the second pixel does that one alone first.
        if ((x & 1) != (dir > 0 ? 0 : 1)) single();
        // Both units of a pair run while the budget stays above the bound by one unit's cost.
        const int32_t pairFloor = floor + cost;
        const int32_t pairCost = 2 * cost;
        const int pairStep = 2 * dir;
        while (budget > pairFloor) {
            budget -= pairCost;
            uint8_t& byte = row[x >> 1];
            byte = static_cast<uint8_t>(((byte & a) | o) ^ e);
            x += pairStep;
        }
        if (budget > floor) single();
    } else {
        do {
            budget -= cost;
            const int i = x & (perByte - 1);
            if (fixed.Write[i]) {
                uint8_t& byte = row[x >> byteShift];
                byte = static_cast<uint8_t>(((byte & fixed.And[i]) | fixed.Or[i]) ^ fixed.Xor[i]);
            }
            x += dir;
        } while (budget > floor);
    }
    c.adx = x;
    c.anx -= dir > 0 ? x - start : start - x;
}

// What a rectangle step moves of its command: the place in the row and the rows left. The rest
// stays as the command started, so only these go back.
void StoreRectangleProgress(CmdState& to, const CmdState& c) {
    to.sy = c.sy;
    to.dy = c.dy;
    to.ny = c.ny;
    to.asx = c.asx;
    to.adx = c.adx;
    to.anx = c.anx;
}

template <int Op, int Mode> void BlockStepIn(Vdp& vdp) {
    constexpr bool copy = Op == OP_LMMM || Op == OP_HMMM || Op == OP_YMMM;
    const VramView vram(vdp);
    const int32_t cost = CostOf(vdp, Op);
    int32_t budget = vdp.Command.CmdBudget;
    CmdState c = vdp.Command.Cmd;
    FixedColourOp fixed{};
    if constexpr (Op == OP_LMMV) fixed = CachedFixedColour<Mode>(vdp.ColourOpCache, c.cl, c.lo);
    for (;;) {
        if constexpr (Op == OP_HMMV || Op == OP_HMMM || Op == OP_YMMM)
            ByteRun<Op, Mode>(vram, c, budget, cost);
        if constexpr (Op == OP_LMMV) FixedColourRun<Mode>(vram, c, budget, cost, fixed);
        budget -= cost;
        if (budget <= 0) break;
        DoUnit<Op, Mode>(vram, c, fixed);
        bool rowDone;
        if constexpr (Op == OP_YMMM) {
            // YMMM has no width: each row runs from DX to the edge of the screen.
            c.adx += c.tx;
            rowDone = (c.adx & c.mx) != 0;
        } else if (c.anx == 1) {
            rowDone = true;
        } else {
            c.adx += c.tx;
            if (copy) c.asx += c.tx;
            c.anx -= 1;
            rowDone = (c.adx & c.mx) != 0 || (copy && (c.asx & c.mx) != 0);
        }
        if (rowDone) {
            End why;
            if (!NextRow(c, copy, why)) {
                vdp.Command.CmdBudget = budget;
                FinishRectangle(vdp, c, why, copy);
                StoreRectangleProgress(vdp.Command.Cmd, c);
                return;
            }
        }
    }
    vdp.Command.CmdBudget = budget;
    StoreRectangleProgress(vdp.Command.Cmd, c);
}

// The transfers with the CPU move one unit per call and wait for the CPU through TR.
void TransferStep(Vdp& vdp, int op) {
    if (vdp.VdpStatus[2] & S2_TR) return;
    CmdState& c = vdp.Command.Cmd;
    const bool bitmap = BitmapMode(vdp) && vdp.VRAM;
    if (op == OP_HMMC) {
        if (bitmap) PixelByte(vdp, c.adx, c.dy) = vdp.VdpReg[44];
    } else if (op == OP_LMMC) {
        if (bitmap) {
            vdp.VdpReg[44] &= GeometryOf(vdp).PixelMask;
            vdp.VdpStatus[7] = vdp.VdpReg[44];
            LogicalPixel(vdp, c.adx, c.dy, vdp.VdpReg[44], c.lo);
        }
    } else { // LMCM
        vdp.VdpStatus[7] = bitmap ? ReadPixel(vdp, c.asx, c.sy) : 0;
    }
    c.anx -= 1;
    vdp.VdpStatus[2] |= S2_TR;
    vdp.Command.CmdBudget -= CostOf(vdp, op);

    if (op == OP_LMCM) {
        vdp.VdpReg[44] = vdp.VdpStatus[7];
        if (c.anx != 0) {
            c.asx += c.tx;
            if ((c.asx & c.mx) == 0) return;
        }
        c.ny -= 1;
        bool more = (c.ny & 0x3FF) != 0;
        if (more) {
            c.sy += c.ty;
            more = c.sy != -1;
        }
        if (more) {
            c.anx = c.nx;
            c.asx = c.sx;
            return;
        }
        Finish(vdp);
        if ((c.ny & 0x3FF) == 0) c.sy += c.ty;
        WritePair(vdp, 34, c.sy);
        WritePair(vdp, 42, c.ny);
        return;
    }

    if (c.anx != 0) {
        c.adx += c.tx;
        if ((c.adx & c.mx) == 0) return;
    }
    End why;
    if (NextRow(c, false, why)) return;
    Finish(vdp);
    if (why == End::Count) c.dy += c.ty;
    WritePair(vdp, 38, c.dy);
    WritePair(vdp, 42, c.ny);
}

void SearchStep(Vdp& vdp) {
    const int32_t cost = CostOf(vdp, OP_SRCH);
    int32_t budget = vdp.Command.CmdBudget;
    CmdState c = vdp.Command.Cmd;
    for (;;) {
        budget -= cost;
        if (budget <= 0) break;
        const bool equal = ReadPixel(vdp, c.sx, c.sy) == c.cl;
        if (equal != (c.anx != 0)) {
            vdp.VdpStatus[2] |= S2_BD;
            break;
        }
        c.sx += c.tx;
        if (c.sx & c.mx) {
            vdp.VdpStatus[2] &= ~S2_BD;
            break;
        }
    }
    vdp.Command.CmdBudget = budget;
    vdp.Command.Cmd = c;
    if (budget > 0) {
        Finish(vdp);
        vdp.VdpStatus[8] = static_cast<uint8_t>(c.sx & 0xFF);
        vdp.VdpStatus[9] = static_cast<uint8_t>(0xFE | ((c.sx >> 8) & 1));
    }
}

void LineStep(Vdp& vdp) {
    const int32_t cost = CostOf(vdp, OP_LINE);
    const bool yMajor = vdp.VdpReg[45] & 0x01;
    int32_t budget = vdp.Command.CmdBudget;
    CmdState c = vdp.Command.Cmd;
    bool done = false;
    for (;;) {
        budget -= cost;
        if (budget <= 0) break;
        LogicalPixel(vdp, c.dx, c.dy, c.cl, c.lo);
        int32_t err;
        if (!yMajor) {
            err = c.asx - c.ny;
            if (err < 0) {
                err += c.nx;
                c.dy += c.ty;
            }
            if (c.adx == c.nx) {
                done = true;
                break;
            }
            c.dx += c.tx;
            if (c.dx & c.mx) {
                done = true;
                break;
            }
        } else {
            c.dy += c.ty;
            err = c.asx - c.ny;
            if (err < 0) {
                err += c.nx;
                c.dx += c.tx;
            }
            if (c.adx == c.nx || (c.dx & c.mx)) {
                done = true;
                break;
            }
        }
        c.asx = err & 0x3FF;
        c.adx += 1;
    }
    vdp.Command.CmdBudget = budget;
    vdp.Command.Cmd = c;
    if (done) {
        Finish(vdp);
        WritePair(vdp, 38, c.dy);
    }
}

template <int Op> void TransferStepOf(Vdp& vdp) {
    TransferStep(vdp, Op);
}

// The step operation of each opcode from SRCH on, in each bitmap mode with VRAM present.
using StepFunction = void (*)(Vdp&);
template <int Mode> struct StepsIn {
    static constexpr StepFunction Row[10] = {
        SearchStep,
        LineStep,
        BlockStepIn<OP_LMMV, Mode>,
        BlockStepIn<OP_LMMM, Mode>,
        TransferStepOf<OP_LMCM>,
        TransferStepOf<OP_LMMC>,
        BlockStepIn<OP_HMMV, Mode>,
        BlockStepIn<OP_HMMM, Mode>,
        BlockStepIn<OP_YMMM, Mode>,
        TransferStepOf<OP_HMMC>,
    };
};
constexpr const StepFunction* Steps[4] = {StepsIn<MODE_GRAPHIC4>::Row, StepsIn<MODE_GRAPHIC5>::Row,
                                          StepsIn<MODE_GRAPHIC6>::Row, StepsIn<MODE_GRAPHIC7>::Row};

// Runs the step operation of the current command (the budget is known to be positive).
void RunHandler(Vdp& vdp) {
    const int op = vdp.Command.CmdHandler;
    const unsigned row = static_cast<unsigned>(op - OP_SRCH);
    const unsigned mode = static_cast<unsigned>(vdp.ScrMODE - MODE_GRAPHIC4);
    if (row < 10 && mode < 4 && vdp.VRAM) {
        Steps[mode][row](vdp);
        return;
    }
    // Outside the bitmap modes only the transfers with the CPU go on (they touch no VRAM there).
    if (op == OP_LMCM || op == OP_LMMC || op == OP_HMMC)
        TransferStep(vdp, op);
    else
        Finish(vdp);
}

void RunIfReady(Vdp& vdp) {
    if (vdp.Command.CmdHandler != 0 && vdp.Command.CmdBudget > 0) RunHandler(vdp);
}

} // namespace

void VdpStartCommand(Vdp& vdp, uint8_t value) {
    if (!BitmapMode(vdp) || !vdp.VRAM) return;
    const ModeGeometry& g = GeometryOf(vdp);
    const int op = value >> 4;
    if (op >= 1 && op <= 11) {
        vdp.VdpReg[44] &= g.PixelMask;
        vdp.VdpStatus[7] = vdp.VdpReg[44];
    }
    switch (op) {
    case OP_ABRT: Finish(vdp); return;
    case 1:
    case 2:
    case 3: return;
    case OP_POINT: {
        uint8_t p = ReadPixel(vdp, ReadPair(vdp, 32, 0x1FF), ReadPair(vdp, 34, 0x3FF));
        vdp.VdpStatus[7] = p;
        vdp.VdpReg[44] = p;
        Finish(vdp);
        return;
    }
    case OP_PSET:
        Finish(vdp);
        LogicalPixel(vdp, ReadPair(vdp, 36, 0x1FF), ReadPair(vdp, 38, 0x3FF), vdp.VdpReg[44],
                     value & 15);
        return;
    default: break;
    }
    vdp.Command.CmdHandler = static_cast<uint8_t>(op);

    const uint8_t arg = vdp.VdpReg[45];
    CmdState& c = vdp.Command.Cmd;
    c.op = op;
    c.lo = value & 15;
    c.cl = vdp.VdpReg[44];
    c.ty = (arg & 0x08) ? -1 : 1;
    c.mx = g.Width;
    c.ny = ReadPair(vdp, 42, 0x3FF);
    c.sx = ReadPair(vdp, 32, 0x1FF);
    c.sy = ReadPair(vdp, 34, 0x3FF);
    c.dx = ReadPair(vdp, 36, 0x1FF);
    c.dy = ReadPair(vdp, 38, 0x3FF);
    const int32_t nx = ReadPair(vdp, 40, 0x3FF);
    const int32_t step = op >= OP_HMMV ? g.PixelsPerByte : 1;
    c.tx = (arg & 0x04) ? -step : step;
    c.nx = nx / step;
    if (op == OP_LINE) {
        c.asx = (c.nx - 1) >> 1;
        c.adx = 0;
        c.anx = c.nx;
    } else {
        c.asx = c.sx;
        c.adx = c.dx;
        c.anx = op == OP_SRCH ? ((arg >> 1) & 1) : c.nx;
    }
    vdp.VdpStatus[2] |= S2_CE;
    RunIfReady(vdp);
}

bool CommandStateValid(const VdpCommand& e) {
    if (e.CmdBudget < -CommandLineBudget || e.CmdBudget > CommandLineBudget) return false;
    // An idle engine reads nothing of its command: the next start sets every field.
    if (e.CmdHandler == 0) return true;
    const CmdState& c = e.Cmd;
    if (e.CmdHandler < OP_SRCH || e.CmdHandler > OP_HMMC || c.op != e.CmdHandler) return false;
    if (c.lo < 0 || c.lo > 15 || c.cl < 0 || c.cl > 255) return false;
    if ((c.mx != 256 && c.mx != 512) || (c.ty != 1 && c.ty != -1)) return false;
    // The pixel commands step one pixel, the byte commands one byte of their mode.
    const int32_t tx = c.tx < 0 ? -c.tx : c.tx;
    if (c.op < OP_HMMV ? tx != 1 : tx != 1 && tx != 2 && tx != 4) return false;
    // A command never takes its coordinates further than a screen's height or width beyond the
    // 10-bit values it starts from.
    constexpr int32_t REACH = 4096;
    for (int32_t v : {c.sx, c.sy, c.dx, c.dy, c.nx, c.ny, c.asx, c.adx, c.anx})
        if (v < -REACH || v > REACH) return false;
    return true;
}

void CommandStep(Vdp& vdp) {
    VdpCommand& e = vdp.Command;
    if (e.CmdBudget > 0)
        e.CmdBudget = CommandLineBudget;
    else
        e.CmdBudget += CommandLineBudget;
    RunIfReady(vdp);
}

void CommandWriteColour(Vdp& vdp, uint8_t value) {
    vdp.VdpStatus[2] &= ~S2_TR;
    vdp.VdpStatus[7] = value;
    vdp.VdpReg[44] = value;
    RunIfReady(vdp);
}

uint8_t CommandReadColour(Vdp& vdp) {
    vdp.VdpStatus[2] &= ~S2_TR;
    RunIfReady(vdp);
    return vdp.VdpReg[44];
}
