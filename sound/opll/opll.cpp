#include "sound/opll/opll.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "sound/output/chipstate.h"
#include "sound/output/sound.h"

OpllTables OpllModuleTables = {};

const uint8_t OPLL_BUILT_IN_SET[OPLL_INSTRUMENTS][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // user
    {0x61, 0x61, 0x1E, 0x17, 0xF0, 0x7F, 0x07, 0x17},
    {0x13, 0x41, 0x0F, 0x0D, 0xCE, 0xF5, 0x43, 0x23},
    {0x03, 0x01, 0x9A, 0x04, 0xF3, 0xF4, 0x13, 0x23},
    {0x21, 0x61, 0x1D, 0x07, 0xFA, 0x64, 0x30, 0x28},
    {0x22, 0x21, 0x1E, 0x06, 0xF0, 0x76, 0x18, 0x28},
    {0x31, 0x02, 0x16, 0x05, 0x90, 0x71, 0x00, 0x10},
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x80, 0x10, 0x17},
    {0x23, 0x21, 0x2D, 0x16, 0xC0, 0x70, 0x07, 0x07},
    {0x61, 0x21, 0x1B, 0x06, 0x64, 0x65, 0x18, 0x18},
    {0x61, 0x61, 0x0C, 0x18, 0x85, 0xA0, 0x79, 0x07},
    {0x23, 0x21, 0x87, 0x11, 0xF0, 0xA4, 0x00, 0xF7},
    {0x97, 0xE1, 0x28, 0x07, 0xFF, 0xF3, 0x02, 0xF8},
    {0x61, 0x10, 0x0C, 0x05, 0xF2, 0xC4, 0x40, 0xC8},
    {0x01, 0x01, 0x56, 0x03, 0xB4, 0xB2, 0x23, 0x58},
    {0x61, 0x41, 0x89, 0x03, 0xF1, 0xF4, 0xF0, 0x13},
    {0x04, 0x21, 0x16, 0x00, 0xDF, 0xF8, 0xFF, 0xF8}, // bass drum
    {0x23, 0x32, 0x00, 0x00, 0xD8, 0xF7, 0xF8, 0xF7}, // hi-hat and snare drum
    {0x25, 0x18, 0x00, 0x00, 0xF8, 0xDA, 0xF8, 0x55}, // tom-tom and top cymbal
};

