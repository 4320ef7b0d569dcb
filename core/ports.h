// The I/O port map: every Z80 IN and OUT lands here and is handed to the device that owns the
// port. Unassigned ports read 0xFF and swallow writes.
#pragma once

#include <cstdint>

struct Machine;

uint8_t PortIn(Machine& m, uint8_t port);
void PortOut(Machine& m, uint8_t port, uint8_t value);
