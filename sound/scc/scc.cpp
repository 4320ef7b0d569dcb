#include "sound/scc/scc.h"

#include <new>

#include "sound/output/chipstate.h"
#include "sound/output/sound.h"

SccRates SccModuleRates = {0, 0, 0};

namespace {

void DeriveMode(SccState& scc) {
    unsigned key = scc.baseRegister + scc.modeRegister * 256u;
    scc.mode = key == 0x003F ? SCC_MODE : key == 0x2080 ? SCC_PLUS_MODE : SCC_OFF;
}

void WriteWaveform(SccState& scc, uint16_t address, uint8_t value) {
    unsigned ch = (address >> 5) & 7;
    unsigned index = address & 31;
    if (scc.rotate[ch]) return;
    scc.waveforms[ch][index] = int8_t(value);
    // The original SCC has only four waveform memories: channel 4 plays the
    // one of channel 3. The SCC+ gives channel 4 its own (at 0xB880).
    if (scc.mode == SCC_MODE && ch == 3) scc.waveforms[4][index] = int8_t(value);
}

// The step of the channel's divider. Dividers up to 8 stop the channel where it stands.
void StepFromDivider(SccState& scc, unsigned ch) {
    const uint32_t f = scc.divider[ch];
    scc.step[ch] = f <= 8 ? 0 : SccModuleRates.baseStep / (f + 1);
}

void DeriveStep(SccState& scc, unsigned ch) {
    uint32_t f = scc.frequency[ch];
    if (scc.eightBitFrequency) f &= 0xFF;
    if (scc.fourBitFrequency) f >>= 8;
    scc.divider[ch] = f;
    StepFromDivider(scc, ch);
}

void WriteFrequency(SccState& scc, uint16_t address, uint8_t value) {
    unsigned ch = (address & 15) >> 1;
    if (address & 1) {
        scc.frequency[ch] = (scc.frequency[ch] & 0xFF) | ((value & 15u) << 8);
    } else {
        scc.frequency[ch] = (scc.frequency[ch] & 0xF00) | value;
    }
    if (scc.restartOnFrequencyWrite) scc.phase[ch] = 0;
    DeriveStep(scc, ch);
}

void WriteDeformation(SccState& scc, uint8_t value) {
    scc.deformationRegister = value;
    scc.fourBitFrequency = value & 1;
    scc.eightBitFrequency = (value >> 1) & 1;
    scc.restartOnFrequencyWrite = (value >> 5) & 1;
    uint32_t all = (value & 0x40) ? 31 : 0;
    for (int ch = 0; ch < 5; ch++) scc.rotate[ch] = all;
    if (value & 0x80) scc.rotate[3] = scc.rotate[4] = 31;
}

} // namespace

void SccSetRates(uint32_t clock, uint32_t rate) {
    SccModuleRates.clock = clock;
    SccModuleRates.rate = rate;
    if (rate != 0) {
        double step = double(clock) * 4194304.0 / double(rate);
        SccModuleRates.baseStep = uint32_t(uint64_t(step));
    }
}

SccState* SccCreate() {
    return new (std::nothrow) SccState{};
}

void SccResetChip(SccState* scc) {
    if (!scc) return;
    for (auto& w : scc->waveforms)
        for (auto& b : w) b = 0;
    scc->baseRegister = 0x3F;
    scc->modeRegister = 0;
    scc->deformationRegister = 0;
    DeriveMode(*scc);
    for (int ch = 0; ch < 5; ch++) {
        scc->phase[ch] = 0;
        scc->frequency[ch] = 0;
        scc->divider[ch] = 0;
        scc->step[ch] = 0;
        scc->volume[ch] = 0;
        scc->rotationOffset[ch] = 0;
        scc->rotate[ch] = 0;
    }
    scc->channelEnable = 0xFF;
    scc->fourBitFrequency = 0;
    scc->eightBitFrequency = 0;
    scc->restartOnFrequencyWrite = 0;
}

