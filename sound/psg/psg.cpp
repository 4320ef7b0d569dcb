#include "sound/psg/psg.h"

#include <algorithm>
#include <new>

#include "sound/output/chipstate.h"
#include "sound/output/sound.h"

const uint8_t PSG_VOLUME_FINE[32] = {0,  1,  1,  2,   2,   3,   3,   4,   5,   6,  7,
                                     9,  11, 13, 15,  18,  22,  26,  31,  37,  45, 53,
                                     63, 76, 90, 106, 127, 151, 180, 214, 255, 255};
const uint8_t PSG_VOLUME_AY[32] = {0,  0,  1,  1,  2,   2,   3,   3,   5,   5,  7,
                                   7,  11, 11, 15, 15,  22,  22,  31,  31,  45, 45,
                                   63, 63, 90, 90, 127, 127, 180, 180, 255, 255};

PsgRates PsgModuleRates = {0, 0, 0, 0};

namespace {

// Each counter acts when its trigger bit is set after the sample's steps were
// added, and then gives back one period. With a period shorter than the steps
// of one sample the counter would gain on every sample, grow out of the bit
// into the next one and fall silent until it grew into the bit again. Holding
// it below twice the bit keeps the bit set, so such a counter acts on every
// sample, the fastest it can.
constexpr uint32_t TONE_BIT = 0x1000;
constexpr uint32_t NOISE_BIT = 0x40;
constexpr uint32_t ENVELOPE_BIT = 0x10000;

inline uint32_t Advance(uint32_t counter, uint32_t n, uint32_t bit) {
    return std::min(counter + n, 2 * bit - 1);
}

} // namespace

void PsgSetRates(uint32_t clock, uint32_t rate) {
    PsgModuleRates.clock = clock;
    PsgModuleRates.rate = rate;
    if (rate != 0) {
        double step = double(clock) * 16777216.0 / (16.0 * double(rate));
        PsgModuleRates.step = uint32_t(uint64_t(step));
        PsgModuleRates.stepReciprocal = 65536 / ((PsgModuleRates.step >> 24) + 1);
    }
}

PsgState* PsgCreate() {
    PsgState* psg = new (std::nothrow) PsgState{};
    if (psg) psg->volumeTable = PSG_VOLUME_FINE;
    return psg;
}

void PsgSelectVolumeTable(PsgState& psg, int kind) {
    psg.volumeTable = kind == 1 ? PSG_VOLUME_FINE : PSG_VOLUME_AY;
}

void PsgResetChip(PsgState& psg) {
    for (int i = 0; i < 3; i++) {
        psg.toneCounter[i] = TONE_BIT;
        psg.tonePeriod[i] = 0;
        psg.toneOutput[i] = 0;
        psg.volume[i] = 0;
    }
    for (int i = 0; i < 16; i++) psg.registers[i] = 0;
    psg.stepAccumulator = 0;
    psg.noiseShift = 0xFFFF;
    psg.noiseCounter = 64;
    psg.noisePeriod = 0;
    psg.envelopePosition = 0;
    psg.envelopeFalling = 0;
    psg.envelopePeriod = 0;
    psg.envelopeCounter = 0;
    psg.envelopeRunning = 0;
}

void PsgWriteRegister(PsgState& psg, unsigned reg, uint8_t value) {
    if (reg > 15) return;
    uint8_t* r = psg.registers;
    r[reg] = value;
    switch (reg) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
        int ch = reg >> 1;
        psg.tonePeriod[ch] = r[2 * ch] + (r[2 * ch + 1] & 0x0F) * 256u;
        break;
    }
    case 6: psg.noisePeriod = value ? (value & 0x1Fu) * 2 : 1; break;
    case 7:
        for (int ch = 0; ch < 3; ch++) {
            psg.toneDisable[ch] = (value >> ch) & 1;
            psg.noiseDisable[ch] = (value >> (ch + 3)) & 1;
        }
        break;
    case 8:
    case 9:
    case 10:
        psg.volume[reg - 8] = value * 2u;
        if (value & 0x10) psg.envelopeRunning = 1;
        break;
    case 11:
    case 12: psg.envelopePeriod = r[11] + r[12] * 256u; break;
    case 13: {
        unsigned s = value & 0x0F;
        if (s < 4) {
            psg.envelopeFalling = 1, psg.envelopeContinue = 0, psg.envelopeAlternate = 1;
        } else if (s < 8) {
            psg.envelopeFalling = 0, psg.envelopeContinue = 0, psg.envelopeAlternate = 0;
        } else {
            psg.envelopeFalling = (s & 4) ? 0 : 1;
            psg.envelopeContinue = (s & 1) ? 0 : 1;
            psg.envelopeAlternate = (s ^ (s >> 1)) & 1;
        }
        psg.envelopeCounter = ENVELOPE_BIT - psg.envelopePeriod;
        psg.envelopePosition = 0;
        break;
    }
    default: break; // 14 and 15 are only stored
    }
}