namespace {

constexpr double PI = 3.14159265358979323846;

// The rhythm voices' slots.
constexpr int SLOT_BD_MOD = 12, SLOT_BD_CAR = 13, SLOT_HH = 14, SLOT_SD = 15, SLOT_TOM = 16,
              SLOT_CYM = 17;

// Increments are counted in chip samples (clock / 72); the engine runs at the
// output rate, so every increment is scaled once here.
uint32_t RateAdjust(double x) {
    const OpllTables& t = OpllModuleTables;
    if (t.rate == OPLL_NATIVE_RATE) return uint32_t(x);
    return uint32_t(x * double(t.clock) / 72 / double(t.rate) + 0.5);
}

// One byte of an instrument in the layout of registers 0x00-0x07.
void DecodeInstrumentByte(OpllPatch* pair, unsigned index, uint8_t v) {
    OpllPatch& mod = pair[0];
    OpllPatch& car = pair[1];
    switch (index) {
    case 0:
    case 1: {
        OpllPatch& p = pair[index];
        p.AM = (v >> 7) & 1;
        p.PM = (v >> 6) & 1;
        p.EG = (v >> 5) & 1;
        p.KR = (v >> 4) & 1;
        p.ML = v & 15;
        break;
    }
    case 2:
        mod.KL = v >> 6;
        mod.TL = v & 63;
        break;
    case 3:
        car.KL = v >> 6;
        car.WF = (v >> 4) & 1;
        mod.WF = (v >> 3) & 1;
        mod.FB = v & 7;
        break;
    case 4:
    case 5:
        pair[index - 4].AR = v >> 4;
        pair[index - 4].DR = v & 15;
        break;
    case 6:
    case 7:
        pair[index - 6].SL = v >> 4;
        pair[index - 6].RR = v & 15;
        break;
    }
}

void Unsettle(OpllState& opll) {
    opll.vibratoUsed = 0;
    opll.tremoloUsed = 0;
    opll.settled = 0;
    opll.settledSum = 0;
    opll.stillKnown = 0;
}

inline const OpllPatch& PatchOf(const OpllState& opll, const OpllSlot& slot) {
    return opll.instruments[slot.patch >> 1][slot.patch & 1];
}

// The patch values the sample path reads, copied into the slot: whatever
// changes a slot's patch or a patch's bytes takes them anew.
void TakePatchValues(const OpllState& opll, OpllSlot& slot) {
    const OpllPatch& p = PatchOf(opll, slot);
    slot.envelopeLimit = 0;
    slot.patchAM = uint32_t(p.AM);
    slot.patchPM = uint32_t(p.PM);
    slot.patchFeedback = p.FB ? 1 << p.FB : 0;
    slot.patchEG = uint32_t(p.EG);
    slot.patchSustain = OpllModuleTables.sustainLevel[p.SL];
}

void PlayInstrument(OpllState& opll, int ch, uint32_t instrument) {
    OpllChannel& c = opll.channels[ch];
    c.instrument = instrument;
    opll.slots[c.modulator].patch = 2 * instrument;
    opll.slots[c.carrier].patch = 2 * instrument + 1;
    TakePatchValues(opll, opll.slots[c.modulator]);
    TakePatchValues(opll, opll.slots[c.carrier]);
}

void KeyOn(OpllState& opll, int s) {
    OpllSlot& slot = opll.slots[s];
    slot.envelopeState = EG_ATTACK;
    slot.envelopePhase = 0;
    slot.phase = 0;
    OpllRefreshSlot(opll, slot);
}

// A release from inside the attack starts from the level the attack reached.
void KeyOff(OpllState& opll, int s) {
    OpllSlot& slot = opll.slots[s];
    if (slot.envelopeState == EG_ATTACK)
        slot.envelopePhase = uint32_t(OpllModuleTables.attackCurve[slot.envelopePhase >> 15]) << 15;
    slot.envelopeState = EG_RELEASE;
    OpllRefreshSlot(opll, slot);
}

void ResetChannels(OpllState& opll) {
    for (int ch = 0; ch < OPLL_CHANNELS; ch++) {
        for (int s = 2 * ch; s < 2 * ch + 2; s++) {
            OpllSlot& slot = opll.slots[s];
            uint32_t type = slot.type;
            slot = OpllSlot{};
            slot.wave = OpllModuleTables.waveform[0];
            slot.type = type;
            slot.envelopePhase = 0x400000;
            slot.envelopeState = EG_READY;
        }
        PlayInstrument(opll, ch, 0);
    }
}

void WriteRhythm(OpllState& opll, uint8_t v) {
    const uint8_t* r = opll.registers;
    uint8_t* flag = opll.keyFlag;
    flag[12] = flag[13] = (r[0x26] >> 4) & 1;
    flag[14] = flag[15] = (r[0x27] >> 4) & 1;
    flag[16] = flag[17] = (r[0x28] >> 4) & 1;
    uint32_t mode = (v >> 5) & 1;
    if (mode != opll.rhythmMode) {
        opll.rhythmMode = mode;
        if (mode) {
            for (int ch = 6; ch < 9; ch++) PlayInstrument(opll, ch, uint32_t(ch + 10));
            opll.slots[SLOT_HH].type = opll.slots[SLOT_TOM].type = 1;
        } else {
            for (int ch = 6; ch < 9; ch++) PlayInstrument(opll, ch, r[0x30 + ch] >> 4);
            opll.slots[SLOT_HH].type = opll.slots[SLOT_TOM].type = 0;
            // Voices whose channel is not keyed fall silent at once, unless the
            // byte written keeps a bit of theirs set.
            const struct {
                int slot;
                uint8_t channelReg, bit;
            } silence[] = {{12, 0x26, 0x10}, {13, 0x26, 0x10}, {14, 0x27, 0x08},
                           {15, 0x27, 0x04}, {16, 0x28, 0x02}, {17, 0x28, 0x01}};
            for (auto s : silence)
                if (!(r[s.channelReg] & 0x10) && !(v & s.bit))
                    opll.slots[s.slot].envelopeState = EG_FINISH;
        }
    }
    if (opll.rhythmMode) {
        // Each voice: the slots it keys on and the one slot it keys off.
        const struct {
            uint8_t bit;
            int first, last, off;
        } voices[] = {{0x10, SLOT_BD_MOD, SLOT_BD_CAR, SLOT_BD_CAR},
                      {0x08, SLOT_SD, SLOT_SD, SLOT_SD},
                      {0x04, SLOT_TOM, SLOT_TOM, SLOT_TOM},
                      {0x02, SLOT_CYM, SLOT_CYM, SLOT_CYM},
                      {0x01, SLOT_HH, SLOT_HH, SLOT_HH}};
        for (auto voice : voices) {
            if (v & voice.bit) {
                for (int s = voice.first; s <= voice.last; s++)
                    if (!flag[s]) KeyOn(opll, s);
            } else if (flag[voice.off]) {
                KeyOff(opll, voice.off);
            }
        }
    }
    for (int s = 12; s < 18; s++) OpllRefreshSlot(opll, opll.slots[s]);
}

void WriteFnumLow(OpllState& opll, int ch, uint8_t v) {
    const OpllChannel& c = opll.channels[ch];
    OpllSlot& mod = opll.slots[c.modulator];
    OpllSlot& car = opll.slots[c.carrier];
    uint32_t fnum = v + (opll.registers[0x20 + ch] & 1u) * 256;
    mod.fnum = car.fnum = fnum;
    OpllRefreshSlot(opll, mod);
    OpllRefreshSlot(opll, car);
    const auto& noise = OpllModuleTables.noiseStep;
    if (ch == 7) opll.noiseAStep = noise[fnum][(opll.registers[0x27] >> 1) & 7];
    if (ch == 8) opll.noiseBStep = noise[fnum][(opll.registers[0x28] >> 1) & 7];
}

// Block, key and sustain. The key flags come from the register's previous
// value, so a second write with the key bit set does not restart the note.
void WriteBlockKey(OpllState& opll, int ch, uint8_t v) {
    const OpllChannel& c = opll.channels[ch];
    OpllSlot& mod = opll.slots[c.modulator];
    OpllSlot& car = opll.slots[c.carrier];
    uint8_t previous = opll.registers[0x20 + ch];
    uint32_t fnum = (v & 1u) * 256 + opll.registers[0x10 + ch];
    uint32_t block = (v >> 1) & 7;
    mod.fnum = car.fnum = fnum;
    mod.block = car.block = block;
    uint8_t* flag = opll.keyFlag;
    flag[c.modulator] = flag[c.carrier] = (previous >> 4) & 1;
    if (ch == 7) opll.noiseAStep = OpllModuleTables.noiseStep[fnum][block];
    if (ch == 8) opll.noiseBStep = OpllModuleTables.noiseStep[fnum][block];
    if (opll.rhythmMode) {
        uint8_t rhythm = opll.registers[0x0E];
        if (ch == 6) {
            flag[c.modulator] |= (rhythm >> 4) & 1;
            flag[c.carrier] |= (rhythm >> 4) & 1;
        } else if (ch == 7) {
            flag[c.modulator] |= rhythm & 1;
            flag[c.carrier] |= (rhythm >> 3) & 1;
        } else if (ch == 8) {
            flag[c.modulator] |= (rhythm >> 2) & 1;
            flag[c.carrier] |= (rhythm >> 1) & 1;
        }
    }
    if ((v ^ previous) & 0x20) {
        car.sustainFlag = (v >> 5) & 1;
        if (mod.type == 1) mod.sustainFlag = (v >> 5) & 1;
    }
    if (v & 0x10) {
        if (!flag[c.modulator]) KeyOn(opll, int(c.modulator));
        if (!flag[c.carrier]) KeyOn(opll, int(c.carrier));
    } else if (flag[c.carrier]) {
        KeyOff(opll, int(c.carrier)); // the modulator runs on with its envelope
    }
    OpllRefreshSlot(opll, mod);
    OpllRefreshSlot(opll, car);
}

void WriteInstrumentVolume(OpllState& opll, int ch, uint8_t v) {
    const OpllChannel& c = opll.channels[ch];
    OpllSlot& mod = opll.slots[c.modulator];
    OpllSlot& car = opll.slots[c.carrier];
    if (!opll.rhythmMode || ch < 6) {
        PlayInstrument(opll, ch, v >> 4);
    } else if (ch != 6) {
        mod.volume = (v >> 4) * 4u; // hi-hat or tom-tom
    }
    car.volume = (v & 15u) * 4;
    OpllRefreshSlot(opll, mod);
    OpllRefreshSlot(opll, car);
}

// The envelope level e (0..128) of one slot for this sample. Only the state
// changes go back to the patch (for DR and RR).
inline uint32_t EnvelopeLevel(const OpllState& opll, OpllSlot& s) {
    const OpllTables& t = OpllModuleTables;
    switch (s.envelopeState) {
    case EG_ATTACK:
        s.envelopePhase += s.envelopeStep;
        if (s.envelopePhase & 0x400000) {
            s.envelopeState = EG_DECAY;
            s.envelopePhase = 0;
            s.envelopeStep = t.decayStep[PatchOf(opll, s).DR][s.rateScale];
            return 0;
        }
        return uint32_t(t.attackCurve[s.envelopePhase >> 15]);
    case EG_DECAY: {
        s.envelopePhase += s.envelopeStep;
        uint32_t sustain = s.patchSustain;
        if (s.envelopePhase >= sustain) {
            s.envelopePhase = sustain;
            if (s.patchEG) {
                s.envelopeState = EG_HOLD;
                s.envelopeStep = 0;
            } else {
                s.envelopeState = EG_SUSTAIN;
                s.envelopeStep = t.decayStep[PatchOf(opll, s).RR][s.rateScale];
            }
        }
        return s.envelopePhase >> 15;
    }
    case EG_HOLD:
        // The user instrument can turn percussive under a held note.
        if (!s.patchEG) {
            s.envelopeState = EG_SUSTAIN;
            s.envelopeStep = t.decayStep[PatchOf(opll, s).RR][s.rateScale];
        }
        return s.envelopePhase >> 15;
    case EG_SUSTAIN:
    case EG_RELEASE: {
        s.envelopePhase += s.envelopeStep;
        uint32_t e = s.envelopePhase >> 15;
        if (e > 127) {
            s.envelopeState = EG_FINISH;
            return 127;
        }
        return e;
    }
    default: return 127;
    }
}

// One whole envelope step of a slot, with its run and limit taken for the samples after it:
// the level stays until the phase reaches the next level (dB step pair) or the decay reaches
// the sustain level; a held or idle envelope stays as it is. Out of line: it runs only when
// the level may change. A melodic channel whose carrier has just finished is settled from its
// next sample on.
// The envelope out (dB steps) of a slot whose envelope is at level, and its exponential table.
inline uint32_t TakeEnvelopeOut(OpllSlot& s, uint32_t level) {
    uint32_t out = 2 * (level + s.totalLevel) + s.tremolo;
    out = out < 255 ? out : 255;
    s.envelopeOut = out;
    s.envelopeExp = OpllModuleTables.exponential + (out < 255 ? out : 256);
    return out;
}

[[gnu::noinline]] uint32_t EnvelopeStep(OpllState& opll, OpllSlot& s) {
    const uint32_t out = TakeEnvelopeOut(s, EnvelopeLevel(opll, s));
    const uint32_t phase = s.envelopePhase;
    uint32_t run = s.envelopeStep, limit = ((phase >> 15) + 1) << 15;
    switch (s.envelopeState) {
    case EG_ATTACK: limit = uint32_t(OpllModuleTables.attackNext[phase >> 15]) << 15; break;
    case EG_SUSTAIN:
    case EG_RELEASE:
        // A held note at sustain level 15 that turns percussive starts its sustain at level 128:
        // it finishes on its next sample.
        limit = std::min(limit, 128u << 15);
        break;
    case EG_DECAY: limit = std::min(limit, s.patchSustain); break;
    case EG_FINISH: {
        const uint32_t index = uint32_t(&s - opll.slots), ch = index >> 1;
        if ((index & 1) && (!opll.rhythmMode || ch < 6)) opll.settled |= 1u << ch;
        run = 0, limit = ~0u;
        break;
    }
    default: run = 0, limit = ~0u; break; // held (until a write changes the patch) or idle
    }
    s.envelopeRun = run;
    s.envelopeLimit = limit;
    return out;
}

// Envelope out of one slot for this sample.
inline uint32_t Envelope(OpllState& opll, OpllSlot& s) {
    const uint32_t phase = s.envelopePhase + s.envelopeRun;
    if (phase < s.envelopeLimit) [[likely]] {
        s.envelopePhase = phase;
        return s.envelopeOut;
    }
    return EnvelopeStep(opll, s);
}

// The same as the exponential table from the index the two-operator channels add to the
// waveform's: silence as 256, which takes either half of the waveform to the table's silent part.
inline const int32_t* EnvelopeExp(OpllState& opll, OpllSlot& s) {
    const uint32_t phase = s.envelopePhase + s.envelopeRun;
    if (phase < s.envelopeLimit) [[likely]] {
        s.envelopePhase = phase;
        return s.envelopeExp;
    }
    EnvelopeStep(opll, s);
    return s.envelopeExp;
}

inline uint32_t AdvancePhase(OpllSlot& s) {
    uint32_t phase = s.phase + s.vibratoStep;
    s.phase = phase;
    return phase >> 23;
}

// Envelope and phase of a slot whose output follows its own phase: returns the
// phase out, and the envelope out in eo.
inline uint32_t ToneSlot(OpllState& opll, OpllSlot& s, uint32_t& eo) {
    eo = Envelope(opll, s);
    return AdvancePhase(s);
}

// One two-operator channel: the modulator's averaged output shifts the
// carrier's phase. Returns the carrier's averaged output.
[[gnu::always_inline]] inline int32_t ChannelSample(OpllState& opll, OpllSlot& mod, OpllSlot& car) {
    int32_t previous = mod.output[0];
    mod.output[1] = previous;
    const int32_t* eo = EnvelopeExp(opll, mod);
    uint32_t position = AdvancePhase(mod);
    // The feedback's shift (8 - FB) as a factor 1 << FB and a shift of 8 (0 without feedback).
    int32_t f = (mod.feedback * mod.patchFeedback) >> 8;
    int32_t out = eo[mod.wave[(int32_t(position) + f) & 511]];
    mod.output[0] = out;
    int32_t modulation = (previous + out) >> 1;
    mod.feedback = modulation;

    previous = car.output[0];
    car.output[1] = previous;
    eo = EnvelopeExp(opll, car);
    position = AdvancePhase(car);
    out = eo[car.wave[(int32_t(position) + modulation) & 511]];
    car.output[0] = out;
    return (previous + out) >> 1;
}

// One sample of the melodic channels in mask, none with a finished carrier (those are settled).
// Out of line, so that the loop has the registers to itself.
[[gnu::noinline]] int32_t MovingChannels(OpllState& opll, uint32_t run) {
    int32_t sum = 0;
    OpllSlot* mod = opll.slots;
    if ((run & (run + 1)) == 0) {
        // Channels 0 to n - 1, the usual case: no bit to test.
        for (OpllSlot* const end = mod + 2 * (32 - std::countl_zero(run)); mod != end; mod += 2)
            sum += ChannelSample(opll, *mod, mod[1]);
        return sum;
    }
    for (; run; mod += 2, run >>= 1)
        if (run & 1) sum += ChannelSample(opll, *mod, mod[1]);
    return sum;
}

// Each slot's phase step under this vibrato factor: the factor changes every dozen samples or
// so, a slot's step or vibrato only on a write.
[[gnu::noinline]] void TakeVibrato(OpllState& opll, uint32_t vibrato) {
    for (OpllSlot& s : opll.slots)
        s.vibratoStep = (s.patchPM ? (s.phaseStep * vibrato) >> 8 : s.phaseStep) << 14;
    opll.vibratoUsed = vibrato;
}

// Each slot's tremolo under this depth (0 for a patch without tremolo).
[[gnu::noinline]] void TakeTremolo(OpllState& opll, uint32_t tremolo) {
    for (OpllSlot& s : opll.slots) {
        s.tremolo = s.patchAM ? tremolo : 0;
        if (s.patchAM) s.envelopeLimit = 0; // its envelope out anew on its next sample
    }
    opll.tremoloUsed = tremolo + 1;
}

// Channels that neither the LFOs nor their phase steps move (both slots without a phase step
// or tremolo): these change only on a register write. The melodic channels whose carrier has
// finished are settled: such a channel stays silent, its modulator unmoved, until a write keys
// it again.
void FindStillChannels(OpllState& opll) {
    uint32_t still = 0, vibrato = 0, tremolo = 0;
    const uint32_t melodic = opll.rhythmMode ? 6 : OPLL_CHANNELS;
    for (uint32_t ch = 0; ch < OPLL_CHANNELS; ch++) {
        const OpllSlot& mod = opll.slots[2 * ch];
        const OpllSlot& car = opll.slots[2 * ch + 1];
        if ((mod.phaseStep | car.phaseStep | mod.patchAM | car.patchAM) == 0) still |= 1u << ch;
        if (ch < melodic && car.envelopeState == EG_FINISH) opll.settled |= 1u << ch;
        vibrato |= (mod.patchPM | car.patchPM) << ch;
        tremolo |= (mod.patchAM | car.patchAM) << ch;
    }
    opll.still = still;
    opll.vibratoChannels = vibrato;
    opll.tremoloChannels = tremolo;
    opll.stillKnown = 1;
}

// One sample of the still melodic channels in mask, each marked settled when its envelopes do
// not move either and the sample left its slots as they were: its next sample depends on its
// two slot records alone, so they stay so. Out of line: it runs only while channels come to
// rest.
[[gnu::noinline]] int32_t SettleChannels(OpllState& opll, uint32_t mask) {
    int32_t sum = 0;
    for (uint32_t ch = 0; mask; ch++, mask >>= 1) {
        if (!(mask & 1)) continue;
        OpllSlot& mod = opll.slots[2 * ch];
        OpllSlot& car = opll.slots[2 * ch + 1];
        if (car.envelopeState == EG_FINISH) {
            opll.settled |= 1u << ch;
            continue;
        }
        const bool steady = (mod.envelopeStep | car.envelopeStep) == 0;
        const OpllSlot before[2] = {mod, car};
        int32_t out = ChannelSample(opll, mod, car);
        sum += out;
        if (steady && std::memcmp(before, &mod, sizeof before) == 0) {
            opll.settled |= 1u << ch;
            opll.settledSum += out;
        }
    }
    return sum;
}

// The noise generators after one more sample: the shift register's new value and the two
// phases as they were before their wrap (the rhythm voices read bits above it).
struct Noise {
    uint32_t shift, a, b;
};
inline Noise NextNoise(OpllState& opll) {
    uint32_t shift = opll.noiseShift;
    if (shift & 1) shift ^= 0x12000;
    shift >>= 1;
    opll.noiseShift = shift;
    const uint32_t a = opll.noiseAPhase + opll.noiseAStep;
    opll.noiseAPhase = a & 0x1FFFF;
    const uint32_t b = opll.noiseBPhase + opll.noiseBStep;
    opll.noiseBPhase = b & 0x7FFF;
    return {shift, a, b};
}

// The noise generators moved on by n samples at once.
void SkipNoise(OpllState& opll, uint32_t n) {
    opll.noiseAPhase = (opll.noiseAPhase + n * opll.noiseAStep) & 0x1FFFF;
    opll.noiseBPhase = (opll.noiseBPhase + n * opll.noiseBStep) & 0x7FFF;
    const uint32_t* const skip = OpllModuleTables.noiseSkip;
    uint32_t shift = opll.noiseShift;
    for (; n >= 8; n -= 8) shift = (shift >> 8) ^ skip[shift & 255];
    for (; n > 0; n--) shift = (shift & 1 ? shift ^ 0x12000 : shift) >> 1;
    opll.noiseShift = shift;
}

// The samples up to most, from a first one whose LFO phase is phase, whose phases give the
// table value of the first one.
inline int LfoStretch(uint32_t phase, uint32_t step, const int32_t* table, const uint8_t* runs,
                      int most) {
    const int32_t value = table[phase >> 8];
    for (int len = 0;;) {
        const uint32_t run = runs[phase & 255];
        len += int(run);
        if (len >= most) return most;
        phase = (phase + run * step) & 0xFFFF;
        if (table[phase >> 8] != value) return len;
    }
}

// One sample of the five rhythm voices (bass drum, hi-hat, snare drum, tom-tom, top cymbal),
// before the rhythm section's factor of 2, with the noise of this sample.
[[gnu::always_inline]] inline int32_t RhythmSample(OpllState& opll, const Noise& noise) {
    const OpllTables& t = OpllModuleTables;
    const int32_t* const exp = t.exponential;
    OpllSlot* slots = opll.slots;
    int32_t r = 0;
    // The noise offsets in dB steps added to the voices' attenuation.
    const uint32_t whiteNoise = noise.shift & 1 ? 0x20 : 0x220;
    const uint32_t noiseA = noise.a & 0x1800 ? 0x10 : 0x210;
    const uint32_t noiseB = noise.b & 0x5000 ? 0x10 : 0x210;
    // The hi-hat's and cymbal's phases run on whatever their envelopes do.
    AdvancePhase(slots[SLOT_HH]);
    AdvancePhase(slots[SLOT_CYM]);
    if (slots[SLOT_BD_CAR].envelopeState != EG_FINISH)
        r += ChannelSample(opll, slots[SLOT_BD_MOD], slots[SLOT_BD_CAR]);
    OpllSlot& hh = slots[SLOT_HH];
    if (hh.envelopeState != EG_FINISH) {
        uint32_t e = Envelope(opll, hh);
        if (e != 255) r += (exp[e + whiteNoise] + exp[e + noiseA] + exp[e + noiseB]) >> 2;
    }
    OpllSlot& sd = slots[SLOT_SD];
    if (sd.envelopeState != EG_FINISH) {
        uint32_t e;
        uint32_t position = ToneSlot(opll, sd, e);
        if (e != 255) {
            int32_t tone = position & 0x100 ? exp[e] : exp[e + 512];
            r += (tone + exp[e + whiteNoise]) >> 1;
        }
    }
    OpllSlot& tom = slots[SLOT_TOM];
    if (tom.envelopeState != EG_FINISH) {
        uint32_t e;
        uint32_t position = ToneSlot(opll, tom, e);
        if (e != 255) r += exp[t.waveform[tom.waveform][position] + e];
    }
    OpllSlot& cym = slots[SLOT_CYM];
    if (cym.envelopeState != EG_FINISH) {
        uint32_t e = Envelope(opll, cym);
        if (e != 255) r += (exp[e + noiseA] + exp[e + noiseB]) >> 1;
    }
    return r;
}

// The most samples one stretch of a block runs: its accumulator holds this many.
constexpr int STRETCH = 256;

// How many of the next m samples (m <= STRETCH) a slot's envelope stays on its fast path of
// Envelope (the phase moved on by the run, below the limit), at most m. The quotient is below
// 256, so eight steps of long division find it.
inline uint32_t FastSamples(const OpllSlot& s, uint32_t m) {
    const uint32_t phase = s.envelopePhase, run = s.envelopeRun, limit = s.envelopeLimit;
    if (phase + run >= limit) return 0;
    if (run == 0) return m;
    uint32_t room = limit - 1 - phase; // the samples q with q x run <= room
    if (room >= uint64_t(m) * run) return m;
    uint32_t q = 0;
    for (int bit = 7; bit >= 0; bit--)
        if ((room >> bit) >= run) {
            room -= run << bit;
            q |= 1u << bit;
        }
    return q;
}

// The envelope step of a slot at a sample where its fast path ends, and how many of the next
// samples (at most left) take the fast path again. An attack that goes on takes its next level
// here as EnvelopeStep would, without the call: it changes every few samples.
[[gnu::noinline]] uint32_t StepEnvelope(OpllState& opll, OpllSlot& s, uint32_t left) {
    const OpllTables& t = OpllModuleTables;
    const uint32_t phase = s.envelopePhase + s.envelopeStep;
    if (s.envelopeState == EG_ATTACK && !(phase & 0x400000)) {
        s.envelopePhase = phase;
        TakeEnvelopeOut(s, uint32_t(t.attackCurve[phase >> 15]));
        s.envelopeRun = s.envelopeStep;
        s.envelopeLimit = uint32_t(t.attackNext[phase >> 15]) << 15;
    } else {
        EnvelopeStep(opll, s);
    }
    return FastSamples(s, left);
}

// FastSamples out of line, for the start of a stretch.
[[gnu::noinline]] uint32_t FastSamplesOf(const OpllSlot& s, uint32_t m) {
    return FastSamples(s, m);
}

// One moving melodic channel (mod and the carrier after it) across len samples, added to acc,
// with the feedback shift (8 - FB) a constant: the slots' phases, outputs and feedback in
// locals, in runs of samples in which neither envelope reaches its next change; each run's
// first sample takes the envelope steps that are due there (EnvelopeStep, as Envelope takes
// it, which touches only the envelope's values). A carrier that finishes settles its channel,
// which gives nothing from the next sample on.
template <int FB>
[[gnu::noinline]] void ChannelStretch(OpllState& opll, OpllSlot* mod, int32_t* acc, uint32_t len) {
    OpllSlot& car = mod[1];
    uint32_t p0 = mod->phase, p1 = car.phase;
    const uint32_t v0 = mod->vibratoStep, v1 = car.vibratoStep;
    const int32_t *const w0 = mod->wave, *const w1 = car.wave;
    int32_t fb = mod->feedback, m0 = mod->output[0], m1 = mod->output[1];
    int32_t c0 = car.output[0], c1 = car.output[1];
    const int32_t *x0 = mod->envelopeExp, *x1 = car.envelopeExp;
    // One sample: the modulator's and carrier's outputs into mOut and cOut (their previous ones
    // in mPrev and cPrev), the phase's top 9 bits plus a modulation taken by shifting the
    // modulation up into them, so that the sum wraps by itself.
    auto sample = [&](int32_t mPrev, int32_t& mOut, int32_t cPrev, int32_t& cOut, int32_t* a) {
        p0 += v0;
        const int32_t f = FB ? fb >> (8 - FB) : 0;
        mOut = x0[w0[(p0 + (uint32_t(f) << 23)) >> 23]];
        fb = (mPrev + mOut) >> 1;
        p1 += v1;
        cOut = x1[w1[(p1 + (uint32_t(fb) << 23)) >> 23]];
        *a += (cPrev + cOut) >> 1;
    };
    // The samples from j on in which each envelope stays on its fast path.
    uint32_t fast0 = FastSamplesOf(*mod, len), fast1 = FastSamplesOf(car, len);
    for (uint32_t j = 0; j < len;) {
        if (fast1 == 0 && fast0 != 0 && car.envelopeState == EG_ATTACK) {
            // The carrier's attack, which reaches a new level every few samples, taken sample
            // by sample while the modulator's envelope stays as it is: each new level as
            // EnvelopeStep takes it. The attack's end is left to EnvelopeStep.
            const OpllTables& t = OpllModuleTables;
            const uint32_t step = car.envelopeStep, base = 2 * car.totalLevel + car.tremolo;
            uint32_t phase = car.envelopePhase, limit = car.envelopeLimit, out = car.envelopeOut;
            auto envelope = [&] {
                const uint32_t next = phase + step;
                if (next >= limit) {
                    if (next & 0x400000) return false;
                    const uint32_t index = next >> 15;
                    out = std::min(2 * uint32_t(t.attackCurve[index]) + base, 255u);
                    x1 = t.exponential + (out < 255 ? out : 256);
                    limit = uint32_t(t.attackNext[index]) << 15;
                }
                phase = next;
                return true;
            };
            x0 = mod->envelopeExp;
            int32_t* const a = acc + j;
            const uint32_t most = std::min(fast0, len - j);
            uint32_t n = 0;
            // Two samples a turn, as below.
            for (;;) {
                if (n == most || !envelope()) break;
                sample(m0, m1, c0, c1, a + n++);
                if (n == most || !envelope()) {
                    std::swap(m0, m1);
                    std::swap(c0, c1);
                    break;
                }
                sample(m1, m0, c1, c0, a + n++);
            }
            car.envelopePhase = phase;
            car.envelopeLimit = limit;
            car.envelopeRun = step;
            car.envelopeOut = out;
            car.envelopeExp = x1;
            mod->envelopePhase += n * mod->envelopeRun;
            fast0 -= n;
            j += n;
            if (j == len) break;
            // At the attack's end the carrier takes the step below.
            if (n == most) fast1 = FastSamplesOf(car, len - j);
        }
        uint32_t k = std::min(fast0, fast1), first = 0;
        if (k == 0) {
            // Sample j takes an envelope step: its envelopes here, the run after it.
            const uint32_t left = len - j - 1;
            if (fast0 == 0) {
                fast0 = StepEnvelope(opll, *mod, left);
            } else {
                mod->envelopePhase += mod->envelopeRun;
                fast0--;
            }
            if (fast1 == 0) {
                fast1 = StepEnvelope(opll, car, left);
                if (car.envelopeState == EG_FINISH) fast1 = 0;
            } else {
                car.envelopePhase += car.envelopeRun;
                fast1--;
            }
            k = std::min(fast0, fast1);
            first = 1;
        }
        mod->envelopePhase += k * mod->envelopeRun;
        car.envelopePhase += k * car.envelopeRun;
        fast0 -= k, fast1 -= k;
        x0 = mod->envelopeExp;
        x1 = car.envelopeExp;
        // Two samples a turn, the outputs taking turns in the two pairs of locals (m0 and c0
        // the last outputs between turns).
        int32_t* a = acc + j;
        const uint32_t count = first + k;
        j += count;
        if (count & 1) {
            sample(m0, m1, c0, c1, a++);
            std::swap(m0, m1);
            std::swap(c0, c1);
        }
        for (int32_t* const end = a + (count & ~1u); a != end; a += 2) {
            sample(m0, m1, c0, c1, a);
            sample(m1, m0, c1, c0, a + 1);
        }
        if (car.envelopeState == EG_FINISH) break;
    }
    mod->phase = p0;
    car.phase = p1;
    mod->feedback = fb;
    mod->output[0] = m0;
    mod->output[1] = m1;
    car.output[0] = c0;
    car.output[1] = c1;
}

// The channel stretch for a modulator's feedback (1 << FB, 0 without).
using Stretch = void (*)(OpllState&, OpllSlot*, int32_t*, uint32_t);
inline Stretch StretchFor(int32_t feedback) {
    switch (feedback) {
    case 1 << 1: return ChannelStretch<1>;
    case 1 << 2: return ChannelStretch<2>;
    case 1 << 3: return ChannelStretch<3>;
    case 1 << 4: return ChannelStretch<4>;
    case 1 << 5: return ChannelStretch<5>;
    case 1 << 6: return ChannelStretch<6>;
    case 1 << 7: return ChannelStretch<7>;
    default: return ChannelStretch<0>;
    }
}

// The rhythm section across len samples, added to acc, the noise moving once a sample.
[[gnu::noinline]] void RhythmStretch(OpllState& opll, int32_t* acc, uint32_t len) {
    for (uint32_t j = 0; j < len; j++) acc[j] += 2 * RhythmSample(opll, NextNoise(opll));
}

// A still melodic channel across len samples, added to acc: the single steps' SettleChannels
// for it at each sample. Once it has come to rest, its output joins settledSum and is added to
// the rest of the stretch.
[[gnu::noinline]] void SettleStretch(OpllState& opll, uint32_t ch, int32_t* acc, uint32_t len) {
    OpllSlot& mod = opll.slots[2 * ch];
    OpllSlot& car = opll.slots[2 * ch + 1];
    for (uint32_t j = 0; j < len; j++) {
        // Only a channel whose envelopes do not move can come to rest: the records before the
        // sample are kept for it alone.
        const bool steady = (mod.envelopeStep | car.envelopeStep) == 0;
        OpllSlot before[2];
        if (steady) std::memcpy(before, &mod, sizeof before);
        const int32_t out = ChannelSample(opll, mod, car);
        acc[j] += out;
        // A carrier that finishes has settled its channel (which gives nothing from here on).
        if (car.envelopeState == EG_FINISH) return;
        if (steady && std::memcmp(before, &mod, sizeof before) == 0) {
            opll.settled |= 1u << ch;
            opll.settledSum += out;
            while (++j < len) acc[j] += out;
            return;
        }
    }
}

} // namespace

