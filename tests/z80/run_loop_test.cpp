// Unit tests of the Z80 run loop, interrupts, costs and the flag edge cases, on a small
// test bus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/z80/z80_test_bus.h"

namespace {

constexpr uint8_t kTrap0 = 0xED, kTrap1 = 0xFE;

// Executes one instruction at PC outside the run loop and returns its cost.
template <class Bus> int StepCost(CpuState& cpu, Bus& bus) {
    cpu.CyclesLeft = 100000;
    const uint8_t op = z80detail::Fetch(cpu, bus);
    cpu.CyclesLeft -= TStatesBase[op];
    z80detail::ExecMain(cpu, bus, op);
    return 100000 - cpu.CyclesLeft;
}

TEST(Z80Reset, PowerOnState) {
    CpuState cpu;
    std::memset(&cpu, 0xA5, sizeof cpu);
    cpu.TickPeriod = 160;
    ResetCPU(cpu);
    EXPECT_EQ(cpu.AF.w, 0);
    EXPECT_EQ(cpu.AltHL.w, 0);
    EXPECT_EQ(cpu.IY.w, 0);
    EXPECT_EQ(cpu.PC.w, 0);
    EXPECT_EQ(cpu.SP.w, 0xF000);
    EXPECT_EQ(cpu.I, 0);
    EXPECT_EQ(cpu.MemPtr, 0);
    EXPECT_EQ(cpu.IntFlags, 0);
    EXPECT_EQ(cpu.PendingIrq, IRQ_NONE);
    EXPECT_EQ(cpu.CyclesLeft, 160);
    // left alone: R, SavedCycles, TickPeriod, AutoAck and the reserved bytes
    EXPECT_EQ(cpu.R, 0xA5);
    EXPECT_EQ(cpu.SavedCycles, static_cast<int32_t>(0xA5A5A5A5));
    EXPECT_EQ(cpu.AutoAck, 0xA5);
    EXPECT_EQ(cpu.AF.raw >> 16, 0xA5A5u);
}

TEST(Z80State, LayoutIsLittleEndianAndRoundTrips) {
    CpuState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.AF.w = 0x1234;
    cpu.IX.b.h = 0x77;
    cpu.IntFlags = IFF1 | EI_PENDING;
    cpu.CyclesLeft = -3;
    cpu.SavedCycles = 0x01020304;
    cpu.PendingIrq = IRQ_MASKABLE;
    uint8_t bytes[76];
    static_assert(sizeof bytes == sizeof(CpuState));
    std::memcpy(bytes, &cpu, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x34); // F
    EXPECT_EQ(bytes[1], 0x12); // A
    EXPECT_EQ(bytes[17], 0x77);
    EXPECT_EQ(bytes[48], IFF1 | EI_PENDING);
    EXPECT_EQ(bytes[56], 0xFD);
    EXPECT_EQ(bytes[59], 0xFF);
    EXPECT_EQ(bytes[60], 0x04);
    EXPECT_EQ(bytes[64], 0xFF);
    EXPECT_EQ(bytes[65], 0x00);

    // A run split by a save and load at a slice end ends exactly as one straight run.
    auto program = [](TestBus& bus) {
        // loop: INC A / EI / INC B / DI / DJNZ-free counter in C / JR loop
        bus.Load(0x0000, {0x3C, 0xFB, 0x04, 0xF3, 0x0C, 0x18, 0xF9});
    };
    TestBus straight;
    program(straight);
    straight.NextPeriod = 37;
    straight.TicksBeforeQuit = 40;
    CpuState a = FreshCpu(37);
    RunCPU(a, straight);

    TestBus first, second;
    program(first);
    program(second);
    first.NextPeriod = second.NextPeriod = 37;
    first.TicksBeforeQuit = 17;
    second.TicksBeforeQuit = 40 - 17;
    CpuState b = FreshCpu(37);
    RunCPU(b, first);
    // the quit came from LineTick: the record is the one between slices
    uint8_t saved[76];
    std::memcpy(saved, &b, sizeof saved);
    CpuState c;
    std::memcpy(&c, saved, sizeof c);
    RunCPU(c, second);
    EXPECT_EQ(std::memcmp(&a, &c, sizeof a), 0);
}

TEST(Z80MemRead, PagesAndFFFF) {
    TestBus bus;
    bus.Ram[0x1FFF] = 0x11;
    bus.Ram[0xFFFE] = 0x22;
    bus.Ram[0xFFFF] = 0x33;
    EXPECT_EQ(MemRead(bus, 0x1FFF), 0x11);
    EXPECT_EQ(MemRead(bus, 0xFFFE), 0x22);
    EXPECT_EQ(MemRead(bus, 0xFFFF), 0x5A); // the bus's answer, not RAM

    // An opcode at 0xFFFF comes from ReadFFFF, and PC wraps to 0.
    CpuState cpu = FreshCpu();
    bus.FFFF = 0x3C; // INC A
    cpu.PC.w = 0xFFFF;
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.AF.b.h, 1);
    EXPECT_EQ(cpu.PC.w, 0x0000);

    // A PC whose reserved half is not zero (as a damaged state file could hold) fetches by its
    // 16 bits and keeps that half.
    bus.Ram[0x0010] = 0x3C;
    cpu.PC.raw = 0xA5A50010;
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.AF.b.h, 2);
    EXPECT_EQ(cpu.PC.raw, 0xA5A50011u);
}