uint8_t PsgReadRegister(const PsgState& psg, unsigned reg) {
    return psg.registers[reg & 31];
}

int16_t PsgNextSample(PsgState& psg) {
    uint32_t a = psg.stepAccumulator + PsgModuleRates.step;
    psg.stepAccumulator = a & 0xFFFFFF;
    uint32_t n = a >> 24;

    if (psg.envelopeRunning) {
        psg.envelopeCounter = Advance(psg.envelopeCounter, n, ENVELOPE_BIT);
        if (psg.envelopeCounter & ENVELOPE_BIT) {
            psg.envelopePosition = (psg.envelopePosition + 1) & 31;
            if (psg.envelopePosition == 0) {
                psg.envelopeRunning = psg.envelopeContinue;
                psg.envelopeFalling ^= psg.envelopeAlternate;
            }
            psg.envelopeCounter -= psg.envelopePeriod;
        }
    }

    psg.noiseCounter = Advance(psg.noiseCounter, n, NOISE_BIT);
    if (psg.noiseCounter & NOISE_BIT) {
        if (psg.noiseShift & 1) psg.noiseShift ^= 0x24000;
        psg.noiseShift >>= 1;
        psg.noiseCounter -= psg.noisePeriod;
    }
    uint32_t noiseBit = psg.noiseShift & 1;

    const uint8_t* table = psg.volumeTable;
    uint32_t envelopeLevel =
        table[psg.envelopeFalling ? 31 - psg.envelopePosition : psg.envelopePosition];
    uint32_t sum = 0;
    for (int ch = 0; ch < 3; ch++) {
        psg.toneCounter[ch] = Advance(psg.toneCounter[ch], n, TONE_BIT);
        if (psg.toneCounter[ch] & TONE_BIT) {
            if (psg.tonePeriod[ch] > 1) {
                psg.toneOutput[ch] ^= 1;
                psg.toneCounter[ch] -= psg.tonePeriod[ch];
            } else {
                psg.toneOutput[ch] = 1;
            }
        }
        bool sounding =
            (psg.toneDisable[ch] | psg.toneOutput[ch]) && (psg.noiseDisable[ch] | noiseBit);
        if (sounding) {
            uint32_t v = psg.volume[ch];
            sum += (v & 0x20) ? envelopeLevel : table[v & 0x1F];
        }
    }
    // The chip's output is unipolar: the sum lands in the low 12 bits and bit 11
    // becomes the sign of the 16-bit sample.
    return int16_t(uint16_t((sum & 0xFFFF) << 4));
}

