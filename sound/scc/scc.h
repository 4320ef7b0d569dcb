// The SCC engine: Konami's wavetable sound chip of some MSX cartridges.
//
// Five channels, each playing a user-written 32-sample waveform of signed bytes
// at a 12-bit frequency divider with a 4-bit volume, summed into one signed
// 16-bit sample per call. The engine also knows the register layout of the
// later SCC+ and the chip's deformation register (waveform rotation and the
// frequency-bit tricks).
//
// Like the PSG, the engine runs at the output rate: each channel's phase
// advances by a precomputed step once per output sample.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    SCC_OFF = 0,
    SCC_MODE = 1,
    SCC_PLUS_MODE = 2,
};

struct SccState {
    uint32_t step[5];     // phase increment per output sample
    uint8_t baseRegister; // last value written at 0x9000
    uint8_t modeRegister; // last value written at 0xBFFE or 0xBFFF
    uint8_t deformationRegister;
    int8_t waveforms[5][32];
    int mode;
    uint32_t phase[5];          // bits 22..26: position in the waveform; bits 0..21: fraction
    uint32_t frequency[5];      // 12-bit divider register
    uint32_t volume[5];         // 4 bits
    uint32_t rotationOffset[5]; // 0..31, added to the position when reading
    uint8_t channelEnable;      // bit n enables channel n
    uint8_t fourBitFrequency;
    uint8_t eightBitFrequency;
    uint8_t restartOnFrequencyWrite;
    uint32_t rotate[5]; // 31 while the channel's waveform rotates, else 0
    // The divider the channel plays at: its frequency as the 8-bit and 4-bit flags in force at
    // its last frequency write cut it (the flags act only at such a write), the step's source.
    uint32_t divider[5];
};

// Module-wide clock and rates. baseStep is the number of waveform positions
// per output sample for a divider of 1, in units of 2^-22.
struct SccRates {
    uint32_t clock;
    uint32_t rate;
    uint32_t baseStep;
};
extern SccRates SccModuleRates;

void SccSetRates(uint32_t clock, uint32_t rate);
// A new instance with every field 0, or nullptr.
SccState* SccCreate();
void SccResetChip(SccState* scc);
inline void SccResetChip(SccState& scc) {
    SccResetChip(&scc);
}
// A CPU write at a 16-bit address inside the chip's register area.
void SccWriteMemory(SccState& scc, uint16_t address, uint8_t value);
int16_t SccNextSample(SccState& scc);
// count samples into out, each the one SccNextSample would give next: the mix's block path.
void SccRender(SccState& scc, int16_t* out, int count);
void SccDestroy(SccState* scc);

// The engine's image in a state file: the three control registers, the waveforms and each
// channel's frequency register, volume, phase and rotation, and (from version 2 on) the divider
// it plays at. SccSaveState writes the image of a version to out (none: only measures) and
// returns its size; SccLoadState puts an image of exactly that version's size back, values
// brought into their range and the phase steps, mode and deformation effects derived anew, and
// returns false, changing nothing, for an image of another size. A version 1 image has no
// dividers: they follow from the frequencies and the deformation register as it was saved, which
// is right unless its frequency flags changed after a channel's last frequency write.
constexpr uint16_t SCC_STATE_VERSION = 2;
size_t SccSaveState(const SccState& scc, uint8_t* out, uint16_t version = SCC_STATE_VERSION);
bool SccLoadState(SccState& scc, const uint8_t* in, size_t size,
                  uint16_t version = SCC_STATE_VERSION);

// The machine-side entry: the cartridge memory map hands every CPU write to
// 0x9800-0x98FF and 0xB800-0xB8FF to the machine's instance, under the sound
// lock.
struct SoundChips;
void SccAreaWrite(SoundChips& sound, uint16_t address, uint8_t value);
