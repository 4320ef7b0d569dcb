// The 8255 PPI on ports 0xA8-0xAB: port A is the primary slot register, port B reads one row of
// the keyboard matrix, port C selects that row, the fourth port is the control register.
// Every port works as simple mode-0 input or output; the mode bits are stored, not interpreted.
#pragma once

#include <cstddef>
#include <cstdint>

// The 8255 itself, a 12-byte image that state files store byte for byte.
struct PpiState {
    uint8_t Latch[3];  // output latches of A, B, C as last written
    uint8_t Control;   // mode control word
    uint8_t Output[3]; // effective outputs (0 where programmed as input)
    uint8_t Input[3];  // values presented from outside; only B is ever loaded
    uint8_t Reserved[2];
};
static_assert(sizeof(PpiState) == 12);

// Control word bits that make a port (or half of C) an input.
enum : uint8_t {
    PPI_A_IN = 0x10,
    PPI_B_IN = 0x02,
    PPI_CLO_IN = 0x01,
    PPI_CHI_IN = 0x08,
};

struct Ppi {
    PpiState State = {};
    // One byte per keyboard row, active low. Filled by the button poll, read through port B.
    uint8_t KeyMatrix[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t RememberedPortC = 0; // port C output after the last write through the ports
};

void ResetPPI(PpiState& ppi);
// port 0-3 (I/O port minus 0xA8); returns 1 when the port was 0-3, else 0 with nothing changed.
int PpiWrite(PpiState& ppi, int port, uint8_t value);
uint8_t PpiRead(const PpiState& ppi, int port);
