#include "sound/y8950/adpcm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "sound/output/chipstate.h"

namespace {

// The decoder adds delta x step size / 8 to its value and scales the step
// size by adapt / 64: small nibbles shrink it, large ones grow it.
constexpr int32_t DELTA[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};
constexpr int32_t ADAPT[16] = {57, 57, 57, 57, 77, 102, 128, 153,
                               57, 57, 57, 57, 77, 102, 128, 153};

constexpr int32_t STEP_MIN = 127;
constexpr int32_t STEP_MAX = 0x6000;

int32_t Saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
int32_t Saturate(double v) {
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

void UpdateVolumeStep(Y8950Adpcm& u) {
    u.volumeStep = int32_t(int64_t(u.volume) * u.step / 65536);
}

void Start(Y8950Adpcm& u, uint8_t value) {
    u.portState = value & 0x90;
    UpdateVolumeStep(u);
    // The first sample decodes a nibble at once. A step above one nibble puts
    // the position below zero, so a rate lowered before that sample delays the
    // first nibble instead of wrapping into a run of skipped ones.
    u.position = 0x10000 - int64_t(u.step);
    if (u.step == 0) {
        u.playing = 0;
        u.endFlag = 1;
        u.portState = 0;
    } else {
        u.playing = 1;
        u.endFlag = 0;
    }
    u.nibbleAddress = u.start * 2;
    u.stepSize = STEP_MIN;
    u.accumulator = 0;
    u.outputLevel = 0;
    u.midpoint = 0;
    u.levelStep = 0;
    if (u.memorySize == 0) {
        u.endFlag = 1;
        u.playing = 0;
        return;
    }
    if (u.end >= u.memorySize) u.end = u.memorySize - 1;
    if (u.start >= u.memorySize) {
        u.portState = 0;
        u.endFlag = 1;
        u.playing = 0;
    }
}

void SetVolume(Y8950Adpcm& u, uint8_t value) {
    int32_t volume = int32_t(value) * (u.outputRange / 256) / 32768;
    // Rescaling the level that is playing keeps a volume change from jumping.
    if (u.volume != 0) {
        u.outputLevel = Saturate(double(u.outputLevel) / u.volume * volume);
        u.levelStep = Saturate(double(u.levelStep) / u.volume * volume);
    }
    u.volume = volume;
    UpdateVolumeStep(u);
}

void WriteMemory(Y8950Adpcm& u, uint8_t value) {
    uint32_t address = u.start + u.writePosition;
    if (address >= u.memorySize || address > u.end) {
        // Past the end the unit flags it and starts over at the bottom of memory.
        u.endFlag = 1;
        u.start = 0;
        u.writePosition = 0;
        return;
    }
    u.memory[address] = value;
    u.writePosition++;
    u.endFlag = 0;
}

} // namespace

bool Y8950AdpcmCreate(Y8950Adpcm& unit, uint32_t memoryKb) {
    std::memset(&unit, 0, sizeof unit);
    if (memoryKb == 0) return true;
    // The address registers reach 256 KB; far larger sizes are refused.
    if (memoryKb > 16 * Y8950_ADPCM_MEMORY_KB) return false;
    unit.memory = new (std::nothrow) uint8_t[memoryKb * 1024]();
    if (!unit.memory) return false;
    unit.memorySize = memoryKb * 1024;
    return true;
}

void Y8950AdpcmDestroy(Y8950Adpcm& unit) {
    delete[] unit.memory;
    unit.memory = nullptr;
    unit.memorySize = 0;
}

void Y8950AdpcmReset(Y8950Adpcm& u) {
    u.readCounter = 0;
    u.stepSize = STEP_MIN;
    u.nibbleAddress = 0;
    u.position = 0;
    u.step = 0;
    u.start = 0;
    u.end = 0;
    u.endFlag = 0;
    u.volume = 0;
    u.playing = 0;
    u.accumulator = 0;
    u.outputLevel = 0;
    u.volumeStep = 0;
    u.midpoint = 0;
    u.levelStep = 0;
    u.portState = 0;
}

void Y8950AdpcmWrite(Y8950Adpcm& u, unsigned index, uint8_t value) {
    if (index > 15) return;
    uint8_t* r = u.registers;
    r[index] = value;
    u.readCounter = 0;
    switch (index) {
    case 0:
        if (value & 0x80) {
            Start(u, value);
        } else if (value & 0x01) {
            u.portState = 0;
            u.endFlag = 1;
            u.playing = 0;
        }
        break;
    case 1: u.portControl = value; break;
    case 2:
    case 3:
        u.start = uint32_t(r[2] + r[3] * 256) << u.addressShift;
        u.readPosition = 0;
        u.writePosition = 0;
        break;
    case 4:
    case 5: u.end = ((uint32_t(r[4] + r[5] * 256) + 1) << u.addressShift) - 1; break;
    case 8: WriteMemory(u, value); break;
    case 9:
    case 10: {
        u.deltaN = uint32_t(r[9] + r[10] * 256);
        u.step = uint32_t(std::clamp(u.deltaN * u.frequencyBase, 0.0, double(UINT32_MAX)));
        int32_t old = u.volumeStep;
        UpdateVolumeStep(u);
        // The output ramps toward the next half-way point at a slope made for
        // the old rate. Rescaled to the new one it arrives with the next
        // nibble; left alone, a slower rate would overshoot, and rate 0 would
        // run the level to full scale.
        if (old != 0) u.levelStep = Saturate(double(u.levelStep) / old * u.volumeStep);
        break;
    }
    case 11: SetVolume(u, value); break;
    default: break; // 0x0D, 0x0E and above 0x12: stored only
    }
}

uint8_t Y8950AdpcmReadByte(Y8950Adpcm& u) {
    // The first two reads after a register write only prime the read latch.
    if (u.readCounter < 2) {
        u.readCounter++;
        u.endFlag = 0;
        return 0;
    }
    uint32_t address = u.start + u.readPosition;
    if (address >= u.memorySize || address > u.end) {
        u.endFlag = 1;
        u.readPosition = 0;
        u.start = 0;
        return 0;
    }
    u.readPosition++;
    u.endFlag = 0;
    return u.memory[address];
}

// levelStep x position / step, truncated toward zero, as the double
// computation levelStep x (position / step) gives it. The handheld has no
// floating-point unit, so the quotient is worked out in integers; only when
// the exact value lies so close to a whole number that the double's rounding
// could move it across (or when it leaves the 32-bit range) is the double
// computation itself used. Its error is below 2^-19 of a unit for any result
// inside 32 bits, so a remainder farther than that from a whole step decides
// the same truncation.
//
// The handheld has no divide instruction either: the quotient of the magnitude
// (below 2^47: the position is the fraction of a nibble, below 2^16) comes
// from a multiplication by the step's reciprocal, one low at most, and one
// correction.
namespace {

// The high 64 bits of a x m, for a below 2^47.
uint64_t HighProduct(uint64_t a, uint64_t m) {
    uint32_t al = uint32_t(a), ah = uint32_t(a >> 32), ml = uint32_t(m), mh = uint32_t(m >> 32);
    uint64_t low = uint64_t(al) * ml >> 32;
    uint64_t mid1 = uint64_t(ah) * ml + low;
    uint64_t mid2 = uint64_t(al) * mh + uint32_t(mid1);
    return uint64_t(ah) * mh + (mid1 >> 32) + (mid2 >> 32);
}

int32_t LevelAlongStep(Y8950Adpcm& u, int32_t levelStep, int64_t position, uint32_t step) {
    if (levelStep == 0 || position == 0) return 0;
    if (step != 0 && position > 0 && position < 0x10000) {
        if (u.reciprocalStep != step) {
            u.reciprocalStep = step;
            u.reciprocal = UINT64_MAX / step;
        }
        int64_t num = int64_t(levelStep) * position;
        uint64_t a = uint64_t(num < 0 ? -num : num);
        // m = floor((2^64 - 1) / step) is below 2^64 / step by less than 2, so for a below
        // 2^47 the product's high part is the quotient or one below it.
        uint64_t quotient = HighProduct(a, u.reciprocal);
        uint64_t rem = a - quotient * step;
        if (rem >= step) {
            quotient++;
            rem -= step;
        }
        int64_t q = num < 0 ? -int64_t(quotient) : int64_t(quotient);
        uint64_t distance = std::min<uint64_t>(rem, step - rem);
        if (q > INT32_MIN && q < INT32_MAX && (distance << 18) > step) return int32_t(q);
    }
    return int32_t(levelStep * (double(position) / step));
}
} // namespace

int32_t Y8950AdpcmNextSample(Y8950Adpcm& u) {
    u.position += u.step;
    if (u.position >= 0x10000) {
        uint32_t n = uint32_t(u.position >> 16);
        u.position &= 0xFFFF;
        int32_t p = u.midpoint;
        for (; n > 0; n--) {
            // The last nibble is the low one of the end byte. The end register
            // may have moved beyond the memory while playing (it is clamped
            // only at the start): the memory's end stops playback too.
            if (u.nibbleAddress > u.end * 2 + 1 || (u.nibbleAddress >> 1) >= u.memorySize) {
                if (!(u.portState & 0x10) || u.start >= u.memorySize) {
                    u.outputLevel = 0;
                    u.endFlag = 1;
                    u.playing = 0;
                    return 0;
                }
                // Repeat: the sample starts over with the decoder cleared.
                u.nibbleAddress = u.start * 2;
                u.accumulator = 0;
                u.stepSize = STEP_MIN;
                u.midpoint = 0;
                u.playing = 1;
                u.endFlag = 0;
            }
            uint32_t nibble;
            if (u.nibbleAddress & 1) {
                nibble = u.currentByte & 0x0F;
            } else {
                u.currentByte = u.memory[u.nibbleAddress >> 1];
                nibble = u.currentByte >> 4;
            }
            int32_t old = u.accumulator;
            u.accumulator = std::clamp(old + u.stepSize * DELTA[nibble] / 8, -32768, 32767);
            u.nibbleAddress++;
            u.stepSize = std::clamp(u.stepSize * ADAPT[nibble] / 64, STEP_MIN, STEP_MAX);
            p = u.midpoint;
            u.midpoint = old + (u.accumulator - old) / 2;
        }
        u.levelStep = Saturate(int64_t(u.volumeStep) * (u.midpoint - p));
        // Where between the two half-way points the output stands, as a
        // fraction of the step.
        u.outputLevel = u.volume * p + LevelAlongStep(u, u.levelStep, u.position, u.step);
    }
    // A delta-N write while playing leaves the level step of the old rate in
    // place until the next nibble; with a much slower new rate the level would
    // run past any 32-bit value, so it saturates instead.
    u.outputLevel = Saturate(int64_t(u.outputLevel) + u.levelStep);
    return u.outputLevel;
}

namespace {

template <class Unit, class V> void VisitAdpcm(Unit& u, V& v) {
    v(u.registers);
    v(u.portState);
    v(u.portControl);
    v(u.readCounter);
    v(u.playing);
    v(u.endFlag);
    v(u.currentByte);
    v(u.nibbleAddress);
    v(u.position);
    v(u.start);
    v(u.end);
    v(u.readPosition);
    v(u.writePosition);
    v(u.deltaN);
    v(u.volume);
    v(u.accumulator);
    v(u.stepSize);
    v(u.outputLevel);
    v(u.midpoint);
    v(u.levelStep);
}

} // namespace

void Y8950AdpcmSaveState(const Y8950Adpcm& u, ChipStateWriter& out) {
    VisitAdpcm(u, out);
    out.Raw(u.memory, u.memorySize);
}

void Y8950AdpcmLoadState(Y8950Adpcm& u, ChipStateReader& in) {
    VisitAdpcm(u, in);
    in.Raw(u.memory, u.memorySize);
    // Every memory access is checked against the memory's size and the end address, so the
    // addresses may stay as they are. The decoder's values keep the ranges it clamps them to;
    // a playing unit's position stays below one nibble (and no further below zero than a start
    // at the largest step puts it), so the level interpolation never divides by a zero step.
    u.portState &= 0x90;
    u.playing &= 1;
    u.endFlag &= 1;
    u.deltaN &= 0xFFFF;
    u.step = uint32_t(std::clamp(u.deltaN * u.frequencyBase, 0.0, double(UINT32_MAX)));
    u.volume = std::clamp(u.volume, 0, 255 * (u.outputRange / 256) / 32768);
    UpdateVolumeStep(u);
    u.accumulator = std::clamp(u.accumulator, -32768, 32767);
    u.midpoint = std::clamp(u.midpoint, -32768, 32767);
    u.stepSize = std::clamp(u.stepSize, STEP_MIN, STEP_MAX);
    if (u.playing)
        u.position = std::clamp<int64_t>(u.position, 0x10000 - int64_t(UINT32_MAX), 0xFFFF);
}