namespace {

// PsgRender's block: the samples are computed in two passes over at most this many.
constexpr int RENDER_BLOCK = 256;

// One tone channel over a block, its level added into out (moved up by 4 as in the sample,
// 16 bits wrapping like the sample's sum): reached and noise are the block's running sum of
// chip steps and noise bits per sample, levels the envelope's level per sample (read when
// Envelope) or null.
template <bool Audible, bool Envelope>
void ToneChannel(PsgState& psg, int ch, const uint32_t* reached, const uint8_t* noise,
                 const uint8_t* levels, uint32_t fixedLevel, int16_t* out, int count) {
    uint32_t counter = psg.toneCounter[ch], output = psg.toneOutput[ch];
    const uint32_t period = psg.tonePeriod[ch];
    const uint32_t toneOff = psg.toneDisable[ch], noiseOff = psg.noiseDisable[ch];
    const uint16_t fixedTerm = uint16_t(fixedLevel << 4);
    uint32_t before = 0;
    for (int i = 0; i < count; i++) {
        counter = Advance(counter, reached[i] - before, TONE_BIT);
        before = reached[i];
        if (counter & TONE_BIT) {
            if (period > 1) {
                output ^= 1;
                counter -= period;
            } else {
                output = 1;
            }
        }
        if (Audible && (toneOff | output) && (noiseOff | noise[i])) {
            const uint16_t term = Envelope ? uint16_t(levels[i] << 4) : fixedTerm;
            out[i] = int16_t(uint16_t(out[i] + term));
        }
    }
    psg.toneCounter[ch] = counter;
    psg.toneOutput[ch] = output;
}

// A ticking channel whose period is at least the most steps a sample can bring, with its
// counter below the trigger bit: it then stays below the bit at each sample's start, never
// reaches the clamp, and acts at most once per sample, at the first sample whose running sum of
// steps (reached) has gained the bit back since the last action. Its output toggles there, so
// the channel is runs of one level; the noise gate is open (the channel's noise is off).
void TickingChannel(PsgState& psg, int ch, const uint32_t* reached, uint32_t fixedLevel,
                    int16_t* out, int count) {
    const uint32_t period = psg.tonePeriod[ch];
    const uint32_t toneOff = psg.toneDisable[ch];
    const uint16_t term = uint16_t(fixedLevel << 4);
    uint32_t output = psg.toneOutput[ch];
    uint32_t target = TONE_BIT - psg.toneCounter[ch];
    // A sample brings at most (step >> 24) + 1 steps, so the next action is no earlier than
    // the steps still missing times PsgRates' stepReciprocal / 65536 samples after the last
    // one; reached[count] is a stop above any target.
    const uint32_t reciprocal = PsgModuleRates.stepReciprocal;
    int i = 0;
    for (;;) {
        const uint32_t before = i > 0 ? reached[i - 1] : 0;
        const int skip = int(((target - before) * reciprocal) >> 16);
        int t = i + skip - 1 < count ? i + skip - 1 : count;
        if (t < i) t = i;
        while (reached[t] < target) t++;
        if (term != 0 && (toneOff | output))
            for (int k = i; k < t; k++) out[k] = int16_t(uint16_t(out[k] + term));
        if (t == count) break;
        output ^= 1;
        target += period;
        i = t;
    }
    psg.toneCounter[ch] = TONE_BIT + reached[count - 1] - target;
    psg.toneOutput[ch] = output;
}

// The noise generator's shift is linear over GF(2), so n shifts are a 17 x 17 bit matrix:
// column b is where bit b of the register ends up. Jumps holds the matrices of 2^j shifts, for
// blocks that run the generator without reading it.
constexpr uint32_t NoiseShift(uint32_t s) {
    return (s & 1 ? s ^ 0x24000 : s) >> 1;
}

constexpr uint32_t ApplyColumns(const uint32_t* column, uint32_t s) {
    uint32_t r = 0;
    for (int b = 0; b < 17; b++)
        if ((s >> b) & 1) r ^= column[b];
    return r;
}

struct NoiseJumps {
    uint32_t column[9][17]; // 2^0 .. 2^8 shifts: up to a whole block
};

constexpr NoiseJumps MakeNoiseJumps() {
    NoiseJumps jumps{};
    for (int b = 0; b < 17; b++) jumps.column[0][b] = NoiseShift(1u << b);
    for (int j = 1; j < 9; j++)
        for (int b = 0; b < 17; b++)
            jumps.column[j][b] = ApplyColumns(jumps.column[j - 1], jumps.column[j - 1][b]);
    return jumps;
}

constexpr NoiseJumps NOISE_JUMPS = MakeNoiseJumps();
static_assert(RENDER_BLOCK <= 1 << 8, "a block's shifts must be a sum of the jumps");

// The register after n shifts (n at most one block).
uint32_t ShiftNoise(uint32_t s, uint32_t n) {
    for (int j = 0; j < 9; j++)
        if ((n >> j) & 1) s = ApplyColumns(NOISE_JUMPS.column[j], s);
    return s;
}

// A block in which nothing changes but counters: no channel can sound, every tone channel is
// at rest, the envelope stands and the noise generator shifts once per sample with its counter
// held (its period no longer than the fewest steps of a sample, the counter at the clamp less
// one period). The samples are 0 and the state moves on in closed form. Returns false, changing
// nothing, when the block is not like that.
bool QuietBlock(PsgState& psg, int16_t* out, int count) {
    const uint32_t step = PsgModuleRates.step;
    if (psg.envelopeRunning || psg.noisePeriod > (step >> 24) ||
        psg.noiseCounter != 2 * NOISE_BIT - 1 - psg.noisePeriod)
        return false;
    for (int ch = 0; ch < 3; ch++) {
        const uint32_t v = psg.volume[ch];
        if ((v & 0x20) || psg.volumeTable[v & 0x1F] != 0) return false;
        if (psg.tonePeriod[ch] > 1 || !(psg.toneCounter[ch] & TONE_BIT)) return false;
    }
    const uint64_t end = psg.stepAccumulator + uint64_t(step) * uint32_t(count);
    const uint32_t total = uint32_t(end >> 24);
    psg.stepAccumulator = uint32_t(end) & 0xFFFFFF;
    psg.noiseShift = ShiftNoise(psg.noiseShift, uint32_t(count));
    for (int ch = 0; ch < 3; ch++) {
        psg.toneCounter[ch] = std::min(psg.toneCounter[ch] + total, 2 * TONE_BIT - 1);
        psg.toneOutput[ch] = 1;
    }
    for (int i = 0; i < count; i++) out[i] = 0;
    return true;
}

void RenderBlock(PsgState& psg, int16_t* out, int count) {
    if (QuietBlock(psg, out, count)) return;
    uint32_t reached[RENDER_BLOCK + 1];
    uint8_t noise[RENDER_BLOCK], levels[RENDER_BLOCK];
    const uint8_t* table = psg.volumeTable;
    bool anyEnvelope = false;
    for (int ch = 0; ch < 3; ch++) anyEnvelope |= (psg.volume[ch] & 0x20) != 0;

    // First pass: the chip steps of each sample, the noise generator and the envelope, which
    // all three channels share.
    const uint32_t step = PsgModuleRates.step;
    uint32_t acc = psg.stepAccumulator, total = 0;
    uint32_t envelopeCounter = psg.envelopeCounter, envelopePosition = psg.envelopePosition;
    uint32_t envelopeRunning = psg.envelopeRunning, envelopeFalling = psg.envelopeFalling;
    const uint32_t envelopeContinue = psg.envelopeContinue;
    const uint32_t envelopeAlternate = psg.envelopeAlternate;
    const uint32_t envelopePeriod = psg.envelopePeriod;
    uint32_t noiseCounter = psg.noiseCounter, noiseShift = psg.noiseShift;
    const uint32_t noisePeriod = psg.noisePeriod;
    // The envelope's level, looked up again only when the envelope moves.
    uint8_t level = table[envelopeFalling ? 31 - envelopePosition : envelopePosition];
    for (int i = 0; i < count; i++) {
        const uint32_t a = acc + step;
        acc = a & 0xFFFFFF;
        const uint32_t n = a >> 24;
        total += n;
        reached[i] = total;
        if (envelopeRunning) {
            envelopeCounter = Advance(envelopeCounter, n, ENVELOPE_BIT);
            if (envelopeCounter & ENVELOPE_BIT) {
                envelopePosition = (envelopePosition + 1) & 31;
                if (envelopePosition == 0) {
                    envelopeRunning = envelopeContinue;
                    envelopeFalling ^= envelopeAlternate;
                }
                envelopeCounter -= envelopePeriod;
                level = table[envelopeFalling ? 31 - envelopePosition : envelopePosition];
            }
        }
        noiseCounter = Advance(noiseCounter, n, NOISE_BIT);
        if (noiseCounter & NOISE_BIT) {
            if (noiseShift & 1) noiseShift ^= 0x24000;
            noiseShift >>= 1;
            noiseCounter -= noisePeriod;
        }
        noise[i] = uint8_t(noiseShift & 1);
        if (anyEnvelope) levels[i] = level;
    }
    reached[count] = ~0u;
    psg.stepAccumulator = acc;
    psg.envelopeCounter = envelopeCounter;
    psg.envelopePosition = envelopePosition;
    psg.envelopeRunning = envelopeRunning;
    psg.envelopeFalling = envelopeFalling;
    psg.noiseCounter = noiseCounter;
    psg.noiseShift = noiseShift;

    // Second pass: the channels one after the other.
    const uint32_t mostSteps = (step >> 24) + 1;
    for (int i = 0; i < count; i++) out[i] = 0;
    for (int ch = 0; ch < 3; ch++) {
        const uint32_t v = psg.volume[ch];
        const bool envelope = (v & 0x20) != 0;
        const uint32_t fixedLevel = envelope ? 0 : table[v & 0x1F];
        if (psg.tonePeriod[ch] <= 1 && (psg.toneCounter[ch] & TONE_BIT)) {
            // At rest: the counter only gains steps and stays in its trigger bit, the output
            // stays high, and the channel sounds whenever its noise gate is open.
            psg.toneCounter[ch] = std::min(psg.toneCounter[ch] + total, 2 * TONE_BIT - 1);
            psg.toneOutput[ch] = 1;
            if (!envelope && fixedLevel == 0) continue;
            const uint32_t noiseOff = psg.noiseDisable[ch];
            const uint16_t fixedTerm = uint16_t(fixedLevel << 4);
            for (int i = 0; i < count; i++) {
                if (noiseOff | noise[i]) {
                    const uint16_t term = envelope ? uint16_t(levels[i] << 4) : fixedTerm;
                    out[i] = int16_t(uint16_t(out[i] + term));
                }
            }
        } else if (!envelope && psg.noiseDisable[ch] && mostSteps <= psg.tonePeriod[ch] &&
                   psg.toneCounter[ch] < TONE_BIT) {
            TickingChannel(psg, ch, reached, fixedLevel, out, count);
        } else if (envelope) {
            ToneChannel<true, true>(psg, ch, reached, noise, levels, 0, out, count);
        } else if (fixedLevel != 0) {
            ToneChannel<true, false>(psg, ch, reached, noise, nullptr, fixedLevel, out, count);
        } else {
            ToneChannel<false, false>(psg, ch, reached, noise, nullptr, 0, out, count);
        }
    }
}

} // namespace

