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
//   then       the run block (below); a file without it loads with the VDP's command engine
//              idle and the line loop's counters as they were
// It only loads into a machine with the same ROMs, cartridges and memory sizes. An older
// program reads no further than the blocks it knows, so the files of this one still load there.
//
// The run block: what the VDP's command engine and the scanline loop carry from one line to the
// next, so that a loaded state goes on exactly as the saved run would have. Little-endian:
//   0   4   "RUN" 0x1A
//   4   2   version (1)
//   6   2   number of 32-bit words (RUN_WORDS; a later program may add words, which this one
//           skips)
//   8   4   length of what follows: the words and a CRC-32 of them
//   12      the words: the running command (op, lo, cl, sx, sy, dx, dy, nx, ny, tx, ty, mx,
//           asx, adx, anx), the engine's step opcode and budget, the line's display cycles,
//           the display flag, the frame-skip count, the autofire phase, the TEXT2 blink count
//           and phase, the colours the blink shows, the sound output's carry and the frame
//           buffer row of display line 0
//   then 4  the CRC-32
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
// short or damaged file, another format version, another ROM checksum or other memory sizes,
// and values no running machine holds.
// With `why`, a file that exists but was not loaded gets its reason there (null when the file
// is missing or loaded).
bool LoadState(Machine& m, const char* name, const char** why = nullptr);

constexpr uint8_t RUN_BLOCK_MAGIC[4] = {'R', 'U', 'N', 0x1A};
constexpr int RUN_WORDS = 27;
constexpr size_t RUN_BLOCK_HEADER = 12;
constexpr size_t RUN_BLOCK_SIZE = RUN_BLOCK_HEADER + 4 * RUN_WORDS + 4;

// The run block of the machine as it is, RUN_BLOCK_SIZE bytes.
void WriteRunBlock(const Machine& m, uint8_t* block);
// Whether `size` bytes hold a whole run block: its mark, a version and length this program
// reads, the CRC, and every value within the range a running machine gives it (the command
// engine's, a line's display cycles, counts and phases within their cycles). Anything else is
// damage.
bool CheckRunBlock(const uint8_t* block, size_t size);

// The state as one uncompressed image in memory: the bytes a state file holds before
// compression, up to the end of the VRAM (for front ends that keep states themselves: save
// slots, rewind, run-ahead); the sound engines' block is left to the caller.
size_t StateImageSize(const Machine& m);
// False (nothing written) when the buffer is smaller than StateImageSize or the machine has
// no memories.
bool SaveStateImage(const Machine& m, uint8_t* image, size_t size);
// The checks of LoadState on an image of at least StateImageSize bytes and, when given, a run
// block that passed CheckRunBlock (without one the command engine is left idle); false leaves
// the machine unchanged.
bool LoadStateImage(Machine& m, const uint8_t* image, size_t size,
                    const uint8_t* runBlock = nullptr);
