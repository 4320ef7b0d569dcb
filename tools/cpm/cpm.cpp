#include "tools/cpm/cpm.h"

#include <cstring>

#include "z80/z80.h"

namespace {
// The trap opcode followed by RET: BiosTrap runs, then execution returns to the caller.
constexpr uint8_t kTrapRet[3] = {0xED, 0xFE, 0xC9};
} // namespace

uint16_t CpmBus::LineTick(CpuState& cpu) {
    Executed += static_cast<uint64_t>(SliceStart - cpu.CyclesLeft);
    cpu.TickPeriod = Slice;
    SliceStart = cpu.CyclesLeft + Slice;
    return Quit ? IRQ_QUIT : IRQ_NONE;
}

void CpmBus::BiosTrap(CpuState& cpu) {
    const uint16_t at = static_cast<uint16_t>(cpu.PC.w - 2);
    if (at == 0x0000) {
        // Warm boot: end the slice now and quit at its end.
        Quit = true;
        cpu.PendingIrq = IRQ_QUIT;
        Executed += static_cast<uint64_t>(SliceStart - cpu.CyclesLeft);
        SliceStart = 0;
        cpu.CyclesLeft = 0;
        return;
    }
    if (at != kCpmBdos) return;
    switch (cpu.BC.b.l) {
    case 2:
        std::fputc(cpu.DE.b.l, Out);
        std::fflush(Out);
        break;
    case 9: {
        uint16_t p = cpu.DE.w;
        // A string without its '$' ends after one trip round memory.
        for (int n = 0; n < 65536 && Ram[p] != '$'; n++, p++) std::fputc(Ram[p], Out);
        std::fflush(Out);
        break;
    }
    default: break; // other BDOS functions return with nothing done
    }
}

bool CpmLoad(CpmBus& bus, CpuState& cpu, const uint8_t* image, size_t size) {
    if (size > static_cast<size_t>(kCpmMaxProgram)) return false;
    std::memset(bus.Ram, 0, sizeof bus.Ram);
    for (int i = 0; i < 8; i++) bus.ReadPage[i] = bus.Ram + i * 0x2000;
    std::memcpy(bus.Ram, kTrapRet, 3); // warm boot
    bus.Ram[5] = 0xC3;                 // JP BDOS
    bus.Ram[6] = static_cast<uint8_t>(kCpmBdos);
    bus.Ram[7] = static_cast<uint8_t>(kCpmBdos >> 8);
    std::memcpy(bus.Ram + kCpmBdos, kTrapRet, 3);
    if (size) std::memcpy(bus.Ram + kCpmLoad, image, size);
    if (!bus.Out) bus.Out = stdout;
    if (bus.Slice <= 0) bus.Slice = 1 << 16;
    bus.Quit = false;
    bus.Executed = 0;

    std::memset(&cpu, 0, sizeof cpu);
    cpu.TickPeriod = bus.Slice;
    ResetCPU(cpu);
    cpu.PC.w = kCpmLoad;
    cpu.SP.w = kCpmBdos;
    // CP/M programs that return instead of jumping to 0 return to the warm boot.
    cpu.SP.w -= 2;
    bus.Ram[cpu.SP.w] = 0;
    bus.Ram[cpu.SP.w + 1] = 0;
    bus.SliceStart = cpu.CyclesLeft;
    return true;
}

uint64_t CpmRun(CpmBus& bus, CpuState& cpu) {
    RunCPU(cpu, bus);
    return bus.Executed;
}
