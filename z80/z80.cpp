#include <initializer_list>

#include "z80/z80.h"

// Power-on state: everything cleared (the internal address register too), the stack below the
// top of RAM, interrupts off in mode 0, and a full slice ahead. R, SavedCycles, TickPeriod and
// AutoAck belong to the caller and are left alone.
void ResetCPU(CpuState& cpu) {
    for (RegPair* p : {&cpu.AF, &cpu.BC, &cpu.DE, &cpu.HL, &cpu.AltAF, &cpu.AltBC, &cpu.AltDE,
                       &cpu.AltHL, &cpu.IX, &cpu.IY, &cpu.PC})
        p->w = 0;
    cpu.SP.w = 0xF000;
    cpu.I = 0;
    cpu.MemPtr = 0;
    cpu.IntFlags = 0;
    cpu.PendingIrq = IRQ_NONE;
    cpu.CyclesLeft = cpu.TickPeriod;
}
