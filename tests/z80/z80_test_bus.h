// A small bus for the run-loop tests: flat RAM, scripted LineTick, recorded callouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "z80/z80.h"

struct TestBus {
    uint8_t* ReadPage[8];
    uint8_t Ram[65536];
    uint8_t FFFF = 0x5A;       // what ReadFFFF answers
    uint8_t PortValue = 0xFF;  // what PortIn answers
    int32_t NextPeriod = 1000; // TickPeriod LineTick sets
    int TicksBeforeQuit = 1 << 30;
    bool QuitAtTrap = true; // ED FE ends the run
    struct Tick {
        uint16_t pc;
        int32_t cyclesLeft;
        uint8_t intFlags;
        uint16_t bc;
    };
    std::vector<Tick> Ticks;
    std::vector<uint16_t> Ires; // per LineTick call (default IRQ_NONE)
    std::vector<uint16_t> TrapPc;
    std::vector<int32_t> TrapCycles;
    std::vector<std::pair<uint8_t, uint8_t>> Outs;
    bool Quit = false;

    TestBus() {
        std::memset(Ram, 0, sizeof Ram);
        for (int i = 0; i < 8; i++) ReadPage[i] = Ram + i * 0x2000;
    }
    void Load(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) Ram[at++] = b;
    }
    uint8_t ReadFFFF() { return FFFF; }
    void MemWrite(uint16_t a, uint8_t v) { Ram[a] = v; }
    uint8_t PortIn(uint8_t) { return PortValue; }
    void PortOut(uint8_t p, uint8_t v) { Outs.push_back({p, v}); }
    uint16_t LineTick(CpuState& cpu) {
        Ticks.push_back({cpu.PC.w, cpu.CyclesLeft, cpu.IntFlags, cpu.BC.w});
        cpu.TickPeriod = NextPeriod;
        const size_t n = Ticks.size();
        if (Quit || static_cast<int>(n) >= TicksBeforeQuit) return IRQ_QUIT;
        return n <= Ires.size() ? Ires[n - 1] : static_cast<uint16_t>(IRQ_NONE);
    }
    void BiosTrap(CpuState& cpu) {
        TrapPc.push_back(cpu.PC.w);
        TrapCycles.push_back(cpu.CyclesLeft);
        if (QuitAtTrap) {
            Quit = true;
            cpu.CyclesLeft = 0;
            cpu.PendingIrq = IRQ_QUIT;
        }
    }
};

// A CPU fresh from reset with a full budget.
inline CpuState FreshCpu(int32_t budget = 1000) {
    CpuState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.TickPeriod = budget;
    ResetCPU(cpu);
    return cpu;
}