// The 16-bit reads (operands, LD rr,(nn), POP) next to a page boundary, where page 1 is not the
// memory after page 0, and at the top of memory, where 0xFFFF is the bus's answer and the
// address wraps to 0.
TEST(Z80MemRead, SixteenBitReadsAtPageEdgesAndTheTop) {
    struct Case {
        const char* name;
        uint16_t pc, sp;
        std::initializer_list<uint8_t> program; // at pc
        uint16_t bc, hl, pcAfter, spAfter;
    };
    const Case cases[] = {
        {"LD HL,(1FFF)", 0x4000, 0x8000, {0x2A, 0xFF, 0x1F}, 0, 0x2211, 0x4003, 0x8000},
        {"LD HL,(FFFE)", 0x4000, 0x8000, {0x2A, 0xFE, 0xFF}, 0, 0x5A33, 0x4003, 0x8000},
        {"LD HL,(FFFF)", 0x4000, 0x8000, {0x2A, 0xFF, 0xFF}, 0, 0x445A, 0x4003, 0x8000},
        {"POP BC at 1FFF", 0x4000, 0x1FFF, {0xC1}, 0x2211, 0, 0x4001, 0x2001},
        {"POP BC at FFFE", 0x4000, 0xFFFE, {0xC1}, 0x5A33, 0, 0x4001, 0x0000},
        {"POP BC at FFFF", 0x4000, 0xFFFF, {0xC1}, 0x445A, 0, 0x4001, 0x0001},
        {"RET at FFFF", 0x4000, 0xFFFF, {0xC9}, 0, 0, 0x445A, 0x0001},
        {"LD BC,nn across pages", 0x1FFE, 0x8000, {0x01}, 0x2211, 0, 0x2001, 0x8000},
        {"LD BC,nn at FFFD", 0xFFFD, 0x8000, {0x01}, 0x5A33, 0, 0x0000, 0x8000},
        {"LD BC,nn at FFFE", 0xFFFE, 0x8000, {0x01}, 0x445A, 0, 0x0001, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bus = std::make_unique<TestBus>();
        std::vector<uint8_t> page1(0x2000, 0);
        bus->ReadPage[1] = page1.data();
        bus->Ram[0x0000] = 0x44;
        bus->Ram[0x1FFF] = 0x11;
        bus->Ram[0x2000] = 0xEE; // behind page 0, not page 1
        page1[0] = 0x22;
        bus->Ram[0xFFFE] = 0x33;
        bus->Ram[0xFFFF] = 0x99; // not what a read of 0xFFFF gives
        uint16_t at = c.pc;
        for (uint8_t b : c.program) bus->ReadPage[at >> 13][at & 0x1FFF] = b, at++;
        CpuState cpu = FreshCpu();
        cpu.PC.w = c.pc;
        cpu.SP.w = c.sp;
        StepCost(cpu, *bus);
        EXPECT_EQ(cpu.BC.w, c.bc);
        EXPECT_EQ(cpu.HL.w, c.hl);
        EXPECT_EQ(cpu.PC.raw, c.pcAfter);
        EXPECT_EQ(cpu.SP.raw, c.spAfter);
    }
}

TEST(Z80RunLoop, FirstFetchAfterResetAndTrapPc) {
    TestBus bus;
    bus.Load(0x0000, {0x00, kTrap0, kTrap1});
    CpuState cpu = FreshCpu();
    EXPECT_EQ(RunCPU(cpu, bus), 0x0003);
    ASSERT_EQ(bus.TrapPc.size(), 1u);
    EXPECT_EQ(bus.TrapPc[0], 0x0003);       // PC after FE
    EXPECT_EQ(bus.TrapCycles[0], 1000 - 4); // the trap costs nothing
    EXPECT_EQ(cpu.SP.w, 0xF000);
}

TEST(Z80RunLoop, BudgetCarriesOver) {
    TestBus bus; // all NOPs
    bus.NextPeriod = 10;
    bus.TicksBeforeQuit = 4;
    CpuState cpu = FreshCpu(10);
    RunCPU(cpu, bus);
    ASSERT_EQ(bus.Ticks.size(), 4u);
    const int32_t want[4] = {-2, 0, -2, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(bus.Ticks[i].cyclesLeft, want[i]) << i;
    EXPECT_EQ(cpu.PC.w, 10); // 40 T-states of NOPs
}

TEST(Z80RunLoop, EiDelaysAcceptanceByOneInstruction) {
    TestBus bus;
    bus.Load(0x0000, {0xFB, 0x00, 0x00});
    bus.Load(0x0038, {kTrap0, kTrap1});
    CpuState cpu = FreshCpu(100);
    cpu.IntFlags = MODE_IM1;
    cpu.PendingIrq = IRQ_MASKABLE;
    RunCPU(cpu, bus);
    EXPECT_TRUE(bus.Ticks.empty() || bus.Ticks.size() == 1); // only the quit tick
    ASSERT_EQ(bus.TrapPc.size(), 1u);
    EXPECT_EQ(bus.TrapPc[0], 0x003A);
    EXPECT_EQ(bus.Ram[0xEFFE] | bus.Ram[0xEFFF] << 8, 0x0002); // after EI and one NOP
    EXPECT_EQ(bus.TrapCycles[0], 100 - 4 - 4);                 // no cycles lost or gained
    EXPECT_FALSE(cpu.IntFlags & (IFF1 | IFF2 | EI_PENDING));
}

// With no request waiting, the instruction after EI ends nothing: the slice goes on, with the
// budget as it was and no LineTick, through every DI ... EI pass of a polling loop.
TEST(Z80RunLoop, EiWithoutARequestLetsTheSliceGoOn) {
    TestBus bus;
    bus.Load(0x0000, {0xF3, 0xFB, 0x00, 0xF3, 0xFB, 0x00, 0x00, kTrap0, kTrap1});
    CpuState cpu = FreshCpu(100);
    cpu.IntFlags = MODE_IM1;
    RunCPU(cpu, bus);
    ASSERT_EQ(bus.TrapCycles.size(), 1u);
    EXPECT_EQ(bus.TrapCycles[0], 100 - 7 * 4);
    EXPECT_EQ(bus.TrapPc[0], 0x0009);
    EXPECT_TRUE(bus.Ticks.empty() || bus.Ticks.size() == 1); // only the quit tick
    EXPECT_EQ(cpu.IntFlags & (IFF1 | IFF2 | EI_PENDING), IFF1 | IFF2);
}

// After EI the next instruction always runs; when that leaves exactly nothing of the restored
// budget, the slice ends before the instruction after it, as at any other budget of 0.
TEST(Z80RunLoop, EiThenABudgetOfExactlyZeroEndsTheSlice) {
    TestBus bus;
    bus.Load(0x0000, {0xFB, 0x00, 0x00, 0x00, kTrap0, kTrap1});
    bus.NextPeriod = 100;
    CpuState cpu = FreshCpu(8); // EI and one NOP
    cpu.IntFlags = MODE_IM1;
    RunCPU(cpu, bus);
    ASSERT_GE(bus.Ticks.size(), 1u);
    EXPECT_EQ(bus.Ticks[0].pc, 0x0002);
    EXPECT_EQ(bus.Ticks[0].cyclesLeft, 0);
    EXPECT_EQ(bus.Ticks[0].intFlags & (IFF1 | EI_PENDING), IFF1);
    ASSERT_EQ(bus.TrapPc.size(), 1u);
    EXPECT_EQ(bus.TrapCycles[0], 100 - 8); // the next slice runs the rest
}

TEST(Z80RunLoop, DiCancelsPendingEi) {
    TestBus bus;
    bus.Load(0x0000, {0xFB, 0xF3, kTrap0, kTrap1});
    CpuState cpu = FreshCpu(100);
    cpu.IntFlags = MODE_IM1;
    cpu.PendingIrq = IRQ_MASKABLE;
    RunCPU(cpu, bus);
    ASSERT_EQ(bus.TrapCycles.size(), 1u);
    EXPECT_EQ(bus.TrapCycles[0], 100 - 8);
    EXPECT_EQ(cpu.SP.w, 0xF000); // no interrupt
    EXPECT_FALSE(cpu.IntFlags & (IFF1 | IFF2 | EI_PENDING));
}

TEST(Z80RunLoop, EiWithInterruptsOnChangesNothing) {
    TestBus bus;
    bus.Load(0x0000, {0xFB, kTrap0, kTrap1});
    CpuState cpu = FreshCpu(100);
    cpu.IntFlags = IFF1 | IFF2;
    RunCPU(cpu, bus);
    EXPECT_EQ(bus.TrapCycles[0], 96);
    EXPECT_FALSE(cpu.IntFlags & EI_PENDING);
}

TEST(Z80RunLoop, CostZeroAfterEiExtendsTheDelay) {
    TestBus bus;
    // EI, DD (dropped before FD), FD 00 (cost 0), NOP, trap
    bus.Load(0x0000, {0xFB, 0xDD, 0xFD, 0x00, 0x00, kTrap0, kTrap1});
    bus.Load(0x0038, {kTrap0, kTrap1});
    CpuState cpu = FreshCpu(100);
    cpu.IntFlags = MODE_IM1;
    cpu.PendingIrq = IRQ_MASKABLE;
    RunCPU(cpu, bus);
    EXPECT_EQ(bus.TrapPc[0], 0x003A);
    EXPECT_EQ(bus.Ram[0xEFFE], 0x05); // accepted after the NOP, not after FD 00
    EXPECT_EQ(bus.TrapCycles[0], 100 - 4 - 4);
}

TEST(Z80RunLoop, LoopsOfFreeInstructionsStillEndTheirSlice) {
    // Each loop costs 0 T-states by the tables: without the fetch charge after the limit the
    // slice would never end and LineTick (which quits here at its third call) never run.
    const std::vector<std::vector<uint8_t>> loops = {
        {0xDD, 0xC3, 0x00, 0x00}, // JP 0 under DD
        {0xFD, 0x18, 0xFD},       // JR to itself under FD
        {0xDD, 0xFD, 0xC9},       // dropped prefix, RET under FD into a stack of zeros
        {0xED, 0x00, 0xDD, 0xE9}, // undefined ED, then JP (IX) with IX = 0
    };
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop[1]);
        TestBus bus;
        for (size_t i = 0; i < loop.size(); i++) bus.Ram[i] = loop[i];
        bus.TicksBeforeQuit = 3;
        bus.NextPeriod = 228;
        CpuState cpu = FreshCpu(228);
        cpu.SP.w = 0x8000;
        RunCPU(cpu, bus);
        ASSERT_EQ(bus.Ticks.size(), 3u);
        EXPECT_EQ(cpu.FreeInSlice, 0u); // zero again between slices, as the layout requires
    }
}

TEST(Z80RunLoop, HaltSpendsOneHaltPerSliceUntilQuit) {
    TestBus bus;
    bus.Load(0x0000, {0xF3, 0x76});
    bus.NextPeriod = 50;
    bus.TicksBeforeQuit = 5;
    CpuState cpu = FreshCpu(50);
    EXPECT_EQ(RunCPU(cpu, bus), 0x0001); // quit from the halted state
    ASSERT_EQ(bus.Ticks.size(), 5u);
    for (const auto& t : bus.Ticks) {
        EXPECT_EQ(t.cyclesLeft, 0); // the rest of each slice is given up
        EXPECT_EQ(t.pc, 0x0001);
        EXPECT_TRUE(t.intFlags & HALTED);
    }
    EXPECT_EQ(cpu.SavedCycles, 0);
}

// R counts the opcode fetches of a halted chip (one every 4 T-states, the slice rounded up) and
// each pass of JR $, whether the run loop or a prefixed HALT charges them.
TEST(Z80RunLoop, RCountsTheHaltedFetchesAndTheIdlePasses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        int32_t period;
        int ticks;
        uint8_t want;
    };
    const Case cases[] = {
        // DI, then HALT: 1 + (1 + 11) in the first slice of 50, 1 + 12 in each of 4 more.
        {"HALT", {0xF3, 0x76}, 50, 5, 65},
        // DD HALT, charged as the (IX+d) stores of its row (19 T-states): DI, DD and HALT, then 7
        // fetches in the 27 T-states left; 13 a slice after.
        {"DD HALT", {0xF3, 0xDD, 0x76}, 50, 5, 62},
        // JR $ in 3 slices of 100: 300 T-states, 25 passes of 12.
        {"JR $", {0x18, 0xFE}, 100, 3, 25},
    };
    for (const auto& c : cases) {
        TestBus bus;
        for (size_t i = 0; i < c.code.size(); i++) bus.Ram[i] = c.code[i];
        bus.NextPeriod = c.period;
        bus.TicksBeforeQuit = c.ticks;
        CpuState cpu = FreshCpu(c.period);
        RunCPU(cpu, bus);
        EXPECT_EQ(z80detail::RefreshR(cpu), c.want) << c.name;
    }
}

TEST(Z80RunLoop, EiHaltWakesAfterLineTick) {
    TestBus bus;
    bus.Load(0x0000, {0xFB, 0x76, 0x00});
    bus.Load(0x0038, {kTrap0, kTrap1});
    CpuState cpu = FreshCpu(100);
    cpu.IntFlags = MODE_IM1;
    cpu.PendingIrq = IRQ_MASKABLE;
    RunCPU(cpu, bus);
    ASSERT_GE(bus.Ticks.size(), 1u);
    EXPECT_EQ(bus.Ticks[0].cyclesLeft, -1);
    EXPECT_TRUE(bus.Ticks[0].intFlags & IFF1);
    EXPECT_EQ(bus.TrapPc[0], 0x003A);
    EXPECT_EQ(bus.Ram[0xEFFE] | bus.Ram[0xEFFF] << 8, 0x0002); // past the HALT
    EXPECT_FALSE(cpu.IntFlags & HALTED);
}

TEST(Z80RunLoop, MaskedRequestIsTakenAfterTheNextEi) {
    TestBus bus;
    // DI, NOPs for a while, EI, NOP, ...
    bus.Load(0x0000, {0xF3, 0x00, 0x00, 0xFB, 0x00, 0x00});
    bus.Load(0x0038, {kTrap0, kTrap1});
    CpuState cpu = FreshCpu(1000);
    cpu.IntFlags = MODE_IM1;
    cpu.PendingIrq = IRQ_MASKABLE;
    RunCPU(cpu, bus);
    EXPECT_EQ(bus.Ram[0xEFFE], 0x05);
}

