// Emulation state files: a frozen machine (CPU, PPI, VDP with its video memory, RAM, slot and
// mapper settings, the port latches) that a later run resumes.
//
// The file is gzip-compressed and little-endian:
//   0     16   header: "STE" 0x1A, version 0x02, RAM pages, VRAM pages (low 8 bits each),
//              ROM checksum (16 bits), 7 zero bytes
//   16    76   CpuState, byte for byte
//   92    12   PpiState, byte for byte
//   104   64   VDP R#0-R#63
//   168   16   VDP S#0-S#15
//   184   64   palette, 16 x 0x00RRGGBB
//   248   84   PSG port block (byte 15 = PsgR15Copy, byte 70 = PsgLatch)
//   332   156  MSX-MUSIC port block (byte 153 = OpllLatch)
//   488   304  reserved
//   792   1024 machine block, 256 words of 32 bits (words 48 and 49: the Game Master 2 SRAM
//              window of slots A and B, 0 = ROM, 1 = SRAM bank 0, 2 = SRAM bank 1)
//   1816       RAM, then VRAM
//   then       the sound engines' block (core/soundstate.h); a file without it loads with the
//              engines left as they are
// It only loads into a machine with the same ROMs, cartridges and memory sizes.
#pragma once

#include <cstddef>
#include <cstdint>

struct Machine;

constexpr int STATE_HEADER_SIZE = 16;
constexpr int STATE_FIXED_SIZE = 1816; // everything before the RAM
constexpr uint8_t STATE_VERSION = 0x02;

// The 16-bit sum of the cartridge images (as far as their mapper reaches), the main ROM as
// patched and the 16 KB slot 3-1 shows at 0x0000.
uint16_t RomChecksum(const Machine& m);

// Writes the state through the safe save of media/savefile.h: a temporary file beside `name`
// replaces it only once every part is written, so a failed save leaves an existing file
// untouched; a read-only file is refused, a link is followed, and a file in a folder that does
// not let it be replaced is rewritten in place.
bool SaveState(Machine& m, const char* name);

// Reads the whole file before anything changes; refuses (false, machine unchanged) a missing,
// short or damaged file, another format version, another ROM checksum or other memory sizes.
// The file holds no drawing command: after a load the VDP's command engine is idle.
bool LoadState(Machine& m, const char* name);

// The state as one uncompressed image in memory: the bytes a state file holds before
// compression, up to the end of the VRAM (for front ends that keep states themselves: save
// slots, rewind, run-ahead); the sound engines' block is left to the caller.
size_t StateImageSize(const Machine& m);
// False (nothing written) when the buffer is smaller than StateImageSize or the machine has
// no memories.
bool SaveStateImage(const Machine& m, uint8_t* image, size_t size);
// The checks of LoadState on an image of at least StateImageSize bytes; false leaves the
// machine unchanged.
bool LoadStateImage(Machine& m, const uint8_t* image, size_t size);
