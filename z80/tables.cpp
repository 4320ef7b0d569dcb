#include "z80/tables.h"

#include <array>

namespace {

// These repeat the FLAG_ values of z80/cpu.h, which is not included here, and must stay equal to
// them because the core mixes table bytes with its own FLAG_ masks.
constexpr uint8_t kS = 0x80, kZ = 0x40, kH = 0x10, kPV = 0x04, kN = 0x02, kC = 0x01;

constexpr std::array<uint8_t, 256> MakeSignZero() {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; v++) t[v] = (v == 0 ? kZ : 0) | (v & 0x80 ? kS : 0) | (v & 0x28);
    return t;
}

// Adds PV to the sign and zero entry when the count of set bits is even: 0x03 gives 0x04, and
// 0x00, with no bits set, gives 0x44. BIT relies on that last entry: a clear bit masks to zero and
// so sets Z and PV together, while a set bit leaves one bit, odd parity, and neither flag.
constexpr std::array<uint8_t, 256> MakeSignZeroParity() {
    std::array<uint8_t, 256> t = MakeSignZero();
    for (int v = 0; v < 256; v++) {
        int bits = 0;
        for (int b = 0; b < 8; b++) bits += (v >> b) & 1;
        if ((bits & 1) == 0) t[v] |= kPV;
    }
    return t;
}

// Kept apart from HotTables because MakeDaa needs parity values during constant evaluation, where
// an object that is merely const cannot be read.
constexpr std::array<uint8_t, 256> kSignZero = MakeSignZero();
constexpr std::array<uint8_t, 256> kSignZeroParity = MakeSignZeroParity();

// Decimal adjust: the correction follows from the low nibble, the half carry, the value as
// a whole and the carry; subtraction (N) turns the correction around.
constexpr std::array<uint16_t, 2048> MakeDaa() {
    std::array<uint16_t, 2048> t{};
    for (int i = 0; i < 2048; i++) {
        // The index layout must match the shifts in opcode 0x27 of ExecMain: C moves from bit 0 to
        // 8, H from bit 4 to 9, N from bit 1 to 10.
        const int a = i & 0xFF;
        const bool c = i & 0x100, h = i & 0x200, n = i & 0x400;
        int corr = 0;
        bool newC = c;
        if (h || (a & 0x0F) > 9) corr |= 0x06;
        // Compares the whole byte, not the high nibble, because the low correction may carry: 0x9A
        // needs 0x66 and becomes 0x00 with C set. A carry that came in is kept, never cleared.
        if (c || a > 0x99) {
            corr |= 0x60;
            newC = true;
        }
        int r;
        bool newH;
        if (!n) {
            r = (a + corr) & 0xFF;
            // H reports a carry out of bit 3 during the correction itself, so the incoming H does
            // not count: 0x31 with H set becomes 0x37 and H ends clear.
            newH = (a & 0x0F) > 9;
        } else {
            r = (a - corr) & 0xFF;
            // Taking 6 from the low nibble borrows only when it is below 6. After 0x42 - 0x15 =
            // 0x2D with H set, the result is 0x27 and H clears.
            newH = h && (a & 0x0F) < 6;
        }
        // The parity table leaves bits 5 and 3 clear, so they are copied from the new A here.
        const int f =
            kSignZeroParity[r] | (r & 0x28) | (newH ? kH : 0) | (n ? kN : 0) | (newC ? kC : 0);
        // Same byte order as the AF pair, so the core stores the entry straight into AF.w. For
        // 0x15 + 0x27 = 0x3C the entry is 0x4214: A = 0x42, F = H and PV.
        t[i] = static_cast<uint16_t>(r << 8 | f);
    }
    return t;
}

constexpr std::array<uint16_t, 2048> kDaa = MakeDaa();

} // namespace

// The arrays are plain C arrays so the core indexes them without indirection; they are filled
// from the rules above at compile time.

#define V4(i) V(i), V(i + 1), V(i + 2), V(i + 3)
#define V16(i) V4(i), V4(i + 4), V4(i + 8), V4(i + 12)
#define V64(i) V16(i), V16(i + 16), V16(i + 32), V16(i + 48)
// V can be defined after the macros that use it, since a macro body is expanded only where it is
// used.
#define V(i) kDaa[i]
#define V256(i) V64(i), V64(i + 64), V64(i + 128), V64(i + 192)
// Eight blocks of 256, one for each combination of C, H and N, in index order.
const uint16_t DaaResult[2048] = {V256(0),    V256(256),  V256(512),  V256(768),
                                  V256(1024), V256(1280), V256(1536), V256(1792)};