void OpllBuildTables(uint32_t clock, uint32_t rate) {
    OpllTables& t = OpllModuleTables;
    // A rate of 0 would make every increment infinite; the chip's own rate
    // stands in for it.
    t.clock = clock;
    t.rate = rate ? rate : OPLL_NATIVE_RATE;
    uint32_t chipRate = clock / 72 ? clock / 72 : 1;
    t.vibratoStep = RateAdjust(6.4 * 65536 / chipRate);
    t.tremoloStep = RateAdjust(3.7 * 65536 / chipRate);

    // The tremolo depth is the double just below 6.4, as the table has always
    // been computed: entries that land on a whole number depend on it.
    const double tremoloDepth = std::bit_cast<double>(uint64_t(0x4019999999999999));
    for (int i = 0; i < 256; i++) {
        double s = std::sin(2 * PI * i / 256);
        t.vibrato[i] = int32_t(256 * std::pow(2.0, s * 13.75 / 1200));
        t.tremolo[i] = int32_t((1 + s) * tremoloDepth);
    }

    for (uint32_t low = 0; low < 256; low++) {
        const auto run = [low](uint32_t step) {
            return uint8_t(step == 0 ? 255 : std::min<uint32_t>((255 - low) / step + 1, 255));
        };
        t.vibratoRun[low] = run(t.vibratoStep);
        t.tremoloRun[low] = run(t.tremoloStep);
        uint32_t shift = low;
        for (int k = 0; k < 8; k++) shift = (shift & 1 ? shift ^ 0x12000 : shift) >> 1;
        t.noiseSkip[low] = shift;
    }

    t.exponential[0] = 2047;
    for (int i = 1; i < 256; i++)
        t.exponential[i] = int16_t(2047 * std::pow(10.0, -0.1875 * i / 20));
    for (int i = 256; i < 512; i++) t.exponential[i] = 0;
    for (int i = 0; i < 512; i++) t.exponential[512 + i] = int16_t(-t.exponential[i]);

    t.attackCurve[0] = 128;
    for (int i = 1; i < 128; i++) {
        double a = 127 - 128 * std::log(double(i)) / std::log(128.0);
        t.attackCurve[i] = a < 0 ? 0 : int16_t(uint32_t(a));
    }
    for (int i = 127, next = 128; i >= 0; i--) {
        t.attackNext[i] = uint8_t(next);
        if (i > 0 && t.attackCurve[i - 1] != t.attackCurve[i]) next = i;
    }

    int32_t* full = t.waveform[0];
    for (int i = 0; i < 128; i++) {
        double s = std::sin(2 * PI * i / 512);
        int v = 255;
        if (s != 0) {
            double db = -20 * std::log10(s) / 0.1875;
            v = db > 254 ? 255 : int(db);
        }
        full[i] = int16_t(v);
        full[255 - i] = int16_t(v);
    }
    for (int i = 0; i < 256; i++) full[256 + i] = int16_t(full[i] + 512);
    for (int i = 0; i < 512; i++) t.waveform[1][i] = i < 256 ? full[i] : full[0];

    static const int keyScaleBase[16] = {0,  18, 24, 27, 30, 32, 33, 35,
                                         36, 37, 38, 39, 39, 40, 41, 42};
    for (int f = 0; f < 16; f++)
        for (int block = 0; block < 8; block++)
            for (int level = 0; level < 64; level++)
                for (int kl = 0; kl < 4; kl++) {
                    int tl = keyScaleBase[f] - 6 * (7 - block);
                    uint32_t v = uint32_t(level) * 2;
                    if (kl != 0 && tl > 0) v += uint32_t((tl >> (3 - kl)) / 0.375);
                    t.totalLevel[f][block][level][kl] = v;
                }

    for (uint32_t high = 0; high < 2; high++)
        for (uint32_t block = 0; block < 8; block++) {
            t.rateScale[high][block][0] = block >> 1;
            t.rateScale[high][block][1] = block * 2 + high;
        }

    static const uint32_t multiple[16] = {1,  2,  4,  6,  8,  10, 12, 14,
                                          16, 18, 20, 20, 24, 24, 30, 30};
    for (int ml = 0; ml < 16; ml++) t.multiple[ml] = multiple[ml];
    for (uint32_t fnum = 0; fnum < 512; fnum++)
        for (uint32_t block = 0; block < 8; block++) {
            for (int ml = 0; ml < 16; ml++)
                t.phaseStep[fnum][block][ml] = RateAdjust(((fnum * multiple[ml]) << block) >> 2);
            t.noiseStep[fnum][block] = RateAdjust(fnum << block);
        }

    for (int rate = 0; rate < 16; rate++)
        for (int rs = 0; rs < 16; rs++) {
            int m = rate + (rs >> 2) < 15 ? rate + (rs >> 2) : 15;
            if (rate == 0)
                t.attackStep[rate][rs] = 0;
            else if (rate == 15)
                t.attackStep[rate][rs] = 0x400000;
            else
                t.attackStep[rate][rs] = RateAdjust(double((3 * (rs & 3) + 12) << (m + 1)));
            t.decayStep[rate][rs] = rate == 0 ? 0 : RateAdjust(double(((rs & 3) + 4) << (m - 1)));
        }

    for (int sl = 0; sl < 16; sl++) t.sustainLevel[sl] = sl == 15 ? 1u << 22 : uint32_t(sl) << 18;

    for (int i = 0; i < OPLL_INSTRUMENTS; i++) {
        t.builtIn[i][0] = t.builtIn[i][1] = OpllPatch{};
        for (unsigned b = 0; b < 8; b++)
            DecodeInstrumentByte(t.builtIn[i], b, OPLL_BUILT_IN_SET[i][b]);
    }
}

