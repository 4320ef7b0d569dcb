// The Y8950 engine: the FM synthesiser of MSX-AUDIO.
//
// Nine two-operator FM channels (each a modulator and a carrier slot, sine
// only), or six channels plus five rhythm voices (bass drum, snare drum,
// tom-tom, top cymbal, hi-hat) in rhythm mode; vibrato and tremolo; a status
// register; and the ADPCM unit with its own sample memory (adpcm.h).
//
// Ports: the machine writes the address latch at 0xC0 and the data at 0xC1
// (AudioPortWrite with port 0 or 1); reading 0xC0 gives the status, reading
// 0xC1 with register 0x0F latched gives the next byte of ADPCM memory.
// Registers: 0x01 test, 0x02/0x03 timers, 0x04 status control, 0x07-0x12
// ADPCM, 0x08 mode (bit 7 CSM, bit 6 note select), 0x18/0x19 I/O port,
// 0x20-0x95 slot parameters by the OPL slot map, 0xA0-0xB8 channel frequency
// and key, 0xBD depths and rhythm, 0xC0-0xC8 feedback and connection.
//
// Synthesis runs at the output rate in a logarithmic attenuation domain of
// 4096 steps of 0.0234375 dB: a sine table points into a table of linear
// amplitudes, and envelope, total level and tremolo attenuations are added to
// that offset. Operator amplitudes reach 2^26 and are summed into one
// accumulator that is limited and shifted down to 16 bits at the end. The
// sample path is integers and table lookups only.
//
// Known gaps: the timers are stored but never count, so their status flags
// never rise and no interrupt is raised; the keyboard interface and the I/O
// port only latch their registers; there is no waveform selection (the chip
// has none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound/y8950/adpcm.h"

// The kind the machine creates: ADPCM unit (bit 1), keyboard interface
// (bit 2), I/O port (bit 3), no waveform selection (bit 0).
constexpr int Y8950_KIND = 14;
constexpr int Y8950_KIND_WAVESELECT = 0x01;
constexpr int Y8950_KIND_ADPCM = 0x02;
constexpr int Y8950_KIND_KEYBOARD = 0x04;
constexpr int Y8950_KIND_IO = 0x08;

// Envelope counter positions: attack runs 0..ENV_DECAY_START, decay and
// release ENV_DECAY_START..ENV_OFF. The curve index is the counter >> 16.
constexpr int32_t Y8950_ENV_DECAY_START = 0x10000000;
constexpr int32_t Y8950_ENV_OFF = 0x20000000;
// An envelope value above this is silent.
constexpr int32_t Y8950_ENV_QUIET = 4094;
// A slot's rate row that reads zero at every rate index.
constexpr uint8_t Y8950_ZERO_ROW = 0xFF;

struct Y8950Slot {
    enum : uint8_t { ENV_RELEASE = 0, ENV_DECAY = 1, ENV_ATTACK = 2 };
    // What every sample reads first, side by side (pairs a double-word load can take).
    alignas(8) int32_t evc; // envelope counter
    int32_t evs;            // envelope step
    // Follow from the envelope and the total level (not saved): the counter position where
    // the level or the envelope phase next changes (the next curve index or eve, whichever is
    // first), and the attenuation TLL + curve[evc >> 16].
    int32_t evNext, level;
    uint32_t Cnt;  // phase counter: bits 13..23 index the sine
    uint32_t Incr; // phase step
    int32_t eve;   // envelope end
    int32_t TL;    // total level in attenuation steps (register value x 32)
    int32_t TLL;   // total level with key scaling
    uint8_t KSR;   // key-scale-rate shift: 0 or 2
    uint8_t attackRow, decayRow, releaseRow; // rows of the rate tables, or Y8950_ZERO_ROW
    int32_t SL;                              // sustain level as an envelope counter position
    uint8_t ksl;                             // key-scale-level shift: 31 = off, else 0..2
    uint8_t ksr;                             // current rate index
    uint8_t mul;                             // twice the multiple
    uint8_t sustained;                       // envelope type: hold at the sustain level
    uint8_t evm;                             // envelope mode
    int32_t evsa, evsd, evsr;                // attack, decay and release steps at the rate index
    uint8_t am, vib;                         // tremolo and vibrato
    uint8_t waveform;                        // always 0, the sine
    // 0xFFFFFFFF / evs for the block render, taken for the step inverseOf (not saved).
    uint32_t inverse;
    int32_t inverseOf;
};