#undef V
#undef V4
#undef V16
#undef V64
#undef V256

// IdleJr charges many passes of JR $ at once with this constant; if it differed from the table, an
// idle loop would be timed differently from the same jumps run singly.
static_assert(TStatesBase[0x18] == TSTATES_JR);

#define V4(i) V(i), V(i + 1), V(i + 2), V(i + 3)
#define V16(i) V4(i), V4(i + 4), V4(i + 8), V4(i + 12)
#define V64(i) V16(i), V16(i + 16), V16(i + 32), V16(i + 48)
// Takes no base here, as both flag tables start at 0.
#define V256 V64(0), V64(64), V64(128), V64(192)
// The initialisers are positional and both members have the same type, so their order must follow
// Z80HotTables; a swap would still compile. V is redefined between them to switch the source
// array.
const Z80HotTables HotTables = {
#define V(i) kSignZero[i]
    {V256},
#undef V
#define V(i) kSignZeroParity[i]
    {V256},
#undef V
};
#undef V4
#undef V16
#undef V64
#undef V256

// clang-format off

constexpr uint8_t TStatesCB[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // 00
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // 10
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // 20
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // 30
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8, // 40
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8, // 50
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8, // 60
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8, // 70
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // 80
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // 90
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // A0
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // B0
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // C0
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // D0
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // E0
     8,  8,  8,  8,  8,  8, 15,  8,  8,  8,  8,  8,  8,  8, 15,  8, // F0
};

// clang-format on

// The run loop charges BIT b,r as one constant (RunCB in z80.h).
static_assert([] {
    // Register field 6 is BIT b,(HL), which costs 12 and is charged from the table by ExecCBOp, so
    // it is skipped.
    for (int op = 0x40; op < 0x80; op++)
        if ((op & 7) != 6 && TStatesCB[op] != TSTATES_CB_BIT) return false;
    return true;
}());

// clang-format off

// The repeating block instructions (which charge per pass) and the trap ED FE are 0; the
// opcodes with no instruction of their own are 8-T-state no-operations.
const uint8_t TStatesED[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // 00
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // 10
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // 20
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // 30
    12, 12, 15, 20,  8, 14,  8,  9, 12, 12, 15, 20,  8, 14,  8,  9, // 40
    12, 12, 15, 20,  8, 14,  8,  9, 12, 12, 15, 20,  8, 14,  8,  9, // 50
    12, 12, 15, 20,  8, 14,  8, 18, 12, 12, 15, 20,  8, 14,  8, 18, // 60
    12, 12, 15, 20,  8, 14,  8,  8, 12, 12, 15, 20,  8, 14,  8,  8, // 70
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // 80
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // 90
    16, 16, 16, 16,  8,  8,  8,  8, 16, 16, 16, 16,  8,  8,  8,  8, // A0
     0,  0,  0,  0,  8,  8,  8,  8,  0,  0,  0,  0,  8,  8,  8,  8, // B0
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // C0
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // D0
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, // E0
     8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  0,  8, // F0
};

// Opcodes the index prefix does not change cost nothing after DD or FD.
const uint8_t TStatesIndex[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     0,  0,  0,  0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0, // 00
     0,  0,  0,  0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0, // 10
     0, 14, 20, 10,  9,  9,  9,  0,  0, 15, 20, 10,  9,  9,  9,  0, // 20
     0,  0,  0,  0, 23, 23, 19,  0,  0, 15,  0,  0,  0,  0,  0,  0, // 30
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0, // 40
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0, // 50
     9,  9,  9,  9,  9,  9, 19,  9,  9,  9,  9,  9,  9,  9, 19,  9, // 60
    19, 19, 19, 19, 19, 19, 19, 19,  0,  0,  0,  0,  9,  9, 19,  0, // 70
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0, // 80
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0, // 90
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0, // A0
     0,  0,  0,  0,  9,  9, 19,  0,  0,  0,  0,  0,  9,  9, 19,  0, // B0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // C0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // D0
     0, 14,  0, 23,  0, 15,  0,  0,  0,  8,  0,  0,  0,  0,  0,  0, // E0
     0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  0,  0,  0,  0, // F0
};

const uint8_t TStatesIndexCB[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // 00
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // 10
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // 20
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // 30
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, // 40
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, // 50
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, // 60
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, // 70
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // 80
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // 90
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // A0
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // B0
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // C0
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // D0
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // E0
    23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, // F0
};
// clang-format on