void OpllRefreshSlot(OpllState& opll, OpllSlot& slot) {
    const OpllTables& t = OpllModuleTables;
    Unsettle(opll);
    slot.envelopeLimit = 0;
    const OpllPatch& p = PatchOf(opll, slot);
    slot.phaseStep = t.phaseStep[slot.fnum][slot.block][p.ML];
    uint32_t level = slot.type == 0 ? uint32_t(p.TL) : slot.volume;
    slot.totalLevel = t.totalLevel[slot.fnum >> 5][slot.block][level][p.KL];
    slot.rateScale = t.rateScale[slot.fnum >> 8][slot.block][p.KR];
    slot.waveform = p.WF ? 1 : 0;
    slot.wave = t.waveform[slot.waveform];
    TakePatchValues(opll, slot);
    switch (slot.envelopeState) {
    case EG_ATTACK: slot.envelopeStep = t.attackStep[p.AR][slot.rateScale]; break;
    case EG_DECAY: slot.envelopeStep = t.decayStep[p.DR][slot.rateScale]; break;
    case EG_SUSTAIN: slot.envelopeStep = t.decayStep[p.RR][slot.rateScale]; break;
    case EG_RELEASE: {
        int rate = slot.sustainFlag ? 5 : p.EG ? p.RR : 7;
        slot.envelopeStep = t.decayStep[rate][slot.rateScale];
        break;
    }
    default: slot.envelopeStep = 0; break;
    }
}

