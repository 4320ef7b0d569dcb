#include "media/ppi.h"

void ResetPPI(PpiState& ppi) {
    ppi = PpiState{};
    ppi.Control = 0x9B; // mode 0, every port an input
}

// A port (or half of port C) programmed as input drives nothing: its output reads 0.
static void RecomputeOutputs(PpiState& ppi) {
    const uint8_t c = ppi.Control;
    ppi.Output[0] = (c & PPI_A_IN) ? 0 : ppi.Latch[0];
    ppi.Output[1] = (c & PPI_B_IN) ? 0 : ppi.Latch[1];
    ppi.Output[2] = static_cast<uint8_t>(((c & PPI_CLO_IN) ? 0 : (ppi.Latch[2] & 0x0F)) |
                                         ((c & PPI_CHI_IN) ? 0 : (ppi.Latch[2] & 0xF0)));
}

int PpiWrite(PpiState& ppi, int port, uint8_t value) {
    if (port < 0 || port > 3) return 0;
    if (port < 3) {
        ppi.Latch[port] = value;
    } else if (value & 0x80) {
        ppi.Control = value;
    } else {
        // Bit set/reset on port C: bits 1-3 pick the bit, bit 0 is its new value.
        const uint8_t bit = static_cast<uint8_t>(1u << ((value >> 1) & 7));
        if (value & 1)
            ppi.Latch[2] |= bit;
        else
            ppi.Latch[2] &= static_cast<uint8_t>(~bit);
    }
    RecomputeOutputs(ppi);
    return 1;
}

uint8_t PpiRead(const PpiState& ppi, int port) {
    const uint8_t c = ppi.Control;
    switch (port) {
    case 0: return (c & PPI_A_IN) ? ppi.Input[0] : ppi.Latch[0];
    case 1: return (c & PPI_B_IN) ? ppi.Input[1] : ppi.Latch[1];
    case 2:
        return static_cast<uint8_t>(((c & PPI_CLO_IN) ? ppi.Input[2] : ppi.Latch[2]) & 0x0F) |
               static_cast<uint8_t>(((c & PPI_CHI_IN) ? ppi.Input[2] : ppi.Latch[2]) & 0xF0);
    case 3: return c;
    default: return 0;
    }
}