TEST(Z80RunLoop, QuitFromPendingIrqAtSliceEnd) {
    TestBus bus;
    bus.Ires = {IRQ_NONE};
    bus.NextPeriod = 8;
    CpuState cpu = FreshCpu(8);
    cpu.PendingIrq = IRQ_QUIT;
    EXPECT_EQ(RunCPU(cpu, bus), 2);
    EXPECT_EQ(bus.Ticks.size(), 1u);
}

struct IrqCase {
    uint8_t flags;
    uint16_t request;
    uint16_t wantPc;
    bool taken;
};

TEST(Z80TakeInterrupt, ModesAndNmi) {
    const IrqCase cases[] = {
        {IFF1 | IFF2, IRQ_MASKABLE, 0x0038, true},            // mode 0, RST 38h
        {IFF1 | IFF2 | MODE_IM1, IRQ_MASKABLE, 0x0038, true}, // mode 1
        {IFF1 | MODE_IM1, 0x0010, 0x0038, true},
        {IFF1, 0x00CF, 0x0008, true}, // mode 0, RST 08h
        {IFF1, 0x00C7, 0x0000, true},
        {IFF1, 0x0000, 0x1234, true}, // not an RST: PC stays
        {IFF1, 0x00C9, 0x1234, true},
        {IFF1, 0x01FF, 0x0038, true}, // the low byte is what the bus carries
        {IFF1, 0x12D7, 0x0010, true},
        {IFF1, 0x0100, 0x1234, true},
        {IFF1 | MODE_IM2, IRQ_MASKABLE, 0xBEEF, true}, // vector at I*256+FF
        {IFF1 | MODE_IM2, 0x0010, 0xCAFE, true},       // vector at I*256+10
        {0, IRQ_MASKABLE, 0x1234, false},              // masked
        {0, IRQ_NMI, 0x0066, true},
        {IFF1 | IFF2 | MODE_IM2, IRQ_NMI, 0x0066, true},
    };
    for (const auto& c : cases) {
        TestBus bus;
        bus.Ram[0x40FF] = 0xEF;
        bus.Ram[0x4100] = 0xBE;
        bus.Ram[0x4010] = 0xFE;
        bus.Ram[0x4011] = 0xCA;
        CpuState cpu = FreshCpu();
        cpu.I = 0x40;
        cpu.PC.w = 0x1234;
        cpu.IntFlags = c.flags;
        TakeInterrupt(cpu, bus, c.request);
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " request " << c.request);
        EXPECT_EQ(cpu.PC.w, c.wantPc);
        EXPECT_EQ(cpu.SP.w, c.taken ? 0xEFFE : 0xF000);
        if (!c.taken) {
            EXPECT_EQ(cpu.IntFlags, c.flags);
            continue;
        }
        EXPECT_EQ(bus.Ram[0xEFFE] | bus.Ram[0xEFFF] << 8, 0x1234);
        EXPECT_FALSE(cpu.IntFlags & IFF1);
        if (c.request == IRQ_NMI)
            EXPECT_EQ(!!(cpu.IntFlags & IFF2), !!(c.flags & IFF1)); // IFF1 kept in IFF2
        else
            EXPECT_FALSE(cpu.IntFlags & IFF2);
        EXPECT_EQ(cpu.IntFlags & (MODE_IM1 | MODE_IM2), c.flags & (MODE_IM1 | MODE_IM2));
    }
}

TEST(Z80TakeInterrupt, AcceptanceCancelsAPendingEiAndWakesFromHalt) {
    for (const uint16_t request : {uint16_t(IRQ_MASKABLE), uint16_t(IRQ_NMI)}) {
        TestBus bus;
        CpuState cpu = FreshCpu();
        cpu.IntFlags = IFF1 | IFF2 | MODE_IM1 | EI_PENDING | HALTED;
        cpu.PC.w = 0x0200;
        TakeInterrupt(cpu, bus, request);
        SCOPED_TRACE(request);
        EXPECT_EQ(cpu.PC.w, request == IRQ_NMI ? 0x0066 : 0x0038);
        EXPECT_EQ(bus.Ram[0xEFFE] | bus.Ram[0xEFFF] << 8, 0x0201); // past the HALT
        EXPECT_EQ(cpu.IntFlags, request == IRQ_NMI ? MODE_IM1 | IFF2 : MODE_IM1);
    }
    // An NMI is taken with interrupts disabled, and leaves IFF2 clear then.
    TestBus bus;
    CpuState cpu = FreshCpu();
    cpu.IntFlags = MODE_IM2 | HALTED;
    cpu.PC.w = 0x0300;
    TakeInterrupt(cpu, bus, IRQ_NMI);
    EXPECT_EQ(cpu.PC.w, 0x0066);
    EXPECT_EQ(cpu.IntFlags, MODE_IM2);
}

TEST(Z80TakeInterrupt, AutoAckAndHalted) {
    TestBus bus;
    CpuState cpu = FreshCpu();
    cpu.IntFlags = IFF1 | MODE_IM1 | HALTED;
    cpu.PC.w = 0x0100;
    cpu.PendingIrq = IRQ_MASKABLE;
    cpu.AutoAck = 1;
    TakeInterrupt(cpu, bus, IRQ_MASKABLE);
    EXPECT_EQ(cpu.PendingIrq, IRQ_NONE);
    EXPECT_EQ(bus.Ram[0xEFFE], 0x01); // past the HALT
    EXPECT_FALSE(cpu.IntFlags & HALTED);

    cpu.IntFlags = IFF1 | MODE_IM1;
    cpu.PendingIrq = IRQ_MASKABLE;
    cpu.AutoAck = 0;
    TakeInterrupt(cpu, bus, IRQ_MASKABLE);
    EXPECT_EQ(cpu.PendingIrq, IRQ_MASKABLE); // stays asserted until the device lets go
}

// ---- costs ---------------------------------------------------------------------------------

struct CostCase {
    std::vector<uint8_t> code;
    uint8_t f;
    uint8_t b;
    int cost;
};

TEST(Z80Costs, EveryTableEntryClass) {
    const CostCase cases[] = {
        {{0x00}, 0, 0, 4},
        {{0x01, 0, 0}, 0, 0, 10},
        {{0x22, 0, 0x80}, 0, 0, 16},
        {{0x34}, 0, 0, 11},
        {{0xCD, 0, 0x80}, 0, 0, 17},
        {{0xE3}, 0, 0, 19},
        {{0xF9}, 0, 0, 6},
        {{0xC7}, 0, 0, 11},
        {{0x20, 2}, 0, 0, 12},     // JR NZ taken
        {{0x20, 2}, FLAG_Z, 0, 7}, // not taken
        {{0x10, 2}, 0, 2, 13},     // DJNZ taken
        {{0x10, 2}, 0, 1, 8},
        {{0xC0}, 0, 0, 11}, // RET NZ taken
        {{0xC0}, FLAG_Z, 0, 5},
        {{0xC4, 0, 0x80}, 0, 0, 17}, // CALL NZ taken
        {{0xC4, 0, 0x80}, FLAG_Z, 0, 10},
        {{0xC2, 0, 0x80}, 0, 0, 10}, // JP cc: no extra
        {{0xCB, 0x00}, 0, 0, 8},
        {{0xCB, 0x06}, 0, 0, 15},
        {{0xCB, 0x46}, 0, 0, 12},
        {{0xCB, 0xC6}, 0, 0, 15},
        {{0xED, 0x40}, 0, 0, 12},
        {{0xED, 0x70}, 0, 0, 12},
        {{0xED, 0x79}, 0, 0, 12},
        {{0xED, 0x42}, 0, 0, 15},
        {{0xED, 0x43, 0, 0x80}, 0, 0, 20},
        {{0xED, 0x44}, 0, 0, 8},
        {{0xED, 0x4D, 0, 0x80}, 0, 0, 14},
        {{0xED, 0x5E}, 0, 0, 8},
        {{0xED, 0x5F}, 0, 0, 9},
        {{0xED, 0x4F}, 0, 0, 9},
        {{0xED, 0x6F}, 0, 0, 18},
        {{0xED, 0xA0}, 0, 0, 16},
        {{0xED, 0xAB}, 0, 2, 16},
        {{0xED, 0x4C}, 0, 0, 8}, // NEG at a mirror
        {{0xED, 0x77}, 0, 0, 8}, // no instruction: an 8-T-state no-operation
        {{0xED, 0xED}, 0, 0, 8},
        {{0xED, 0x71}, 0, 0, 12},
        {{0xED, 0x7D, 0, 0x80}, 0, 0, 14},
        {{0xDD, 0x09}, 0, 0, 15},
        {{0xDD, 0x21, 0, 0}, 0, 0, 14},
        {{0xDD, 0x2A, 0, 0x80}, 0, 0, 20},
        {{0xDD, 0x23}, 0, 0, 10},
        {{0xFD, 0x34, 5}, 0, 0, 23},
        {{0xDD, 0x36, 5, 1}, 0, 0, 19},
        {{0xDD, 0x46, 5}, 0, 0, 19},
        {{0xDD, 0x75, 5}, 0, 0, 19},
        {{0xDD, 0xBE, 5}, 0, 0, 19},
        {{0xDD, 0xE1}, 0, 0, 14},
        {{0xDD, 0xE3}, 0, 0, 23},
        {{0xDD, 0xE5}, 0, 0, 15},
        {{0xDD, 0xE9}, 0, 0, 8},
        {{0xFD, 0xF9}, 0, 0, 10},
        {{0xDD, 0x26, 1}, 0, 0, 9},
        {{0xFD, 0x6C}, 0, 0, 9},
        {{0xDD, 0xBD}, 0, 0, 9},
        {{0xDD, 0x00}, 0, 0, 0}, // unchanged by the prefix: free
        {{0xDD, 0x3E, 1}, 0, 0, 0},
        {{0xDD, 0x41}, 0, 0, 0},
        {{0xDD, 0x20, 2}, 0, 0, 5}, // ... apart from a taken condition
        {{0xDD, 0xED}, 0, 0, 0},
        {{0xDD, 0xCB, 5, 0x06}, 0, 0, 23},
        {{0xFD, 0xCB, 5, 0xFE}, 0, 0, 23},
        {{0xDD, 0xCB, 5, 0x46}, 0, 0, 20},
        {{0xDD, 0xCB, 5, 0x47}, 0, 0, 20},
        {{0xDD, 0xCB, 5, 0x07}, 0, 0, 23}, // with the copy into a register
        {{0xDD, 0xCB, 5, 0xC7}, 0, 0, 23},
        {{0xED, 0xB0}, 0, 0, 16}, // LDIR with BC = 1
        {{0xED, 0xB1}, 0, 0, 16},
    };
    for (const auto& c : cases) {
        TestBus bus;
        for (size_t i = 0; i < c.code.size(); i++) bus.Ram[0x1000 + i] = c.code[i];
        CpuState cpu = FreshCpu();
        cpu.PC.w = 0x1000;
        cpu.SP.w = 0x8000;
        cpu.AF.b.l = c.f;
        cpu.BC.w = static_cast<uint16_t>(c.b << 8 | 1);
        cpu.HL.w = 0x9000;
        cpu.AF.b.h = 0x55;
        SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(c.code[0]) << " "
                                        << (c.code.size() > 1 ? int(c.code[1]) : -1));
        EXPECT_EQ(StepCost(cpu, bus), c.cost);
    }
}

