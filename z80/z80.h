// The Z80 run loop and instruction set, as templates over the bus (see z80/cpu.h for the
// bus concept). Everything here is inline so that a bus's callouts become direct calls and
// the opcode dispatch compiles to one jump table per opcode byte.
//
// Timing model: every instruction's cost is subtracted from CyclesLeft (before it executes where
// its body looks at the budget, after it elsewhere, which comes to the same; conditional
// instructions add their extra cost when the condition holds); when the budget is spent the
// slice ends and LineTick is called, and overspent cycles carry into the next
// slice. Interrupts are only looked at between slices.
//
// Flag bits 5 and 3 (Y and X) are copies of bits of some byte the instruction handles, as on the
// chip: of the result for the 8-bit arithmetic and logic, INC, DEC, rotates, shifts, NEG, DAA,
// CPL; of the operand for CP; of A for SCF, CCF, LD A,I, LD A,R, RLD, RRD and the accumulator
// rotates (SCF and CCF take them from A alone); of the result's high byte for the 16-bit
// arithmetic; of the register for BIT b,r and of the internal address register's high byte
// (MemPtr, which (IX+d) also sets) for BIT b,(HL) and BIT b,(IX+d); of the new B for the block
// I/O; of A plus the byte moved for LDI and its kin (bit 3 from that sum's bit 3, bit 5 from its
// bit 1) and of A - (HL) - H for CPI and its kin; of the value for IN r,(C). The flag tables
// indexed by a result carry that result's bits 5 and 3.
//
// R counts M1 cycles: each opcode fetch, prefixes included, and the interrupt acknowledge, in
// its low seven bits; bit 7 changes only by LD R,A. The run loop counts the fetches of its
// handlers in a local, which it keeps in the record's M1Count at every slice end and for each
// ED instruction (LD A,R and LD R,A); R as the chip shows it is RefreshR. The functions out of
// line count theirs into R at once.
#pragma once

#include <cstdint>
#include <type_traits>

#include "z80/cpu.h"
#include "z80/tables.h"

#define KIVO_HOT [[gnu::always_inline]] inline

namespace z80detail {

// Byte offsets of B, C, D, E, H, L, -, A inside CpuState (little-endian pairs).
inline constexpr uint8_t kRegOffset[8] = {5, 4, 9, 8, 13, 12, 0, 1};

KIVO_HOT uint8_t& RegAt(CpuState& c, unsigned offset) {
    return reinterpret_cast<uint8_t*>(&c)[offset];
}

template <int I> KIVO_HOT uint8_t& R8(CpuState& c) {
    static_assert(I >= 0 && I < 8 && I != 6);
    if constexpr (I == 0)
        return c.BC.b.h;
    else if constexpr (I == 1)
        return c.BC.b.l;
    else if constexpr (I == 2)
        return c.DE.b.h;
    else if constexpr (I == 3)
        return c.DE.b.l;
    else if constexpr (I == 4)
        return c.HL.b.h;
    else if constexpr (I == 5)
        return c.HL.b.l;
    else
        return c.AF.b.h;
}

// Counts n M1 cycles into R: its low seven bits count on, bit 7 stays.
KIVO_HOT void CountM1(CpuState& c, unsigned n) {
    c.R = static_cast<uint8_t>((c.R & 0x80) | ((c.R + n) & 0x7F));
}

// R as the chip shows it: with the run loop's count (M1Count) that it has not yet taken in.
KIVO_HOT uint8_t RefreshR(const CpuState& c) {
    return static_cast<uint8_t>((c.R & 0x80) | ((c.R + c.M1Count) & 0x7F));
}

// ---- 8-bit arithmetic and logic on A -------------------------------------------------------

// The flag helpers take the flag tables as an argument: the run loop passes a reference it keeps
// in a register, where the table's own address would be loaded again (in position-independent
// code, two instructions) for every lookup.
KIVO_HOT void Add8(CpuState& c, unsigned s, unsigned carry, const Z80HotTables& T = HotTables) {
    const unsigned a = c.AF.b.h;
    const unsigned r = a + s + carry;
    c.AF.b.l = T.SignZero[r & 0xFF] | ((a ^ s ^ r) & FLAG_H) | ((((a ^ r) & (s ^ r)) & 0x80) >> 5) |
               (r >> 8);
    c.AF.b.h = static_cast<uint8_t>(r);
}

KIVO_HOT uint8_t SubFlags(unsigned a, unsigned s, unsigned r, const Z80HotTables& T = HotTables) {
    return T.SignZero[r & 0xFF] | ((a ^ s ^ r) & FLAG_H) | ((((a ^ s) & (a ^ r)) & 0x80) >> 5) |
           FLAG_N | ((r >> 8) & FLAG_C);
}

KIVO_HOT void Sub8(CpuState& c, unsigned s, unsigned carry, const Z80HotTables& T = HotTables) {
    const unsigned a = c.AF.b.h;
    const unsigned r = a - s - carry;
    c.AF.b.l = SubFlags(a, s, r, T);
    c.AF.b.h = static_cast<uint8_t>(r);
}

// CP: bits 5 and 3 come from the operand, not the result (the table gives the result's).
KIVO_HOT void Cp8(CpuState& c, unsigned s, const Z80HotTables& T = HotTables) {
    const unsigned a = c.AF.b.h;
    const unsigned r = a - s;
    c.AF.b.l = SubFlags(a, s, r, T) ^ ((r ^ s) & (FLAG_Y | FLAG_X));
}

KIVO_HOT void And8(CpuState& c, unsigned s, const Z80HotTables& T = HotTables) {
    c.AF.b.h &= s;
    c.AF.b.l = T.SignZeroParity[c.AF.b.h] | FLAG_H;
}
KIVO_HOT void Xor8(CpuState& c, unsigned s, const Z80HotTables& T = HotTables) {
    c.AF.b.h ^= s;
    c.AF.b.l = T.SignZeroParity[c.AF.b.h];
}
KIVO_HOT void Or8(CpuState& c, unsigned s, const Z80HotTables& T = HotTables) {
    c.AF.b.h |= s;
    c.AF.b.l = T.SignZeroParity[c.AF.b.h];
}

// ALU operation by bits 5-3 of the opcode: ADD ADC SUB SBC AND XOR OR CP.
KIVO_HOT void Alu(CpuState& c, unsigned kind, unsigned s, const Z80HotTables& T = HotTables) {
    switch (kind & 7) {
    case 0: Add8(c, s, 0, T); break;
    case 1: Add8(c, s, c.AF.b.l & FLAG_C, T); break;
    case 2: Sub8(c, s, 0, T); break;
    case 3: Sub8(c, s, c.AF.b.l & FLAG_C, T); break;
    case 4: And8(c, s, T); break;
    case 5: Xor8(c, s, T); break;
    case 6: Or8(c, s, T); break;
    default: Cp8(c, s, T); break;
    }
}

KIVO_HOT uint8_t Inc8(CpuState& c, uint8_t v, const Z80HotTables& T = HotTables) {
    const uint8_t r = static_cast<uint8_t>(v + 1);
    c.AF.b.l = (c.AF.b.l & FLAG_C) | T.SignZero[r] | ((r & 0x0F) == 0 ? FLAG_H : 0) |
               (v == 0x7F ? FLAG_PV : 0);
    return r;
}

KIVO_HOT uint8_t Dec8(CpuState& c, uint8_t v, const Z80HotTables& T = HotTables) {
    const uint8_t r = static_cast<uint8_t>(v - 1);
    c.AF.b.l = (c.AF.b.l & FLAG_C) | T.SignZero[r] | FLAG_N | ((v & 0x0F) == 0 ? FLAG_H : 0) |
               (v == 0x80 ? FLAG_PV : 0);
    return r;
}

// ---- 16-bit arithmetic ---------------------------------------------------------------------

// ADD HL,rr (and ADD IX,rr): S, Z and PV are kept; bits 5 and 3 from the result's high byte.
// The internal address register takes the old value plus one, as for ADC and SBC.
KIVO_HOT void Add16(CpuState& c, RegPair& dst, unsigned s) {
    const unsigned d = dst.w;
    const unsigned r = d + s;
    c.MemPtr = static_cast<uint16_t>(d + 1);
    // H from the carry into bit 12, bits 5 and 3 from bits 13 and 11: one shift for the three
    c.AF.b.l = (c.AF.b.l & (FLAG_S | FLAG_Z | FLAG_PV)) |
               ((((d ^ s ^ r) & 0x1000) | (r & 0x2800)) >> 8) | (r >> 16);
    dst.w = static_cast<uint16_t>(r);
}

KIVO_HOT void Adc16(CpuState& c, unsigned s) {
    const unsigned d = c.HL.w;
    const unsigned r = d + s + (c.AF.b.l & FLAG_C);
    c.MemPtr = static_cast<uint16_t>(d + 1);
    c.AF.b.l = ((r >> 8) & (FLAG_S | FLAG_Y | FLAG_X)) | ((r & 0xFFFF) == 0 ? FLAG_Z : 0) |
               (((d ^ s ^ r) >> 8) & FLAG_H) | ((((d ^ r) & (s ^ r)) >> 13) & FLAG_PV) |
               ((r >> 16) & FLAG_C);
    c.HL.w = static_cast<uint16_t>(r);
}

KIVO_HOT void Sbc16(CpuState& c, unsigned s) {
    const unsigned d = c.HL.w;
    const unsigned r = d - s - (c.AF.b.l & FLAG_C);
    c.MemPtr = static_cast<uint16_t>(d + 1);
    c.AF.b.l = ((r >> 8) & (FLAG_S | FLAG_Y | FLAG_X)) | ((r & 0xFFFF) == 0 ? FLAG_Z : 0) |
               (((d ^ s ^ r) >> 8) & FLAG_H) | ((((d ^ s) & (d ^ r)) >> 13) & FLAG_PV) | FLAG_N |
               ((r >> 16) & FLAG_C);
    c.HL.w = static_cast<uint16_t>(r);
}

// ---- CB rotates and shifts -----------------------------------------------------------------

// Rotate or shift by bits 5-3 of the CB opcode: RLC RRC RL RR SLA SRA SLL SRL.
// F = S, Z, parity of the result plus the bit shifted out as C.
KIVO_HOT uint8_t Shift(CpuState& c, unsigned kind, unsigned v) {
    unsigned r, carry;
    switch (kind & 7) {
    case 0:
        carry = v >> 7;
        r = (v << 1) | carry;
        break;
    case 1:
        carry = v & 1;
        r = (v >> 1) | (carry << 7);
        break;
    case 2:
        carry = v >> 7;
        r = (v << 1) | (c.AF.b.l & FLAG_C);
        break;
    case 3:
        carry = v & 1;
        r = (v >> 1) | ((c.AF.b.l & FLAG_C) << 7);
        break;
    case 4:
        carry = v >> 7;
        r = v << 1;
        break;
    case 5:
        carry = v & 1;
        r = (v >> 1) | (v & 0x80);
        break;
    case 6:
        carry = v >> 7;
        r = (v << 1) | 1;
        break;
    default:
        carry = v & 1;
        r = v >> 1;
        break;
    }
    r &= 0xFF;
    c.AF.b.l = SignZeroParityFlags[r] | carry;
    return static_cast<uint8_t>(r);
}

// BIT b: Z and PV set when the bit is clear, S when bit 7 is tested and set; bits 5 and 3 are
// those of `shown` (the register tested, or the high byte of the address register).
KIVO_HOT void Bit(CpuState& c, unsigned b, unsigned v, unsigned shown,
                  const Z80HotTables& T = HotTables) {
    c.AF.b.l = (c.AF.b.l & FLAG_C) | FLAG_H |
               (T.SignZeroParity[v & (1u << b)] & ~(FLAG_Y | FLAG_X)) | (shown & (FLAG_Y | FLAG_X));
}

// BIT b,r: the bits 5 and 3 that the table gives for the tested bit alone are a part of those
// of the register itself.
KIVO_HOT void BitReg(CpuState& c, unsigned b, unsigned v, const Z80HotTables& T = HotTables) {
    c.AF.b.l =
        (c.AF.b.l & FLAG_C) | FLAG_H | T.SignZeroParity[v & (1u << b)] | (v & (FLAG_Y | FLAG_X));
}

} // namespace z80detail

