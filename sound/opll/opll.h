// The OPLL engine: the YM2413 FM synthesiser of MSX-MUSIC.
//
// Nine two-operator FM channels, or six channels plus five rhythm voices (bass
// drum, snare drum, tom-tom, top cymbal, hi-hat) in rhythm mode. Each channel
// is a modulator slot whose output shifts the phase of a carrier slot. The chip
// has 64 write-only registers behind two ports: the machine latches a register
// number on port 0x7C and hands each byte written to port 0x7D to
// OpllPortWrite.
//   0x00-0x07  the user instrument (instrument 0), modulator and carrier
//   0x0E       rhythm mode and the five rhythm keys
//   0x10-0x18  fnum low bits of channels 0..8
//   0x20-0x28  fnum bit 8, block, key and sustain of channels 0..8
//   0x30-0x38  instrument and volume (in rhythm mode: the rhythm volumes)
// Instruments 1..15 are the chip's melodic set, 16..18 its rhythm set.
//
// Synthesis works in the attenuation domain: a waveform table gives the
// attenuation of the sine at a phase (its sign carried as +512), envelope and
// total level are added as attenuations, and one exponential table turns the
// sum back into a signed linear amplitude. The chip itself runs at clock / 72
// (49716 Hz); the engine runs at the output rate instead, every phase and
// envelope increment being scaled by (clock / 72) / rate when the tables are
// built, so there is no resampling filter. The sample path is integer only.
//
// Known gaps: the model is table-driven at the output rate, not cycle-exact:
// the chip's own envelope counter, its time-multiplexed DAC and its rhythm
// noise are approximated. Register writes take effect at the next output
// sample, not at their emulated time. The CPU cannot read the chip.
#pragma once

#include <cstddef>
#include <cstdint>

// One envelope step (EG step) is 0.375 dB; one step of the output tables'
// decibel index (dB step) is 0.1875 dB. An index of 256 dB steps or more is
// silence; adding 512 selects the negative half of the exponential table.
enum : uint32_t {
    EG_READY = 0,
    EG_ATTACK = 1,
    EG_DECAY = 2,
    EG_HOLD = 3,
    EG_SUSTAIN = 4,
    EG_RELEASE = 5,
    EG_FINISH = 6,
};

constexpr int OPLL_CHANNELS = 9;
constexpr int OPLL_SLOTS = 18;
constexpr int OPLL_INSTRUMENTS = 19;
constexpr uint32_t OPLL_NATIVE_RATE = 49716;

// The decoded parameters of one operator of an instrument.
struct OpllPatch {
    int32_t TL; // total level 0..63 (modulator only)
    int32_t FB; // feedback 0..7 (modulator only)
    int32_t EG; // 1 sustained, 0 percussive
    int32_t ML; // multiple
    int32_t AR, DR, SL, RR;
    int32_t KR; // key-scale rate
    int32_t KL; // key-scale level
    int32_t AM; // tremolo on
    int32_t PM; // vibrato on
    int32_t WF; // 0 full sine, 1 half sine
};

