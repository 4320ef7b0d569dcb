// The trap handler. Start-up plants ED FE C9 (trap, RET) at five entries of the disk ROM and
// seven cassette entries of the main BIOS; when the CPU executes ED FE it calls BiosTrap, which
// serves the entry on host files and sets the result registers. The RET after the trap then
// returns to the MSX caller.
//
// Results follow the MSX convention: success clears carry and leaves the other flags alone;
// failure sets AF as a whole to A = error code, F = 0x01.
//
// The handler reaches the machine through the CPU's bus type (a template argument), reading
// memory as the CPU does, and needs of it besides:
//
//   uint8_t PrimarySlotReg();         the primary slot value last applied
//   uint8_t SubSlotReg();             slot 3's secondary slot register
//   void    SetSubSlots(uint8_t v);   write slot 3's secondary slot register
#pragma once

#include "media/disk.h"
#include "media/tape.h"
#include "z80/cpu.h"
#include "z80/z80.h"

#include <cstdint>

inline void TrapFail(CpuState& cpu, uint8_t code) {
    cpu.AF.w = static_cast<uint16_t>(code << 8 | FLAG_C);
}
inline void TrapSucceed(CpuState& cpu) {
    cpu.AF.b.l &= static_cast<uint8_t>(~FLAG_C);
}

// Reports a trap at an address that no entry owns; registers stay as they are.
void UnknownTrap(uint16_t address);
// DSKFMT: A = format choice (1 or 2), D = drive. Sets IFF1.
void DiskFormatTrap(DiskDrives& disks, CpuState& cpu);

// GETDPB: A = drive, HL = parameter block; bytes HL+1 to HL+18 are written.
template <class Bus> void DiskParametersTrap(DiskDrives& disks, CpuState& cpu, Bus& bus) {
    uint8_t block[18];
    int error = BuildDiskParameters(disks, cpu.AF.b.h, block);
    if (error >= 0) return TrapFail(cpu, static_cast<uint8_t>(error));
    for (int i = 0; i < 18; ++i) bus.MemWrite(static_cast<uint16_t>(cpu.HL.w + 1 + i), block[i]);
    TrapSucceed(cpu);
}

// DSKCHG: A = drive, HL = parameter block. The emulated disk is never reported as changed
// (B = 0), and the parameter block is refreshed from the boot sector.
template <class Bus> void DiskChangedTrap(DiskDrives& disks, CpuState& cpu, Bus& bus) {
    cpu.IntFlags |= IFF1;
    if (!DiskPresent(disks, cpu.AF.b.h)) return TrapFail(cpu, DISK_NOT_READY);
    cpu.BC.b.h = 0;
    TrapSucceed(cpu);
    DiskParametersTrap(disks, cpu, bus);
}

// DSKIO: A = drive, carry = write, B = sector count, C = media descriptor, DE = first sector,
// HL = memory address. On return B holds the sectors not transferred.
template <class Bus> void DiskTransferTrap(DiskDrives& disks, CpuState& cpu, Bus& bus) {
    cpu.IntFlags |= IFF1;
    int drive = cpu.AF.b.h;
    if (!DiskPresent(disks, drive)) return TrapFail(cpu, DISK_NOT_READY);
    bool write = cpu.AF.b.l & FLAG_C;
    uint32_t count = cpu.BC.b.h;
    uint32_t first = cpu.DE.w;
    uint32_t address = cpu.HL.w;
    // A descriptor outside the geometry table has no known size: the image file itself is
    // taken as the medium, so such a disk works but never grows.
    int32_t media = MediaTotalSectors(cpu.BC.b.l);
    uint32_t total = media >= 0 ? static_cast<uint32_t>(media) : DiskImageSectors(disks, drive);
    if (total < first + count) return TrapFail(cpu, DISK_RECORD_NOT_FOUND);
    if (address + count * SECTOR_SIZE > 0x10000) count = (0x10000 - address) / SECTOR_SIZE;

    // The transfer always uses the main RAM (slot 3-2), whatever the program has mapped.
    uint8_t primary = bus.PrimarySlotReg();
    uint8_t secondary = bus.SubSlotReg();
    bus.PortOut(0xA8, 0xFF);
    bus.SetSubSlots(0xAA);

    int error = -1;
    uint8_t buffer[SECTOR_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = address + i * SECTOR_SIZE;
        if (write) {
            for (int j = 0; j < SECTOR_SIZE; ++j)
                buffer[j] = MemRead(bus, static_cast<uint16_t>(at + j));
            if (!WriteSector(disks, drive, buffer, first + i)) {
                error = DISK_WRITE_FAULT;
                break;
            }
            --cpu.BC.b.h;
        } else {
            if (!ReadSector(disks, drive, buffer, first + i)) {
                error = DISK_DATA_ERROR;
                break;
            }
            --cpu.BC.b.h;
            for (int j = 0; j < SECTOR_SIZE; ++j)
                bus.MemWrite(static_cast<uint16_t>(at + j), buffer[j]);
        }
    }

    bus.SetSubSlots(secondary);
    bus.PortOut(0xA8, primary);
    if (error >= 0) return TrapFail(cpu, static_cast<uint8_t>(error));
    TrapSucceed(cpu);
}

// The ED FE trap: PC points past the two bytes, so the entry is PC - 2.
template <class Bus> void BiosTrap(CpuState& cpu, DiskDrives& disks, Tape& tape, Bus& bus) {
    uint16_t entry = static_cast<uint16_t>(cpu.PC.w - 2);
    switch (entry) {
    case 0x4010: DiskTransferTrap(disks, cpu, bus); return;
    case 0x4013: DiskChangedTrap(disks, cpu, bus); return;
    case 0x4016: DiskParametersTrap(disks, cpu, bus); return;
    case 0x401C: DiskFormatTrap(disks, cpu); return;
    case 0x401F: return; // DRVOFF: there is no motor to stop
    default:
        if (!TapeTrap(tape, cpu, entry)) UnknownTrap(entry);
        return;
    }
}