void PsgRender(PsgState& psg, int16_t* out, int count) {
    // Two passes over blocks: the shared generators for every sample first, then each tone
    // channel with its counter in registers. A channel at rest (period 0 or 1 with its
    // trigger bit already set) only gains steps, so its counter is settled once per block.
    while (count > 0) {
        const int n = count < RENDER_BLOCK ? count : RENDER_BLOCK;
        RenderBlock(psg, out, n);
        out += n;
        count -= n;
    }
}

void PsgDestroy(PsgState* psg) {
    delete psg;
}

namespace {

constexpr uint8_t TABLE_FINE = 1, TABLE_AY = 2;

// Every field of the record but the table pointer, in the order of the image.
template <class Psg, class V> void VisitPsg(Psg& psg, V& v) {
    v(psg.registers);
    v(psg.toneCounter);
    v(psg.volume);
    v(psg.tonePeriod);
    v(psg.toneOutput);
    v(psg.toneDisable);
    v(psg.noiseDisable);
    v(psg.stepAccumulator);
    v(psg.envelopePosition);
    v(psg.envelopeRunning);
    v(psg.envelopeFalling);
    v(psg.envelopeContinue);
    v(psg.envelopeAlternate);
    v(psg.envelopePeriod);
    v(psg.envelopeCounter);
    v(psg.noiseShift);
    v(psg.noiseCounter);
    v(psg.noisePeriod);
}

} // namespace