// One operator. patch, waveform, fnum, block, volume, rateScale and
// envelopeState index tables on the sample path and are only ever set in
// range here; a record restored from elsewhere must be checked first (and
// envelopePhase kept below 0x400000 while in EG_ATTACK).
struct OpllSlot {
    // The patch it plays, as an index into the instance's instruments:
    // 2 x instrument, plus 1 for the carrier patch.
    uint32_t patch;
    uint32_t type;     // 0 modulator; 1 carrier (also the hi-hat and tom-tom in rhythm mode)
    int32_t feedback;  // modulator: average of its last two outputs
    int32_t output[2]; // current and previous linear output
    uint32_t waveform; // 0 full sine, 1 half sine
    uint32_t phase;    // 18 bits, kept in bits 14..31 so that it wraps by itself
    uint32_t phaseStep;
    uint32_t fnum;   // 9 bits
    uint32_t block;  // 3 bits
    uint32_t volume; // channel volume x 4
    uint32_t sustainFlag;
    uint32_t totalLevel; // EG steps
    uint32_t rateScale;  // 0..15
    uint32_t envelopeState;
    uint32_t envelopePhase; // 22 bits; bits 15..21 are the envelope level
    uint32_t envelopeStep;
    uint32_t envelopeOut; // dB steps, 0..255
    // Copies of the patch values read on every sample (AM, PM, FB, EG and the
    // sustain level of SL), taken whenever the slot's patch is set or
    // refreshed, so that the sample path does not go back to the patch.
    uint32_t patchAM;
    uint32_t patchPM;
    int32_t patchFeedback; // 1 << FB, 0 without feedback
    uint32_t patchEG;
    uint32_t patchSustain; // sustain-level table entry of SL
    // The envelope's next samples as the sample path takes them, never saved: while
    // envelopePhase + envelopeRun stays below envelopeLimit, the level, and with it envelopeOut,
    // stays as it is and the envelope only moves its phase on by envelopeRun (0 for a held or
    // idle envelope). A limit of 0 makes the next sample go through the whole envelope step,
    // which takes both anew: whatever sets the slot's patch values, levels or envelope from
    // outside the sample path sets it so, and so does a change of the tremolo depth in a slot
    // with tremolo.
    uint32_t envelopeRun;
    uint32_t envelopeLimit;
    // The exponential table from envelopeOut on, as the two-operator channels index it with the
    // waveform's value: from 256 for silence (255). Never saved.
    const int32_t* envelopeExp;
    // The table of waveform (OpllTables::waveform); never saved.
    const int32_t* wave;
    // The phase step under the vibrato factor of OpllState::vibratoUsed (phaseStep itself
    // without vibrato), in the phase's bits 14..31; never saved.
    uint32_t vibratoStep;
    // The tremolo in EG steps under the depth of OpllState::tremoloUsed (0 without tremolo);
    // never saved.
    uint32_t tremolo;
};

struct OpllChannel {
    uint32_t instrument; // 0..18
    uint32_t modulator;  // slot numbers: 2n and 2n + 1
    uint32_t carrier;
};

// The whole chip as plain data: copying the record copies the chip.
struct OpllState {
    uint8_t registers[64];
    uint8_t keyFlag[OPLL_SLOTS];
    uint32_t rhythmMode;
    uint32_t vibratoPhase;
    uint32_t tremoloPhase;
    uint32_t noiseShift; // 17-bit shift register
    uint32_t noiseAPhase;
    uint32_t noiseAStep;
    uint32_t noiseBPhase;
    uint32_t noiseBStep;
    OpllChannel channels[OPLL_CHANNELS];
    OpllSlot slots[OPLL_SLOTS];
    OpllPatch instruments[OPLL_INSTRUMENTS][2]; // modulator, carrier
    // The sample path's own bookkeeping, never saved: every register write, state load, reset,
    // patch-set load and slot refresh clears it. still: the channels (bit n: channel n) that
    // neither the LFOs nor a phase step move (no slot with tremolo or a phase step), found anew
    // when stillKnown is 0. settled: those of them whose envelopes do not move either and whose
    // two slot records one sample left as they were, and the channels whose carrier has
    // finished; such a channel gives the same output on every sample until something touches
    // the chip, so the sample path adds settledSum, the sum of their outputs, in place of
    // running them. vibratoUsed: the vibrato factor the slots' vibratoStep were taken for
    // (0: none yet); tremoloUsed: 1 + the tremolo depth their tremolo was taken for (0: none).
    // vibratoChannels and tremoloChannels, found with still: the channels with a slot whose
    // patch has vibrato or tremolo (in rhythm mode channels 6..8 stand for the rhythm slots).
    uint32_t vibratoUsed;
    uint32_t tremoloUsed;
    uint32_t stillKnown;
    uint32_t still;
    uint32_t vibratoChannels;
    uint32_t tremoloChannels;
    uint32_t settled;
    int32_t settledSum;
};

