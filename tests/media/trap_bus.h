// A minimal machine for driving the trap handler without the full core: 64 KB of main RAM
// (slot 3-2) and 64 KB standing for whatever else a program maps. The RAM shows only with the
// primary slot value 0xFF and secondary 0xAA, so a transfer that lands in the RAM proves the
// forced mapping.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "z80/cpu.h"

struct TrapTestBus {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> other = std::vector<uint8_t>(0x10000, 0xEE);
    uint8_t* ReadPage[8] = {};
    uint8_t primary = 0x00;
    uint8_t secondary = 0x00;
    int slotChanges = 0;

    TrapTestBus() { Map(); }
    void Map() {
        uint8_t* mem = primary == 0xFF && secondary == 0xAA ? ram.data() : other.data();
        for (int p = 0; p < 8; ++p) ReadPage[p] = mem + p * 0x2000;
    }
    uint8_t ReadFFFF() {
        return (primary >> 6) == 3 ? static_cast<uint8_t>(~secondary) : ReadPage[7][0x1FFF];
    }
    void MemWrite(uint16_t a, uint8_t v) {
        if (a == 0xFFFF && (primary >> 6) == 3) return SetSubSlots(v);
        ReadPage[a >> 13][a & 0x1FFF] = v;
    }
    void PortOut(uint8_t port, uint8_t v) {
        if (port != 0xA8) return;
        primary = v;
        ++slotChanges;
        Map();
    }
    uint8_t PrimarySlotReg() { return primary; }
    uint8_t SubSlotReg() { return secondary; }
    void SetSubSlots(uint8_t v) {
        secondary = v;
        ++slotChanges;
        Map();
    }
    // The rest of what the CPU's bus offers; the trap handler does not use it.
    uint8_t PortIn(uint8_t) { return 0xFF; }
    uint16_t LineTick(CpuState&) { return IRQ_NONE; }
    void BiosTrap(CpuState&) {}
};
