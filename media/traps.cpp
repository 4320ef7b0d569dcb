#include "media/traps.h"

#include <cstdio>

void UnknownTrap(uint16_t address) {
    // Inside a libretro front end's process, standard output belongs to the front end.
#ifdef KIVO_LIBRETRO
    std::FILE* out = stderr;
#else
    std::FILE* out = stdout;
#endif
    std::fprintf(out, "Unknown BIOS trap called at PC=%04Xh\n", address);
}

void DiskFormatTrap(DiskDrives& disks, CpuState& cpu) {
    cpu.IntFlags |= IFF1;
    int error = FormatDisk(disks, cpu.DE.b.h, cpu.AF.b.h);
    if (error >= 0) return TrapFail(cpu, static_cast<uint8_t>(error));
    TrapSucceed(cpu);
}
