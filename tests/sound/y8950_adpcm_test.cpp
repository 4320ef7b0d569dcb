#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "sound/y8950/adpcm.h"
#include "sound/y8950/y8950.h"

namespace {

constexpr uint32_t CLOCK = 3579545;
constexpr uint32_t RATE = 22050;

struct AdpcmFixture : ::testing::Test {
    Y8950State* chip = nullptr;
    Y8950Adpcm* u = nullptr;
    void SetUp() override {
        chip = Y8950Create(Y8950_KIND, CLOCK, RATE, Y8950_ADPCM_MEMORY_KB);
        ASSERT_NE(chip, nullptr);
        u = &chip->adpcm;
    }
    void TearDown() override { Y8950Destroy(chip); }
    void W(uint8_t reg, uint8_t value) {
        Y8950WritePort(*chip, 0, reg);
        Y8950WritePort(*chip, 1, value);
    }
    uint8_t ReadData() {
        Y8950WritePort(*chip, 0, 0x0F);
        return Y8950ReadPort(*chip, 1);
    }
    uint8_t Status() { return Y8950ReadPort(*chip, 0); }
    // Start and end addresses in 4-byte units.
    void Range(unsigned start, unsigned end) {
        W(0x09, uint8_t(start));
        W(0x0A, uint8_t(start >> 8));
        W(0x0B, uint8_t(end));
        W(0x0C, uint8_t(end >> 8));
    }
    void Store(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) W(0x0F, b);
    }
    void Rate(unsigned deltaN) {
        W(0x10, uint8_t(deltaN));
        W(0x11, uint8_t(deltaN >> 8));
    }
};

TEST_F(AdpcmFixture, RegisterAddresses) {
    Range(0x1234, 0x0102);
    EXPECT_EQ(u->start, 0x1234u << 2);
    EXPECT_EQ(u->end, ((0x0102u + 1) << 2) - 1);
    Rate(0x8000);
    EXPECT_EQ(u->deltaN, 0x8000u);
    EXPECT_EQ(u->step, uint32_t(0x8000 * chip->frequencyBase));
    W(0x12, 0xFF);
    EXPECT_EQ(u->volume, 255 * 8);
    W(0x08, 0xFF); // the unit keeps the low five bits; the chip the whole mode
    EXPECT_EQ(u->portControl, 0x1F);
    EXPECT_EQ(chip->mode, 0xFF);
    W(0x0D, 0x55);
    EXPECT_EQ(u->registers[0x0D - 7], 0x55);
}

// Buffer ready (and the IRQ with it, unmasked) rises at a status read only while register 0x07
// sets the unit up for the CPU to move data: memory read or written with start clear, or start
// with the memory bit clear (the CPU feeds play or takes a recording). Play and record through
// the memory, and a unit at rest, leave it down, so that the chip reads 0x06 there.
TEST_F(AdpcmFixture, BufferReadyOnlyWhileTheCpuMovesData) {
    Range(0, 3);
    Rate(0x4000);
    const struct {
        uint8_t control;
        bool ready;
    } cases[] = {{0x00, false}, {0x20, true},  {0x60, true}, {0x40, false}, {0x80, true},
                 {0xA0, false}, {0xB0, false}, {0xC0, true}, {0xE0, false}, {0x08, false}};
    for (auto c : cases) {
        W(0x04, 0x80);
        W(0x07, c.control);
        EXPECT_EQ(Status(), c.ready ? 0x8E : 0x06) << int(c.control);
    }
}

// Bytes written through register 0x0F come back through port 1, after the two
// dummy reads that follow every register write; past the end the end flag
// rises and the next access starts at the bottom of memory.
TEST_F(AdpcmFixture, MemoryWriteAndReadBack) {
    Range(4, 5); // bytes 16..23
    std::vector<uint8_t> data = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    Store(data);
    EXPECT_EQ(u->endFlag, 0);
    for (int i = 0; i < 8; i++) EXPECT_EQ(u->memory[16 + i], data[i]);
    W(0x09, 4); // back to the start: positions and dummy reads start over
    EXPECT_EQ(ReadData(), 0);
    EXPECT_EQ(ReadData(), 0);
    for (uint8_t b : data) EXPECT_EQ(ReadData(), b);
    EXPECT_EQ(Status() & 0x10, 0);
    EXPECT_EQ(ReadData(), 0); // past the end
    EXPECT_EQ(u->endFlag, 1);
    EXPECT_EQ(u->start, 0u);
    EXPECT_EQ(Status(), 0x96); // the end flag, unmasked (no transfer set up: no buffer ready)
    // Any ADPCM register write brings the two dummy reads back.
    W(0x12, 0x10);
    EXPECT_EQ(ReadData(), 0);
    EXPECT_EQ(u->endFlag, 0);
    EXPECT_EQ(ReadData(), 0);
    EXPECT_EQ(ReadData(), 0x00); // memory[0]
    EXPECT_EQ(u->readPosition, 1u);
}