void SccWriteMemory(SccState& scc, uint16_t address, uint8_t value) {
    if (address == 0xBFFE || address == 0xBFFF) {
        scc.modeRegister = value;
        DeriveMode(scc);
        return;
    }
    if (address == 0x9000) {
        scc.baseRegister = value;
        DeriveMode(scc);
        return;
    }
    if (scc.mode == SCC_OFF) return;
    // Both layouts answer in either open mode: the SCC's at 0x98xx and the
    // SCC+'s at 0xB8xx.
    if ((address >= 0x9800 && address <= 0x987F) || (address >= 0xB800 && address <= 0xB89F)) {
        WriteWaveform(scc, address, value);
    } else if ((address >= 0x9880 && address <= 0x9889) ||
               (address >= 0xB8A0 && address <= 0xB8A9)) {
        WriteFrequency(scc, address, value);
    } else if ((address >= 0x988A && address <= 0x988E) ||
               (address >= 0xB8AA && address <= 0xB8AE)) {
        scc.volume[(address & 15) - 10] = value & 15u;
    } else if (address == 0x988F || address == 0xB8AF) {
        scc.channelEnable = value & 0x1F;
    } else if ((address >= 0x98C0 && address <= 0x98FE) ||
               (address >= 0xB8C0 && address <= 0xB8DE)) {
        WriteDeformation(scc, value);
    }
}

int16_t SccNextSample(SccState& scc) {
    int32_t sum = 0;
    for (int ch = 0; ch < 5; ch++) {
        if (!((scc.channelEnable >> ch) & 1)) continue;
        uint32_t phase = scc.phase[ch] + scc.step[ch];
        if (phase & 0x8000000) {
            // A full pass through the waveform; a rotating channel starts the
            // next pass one position earlier.
            scc.rotationOffset[ch] = (scc.rotationOffset[ch] + 31) & scc.rotate[ch];
            phase &= 0x7FFFFFF;
        }
        scc.phase[ch] = phase;
        unsigned position = (scc.rotationOffset[ch] + (phase >> 22)) & 31;
        sum += (int32_t(scc.waveforms[ch][position]) * int32_t(scc.volume[ch])) >> 4;
    }
    return int16_t(uint16_t(uint32_t(sum) << 4));
}