TEST(Z80Costs, TablesFollowTheirRules) {
    for (int op = 0; op < 256; op++) {
        const bool hl = (op & 7) == 6;
        const int cb = !hl ? 8 : (op >= 0x40 && op < 0x80) ? 12 : 15;
        EXPECT_EQ(TStatesCB[op], cb) << op;
        const int icb = (op >= 0x40 && op < 0x80) ? 20 : 23;
        EXPECT_EQ(TStatesIndexCB[op], icb) << op;
    }
    EXPECT_EQ(TStatesBase[0xCB] + TStatesBase[0xDD] + TStatesBase[0xED] + TStatesBase[0xFD], 0);
    for (int op = 0xB0; op < 0xC0; op++) EXPECT_EQ(TStatesED[op], (op & 4) ? 8 : 0) << op;
    EXPECT_EQ(TStatesED[0xFE], 0);
}

// ---- block instructions and the budget ---------------------------------------------------------

TEST(Z80Block, LdirStopsForTheBudgetAndResumes) {
    TestBus bus;
    bus.Load(0x0000, {0xED, 0xB0, kTrap0, kTrap1});
    for (int i = 0; i < 10; i++) bus.Ram[0x4000 + i] = static_cast<uint8_t>(i + 1);
    CpuState cpu = FreshCpu(50);
    cpu.HL.w = 0x4000;
    cpu.DE.w = 0x5000;
    cpu.BC.w = 10;
    cpu.AF.b.l = 0xFF;
    RunCPU(cpu, bus);
    ASSERT_GE(bus.Ticks.size(), 1u);
    EXPECT_EQ(bus.Ticks[0].pc, 0x0000); // steps back to the LDIR
    EXPECT_EQ(bus.Ticks[0].bc, 7);      // 3 passes of 21 in a budget of 50
    EXPECT_EQ(bus.Ticks[0].cyclesLeft, 50 - 63);
    EXPECT_EQ(bus.TrapCycles[0], 50 - 63 + 1000 - 6 * 21 - 16);
    EXPECT_EQ(cpu.BC.w, 0);
    EXPECT_EQ(cpu.AF.b.l, 0xE9); // H, PV, N cleared at the end
    for (int i = 0; i < 10; i++) EXPECT_EQ(bus.Ram[0x5000 + i], i + 1);
}

TEST(Z80Block, LdirBudgetFlagsAndZeroCount) {
    TestBus bus;
    bus.Load(0x0000, {0xED, 0xB0});
    bus.TicksBeforeQuit = 1;
    CpuState cpu = FreshCpu(30);
    cpu.BC.w = 100;
    cpu.AF.b.l = 0x12;
    RunCPU(cpu, bus);
    EXPECT_EQ(cpu.AF.b.l, FLAG_PV); // H and N cleared, PV set
    EXPECT_EQ(cpu.PC.w, 0);

    // BC = 0 moves 65536 bytes in one dispatch when the budget allows
    TestBus big;
    big.Load(0x0000, {0xED, 0xB0, kTrap0, kTrap1});
    CpuState c2 = FreshCpu(2000000);
    c2.HL.w = 0x8000;
    c2.DE.w = 0x8000;
    c2.BC.w = 0;
    RunCPU(c2, big);
    EXPECT_EQ(big.TrapCycles[0], 2000000 - 65535 * 21 - 16);
}

TEST(Z80Block, CpirStopsForBudgetCpdrDoesNot) {
    TestBus bus;
    bus.Load(0x0000, {0xED, 0xB1});
    bus.TicksBeforeQuit = 1;
    CpuState cpu = FreshCpu(30);
    cpu.HL.w = 0x4000;
    cpu.BC.w = 100;
    cpu.AF.b.h = 0x77;
    RunCPU(cpu, bus);
    EXPECT_EQ(bus.Ticks[0].pc, 0);
    EXPECT_EQ(bus.Ticks[0].bc, 98);

    TestBus bus2;
    bus2.Load(0x0000, {0xED, 0xB9});
    bus2.TicksBeforeQuit = 1;
    CpuState c2 = FreshCpu(10);
    c2.HL.w = 0x4000;
    c2.BC.w = 100;
    c2.AF.b.h = 0x77;
    RunCPU(c2, bus2);
    EXPECT_EQ(bus2.Ticks[0].pc, 2); // finished in one dispatch
    EXPECT_EQ(bus2.Ticks[0].bc, 0);
    EXPECT_EQ(bus2.Ticks[0].cyclesLeft, 10 - 99 * 21 - 16);
    EXPECT_EQ(c2.HL.w, 0x4000 - 100);
    EXPECT_FALSE(c2.AF.b.l & FLAG_PV);
}

TEST(Z80Block, CpirMatch) {
    TestBus bus;
    bus.Load(0x0000, {0xED, 0xB1, kTrap0, kTrap1});
    bus.Load(0x4000, {1, 2, 3, 4});
    CpuState cpu = FreshCpu(1000);
    cpu.HL.w = 0x4000;
    cpu.BC.w = 4;
    cpu.AF.w = 0x0301;
    RunCPU(cpu, bus);
    EXPECT_EQ(cpu.HL.w, 0x4003); // past the match
    EXPECT_EQ(cpu.BC.w, 1);
    EXPECT_EQ(cpu.AF.b.l, FLAG_Z | FLAG_N | FLAG_PV | FLAG_C);
    EXPECT_EQ(bus.TrapCycles[0], 1000 - 2 * 21 - 16);
}

TEST(Z80Block, InirOtirFlagsAndPorts) {
    TestBus bus;
    bus.PortValue = 0x9C;
    bus.Load(0x0000, {0xED, 0xB2, kTrap0, kTrap1});
    CpuState cpu = FreshCpu();
    cpu.BC.w = 0x0398;
    cpu.HL.w = 0x4000;
    RunCPU(cpu, bus);
    // S, Z, 5, 3 from B = 0; N from bit 7 of 9C; 9C + 99 > 255 gives H and C; the sum's low
    // bits 101 with B have even parity
    EXPECT_EQ(cpu.AF.b.l, 0x57);
    EXPECT_EQ(bus.Ram[0x4002], 0x9C);
    EXPECT_EQ(cpu.HL.w, 0x4003);

    TestBus out;
    out.Load(0x0000, {0xED, 0xB3, kTrap0, kTrap1});
    out.Load(0x40F0, {0x10, 0xF5});
    CpuState c2 = FreshCpu();
    c2.BC.w = 0x0298;
    c2.HL.w = 0x40F0;
    RunCPU(c2, out);
    EXPECT_EQ(c2.AF.b.l, 0x53); // 0xF5 + 0xF2 > 255, N from bit 7 of F5, parity of 111 odd
    ASSERT_EQ(out.Outs.size(), 2u);
    EXPECT_EQ(out.Outs[0].first, 0x98); // the port is C alone
    EXPECT_EQ(out.Outs[1].second, 0xF5);
}

// Each repeating instruction with a budget of 30: two passes of 21 spend it (CPDR runs on).
struct BlockCase {
    uint8_t op;
    uint16_t pc, hl, de, bc;
    uint8_t f;
    int32_t cyclesLeft;
};