TEST_F(AdpcmFixture, WritingPastTheEndWrapsToTheStartOfMemory) {
    Range(4, 4); // bytes 16..19
    Store({1, 2, 3, 4});
    EXPECT_EQ(u->endFlag, 0);
    W(0x0F, 5); // does not fit: dropped
    EXPECT_EQ(u->endFlag, 1);
    EXPECT_EQ(u->start, 0u);
    EXPECT_EQ(u->memory[20], 0);
    W(0x0F, 6); // now from the start of memory
    EXPECT_EQ(u->memory[0], 6);
    EXPECT_EQ(u->endFlag, 0);
    // The whole memory takes exactly 256 KB.
    Range(0, 0xFFFF);
    for (uint32_t i = 0; i < 256 * 1024; i++) W(0x0F, uint8_t(i * 7));
    EXPECT_EQ(u->endFlag, 0);
    EXPECT_EQ(u->memory[256 * 1024 - 1], uint8_t((256 * 1024 - 1) * 7));
    W(0x0F, 0xAA);
    EXPECT_EQ(u->endFlag, 1);
}

TEST_F(AdpcmFixture, StartWithDeltaNZeroEndsAtOnce) {
    Range(0, 1);
    W(0x07, 0x80);
    EXPECT_EQ(u->playing, 0);
    EXPECT_EQ(u->endFlag, 1);
    EXPECT_EQ(u->portState, 0);
    EXPECT_EQ(Status() & 0x90, 0x90);
    // A reset (bit 0) stops playback and flags the end too.
    Rate(0x4000);
    W(0x07, 0x80);
    EXPECT_EQ(u->playing, 1);
    EXPECT_EQ(u->endFlag, 0);
    EXPECT_EQ(Status() & 0x10, 0);
    W(0x07, 0x01);
    EXPECT_EQ(u->playing, 0);
    EXPECT_EQ(u->endFlag, 1);
}

// A fast start sets the position before the first nibble, below zero. A rate
// lowered (or stopped) before the first sample keeps it there: the first
// nibble comes later, no later ones are skipped.
TEST_F(AdpcmFixture, RateLoweredRightAfterAFastStartSkipsNothing) {
    for (unsigned slower : {0x1000u, 0x0000u}) {
        Range(0, 0xFFFF);
        Rate(0xFFFF); // more than one nibble per output sample
        ASSERT_GT(u->step, 0x10000u);
        W(0x07, 0x80);
        Rate(slower);
        for (int i = 0; i < 20; i++) Y8950NextSample(*chip);
        EXPECT_EQ(u->playing, 1) << slower;
        EXPECT_LE(u->nibbleAddress, 1u) << slower;
        W(0x07, 0x01);
    }
}

// A unit on its own, set up as the chip's reset sets it, with a frequency base
// of 1: a delta-N of 0x4000 then plays a nibble every four samples.
bool MakeUnit(Y8950Adpcm& u, uint32_t kb) {
    if (!Y8950AdpcmCreate(u, kb)) return false;
    u.addressShift = 2;
    u.outputRange = 0x4000000;
    u.frequencyBase = 1;
    Y8950AdpcmReset(u);
    return true;
}