int16_t OpllNextSample(OpllState& opll) {
    const OpllTables& t = OpllModuleTables;
    const uint32_t vibratoPhase = (opll.vibratoPhase + t.vibratoStep) & 0xFFFF;
    const uint32_t tremoloPhase = (opll.tremoloPhase + t.tremoloStep) & 0xFFFF;
    opll.vibratoPhase = vibratoPhase;
    opll.tremoloPhase = tremoloPhase;
    const Noise noise = NextNoise(opll);

    // Nine melodic channels at rest: their sum is the sample.
    int32_t sum = opll.settledSum;
    if (opll.settled == 0x1FF) return int16_t(std::clamp<int32_t>(sum, -32768, 32767));

    const uint32_t tremolo = uint32_t(t.tremolo[tremoloPhase >> 8]);
    const uint32_t vibrato = uint32_t(t.vibrato[vibratoPhase >> 8]);
    if (vibrato != opll.vibratoUsed) TakeVibrato(opll, vibrato);
    if (tremolo + 1 != opll.tremoloUsed) TakeTremolo(opll, tremolo);
    // The melodic channels still to run, one bit each: first those that something moves, then
    // those that may come to rest.
    if (!opll.stillKnown) FindStillChannels(opll);
    const uint32_t melodic = (opll.rhythmMode ? 0x3Fu : 0x1FFu) & ~opll.settled;
    if (uint32_t run = melodic & ~opll.still) sum += MovingChannels(opll, run);
    if (uint32_t still = melodic & opll.still) sum += SettleChannels(opll, still);
    if (opll.rhythmMode) sum += 2 * RhythmSample(opll, noise);
    return int16_t(std::clamp<int32_t>(sum, -32768, 32767));
}