struct Y8950Channel {
    Y8950Slot slot[2];  // modulator, carrier
    uint8_t connection; // 0 FM (the modulator modulates the carrier), 1 additive
    uint8_t feedback;   // feedback shift: 0 none, else 9 - FB
    int32_t op1Out[2];  // the modulator's last two outputs
    uint32_t blockFnum; // block << 10 | fnum
    uint8_t keyCode;    // block x 2 + fnum bit 9 (| note select)
    uint32_t fc;        // frequency count
    int32_t kslBase;    // key-scale-level attenuation of the frequency
    uint8_t keyOn;
    // The channel code to run: FM or additive (the connection), with or without tremolo and
    // vibrato (PATH_LFO added), which slots are silent at their level without tremolo
    // (PATH_QUIET << slot), and no feedback (PATH_PLAIN). Follows from the slots, the
    // connection and the feedback: not saved.
    enum : uint8_t {
        PATH_FM = 0,
        PATH_ADDITIVE = 1,
        PATH_LFO = 2,
        PATH_QUIET = 4,
        PATH_PLAIN = 16
    };
    uint8_t path;
};

struct Y8950State {
    uint8_t kind;
    uint32_t clock;
    uint32_t rate;
    double frequencyBase; // clock / rate / 72, or 0
    double timerBase;     // 72 / clock
    uint8_t address;      // the latched register number
    uint8_t status;
    uint8_t statusMask;
    uint8_t mode; // register 0x08
    int32_t timer1Count, timer2Count;
    uint8_t timer1Start, timer2Start;
    Y8950Channel channel[9];
    uint8_t channelCount; // 9
    uint8_t rhythm;       // register 0xBD & 0x3F
    Y8950Adpcm adpcm;
    uint8_t ioDirection; // register 0x18 & 0x0F
    uint8_t ioLatch;     // register 0x19
    int32_t attackTable[76];
    int32_t decayTable[76];
    uint32_t fnumTable[1024];
    uint16_t tremoloTable; // 0 or 512: the 1 dB or the 4.8 dB half
    uint16_t vibratoTable; // 0 or 512: the 7 cent or the 14 cent half
    uint32_t tremoloCounter, tremoloStep;
    uint32_t vibratoCounter, vibratoStep;
    uint8_t waveSelectEnable;
    uint32_t noiseSeed; // the rhythm noise generator, fixed seed at reset
    // Sleeping channels. Bit n of awake set: channel n may sound or change. A clear bit marks
    // a channel whose two slots are silent with frozen envelopes and whose feedback history
    // is zero: its samples are all zero and leave it as it is, so they are skipped until a
    // write to the channel (or to 0xBD for channels 6 to 8) sets the bit again. Every 64
    // samples the awake ones are checked for sleep. Both follow from the rest: not saved.
    uint16_t awake;
    uint8_t settleCountdown;
    // Bit n: channel n has a slot with tremolo or vibrato. Follows from the slots: not saved.
    uint16_t lfoChannels;
};

// Builds the shared tables with the first instance (they go with the last),
// then allocates a cleared instance, with the ADPCM unit and memoryKb KB of
// sample memory when kind has the ADPCM bit, and resets it. Returns none when
// memory runs out, freeing what it had.
Y8950State* Y8950Create(int kind, uint32_t clock, uint32_t rate, uint32_t memoryKb);
void Y8950ResetChip(Y8950State& chip);
// Port bit 0 clear: address latch; set: register write. Returns status bit 7.
int Y8950WritePort(Y8950State& chip, unsigned port, uint8_t value);
// Port bit 0 clear: the status; set: the next ADPCM memory byte when register
// 0x0F is latched, else 0.
uint8_t Y8950ReadPort(Y8950State& chip, unsigned port);
int16_t Y8950NextSample(Y8950State& chip);
// n samples into out, as n calls of Y8950NextSample would give them; a chip with every channel
// asleep, no rhythm and no ADPCM playing (nothing a sample could change but its counters) is
// moved on in one step.
void Y8950Render(Y8950State& chip, int16_t* out, int n);
void Y8950Destroy(Y8950State* chip);

// The engine's image in a state file: the chip's registers as they act (status, mode, timers,
// rhythm, depths, I/O), every channel and slot with its envelope and phase, the LFO and noise
// positions, and the ADPCM unit with its sample memory. What follows from the clock and rate
// (rate tables, phase and LFO steps) stays the instance's. Y8950SaveState writes the image to
// out (none: only measures) and returns its size; Y8950LoadState puts an image of exactly that
// size back, every value brought into its range (a damaged file cannot send the engine outside
// its tables), and returns false, changing nothing, for an image of another size.
size_t Y8950SaveState(const Y8950State& chip, uint8_t* out);
bool Y8950LoadState(Y8950State& chip, const uint8_t* in, size_t size);

// The number of live instances sharing the tables.
int Y8950TableUsers();

// The machine-side entries on the machine's instance in SoundChips, under the
// sound lock (a memory read advances the ADPCM unit's read position, so reads
// take it too). Without an instance writes vanish and reads give 0xFF.
struct SoundChips;
void AudioPortWrite(SoundChips& sound, unsigned port, uint8_t value);
uint8_t AudioPortRead(SoundChips& sound, unsigned port);