TEST(Z80Block, BudgetSpentInEveryRepeatingForm) {
    const BlockCase cases[] = {
        // LDIR: H, N cleared, PV set, S Z C kept; 77 + F0 = 167 gives bit 5 (its bit 1)
        {0xB0, 0, 0x4012, 0x5012, 0x0003, 0xE5, 30 - 42},
        {0xB8, 0, 0x400E, 0x500E, 0x0003, 0xED, 30 - 42}, // LDDR: 77 + F8 = 16F, bits 5 and 3
        {0xB1, 0, 0x4012, 0x5010, 0x0003, 0xA7, 30 - 42}, // CPIR: the last compare, 77 - F0 = 87
        {0xB9, 2, 0x400B, 0x5010, 0x0000, 0x23, 30 - 4 * 21 - 16}, // CPDR finishes on 77 - 00
        // INIR: N from bit 7 of 9C, 9C + 11 = AD: no carry, parity of 101 ^ 011 even
        {0xB2, 0, 0x4012, 0x5010, 0x0310, 0x06, 30 - 42},
        {0xBA, 0, 0x400E, 0x5010, 0x0310, 0x06, 30 - 42}, // INDR: 9C + 0F = AB, 011 ^ 011
        {0xB3, 0, 0x4012, 0x5010, 0x0310, 0x13, 30 - 42}, // OTIR: F0 + 12 > 255 gives H, C
        {0xBB, 0, 0x400E, 0x5010, 0x0310, 0x17, 30 - 42}, // OTDR: F8 + 0E > 255, 110 ^ 011 even
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ED " << std::hex << int(c.op));
        TestBus bus;
        bus.Load(0x0000, {0xED, c.op});
        bus.Load(0x400F, {0xF8, 0x10, 0xF0});
        bus.PortValue = 0x9C;
        bus.TicksBeforeQuit = 1;
        CpuState cpu = FreshCpu(30);
        const bool ports = (c.op & 2) != 0;
        cpu.BC.w = ports ? 0x0510 : 0x0005;
        cpu.HL.w = 0x4010;
        cpu.DE.w = 0x5010;
        cpu.AF.w = 0x77FF;
        RunCPU(cpu, bus);
        ASSERT_EQ(bus.Ticks.size(), 1u);
        EXPECT_EQ(bus.Ticks[0].pc, c.pc);
        EXPECT_EQ(bus.Ticks[0].cyclesLeft, c.cyclesLeft);
        EXPECT_EQ(cpu.HL.w, c.hl);
        EXPECT_EQ(cpu.DE.w, c.de);
        EXPECT_EQ(cpu.BC.w, c.bc);
        EXPECT_EQ(cpu.AF.b.l, c.f);
        EXPECT_EQ(cpu.AF.b.h, 0x77);
        if (c.op == 0xB2 || c.op == 0xBA) {
            EXPECT_EQ(bus.Ram[0x4010], 0x9C);
            EXPECT_EQ(bus.Ram[c.op == 0xB2 ? 0x4011 : 0x400F], 0x9C);
        }
        if (c.op == 0xB3 || c.op == 0xBB) {
            ASSERT_EQ(bus.Outs.size(), 2u);
            EXPECT_EQ(bus.Outs[0], std::make_pair(uint8_t(0x10), uint8_t(0x10)));
            EXPECT_EQ(bus.Outs[1].second, c.op == 0xB3 ? 0xF0 : 0xF8);
        }
        if (c.op == 0xB0) {
            EXPECT_EQ(bus.Ram[0x5010], 0x10);
            EXPECT_EQ(bus.Ram[0x5011], 0xF0);
        }
    }
}

// ---- instruction details ---------------------------------------------------------------------

// A bus whose write at 0xFFFF maps another page at 0x0000, and which logs the slow 0xFFFF read
// and every write: EX (SP),rr at SP = 0xFFFF shows the order of its four accesses.
struct OrderBus : TestBus {
    uint8_t Other[0x2000] = {};
    std::vector<int> Log; // -1 for the read of 0xFFFF, else the address written
    uint8_t ReadFFFF() {
        Log.push_back(-1);
        return FFFF;
    }
    void MemWrite(uint16_t a, uint8_t v) {
        Log.push_back(a);
        Ram[a] = v;
        if (a == 0xFFFF) ReadPage[0] = Other;
    }
};

TEST(Z80Instructions, ExSpReadsAndWritesLowByteFirst) {
    for (const bool ix : {false, true}) {
        OrderBus bus;
        bus.FFFF = 0x34;
        bus.Ram[0x0000] = 0x99; // seen only if the high byte were read before the low write
        bus.Other[0x0000] = 0x12;
        if (ix)
            bus.Load(0x4000, {0xDD, 0xE3});
        else
            bus.Load(0x4000, {0xE3});
        CpuState cpu = FreshCpu();
        cpu.PC.w = 0x4000;
        cpu.SP.w = 0xFFFF;
        (ix ? cpu.IX : cpu.HL).w = 0xA55A;
        StepCost(cpu, bus);
        SCOPED_TRACE(ix ? "EX (SP),IX" : "EX (SP),HL");
        EXPECT_EQ((ix ? cpu.IX : cpu.HL).w, 0x1234);
        EXPECT_EQ(bus.Log, (std::vector<int>{-1, 0xFFFF, 0x0000}));
        EXPECT_EQ(bus.Ram[0xFFFF], 0x5A);
        EXPECT_EQ(bus.Ram[0x0000], 0xA5);
    }
}

TEST(Z80Instructions, IndexPrefixBeforeEdIsDropped) {
    TestBus bus;
    bus.Load(0x0200, {0xFD, 0xED, 0x44, 0xDD, 0xED, 0x44, 0xFD, 0xED, 0x3C, kTrap0, kTrap1});
    CpuState cpu = FreshCpu();
    cpu.PC.w = 0x0200;
    cpu.AF.b.h = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(StepCost(cpu, bus), 0); // the prefix costs nothing, as before any opcode it drops
    EXPECT_EQ(StepCost(cpu, bus), 8); // NEG
    EXPECT_EQ(cpu.AF.b.h, 0xFF);
    RunCPU(cpu, bus);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cpu.AF.b.h, 0x01); // DD ED NEG ran; ED 3C is a no-operation, not INC A
    EXPECT_EQ(cpu.PC.w, 0x020B);
}

// R counts the M1 cycles (every opcode fetch, each prefix byte too, two per pass of a repeating
// block instruction) in its low seven bits and keeps bit 7; LD A,R reads it, here at the end of
// each program, across slices of a few T-states.
struct RefreshCase {
    std::vector<uint8_t> code;
    uint8_t want; // A after the final LD A,R, from R = 0xFE
};

TEST(Z80Instructions, RCountsEveryM1Cycle) {
    const RefreshCase cases[] = {
        {{0x00}, 0x81},                         // NOP, then ED 5F: 3 M1 cycles, 7E + 3 wraps
        {{0xDD, 0x21, 0x34, 0x12}, 0x82},       // LD IX,nn
        {{0xCB, 0x00}, 0x82},                   // RLC B
        {{0xDD, 0xCB, 0x05, 0x46}, 0x82},       // BIT 0,(IX+5): d and op are not M1 cycles
        {{0xDD, 0xDD, 0x00}, 0x83},             // a dropped prefix counts
        {{0xDD, 0xED, 0x44}, 0x83},             // DD ED NEG
        {{0xED, 0xB0}, 0x86},                   // LDIR over 3 bytes: 2 M1 cycles a pass
        {{0x3E, 0x05, 0xED, 0x4F}, 0x07},       // LD R,A loads all 8 bits
        {{0x3E, 0x85, 0xED, 0x4F, 0x00}, 0x88}, // and bit 7 stays
    };
    for (const auto& c : cases) {
        TestBus bus;
        std::vector<uint8_t> code = c.code;
        for (uint8_t b : {uint8_t(0xED), uint8_t(0x5F), kTrap0, kTrap1}) code.push_back(b);
        for (size_t i = 0; i < code.size(); i++) bus.Ram[i] = code[i];
        CpuState cpu = FreshCpu(7);
        cpu.R = 0xFE;
        cpu.BC.w = 3;
        cpu.HL.w = 0x4000;
        cpu.DE.w = 0x5000;
        RunCPU(cpu, bus);
        EXPECT_EQ(cpu.AF.b.h, c.want) << std::hex << int(c.code[0]) << " " << int(c.code[1]);
    }
    // The interrupt acknowledge is an M1 cycle.
    TestBus bus;
    CpuState cpu = FreshCpu();
    cpu.R = 0x7F;
    cpu.SP.w = 0x8000;
    cpu.IntFlags = IFF1 | IFF2 | MODE_IM1;
    TakeInterrupt(cpu, bus, IRQ_MASKABLE);
    EXPECT_EQ(z80detail::RefreshR(cpu), 0x00);
}

TEST(Z80Instructions, TrapAnywhereCallsBiosTrap) {
    TestBus bus;
    bus.QuitAtTrap = false;
    bus.Load(0x7000, {kTrap0, kTrap1, 0xDD, kTrap0, kTrap1});
    CpuState cpu = FreshCpu();
    cpu.PC.w = 0x7000;
    EXPECT_EQ(StepCost(cpu, bus), 0);
    EXPECT_EQ(bus.TrapPc.back(), 0x7002);
    StepCost(cpu, bus); // DD ED is a no-operation, FE is CP n
    EXPECT_EQ(bus.TrapPc.size(), 1u);
}

struct FlagCase {
    std::vector<uint8_t> code;
    uint16_t af; // before
    uint16_t bc;
    uint16_t wantAf;
};