TEST(AdpcmUnitTest, EndIsClampedToTheMemoryAndAStartBeyondItEnds) {
    Y8950Adpcm u;
    ASSERT_TRUE(MakeUnit(u, 1)); // 1 KB
    Y8950AdpcmWrite(u, 9, 0x00);
    Y8950AdpcmWrite(u, 10, 0x40); // delta-N 0x4000: step 0x4000
    Y8950AdpcmWrite(u, 4, 0xFF);
    Y8950AdpcmWrite(u, 5, 0xFF);
    EXPECT_EQ(u.end, 0x3FFFFu);
    Y8950AdpcmWrite(u, 0, 0x80);
    EXPECT_EQ(u.end, 1023u);
    EXPECT_EQ(u.playing, 1);
    // The whole kilobyte plays: 2048 nibbles at four samples each.
    int samples = 0;
    while (u.playing && samples < 10000) {
        Y8950AdpcmNextSample(u);
        samples++;
    }
    EXPECT_EQ(samples, 2048 * 4 + 1);
    EXPECT_EQ(u.endFlag, 1);
    Y8950AdpcmWrite(u, 2, 0x00);
    Y8950AdpcmWrite(u, 3, 0x01); // start 0x100 x 4 = 1024: beyond the memory
    Y8950AdpcmWrite(u, 0, 0x80);
    EXPECT_EQ(u.playing, 0);
    EXPECT_EQ(u.endFlag, 1);
    // The end moved beyond the memory while playing stops at the memory's end.
    Y8950AdpcmWrite(u, 3, 0x00);
    Y8950AdpcmWrite(u, 0, 0x90); // with repeat
    Y8950AdpcmWrite(u, 4, 0xFF);
    for (int i = 0; i < 3 * 2048 * 4; i++) Y8950AdpcmNextSample(u);
    EXPECT_EQ(u.playing, 1);
    EXPECT_LE(u.nibbleAddress, 2048u);
    Y8950AdpcmDestroy(u);
    // No memory at all: a start ends at once.
    ASSERT_TRUE(MakeUnit(u, 0));
    Y8950AdpcmWrite(u, 10, 0x40);
    Y8950AdpcmWrite(u, 0, 0x80);
    EXPECT_EQ(u.playing, 0);
    EXPECT_EQ(u.endFlag, 1);
    EXPECT_EQ(Y8950AdpcmReadByte(u), 0);
    Y8950AdpcmWrite(u, 8, 0x12);
    Y8950AdpcmDestroy(u);
}

// The decoder by hand: value += step size x delta / 8 (toward zero), step size
// x adapt / 64 held in 127..0x6000; the output sits half-way between values.
TEST(AdpcmUnitTest, DecodingAndStepSizeAdaptation) {
    Y8950Adpcm u;
    ASSERT_TRUE(MakeUnit(u, 1));
    u.memory[0] = 0x77; // grow most
    u.memory[1] = 0x80; // 8 shrinks and goes down by one step; 0 shrinks
    u.memory[2] = 0x03;
    Y8950AdpcmWrite(u, 4, 0x00); // bytes 0..3
    Y8950AdpcmWrite(u, 11, 0x10);
    u.frequencyBase = 2;
    Y8950AdpcmWrite(u, 10, 0x80); // delta-N 0x8000: one nibble a sample
    ASSERT_EQ(u.step, 0x10000u);
    Y8950AdpcmWrite(u, 0, 0x80);
    const struct {
        int32_t value, stepSize, midpoint;
    } expected[] = {
        {238, 303, 119}, // 7: +127 x 15 / 8
        {806, 724, 522}, // 7: +303 x 15 / 8
        {716, 644, 761}, // 8: -724 / 8 = -90.5 toward zero
        {796, 573, 756}, // 0: +644 / 8
        {796 + 573 / 8, 510, 796 + (573 / 8) / 2},
        {796 + 573 / 8 + 510 * 7 / 8, 454, 796 + 573 / 8 + (510 * 7 / 8) / 2}, // 3
    };
    for (auto e : expected) {
        Y8950AdpcmNextSample(u);
        EXPECT_EQ(u.accumulator, e.value);
        EXPECT_EQ(u.stepSize, e.stepSize);
        EXPECT_EQ(u.midpoint, e.midpoint);
    }
    // Small nibbles hold the step size at its floor, 7s and 15s drive it to
    // its ceiling and the value to its limits.
    Y8950AdpcmWrite(u, 4, 0xFF); // the whole kilobyte
    const struct {
        uint8_t byte;
        int32_t stepSize, value;
    } runs[] = {{0x00, 127, 100 * (127 / 8)},
                {0x88, 127, -100 * (127 / 8)},
                {0x77, 0x6000, 32767},
                {0xFF, 0x6000, -32768}};
    for (auto r : runs) {
        for (int i = 0; i < 1024; i++) u.memory[i] = r.byte;
        Y8950AdpcmWrite(u, 0, 0x80);
        for (int i = 0; i < 100; i++) Y8950AdpcmNextSample(u);
        EXPECT_EQ(u.stepSize, r.stepSize) << int(r.byte);
        EXPECT_EQ(u.accumulator, r.value) << int(r.byte);
    }
    Y8950AdpcmDestroy(u);
}