size_t PsgSaveState(const PsgState& psg, uint8_t* out) {
    ChipStateWriter w{out};
    w(psg.volumeTable == PSG_VOLUME_FINE ? TABLE_FINE : TABLE_AY);
    VisitPsg(psg, w);
    return w.size;
}

bool PsgLoadState(PsgState& psg, const uint8_t* in, size_t size) {
    PsgState p = psg;
    ChipStateReader r{in, size};
    uint8_t table = 0;
    r(table);
    VisitPsg(p, r);
    if (!r.Complete()) return false;
    p.volumeTable = table == TABLE_FINE ? PSG_VOLUME_FINE : PSG_VOLUME_AY;
    // The envelope position indexes the 32 levels; the flags and the tone outputs are bits; the
    // counters stay below twice their trigger bit, as the engine keeps them.
    p.envelopePosition &= 31;
    for (int ch = 0; ch < 3; ch++) {
        p.toneOutput[ch] &= 1;
        p.toneDisable[ch] &= 1;
        p.noiseDisable[ch] &= 1;
        p.toneCounter[ch] = std::min(p.toneCounter[ch], 2 * TONE_BIT - 1);
    }
    p.envelopeRunning &= 1;
    p.envelopeFalling &= 1;
    p.envelopeContinue &= 1;
    p.envelopeAlternate &= 1;
    p.stepAccumulator &= 0xFFFFFF;
    p.noiseShift &= 0x1FFFF;
    p.noiseCounter = std::min(p.noiseCounter, 2 * NOISE_BIT - 1);
    p.envelopeCounter = std::min(p.envelopeCounter, 2 * ENVELOPE_BIT - 1);
    for (int i = 16; i < 32; i++) p.registers[i] = 0;
    psg = p;
    return true;
}

void PsgPortWrite(SoundChips& sound, uint8_t reg, uint8_t value) {
    if (!sound.psg) return;
    SoundLockGuard guard(sound);
    PsgWriteRegister(*sound.psg, reg, value);
}

uint8_t PsgPortRead(SoundChips& sound, uint8_t reg) {
    if (!sound.psg) return 0xFF;
    return PsgReadRegister(*sound.psg, reg);
}