// ---- memory ----------------------------------------------------------------------------------

// What the core needs of a bus (see z80/cpu.h). MemRead is constrained by it so that other
// functions of that name (the memory map's own reader) are never captured by the template.
template <class Bus>
concept Z80Bus = requires(Bus& bus, CpuState& cpu, uint16_t a, uint8_t v) {
    {bus.ReadPage[0][0]};
    {bus.ReadFFFF()};
    bus.MemWrite(a, v);
    {bus.PortIn(v)};
    bus.PortOut(v, v);
    {bus.LineTick(cpu)};
    bus.BiosTrap(cpu);
};

// The core's own read: straight through the page table, except 0xFFFF, where the bus may
// answer with the secondary slot register.
template <Z80Bus Bus> KIVO_HOT uint8_t MemRead(Bus& bus, uint16_t addr);

namespace z80detail {

// How the core hands the bus to its functions that are not inlined. A bus that declares itself
// a view of the machine (COPYABLE_VIEW, see z80/cpu.h) goes by value: a copy whose address is
// never taken stays in registers, where a reference's members would be loaded again after
// every stored byte (a byte store may alias anything). Any other bus goes by reference.
template <class Bus> constexpr bool CopyableView() {
    if constexpr (requires { Bus::COPYABLE_VIEW; })
        return Bus::COPYABLE_VIEW;
    else
        return false;
}
template <class Bus> using BusPass = std::conditional_t<CopyableView<Bus>(), Bus, Bus&>;

// The byte at addr (below 0x10000) through the page table, for any addr but 0xFFFF. Clearing
// the three page bits is one ARM instruction (BIC with an immediate); the mask 0x1FFF is not
// an ARM immediate and takes two shifts where no register holds it.
template <class Bus> KIVO_HOT uint8_t PageRead(Bus& bus, unsigned addr) {
    return bus.ReadPage[addr >> 13][addr & ~0xE000u];
}

// The read of 0xFFFF, out of line: the dozens of handlers that read memory share it.
template <class Bus> [[gnu::noinline]] uint8_t ReadTop(BusPass<Bus> bus) {
    return bus.ReadFFFF();
}

} // namespace z80detail

template <Z80Bus Bus> KIVO_HOT uint8_t MemRead(Bus& bus, uint16_t addr) {
    if (addr == 0xFFFF) [[unlikely]]
        return z80detail::ReadTop<Bus>(bus);
    return z80detail::PageRead(bus, addr);
}