void SccRender(SccState& scc, int16_t* out, int count) {
    if (count <= 0) return;
    // The channels one after the other, each over the whole block: the 16-bit sample is the
    // low 12 bits of the sum moved up by 4, so adding each channel's term moved up by 4 into
    // the 16-bit sample gives the same wrapped result as SccNextSample's sum.
    for (int i = 0; i < count; i++) out[i] = 0;
    struct Plain {
        int channel;
        uint32_t wide, wideStep;
        uint32_t terms[32]; // words: an index scaled by 4 is part of the ARM load
    } plain[5];
    int plainCount = 0;
    for (int ch = 0; ch < 5; ch++) {
        if (!((scc.channelEnable >> ch) & 1)) continue;
        const uint32_t step = scc.step[ch];
        const uint32_t rotate = scc.rotate[ch];
        const int8_t* wave = scc.waveforms[ch];
        const int32_t volume = int32_t(scc.volume[ch]);
        uint32_t phase = scc.phase[ch];
        uint32_t offset = scc.rotationOffset[ch];
        // Below 2^27 a step wraps the phase at most once per sample, so the phase after the
        // block is the sum modulo 2^27 and the passes through the waveform are its carries.
        if ((step == 0 || volume == 0) && step < 0x8000000 && phase < 0x8000000) {
            // A stopped channel adds the same term to every sample; a muted one adds nothing,
            // and each of its passes moves the offset back one position (modulo 32, masked by
            // rotate).
            if (volume != 0) {
                const unsigned position = (offset + (phase >> 22)) & 31;
                const uint16_t term =
                    uint16_t(uint32_t((int32_t(wave[position]) * volume) >> 4) << 4);
                for (int i = 0; i < count; i++) out[i] = int16_t(uint16_t(out[i] + term));
            }
            const uint64_t end = uint64_t(phase) + uint64_t(step) * uint32_t(count);
            const uint32_t passes = uint32_t(end >> 27);
            if (passes) scc.rotationOffset[ch] = (offset + 31 * (passes & 31)) & rotate;
            scc.phase[ch] = uint32_t(end) & 0x7FFFFFF;
            continue;
        }
        // Each waveform position's term, moved up by 4 as it lands in the sample.
        const bool isPlain = offset == 0 && rotate == 0 && step < 0x8000000 && phase < 0x8000000;
        uint32_t own[32];
        uint32_t* terms = isPlain ? plain[plainCount].terms : own;
        for (int k = 0; k < 32; k++)
            terms[k] = uint16_t(uint32_t((int32_t(wave[k]) * volume) >> 4) << 4);
        if (isPlain) {
            // No rotation and no offset left over from one: the phase moved up by 5 bits wraps
            // at 2^32 exactly where it wraps at 2^27, and its top 5 bits are the position.
            // Such channels go two at a time, below.
            Plain& p = plain[plainCount++];
            p.channel = ch;
            p.wide = phase << 5;
            p.wideStep = step << 5;
            continue;
        }
        for (int i = 0; i < count; i++) {
            phase += step;
            if (phase & 0x8000000) {
                offset = (offset + 31) & rotate;
                phase &= 0x7FFFFFF;
            }
            out[i] = int16_t(uint16_t(out[i] + terms[(offset + (phase >> 22)) & 31]));
        }
        scc.phase[ch] = phase;
        scc.rotationOffset[ch] = offset;
    }
    int k = 0;
    for (; k + 1 < plainCount; k += 2) {
        Plain& a = plain[k];
        Plain& b = plain[k + 1];
        uint32_t wideA = a.wide, wideB = b.wide;
        const uint32_t stepA = a.wideStep, stepB = b.wideStep;
        const uint32_t* termsA = a.terms;
        const uint32_t* termsB = b.terms;
        for (int i = 0; i < count; i++) {
            wideA += stepA;
            wideB += stepB;
            out[i] = int16_t(uint16_t(out[i] + termsA[wideA >> 27] + termsB[wideB >> 27]));
        }
        scc.phase[a.channel] = wideA >> 5;
        scc.phase[b.channel] = wideB >> 5;
    }
    if (k < plainCount) {
        Plain& a = plain[k];
        uint32_t wide = a.wide;
        for (int i = 0; i < count; i++) {
            wide += a.wideStep;
            out[i] = int16_t(uint16_t(out[i] + a.terms[wide >> 27]));
        }
        scc.phase[a.channel] = wide >> 5;
    }
}

void SccDestroy(SccState* scc) {
    delete scc;
}

namespace {

// The fields of the image; the phase steps, the mode and the deformation's effects follow from
// them and the engine's rate.
template <class Scc, class V> void VisitScc(Scc& scc, V& v, uint16_t version) {
    v(scc.baseRegister);
    v(scc.modeRegister);
    v(scc.deformationRegister);
    v(scc.waveforms);
    v(scc.channelEnable);
    v(scc.phase);
    v(scc.frequency);
    v(scc.volume);
    v(scc.rotationOffset);
    if (version >= 2) v(scc.divider);
}

} // namespace

size_t SccSaveState(const SccState& scc, uint8_t* out, uint16_t version) {
    ChipStateWriter w{out};
    VisitScc(scc, w, version);
    return w.size;
}

bool SccLoadState(SccState& scc, const uint8_t* in, size_t size, uint16_t version) {
    SccState c = scc;
    ChipStateReader r{in, size};
    VisitScc(c, r, version);
    if (!r.Complete()) return false;
    DeriveMode(c);
    WriteDeformation(c, c.deformationRegister);
    for (unsigned ch = 0; ch < 5; ch++) {
        c.phase[ch] &= 0x7FFFFFF;
        c.frequency[ch] &= 0xFFF;
        c.volume[ch] &= 15;
        c.rotationOffset[ch] &= 31;
        c.divider[ch] &= 0xFFF;
        if (version >= 2)
            StepFromDivider(c, ch);
        else
            DeriveStep(c, ch);
    }
    scc = c;
    return true;
}

void SccAreaWrite(SoundChips& sound, uint16_t address, uint8_t value) {
    if (!sound.scc) return;
    SoundLockGuard guard(sound);
    SccWriteMemory(*sound.scc, address, value);
}
