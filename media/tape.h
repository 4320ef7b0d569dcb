// The cassette as an image file: a byte stream in which every block starts with an 8-byte
// header at a file offset that is a multiple of 8, the block's bytes following it directly.
// The file position is the tape position; it moves forward only, except that a failed header
// search or a read at the end of the tape rewinds to the start.
#pragma once

#include <cstdint>

struct CpuState;

extern const uint8_t TapeHeader[8];

struct Tape {
    int TapeFile = -1; // the open image, negative when there is no tape
};

// Opens an existing image for reading and updating in place (never created, truncated or
// appended to), or for reading only when the image may not be written. Closes any open tape
// first. Returns whether a tape is now present.
bool TapeOpen(Tape& tape, const char* name);
void TapeClose(Tape& tape);

// The seven trapped cassette entries of the BIOS, by their address (0x00E1 TAPION, 0x00E4
// TAPIN, 0x00E7 TAPIOF, 0x00EA TAPOON, 0x00ED TAPOUT, 0x00F0 TAPOOF, 0x00F3 STMOTR). Success
// clears carry, failure sets it (also a failed write to the image); TAPIN returns its byte in A.
// Returns false for any other address (nothing changed).
bool TapeTrap(Tape& tape, CpuState& cpu, uint16_t entry);