// One nibble per sample over a sample of two bytes: with repeat it starts
// over with the decoder cleared; without, it stops and the status shows the
// end on the next read.
TEST_F(AdpcmFixture, RepeatLoopsAndStopEnds) {
    Range(0, 0); // bytes 0..3
    Store({0x77, 0x77, 0x00, 0x00});
    W(0x12, 0xFF);
    u->frequencyBase = 2;
    Rate(0x8000);
    ASSERT_EQ(u->step, 0x10000u);
    W(0x07, 0x80);
    std::vector<int32_t> once;
    for (int i = 0; i < 8; i++) once.push_back(Y8950NextSample(*chip));
    EXPECT_EQ(u->playing, 1);
    EXPECT_EQ(Status() & 0x10, 0);
    EXPECT_EQ(Y8950NextSample(*chip), 0); // the ninth finds the end
    EXPECT_EQ(u->playing, 0);
    EXPECT_EQ(u->outputLevel, 0);
    EXPECT_EQ(Status(), 0x9E); // the end flag, and buffer ready: start alone is play by the CPU
    EXPECT_EQ(Y8950NextSample(*chip), 0);

    W(0x07, 0x90); // with repeat
    std::vector<int32_t> looped;
    for (int i = 0; i < 40; i++) looped.push_back(Y8950NextSample(*chip));
    EXPECT_EQ(u->playing, 1);
    EXPECT_EQ(Status() & 0x10, 0);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(looped[i], once[i]) << i;
        // Each pass starts over from a cleared decoder: every 8 samples repeat.
        for (int pass = 1; pass < 5; pass++) EXPECT_EQ(looped[8 * pass + i], looped[i]) << i;
    }
    EXPECT_GT(once[4], 1000);
}

// A volume change while playing rescales the current level: the next sample
// is the old one scaled, not a jump.
TEST_F(AdpcmFixture, VolumeChangeRescalesWithoutAJump) {
    Range(0, 3);
    Store(std::vector<uint8_t>(16, 0x71));
    W(0x12, 0x80);
    Rate(0x2000); // an eighth of a nibble a sample
    W(0x07, 0x90);
    for (int i = 0; i < 50; i++) Y8950AdpcmNextSample(*u);
    int32_t before = u->outputLevel;
    ASSERT_GT(before, 0);
    W(0x12, 0x40);
    EXPECT_EQ(u->outputLevel, before / 2);
    int32_t next = Y8950AdpcmNextSample(*u);
    EXPECT_NEAR(next, before / 2, std::abs(before) / 10 + 1);
    EXPECT_EQ(u->volumeStep, int32_t(int64_t(0x40 * 8) * u->step / 65536));
}

// A rate change while playing keeps the output moving toward the next
// half-way point at the new rate: a slower rate slows the ramp, rate 0 holds
// the level, instead of running it on at the old slope.
TEST_F(AdpcmFixture, RateChangeWhilePlayingKeepsTheRamp) {
    const struct {
        unsigned deltaN;
        int divisor; // of the old per-sample change; 0: held
    } rows[] = {{0x0400, 8}, {0x0000, 0}};
    for (auto r : rows) {
        Range(0, 3);
        Store(std::vector<uint8_t>(16, 0x71));
        W(0x12, 0x80);
        Rate(0x2000); // an eighth of a nibble a sample
        W(0x07, 0x90);
        for (int i = 0; i < 12; i++) Y8950AdpcmNextSample(*u);
        int32_t a = Y8950AdpcmNextSample(*u), b = Y8950AdpcmNextSample(*u);
        ASSERT_NE(b, a);
        Rate(r.deltaN);
        int32_t c = Y8950AdpcmNextSample(*u), d = Y8950AdpcmNextSample(*u);
        if (r.divisor == 0) {
            EXPECT_EQ(c, b);
            for (int i = 0; i < 100000; i++) Y8950AdpcmNextSample(*u);
            EXPECT_EQ(u->outputLevel, b);
        } else {
            EXPECT_NEAR(d - c, (b - a) / r.divisor, std::abs(b - a) / 50 + 1) << r.deltaN;
        }
        W(0x07, 0x01);
    }
}

// The chip adds the unit's output and clears status bit 0 while it is idle.
TEST_F(AdpcmFixture, ChipMixesTheUnitAndResetKeepsTheMemory) {
    Range(0, 3);
    Store(std::vector<uint8_t>(16, 0x70));
    W(0x12, 0xFF);
    Rate(0x4000);
    W(0x07, 0x80);
    int32_t peak = 0;
    for (int i = 0; i < 100; i++) peak = std::max<int32_t>(peak, Y8950NextSample(*chip));
    EXPECT_GT(peak, 200);
    chip->status |= 0x01;
    while (u->playing) Y8950NextSample(*chip);
    Y8950NextSample(*chip);
    EXPECT_EQ(chip->status & 0x01, 0);
    Y8950ResetChip(*chip);
    EXPECT_EQ(u->memory[0], 0x70);
    EXPECT_EQ(u->deltaN, 0x4000u);
    EXPECT_EQ(u->start, 0u);
    EXPECT_EQ(u->end, 0u);
    EXPECT_EQ(u->volume, 0);
    EXPECT_EQ(u->registers[0], 0);
    EXPECT_EQ(Status(), 0x06);
}

} // namespace