void OpllRender(OpllState& opll, int16_t* out, int n) {
    const OpllTables& t = OpllModuleTables;
    int i = 0;
    while (i < n) {
        if (opll.settled == 0x1FF) {
            // Every melodic channel at rest: from here on each sample is settledSum and only the
            // LFO and noise counters move, so the rest of the block is taken in one step.
            const uint32_t left = uint32_t(n - i);
            opll.vibratoPhase = (opll.vibratoPhase + left * t.vibratoStep) & 0xFFFF;
            opll.tremoloPhase = (opll.tremoloPhase + left * t.tremoloStep) & 0xFFFF;
            SkipNoise(opll, left);
            const int16_t v = int16_t(std::clamp<int32_t>(opll.settledSum, -32768, 32767));
            for (; i < n; i++) out[i] = v;
            return;
        }
        if (!opll.stillKnown) FindStillChannels(opll);
        const uint32_t melodic = (opll.rhythmMode ? 0x3Fu : 0x1FFu) & ~opll.settled;
        const uint32_t still = melodic & opll.still;
        // The stretch: from this sample on as long as the LFO values that the moving slots
        // read stay as they are (the values taken at its first sample, as the single step
        // takes them). The others' vibrato and tremolo are taken anew when they next play;
        // those of the still channels have no effect.
        const uint32_t playing = (melodic & ~still) | (opll.rhythmMode ? 0x1C0u : 0);
        const bool vibratoMoves = playing & opll.vibratoChannels;
        const bool tremoloMoves = playing & opll.tremoloChannels;
        uint32_t vibratoPhase = (opll.vibratoPhase + t.vibratoStep) & 0xFFFF;
        uint32_t tremoloPhase = (opll.tremoloPhase + t.tremoloStep) & 0xFFFF;
        const int32_t vibrato = t.vibrato[vibratoPhase >> 8];
        const int32_t tremolo = t.tremolo[tremoloPhase >> 8];
        if (uint32_t(vibrato) != opll.vibratoUsed) TakeVibrato(opll, uint32_t(vibrato));
        if (uint32_t(tremolo) + 1 != opll.tremoloUsed) TakeTremolo(opll, uint32_t(tremolo));
        const int most = std::min(n - i, STRETCH);
        const int len = std::min(
            vibratoMoves ? LfoStretch(vibratoPhase, t.vibratoStep, t.vibrato, t.vibratoRun, most)
                         : most,
            tremoloMoves ? LfoStretch(tremoloPhase, t.tremoloStep, t.tremolo, t.tremoloRun, most)
                         : most);
        vibratoPhase = (vibratoPhase + uint32_t(len - 1) * t.vibratoStep) & 0xFFFF;
        tremoloPhase = (tremoloPhase + uint32_t(len - 1) * t.tremoloStep) & 0xFFFF;
        opll.vibratoPhase = vibratoPhase;
        opll.tremoloPhase = tremoloPhase;

        int32_t acc[STRETCH];
        const int32_t base = opll.settledSum;
        for (int j = 0; j < len; j++) acc[j] = base;
        OpllSlot* mod = opll.slots;
        for (uint32_t m = melodic & ~still; m; m >>= 1, mod += 2)
            if (m & 1) StretchFor(mod->patchFeedback)(opll, mod, acc, uint32_t(len));
        for (uint32_t m = still, ch = 0; m; m >>= 1, ch++)
            if (m & 1) SettleStretch(opll, ch, acc, uint32_t(len));
        if (opll.rhythmMode)
            RhythmStretch(opll, acc, uint32_t(len));
        else
            SkipNoise(opll, uint32_t(len));
        for (int j = 0; j < len; j++)
            out[i + j] = int16_t(std::clamp<int32_t>(acc[j], -32768, 32767));
        i += len;
    }
}

