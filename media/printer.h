// The printer port as a byte sink: every byte written to the data port goes to the printer
// stream (the program's standard output); the status port always reports a ready printer.
// No serial interface is decoded.
#pragma once

#include <cstdint>
#include <cstdio>

struct Printer {
    std::FILE* PrinterFile = nullptr; // none: the program's standard output
};

uint8_t PrinterReadStatus(const Printer& printer);      // port 0x90
void PrinterWriteData(Printer& printer, uint8_t value); // port 0x91
// Pushes buffered bytes out to the stream (shutdown, before the launcher replaces the process).
void PrinterFlush(Printer& printer);