TEST(Z80Instructions, FlagEdgeCases) {
    const FlagCase cases[] = {
        {{0xAF}, 0x37FF, 0, 0x0044},            // XOR A
        {{0x97}, 0x3700, 0, 0x0042},            // SUB A
        {{0xBF}, 0x37FF, 0, 0x3762},            // CP A: bits 5 and 3 of the operand
        {{0x9F}, 0x3701, 0, 0xFFBB},            // SBC A,A with C
        {{0x3C}, 0x7F01, 0, 0x8095},            // INC A at 7F keeps C
        {{0x3D}, 0x8000, 0, 0x7F3E},            // DEC A at 80
        {{0xCB, 0x7F}, 0x8001, 0, 0x8091},      // BIT 7,A
        {{0xCB, 0x47}, 0x0000, 0, 0x0054},      // BIT 0,A
        {{0x2F}, 0x00FF, 0, 0xFFFF},            // CPL: bits 5 and 3 from the new A
        {{0x37}, 0x0028, 0, 0x0001},            // SCF: from A, not kept from F
        {{0x37}, 0x2800, 0, 0x2829},            // SCF
        {{0x3F}, 0x00A9, 0, 0x0090},            // CCF
        {{0x07}, 0x80FF, 0, 0x01C5},            // RLCA
        {{0x3C}, 0x00FF, 0, 0x0101},            // INC: from the result
        {{0xCB, 0x00}, 0x0028, 0x0100, 0x0000}, // RLC B clears them
        {{0x27}, 0x3C00, 0, 0x4214},            // DAA after 15+27
        {{0x27}, 0x0810, 0, 0x0E08},            // DAA: bits 5 and 3 from the new A
        {{0xED, 0x44}, 0x8000, 0, 0x8087},      // NEG 80
        {{0xED, 0x70}, 0x1201, 0x0000, 0x12AD}, // IN F,(C), port reads FF
    };
    for (const auto& c : cases) {
        TestBus bus;
        for (size_t i = 0; i < c.code.size(); i++) bus.Ram[i] = c.code[i];
        CpuState cpu = FreshCpu();
        cpu.AF.w = c.af;
        cpu.BC.w = c.bc;
        StepCost(cpu, bus);
        EXPECT_EQ(cpu.AF.w, c.wantAf) << std::hex << "opcode " << int(c.code[0]) << " "
                                      << (c.code.size() > 1 ? int(c.code[1]) : -1);
    }
}

// Every DD/FD second byte outside the (IX+d) forms against the unprefixed opcode: the forms
// that name HL act on the index register instead, those that name H or L on its halves, and
// all others act exactly as unprefixed on the real HL, at no cost beyond a taken condition.
TEST(Z80Instructions, IndexPrefixAgainstTheUnprefixedOpcode) {
    auto namesHl = [](int op) {
        for (int o :
             {0x09, 0x19, 0x21, 0x22, 0x23, 0x29, 0x2A, 0x2B, 0x39, 0xE1, 0xE3, 0xE5, 0xE9, 0xF9})
            if (op == o) return true;
        return false;
    };
    auto memoryForm = [](int op) {
        if (op == 0x34 || op == 0x35 || op == 0x36) return true;
        if (op >= 0x40 && op < 0x80 && op != 0x76) return (op & 7) == 6 || (op & 0x38) == 0x30;
        return op >= 0x80 && op < 0xC0 && (op & 7) == 6;
    };
    auto namesHalf = [](int op) {
        const int d = (op >> 3) & 7, s = op & 7;
        if (op < 0x40)
            return op == 0x24 || op == 0x25 || op == 0x26 || op == 0x2C || op == 0x2D || op == 0x2E;
        if (op < 0x80) return d == 4 || d == 5 || s == 4 || s == 5;
        return op < 0xC0 && (s == 4 || s == 5);
    };
    auto a = std::make_unique<TestBus>(), b = std::make_unique<TestBus>();
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int i = 0; i < 65536; i++) a->Ram[i] = static_cast<uint8_t>(next());
    for (const uint8_t prefix : {0xDD, 0xFD})
        for (int op = 0; op < 256; op++) {
            if (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD || memoryForm(op)) continue;
            for (int trial = 0; trial < 4; trial++) {
                CpuState c = FreshCpu(100000);
                for (RegPair* r : {&c.AF, &c.BC, &c.DE, &c.HL, &c.IX, &c.IY, &c.AltAF, &c.AltBC,
                                   &c.AltDE, &c.AltHL})
                    r->w = static_cast<uint16_t>(next());
                c.SP.w = static_cast<uint16_t>(0x8000 + (next() & 0x3FFF));
                c.IntFlags = static_cast<uint8_t>(next() & (IFF1 | IFF2 | MODE_IM1));
                a->Ram[0x100] = prefix;
                a->Ram[0x101] = static_cast<uint8_t>(op);
                std::memcpy(b->Ram, a->Ram, sizeof a->Ram);
                RegPair& xy = prefix == 0xDD ? c.IX : c.IY;
                const uint16_t hl = c.HL.w;
                const bool substituted = namesHl(op) || namesHalf(op);
                CpuState want = c;
                want.PC.w = 0x101;
                if (substituted) want.HL.w = xy.w;
                c.PC.w = 0x100;
                const int cost = StepCost(c, *a);
                const int extra = StepCost(want, *b) - TStatesBase[op];
                if (substituted) {
                    (prefix == 0xDD ? want.IX : want.IY).w = want.HL.w;
                    want.HL.w = hl;
                }
                SCOPED_TRACE(testing::Message() << std::hex << int(prefix) << " " << op);
                if (op != 0x76 && op != 0xF3 && op != 0xFB) {
                    EXPECT_EQ(cost, TStatesIndex[op] + extra);
                }
                // the budgets differ by the costs (and EI stashes its budget); the prefixed
                // form may count as a free instruction of the slice
                c.CyclesLeft = want.CyclesLeft = c.SavedCycles = want.SavedCycles = 0;
                c.FreeInSlice = want.FreeInSlice = 0;
                c.R = want.R = c.M1Count = want.M1Count = 0; // the prefix is one more M1 cycle
                EXPECT_EQ(std::memcmp(&c, &want, sizeof c), 0);
                EXPECT_EQ(std::memcmp(a->Ram, b->Ram, sizeof a->Ram), 0);
                if (::testing::Test::HasFailure()) return;
            }
        }
}

TEST(Z80Instructions, SllAndIndexPrefixRules) {
    TestBus bus;
    bus.Load(0x0000, {0xCB, 0x30, 0xDD, 0xDD, 0x21, 0x34, 0x12, 0xDD, 0xFD, 0x21, 0x78, 0x56});
    CpuState cpu = FreshCpu();
    cpu.BC.w = 0x8000;
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.BC.b.h, 0x01);
    EXPECT_EQ(cpu.AF.b.l, FLAG_C);
    EXPECT_EQ(StepCost(cpu, bus), 0); // the first DD is dropped
    EXPECT_EQ(cpu.PC.w, 3);
    EXPECT_EQ(StepCost(cpu, bus), 14);
    EXPECT_EQ(cpu.IX.w, 0x1234);
    StepCost(cpu, bus);
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.IY.w, 0x5678);
    EXPECT_EQ(cpu.IX.w, 0x1234);
}

// LD A,I and LD A,R copy IFF2, not IFF1, into P/V: the two differ right after EI (IFF1 comes
// on only after the next instruction) and inside an NMI handler entered with interrupts on.
TEST(Z80Instructions, LdAIAndLdARCopyIff2WhereTheFlipFlopsDiffer) {
    for (const uint8_t op : {uint8_t(0x57), uint8_t(0x5F)}) {
        TestBus bus;
        bus.Load(0x0000, {0xFB, 0xED, op}); // EI, LD A,I / LD A,R
        bus.Load(0x0066, {0xED, op});
        CpuState cpu = FreshCpu();
        cpu.I = 0x80;
        cpu.SP.w = 0x8000;
        StepCost(cpu, bus);
        ASSERT_EQ(cpu.IntFlags & (IFF1 | IFF2), IFF2);
        StepCost(cpu, bus);
        EXPECT_TRUE(cpu.AF.b.l & FLAG_PV) << "after EI, op " << int(op);

        cpu.IntFlags = IFF1 | IFF2;
        TakeInterrupt(cpu, bus, IRQ_NMI);
        ASSERT_EQ(cpu.PC.w, 0x0066);
        ASSERT_EQ(cpu.IntFlags & (IFF1 | IFF2), IFF2);
        StepCost(cpu, bus);
        EXPECT_TRUE(cpu.AF.b.l & FLAG_PV) << "in the NMI handler, op " << int(op);

        cpu.IntFlags = IFF1; // and the other way round: IFF2 clear gives P/V clear
        cpu.PC.w = 0x0066;
        StepCost(cpu, bus);
        EXPECT_FALSE(cpu.AF.b.l & FLAG_PV) << "IFF1 alone, op " << int(op);
    }
}

TEST(Z80Instructions, RetnRetiAndInterruptModes) {
    TestBus bus;
    // RETN, RETI, IM 2, IM 1, IM 0
    bus.Load(0x0000, {0xED, 0x45});
    bus.Load(0x1000, {0xED, 0x4D});
    bus.Load(0x2000, {0xED, 0x5E, 0xED, 0x56, 0xED, 0x46});
    CpuState cpu = FreshCpu();
    cpu.SP.w = 0x8000;
    bus.Load(0x8000, {0x00, 0x10, 0x00, 0x20});
    cpu.IntFlags = IFF2;
    EXPECT_EQ(StepCost(cpu, bus), 14);
    EXPECT_EQ(cpu.PC.w, 0x1000);
    EXPECT_EQ(cpu.IntFlags, IFF1 | IFF2); // RETN copies IFF2 into IFF1
    cpu.IntFlags = IFF1;
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.PC.w, 0x2000);
    EXPECT_EQ(cpu.IntFlags, 0); // RETI copies IFF2 into IFF1 as well
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.IntFlags, MODE_IM2);
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.IntFlags, MODE_IM1);
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.IntFlags, 0);
}