OpllState* OpllCreate() {
    OpllState* opll = new (std::nothrow) OpllState{};
    if (!opll) return nullptr;
    for (int ch = 0; ch < OPLL_CHANNELS; ch++) {
        opll->channels[ch].modulator = uint32_t(2 * ch);
        opll->channels[ch].carrier = uint32_t(2 * ch + 1);
        opll->slots[2 * ch].type = 0;
        opll->slots[2 * ch + 1].type = 1;
    }
    opll->noiseShift = 0xFFFF;
    ResetChannels(*opll);
    for (unsigned reg = 0; reg < 64; reg++) OpllWriteRegister(*opll, reg, 0);
    OpllLoadPatchSet(*opll);
    return opll;
}

void OpllResetChip(OpllState* opll) {
    if (!opll) return;
    Unsettle(*opll);
    opll->noiseShift = 0xFFFF;
    opll->vibratoPhase = opll->tremoloPhase = 0;
    opll->noiseAPhase = opll->noiseAStep = opll->noiseBPhase = opll->noiseBStep = 0;
    ResetChannels(*opll);
    // The register file keeps its old values during these writes, so a keyed
    // channel goes through a key-off.
    for (unsigned reg = 0; reg < 64; reg++) OpllWriteRegister(*opll, reg, 0);
}

