// The PSG engine: the AY-3-8910 programmable sound generator of the MSX.
//
// Three square-wave tone channels (A, B, C), one noise generator and one
// envelope generator, mixed inside the engine into one unipolar signed 16-bit
// sample per call.
//
// The engine runs at the output rate, not at the chip's rate: every sample
// advances the chip by a fixed fractional number of chip steps (one chip step
// is 16 periods of the 3.58 MHz clock, i.e. 8 periods of the PSG's own
// 1.79 MHz clock; about 10.15 steps per sample at 22050 Hz) and then evaluates
// the channels once. Counters are compared against a single bit rather than
// against zero, so each of them acts at most once per sample and a sample costs
// the same whatever the periods are.
#pragma once

#include <cstddef>
#include <cstdint>

// The two level tables, 32 unsigned levels each. A fixed level n reads entry
// 2n (the volume is kept doubled); the envelope walks all 32 entries.
extern const uint8_t PSG_VOLUME_FINE[32];
extern const uint8_t PSG_VOLUME_AY[32];

struct PsgState {
    const uint8_t* volumeTable;
    // 0..15 hold the last value written to each chip register; 16..31 stay 0.
    uint8_t registers[32];
    uint32_t toneCounter[3];
    uint32_t volume[3]; // register value x 2: bit 5 = envelope mode, bits 1..4 = level x 2
    uint32_t tonePeriod[3];
    uint32_t toneOutput[3];
    uint32_t toneDisable[3];
    uint32_t noiseDisable[3];
    uint32_t stepAccumulator;  // 24-bit fraction of a chip step
    uint32_t envelopePosition; // 0..31
    uint32_t envelopeRunning;
    uint32_t envelopeFalling;
    uint32_t envelopeContinue;
    uint32_t envelopeAlternate;
    uint32_t envelopePeriod;
    uint32_t envelopeCounter;
    uint32_t noiseShift; // 17-bit shift register
    uint32_t noiseCounter;
    uint32_t noisePeriod;
};

// Module-wide clock and rates, shared by every instance. step is the number of
// chip steps per output sample in 8.24 fixed point.
struct PsgRates {
    uint32_t clock;
    uint32_t rate;
    uint32_t step;
    // 65536 / the most whole chip steps that one sample can bring, rounded down (0 before any
    // rate is set); the block path's lower bound on the samples until a tone counter acts.
    uint32_t stepReciprocal;
};
extern PsgRates PsgModuleRates;

// Stores clock and rate; when rate is not 0 derives the step. Called once,
// before any instance is created.
void PsgSetRates(uint32_t clock, uint32_t rate);
// A new instance with every field 0 and the fine table, or nullptr.
PsgState* PsgCreate();
// kind 1 selects the fine table, anything else the AY table.
void PsgSelectVolumeTable(PsgState& psg, int kind);
void PsgResetChip(PsgState& psg);
// Registers above 15 are ignored.
void PsgWriteRegister(PsgState& psg, unsigned reg, uint8_t value);
uint8_t PsgReadRegister(const PsgState& psg, unsigned reg);
int16_t PsgNextSample(PsgState& psg);
// count samples into out, each the one PsgNextSample would give next: the mix's block path.
void PsgRender(PsgState& psg, int16_t* out, int count);
void PsgDestroy(PsgState* psg);

// The engine's image in a state file: the volume table as its kind, the registers and every
// counter. PsgSaveState writes it to out (none: only measures) and returns its size;
// PsgLoadState puts an image of exactly that size back, each value brought into its range
// (a damaged file cannot send the engine outside its tables), and returns false, changing
// nothing, for an image of another size.
size_t PsgSaveState(const PsgState& psg, uint8_t* out);
bool PsgLoadState(PsgState& psg, const uint8_t* in, size_t size);

// The machine-side entries: the PSG ports write and read the registers of the
// machine's instance, held in SoundChips. A write holds the sound lock, so it
// never lands in the middle of a sample being computed on the audio thread.
struct SoundChips;
void PsgPortWrite(SoundChips& sound, uint8_t reg, uint8_t value);
uint8_t PsgPortRead(SoundChips& sound, uint8_t reg);