TEST(Z80Instructions, EdMirrors) {
    // RETN and RETI at every mirror
    for (const uint8_t op : {0x45, 0x4D, 0x55, 0x5D, 0x65, 0x6D, 0x75, 0x7D}) {
        TestBus bus;
        bus.Load(0x0000, {0xED, op});
        bus.Load(0x8000, {0x34, 0x12});
        CpuState cpu = FreshCpu();
        cpu.SP.w = 0x8000;
        cpu.IntFlags = IFF2;
        EXPECT_EQ(StepCost(cpu, bus), 14) << int(op);
        EXPECT_EQ(cpu.PC.w, 0x1234) << int(op);
        EXPECT_EQ(cpu.IntFlags, IFF1 | IFF2) << int(op);
    }
    // IM 0, 1, 2 at their mirrors
    const std::pair<uint8_t, uint8_t> modes[] = {
        {0x46, 0},        {0x4E, 0},        {0x66, 0},        {0x6E, 0},
        {0x56, MODE_IM1}, {0x76, MODE_IM1}, {0x5E, MODE_IM2}, {0x7E, MODE_IM2}};
    for (const auto& [op, mode] : modes) {
        TestBus bus;
        bus.Load(0x0000, {0xED, op});
        CpuState cpu = FreshCpu();
        cpu.IntFlags = MODE_IM1 | MODE_IM2;
        EXPECT_EQ(StepCost(cpu, bus), 8) << int(op);
        EXPECT_EQ(cpu.IntFlags, mode) << int(op);
    }
    // OUT (C),0 puts 0 on the port; IN (C) sets the flags only
    TestBus bus;
    bus.PortValue = 0x28;
    bus.Load(0x0000, {0xED, 0x71, 0xED, 0x70});
    CpuState cpu = FreshCpu();
    cpu.BC.w = 0x1298;
    cpu.AF.w = 0x5501;
    StepCost(cpu, bus);
    ASSERT_EQ(bus.Outs.size(), 1u);
    EXPECT_EQ(bus.Outs[0], std::make_pair(uint8_t(0x98), uint8_t(0)));
    StepCost(cpu, bus);
    EXPECT_EQ(cpu.AF.w, 0x552D); // 28: bits 5 and 3, even parity; C kept
    EXPECT_EQ(cpu.BC.w, 0x1298);
}

// What each kind of instruction leaves in the internal address register, from one step with
// A = 28, BC = 27FF, DE = 0820, HL = 27FF, IX = 27FB, SP = 8000 holding 2805, Z set.
struct MemPtrCase {
    const char* name;
    std::vector<uint8_t> code; // at 0x1000
    uint16_t want;
};

TEST(Z80Instructions, InternalAddressRegister) {
    const MemPtrCase cases[] = {
        {"LD A,(BC)", {0x0A}, 0x2800},
        {"LD A,(DE)", {0x1A}, 0x0821},
        {"LD (BC),A", {0x02}, 0x2800}, // A, then the next address's low byte
        {"LD (DE),A", {0x12}, 0x2821},
        {"LD A,(nn)", {0x3A, 0xFF, 0x27}, 0x2800},
        {"LD (nn),A", {0x32, 0xFF, 0x30}, 0x2800},
        {"LD HL,(nn)", {0x2A, 0x10, 0x20}, 0x2011},
        {"LD (nn),HL", {0x22, 0x10, 0x20}, 0x2011},
        {"LD (nn),DE", {0xED, 0x53, 0x10, 0x20}, 0x2011},
        {"LD BC,(nn)", {0xED, 0x4B, 0x10, 0x20}, 0x2011},
        {"LD IX,(nn)", {0xDD, 0x2A, 0x10, 0x20}, 0x2011},
        {"JP nn", {0xC3, 0x34, 0x12}, 0x1234},
        {"JP NZ,nn not taken", {0xC2, 0x34, 0x12}, 0x1234},
        {"CALL nn", {0xCD, 0x34, 0x12}, 0x1234},
        {"CALL NZ,nn not taken", {0xC4, 0x34, 0x12}, 0x1234},
        {"RET", {0xC9}, 0x2805},
        {"RET Z", {0xC8}, 0x2805},
        {"RETN", {0xED, 0x45}, 0x2805},
        {"RST 28", {0xEF}, 0x0028},
        {"JR", {0x18, 0x10}, 0x1012},
        {"JR Z taken", {0x28, 0x10}, 0x1012},
        {"DJNZ taken", {0x10, 0xFE}, 0x1000},
        {"ADD HL,DE", {0x19}, 0x2800},
        {"ADC HL,DE", {0xED, 0x5A}, 0x2800},
        {"SBC HL,DE", {0xED, 0x52}, 0x2800},
        {"ADD IX,DE", {0xDD, 0x19}, 0x27FC},
        {"EX (SP),HL", {0xE3}, 0x2805},
        {"LD A,(IX+5)", {0xDD, 0x7E, 0x05}, 0x2800},
        {"INC (IX-5)", {0xDD, 0x34, 0xFB}, 0x27F6},
        {"IN A,(n)", {0xDB, 0xFF}, 0x2900},
        {"OUT (n),A", {0xD3, 0xFF}, 0x2800},
        {"IN B,(C)", {0xED, 0x40}, 0x2800},
        {"OUT (C),A", {0xED, 0x79}, 0x2800},
        {"RLD", {0xED, 0x6F}, 0x2800},
        {"CPI", {0xED, 0xA1}, 0x5679}, // steps the register as it was
        {"CPD", {0xED, 0xA9}, 0x5677},
        {"LDIR", {0xED, 0xB0}, 0x1001}, // a pass that repeats: the instruction's address + 1
        {"INI", {0xED, 0xA2}, 0x2800},  // BC + 1 before B counts down
        {"OUTD", {0xED, 0xAB}, 0x26FE}, // BC - 1 after
        {"LD A,B (none)", {0x78}, 0x5678},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestBus bus;
        for (size_t i = 0; i < c.code.size(); i++) bus.Ram[0x1000 + i] = c.code[i];
        bus.Load(0x8000, {0x05, 0x28});
        CpuState cpu = FreshCpu();
        cpu.PC.w = 0x1000;
        cpu.AF.w = 0x2800 | FLAG_Z;
        cpu.BC.w = c.code[0] == 0xED && c.code[1] == 0xB0 ? 2 : 0x27FF;
        cpu.DE.w = 0x0820;
        cpu.HL.w = 0x27FF;
        cpu.IX.w = 0x27FB;
        cpu.SP.w = 0x8000;
        cpu.MemPtr = 0x5678;
        StepCost(cpu, bus);
        EXPECT_EQ(cpu.MemPtr, c.want);
    }
    // An accepted interrupt leaves the address it jumps to.
    TestBus bus;
    CpuState cpu = FreshCpu();
    cpu.SP.w = 0x8000;
    cpu.IntFlags = IFF1 | IFF2 | MODE_IM1;
    TakeInterrupt(cpu, bus, IRQ_MASKABLE);
    EXPECT_EQ(cpu.MemPtr, 0x0038);
}

// BIT b,(HL) shows bits 5 and 3 of the address register's high byte, BIT b,(IX+d) those of
// IX+d's, BIT b,r those of the register; nothing else of F depends on them.
TEST(Z80Instructions, BitShowsWhereItsBitsFiveAndThreeComeFrom) {
    TestBus bus;
    // LD A,(2800) / BIT 0,(HL) / LD A,(0800) / BIT 0,(HL) / BIT 0,(IX+0) / BIT 0,(IX-8) / BIT 0,B
    bus.Load(0x0000, {0x3A, 0x00, 0x28, 0xCB, 0x46, 0x3A, 0x00, 0x08, 0xCB, 0x46,
                      0xDD, 0xCB, 0x00, 0x46, 0xDD, 0xCB, 0xF8, 0x46, 0xCB, 0x40});
    CpuState cpu = FreshCpu();
    cpu.HL.w = 0x4000; // holds 0: Z, PV
    cpu.IX.w = 0x2004;
    cpu.BC.w = 0x2800;
    const uint8_t want[] = {0x54 | 0x28, 0x54 | 0x08, 0x54 | 0x20, 0x54 | 0x08, 0x54 | 0x28};
    for (uint8_t f : want) {
        StepCost(cpu, bus);
        if (cpu.PC.w == 3 || cpu.PC.w == 8) StepCost(cpu, bus); // the loads before BIT (HL)
        EXPECT_EQ(cpu.AF.b.l, f) << std::hex << cpu.PC.w;
    }
}

// DD CB d op with a register field other than 6: the rotate, shift, RES or SET acts on (IX+d)
// as the field-6 form does and also leaves its result in that register (B, C, D, E, H, L, A,
// never an index half); no other register changes.
TEST(Z80Instructions, IndexCbCopiesTheResultIntoTheRegister) {
    for (int op = 0; op < 256; op++) {
        if ((op & 0xC0) == 0x40 || (op & 7) == 6) continue;
        auto run = [&](uint8_t o, CpuState& cpu, TestBus& bus) {
            bus.Load(0x0000, {0xFD, 0xCB, 0x03, o});
            bus.Ram[0x3003] = 0xA5;
            cpu = FreshCpu();
            cpu.AF.w = 0x1101;
            cpu.BC.w = 0x2233;
            cpu.DE.w = 0x4455;
            cpu.HL.w = 0x6677;
            cpu.IY.w = 0x3000;
            StepCost(cpu, bus);
        };
        TestBus a, b;
        CpuState ca, cb;
        run(static_cast<uint8_t>(op), ca, a);
        run(static_cast<uint8_t>((op & ~7) | 6), cb, b);
        SCOPED_TRACE(testing::Message() << std::hex << op);
        EXPECT_EQ(a.Ram[0x3003], b.Ram[0x3003]);
        EXPECT_EQ(z80detail::RegAt(ca, z80detail::kRegOffset[op & 7]), b.Ram[0x3003]);
        z80detail::RegAt(cb, z80detail::kRegOffset[op & 7]) = b.Ram[0x3003];
        ca.CyclesLeft = cb.CyclesLeft;
        const uint8_t* pa = reinterpret_cast<const uint8_t*>(&ca);
        const uint8_t* pb = reinterpret_cast<const uint8_t*>(&cb);
        for (size_t i = 0; i < sizeof ca; i++) EXPECT_EQ(pa[i], pb[i]) << "byte " << i;
    }
}

