// The two cartridge slots (A = primary slot 1, B = primary slot 2) and their ROM mappers.
//
// Images of up to 32 KB are mapped once and stay fixed. Larger images with their header at
// offset 0 are mega-ROMs: the cartridge watches CPU writes to certain addresses and switches
// which 8 KB block of the ROM answers in each page between 0x4000 and 0xBFFF. Six mapper
// schemes exist (mapper type numbers in core/settings.h); Game Master 2 also carries 8 KB of
// battery-backed SRAM.
#pragma once

#include <cstddef>
#include <cstdint>

struct Machine;

constexpr int CART_BLOCK = 0x2000; // the mappers switch 8 KB blocks
// The largest image: 256 banks of 16 KB, as far as an 8-bit ASCII 16 KB bank register reaches.
// The 8 KB mappers' registers reach the first 2 MB of it.
constexpr size_t CART_MAX_SIZE = size_t(4) << 20;

// Why a cartridge image was not loaded.
enum CartProblem : uint8_t {
    CART_LOADED,      // no problem
    CART_NOT_FOUND,   // no file of that name
    CART_NOT_REGULAR, // a FIFO, a device, a folder: nothing the machine reads
    CART_UNREADABLE,  // the file cannot be opened or read
    CART_NOT_A_ROM,   // no "AB" header at 0 or 0x4000, or a size no ROM image has
    CART_TOO_LARGE,   // above CART_MAX_SIZE
    CART_NO_MEMORY,
    // A ZIP archive that cannot be opened or yields no cartridge image; the archive has already
    // given its own reason on standard error.
    CART_BAD_ARCHIVE,
};
// The reason in words, as messages give it ("not found", "not a ROM image", ...).
const char* CartProblemText(CartProblem problem);

struct Cartridge {
    // The image, a power of two of 8 KB blocks (the file's blocks rounded up, the gap filled
    // with copies of the last blocks). Null when the slot is empty. Owned by the FreeList.
    uint8_t* CartRom = nullptr;
    uint32_t RomBlocks = 0; // blocks of CartRom
    uint32_t FileSize = 0;  // bytes of the image file, before the rounding up
    // For a mega-ROM image, RomBlocks - 1 (up to 511 for 4 MB); 0 for an image without mapper.
    uint16_t RomMask = 0;
    // The block now shown at 0x4000, 0x6000, 0x8000, 0xA000. The 16 KB mappers compare entries
    // 0 and 2 (the even first block of each bank). 0xFF in entry 3 marks the Game Master 2 SRAM
    // shown at 0xA000 (only for that type, whose images are far smaller).
    uint16_t RomBank[4] = {};
};

struct Cartridges {
    Cartridge Slot[2];
    // Why the cartridge named for each slot at start-up is not in it: CART_LOADED when it is,
    // when none was named, or when a default name (CARTA.ROM, CARTB.ROM) has no file. Front
    // ends that must refuse such a game read it.
    CartProblem NamedProblem[2] = {CART_LOADED, CART_LOADED};
};

constexpr uint8_t GM2_SRAM_SHOWN = 0xFF;
constexpr int GM2_SRAM_SIZE = 0x4000;      // both 4 KB banks, each mirrored once
constexpr int GM2_SRAM_FILE_SIZE = 0x2000; // the two banks as stored on disk

// Empties both slots (no images, RomMask 0, banks 0).
void ResetCartridges(Machine& m);

// Loads the image `name` (plain or gzip-compressed) into slot 0 (A) or 1 (B) and maps it.
// Returns false, leaving the slot empty and the reason in `problem` (when given), for a missing
// file or one that is not regular, no "AB" header at 0 or 0x4000, a size that is not a multiple of
// 8 KB, a header at 0x4000 with a size outside 40-64 KB, an image larger than 4 MB, or a failed
// allocation or read. It prints nothing, except the line of a ZIP archive that yields no image
// (CART_BAD_ARCHIVE): start-up reports the cartridges the user named.
bool LoadCartridge(Machine& m, const char* name, int slot, CartProblem* problem = nullptr);

// The mapper type that the LD (nnnn),A instructions of an image suggest, 0 to 5 (see
// cartridge.cpp for the weighing).
uint8_t GuessMapper(const uint8_t* image, size_t size);

// Mapper type 1 starts with the first and the last 16 KB bank shown (images above 32 KB).
void SetStartBanks16k(Machine& m, int slot);

// A CPU write to 0x4000-0xBFFF that no RAM took.
void MapperWrite(Machine& m, uint16_t addr, uint8_t value);

// The 8 KB SRAM file of Game Master 2. Start-up allocates GmSram (16 KB of 0xFF) and reads
// "GMASTER2.RAM" (what shutdown writes) or else "gmaster2.ram" from the folder `dir` ("" = the
// current folder); returns whether a file was read in full. Shutdown writes the two banks when
// the MSX changed them, through a temporary file that replaces the old one only once written
// completely; returns false when nothing had to be written or the write failed.
bool GmSramLoad(Machine& m, const char* dir = "");
bool GmSramSave(Machine& m, const char* dir = "");
