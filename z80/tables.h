// Flag and cycle tables of the Z80 core.
#pragma once

#include <cstdint>

// S and Z of a result byte (0x40 for zero, 0x80 for bit 7 set).
extern const uint8_t SignZeroFlags[256];
// S, Z and PV set for even parity.
extern const uint8_t SignZeroParityFlags[256];
// DAA outcome: index A + 256*C + 512*H + 1024*N; entry F in the low byte, A in the high byte.
extern const uint16_t DaaResult[2048];

// T-states charged per opcode (no wait states). The prefix bytes cost 0 in TStatesBase;
// the other tables hold the whole cost of the prefixed instruction.
extern const uint8_t TStatesBase[256];
// TStatesBase[0x18], JR e, as a constant for the core (tables.cpp checks it).
inline constexpr int TSTATES_JR = 12;
// TStatesBase plus the one wait state of an MSX M1 cycle.
extern const uint8_t TStatesBaseM1[256];
extern const uint8_t TStatesCB[256];
extern const uint8_t TStatesED[256];
extern const uint8_t TStatesIndex[256];
extern const uint8_t TStatesIndexCB[256];
