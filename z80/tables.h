// Flag and cycle tables of the Z80 core.
#pragma once

#include <cstdint>

// The flag tables the run loop reads for almost every instruction, side by side in one object:
// the core keeps one base address in a register for all of them (in position-independent code
// each separate table's address is two more loads).
struct Z80HotTables {
    uint8_t SignZero[256];
    uint8_t SignZeroParity[256];
};
extern const Z80HotTables HotTables;

// S and Z of a result byte (0x40 for zero, 0x80 for bit 7 set), with bits 5 and 3 copied from it
// as the chip copies them from most results.
inline constexpr const uint8_t (&SignZeroFlags)[256] = HotTables.SignZero;
// S, Z, bits 5 and 3 and PV set for even parity.
inline constexpr const uint8_t (&SignZeroParityFlags)[256] = HotTables.SignZeroParity;
// DAA outcome: index A + 256*C + 512*H + 1024*N; entry F in the low byte, A in the high byte.
extern const uint16_t DaaResult[2048];

// T-states charged per opcode (no wait states). The prefix bytes cost 0 in TStatesBase;
// the other tables hold the whole cost of the prefixed instruction. A constant: the run loop's
// handler for each opcode charges its entry as an immediate operand, with no load.
// clang-format off
inline constexpr uint8_t TStatesBase[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     4, 10,  7,  6,  4,  4,  7,  4,  4, 11,  7,  6,  4,  4,  7,  4, // 00
     8, 10,  7,  6,  4,  4,  7,  4, 12, 11,  7,  6,  4,  4,  7,  4, // 10
     7, 10, 16,  6,  4,  4,  7,  4,  7, 11, 16,  6,  4,  4,  7,  4, // 20
     7, 10, 13,  6, 11, 11, 10,  4,  7, 11, 13,  6,  4,  4,  7,  4, // 30
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4, // 40
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4, // 50
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4, // 60
     7,  7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7,  4, // 70
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4, // 80
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4, // 90
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4, // A0
     4,  4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7,  4, // B0
     5, 10, 10, 10, 10, 11,  7, 11,  5, 10, 10,  0, 10, 17,  7, 11, // C0
     5, 10, 10, 11, 10, 11,  7, 11,  5,  4, 10, 11, 10,  0,  7, 11, // D0
     5, 10, 10, 19, 10, 11,  7, 11,  5,  4, 10,  4, 10,  0,  7, 11, // E0
     5, 10, 10,  4, 10, 11,  7, 11,  5,  6, 10,  4, 10,  0,  7, 11, // F0
};
// clang-format on
// TStatesBase[0x18], JR e, as a constant for the core (tables.cpp checks it).
inline constexpr int TSTATES_JR = 12;
extern const uint8_t TStatesCB[256];
// TStatesCB of BIT b,r (CB 40-7F on a register), as a constant for the core (tables.cpp checks it).
inline constexpr int TSTATES_CB_BIT = 8;
extern const uint8_t TStatesED[256];
extern const uint8_t TStatesIndex[256];
extern const uint8_t TStatesIndexCB[256];
