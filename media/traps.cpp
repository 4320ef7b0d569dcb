#include "media/traps.h"

#include <cstdio>

void UnknownTrap(uint16_t address) {
    std::printf("Unknown BIOS trap called at PC=%04Xh\n", address);
}

void DiskFormatTrap(DiskDrives& disks, CpuState& cpu) {
    cpu.IntFlags |= IFF1;
    int error = FormatDisk(disks, cpu.DE.b.h, cpu.AF.b.h);
    if (error >= 0) return TrapFail(cpu, static_cast<uint8_t>(error));
    TrapSucceed(cpu);
}