void OpllLoadPatchSet(OpllState& opll) {
    Unsettle(opll);
    for (int i = 0; i < OPLL_INSTRUMENTS; i++)
        for (int op = 0; op < 2; op++)
            opll.instruments[i][op] = i == 0 ? OpllPatch{} : OpllModuleTables.builtIn[i][op];
    for (OpllSlot& slot : opll.slots) TakePatchValues(opll, slot);
}

void OpllWriteRegister(OpllState& opll, unsigned reg, uint8_t value) {
    Unsettle(opll);
    reg &= 63;
    if (reg < 8) {
        DecodeInstrumentByte(opll.instruments[0], reg, value);
        for (int ch = 0; ch < OPLL_CHANNELS; ch++) {
            if (opll.channels[ch].instrument != 0) continue;
            OpllRefreshSlot(opll, opll.slots[2 * ch]);
            OpllRefreshSlot(opll, opll.slots[2 * ch + 1]);
        }
    } else if (reg == 0x0E) {
        WriteRhythm(opll, value);
    } else if (reg >= 0x10 && reg <= 0x18) {
        WriteFnumLow(opll, int(reg - 0x10), value);
    } else if (reg >= 0x20 && reg <= 0x28) {
        WriteBlockKey(opll, int(reg - 0x20), value);
    } else if (reg >= 0x30 && reg <= 0x38) {
        WriteInstrumentVolume(opll, int(reg - 0x30), value);
    }
    opll.registers[reg] = value;
}

void OpllDestroy(OpllState* opll) {
    delete opll;
}

void OpllPortWrite(SoundChips& sound, uint8_t reg, uint8_t value) {
    if (!sound.opll) return;
    SoundLockGuard guard(sound);
    OpllWriteRegister(*sound.opll, reg, value);
}

namespace {

// The fields of the image. The instruments follow from the registers and the built-in set; the
// slots' steps, levels and rate scales and the noise steps follow from the rest and the tables.
template <class Slot, class V> void VisitSlot(Slot& s, V& v) {
    v(s.patch);
    v(s.type);
    v(s.feedback);
    v(s.output);
    v(s.waveform);
    // The phase as its 18 bits.
    if constexpr (std::is_const_v<Slot>) {
        v(uint32_t(s.phase >> 14));
    } else {
        uint32_t phase = 0;
        v(phase);
        s.phase = phase << 14;
    }
    v(s.fnum);
    v(s.block);
    v(s.volume);
    v(s.sustainFlag);
    v(s.envelopeState);
    v(s.envelopePhase);
    v(s.envelopeOut);
}

template <class Opll, class V> void VisitOpll(Opll& o, V& v) {
    v(o.registers);
    v(o.keyFlag);
    v(o.rhythmMode);
    v(o.vibratoPhase);
    v(o.tremoloPhase);
    v(o.noiseShift);
    v(o.noiseAPhase);
    v(o.noiseBPhase);
    for (auto& c : o.channels) v(c.instrument);
    for (auto& s : o.slots) VisitSlot(s, v);
}

} // namespace

size_t OpllSaveState(const OpllState& opll, uint8_t* out) {
    ChipStateWriter w{out};
    VisitOpll(opll, w);
    return w.size;
}

bool OpllLoadState(OpllState& opll, const uint8_t* in, size_t size) {
    if (size != OpllSaveState(opll, nullptr)) return false;
    OpllState o = opll;
    ChipStateReader r{in, size};
    VisitOpll(o, r);
    // The instruments as the registers make them (loading the set also reads each slot's patch,
    // so the patch numbers come into range first).
    Unsettle(o);
    for (OpllSlot& s : o.slots) s.patch = std::min<uint32_t>(s.patch, 2 * OPLL_INSTRUMENTS - 1);
    OpllLoadPatchSet(o);
    for (unsigned i = 0; i < 8; i++) DecodeInstrumentByte(o.instruments[0], i, o.registers[i]);
    o.rhythmMode &= 1;
    o.vibratoPhase &= 0xFFFF;
    o.tremoloPhase &= 0xFFFF;
    o.noiseShift &= 0x1FFFF;
    o.noiseAPhase &= 0x1FFFF;
    o.noiseBPhase &= 0x7FFF;
    for (uint8_t& k : o.keyFlag) k &= 1;
    for (int ch = 0; ch < OPLL_CHANNELS; ch++) {
        OpllChannel& c = o.channels[ch];
        c.instrument = std::min<uint32_t>(c.instrument, OPLL_INSTRUMENTS - 1);
        c.modulator = uint32_t(2 * ch);
        c.carrier = uint32_t(2 * ch + 1);
    }
    // Every field that indexes a table on the sample path back in its range; then the slot's
    // steps and levels from the tables.
    for (OpllSlot& s : o.slots) {
        s.type &= 1;
        s.waveform &= 1;
        s.fnum &= 511;
        s.block &= 7;
        s.volume = std::min<uint32_t>(s.volume, 63);
        s.sustainFlag &= 1;
        s.envelopeState = std::min<uint32_t>(s.envelopeState, EG_FINISH);
        // The attack indexes its curve with bits 15..21; past the attack the level only grows
        // until it ends the envelope, a step beyond bit 22 at most.
        s.envelopePhase &= s.envelopeState == EG_ATTACK ? 0x3FFFFF : 0xFFFFFF;
        s.envelopeOut = std::min<uint32_t>(s.envelopeOut, 255);
        for (int32_t& v : s.output) v = std::clamp<int32_t>(v, -2047, 2047);
        s.feedback = std::clamp<int32_t>(s.feedback, -2047, 2047);
        OpllRefreshSlot(o, s);
    }
    const uint8_t* reg = o.registers;
    const auto& noise = OpllModuleTables.noiseStep;
    o.noiseAStep = noise[reg[0x17] + (reg[0x27] & 1u) * 256][(reg[0x27] >> 1) & 7];
    o.noiseBStep = noise[reg[0x18] + (reg[0x28] & 1u) * 256][(reg[0x28] >> 1) & 7];
    opll = o;
    return true;
}
