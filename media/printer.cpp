#include "media/printer.h"

namespace {
std::FILE* Stream(const Printer& printer) {
    return printer.PrinterFile ? printer.PrinterFile : stdout;
}
} // namespace

// Bit 1 is the busy line; 0 means ready.
uint8_t PrinterReadStatus(const Printer&) {
    return 0xFD;
}

void PrinterWriteData(Printer& printer, uint8_t value) {
    std::fputc(value, Stream(printer));
}

void PrinterFlush(Printer& printer) {
    std::fflush(Stream(printer));
}