// Module-wide tables, built once by OpllBuildTables for one clock and rate.
struct OpllTables {
    uint32_t clock;
    uint32_t rate;
    uint32_t vibratoStep;
    uint32_t tremoloStep;
    int32_t vibrato[256]; // 253..258: the phase-step factor x 256
    int32_t tremolo[256]; // 0..12 EG steps
    // From an LFO phase with this low byte: the samples until its high byte (the index of
    // vibrato or tremolo) changes, at most 255.
    uint8_t vibratoRun[256];
    uint8_t tremoloRun[256];
    // The noise shift register 8 samples on from a value of just this low byte: from any
    // value v it is then (v >> 8) ^ noiseSkip[v & 255], the register being linear and its
    // feedback reaching the low byte only later.
    uint32_t noiseSkip[256];
    int32_t exponential[1024]; // dB index to signed amplitude
    int16_t attackCurve[128];  // EG level along the attack
    uint8_t attackNext[128];   // the next index of attackCurve with another level (128: none)
    int32_t waveform[2][512];  // full sine, half sine: dB index (+512 when negative)
    uint32_t totalLevel[16][8][64][4]; // [fnum >> 5][block][level][KL]
    uint32_t rateScale[2][8][2];       // [fnum >> 8][block][KR]
    uint32_t multiple[16];             // ML x 2
    uint32_t phaseStep[512][8][16];    // [fnum][block][ML]
    uint32_t attackStep[16][16];       // [AR][rate scale]
    uint32_t decayStep[16][16];        // [rate][rate scale]
    uint32_t noiseStep[512][8];        // [fnum][block]
    uint32_t sustainLevel[16];
    OpllPatch builtIn[OPLL_INSTRUMENTS][2]; // the decoded built-in instrument set
};
extern OpllTables OpllModuleTables;

// The built-in instrument set as the chip stores it, in the layout of
// registers 0x00-0x07.
extern const uint8_t OPLL_BUILT_IN_SET[OPLL_INSTRUMENTS][8];

// Builds every table and the two LFO steps and decodes the built-in set.
// Called once, before any instance is created.
void OpllBuildTables(uint32_t clock, uint32_t rate);
// Recomputes a slot's increments and levels from its patch, fnum, block,
// volume and envelope state.
void OpllRefreshSlot(OpllState& opll, OpllSlot& slot);
int16_t OpllNextSample(OpllState& opll);
// n samples into out, the samples and the state n calls of OpllNextSample give (no register
// write comes between them). The block runs in stretches in which the LFO values the playing
// slots read stay as they are: each moving melodic channel runs across the stretch on its own,
// then the rhythm section, then the sum is clamped.
void OpllRender(OpllState& opll, int16_t* out, int n);

// A new instance, all zero but for the noise register, with every channel
// reset, zero written to every register and the built-in set loaded; nullptr
// when memory runs out.
OpllState* OpllCreate();
// Back to the power-on state: channels silent, then zero written to every
// register in order (a keyed channel goes through its key-off). Does nothing
// when given nullptr.
void OpllResetChip(OpllState* opll);
inline void OpllResetChip(OpllState& opll) {
    OpllResetChip(&opll);
}
// Copies the decoded built-in set into the instance's instruments (instrument
// 0 becomes all zero); slots are not refreshed, only their copies of the patch
// values the sample path reads are taken anew.
void OpllLoadPatchSet(OpllState& opll);
// reg is taken modulo 64; the byte is stored in the register file at the end.
void OpllWriteRegister(OpllState& opll, unsigned reg, uint8_t value);
void OpllDestroy(OpllState* opll);

// The engine's image in a state file: the registers, the key flags, the LFO and noise positions,
// each channel's instrument and each slot's patch, phase, frequency, volume, envelope and last
// outputs. The instruments follow from the registers and the built-in set, the slots' steps,
// levels and copies of patch values from the tables and patches, so none is taken from a file.
// OpllSaveState writes the image to out (none: only measures) and returns its size;
// OpllLoadState puts an image of exactly that size back, every value that indexes a table
// brought into its range, and returns false, changing nothing, for an image of another size.
size_t OpllSaveState(const OpllState& opll, uint8_t* out);
bool OpllLoadState(OpllState& opll, const uint8_t* in, size_t size);

// The machine-side entry: port 0x7D writes the latched register of the
// machine's instance, held in SoundChips, under the sound lock.
struct SoundChips;
void OpllPortWrite(SoundChips& sound, uint8_t reg, uint8_t value);