// INI, IND, OUTI, OUTD: S, Z, 5, 3 from the new B; N from bit 7 of the byte; H and C from the
// byte plus C + 1 (INI), C - 1 (IND) or the new L (OUTI, OUTD); PV the parity of that sum's low
// three bits with B.
struct BlockIoCase {
    uint8_t op;
    uint16_t bc, hl;
    uint8_t value; // from the port, or at (HL)
    uint8_t wantF;
};

TEST(Z80Block, SingleBlockIoFlags) {
    const BlockIoCase cases[] = {
        {0xA2, 0x2910, 0x4000, 0x7F, 0x28 | 0x04}, // INI: 7F + 11 = 90; B = 28; 000 ^ 28 even
        {0xA2, 0x01F0, 0x4000, 0x80, 0x40 | 0x02 | 0x11}, // 80 + F1 > FF; B = 0; 001 odd
        {0xAA, 0x8110, 0x4000, 0x01, 0x80},               // IND: 01 + 0F = 10; B = 80: odd
        {0xA3, 0x0210, 0x40F0, 0x81, 0x02 | 0x11 | 0x04}, // OUTI: 81 + F1 (the new L); 010 ^ 01
        {0xAB, 0x0210, 0x4003, 0xFF, 0x02 | 0x11 | 0x04}, // OUTD: FF + 02; 001 ^ 01 even
    };
    for (const auto& c : cases) {
        TestBus bus;
        bus.Load(0x0000, {0xED, c.op});
        bus.PortValue = c.value;
        bus.Ram[c.hl] = c.value;
        CpuState cpu = FreshCpu();
        cpu.BC.w = c.bc;
        cpu.HL.w = c.hl;
        StepCost(cpu, bus);
        EXPECT_EQ(cpu.AF.b.l, c.wantF) << std::hex << int(c.op) << " " << c.bc;
    }
}

TEST(Z80Tables, FlagTablesFromTheRule) {
    EXPECT_EQ(SignZeroFlags[0], 0x40);
    EXPECT_EQ(SignZeroFlags[0x7F], 0x28); // bits 5 and 3 of the byte itself
    EXPECT_EQ(SignZeroFlags[0x80], 0x80);
    EXPECT_EQ(SignZeroParityFlags[0], 0x44);
    EXPECT_EQ(SignZeroParityFlags[0x03], 0x04);
    EXPECT_EQ(SignZeroParityFlags[0x07], 0x00);
    EXPECT_EQ(SignZeroParityFlags[0xFF], 0xAC);
    // index A + 256 C + 512 H + 1024 N; F low, A high
    EXPECT_EQ(DaaResult[0x9A], 0x0055);
    EXPECT_EQ(DaaResult[0x2D + 512 + 1024], 0x2726);
    EXPECT_EQ(DaaResult[0x00 + 512 + 1024], 0xFABE);
    EXPECT_EQ(DaaResult[0x05 + 256], 0x6525); // carry in adds 60 and keeps C
}

} // namespace

namespace {

// The test bus with one wait state in every M1 cycle, as on the MSX.
struct WaitBus : TestBus {
    static constexpr int M1_WAIT = 1;
};

// The T-states a program (ending with the trap) spends before the trap, on a bus.
template <class Bus> int32_t CostToTrap(std::initializer_list<uint8_t> program, uint16_t bc) {
    auto bus = std::make_unique<Bus>();
    bus->Load(0x0000, program);
    CpuState cpu = FreshCpu(100000);
    cpu.BC.w = bc;
    cpu.HL.w = 0x8000;
    cpu.DE.w = 0x9000;
    cpu.IX.w = cpu.IY.w = 0x8000;
    RunCPU(cpu, *bus);
    EXPECT_EQ(bus->TrapCycles.size(), 1u);
    return bus->TrapCycles.empty() ? 0 : 100000 - bus->TrapCycles[0];
}

} // namespace

TEST(Z80M1Wait, EveryOpcodeFetchPaysOneWaitState) {
    // Each case: the program before the trap, BC, its plain Z80 cost, and its M1 cycles (the
    // trap's own ED and FE fetches are two more).
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> program;
        uint16_t bc;
        int plain, m1;
    };
    const Case cases[] = {
        {"NOP", {0x00, kTrap0, kTrap1}, 0, 4, 1},
        {"DEC BC; LD A,B; OR C", {0x0B, 0x78, 0xB1, kTrap0, kTrap1}, 0, 14, 3},
        {"JR NZ taken", {0x3E, 1, 0xB7, 0x20, 0x00, kTrap0, kTrap1}, 0, 7 + 4 + 12, 3},
        {"LD IX,nn", {0xDD, 0x21, 0x34, 0x12, kTrap0, kTrap1}, 0, 14, 2},
        {"RLC B", {0xCB, 0x00, kTrap0, kTrap1}, 0, 8, 2},
        {"NEG", {0xED, 0x44, kTrap0, kTrap1}, 0, 8, 2},
        // The opcode byte of DD CB d op is read as data, not in an M1 cycle.
        {"RLC (IX+1)", {0xDD, 0xCB, 0x01, 0x06, kTrap0, kTrap1}, 0, 23, 2},
        {"dropped prefix DD DD NOP", {0xDD, 0xDD, 0x00, kTrap0, kTrap1}, 0, 0, 3},
        // Every pass of a repeating form fetches ED and its opcode again.
        {"LDIR x3", {0xED, 0xB0, kTrap0, kTrap1}, 3, 2 * 21 + 16, 6},
        {"OTIR x2", {0xED, 0xB3, kTrap0, kTrap1}, 0x0200, 21 + 16, 4},
        {"LD A,n; CPIR x2", {0x3E, 5, 0xED, 0xB1, kTrap0, kTrap1}, 2, 7 + 21 + 16, 5},
        {"ED ED", {0xED, 0xED, kTrap0, kTrap1}, 0, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CostToTrap<TestBus>(c.program, c.bc), c.plain);
        EXPECT_EQ(CostToTrap<WaitBus>(c.program, c.bc), c.plain + c.m1 + 2);
    }
}

// JR $ waits for an interrupt: the slices it spins through end with the overspend of passes run
// one by one, at 12 T-states a pass on a bare Z80 and 13 with the M1 wait, also where the
// offset byte is the one at 0xFFFF; after EI it runs one pass before the request is taken.
TEST(Z80RunLoop, JrToItselfSpinsToTheSliceEnd) {
    auto ticks = [](auto bus, uint16_t at) {
        bus->Ram[at] = 0x18;
        bus->Ram[static_cast<uint16_t>(at + 1)] = 0xFE;
        bus->FFFF = 0xFE;
        bus->NextPeriod = 100;
        bus->TicksBeforeQuit = 3;
        CpuState cpu = FreshCpu(100);
        cpu.PC.w = at;
        RunCPU(cpu, *bus);
        std::vector<int32_t> left;
        for (const auto& t : bus->Ticks) {
            EXPECT_EQ(t.pc, at);
            left.push_back(t.cyclesLeft);
        }
        return left;
    };
    const std::vector<int32_t> plain = {-8, -4, 0}, wait = {-4, -8, -12};
    EXPECT_EQ(ticks(std::make_unique<TestBus>(), 0x4000), plain);
    EXPECT_EQ(ticks(std::make_unique<WaitBus>(), 0x4000), wait);
    EXPECT_EQ(ticks(std::make_unique<TestBus>(), 0xFFFE), plain);

    // The largest budget: 178956970 passes of 12 overspend by 8.
    auto big = std::make_unique<TestBus>();
    big->Load(0x0000, {0x18, 0xFE});
    big->TicksBeforeQuit = 1;
    CpuState huge = FreshCpu(0x7FFFFFF0);
    RunCPU(huge, *big);
    ASSERT_EQ(big->Ticks.size(), 1u);
    EXPECT_EQ(big->Ticks[0].cyclesLeft, -8);

    auto bus = std::make_unique<TestBus>();
    bus->Load(0x0000, {0xFB, 0x18, 0xFE});
    bus->Load(0x0038, {kTrap0, kTrap1});
    CpuState cpu = FreshCpu(100);
    cpu.IntFlags = MODE_IM1;
    cpu.PendingIrq = IRQ_MASKABLE;
    RunCPU(cpu, *bus);
    ASSERT_EQ(bus->TrapCycles.size(), 1u);
    EXPECT_EQ(bus->TrapCycles[0], 100 - 4 - 12);
    EXPECT_EQ(bus->Ram[0xEFFE] | bus->Ram[0xEFFF] << 8, 0x0001); // back to the JR
}

TEST(Z80M1Wait, InterruptAcknowledgeTakesTheMsxResponseTime) {
    struct Case {
        uint8_t flags;
        uint16_t request;
        int32_t cost; // with the acknowledge's wait state
    };
    const Case cases[] = {
        {IFF1 | MODE_IM1, IRQ_MASKABLE, 14},
        {IFF1, IRQ_MASKABLE, 14}, // mode 0 with RST 38h
        {IFF1 | MODE_IM2, IRQ_MASKABLE, 20},
        {0, IRQ_NMI, 12},
        {0, IRQ_MASKABLE, 0}, // masked: nothing happens
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " request " << c.request);
        auto wait = std::make_unique<WaitBus>();
        CpuState cpu = FreshCpu(1000);
        cpu.IntFlags = c.flags;
        TakeInterrupt(cpu, *wait, c.request);
        EXPECT_EQ(1000 - cpu.CyclesLeft, c.cost);
        // A bare Z80 bus keeps acceptance free.
        auto plain = std::make_unique<TestBus>();
        cpu = FreshCpu(1000);
        cpu.IntFlags = c.flags;
        TakeInterrupt(cpu, *plain, c.request);
        EXPECT_EQ(cpu.CyclesLeft, 1000);
    }
}
