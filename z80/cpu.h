// The Z80 processor record and the run-loop interface.
//
// CpuState is the complete processor state. Its layout is fixed (76 bytes,
// little-endian) because emulation state files store it byte for byte: every
// register pair is a 16-bit value followed by two reserved bytes that stay zero.
//
// The core reaches the rest of the machine only through a bus type given as a
// template argument, so every callout is a direct (inlinable) call, never a
// virtual one. A bus provides:
//
//   uint8_t* ReadPage[8];                     the eight 8 KB pages the CPU sees
//   uint8_t  ReadFFFF();                      the byte at 0xFFFF (slot register rule)
//   void     MemWrite(uint16_t addr, uint8_t value);
//   uint8_t  PortIn(uint8_t port);
//   void     PortOut(uint8_t port, uint8_t value);
//   uint16_t LineTick(CpuState& cpu);         end of a slice; returns an IrqRequest
//   void     BiosTrap(CpuState& cpu);         the ED FE trap opcode
//   static constexpr int M1_WAIT;             optional: wait states per M1 cycle (0 if absent)
//   static constexpr bool COPYABLE_VIEW;      optional: true when the bus holds no state of its
//                                             own (only references into the machine), so the
//                                             core may pass copies of it by value
//
// MemWrite, PortIn and PortOut must leave the record's PC and CyclesLeft alone: the run loop
// keeps both in locals through a slice and writes them back only for LineTick, BiosTrap and its
// own functions that are not inlined.
//
// The run loop itself (RunCPU, TakeInterrupt, MemRead and the prefix handlers)
// is in z80/z80.h as templates over the bus.
#pragma once

#include <cstddef>
#include <cstdint>

// Interrupt requests, held in PendingIrq and returned by LineTick.
enum : uint16_t {
    IRQ_NONE = 0xFFFF,
    IRQ_QUIT = 0xFFFE,
    IRQ_NMI = 0xFFFD,
    IRQ_MASKABLE = 0x00FF,
};

// IntFlags bits.
enum : uint8_t {
    IFF1 = 0x01,
    MODE_IM1 = 0x02,
    MODE_IM2 = 0x04,
    IFF2 = 0x08,
    EI_PENDING = 0x20,
    HALTED = 0x80,
};

// Flag bits in F.
enum : uint8_t {
    FLAG_S = 0x80,
    FLAG_Z = 0x40,
    FLAG_Y = 0x20, // bit 5, a copy of a result or operand bit (see z80.h)
    FLAG_H = 0x10,
    FLAG_X = 0x08, // bit 3, likewise
    FLAG_PV = 0x04,
    FLAG_N = 0x02,
    FLAG_C = 0x01,
};

// A register pair: the 16-bit value with its two bytes addressable, then two
// reserved bytes. Only little-endian hosts run the emulator (start-up refuses
// others), so the low byte is the first in memory.
union RegPair {
    struct {
        uint8_t l, h;
    } b;
    uint16_t w;
    uint32_t raw; // the value plus the reserved half; reserved stays zero
};
static_assert(sizeof(RegPair) == 4);

struct CpuState {
    RegPair AF, BC, DE, HL, IX, IY, PC, SP;
    RegPair AltAF, AltBC, AltDE, AltHL;
    uint8_t IntFlags;
    uint8_t I;
    uint8_t R;
    // M1 cycles that the run loop has counted but not yet added to R's low seven bits (only the
    // low seven bits of this count matter); R as the chip shows it is (see RefreshR in z80.h)
    // R's bit 7 with R + M1Count below it. State files keep both.
    uint8_t M1Count;
    int32_t TickPeriod;
    int32_t CyclesLeft;
    int32_t SavedCycles;
    uint16_t PendingIrq;
    uint8_t AutoAck;
    uint8_t Reserved67;
    // Counts the instructions of the current slice that the cycle tables make free (see
    // ChargeFree in z80.h). The run loop sets it back to zero at every slice end, so between
    // slices, where state files are written and read, it is zero like the reserved bytes.
    uint32_t FreeInSlice;
    // The chip's internal address register (also called WZ): the address that the last
    // instruction formed (a jump target, the address after a (nn) or (BC) access, IX+d...). It
    // shows only in bits 5 and 3 of F after BIT b,(HL).
    uint16_t MemPtr;
    uint16_t Reserved74;
};

static_assert(sizeof(CpuState) == 76);
static_assert(offsetof(CpuState, AF) == 0);
static_assert(offsetof(CpuState, BC) == 4);
static_assert(offsetof(CpuState, DE) == 8);
static_assert(offsetof(CpuState, HL) == 12);
static_assert(offsetof(CpuState, IX) == 16);
static_assert(offsetof(CpuState, IY) == 20);
static_assert(offsetof(CpuState, PC) == 24);
static_assert(offsetof(CpuState, SP) == 28);
static_assert(offsetof(CpuState, AltAF) == 32);
static_assert(offsetof(CpuState, AltBC) == 36);
static_assert(offsetof(CpuState, AltDE) == 40);
static_assert(offsetof(CpuState, AltHL) == 44);
static_assert(offsetof(CpuState, IntFlags) == 48);
static_assert(offsetof(CpuState, I) == 49);
static_assert(offsetof(CpuState, R) == 50);
static_assert(offsetof(CpuState, M1Count) == 51);
static_assert(offsetof(CpuState, TickPeriod) == 52);
static_assert(offsetof(CpuState, CyclesLeft) == 56);
static_assert(offsetof(CpuState, SavedCycles) == 60);
static_assert(offsetof(CpuState, PendingIrq) == 64);
static_assert(offsetof(CpuState, AutoAck) == 66);
static_assert(offsetof(CpuState, Reserved67) == 67);
static_assert(offsetof(CpuState, FreeInSlice) == 68);
static_assert(offsetof(CpuState, MemPtr) == 72);
static_assert(offsetof(CpuState, Reserved74) == 74);

// Sets the registers to their power-on values (see z80.cpp for the rule).
void ResetCPU(CpuState& cpu);
