// The sound engines in emulation state files: a block after the VRAM that an older program never
// reads (it stops after the VRAM), so files with it still load there, without the sound.
//
// The block is self-describing, all values little-endian:
//   0   4   "SND" 0x1A
//   4   2   block format version (1)
//   6   2   number of sections
//   8   4   length of the sections that follow, in bytes
// and per section:
//   0   4   tag: "PSG ", "SCC ", "OPLL", "Y895"
//   4   2   the section's version
//   6   2   0
//   8   4   length of the image that follows
//   12      the engine's image (see the engines' SaveState functions)
// A reader skips sections whose tag or version it does not know, so a later program may add
// chips or change an image under a new version. A file without the block leaves the engines as
// they are.
#pragma once

#include <cstddef>
#include <cstdint>

struct SoundChips;

constexpr size_t SOUND_BLOCK_HEADER = 12;
constexpr size_t SOUND_SECTION_HEADER = 12;
// No block of a sane file comes near this (the largest image, the MSX-AUDIO's, holds its sample
// memory); a length above it is damage.
constexpr uint32_t SOUND_BLOCK_LIMIT = 16u << 20;

constexpr uint8_t SOUND_BLOCK_MAGIC[4] = {'S', 'N', 'D', 0x1A};

// The block for the engines present, in a buffer from malloc (free it), taken under the sound
// lock. Null when no engine is present (size 0) or memory runs out (size 1).
uint8_t* BuildSoundBlock(SoundChips& sound, size_t& size);
// The same block written to out (none: only measured), taken under the sound lock; returns its
// size, 0 when no engine is present.
size_t WriteSoundBlock(SoundChips& sound, uint8_t* out);

// Whether a whole block (header included) is well-formed: the length in its header is its
// size, each section lies within it and it is filled exactly, and each known section of a
// present engine has exactly its engine's image size. A block of a later framing version
// counts as well-formed; nothing of it is read.
bool CheckSoundBlock(SoundChips& sound, const uint8_t* block, size_t size);

// Puts the known sections of a block that passed CheckSoundBlock into the engines, under the
// sound lock; the other sections are skipped.
void ApplySoundBlock(SoundChips& sound, const uint8_t* block, size_t size);