namespace z80detail {

// Wait states that the bus adds to every M1 cycle: each opcode fetch, prefix bytes included (the
// opcode byte of DD CB d op is read as data, not fetched in M1), and the interrupt acknowledge.
// A bus declares them as `static constexpr int M1_WAIT`; a bus without it is a bare Z80.
template <class Bus> constexpr int M1Wait() {
    if constexpr (requires { Bus::M1_WAIT; })
        return Bus::M1_WAIT;
    else
        return 0;
}

template <class Bus> [[gnu::noinline]] uint8_t FetchSlow(CpuState& c, BusPass<Bus> bus) {
    const uint8_t v = MemRead(bus, c.PC.w);
    c.PC.w++;
    return v;
}

// PC is read and written with its reserved half, which is zero: below 0xFFFF the next PC fits
// in 16 bits, so the 32-bit store needs no wrap. 0xFFFF (and a pair whose reserved half is not
// zero) takes the long way, which keeps to the 16-bit value.
template <class Bus> KIVO_HOT uint8_t Fetch(CpuState& c, Bus& bus) {
    const uint32_t pc = c.PC.raw;
    if (pc >= 0xFFFF) [[unlikely]]
        return FetchSlow<Bus>(c, bus);
    c.PC.raw = pc + 1;
    return PageRead(bus, pc);
}

// The 16-bit reads take both bytes through the page table when neither is at 0xFFFF (the two
// may lie in different pages); from 0xFFFE up they go byte by byte, wrapping to 0.
// A signed offset byte (JR, DJNZ, (IX+d)), read as a signed byte: LDRSB, with no separate
// sign extension.
template <class Bus> KIVO_HOT int FetchOffset(CpuState& c, Bus& bus) {
    const uint32_t pc = c.PC.raw;
    if (pc >= 0xFFFF) [[unlikely]]
        return static_cast<int8_t>(FetchSlow<Bus>(c, bus));
    c.PC.raw = pc + 1;
    return reinterpret_cast<const int8_t*>(bus.ReadPage[pc >> 13])[pc & ~0xE000u];
}

template <class Bus> [[gnu::noinline]] uint16_t Fetch16Slow(CpuState& c, BusPass<Bus> bus) {
    const unsigned lo = Fetch(c, bus);
    return static_cast<uint16_t>(lo | Fetch(c, bus) << 8);
}

template <class Bus> KIVO_HOT uint16_t Fetch16(CpuState& c, Bus& bus) {
    const uint32_t pc = c.PC.raw;
    if (pc >= 0xFFFE) [[unlikely]]
        return Fetch16Slow<Bus>(c, bus);
    c.PC.raw = pc + 2;
    return static_cast<uint16_t>(PageRead(bus, pc) | PageRead(bus, pc + 1) << 8);
}

template <class Bus> [[gnu::noinline]] uint16_t Read16Slow(BusPass<Bus> bus, uint16_t a) {
    const unsigned lo = MemRead(bus, a);
    return static_cast<uint16_t>(lo | MemRead(bus, static_cast<uint16_t>(a + 1)) << 8);
}

template <class Bus> KIVO_HOT uint16_t Read16(Bus& bus, uint16_t a) {
    if (a >= 0xFFFE) [[unlikely]]
        return Read16Slow<Bus>(bus, a);
    return static_cast<uint16_t>(PageRead(bus, a) | PageRead(bus, a + 1u) << 8);
}

// The run loop's fetches, on its local copy of PC (always below 0x10000). The step past
// 0xFFFF is seen in the incremented value: 0x10000 is an ARM immediate where 0xFFFF is not.
// The byte's page and offset are formed from PC before it steps on (the page pointer is read
// even at 0xFFFF, where the byte is not): the compiler then steps PC in its own register, where
// it would otherwise form the next PC in another and copy it back.
template <class Bus> KIVO_HOT uint8_t FetchAt(uint32_t& pc, Bus& bus) {
    const uint32_t at = pc;
    const uint8_t* page = bus.ReadPage[at >> 13];
    const uint32_t offset = at & ~0xE000u;
    pc = at + 1;
    if (pc >= 0x10000) [[unlikely]] {
        pc = 0;
        return ReadTop<Bus>(bus);
    }
    return page[offset];
}

template <class Bus> KIVO_HOT int FetchOffsetAt(uint32_t& pc, Bus& bus) {
    const uint32_t at = pc;
    const int8_t* page = reinterpret_cast<const int8_t*>(bus.ReadPage[at >> 13]);
    const uint32_t offset = at & ~0xE000u;
    pc = at + 1;
    if (pc >= 0x10000) [[unlikely]] {
        pc = 0;
        return static_cast<int8_t>(ReadTop<Bus>(bus));
    }
    return page[offset];
}

template <class Bus> KIVO_HOT uint16_t Fetch16At(uint32_t& pc, Bus& bus) {
    const uint32_t at = pc, next = at + 2;
    if (next >= 0x10000) [[unlikely]] {
        pc = next & 0xFFFF;
        return Read16Slow<Bus>(bus, static_cast<uint16_t>(at));
    }
    pc = next;
    return static_cast<uint16_t>(PageRead(bus, at) | PageRead(bus, at + 1) << 8);
}

// A bus may offer `bool PairWritable(unsigned addr)`: true when the bytes at addr and addr + 1
// are plain writable memory of one page that MemWrite would store straight into (false for any
// addr from 0xFFFE up). The 16-bit stores then write the two bytes through the page table at
// once, in either order, since neither store has a side effect.
template <class Bus> KIVO_HOT bool PairWritable(Bus& bus, unsigned addr) {
    if constexpr (requires { bus.PairWritable(addr); })
        return bus.PairWritable(addr);
    else
        return false;
}

template <class Bus> KIVO_HOT void Write16(Bus& bus, uint16_t a, uint16_t v) {
    if (PairWritable(bus, a)) [[likely]] {
        uint8_t* p = bus.ReadPage[a >> 13] + (a & ~0xE000u);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    bus.MemWrite(a, static_cast<uint8_t>(v));
    bus.MemWrite(static_cast<uint16_t>(a + 1), static_cast<uint8_t>(v >> 8));
}

// The loads and stores of A through (BC), (DE) and (nn) and of a pair through (nn), with what
// they leave in the internal address register: the address plus one, except that a store of A
// leaves A in the high byte and only the low byte of the next address.
template <class Bus> KIVO_HOT uint8_t LoadA(CpuState& c, Bus& bus, uint16_t a) {
    c.MemPtr = static_cast<uint16_t>(a + 1);
    return MemRead(bus, a);
}
template <class Bus> KIVO_HOT void StoreA(CpuState& c, Bus& bus, uint16_t a) {
    c.MemPtr = static_cast<uint16_t>(c.AF.b.h << 8 | ((a + 1) & 0xFF));
    bus.MemWrite(a, c.AF.b.h);
}
template <class Bus> KIVO_HOT uint16_t Load16(CpuState& c, Bus& bus, uint16_t a) {
    c.MemPtr = static_cast<uint16_t>(a + 1);
    return Read16(bus, a);
}
template <class Bus> KIVO_HOT void Store16(CpuState& c, Bus& bus, uint16_t a, uint16_t v) {
    c.MemPtr = static_cast<uint16_t>(a + 1);
    Write16(bus, a, v);
}

// High byte first, at SP - 1, then the low byte. SP is read once and set before the writes: a
// byte stored could be SP's own (the compiler has to assume so), and no bus write looks at it.
// Below SP = 2 the new SP wraps; unmasked, it is above 0xFFFE and takes the byte writes.
template <class Bus> KIVO_HOT void Push(CpuState& c, Bus& bus, uint16_t v) {
    const unsigned sp = c.SP.w;
    const unsigned to = sp - 2;
    c.SP.w = static_cast<uint16_t>(to);
    if (PairWritable(bus, to)) [[likely]] {
        uint8_t* p = bus.ReadPage[to >> 13] + (to & ~0xE000u);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[0] = static_cast<uint8_t>(v);
        return;
    }
    bus.MemWrite(static_cast<uint16_t>(sp - 1), static_cast<uint8_t>(v >> 8));
    bus.MemWrite(static_cast<uint16_t>(to), static_cast<uint8_t>(v));
}

template <class Bus> KIVO_HOT uint16_t Pop(CpuState& c, Bus& bus) {
    const uint16_t sp = c.SP.w;
    c.SP.w = static_cast<uint16_t>(sp + 2);
    return Read16(bus, sp);
}

// EX (SP),rr: read low, write low, read high, write high, then load the pair.
template <class Bus> KIVO_HOT void ExSp(CpuState& c, Bus& bus, RegPair& rr) {
    const uint16_t sp = c.SP.w;
    const uint16_t sp1 = static_cast<uint16_t>(sp + 1);
    const unsigned lo = MemRead(bus, sp);
    bus.MemWrite(sp, rr.b.l);
    const unsigned hi = MemRead(bus, sp1);
    bus.MemWrite(sp1, rr.b.h);
    rr.w = static_cast<uint16_t>(lo | hi << 8);
    c.MemPtr = rr.w;
}

template <class Bus> KIVO_HOT uint16_t IndexAddress(CpuState& c, Bus& bus, const RegPair& xy) {
    const int d = FetchOffset(c, bus);
    const uint16_t a = static_cast<uint16_t>(xy.w + d);
    c.MemPtr = a;
    return a;
}

// ---- the run-state instructions --------------------------------------------------------------

// EI takes effect after the following instruction: the budget is stashed and the slice is
// forced to end after one more instruction, where the run loop restores it.
KIVO_HOT void DoEI(CpuState& c, int32_t& cycles) {
    if (c.IntFlags & (IFF1 | EI_PENDING)) return;
    c.SavedCycles = cycles;
    c.IntFlags |= EI_PENDING | IFF2;
    cycles = 1;
}

KIVO_HOT void DoDI(CpuState& c, int32_t& cycles) {
    if (c.IntFlags & EI_PENDING) cycles += c.SavedCycles - 1;
    c.IntFlags &= static_cast<uint8_t>(~(IFF1 | IFF2 | EI_PENDING));
}

// HALT repeats itself once per slice: the rest of the slice is given up. PC is the record's
// 16-bit field or the run loop's copy of it. The halted chip goes on fetching (and dropping) an
// opcode every 4 T-states, each an M1 cycle that R counts: they go into m1, the caller's count
// of M1 cycles not yet taken into R.
template <class Bus, class Pc>
KIVO_HOT void DoHalt(CpuState& c, Pc& pc, int32_t& cycles, uint32_t& m1) {
    constexpr uint32_t cost = 4 + M1Wait<Bus>();
    if (cycles > 0) m1 += (static_cast<uint32_t>(cycles) + cost - 1) / cost;
    pc = static_cast<uint16_t>(pc - 1);
    c.IntFlags |= HALTED;
    cycles = 0;
    c.SavedCycles = 0;
}

// JR $ (18 FE), the idle loop that waits for an interrupt, jumps to itself: it reads the same
// two bytes, changes nothing but the budget and comes back until the slice ends. The passes
// left are charged here at once, each at the cost the run loop would charge, and their M1
// cycles go into m1 as HALT's do; the division by a constant compiles to a multiplication.
template <class Bus> KIVO_HOT void IdleJr(int32_t& cycles, uint32_t& m1) {
    constexpr uint32_t cost = TSTATES_JR + M1Wait<Bus>();
    if (cycles <= 0) return;
    const uint32_t passes = (static_cast<uint32_t>(cycles) + cost - 1) / cost;
    cycles = static_cast<int32_t>(static_cast<uint32_t>(cycles) - passes * cost);
    m1 += passes;
    // The passes are rounded up: nothing is left, and the caller need not test for it.
    if (cycles > 0) __builtin_unreachable();
}

template <class Bus> void ExecCB(CpuState& cpu, BusPass<Bus> bus);
template <class Bus> void ExecCBOp(CpuState& cpu, BusPass<Bus> bus, uint8_t op);
template <class Bus> void ExecED(CpuState& cpu, BusPass<Bus> bus);
template <class Bus> int ExecIndexed(CpuState& cpu, BusPass<Bus> bus, RegPair& xy);
template <class Bus> void ExecIndexedStep(CpuState& cpu, BusPass<Bus> bus, RegPair& xy);
template <class Bus> void ExecIndexedCB(CpuState& cpu, BusPass<Bus> bus, uint16_t addr);
template <class Bus> void ExecMainAfterPrefix(CpuState& cpu, BusPass<Bus> bus, uint8_t op);

// Case labels for a run of opcodes, each handled by an instance of a template: the compiler
// folds the decoding of the opcode's fields into each case, so every opcode byte is one
// jump through the switch's table.
#define KZ_CASES8(base, F)                                                                         \
    F(base + 0) F(base + 1) F(base + 2) F(base + 3) F(base + 4) F(base + 5) F(base + 6) F(base + 7)
// clang-format off
#define KZ_CASES64(base, F)                                                                        \
    KZ_CASES8(base, F) KZ_CASES8(base + 8, F) KZ_CASES8(base + 16, F) KZ_CASES8(base + 24, F)     \
    KZ_CASES8(base + 32, F) KZ_CASES8(base + 40, F) KZ_CASES8(base + 48, F) KZ_CASES8(base + 56, F)
// clang-format on

// ---- unprefixed opcodes ----------------------------------------------------------------------

#define KZ_F cpu.AF.b.l
#define KZ_A cpu.AF.b.h
#define KZ_HLM MemRead(bus, cpu.HL.w)

#define KZ_LD_ROW(d)                                                                               \
    case 0x40 + 8 * d + 0: R8<d>(cpu) = R8<0>(cpu); break;                                         \
    case 0x40 + 8 * d + 1: R8<d>(cpu) = R8<1>(cpu); break;                                         \
    case 0x40 + 8 * d + 2: R8<d>(cpu) = R8<2>(cpu); break;                                         \
    case 0x40 + 8 * d + 3: R8<d>(cpu) = R8<3>(cpu); break;                                         \
    case 0x40 + 8 * d + 4: R8<d>(cpu) = R8<4>(cpu); break;                                         \
    case 0x40 + 8 * d + 5: R8<d>(cpu) = R8<5>(cpu); break;                                         \
    case 0x40 + 8 * d + 6: R8<d>(cpu) = KZ_HLM; break;                                             \
    case 0x40 + 8 * d + 7:                                                                         \
        R8<d>(cpu) = R8<7>(cpu);                                                                   \
        break;

#define KZ_ALU_ROW(k, FN)                                                                          \
    case 0x80 + 8 * k + 0: FN(R8<0>(cpu)); break;                                                  \
    case 0x80 + 8 * k + 1: FN(R8<1>(cpu)); break;                                                  \
    case 0x80 + 8 * k + 2: FN(R8<2>(cpu)); break;                                                  \
    case 0x80 + 8 * k + 3: FN(R8<3>(cpu)); break;                                                  \
    case 0x80 + 8 * k + 4: FN(R8<4>(cpu)); break;                                                  \
    case 0x80 + 8 * k + 5: FN(R8<5>(cpu)); break;                                                  \
    case 0x80 + 8 * k + 6: FN(KZ_HLM); break;                                                      \
    case 0x80 + 8 * k + 7:                                                                         \
        FN(R8<7>(cpu));                                                                            \
        break;

#define KZ_ADD(v) Add8(cpu, v, 0, T)
#define KZ_ADC(v) Add8(cpu, v, KZ_F& FLAG_C, T)
#define KZ_SUB(v) Sub8(cpu, v, 0, T)
#define KZ_SBC(v) Sub8(cpu, v, KZ_F& FLAG_C, T)
#define KZ_AND(v) And8(cpu, v, T)
#define KZ_XOR(v) Xor8(cpu, v, T)
#define KZ_OR(v) Or8(cpu, v, T)
#define KZ_CP(v) Cp8(cpu, v, T)

#define KZ_INCDEC_R(i)                                                                             \
    case 0x04 + 8 * i: R8<i>(cpu) = Inc8(cpu, R8<i>(cpu), T); break;                               \
    case 0x05 + 8 * i: R8<i>(cpu) = Dec8(cpu, R8<i>(cpu), T); break;                               \
    case 0x06 + 8 * i:                                                                             \
        R8<i>(cpu) = FetchAt(pc, bus);                                                             \
        break;

#define KZ_COND_NZ (!(KZ_F & FLAG_Z))
#define KZ_COND_Z (KZ_F & FLAG_Z)
#define KZ_COND_NC (!(KZ_F & FLAG_C))
#define KZ_COND_C (KZ_F & FLAG_C)
#define KZ_COND_PO (!(KZ_F & FLAG_PV))
#define KZ_COND_PE (KZ_F & FLAG_PV)
#define KZ_COND_P (!(KZ_F & FLAG_S))
#define KZ_COND_M (KZ_F & FLAG_S)

#define KZ_JR_IF(op, cond)                                                                         \
    case op: {                                                                                     \
        const int e = FetchOffsetAt(pc, bus);                                                      \
        if (cond) {                                                                                \
            pc = (pc + e) & 0xFFFF;                                                                \
            cpu.MemPtr = static_cast<uint16_t>(pc);                                                \
            cycles -= 5;                                                                           \
        }                                                                                          \
        break;                                                                                     \
    }

#define KZ_COND_GROUP(n, cond)                                                                     \
    case 0xC0 + 8 * n:                                                                             \
        if (cond) {                                                                                \
            pc = Pop(cpu, bus);                                                                    \
            cpu.MemPtr = static_cast<uint16_t>(pc);                                                \
            cycles -= 6;                                                                           \
        }                                                                                          \
        break;                                                                                     \
    case 0xC2 + 8 * n: {                                                                           \
        const uint16_t nn = Fetch16At(pc, bus);                                                    \
        cpu.MemPtr = nn;                                                                           \
        if (cond) pc = nn;                                                                         \
        break;                                                                                     \
    }                                                                                              \
    case 0xC4 + 8 * n: {                                                                           \
        const uint16_t nn = Fetch16At(pc, bus);                                                    \
        cpu.MemPtr = nn;                                                                           \
        if (cond) {                                                                                \
            Push(cpu, bus, pc);                                                                    \
            pc = nn;                                                                               \
            cycles -= 7;                                                                           \
        }                                                                                          \
        break;                                                                                     \
    }                                                                                              \
    case 0xC7 + 8 * n:                                                                             \
        Push(cpu, bus, pc);                                                                        \
        pc = 8 * n;                                                                                \
        cpu.MemPtr = 8 * n;                                                                        \
        break;

// The functions that are not inlined work on the record: PC and the budget are written back
// before and read again after.
#define KZ_OUT_OF_LINE(call)                                                                       \
    do {                                                                                           \
        cpu.PC.w = static_cast<uint16_t>(pc);                                                      \
        cpu.CyclesLeft = cycles;                                                                   \
        call;                                                                                      \
        pc = cpu.PC.w;                                                                             \
        cycles = cpu.CyclesLeft;                                                                   \
    } while (0)

// Executes one unprefixed opcode whose byte has been fetched and whose base cost has been
// charged. Also executes the opcodes an index prefix does not change. PC (below 0x10000), the
// budget and the count of M1 cycles beyond the opcode fetch (HALT's and JR $'s idle passes) are
// the caller's locals, not the record's fields: a byte stored through the page table
// could alias the record, so its fields would be loaded again after every store, where locals
// whose address never leaves the inlined code stay in registers. The bus's memory and port
// functions must leave the record's PC and budget alone (only LineTick and BiosTrap see them).
template <class Bus>
KIVO_HOT void ExecMain(CpuState& cpu, Bus& bus, uint8_t op, uint32_t& pc, int32_t& cycles,
                       uint32_t& m1, const Z80HotTables& T = HotTables) {
    switch (op) {
    case 0x00: break;
    case 0x01: cpu.BC.w = Fetch16At(pc, bus); break;
    case 0x11: cpu.DE.w = Fetch16At(pc, bus); break;
    case 0x21: cpu.HL.w = Fetch16At(pc, bus); break;
    case 0x31: cpu.SP.w = Fetch16At(pc, bus); break;
    case 0x02: StoreA(cpu, bus, cpu.BC.w); break;
    case 0x12: StoreA(cpu, bus, cpu.DE.w); break;
    case 0x0A: KZ_A = LoadA(cpu, bus, cpu.BC.w); break;
    case 0x1A: KZ_A = LoadA(cpu, bus, cpu.DE.w); break;
    case 0x22: Store16(cpu, bus, Fetch16At(pc, bus), cpu.HL.w); break;
    case 0x2A: cpu.HL.w = Load16(cpu, bus, Fetch16At(pc, bus)); break;
    case 0x32: StoreA(cpu, bus, Fetch16At(pc, bus)); break;
    case 0x3A: KZ_A = LoadA(cpu, bus, Fetch16At(pc, bus)); break;
    case 0x03: cpu.BC.w++; break;
    case 0x13: cpu.DE.w++; break;
    case 0x23: cpu.HL.w++; break;
    case 0x33: cpu.SP.w++; break;
    case 0x0B: cpu.BC.w--; break;
    case 0x1B: cpu.DE.w--; break;
    case 0x2B: cpu.HL.w--; break;
    case 0x3B:
        cpu.SP.w--;
        break;
        KZ_INCDEC_R(0)
        KZ_INCDEC_R(1)
        KZ_INCDEC_R(2)
        KZ_INCDEC_R(3)
        KZ_INCDEC_R(4)
        KZ_INCDEC_R(5)
        KZ_INCDEC_R(7)
    case 0x34: bus.MemWrite(cpu.HL.w, Inc8(cpu, KZ_HLM, T)); break;
    case 0x35: bus.MemWrite(cpu.HL.w, Dec8(cpu, KZ_HLM, T)); break;
    case 0x36: bus.MemWrite(cpu.HL.w, FetchAt(pc, bus)); break;
    case 0x07: {
        const unsigned a = KZ_A;
        KZ_A = static_cast<uint8_t>(a << 1 | a >> 7);
        KZ_F = (KZ_F & (FLAG_S | FLAG_Z | FLAG_PV)) | (KZ_A & (FLAG_Y | FLAG_X)) | (a >> 7);
        break;
    }
    case 0x0F: {
        const unsigned a = KZ_A;
        KZ_A = static_cast<uint8_t>(a >> 1 | a << 7);
        KZ_F = (KZ_F & (FLAG_S | FLAG_Z | FLAG_PV)) | (KZ_A & (FLAG_Y | FLAG_X)) | (a & 1);
        break;
    }
    case 0x17: {
        const unsigned a = KZ_A;
        KZ_A = static_cast<uint8_t>(a << 1 | (KZ_F & FLAG_C));
        KZ_F = (KZ_F & (FLAG_S | FLAG_Z | FLAG_PV)) | (KZ_A & (FLAG_Y | FLAG_X)) | (a >> 7);
        break;
    }
    case 0x1F: {
        const unsigned a = KZ_A;
        KZ_A = static_cast<uint8_t>(a >> 1 | (KZ_F & FLAG_C) << 7);
        KZ_F = (KZ_F & (FLAG_S | FLAG_Z | FLAG_PV)) | (KZ_A & (FLAG_Y | FLAG_X)) | (a & 1);
        break;
    }
    case 0x08: {
        const uint16_t t = cpu.AF.w;
        cpu.AF.w = cpu.AltAF.w;
        cpu.AltAF.w = t;
        break;
    }
    case 0xD9: {
        uint16_t t = cpu.BC.w;
        cpu.BC.w = cpu.AltBC.w;
        cpu.AltBC.w = t;
        t = cpu.DE.w;
        cpu.DE.w = cpu.AltDE.w;
        cpu.AltDE.w = t;
        t = cpu.HL.w;
        cpu.HL.w = cpu.AltHL.w;
        cpu.AltHL.w = t;
        break;
    }
    case 0xEB: {
        const uint16_t t = cpu.DE.w;
        cpu.DE.w = cpu.HL.w;
        cpu.HL.w = t;
        break;
    }
    case 0x09: Add16(cpu, cpu.HL, cpu.BC.w); break;
    case 0x19: Add16(cpu, cpu.HL, cpu.DE.w); break;
    case 0x29: Add16(cpu, cpu.HL, cpu.HL.w); break;
    case 0x39: Add16(cpu, cpu.HL, cpu.SP.w); break;
    case 0x10: {
        const int e = FetchOffsetAt(pc, bus);
        if (--cpu.BC.b.h != 0) {
            pc = (pc + e) & 0xFFFF;
            cpu.MemPtr = static_cast<uint16_t>(pc);
            cycles -= 5;
        }
        break;
    }
    case 0x18: {
        const int e = FetchOffsetAt(pc, bus);
        pc = (pc + e) & 0xFFFF;
        cpu.MemPtr = static_cast<uint16_t>(pc);
        if (e == -2) IdleJr<Bus>(cycles, m1);
        break;
    }
        KZ_JR_IF(0x20, KZ_COND_NZ)
        KZ_JR_IF(0x28, KZ_COND_Z)
        KZ_JR_IF(0x30, KZ_COND_NC)
        KZ_JR_IF(0x38, KZ_COND_C)
    case 0x27:
        cpu.AF.w =
            DaaResult[KZ_A | (KZ_F & FLAG_C) << 8 | (KZ_F & FLAG_H) << 5 | (KZ_F & FLAG_N) << 9];
        break;
    case 0x2F:
        KZ_A = static_cast<uint8_t>(~KZ_A);
        KZ_F = (KZ_F & (FLAG_S | FLAG_Z | FLAG_PV | FLAG_C)) | (KZ_A & (FLAG_Y | FLAG_X)) | FLAG_H |
               FLAG_N;
        break;
    case 0x37:
        KZ_F = (KZ_F & (FLAG_S | FLAG_Z | FLAG_PV)) | (KZ_A & (FLAG_Y | FLAG_X)) | FLAG_C;
        break;
    case 0x3F:
        KZ_F = (KZ_F & (FLAG_S | FLAG_Z | FLAG_PV)) | (KZ_A & (FLAG_Y | FLAG_X)) |
               (KZ_F & FLAG_C) << 4 | ((KZ_F & FLAG_C) ^ FLAG_C);
        break;
        KZ_LD_ROW(0)
        KZ_LD_ROW(1)
        KZ_LD_ROW(2)
        KZ_LD_ROW(3)
        KZ_LD_ROW(4)
        KZ_LD_ROW(5)
        KZ_LD_ROW(7)
    case 0x70: bus.MemWrite(cpu.HL.w, R8<0>(cpu)); break;
    case 0x71: bus.MemWrite(cpu.HL.w, R8<1>(cpu)); break;
    case 0x72: bus.MemWrite(cpu.HL.w, R8<2>(cpu)); break;
    case 0x73: bus.MemWrite(cpu.HL.w, R8<3>(cpu)); break;
    case 0x74: bus.MemWrite(cpu.HL.w, R8<4>(cpu)); break;
    case 0x75: bus.MemWrite(cpu.HL.w, R8<5>(cpu)); break;
    case 0x76: DoHalt<Bus>(cpu, pc, cycles, m1); break;
    case 0x77:
        bus.MemWrite(cpu.HL.w, R8<7>(cpu));
        break;
        KZ_ALU_ROW(0, KZ_ADD)
        KZ_ALU_ROW(1, KZ_ADC)
        KZ_ALU_ROW(2, KZ_SUB)
        KZ_ALU_ROW(3, KZ_SBC)
        KZ_ALU_ROW(4, KZ_AND)
        KZ_ALU_ROW(5, KZ_XOR)
        KZ_ALU_ROW(6, KZ_OR)
        KZ_ALU_ROW(7, KZ_CP)
    case 0xC6: KZ_ADD(FetchAt(pc, bus)); break;
    case 0xCE: KZ_ADC(FetchAt(pc, bus)); break;
    case 0xD6: KZ_SUB(FetchAt(pc, bus)); break;
    case 0xDE: KZ_SBC(FetchAt(pc, bus)); break;
    case 0xE6: KZ_AND(FetchAt(pc, bus)); break;
    case 0xEE: KZ_XOR(FetchAt(pc, bus)); break;
    case 0xF6: KZ_OR(FetchAt(pc, bus)); break;
    case 0xFE:
        KZ_CP(FetchAt(pc, bus));
        break;
        KZ_COND_GROUP(0, KZ_COND_NZ)
        KZ_COND_GROUP(1, KZ_COND_Z)
        KZ_COND_GROUP(2, KZ_COND_NC)
        KZ_COND_GROUP(3, KZ_COND_C)
        KZ_COND_GROUP(4, KZ_COND_PO)
        KZ_COND_GROUP(5, KZ_COND_PE)
        KZ_COND_GROUP(6, KZ_COND_P)
        KZ_COND_GROUP(7, KZ_COND_M)
    case 0xC9:
        pc = Pop(cpu, bus);
        cpu.MemPtr = static_cast<uint16_t>(pc);
        break;
    case 0xC3:
        pc = Fetch16At(pc, bus);
        cpu.MemPtr = static_cast<uint16_t>(pc);
        break;
    case 0xE9: pc = cpu.HL.w; break;
    case 0xCD: {
        const uint16_t nn = Fetch16At(pc, bus);
        cpu.MemPtr = nn;
        Push(cpu, bus, pc);
        pc = nn;
        break;
    }
    case 0xC1: cpu.BC.w = Pop(cpu, bus); break;
    case 0xD1: cpu.DE.w = Pop(cpu, bus); break;
    case 0xE1: cpu.HL.w = Pop(cpu, bus); break;
    case 0xF1: cpu.AF.w = Pop(cpu, bus); break;
    case 0xC5: Push(cpu, bus, cpu.BC.w); break;
    case 0xD5: Push(cpu, bus, cpu.DE.w); break;
    case 0xE5: Push(cpu, bus, cpu.HL.w); break;
    case 0xF5: Push(cpu, bus, cpu.AF.w); break;
    case 0xD3: {
        const unsigned n = FetchAt(pc, bus);
        cpu.MemPtr = static_cast<uint16_t>(KZ_A << 8 | ((n + 1) & 0xFF));
        bus.PortOut(static_cast<uint8_t>(n), KZ_A);
        break;
    }
    case 0xDB: {
        const unsigned n = FetchAt(pc, bus);
        cpu.MemPtr = static_cast<uint16_t>((KZ_A << 8 | n) + 1);
        KZ_A = bus.PortIn(static_cast<uint8_t>(n));
        break;
    }
    case 0xE3: ExSp(cpu, bus, cpu.HL); break;
    case 0xF9: cpu.SP.w = cpu.HL.w; break;
    case 0xF3: DoDI(cpu, cycles); break;
    case 0xFB: DoEI(cpu, cycles); break;
    case 0xCB: KZ_OUT_OF_LINE(ExecCB<Bus>(cpu, bus)); break;
    case 0xED: KZ_OUT_OF_LINE(ExecED<Bus>(cpu, bus)); break;
    case 0xDD: KZ_OUT_OF_LINE(ExecIndexedStep<Bus>(cpu, bus, cpu.IX)); break;
    case 0xFD: KZ_OUT_OF_LINE(ExecIndexedStep<Bus>(cpu, bus, cpu.IY)); break;
    default: __builtin_unreachable(); // all 256 opcodes have a case: no range check
    }
}

#undef KZ_OUT_OF_LINE
#undef KZ_LD_ROW
#undef KZ_ALU_ROW
#undef KZ_ADD
#undef KZ_ADC
#undef KZ_SUB
#undef KZ_SBC
#undef KZ_AND
#undef KZ_XOR
#undef KZ_OR
#undef KZ_CP
#undef KZ_INCDEC_R
#undef KZ_JR_IF
#undef KZ_COND_GROUP
#undef KZ_COND_NZ
#undef KZ_COND_Z
#undef KZ_COND_NC
#undef KZ_COND_C
#undef KZ_COND_PO
#undef KZ_COND_PE
#undef KZ_COND_P
#undef KZ_COND_M

// ExecMain on the record's own PC and budget.
template <class Bus> KIVO_HOT void ExecMain(CpuState& cpu, Bus& bus, uint8_t op) {
    uint32_t pc = cpu.PC.w;
    int32_t cycles = cpu.CyclesLeft;
    uint32_t m1 = 0;
    ExecMain(cpu, bus, op, pc, cycles, m1);
    cpu.PC.w = static_cast<uint16_t>(pc);
    cpu.CyclesLeft = cycles;
    CountM1(cpu, m1);
}

template <class Bus>
[[gnu::noinline]] void ExecMainAfterPrefix(CpuState& cpu, BusPass<Bus> bus, uint8_t op) {
    ExecMain(cpu, bus, op);
}

// One out-of-line ExecMain for the run loop's handlers in unoptimised builds (the sanitizer
// build): without optimisation the compiler does not fold a constant opcode's switch, and each
// of the 256 handlers would carry a copy of the whole switch (gigabytes of compiler memory).
template <class Bus>
[[gnu::noinline]] void ExecMainOutOfLine(CpuState& cpu, BusPass<Bus> bus, uint8_t op, uint32_t& pc,
                                         int32_t& cycles, uint32_t& m1, const Z80HotTables& T) {
    ExecMain(cpu, bus, op, pc, cycles, m1, T);
}

// ---- CB ----------------------------------------------------------------------------------------

// One CB opcode: rotate/shift, BIT, RES or SET on a register or (HL).
template <int Op, class Bus> KIVO_HOT void CbOp(CpuState& cpu, Bus& bus) {
    constexpr int r = Op & 7, kind = (Op >> 3) & 7, group = Op >> 6;
    if constexpr (r == 6) {
        const uint16_t hl = cpu.HL.w;
        const unsigned v = MemRead(bus, hl);
        if constexpr (group == 0)
            bus.MemWrite(hl, Shift(cpu, kind, v));
        else if constexpr (group == 1)
            Bit(cpu, kind, v, cpu.MemPtr >> 8);
        else if constexpr (group == 2)
            bus.MemWrite(hl, static_cast<uint8_t>(v & ~(1u << kind)));
        else
            bus.MemWrite(hl, static_cast<uint8_t>(v | 1u << kind));
    } else {
        uint8_t& reg = R8<r>(cpu);
        if constexpr (group == 0)
            reg = Shift(cpu, kind, reg);
        else if constexpr (group == 1)
            BitReg(cpu, kind, reg);
        else if constexpr (group == 2)
            reg = static_cast<uint8_t>(reg & ~(1u << kind));
        else
            reg = static_cast<uint8_t>(reg | 1u << kind);
    }
}

// The CB opcode whose byte has been fetched.
template <class Bus> [[gnu::noinline]] void ExecCBOp(CpuState& cpu, BusPass<Bus> bus, uint8_t op) {
    cpu.CyclesLeft -= TStatesCB[op] + M1Wait<Bus>();
    switch (op) {
#define KZ_CB_CASE(n)                                                                              \
    case n: CbOp<n>(cpu, bus); break;
        KZ_CASES64(0x00, KZ_CB_CASE)
        KZ_CASES64(0x40, KZ_CB_CASE)
        KZ_CASES64(0x80, KZ_CB_CASE)
        KZ_CASES64(0xC0, KZ_CB_CASE)
#undef KZ_CB_CASE
    default: __builtin_unreachable(); // all 256 opcodes have a case
    }
}

template <class Bus> void ExecCB(CpuState& cpu, BusPass<Bus> bus) {
    CountM1(cpu, 1);
    ExecCBOp<Bus>(cpu, bus, Fetch(cpu, bus));
}

// CB in the run loop: BIT on a register, which polling loops test their status bytes with, runs
// here; the other CB opcodes out of line. The run loop has counted both M1 cycles.
template <class Bus>
KIVO_HOT void RunCB(CpuState& cpu, Bus& bus, uint32_t& pc, int32_t& cycles, const Z80HotTables& T) {
    const uint8_t op = FetchAt(pc, bus);
    if ((op & 0xC0) == 0x40 && (op & 7) != 6) {
        cycles -= TSTATES_CB_BIT + M1Wait<Bus>();
        const unsigned v = RegAt(cpu, kRegOffset[op & 7]);
        BitReg(cpu, (op >> 3) & 7, v, T);
        return;
    }
    cpu.PC.w = static_cast<uint16_t>(pc);
    cpu.CyclesLeft = cycles;
    ExecCBOp<Bus>(cpu, bus, op);
    pc = cpu.PC.w;
    cycles = cpu.CyclesLeft;
}

// ---- ED ----------------------------------------------------------------------------------------

// LDI/LDD: returns the byte moved.
template <class Bus> KIVO_HOT unsigned BlockLd(CpuState& cpu, Bus& bus, int step) {
    const unsigned v = MemRead(bus, cpu.HL.w);
    bus.MemWrite(cpu.DE.w, static_cast<uint8_t>(v));
    cpu.HL.w = static_cast<uint16_t>(cpu.HL.w + step);
    cpu.DE.w = static_cast<uint16_t>(cpu.DE.w + step);
    cpu.BC.w--;
    return v;
}

// The flags of LDI and its kin: S, Z and C kept, H and N clear, PV while BC is not zero, and
// bits 3 and 1 of A plus the byte moved as bits 3 and 5.
KIVO_HOT uint8_t BlockLdFlags(const CpuState& cpu, unsigned v) {
    const unsigned n = cpu.AF.b.h + v;
    return static_cast<uint8_t>((cpu.AF.b.l & (FLAG_S | FLAG_Z | FLAG_C)) |
                                (cpu.BC.w != 0 ? FLAG_PV : 0) | (n & FLAG_X) | ((n << 4) & FLAG_Y));
}

// CPI/CPD: returns true on a match. Bits 3 and 1 of A - (HL) - H give bits 3 and 5.
template <class Bus> KIVO_HOT bool BlockCp(CpuState& cpu, Bus& bus, int step) {
    const unsigned a = KZ_A;
    const unsigned v = MemRead(bus, cpu.HL.w);
    const unsigned d = a - v;
    const unsigned h = (a ^ v ^ d) & FLAG_H;
    const unsigned n = d - (h >> 4);
    cpu.HL.w = static_cast<uint16_t>(cpu.HL.w + step);
    cpu.MemPtr = static_cast<uint16_t>(cpu.MemPtr + step);
    cpu.BC.w--;
    KZ_F = static_cast<uint8_t>((KZ_F & FLAG_C) | (SignZeroFlags[d & 0xFF] & ~(FLAG_Y | FLAG_X)) |
                                h | FLAG_N | (cpu.BC.w != 0 ? FLAG_PV : 0) | (n & FLAG_X) |
                                ((n << 4) & FLAG_Y));
    return (d & 0xFF) == 0;
}

// The flags of the block I/O: S, Z, 5 and 3 from the new B; N from bit 7 of the byte moved; H
// and C from the carry of the byte plus k (C plus or minus one for INI/IND, the new L for
// OUTI/OUTD); PV the parity of that sum's low three bits with B.
KIVO_HOT uint8_t BlockIoFlags(const CpuState& cpu, unsigned v, unsigned k) {
    const unsigned sum = v + (k & 0xFF);
    const unsigned b = cpu.BC.b.h;
    return static_cast<uint8_t>(SignZeroFlags[b] | ((v >> 6) & FLAG_N) |
                                (sum > 255 ? FLAG_H | FLAG_C : 0) |
                                (SignZeroParityFlags[(sum & 7) ^ b] & FLAG_PV));
}

// INI/IND: the port's byte to (HL), then B counts down.
template <class Bus> KIVO_HOT void BlockIn(CpuState& cpu, Bus& bus, int step) {
    cpu.MemPtr = static_cast<uint16_t>(cpu.BC.w + step);
    const unsigned v = bus.PortIn(cpu.BC.b.l);
    bus.MemWrite(cpu.HL.w, static_cast<uint8_t>(v));
    cpu.HL.w = static_cast<uint16_t>(cpu.HL.w + step);
    cpu.BC.b.h--;
    KZ_F = BlockIoFlags(cpu, v, cpu.BC.b.l + step);
}

// OUTI/OUTD: B counts down, then (HL) goes to the port.
template <class Bus> KIVO_HOT void BlockOut(CpuState& cpu, Bus& bus, int step) {
    const unsigned v = MemRead(bus, cpu.HL.w);
    cpu.BC.b.h--;
    cpu.MemPtr = static_cast<uint16_t>(cpu.BC.w + step);
    cpu.HL.w = static_cast<uint16_t>(cpu.HL.w + step);
    bus.PortOut(cpu.BC.b.l, static_cast<uint8_t>(v));
    KZ_F = BlockIoFlags(cpu, v, cpu.HL.b.l);
}

// The repeating forms loop inside one dispatch at 21 T-states a pass; the pass that finishes
// costs 16. When the budget runs out first, PC steps back so the instruction resumes after
// the slice end. Each pass that repeats fetches ED and its opcode again (two M1 cycles) and, for
// LDIR, LDDR, CPIR and CPDR, leaves the instruction's address plus one in the address register.
template <class Bus> void BlockLdRepeat(CpuState& cpu, BusPass<Bus> bus, int step) {
    for (;;) {
        const unsigned v = BlockLd(cpu, bus, step);
        cpu.CyclesLeft -= 21;
        KZ_F = BlockLdFlags(cpu, v);
        if (cpu.BC.w == 0) {
            cpu.CyclesLeft += 5;
            return;
        }
        cpu.MemPtr = static_cast<uint16_t>(cpu.PC.w - 1);
        if (cpu.CyclesLeft <= 0) {
            cpu.PC.w -= 2;
            return;
        }
        cpu.CyclesLeft -= 2 * M1Wait<Bus>(); // the next pass fetches ED and op again
        CountM1(cpu, 2);
    }
}

template <class Bus>
void BlockCpRepeat(CpuState& cpu, BusPass<Bus> bus, int step, bool stopForBudget) {
    for (;;) {
        const bool match = BlockCp(cpu, bus, step);
        cpu.CyclesLeft -= 21;
        if (match || cpu.BC.w == 0) {
            cpu.CyclesLeft += 5;
            return;
        }
        cpu.MemPtr = static_cast<uint16_t>(cpu.PC.w - 1);
        if (stopForBudget && cpu.CyclesLeft <= 0) {
            cpu.PC.w -= 2;
            return;
        }
        cpu.CyclesLeft -= 2 * M1Wait<Bus>(); // the next pass fetches ED and op again
        CountM1(cpu, 2);
    }
}

template <class Bus> void BlockInRepeat(CpuState& cpu, BusPass<Bus> bus, int step) {
    for (;;) {
        BlockIn(cpu, bus, step);
        cpu.CyclesLeft -= 21;
        if (cpu.BC.b.h == 0) {
            cpu.CyclesLeft += 5;
            return;
        }
        if (cpu.CyclesLeft <= 0) {
            cpu.PC.w -= 2;
            return;
        }
        cpu.CyclesLeft -= 2 * M1Wait<Bus>(); // the next pass fetches ED and op again
        CountM1(cpu, 2);
    }
}

template <class Bus> void BlockOutRepeat(CpuState& cpu, BusPass<Bus> bus, int step) {
    for (;;) {
        BlockOut(cpu, bus, step);
        cpu.CyclesLeft -= 21;
        if (cpu.BC.b.h == 0) {
            cpu.CyclesLeft += 5;
            return;
        }
        if (cpu.CyclesLeft <= 0) {
            cpu.PC.w -= 2;
            return;
        }
        cpu.CyclesLeft -= 2 * M1Wait<Bus>(); // the next pass fetches ED and op again
        CountM1(cpu, 2);
    }
}

// A loop made only of instructions that the cycle tables make free (DD or FD before an
// opcode they do not change, a dropped prefix, the trap) would never end its slice: no line,
// no frame and no quit would ever come. After FREE_LIMIT of them in one slice, far more than
// any real program runs, each further one takes the 4 T-states of its opcode fetch, so time
// goes on and the machine can still be quit.
constexpr uint32_t FREE_LIMIT = 4096;

KIVO_HOT void ChargeFree(CpuState& cpu) {
    if (++cpu.FreeInSlice > FREE_LIMIT) cpu.CyclesLeft -= 4;
}

// RETN, and RETI and the mirrors of both: IFF1 takes IFF2 back.
template <class Bus> KIVO_HOT void Retn(CpuState& cpu, Bus& bus) {
    cpu.IntFlags =
        (cpu.IntFlags & static_cast<uint8_t>(~IFF1)) | ((cpu.IntFlags & IFF2) ? IFF1 : 0);
    cpu.PC.w = Pop(cpu, bus);
    cpu.MemPtr = cpu.PC.w;
}

template <class Bus> void ExecED(CpuState& cpu, BusPass<Bus> bus) {
    const uint8_t op = Fetch(cpu, bus);
    CountM1(cpu, 1);
    const uint8_t cost = TStatesED[op];
    cpu.CyclesLeft -= cost + M1Wait<Bus>();
    if (cost == 0) ChargeFree(cpu);
    switch (op) {
    case 0x40:
    case 0x48:
    case 0x50:
    case 0x58:
    case 0x60:
    case 0x68:
    case 0x78: {
        cpu.MemPtr = static_cast<uint16_t>(cpu.BC.w + 1);
        const uint8_t v = bus.PortIn(cpu.BC.b.l);
        RegAt(cpu, kRegOffset[(op >> 3) & 7]) = v;
        KZ_F = SignZeroParityFlags[v] | (KZ_F & FLAG_C);
        break;
    }
    case 0x70: // IN (C): only the flags
        cpu.MemPtr = static_cast<uint16_t>(cpu.BC.w + 1);
        KZ_F = SignZeroParityFlags[bus.PortIn(cpu.BC.b.l)] | (KZ_F & FLAG_C);
        break;
    case 0x41:
    case 0x49:
    case 0x51:
    case 0x59:
    case 0x61:
    case 0x69:
    case 0x71: // OUT (C),0
    case 0x79:
        cpu.MemPtr = static_cast<uint16_t>(cpu.BC.w + 1);
        bus.PortOut(cpu.BC.b.l, op == 0x71 ? 0 : RegAt(cpu, kRegOffset[(op >> 3) & 7]));
        break;
    case 0x42: Sbc16(cpu, cpu.BC.w); break;
    case 0x52: Sbc16(cpu, cpu.DE.w); break;
    case 0x62: Sbc16(cpu, cpu.HL.w); break;
    case 0x72: Sbc16(cpu, cpu.SP.w); break;
    case 0x4A: Adc16(cpu, cpu.BC.w); break;
    case 0x5A: Adc16(cpu, cpu.DE.w); break;
    case 0x6A: Adc16(cpu, cpu.HL.w); break;
    case 0x7A: Adc16(cpu, cpu.SP.w); break;
    case 0x43: Store16(cpu, bus, Fetch16(cpu, bus), cpu.BC.w); break;
    case 0x53: Store16(cpu, bus, Fetch16(cpu, bus), cpu.DE.w); break;
    case 0x63: Store16(cpu, bus, Fetch16(cpu, bus), cpu.HL.w); break;
    case 0x73: Store16(cpu, bus, Fetch16(cpu, bus), cpu.SP.w); break;
    case 0x4B: cpu.BC.w = Load16(cpu, bus, Fetch16(cpu, bus)); break;
    case 0x5B: cpu.DE.w = Load16(cpu, bus, Fetch16(cpu, bus)); break;
    case 0x6B: cpu.HL.w = Load16(cpu, bus, Fetch16(cpu, bus)); break;
    case 0x7B: cpu.SP.w = Load16(cpu, bus, Fetch16(cpu, bus)); break;
    case 0x44: // NEG and its mirrors
    case 0x4C:
    case 0x54:
    case 0x5C:
    case 0x64:
    case 0x6C:
    case 0x74:
    case 0x7C: {
        const unsigned a = KZ_A;
        const unsigned r = 0u - a;
        KZ_F = SignZeroFlags[r & 0xFF] | ((a ^ r) & FLAG_H) | (a == 0x80 ? FLAG_PV : 0) | FLAG_N |
               (a != 0 ? FLAG_C : 0);
        KZ_A = static_cast<uint8_t>(r);
        break;
    }
    case 0x45: // RETN, RETI and their mirrors
    case 0x4D:
    case 0x55:
    case 0x5D:
    case 0x65:
    case 0x6D:
    case 0x75:
    case 0x7D: Retn(cpu, bus); break;
    case 0x46: // IM 0, IM 1, IM 2 and their mirrors
    case 0x4E:
    case 0x66:
    case 0x6E: cpu.IntFlags &= static_cast<uint8_t>(~(MODE_IM1 | MODE_IM2)); break;
    case 0x56:
    case 0x76: cpu.IntFlags = (cpu.IntFlags & static_cast<uint8_t>(~MODE_IM2)) | MODE_IM1; break;
    case 0x5E:
    case 0x7E: cpu.IntFlags = (cpu.IntFlags & static_cast<uint8_t>(~MODE_IM1)) | MODE_IM2; break;
    case 0x47: cpu.I = KZ_A; break;
    case 0x4F:
        cpu.R = KZ_A;
        cpu.M1Count = 0;
        break;
    case 0x57:
        KZ_A = cpu.I;
        KZ_F = (KZ_F & FLAG_C) | SignZeroFlags[KZ_A] | ((cpu.IntFlags & IFF2) ? FLAG_PV : 0);
        break;
    case 0x5F:
        KZ_A = RefreshR(cpu);
        KZ_F = (KZ_F & FLAG_C) | SignZeroFlags[KZ_A] | ((cpu.IntFlags & IFF2) ? FLAG_PV : 0);
        break;
    case 0x67: {
        const unsigned t = MemRead(bus, cpu.HL.w);
        const unsigned a = KZ_A;
        bus.MemWrite(cpu.HL.w, static_cast<uint8_t>(a << 4 | t >> 4));
        cpu.MemPtr = static_cast<uint16_t>(cpu.HL.w + 1);
        KZ_A = static_cast<uint8_t>((a & 0xF0) | (t & 0x0F));
        KZ_F = SignZeroParityFlags[KZ_A] | (KZ_F & FLAG_C);
        break;
    }
    case 0x6F: {
        const unsigned t = MemRead(bus, cpu.HL.w);
        const unsigned a = KZ_A;
        bus.MemWrite(cpu.HL.w, static_cast<uint8_t>(t << 4 | (a & 0x0F)));
        cpu.MemPtr = static_cast<uint16_t>(cpu.HL.w + 1);
        KZ_A = static_cast<uint8_t>((a & 0xF0) | t >> 4);
        KZ_F = SignZeroParityFlags[KZ_A] | (KZ_F & FLAG_C);
        break;
    }
    case 0xA0:
    case 0xA8: KZ_F = BlockLdFlags(cpu, BlockLd(cpu, bus, op == 0xA0 ? 1 : -1)); break;
    case 0xA1:
    case 0xA9: BlockCp(cpu, bus, op == 0xA1 ? 1 : -1); break;
    case 0xA2:
    case 0xAA: BlockIn(cpu, bus, op == 0xA2 ? 1 : -1); break;
    case 0xA3:
    case 0xAB: BlockOut(cpu, bus, op == 0xA3 ? 1 : -1); break;
    case 0xB0: BlockLdRepeat<Bus>(cpu, bus, 1); break;
    case 0xB8: BlockLdRepeat<Bus>(cpu, bus, -1); break;
    case 0xB1: BlockCpRepeat<Bus>(cpu, bus, 1, true); break;
    case 0xB9: BlockCpRepeat<Bus>(cpu, bus, -1, false); break;
    case 0xB2: BlockInRepeat<Bus>(cpu, bus, 1); break;
    case 0xBA: BlockInRepeat<Bus>(cpu, bus, -1); break;
    case 0xB3: BlockOutRepeat<Bus>(cpu, bus, 1); break;
    case 0xBB: BlockOutRepeat<Bus>(cpu, bus, -1); break;
    case 0xFE: bus.BiosTrap(cpu); break;
    default: break; // two-byte no-operation
    }
}

// ---- DD / FD -----------------------------------------------------------------------------------

// The register names with H and L replaced by the index halves.
template <int R> KIVO_HOT uint8_t& IndexReg(CpuState& cpu, RegPair& xy) {
    if constexpr (R == 4)
        return xy.b.h;
    else if constexpr (R == 5)
        return xy.b.l;
    else
        return R8<R>(cpu);
}

// DD/FD 40-7F: the (IX+d) forms name the real H and L, the others the index halves.
template <int Op, class Bus> KIVO_HOT void IndexLd(CpuState& cpu, Bus& bus, RegPair& xy) {
    constexpr int d = (Op >> 3) & 7, s = Op & 7;
    if constexpr (Op == 0x76) {
        uint32_t m1 = 0;
        DoHalt<Bus>(cpu, cpu.PC.w, cpu.CyclesLeft, m1);
        CountM1(cpu, m1);
    } else if constexpr (s == 6)
        R8<d>(cpu) = MemRead(bus, IndexAddress(cpu, bus, xy));
    else if constexpr (d == 6)
        bus.MemWrite(IndexAddress(cpu, bus, xy), R8<s>(cpu));
    else
        IndexReg<d>(cpu, xy) = IndexReg<s>(cpu, xy);
}

// DD/FD 80-BF: arithmetic on (IX+d) or an index half.
template <int Op, class Bus> KIVO_HOT void IndexAlu(CpuState& cpu, Bus& bus, RegPair& xy) {
    constexpr int s = Op & 7;
    if constexpr (s == 6)
        Alu(cpu, (Op >> 3) & 7, MemRead(bus, IndexAddress(cpu, bus, xy)));
    else
        Alu(cpu, (Op >> 3) & 7, IndexReg<s>(cpu, xy));
}

// Executes the opcode after DD or FD. An opcode the prefix does not change is left to the caller:
// the return value is that opcode, to be executed as unprefixed with its cost already charged
// (the run loop jumps to its handler past the charge), or -1 when the instruction is done.
// The caller counts the M1 cycles of the prefix and the opcode.
template <class Bus> int ExecIndexed(CpuState& cpu, BusPass<Bus> bus, RegPair& xy) {
    const uint8_t op = Fetch(cpu, bus);
    const uint8_t cost = TStatesIndex[op];
    cpu.CyclesLeft -= cost + M1Wait<Bus>();
    if (cost == 0) ChargeFree(cpu);
    switch (op) {
    case 0x09: Add16(cpu, xy, cpu.BC.w); break;
    case 0x19: Add16(cpu, xy, cpu.DE.w); break;
    case 0x29: Add16(cpu, xy, xy.w); break;
    case 0x39: Add16(cpu, xy, cpu.SP.w); break;
    case 0x21: xy.w = Fetch16(cpu, bus); break;
    case 0x22: Store16(cpu, bus, Fetch16(cpu, bus), xy.w); break;
    case 0x2A: xy.w = Load16(cpu, bus, Fetch16(cpu, bus)); break;
    case 0x23: xy.w++; break;
    case 0x2B: xy.w--; break;
    case 0x24: xy.b.h = Inc8(cpu, xy.b.h); break;
    case 0x25: xy.b.h = Dec8(cpu, xy.b.h); break;
    case 0x26: xy.b.h = Fetch(cpu, bus); break;
    case 0x2C: xy.b.l = Inc8(cpu, xy.b.l); break;
    case 0x2D: xy.b.l = Dec8(cpu, xy.b.l); break;
    case 0x2E: xy.b.l = Fetch(cpu, bus); break;
    case 0x34: {
        const uint16_t a = IndexAddress(cpu, bus, xy);
        bus.MemWrite(a, Inc8(cpu, MemRead(bus, a)));
        break;
    }
    case 0x35: {
        const uint16_t a = IndexAddress(cpu, bus, xy);
        bus.MemWrite(a, Dec8(cpu, MemRead(bus, a)));
        break;
    }
    case 0x36: {
        const uint16_t a = IndexAddress(cpu, bus, xy);
        bus.MemWrite(a, Fetch(cpu, bus));
        break;
    }
#define KZ_IX_LD_CASE(n)                                                                           \
    case n:                                                                                        \
        IndexLd<n>(cpu, bus, xy);                                                                  \
        break;
#define KZ_IX_ALU_CASE(n)                                                                          \
    case n: IndexAlu<n>(cpu, bus, xy); break;
        KZ_CASES64(0x40, KZ_IX_LD_CASE)
        KZ_CASES64(0x80, KZ_IX_ALU_CASE)
#undef KZ_IX_LD_CASE
#undef KZ_IX_ALU_CASE
    case 0xE1: xy.w = Pop(cpu, bus); break;
    case 0xE5: Push(cpu, bus, xy.w); break;
    case 0xE3: ExSp(cpu, bus, xy); break;
    case 0xE9: cpu.PC.w = xy.w; break;
    case 0xF9: cpu.SP.w = xy.w; break;
    case 0xCB: {
        const uint16_t a = IndexAddress(cpu, bus, xy);
        ExecIndexedCB<Bus>(cpu, bus, a);
        break;
    }
    case 0xDD:
    case 0xED:
    case 0xFD:
        // The prefix is dropped and the next byte starts an instruction of its own, whose fetch
        // pays its wait and counts its M1 cycle again.
        cpu.PC.w--;
        cpu.CyclesLeft += M1Wait<Bus>();
        CountM1(cpu, 0x7F); // one less
        break;
    default: return op;
    }
    return -1;
}

// DD or FD and the opcode after it, for single steps outside the run loop.
template <class Bus> void ExecIndexedStep(CpuState& cpu, BusPass<Bus> bus, RegPair& xy) {
    CountM1(cpu, 1);
    const int op = ExecIndexed<Bus>(cpu, bus, xy);
    if (op >= 0) ExecMainAfterPrefix<Bus>(cpu, bus, static_cast<uint8_t>(op));
}

// DD CB d op / FD CB d op, with the address already formed from the displacement.
// One DD CB / FD CB opcode on the byte at addr. BIT with any register field tests the byte
// (bits 5 and 3 from the address's high byte); the others write their result back and, where
// the register field names a register (B, C, D, E, H, L or A, never an index half), into that
// register as well.
template <int Op, class Bus> KIVO_HOT void IndexCbOp(CpuState& cpu, Bus& bus, uint16_t addr) {
    constexpr int kind = (Op >> 3) & 7, group = Op >> 6, r = Op & 7;
    const unsigned v = MemRead(bus, addr);
    if constexpr (group == 1) {
        Bit(cpu, kind, v, addr >> 8);
    } else {
        uint8_t res;
        if constexpr (group == 0)
            res = Shift(cpu, kind, v);
        else if constexpr (group == 2)
            res = static_cast<uint8_t>(v & ~(1u << kind));
        else
            res = static_cast<uint8_t>(v | 1u << kind);
        bus.MemWrite(addr, res);
        if constexpr (r != 6) R8<r>(cpu) = res;
    }
}

template <class Bus> void ExecIndexedCB(CpuState& cpu, BusPass<Bus> bus, uint16_t addr) {
    const uint8_t op = Fetch(cpu, bus);
    cpu.CyclesLeft -= TStatesIndexCB[op];
    switch (op) {
#define KZ_ICB_CASE(n)                                                                             \
    case n: IndexCbOp<n>(cpu, bus, addr); break;
        KZ_CASES64(0x00, KZ_ICB_CASE)
        KZ_CASES64(0x40, KZ_ICB_CASE)
        KZ_CASES64(0x80, KZ_ICB_CASE)
        KZ_CASES64(0xC0, KZ_ICB_CASE)
#undef KZ_ICB_CASE
    default: __builtin_unreachable(); // all 256 opcodes have a case
    }
}

#undef KZ_F
#undef KZ_CASES8
#undef KZ_CASES64
#undef KZ_A
#undef KZ_HLM

} // namespace z80detail

using z80detail::ExecCB;
using z80detail::ExecED;
using z80detail::ExecIndexed;
using z80detail::ExecIndexedCB;

// ---- interrupts and the run loop -------------------------------------------------------------

// Accepts or ignores one interrupt request. On a bare Z80 bus acceptance costs no T-states. A
// bus with M1 wait states models a real machine's timing, and there acceptance takes the Z80's
// response time: the acknowledge is an M1 cycle (with its wait) followed by the push, 11 T-states
// for NMI, 13 for modes 0 and 1, 19 for mode 2 with its vector read, plus the wait.
namespace z80detail {
template <class Bus> void AcceptInterrupt(CpuState& cpu, BusPass<Bus> bus, uint16_t r) {
    if (r != IRQ_NMI && !(cpu.IntFlags & IFF1)) return;
    CountM1(cpu, 1); // the acknowledge's M1 cycle
    if constexpr (M1Wait<Bus>() != 0)
        cpu.CyclesLeft -= (r == IRQ_NMI ? 11 : (cpu.IntFlags & MODE_IM2) ? 19 : 13) + M1Wait<Bus>();
    if (cpu.IntFlags & HALTED) {
        cpu.PC.w++;
        cpu.IntFlags &= static_cast<uint8_t>(~HALTED);
    }
    Push(cpu, bus, cpu.PC.w);
    if (cpu.AutoAck && r == cpu.PendingIrq) cpu.PendingIrq = IRQ_NONE;
    if (r == IRQ_NMI) {
        cpu.IntFlags = (cpu.IntFlags & static_cast<uint8_t>(~(IFF1 | IFF2 | EI_PENDING))) |
                       ((cpu.IntFlags & IFF1) ? IFF2 : 0);
        cpu.PC.w = 0x0066;
        cpu.MemPtr = 0x0066;
        return;
    }
    cpu.IntFlags &= static_cast<uint8_t>(~(IFF1 | IFF2 | EI_PENDING));
    if (cpu.IntFlags & MODE_IM2) {
        const uint16_t v = static_cast<uint16_t>(cpu.I << 8 | (r & 0xFF));
        cpu.PC.w = Read16(bus, v);
    } else if (cpu.IntFlags & MODE_IM1) {
        cpu.PC.w = 0x0038;
    } else if ((r & 0xC7) == 0xC7) {
        // Mode 0 executes the byte the device puts on the data bus, the request's low byte;
        // only the RST opcodes act.
        cpu.PC.w = static_cast<uint16_t>(r & 0x38);
    }
    cpu.MemPtr = cpu.PC.w;
}
} // namespace z80detail

template <class Bus> KIVO_HOT void TakeInterrupt(CpuState& cpu, Bus& bus, uint16_t r) {
    z80detail::AcceptInterrupt<Bus>(cpu, bus, r);
}

// The run loop's dispatch: every opcode byte has its own handler, a label inside RunCPU, reached
// through a table of label addresses (GCC's labels as values). Each handler charges its opcode's
// cost as a constant, executes the opcode (ExecMain with a constant opcode, which folds to that
// one case) and goes to the fetch of the next one: no range check and no table of costs per
// instruction. The fetch is one block of code that most handlers share (the compiler copies it
// into a few short ones, and OwnFetch picks the hottest that carry a copy): a copy in every
// handler would run a few instructions fewer but double the loop's code, and the instruction
// cache would refill more often.
namespace z80detail {
// The short opcodes that busy loops run most (loads of a register, the ALU on A, INC and DEC of a
// pair, the relative jumps, CALL and RET, IN and OUT): their handlers carry their own copy of
// the fetch and jump, which saves a jump per instruction for little code.
constexpr bool OwnFetch(int op) {
    switch (op) {
    // clang-format off
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E: // LD r,n
    case 0x57: case 0x5F: case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7E: case 0x77:
    case 0xAF: case 0xB7: case 0xBE: case 0x86: case 0x87: case 0x81:
    case 0xE6: case 0xF6: case 0xFE: case 0xC6: case 0xD6:
    case 0x23: case 0x2B: case 0x13: case 0x1C:
    case 0x10: case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
    case 0x3A: case 0x32: case 0x21: case 0x11:
    case 0xCD: case 0xC9: case 0xC0: case 0xC8:
    case 0xD3: case 0xDB: case 0xF3: case 0xFB:
        // clang-format on
        return true;
    default: return false;
    }
}

// Handlers that charge their cost after the body, with the subtraction that also sets the flags
// for the test of the budget; the body of the others reads the budget (HALT, EI, DI, JR $) or
// hands it to a function out of line (the prefixes), and they charge before it. An index
// prefix that sends an opcode to a handler's body gives back what that handler charges after.
constexpr bool ChargeAfter(int op) {
    return op != 0x18 && op != 0x76 && op != 0xF3 && op != 0xFB && op != 0xCB && op != 0xED &&
           op != 0xDD && op != 0xFD;
}

// Charges cost and tells whether budget is left. On 32-bit ARM the compiler moves the
// subtraction away from the test and compares again; one SUBS sets the flags the branch needs.
KIVO_HOT bool ChargeLeft(int32_t& cycles, int32_t cost) {
#if defined(__arm__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool left;
    asm("subs %0, %0, %2" : "+r"(cycles), "=@ccgt"(left) : "rI"(cost));
    return left;
#else
    cycles -= cost;
    return cycles > 0;
#endif
}

// A zero made where it is stored. For a constant zero stored at the slice end the 32-bit ARM
// compiler keeps a register through the whole slice, one fewer for the handlers; other targets
// store an immediate or a zero register.
KIVO_HOT uint32_t ZeroHere() {
#if defined(__arm__)
    uint32_t zero;
    asm volatile("mov %0, #0" : "=r"(zero));
    return zero;
#else
    return 0;
#endif
}

// M1 cycles that the run loop counts for an opcode byte: CB, DD and FD count the opcode after
// them too (the DD CB forms' last byte is no M1 cycle); ED's functions count their own.
constexpr uint32_t M1Cycles(int op) {
    return op == 0xCB || op == 0xDD || op == 0xFD ? 2 : 1;
}
} // namespace z80detail

// clang-format off
#define KZ_HEX16(M, h)                                                                             \
    M(h, 0) M(h, 1) M(h, 2) M(h, 3) M(h, 4) M(h, 5) M(h, 6) M(h, 7)                                \
    M(h, 8) M(h, 9) M(h, A) M(h, B) M(h, C) M(h, D) M(h, E) M(h, F)
#define KZ_HEX256(M)                                                                               \
    KZ_HEX16(M, 0) KZ_HEX16(M, 1) KZ_HEX16(M, 2) KZ_HEX16(M, 3)                                    \
    KZ_HEX16(M, 4) KZ_HEX16(M, 5) KZ_HEX16(M, 6) KZ_HEX16(M, 7)                                    \
    KZ_HEX16(M, 8) KZ_HEX16(M, 9) KZ_HEX16(M, A) KZ_HEX16(M, B)                                    \
    KZ_HEX16(M, C) KZ_HEX16(M, D) KZ_HEX16(M, E) KZ_HEX16(M, F)
// clang-format on
#define KZ_ENTRY_ADDR(h, l) &&op_##h##l,
#define KZ_BODY_ADDR(h, l) &&body_##h##l,

#ifdef __OPTIMIZE__
#define KZ_EXEC_MAIN(op) z80detail::ExecMain(cpu, bus, op, pc, cycles, m1, *hot)
#else
#define KZ_EXEC_MAIN(op) z80detail::ExecMainOutOfLine<Bus>(cpu, bus, op, pc, cycles, m1, *hot)
#endif

// To the fetch of the next opcode, or the slice end when the budget is spent.
#define KZ_NEXT(op)                                                                                \
    do {                                                                                           \
        if constexpr (z80detail::ChargeAfter(op)) {                                                \
            if (!z80detail::ChargeLeft(cycles, TStatesBase[op] + z80detail::M1Wait<Bus>()))        \
                goto slice_end;                                                                    \
            if constexpr (z80detail::OwnFetch(op)) goto* entry[z80detail::FetchAt(pc, bus)];       \
            goto fetch;                                                                            \
        }                                                                                          \
        if constexpr (z80detail::OwnFetch(op)) {                                                   \
            if (cycles > 0) goto* entry[z80detail::FetchAt(pc, bus)];                              \
            goto slice_end;                                                                        \
        }                                                                                          \
        goto next;                                                                                 \
    } while (0)

// One opcode's handler. Its body (past the charge) is also where an index prefix sends the
// opcodes it does not change, whose cost the prefix has charged. DD and FD hand the opcode after
// them to ExecIndexed on the record's PC and budget.
#define KZ_HANDLER(h, l)                                                                           \
    op_##h##l : if constexpr (!z80detail::ChargeAfter(0x##h##l)) cycles -=                         \
                TStatesBase[0x##h##l] + z80detail::M1Wait<Bus>();                                  \
    m1 += z80detail::M1Cycles(0x##h##l);                                                           \
    body_##h##l : if constexpr (0x##h##l == 0xCB) z80detail::RunCB(cpu, bus, pc, cycles, *hot);    \
    else if constexpr (0x##h##l == 0xDD || 0x##h##l == 0xFD) {                                     \
        cpu.PC.w = static_cast<uint16_t>(pc);                                                      \
        cpu.CyclesLeft = cycles;                                                                   \
        const int next =                                                                           \
            z80detail::ExecIndexed<Bus>(cpu, bus, 0x##h##l == 0xDD ? cpu.IX : cpu.IY);             \
        pc = cpu.PC.w;                                                                             \
        cycles = cpu.CyclesLeft;                                                                   \
        if (next >= 0) {                                                                           \
            if (z80detail::ChargeAfter(next))                                                      \
                cycles += TStatesBase[next] + z80detail::M1Wait<Bus>();                            \
            goto* body[next];                                                                      \
        }                                                                                          \
    }                                                                                              \
    else {                                                                                         \
        if constexpr (0x##h##l == 0xED) { /* LD A,R and LD R,A see the whole count */              \
            cpu.M1Count = static_cast<uint8_t>(m1);                                                \
            KZ_EXEC_MAIN(0x##h##l);                                                                \
            m1 = cpu.M1Count;                                                                      \
        } else                                                                                     \
            KZ_EXEC_MAIN(0x##h##l);                                                                \
    }                                                                                              \
    KZ_NEXT(0x##h##l);

// Runs until LineTick (or the pending request at a slice end) asks to quit; returns PC then.
template <Z80Bus Bus> uint16_t RunCPU(CpuState& cpu, Bus& machineBus) {
    static const void* const entry[256] = {KZ_HEX256(KZ_ENTRY_ADDR)};
    static const void* const body[256] = {KZ_HEX256(KZ_BODY_ADDR)};
    z80detail::BusPass<Bus> bus = machineBus;
    // The flag tables' address, computed once: the empty asm hides where it comes from, so the
    // compiler keeps it (in a register or the stack frame) instead of loading it anew for every
    // lookup.
    const Z80HotTables* hot = &HotTables;
    asm("" : "+r"(hot));
    // PC and the budget live in locals through the slice (see ExecMain), and so do the M1 cycles
    // of the unprefixed opcode fetches and of the idle passes; the functions out of line count
    // theirs in the record.
    uint32_t pc;
    int32_t cycles;
    uint32_t m1 = cpu.M1Count;
    for (;;) {
        pc = cpu.PC.w;
        cycles = cpu.CyclesLeft;
        // The first instruction of a slice runs whatever the budget says.
        goto* entry[z80detail::FetchAt(pc, bus)];

        KZ_HEX256(KZ_HANDLER)

    next:
        if (cycles <= 0) goto slice_end;
    fetch:
        goto* entry[z80detail::FetchAt(pc, bus)];

    slice_end:
        // The budget is spent: the slice ends. The empty asm says that it may change the flags:
        // the compiler would otherwise load them for the test below ahead of time in every
        // handler that comes here, which costs the handlers that go on to the next opcode two
        // instructions each.
        asm volatile("" : "+m"(cpu.IntFlags));
        cpu.FreeInSlice = z80detail::ZeroHere();
        cpu.M1Count = static_cast<uint8_t>(m1);
        uint16_t r;
        if (cpu.IntFlags & EI_PENDING) {
            // The instruction after EI has run: interrupts are on, the budget is restored.
            cpu.IntFlags = static_cast<uint8_t>((cpu.IntFlags & ~EI_PENDING) | IFF1);
            cycles += cpu.SavedCycles - 1;
            if (cycles > 0) {
                r = cpu.PendingIrq;
                // With no request waiting, the slice goes on from the locals (the DI ... EI of a
                // polling loop ends here on every pass).
                if (r == IRQ_NONE) goto* entry[z80detail::FetchAt(pc, bus)];
                cpu.PC.w = static_cast<uint16_t>(pc);
                cpu.CyclesLeft = cycles;
                goto accept;
            }
        }
        cpu.PC.w = static_cast<uint16_t>(pc);
        cpu.CyclesLeft = cycles;
        r = bus.LineTick(cpu);
        m1 = cpu.M1Count; // LineTick may have loaded a state
        cpu.CyclesLeft += cpu.TickPeriod;
        if (r == IRQ_NONE) r = cpu.PendingIrq;
    accept:
        if (r == IRQ_QUIT) return cpu.PC.w;
        if (r != IRQ_NONE) z80detail::AcceptInterrupt<Bus>(cpu, bus, r);
    }
}

#undef KZ_HANDLER
#undef KZ_EXEC_MAIN
#undef KZ_NEXT
#undef KZ_ENTRY_ADDR
#undef KZ_BODY_ADDR
#undef KZ_HEX256
#undef KZ_HEX16
#undef KIVO_HOT
