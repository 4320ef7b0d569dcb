#include "sound/y8950/y8950.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "sound/output/chipstate.h"
#include "sound/output/sound.h"

namespace {

// One attenuation step is 0.0234375 dB; 4096 of them span 96 dB.
constexpr double DB_PER_STEP = 0.0234375;
constexpr int32_t SILENT = 4095;    // the amplitude entry of silence
constexpr int32_t NEGATIVE = 8192;  // amplitude entries of the negative half-wave
constexpr int32_t AMPLITUDE = 2048; // where the amplitudes start in the wave table

// Tables shared by every instance: built with the first, freed with the last.
struct Y8950Tables {
    // The sine by phase (2048 entries), then the amplitudes by attenuation (positive, then
    // negative half). A sine entry is the index in wave of its amplitude at 0 dB, words: both
    // loads of an operator are scaled loads from one base.
    int32_t wave[2048 + 16384];
    int32_t curve[8193];   // envelope attenuation by counter >> 16
    int32_t tremolo[1024]; // 1 dB deep, then 4.8 dB deep
    int32_t vibrato[1024]; // x 256: shallow, then deep
};
Y8950Tables* SharedTables = nullptr;
int SharedTableUsers = 0;

// Twice the frequency multiple of register 0x20 bits 0-3.
constexpr uint8_t MULTIPLE[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// The slot of each register offset (reg & 0x1F) in 0x20-0x95: slot = channel x
// 2 + (0 modulator, 1 carrier). The holes answer to no slot.
constexpr int8_t NO_SLOT = -1;
constexpr int8_t SLOT_OF_OFFSET[32] = {
    0,       2,       4,       1,       3,       5,       NO_SLOT, NO_SLOT, 6,       8,      10,
    7,       9,       11,      NO_SLOT, NO_SLOT, 12,      14,      16,      13,      15,     17,
    NO_SLOT, NO_SLOT, NO_SLOT, NO_SLOT, NO_SLOT, NO_SLOT, NO_SLOT, NO_SLOT, NO_SLOT, NO_SLOT};

// Key-scale level in attenuation steps by block x 16 + the top four fnum bits.
constexpr int16_t KSL[128] = {
    0, 0,   0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0, 0,   0,    0,    0,    0,    0,    0,    0,    64,   96,   128,  160,  192,  224,  256,
    0, 0,   0,    0,    0,    96,   160,  224,  256,  320,  352,  384,  416,  448,  480,  512,
    0, 0,   0,    160,  256,  352,  416,  480,  512,  576,  608,  640,  672,  704,  736,  768,
    0, 0,   256,  416,  512,  608,  672,  736,  768,  832,  864,  896,  928,  960,  992,  1024,
    0, 256, 512,  672,  768,  864,  928,  992,  1024, 1088, 1120, 1152, 1184, 1216, 1248, 1280,
    0, 512, 768,  928,  1024, 1120, 1184, 1248, 1280, 1344, 1376, 1408, 1440, 1472, 1504, 1536,
    0, 768, 1024, 1184, 1280, 1376, 1440, 1504, 1536, 1600, 1632, 1664, 1696, 1728, 1760, 1792};

int32_t SustainLevel(unsigned sl) {
    return Y8950_ENV_DECAY_START + int32_t(sl == 15 ? 31 : sl) * 0x800000;
}

// Table values come from doubles; rates far outside the machine's (a clock
// over a tiny rate) saturate instead of overflowing. No envelope step is
// faster than the instant one, which keeps the envelope counter in range.
constexpr int32_t INSTANT = 0xFFFFFFF;
int32_t ToStep(double v) {
    return int32_t(std::clamp(v, 0.0, double(INSTANT)));
}
uint32_t ToUint32(double v) {
    return uint32_t(std::clamp(v, 0.0, double(UINT32_MAX)));
}

void BuildTables(Y8950Tables& t) {
    int32_t* amplitude = t.wave + AMPLITUDE;
    int32_t* sine = t.wave;
    for (int i = 0; i < 16384; i++) amplitude[i] = 0;
    for (int i = 0; i < SILENT; i++) {
        amplitude[i] = int32_t(67108863 / std::pow(10.0, i * DB_PER_STEP / 20));
        amplitude[NEGATIVE + i] = -amplitude[i];
    }
    sine[0] = sine[1024] = AMPLITUDE + SILENT;
    for (int s = 1; s <= 512; s++) {
        int j = int(20 * std::log10(1 / std::sin(2 * M_PI * s / 2048)) / DB_PER_STEP);
        sine[s] = sine[1024 - s] = AMPLITUDE + j;
        sine[1024 + s] = sine[2048 - s] = AMPLITUDE + NEGATIVE + j;
    }
    // The attack rises along a steep power curve; decay and release fall
    // linearly in dB.
    for (int i = 0; i < 4096; i++) {
        t.curve[i] = int32_t(std::pow((4095 - i) / 4096.0, 8) * 4096);
        t.curve[4096 + i] = i;
    }
    t.curve[8192] = SILENT;
    for (int i = 0; i < 512; i++) {
        double x = (std::sin(2 * M_PI * i / 512) + 1) * 0.5;
        t.tremolo[i] = int32_t(x * 42.666666666666664);
        t.tremolo[512 + i] = int32_t(x * 204.79999999999998);
        double y = std::sin(2 * M_PI * i / 512) * 15.36;
        t.vibrato[i] = int32_t(y * 0.07 + 256);
        t.vibrato[512 + i] = int32_t(y * 0.14 + 256);
    }
}

bool AcquireTables() {
    if (SharedTableUsers == 0) {
        SharedTables = new (std::nothrow) Y8950Tables;
        if (!SharedTables) return false;
        BuildTables(*SharedTables);
    }
    SharedTableUsers++;
    return true;
}

void ReleaseTables() {
    if (SharedTableUsers == 0) return;
    if (--SharedTableUsers == 0) {
        delete SharedTables;
        SharedTables = nullptr;
    }
}

// The channel code for a channel's connection, feedback and LFO use.
void ChoosePath(Y8950State& c, Y8950Channel& ch) {
    bool lfo = ch.slot[0].am | ch.slot[0].vib | ch.slot[1].am | ch.slot[1].vib;
    unsigned bit = 1u << (&ch - c.channel);
    c.lfoChannels = uint16_t(lfo ? c.lfoChannels | bit : c.lfoChannels & ~bit);
    ch.path =
        uint8_t((ch.path & (3 * Y8950Channel::PATH_QUIET)) | (lfo ? Y8950Channel::PATH_LFO : 0) |
                (ch.connection & 1) | (ch.feedback ? 0 : Y8950Channel::PATH_PLAIN));
}

void Wake(Y8950State& c, unsigned bits) {
    c.awake = uint16_t(c.awake | bits);
}

void BuildRateTables(Y8950State& c) {
    double fb = c.frequencyBase;
    for (int k = 0; k < 4; k++) c.attackTable[k] = c.decayTable[k] = 0;
    for (int k = 4; k <= 60; k++) {
        double r = fb * (1 + (k & 3) * 0.25) * std::ldexp(1.0, (k >> 2) - 1 + 28);
        c.attackTable[k] = ToStep(r / 141280);
        c.decayTable[k] = ToStep(r / 1956000);
    }
    for (int k = 60; k < 76; k++) c.attackTable[k] = INSTANT;
    for (int k = 61; k < 76; k++) c.decayTable[k] = c.decayTable[60];
    for (int i = 0; i < 1024; i++) c.fnumTable[i] = ToUint32(i * fb * 1024);
    if (c.rate != 0) {
        double perSample = 4294967296.0 / c.rate * c.clock / 3600000;
        c.tremoloStep = ToUint32(perSample * 3.7);
        c.vibratoStep = ToUint32(perSample * 6.4);
    }
}

int32_t RateStep(const int32_t* table, uint8_t row, uint8_t ksr) {
    return row == Y8950_ZERO_ROW ? 0 : table[row + ksr];
}

// Brings the slot's level, next change point and silence (in its channel's path) up to its
// envelope counter and total level.
void Track(Y8950Channel& ch, Y8950Slot& s) {
    s.level = s.TLL + SharedTables->curve[s.evc >> 16];
    s.evNext = std::min(s.eve, ((s.evc >> 16) + 1) << 16);
    unsigned quiet = &s == ch.slot ? Y8950Channel::PATH_QUIET : Y8950Channel::PATH_QUIET << 1;
    ch.path = uint8_t(s.level > Y8950_ENV_QUIET ? ch.path | quiet : ch.path & ~quiet);
}

void KeyOn(Y8950Channel& ch, Y8950Slot& s) {
    s.evs = s.evsa;
    s.evm = Y8950Slot::ENV_ATTACK;
    s.evc = 0;
    s.eve = Y8950_ENV_DECAY_START;
    s.Cnt = 0;
    Track(ch, s);
}

void KeyOff(Y8950Channel& ch, Y8950Slot& s) {
    if (s.evm == Y8950Slot::ENV_RELEASE) return;
    s.evm = Y8950Slot::ENV_RELEASE;
    // A note let go while still attacking releases from full level.
    if (s.evc < Y8950_ENV_DECAY_START) s.evc = Y8950_ENV_DECAY_START;
    s.eve = Y8950_ENV_OFF;
    s.evs = s.evsr;
    Track(ch, s);
}

void KeyChannel(Y8950Channel& ch, bool on) {
    if (on) {
        KeyOn(ch, ch.slot[0]);
        KeyOn(ch, ch.slot[1]);
        ch.op1Out[0] = ch.op1Out[1] = 0;
    } else {
        KeyOff(ch, ch.slot[0]);
        KeyOff(ch, ch.slot[1]);
    }
}

void KeySlot(Y8950Channel& ch, Y8950Slot& s, bool on) {
    if (on)
        KeyOn(ch, s);
    else
        KeyOff(ch, s);
}

// After a frequency or 0x20 write: phase step, rate index and key scaling.
void RefreshSlot(const Y8950State& c, Y8950Channel& ch, Y8950Slot& s) {
    s.Incr = s.mul * ch.fc;
    uint8_t ksr = uint8_t(ch.keyCode >> s.KSR);
    if (ksr != s.ksr) {
        s.ksr = ksr;
        s.evsa = RateStep(c.attackTable, s.attackRow, ksr);
        s.evsd = RateStep(c.decayTable, s.decayRow, ksr);
        s.evsr = RateStep(c.decayTable, s.releaseRow, ksr);
    }
    s.TLL = s.TL + (ch.kslBase >> s.ksl);
    Track(ch, s);
}

void WriteSlot(Y8950State& c, unsigned reg, uint8_t v) {
    int n = SLOT_OF_OFFSET[reg & 0x1F];
    if (n == NO_SLOT) return;
    Wake(c, 1u << (n / 2));
    Y8950Channel& ch = c.channel[n / 2];
    Y8950Slot& s = ch.slot[n & 1];
    switch (reg & 0xE0) {
    case 0x20:
        s.am = (v >> 7) & 1;
        s.vib = (v >> 6) & 1;
        s.sustained = (v >> 5) & 1;
        s.KSR = (v & 0x10) ? 0 : 2;
        s.mul = MULTIPLE[v & 0x0F];
        ChoosePath(c, ch);
        RefreshSlot(c, ch, s);
        break;
    case 0x40:
        s.ksl = (v >> 6) ? uint8_t(3 - (v >> 6)) : 31;
        s.TL = (v & 0x3F) * 32;
        // In CSM mode the level waits for the next frequency or 0x20 write.
        if (!(c.mode & 0x80)) {
            s.TLL = s.TL + (ch.kslBase >> s.ksl);
            Track(ch, s);
        }
        break;
    case 0x60:
        s.attackRow = (v >> 4) ? uint8_t((v >> 4) * 4) : Y8950_ZERO_ROW;
        s.decayRow = (v & 0x0F) ? uint8_t((v & 0x0F) * 4) : Y8950_ZERO_ROW;
        s.evsa = RateStep(c.attackTable, s.attackRow, s.ksr);
        s.evsd = RateStep(c.decayTable, s.decayRow, s.ksr);
        if (s.evm == Y8950Slot::ENV_ATTACK) s.evs = s.evsa;
        // A sustained slot held at its sustain level (end moved to "off")
        // stays held: decaying from there would fade the note out and then
        // jump it back to the sustain level.
        if (s.evm == Y8950Slot::ENV_DECAY && s.eve != Y8950_ENV_OFF) s.evs = s.evsd;
        break;
    case 0x80:
        s.SL = SustainLevel(v >> 4);
        if (s.evm == Y8950Slot::ENV_DECAY) {
            s.eve = s.SL;
            Track(ch, s);
        }
        // A release rate of 0 never releases, whatever the rate index.
        s.releaseRow = (v & 0x0F) ? uint8_t((v & 0x0F) * 4) : Y8950_ZERO_ROW;
        s.evsr = RateStep(c.decayTable, s.releaseRow, s.ksr);
        if (s.evm == Y8950Slot::ENV_RELEASE) s.evs = s.evsr;
        break;
    }
}

void WriteFrequency(Y8950State& c, unsigned reg, uint8_t v) {
    Y8950Channel& ch = c.channel[reg & 0x0F];
    uint32_t bf = ch.blockFnum;
    if (reg < 0xB0) {
        bf = (bf & 0x1F00) | v;
    } else {
        bf = (bf & 0xFF) | uint32_t(v & 0x1F) << 8;
        uint8_t key = (v >> 5) & 1;
        // Only a change of the key bit keys: rewriting it does not retrigger.
        if (key != ch.keyOn) {
            ch.keyOn = key;
            KeyChannel(ch, key);
        }
    }
    if (bf == ch.blockFnum) return;
    ch.blockFnum = bf;
    uint32_t block = bf >> 10, fnum = bf & 0x3FF;
    ch.kslBase = KSL[bf >> 6];
    ch.fc = c.fnumTable[fnum] >> (7 - block);
    ch.keyCode = uint8_t(bf >> 9);
    if ((c.mode & 0x40) && (fnum & 0x100)) ch.keyCode |= 1; // note select
    RefreshSlot(c, ch, ch.slot[0]);
    RefreshSlot(c, ch, ch.slot[1]);
}

void WriteRhythm(Y8950State& c, uint8_t v) {
    Wake(c, 0x1C0); // the drums' channels
    c.tremoloTable = (v & 0x80) ? 512 : 0;
    c.vibratoTable = (v & 0x40) ? 512 : 0;
    uint8_t old = c.rhythm;
    c.rhythm = v & 0x3F;
    // Leaving rhythm mode keys nothing off: the drums sound out their envelopes.
    if (!(v & 0x20)) return;
    uint8_t changed = old ^ v;
    if (changed & 0x10) KeyChannel(c.channel[6], v & 0x10); // bass drum
    Y8950Channel& c7 = c.channel[7];
    Y8950Channel& c8 = c.channel[8];
    if (changed & 0x08) KeySlot(c7, c7.slot[1], v & 0x08); // snare drum
    if (changed & 0x04) KeySlot(c8, c8.slot[0], v & 0x04); // tom-tom
    if (changed & 0x02) KeySlot(c8, c8.slot[1], v & 0x02); // top cymbal
    if (changed & 0x01) KeySlot(c7, c7.slot[0], v & 0x01); // hi-hat
}

void WriteStatusControl(Y8950State& c, uint8_t v) {
    if (v & 0x80) {
        // IRQ reset: every flag goes.
        c.status &= 0x80;
        if ((c.status & 0x80) && !(c.status & c.statusMask)) c.status = 0;
        return;
    }
    c.status &= uint8_t(~(v & 0x78));
    if (!(c.status & c.statusMask)) c.status &= 0x7F;
    c.statusMask = uint8_t((~v & 0x78) | 0x01);
    if (c.status & c.statusMask)
        c.status |= 0x80;
    else
        c.status &= 0x7F;
    c.timer2Start = (v >> 1) & 1;
    c.timer1Start = v & 1;
}

void WriteRegister(Y8950State& c, uint8_t reg, uint8_t v) {
    if (reg >= 0x20) {
        if (reg < 0xA0) {
            WriteSlot(c, reg, v);
        } else if (reg == 0xBD) {
            WriteRhythm(c, v);
        } else if ((reg & 0xF0) == 0xA0 || (reg & 0xF0) == 0xB0) {
            if ((reg & 0x0F) <= 8) {
                Wake(c, 1u << (reg & 0x0F));
                WriteFrequency(c, reg, v);
            }
        } else if ((reg & 0xF0) == 0xC0 && (reg & 0x0F) <= 8) {
            Wake(c, 1u << (reg & 0x0F));
            Y8950Channel& ch = c.channel[reg & 0x0F];
            unsigned fb = (v >> 1) & 7;
            ch.feedback = fb ? uint8_t(9 - fb) : 0;
            ch.connection = v & 1;
            ChoosePath(c, ch);
        }
        return; // 0xE0-0xF5 would select waveforms: this chip has none
    }
    bool adpcm = c.kind & Y8950_KIND_ADPCM;
    switch (reg) {
    case 0x01:
        if (c.kind & Y8950_KIND_WAVESELECT) c.waveSelectEnable = (v >> 5) & 1;
        break;
    case 0x02: c.timer1Count = (256 - v) * 4; break;
    case 0x03: c.timer2Count = (256 - v) * 16; break;
    case 0x04: WriteStatusControl(c, v); break;
    case 0x07:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x12:
        if (adpcm) Y8950AdpcmWrite(c.adpcm, reg - 0x07, v);
        break;
    case 0x08:
        c.mode = v;
        if (adpcm) Y8950AdpcmWrite(c.adpcm, 1, v & 0x1F);
        break;
    case 0x18:
        if (c.kind & Y8950_KIND_IO) c.ioDirection = v & 0x0F;
        break;
    case 0x19:
        if (c.kind & Y8950_KIND_IO) c.ioLatch = v;
        break;
    default: break;
    }
}

// Whether the ADPCM unit is set up for the CPU to move data through register 0x0F: a transfer
// to or from its memory (memory bit with start clear; the record bit alone sets up none), or
// play or record fed by the CPU (start with the memory bit clear). Play and record through the
// memory move no data through the CPU.
bool CpuTransfer(const Y8950State& c) {
    if (!(c.kind & Y8950_KIND_ADPCM)) return false;
    const uint8_t control = c.adpcm.registers[0];
    return (control & 0x80) ? !(control & 0x20) : (control & 0x20) != 0;
}

// Bits 1 and 2 are no flags of the chip and read as set. A chip at rest therefore reads 0x06,
// which is how software tells it from an empty port (0xFF).
constexpr uint8_t STATUS_FIXED_BITS = 0x06;

uint8_t ReadStatus(Y8950State& c) {
    // The buffer is always ready, but only a CPU transfer has a buffer to report on: at rest the
    // flag stays down, and so does the IRQ it would raise.
    if (CpuTransfer(c)) c.status |= 0x08;
    if (c.status & c.statusMask) c.status |= 0x80;
    if (c.adpcm.endFlag) {
        c.status |= 0x10;
        if (c.status & c.statusMask) c.status |= 0x80;
    } else {
        c.status &= uint8_t(~0x10);
        if (!(c.status & c.statusMask)) c.status &= 0x7F;
    }
    return c.status | STATUS_FIXED_BITS;
}

// The rhythm noise: a xorshift generator, started from a fixed seed at every
// reset so that a run's sound is the same every time.
constexpr uint32_t NOISE_SEED = 0x2545F491;
inline uint32_t NextRandom(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The envelope's counter has reached the slot's next change point: the next envelope phase
// when it has reached its end, and the level and change point of where it is now.
[[gnu::noinline]] void Advance(Y8950Channel& ch, Y8950Slot& s) {
    if (s.evc >= s.eve) {
        switch (s.evm) {
        case Y8950Slot::ENV_ATTACK:
            s.evm = Y8950Slot::ENV_DECAY;
            s.evc = Y8950_ENV_DECAY_START;
            s.eve = s.SL;
            s.evs = s.evsd;
            break;
        case Y8950Slot::ENV_DECAY:
            s.evc = s.SL;
            s.eve = Y8950_ENV_OFF;
            if (s.sustained) {
                s.evs = 0; // held at the sustain level until key-off
            } else {
                s.evm = Y8950Slot::ENV_RELEASE;
                s.evs = s.evsr;
            }
            break;
        default:
            s.evc = Y8950_ENV_OFF;
            s.eve = Y8950_ENV_OFF + 1;
            s.evs = 0;
            break;
        }
    }
    Track(ch, s);
}

// Moves a slot's envelope on by one sample.
inline void StepEnvelope(Y8950Channel& ch, Y8950Slot& s) {
    s.evc += s.evs;
    if (s.evc >= s.evNext) [[unlikely]]
        Advance(ch, s);
}

// The same for slot N in the channel loop: a new curve index within the envelope phase (the
// common change) is taken in place.
template <unsigned N> inline void StepEnvelope(const int32_t* curve, Y8950Channel& ch) {
    Y8950Slot& s = ch.slot[N];
    int32_t evc = s.evc += s.evs;
    if (evc >= s.evNext) [[unlikely]] {
        if (evc >= s.eve) {
            Advance(ch, s);
            return;
        }
        s.level = s.TLL + curve[evc >> 16];
        s.evNext = std::min(s.eve, ((evc >> 16) + 1) << 16);
        constexpr unsigned quiet = Y8950Channel::PATH_QUIET << N;
        ch.path = uint8_t(s.level > Y8950_ENV_QUIET ? ch.path | quiet : ch.path & ~quiet);
    }
}

// A slot's attenuation with tremolo, in steps, after its envelope step; above
// Y8950_ENV_QUIET the slot is silent. Lfo false: the caller knows it has no tremolo.
template <bool Lfo = true> inline int32_t Level(const Y8950Slot& s, int32_t tremolo) {
    return s.level + (Lfo && s.am ? tremolo : 0);
}

// A phase step, scaled by the vibrato factor (x 256) when the slot has vibrato.
// Lfo false: the caller knows it has none.
template <bool Lfo = true>
inline uint32_t PhaseStep(const Y8950Slot& s, uint32_t step, uint32_t vibrato) {
    return Lfo && s.vib ? uint32_t((uint64_t(step) * vibrato) >> 8) : step;
}

// The amplitude of the sine at a phase, attenuated by env.
inline int32_t Operator(const Y8950Tables& t, uint32_t phase, int32_t env) {
    // Bits 13..23 of the phase: two shifts, no mask constant.
    return t.wave[t.wave[(phase << 8) >> 21] + env];
}

// One two-operator channel after its envelope steps; returns what it adds to the
// accumulator. The bass drum is always FM. Lfo false: neither slot has tremolo or vibrato.
template <bool Lfo = true>
inline int32_t ChannelBody(const Y8950Tables& t, Y8950Channel& ch, bool additive, int32_t tremolo,
                           uint32_t vibrato) {
    int32_t out = 0, modulation = 0;
    Y8950Slot& mod = ch.slot[0];
    int32_t env = Level<Lfo>(mod, tremolo);
    if (env > Y8950_ENV_QUIET) {
        ch.op1Out[1] = ch.op1Out[0];
        ch.op1Out[0] = 0;
    } else {
        mod.Cnt += PhaseStep<Lfo>(mod, mod.Incr, vibrato);
        int32_t o;
        if (ch.feedback) {
            o = Operator(t, mod.Cnt + uint32_t((ch.op1Out[0] + ch.op1Out[1]) >> ch.feedback), env);
            ch.op1Out[1] = ch.op1Out[0];
            ch.op1Out[0] = o;
        } else {
            o = Operator(t, mod.Cnt, env);
        }
        if (additive)
            out = o;
        else
            modulation = o;
    }
    Y8950Slot& car = ch.slot[1];
    env = Level<Lfo>(car, tremolo);
    if (env <= Y8950_ENV_QUIET) {
        car.Cnt += PhaseStep<Lfo>(car, car.Incr, vibrato);
        return out + Operator(t, car.Cnt + uint32_t(modulation), env);
    }
    return out;
}

// A channel without tremolo and vibrato whose two slots both sound, after its envelope steps.
// Feedback false: the caller knows the channel has none.
inline int32_t LoudBody(const Y8950Tables& t, Y8950Channel& ch, bool additive, bool feedback) {
    Y8950Slot& mod = ch.slot[0];
    Y8950Slot& car = ch.slot[1];
    uint32_t phase = mod.Cnt += mod.Incr;
    int32_t o;
    if (feedback) {
        int32_t last = ch.op1Out[0];
        o = Operator(t, phase + uint32_t((last + ch.op1Out[1]) >> ch.feedback), mod.level);
        ch.op1Out[1] = last;
        ch.op1Out[0] = o;
    } else {
        o = Operator(t, phase, mod.level);
    }
    car.Cnt += car.Incr;
    if (additive) return o + Operator(t, car.Cnt, car.level);
    return Operator(t, car.Cnt + uint32_t(o), car.level);
}

// One two-operator channel for one sample.
template <bool Lfo = true>
inline int32_t Channel(const Y8950Tables& t, Y8950Channel& ch, bool additive, int32_t tremolo,
                       uint32_t vibrato) {
    StepEnvelope(ch, ch.slot[0]);
    StepEnvelope(ch, ch.slot[1]);
    return ChannelBody<Lfo>(t, ch, additive, tremolo, vibrato);
}

// The channels of the bits in awake (bit 0: ch[0]), summed. Out of line: a small function
// of its own keeps the loop's values in registers.
[[gnu::noinline]] int32_t Channels(const Y8950Tables& t, Y8950Channel* ch, unsigned awake,
                                   int32_t tremolo, uint32_t vibrato) {
    int32_t sum = 0;
    for (; awake != 0; ch++, awake >>= 1)
        if (awake & 1) {
            StepEnvelope<0>(t.curve, *ch);
            StepEnvelope<1>(t.curve, *ch);
            uint8_t path = ch->path;
            if (path == Y8950Channel::PATH_FM)
                sum += LoudBody(t, *ch, false, true);
            else if (path == Y8950Channel::PATH_ADDITIVE)
                sum += LoudBody(t, *ch, true, true);
            else if (path == Y8950Channel::PATH_PLAIN)
                sum += LoudBody(t, *ch, false, false);
            else if (path == (Y8950Channel::PATH_PLAIN | Y8950Channel::PATH_ADDITIVE))
                sum += LoudBody(t, *ch, true, false);
            else if (!(path & Y8950Channel::PATH_LFO))
                sum += ChannelBody<false>(t, *ch, path & Y8950Channel::PATH_ADDITIVE, tremolo,
                                          vibrato);
            else
                sum += ChannelBody(t, *ch, path & Y8950Channel::PATH_ADDITIVE, tremolo, vibrato);
        }
    return sum;
}

// A slot whose envelope cannot move (no step, not at its end) and that is silent at any
// tremolo (which only adds attenuation) stays as it is and silent until a write changes it.
inline bool Frozen(const Y8950Slot& s, const int32_t* curve) {
    return s.evs == 0 && s.evc < s.eve && s.TLL + curve[s.evc >> 16] > Y8950_ENV_QUIET;
}

// A channel with both slots frozen and silent and no feedback history left gives zero and
// stays as it is at every sample: it can sleep.
inline bool Asleep(const Y8950Channel& ch, const int32_t* curve) {
    return ch.op1Out[0] == 0 && ch.op1Out[1] == 0 && Frozen(ch.slot[0], curve) &&
           Frozen(ch.slot[1], curve);
}

// Samples between checks for channels that can sleep.
constexpr uint8_t SETTLE_PERIOD = 64;

// Puts the awake channels that can sleep to sleep.
[[gnu::noinline]] void Settle(Y8950State& c, const int32_t* curve) {
    unsigned awake = c.awake;
    for (int n = 0; n < 9; n++)
        if ((awake & (1u << n)) && Asleep(c.channel[n], curve)) awake &= ~(1u << n);
    c.awake = uint16_t(awake);
}

// One sample of the rhythm section: the noise bit drawn for it, the bass drum (when awake) and
// the four drums of channels 7 and 8, whose phases run whether they sound or not. With both
// channels asleep the four drum slots are frozen and silent, and only the phases run.
[[gnu::always_inline]] inline int32_t RhythmSample(Y8950State& c, const Y8950Tables& t,
                                                   bool bassDrum, bool drums, int32_t tremolo,
                                                   uint32_t vibrato) {
    Y8950Channel& bd = c.channel[6];
    Y8950Channel& c7 = c.channel[7];
    Y8950Channel& c8 = c.channel[8];
    Y8950Slot& hh = c7.slot[0];
    Y8950Slot& sd = c7.slot[1];
    Y8950Slot& tom = c8.slot[0];
    Y8950Slot& cym = c8.slot[1];
    int32_t fm = 0;
    uint32_t r = NextRandom(c.noiseSeed);
    if (bassDrum) {
        if (bd.path & Y8950Channel::PATH_LFO)
            fm += 2 * Channel(t, bd, false, tremolo, vibrato);
        else
            fm += 2 * Channel<false>(t, bd, false, tremolo, vibrato);
    }
    int32_t noise = int32_t(r & 1) << 8;
    hh.Cnt += PhaseStep(hh, 2 * hh.Incr, vibrato);
    sd.Cnt += PhaseStep(sd, 8 * c7.fc, vibrato);
    tom.Cnt += PhaseStep(tom, tom.Incr, vibrato);
    cym.Cnt += PhaseStep(cym, 48 * c8.fc, vibrato);
    if (drums) {
        StepEnvelope(c7, sd);
        StepEnvelope(c8, tom);
        StepEnvelope(c8, cym);
        StepEnvelope(c7, hh);
        int32_t envSd = Level(sd, tremolo) + noise;
        int32_t envTom = Level(tom, tremolo);
        int32_t envCym = Level(cym, tremolo);
        int32_t envHh = Level(hh, tremolo) + noise;
        int32_t tone = t.wave[t.wave[(cym.Cnt << 8) >> 21] + noise];
        if (envSd <= Y8950_ENV_QUIET) fm += 8 * Operator(t, hh.Cnt, envSd);
        if (envTom <= Y8950_ENV_QUIET) fm += 2 * Operator(t, tom.Cnt, envTom);
        uint32_t metal = sd.Cnt + uint32_t(tone);
        if (envCym <= Y8950_ENV_QUIET) fm += 2 * Operator(t, metal, envCym);
        if (envHh <= Y8950_ENV_QUIET) fm += 2 * Operator(t, metal, envHh);
    }
    return fm;
}

} // namespace

int Y8950TableUsers() {
    return SharedTableUsers;
}

Y8950State* Y8950Create(int kind, uint32_t clock, uint32_t rate, uint32_t memoryKb) {
    if (!AcquireTables()) return nullptr;
    Y8950State* c = new (std::nothrow) Y8950State{};
    if (!c) {
        ReleaseTables();
        return nullptr;
    }
    if ((kind & Y8950_KIND_ADPCM) && !Y8950AdpcmCreate(c->adpcm, memoryKb)) {
        delete c;
        ReleaseTables();
        return nullptr;
    }
    c->kind = uint8_t(kind);
    c->clock = clock;
    c->rate = rate;
    c->frequencyBase = rate ? double(clock) / rate / 72 : 0;
    c->timerBase = clock ? 72.0 / clock : 0;
    c->channelCount = 9;
    BuildRateTables(*c);
    Y8950ResetChip(*c);
    return c;
}

void Y8950ResetChip(Y8950State& c) {
    c.mode = 0;
    c.status &= 0x80;
    if (!(c.status & c.statusMask)) c.status = 0;
    for (uint8_t reg = 0x01; reg <= 0x04; reg++) WriteRegister(c, reg, 0);
    // No transfer set up: a reset chip reads as at rest.
    WriteRegister(c, 0x07, 0);
    for (int reg = 0xFF; reg >= 0x20; reg--) WriteRegister(c, uint8_t(reg), 0);
    for (Y8950Channel& ch : c.channel) {
        for (Y8950Slot& s : ch.slot) {
            s.waveform = 0;
            s.evm = Y8950Slot::ENV_RELEASE;
            s.evc = Y8950_ENV_OFF;
            s.eve = Y8950_ENV_OFF + 1;
            s.evs = 0;
            Track(ch, s);
        }
    }
    c.noiseSeed = NOISE_SEED;
    c.awake = 0x1FF;
    if (c.kind & Y8950_KIND_ADPCM) {
        c.adpcm.addressShift = 2;
        c.adpcm.frequencyBase = c.frequencyBase;
        c.adpcm.outputRange = 0x4000000;
        Y8950AdpcmReset(c.adpcm);
    }
}

int Y8950WritePort(Y8950State& c, unsigned port, uint8_t value) {
    if (port & 1)
        WriteRegister(c, c.address, value);
    else
        c.address = value;
    return c.status >> 7;
}

uint8_t Y8950ReadPort(Y8950State& c, unsigned port) {
    if (!(port & 1)) return ReadStatus(c);
    if (c.address == 0x0F && (c.kind & Y8950_KIND_ADPCM)) return Y8950AdpcmReadByte(c.adpcm);
    return 0;
}

int16_t Y8950NextSample(Y8950State& c) {
    const Y8950Tables& t = *SharedTables;
    c.tremoloCounter += c.tremoloStep;
    c.vibratoCounter += c.vibratoStep;
    bool rhythm = c.rhythm & 0x20;
    if (--c.settleCountdown == 0) {
        c.settleCountdown = SETTLE_PERIOD;
        Settle(c, t.curve);
    }
    // Every channel asleep and nothing else playing: the sample is silence.
    if (!rhythm && c.awake == 0 && !c.adpcm.playing) {
        c.status &= uint8_t(~0x01);
        return 0;
    }
    // The depths now, for the channels with tremolo or vibrato and the drums.
    int32_t tremolo = 0;
    uint32_t vibrato = 256;
    if (rhythm || (c.awake & c.lfoChannels)) {
        tremolo = t.tremolo[c.tremoloTable + (c.tremoloCounter >> 23)];
        vibrato = uint32_t(t.vibrato[c.vibratoTable + (c.vibratoCounter >> 23)]);
    }

    // The ADPCM unit's level may reach any 32-bit value, so it joins the FM sum in 64 bits.
    // The FM sum stays inside 32 bits: an operator's amplitude is below 2^26, nine additive
    // channels give at most 18 of them, rhythm mode at most 6 x 2 + 2 (bass drum) + 14
    // (the other drums, weighted) = 28, below the 32 that would overflow.
    int32_t adpcm = c.adpcm.playing ? Y8950AdpcmNextSample(c.adpcm) : 0;
    int32_t fm = 0;
    // In rhythm mode the awake channels below 6 (the bass drum follows on its own).
    fm += Channels(t, c.channel, rhythm ? c.awake & 0x3F : c.awake, tremolo, vibrato);
    if (rhythm) fm += RhythmSample(c, t, c.awake & 0x40, c.awake & 0x180, tremolo, vibrato);
    if (!c.adpcm.playing && (c.status & 0x01)) c.status &= uint8_t(~0x01);
    if (adpcm == 0) return int16_t(std::clamp(fm, -0x10000000, 0xFFFE000) >> 13);
    int64_t acc = std::clamp<int64_t>(int64_t(adpcm) + fm, -0x10000000, 0xFFFE000);
    return int16_t(acc >> 13);
}

namespace {

// The most samples run in one stretch: the stack arrays of a block hold this many (the mix
// takes blocks of 256).
constexpr int STRETCH = 256;

// How many envelope steps of s from e stay below the change point n, up to k: a division by a
// multiplication with inverse, 0xFFFFFFFF / s (the handheld has no divide instruction). The
// product's top word falls short of the quotient by at most one (the distance is below 2^30).
inline int StepsBelow(int32_t e, int32_t s, int32_t n, uint32_t inverse, int k) {
    if (n - e <= 0) return 0;
    if (s == 0) return k;
    const uint32_t r = uint32_t(n) - uint32_t(e) - 1;
    uint32_t q = uint32_t((uint64_t(r) * inverse) >> 32);
    if (r - q * uint32_t(s) >= uint32_t(s)) q++;
    return q < uint32_t(k) ? int(q) : k;
}

// The paths of LoudBody: no tremolo or vibrato, both slots sounding.
constexpr bool IsLoud(uint8_t path) {
    return (path & ~(Y8950Channel::PATH_PLAIN | Y8950Channel::PATH_ADDITIVE)) == 0;
}

// Tells the compiler that the two values may have changed here, though no instruction touches
// them: it then keeps each in its register rather than deriving the values of later steps from
// the first (on the loud loops it would otherwise run extra running values and out of
// registers).
inline void KeepAsIs(uint32_t& a, uint32_t& b) {
    asm("" : "+r"(a), "+r"(b));
}

// A loud slot's envelope in locals: counter, step, next change point and the step's inverse
// for StepsBelow (kept in the slot for the step it was taken for).
struct LoudEnvelope {
    int32_t e, s, n;
    uint32_t inverse;
    explicit LoudEnvelope(Y8950Slot& slot) : e(slot.evc), s(slot.evs), n(slot.evNext) {
        if (slot.inverseOf != s) {
            slot.inverseOf = s;
            slot.inverse = s ? 0xFFFFFFFFu / uint32_t(s) : 0;
        }
        inverse = slot.inverse;
    }
    int Steps(int k) const { return StepsBelow(e, s, n, inverse, k); }
};

// A loud slot's envelope step at a sample that reaches its change point: the new curve index
// within the envelope phase (the common change) in place, the next phase through Advance. The
// slot's level and change point, and its channel's path, follow.
inline void Cross(const int32_t* curve, Y8950Channel& ch, Y8950Slot& s, LoudEnvelope& v,
                  unsigned quiet) {
    s.evc = v.e;
    if (v.e >= s.eve) {
        Advance(ch, s);
        v = LoudEnvelope(s);
        return;
    }
    const int32_t level = s.level = s.TLL + curve[v.e >> 16];
    v.n = s.evNext = std::min(s.eve, ((v.e >> 16) + 1) << 16);
    if (level > Y8950_ENV_QUIET) ch.path = uint8_t(ch.path | quiet);
}

// Both envelopes of a loud channel in locals of LoudStretch.
struct LoudEnvelopes {
    LoudEnvelope v0, v1;
};

// The samples of the next run of a loud channel: with cross, the envelope steps of its first
// sample, which reaches a change point, are taken here (0: they have left the loud paths);
// stepped, they are taken; then as many envelope steps as stay below both change points, up
// to room samples in all. Out of line: the run's loop keeps its registers.
[[gnu::noinline]] int PlanRun(const int32_t* curve, Y8950Channel& ch, LoudEnvelopes& v, int room,
                              bool stepped, bool cross) {
    if (cross) {
        v.v0.e += v.v0.s;
        v.v1.e += v.v1.s;
        if (v.v0.e >= v.v0.n) Cross(curve, ch, ch.slot[0], v.v0, Y8950Channel::PATH_QUIET);
        if (v.v1.e >= v.v1.n) Cross(curve, ch, ch.slot[1], v.v1, Y8950Channel::PATH_QUIET << 1);
        if (!IsLoud(ch.path)) return 0;
        stepped = true;
    }
    const int more = v.v1.Steps(v.v0.Steps(room - stepped));
    v.v0.e += more * v.v0.s;
    v.v1.e += more * v.v1.s;
    return more + stepped;
}

// A channel on the LoudBody path of its connection and feedback from sample j on, as long as
// the path stays, its values in locals: between the samples at which an envelope reaches its
// next change, the levels stay, so each operator is two loads from base pointers into the wave
// table (offset by the levels), and the envelope counters move on in one step. The phases run
// shifted up by 8 (the sine index is then the top 11 bits, and an operator output modulates the
// phase shifted up by 8 too) and are moved on in the slots at the end. Stepped: sample j's
// envelope steps are taken. Returns len, or the sample whose envelope steps are taken and have
// left the path (its body is the caller's).
template <bool Additive, bool Feedback>
int LoudStretch(const Y8950Tables& t, Y8950Channel& ch, int32_t* __restrict acc, int j, int len,
                bool stepped) {
    Y8950Slot& mod = ch.slot[0];
    Y8950Slot& car = ch.slot[1];
    const int32_t* __restrict wave = t.wave;
    const int first = j;
    LoudEnvelopes v{LoudEnvelope(mod), LoudEnvelope(car)};
    uint32_t p0 = mod.Cnt << 8, p1 = car.Cnt << 8;
    const uint32_t i0 = mod.Incr << 8, i1 = car.Incr << 8;
    // The last two outputs as a pair whose older one the next output replaces: their sum, all
    // the feedback reads, does not care which is which.
    int32_t f0 = ch.op1Out[0], f1 = ch.op1Out[1];
    const unsigned fb = ch.feedback;
    int32_t* out = acc + j;
    int32_t* const end = acc + len;
    int k = PlanRun(t.curve, ch, v, len - j, stepped, false);
    while (true) {
        const int32_t* const a0 = wave + mod.level;
        const int32_t* const a1 = wave + car.level;
        const auto carrier = [&](int32_t o) {
            p1 += i1;
            if (Additive) return o + a1[wave[p1 >> 21]];
            return a1[wave[(p1 + (uint32_t(o) << 8)) >> 21]];
        };
        if (Feedback) {
            const auto modulator = [&](int32_t sum) {
                p0 += i0;
                return a0[wave[(p0 + (uint32_t(sum >> fb) << 8)) >> 21]];
            };
            if (k & 1) {
                const int32_t o = modulator(f0 + f1);
                f1 = f0;
                f0 = o;
                *out++ += carrier(o);
            }
            for (const int32_t* const stop = out + (k & ~1); out != stop; out += 2) {
                f1 = modulator(f0 + f1);
                out[0] += carrier(f1);
                KeepAsIs(p0, p1);
                f0 = modulator(f0 + f1);
                out[1] += carrier(f0);
                KeepAsIs(p0, p1);
            }
        } else {
            for (; k > 0; k--) {
                p0 += i0;
                *out++ += carrier(a0[wave[p0 >> 21]]);
            }
        }
        if (out == end) break;
        // The next sample reaches a change point.
        k = PlanRun(t.curve, ch, v, int(end - out), true, true);
        if (k == 0) break;
    }
    mod.evc = v.v0.e;
    car.evc = v.v1.e;
    j = int(out - acc);
    const uint32_t ran = uint32_t(j - first);
    mod.Cnt += ran * mod.Incr;
    car.Cnt += ran * car.Incr;
    if (Feedback) {
        ch.op1Out[0] = f0;
        ch.op1Out[1] = f1;
    }
    return j;
}

// One awake channel (below 6 in rhythm mode, or any without it) across len samples, added
// to acc: the steps Channels takes for it at each sample, with the depths of each sample. The
// sleep checks fall on samples check, check + SETTLE_PERIOD, ...: a channel that can sleep at
// one gives zero from there on and stays as it is, so it stops there and false is returned. A
// channel on a loud path has a sounding slot and cannot sleep: only the samples that start
// off the loud paths look at the checks.
[[gnu::noinline]] bool ChannelStretch(const Y8950Tables& t, Y8950Channel& ch,
                                      const int32_t* tremolo, const uint32_t* vibrato,
                                      int32_t* __restrict acc, int len, int check) {
    for (int j = 0; j < len; j++) {
        uint8_t path = ch.path;
        bool stepped = false;
        if (!IsLoud(path)) {
            while (check < j) check += SETTLE_PERIOD;
            if (check == j && Asleep(ch, t.curve)) return false;
            StepEnvelope<0>(t.curve, ch);
            StepEnvelope<1>(t.curve, ch);
            path = ch.path;
            stepped = true;
        }
        if (IsLoud(path)) {
            switch (path) {
            case Y8950Channel::PATH_FM:
                j = LoudStretch<false, true>(t, ch, acc, j, len, stepped);
                break;
            case Y8950Channel::PATH_ADDITIVE:
                j = LoudStretch<true, true>(t, ch, acc, j, len, stepped);
                break;
            case Y8950Channel::PATH_PLAIN:
                j = LoudStretch<false, false>(t, ch, acc, j, len, stepped);
                break;
            default: j = LoudStretch<true, false>(t, ch, acc, j, len, stepped); break;
            }
            if (j == len) break;
            path = ch.path; // sample j's steps are taken and have left the loud paths
        }
        if (!(path & Y8950Channel::PATH_LFO))
            acc[j] += ChannelBody<false>(t, ch, path & Y8950Channel::PATH_ADDITIVE, 0, 256);
        else
            acc[j] +=
                ChannelBody(t, ch, path & Y8950Channel::PATH_ADDITIVE, tremolo[j], vibrato[j]);
    }
    return true;
}

// The bass drum and the four drums of rhythm mode across len samples, added to acc, as the
// single steps run them (the noise generator moves once a sample), with the sleep checks of
// their channels on samples check, check + SETTLE_PERIOD, ...
[[gnu::noinline]] void DrumStretch(Y8950State& c, const Y8950Tables& t, const int32_t* tremolo,
                                   const uint32_t* vibrato, int32_t* __restrict acc, int len,
                                   int check) {
    for (int j = 0; j < len;) {
        if (j == check) {
            check += SETTLE_PERIOD;
            for (unsigned n = 6; n < 9; n++)
                if ((c.awake & (1u << n)) && Asleep(c.channel[n], t.curve))
                    c.awake = uint16_t(c.awake & ~(1u << n));
        }
        const bool bassDrum = c.awake & 0x40, drums = c.awake & 0x180;
        for (const int end = std::min(len, check); j < end; j++)
            acc[j] += RhythmSample(c, t, bassDrum, drums, tremolo[j], vibrato[j]);
    }
}

} // namespace

// The block runs in stretches of up to STRETCH samples. Inside one, the rhythm bit and the LFO
// channels stay as they are (only a write changes them), and a sleep check puts to sleep the
// channels that can sleep, each for what it is itself; so each awake channel runs across the
// stretch on its own into an accumulator, meeting the checks on its way, as do the drums and
// the ADPCM unit. The channels share nothing but the depths, and the FM sum cannot overflow in
// any order, so the sums are those of the single steps.
void Y8950Render(Y8950State& c, int16_t* out, int n) {
    const Y8950Tables& t = *SharedTables;
    int i = 0;
    while (i < n) {
        const int len = std::min(n - i, STRETCH);
        // The sample whose countdown step reaches zero and checks for sleep (a countdown of 0
        // wraps: 256 steps), then one every SETTLE_PERIOD samples; the countdown after them.
        const int check = (c.settleCountdown == 0 ? 256 : c.settleCountdown) - 1;
        if (len <= check)
            c.settleCountdown = uint8_t(c.settleCountdown - len);
        else
            c.settleCountdown = uint8_t(SETTLE_PERIOD - (len - 1 - check) % SETTLE_PERIOD);
        const bool rhythm = c.rhythm & 0x20;
        const unsigned awake = c.awake;
        int16_t* o = out + i;
        i += len;
        if (!rhythm && awake == 0 && !c.adpcm.playing) {
            // Quiet until the next write: only the LFO counters move.
            c.tremoloCounter += uint32_t(len) * c.tremoloStep;
            c.vibratoCounter += uint32_t(len) * c.vibratoStep;
            c.status &= uint8_t(~0x01);
            for (int j = 0; j < len; j++) o[j] = 0;
            continue;
        }
        int32_t tremolo[STRETCH], acc[STRETCH];
        uint32_t vibrato[STRETCH];
        // The depths for the channels with tremolo or vibrato and the drums (no other channel
        // reads them).
        if (rhythm || (awake & c.lfoChannels)) {
            for (int j = 0; j < len; j++) {
                c.tremoloCounter += c.tremoloStep;
                c.vibratoCounter += c.vibratoStep;
                tremolo[j] = t.tremolo[c.tremoloTable + (c.tremoloCounter >> 23)];
                vibrato[j] = uint32_t(t.vibrato[c.vibratoTable + (c.vibratoCounter >> 23)]);
            }
        } else {
            c.tremoloCounter += uint32_t(len) * c.tremoloStep;
            c.vibratoCounter += uint32_t(len) * c.vibratoStep;
        }
        for (int j = 0; j < len; j++) acc[j] = 0;
        Y8950Channel* ch = c.channel;
        unsigned bits = rhythm ? awake & 0x3F : awake;
        for (unsigned bit = 1; bits != 0; ch++, bit <<= 1)
            if (bits & bit) {
                bits &= ~bit;
                if (!ChannelStretch(t, *ch, tremolo, vibrato, acc, len, check))
                    c.awake = uint16_t(c.awake & ~bit);
            }
        if (rhythm) DrumStretch(c, t, tremolo, vibrato, acc, len, check);
        if (c.adpcm.playing) {
            // The ADPCM unit's level may reach any 32-bit value, so it joins the FM sum in 64
            // bits. Once the unit stops it stays stopped until a write.
            int j = 0;
            for (; j < len && c.adpcm.playing; j++) {
                const int32_t adpcm = Y8950AdpcmNextSample(c.adpcm);
                const int64_t v =
                    std::clamp<int64_t>(int64_t(adpcm) + acc[j], -0x10000000, 0xFFFE000);
                o[j] = int16_t(v >> 13);
            }
            for (; j < len; j++) o[j] = int16_t(std::clamp(acc[j], -0x10000000, 0xFFFE000) >> 13);
        } else {
            for (int j = 0; j < len; j++)
                o[j] = int16_t(std::clamp(acc[j], -0x10000000, 0xFFFE000) >> 13);
        }
        // The ADPCM flag is cleared by every sample after the unit stops.
        if (!c.adpcm.playing) c.status &= uint8_t(~0x01);
    }
}

void Y8950Destroy(Y8950State* c) {
    if (!c) return;
    Y8950AdpcmDestroy(c->adpcm);
    delete c;
    ReleaseTables();
}

namespace {

template <class Slot, class V> void VisitSlot(Slot& s, V& v) {
    v(s.TL);
    v(s.TLL);
    v(s.KSR);
    v(s.attackRow);
    v(s.decayRow);
    v(s.releaseRow);
    v(s.SL);
    v(s.ksl);
    v(s.ksr);
    v(s.mul);
    v(s.Cnt);
    v(s.sustained);
    v(s.evm);
    v(s.evc);
    v(s.eve);
    v(s.evs);
    v(s.am);
    v(s.vib);
    v(s.waveform);
}

template <class Chip, class V> void VisitChip(Chip& c, V& v) {
    v(c.address);
    v(c.status);
    v(c.statusMask);
    v(c.mode);
    v(c.timer1Count);
    v(c.timer2Count);
    v(c.timer1Start);
    v(c.timer2Start);
    v(c.rhythm);
    v(c.ioDirection);
    v(c.ioLatch);
    v(c.tremoloTable);
    v(c.vibratoTable);
    v(c.tremoloCounter);
    v(c.vibratoCounter);
    v(c.waveSelectEnable);
    v(c.noiseSeed);
    for (auto& ch : c.channel) {
        v(ch.connection);
        v(ch.feedback);
        v(ch.op1Out);
        v(ch.blockFnum);
        v(ch.keyCode);
        v(ch.keyOn);
        for (auto& s : ch.slot) VisitSlot(s, v);
    }
}

uint8_t RateRow(uint8_t row) {
    if (row == Y8950_ZERO_ROW) return row;
    row = uint8_t(std::min(row & ~3, 60));
    return row ? row : Y8950_ZERO_ROW;
}

// Brings a loaded slot into the ranges its register writes and its envelope keep it in, and
// derives its rate steps and phase step from the instance's tables.
void SettleSlot(const Y8950State& c, Y8950Channel& ch, Y8950Slot& s) {
    s.TL = std::clamp(s.TL, 0, 63 * 32);
    s.ksl = s.ksl == 31 ? 31 : uint8_t(std::min<int>(s.ksl, 2));
    s.TLL = std::clamp(s.TLL, 0, 63 * 32 + KSL[127]);
    s.KSR = s.KSR ? 2 : 0;
    s.attackRow = RateRow(s.attackRow);
    s.decayRow = RateRow(s.decayRow);
    s.releaseRow = RateRow(s.releaseRow);
    s.SL = std::clamp(s.SL, SustainLevel(0), SustainLevel(15));
    s.ksr = uint8_t(ch.keyCode >> s.KSR);
    s.evsa = RateStep(c.attackTable, s.attackRow, s.ksr);
    s.evsd = RateStep(c.decayTable, s.decayRow, s.ksr);
    s.evsr = RateStep(c.decayTable, s.releaseRow, s.ksr);
    s.Incr = s.mul * ch.fc;
    s.sustained &= 1;
    if (s.evm > Y8950Slot::ENV_ATTACK) s.evm = Y8950Slot::ENV_RELEASE;
    // The envelope counter indexes the curve: it stays within 0..Y8950_ENV_OFF, below its end,
    // and moves forward by no more than the instant step.
    s.evs = std::clamp(s.evs, 0, INSTANT);
    s.eve = std::clamp(s.eve, 0, Y8950_ENV_OFF + 1);
    s.evc = std::clamp(s.evc, 0, Y8950_ENV_OFF);
    s.am &= 1;
    s.vib &= 1;
    s.waveform = 0;
    Track(ch, s);
}

} // namespace

size_t Y8950SaveState(const Y8950State& chip, uint8_t* out) {
    ChipStateWriter w{out};
    VisitChip(chip, w);
    Y8950AdpcmSaveState(chip.adpcm, w);
    return w.size;
}

bool Y8950LoadState(Y8950State& chip, const uint8_t* in, size_t size) {
    if (size != Y8950SaveState(chip, nullptr)) return false;
    // The image has the right size, so reading it cannot fail part-way: the copy takes the
    // values, the sample memory (shared with the copy) its bytes.
    Y8950State c = chip;
    ChipStateReader r{in, size};
    VisitChip(c, r);
    Y8950AdpcmLoadState(c.adpcm, r);
    c.rhythm &= 0x3F;
    c.tremoloTable = c.tremoloTable ? 512 : 0;
    c.vibratoTable = c.vibratoTable ? 512 : 0;
    for (Y8950Channel& ch : c.channel) {
        ch.connection &= 1;
        ch.keyOn &= 1;
        // A feedback shift of 2..8 (0: none); the modulator's outputs are amplitudes.
        ch.feedback = std::min<uint8_t>(ch.feedback, 8);
        for (int32_t& o : ch.op1Out) o = std::clamp(o, -0x4000000, 0x4000000);
        ch.blockFnum &= 0x1FFF;
        const uint32_t block = ch.blockFnum >> 10, fnum = ch.blockFnum & 0x3FF;
        ch.kslBase = KSL[ch.blockFnum >> 6];
        ch.fc = c.fnumTable[fnum] >> (7 - block);
        ch.keyCode &= 15;
        for (Y8950Slot& s : ch.slot) SettleSlot(c, ch, s);
        ChoosePath(c, ch);
    }
    c.awake = 0x1FF;
    chip = c;
    return true;
}

void AudioPortWrite(SoundChips& sound, unsigned port, uint8_t value) {
    if (!sound.audio) return;
    SoundLockGuard guard(sound);
    Y8950WritePort(*sound.audio, port, value);
}

uint8_t AudioPortRead(SoundChips& sound, unsigned port) {
    if (!sound.audio) return 0xFF;
    SoundLockGuard guard(sound);
    return Y8950ReadPort(*sound.audio, port);
}
