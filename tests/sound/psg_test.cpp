#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "sound/psg/psg.h"
#include "tests/sound/measure.h"

namespace {

constexpr uint32_t CLOCK = 3579545;
constexpr uint32_t RATE = 22050;

// A fresh chip as start-up leaves it: rates set, created, reset, AY table.
struct PsgFixture : ::testing::Test {
    PsgState* psg = nullptr;
    void SetUp() override {
        PsgSetRates(CLOCK, RATE);
        psg = PsgCreate();
        ASSERT_NE(psg, nullptr);
        PsgResetChip(*psg);
        PsgSelectVolumeTable(*psg, 2);
    }
    void TearDown() override { PsgDestroy(psg); }
    void Write(unsigned reg, uint8_t v) { PsgWriteRegister(*psg, reg, v); }
    std::vector<int32_t> Run(int n) {
        std::vector<int32_t> out(n);
        for (int i = 0; i < n; i++) out[i] = PsgNextSample(*psg);
        return out;
    }
};

TEST(PsgRatesTest, StepFromClockAndRate) {
    PsgSetRates(CLOCK, RATE);
    EXPECT_EQ(PsgModuleRates.step, 170223355u);
    EXPECT_EQ(PsgModuleRates.clock, CLOCK);
    PsgSetRates(CLOCK, 0); // a rate of 0 keeps the step
    EXPECT_EQ(PsgModuleRates.step, 170223355u);
    EXPECT_EQ(PsgModuleRates.rate, 0u);
    PsgSetRates(CLOCK, RATE);
}

TEST(PsgCreateTest, NewInstanceUsesFineTableAndSelectChooses) {
    PsgState* psg = PsgCreate();
    ASSERT_NE(psg, nullptr);
    EXPECT_EQ(psg->volumeTable, PSG_VOLUME_FINE);
    PsgSelectVolumeTable(*psg, 2);
    EXPECT_EQ(psg->volumeTable, PSG_VOLUME_AY);
    PsgSelectVolumeTable(*psg, 1);
    EXPECT_EQ(psg->volumeTable, PSG_VOLUME_FINE);
    PsgSelectVolumeTable(*psg, 0);
    EXPECT_EQ(psg->volumeTable, PSG_VOLUME_AY);
    PsgDestroy(psg);
}

TEST_F(PsgFixture, RegistersStoreWholeBytesAndReadsMaskTheNumber) {
    for (unsigned r = 0; r < 16; r++) Write(r, uint8_t(0xF0 | r));
    for (unsigned r = 0; r < 16; r++) {
        EXPECT_EQ(PsgReadRegister(*psg, r), 0xF0 | r) << r;
        EXPECT_EQ(PsgReadRegister(*psg, r + 32), 0xF0 | r) << r;
        EXPECT_EQ(PsgReadRegister(*psg, r + 224), 0xF0 | r) << r;
    }
    for (unsigned r = 16; r < 32; r++) EXPECT_EQ(PsgReadRegister(*psg, r), 0) << r;
    // Registers 16 and above are not there: nothing at all changes.
    PsgState before = *psg;
    for (unsigned r = 16; r < 256; r++) Write(r, 0x5A);
    EXPECT_EQ(std::memcmp(&before, psg, sizeof before), 0);
}

TEST_F(PsgFixture, RegisterEffects) {
    Write(0, 0x34), Write(1, 0xF2); // coarse keeps its low nibble only
    Write(2, 0xFF), Write(3, 0x0F);
    Write(4, 0x01), Write(5, 0x10);
    EXPECT_EQ(psg->tonePeriod[0], 0x234u);
    EXPECT_EQ(psg->tonePeriod[1], 0xFFFu);
    EXPECT_EQ(psg->tonePeriod[2], 0x001u);
    Write(7, 0b11010110);
    EXPECT_EQ(psg->toneDisable[0], 0u);
    EXPECT_EQ(psg->toneDisable[1], 1u);
    EXPECT_EQ(psg->toneDisable[2], 1u);
    EXPECT_EQ(psg->noiseDisable[0], 0u);
    EXPECT_EQ(psg->noiseDisable[1], 1u);
    EXPECT_EQ(psg->noiseDisable[2], 0u);
    Write(8, 0x0F);
    EXPECT_EQ(psg->volume[0], 0x1Eu);
    EXPECT_EQ(psg->envelopeRunning, 0u);
    Write(10, 0xFF); // the whole byte doubled; bit 4 starts the envelope
    EXPECT_EQ(psg->volume[2], 0x1FEu);
    EXPECT_EQ(psg->envelopeRunning, 1u);
    Write(11, 0x34), Write(12, 0x12);
    EXPECT_EQ(psg->envelopePeriod, 0x1234u);
    Write(13, 0x08);
    EXPECT_EQ(psg->envelopeCounter, 0x10000u - 0x1234u);
    EXPECT_EQ(psg->envelopePosition, 0u);
}

TEST_F(PsgFixture, NoisePeriodFromRegister6) {
    const struct {
        uint8_t value;
        uint32_t period;
    } cases[] = {{0x00, 1}, {0x01, 2}, {0x05, 10}, {0x1F, 62}, {0x20, 0}, {0x25, 10}, {0xFF, 62}};
    for (auto c : cases) {
        Write(6, c.value);
        EXPECT_EQ(psg->noisePeriod, c.period) << int(c.value);
    }
}

TEST_F(PsgFixture, EnvelopeShapeFlagsFromRegister13) {
    // falling, continue, alternate for shapes 0..15; the high nibble is ignored.
    const uint32_t flags[16][3] = {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {0, 0, 0}, {0, 0, 0},
                                   {0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {1, 0, 0},
                                   {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {0, 0, 0}};
    for (int s = 0; s < 16; s++) {
        Write(13, uint8_t(0xA0 | s));
        EXPECT_EQ(psg->envelopeFalling, flags[s][0]) << s;
        EXPECT_EQ(psg->envelopeContinue, flags[s][1]) << s;
        EXPECT_EQ(psg->envelopeAlternate, flags[s][2]) << s;
    }
}

TEST_F(PsgFixture, SilentAfterResetAndResetKeepsMixerFlags) {
    for (int32_t s : Run(2000)) ASSERT_EQ(s, 0);
    // The first sample set every tone output.
    EXPECT_EQ(psg->toneOutput[0] & psg->toneOutput[1] & psg->toneOutput[2], 1u);
    Write(7, 0x3F), Write(13, 0x0E), Write(8, 0x1F), Write(0, 9);
    PsgResetChip(*psg);
    EXPECT_EQ(psg->toneDisable[2], 1u);
    EXPECT_EQ(psg->noiseDisable[2], 1u);
    EXPECT_EQ(psg->envelopeContinue, 1u);
    EXPECT_EQ(psg->envelopeAlternate, 1u);
    EXPECT_EQ(psg->envelopeRunning, 0u);
    EXPECT_EQ(psg->toneCounter[0], 0x1000u);
    EXPECT_EQ(psg->noiseShift, 0xFFFFu);
    EXPECT_EQ(psg->noiseCounter, 64u);
    for (int r = 0; r < 16; r++) EXPECT_EQ(PsgReadRegister(*psg, r), 0);
}

TEST_F(PsgFixture, MixerOffGivesConstantLevel) {
    Write(7, 0xFF), Write(8, 15);
    for (int32_t s : Run(3000)) ASSERT_EQ(s, 4080);
    Write(9, 15), Write(10, 15); // three channels at 255
    for (int32_t s : Run(100)) ASSERT_EQ(s, 12240);
    // The fixed level n reads entry 2n of the table in use.
    PsgSelectVolumeTable(*psg, 1);
    Write(9, 0), Write(10, 0);
    for (int n = 0; n < 16; n++) {
        Write(8, uint8_t(n));
        EXPECT_EQ(PsgNextSample(*psg), PSG_VOLUME_FINE[2 * n] << 4) << n;
    }
}

TEST_F(PsgFixture, TonePeriodZeroOrOneHoldsTheOutputHigh) {
    Write(7, 0x3E), Write(8, 15); // tone A on, noise off everywhere
    for (uint8_t period : {0, 1}) {
        Write(0, period), Write(1, 0);
        for (int32_t s : Run(2000)) ASSERT_EQ(s, 4080) << int(period);
    }
    // Period 2 is a (far ultrasonic) tone again: the output alternates.
    Write(0, 2);
    std::vector<int32_t> out = Run(100);
    int high = 0;
    for (int32_t s : out) high += s == 4080;
    EXPECT_GT(high, 10);
    EXPECT_LT(high, 90);
}

// A counter whose period is shorter than the chip steps of one sample acts on
// every sample, for as long as the sound lasts, instead of falling behind and
// stalling: the tone alternates at the output rate and the envelope moves one
// position per sample.
TEST_F(PsgFixture, PeriodsShorterThanOneSampleActOnEverySample) {
    const int n = 30000; // well beyond the point where an unbounded counter stalls
    Write(7, 0x3E), Write(8, 15);
    for (uint8_t period : {2, 5, 10}) {
        Write(0, period);
        std::vector<int32_t> out = Run(n);
        for (int i = 1; i < n; i++) ASSERT_NE(out[i], out[i - 1]) << int(period) << " " << i;
    }
    Write(7, 0xFF), Write(8, 0x10);
    for (uint8_t period : {0, 5, 10}) {
        Write(11, period), Write(12, 0), Write(13, 8); // falling saw, repeating
        for (int g = 1; g <= n; g++)
            ASSERT_EQ(PsgNextSample(*psg), PSG_VOLUME_AY[31 - (g & 31)] << 4)
                << int(period) << " " << g;
    }
}

TEST_F(PsgFixture, MeasuredToneFrequency) {
    const struct {
        int channel;
        unsigned period;
    } cases[] = {{0, 254}, {1, 100}, {2, 1000}, {0, 4095}};
    for (auto c : cases) {
        PsgResetChip(*psg);
        Write(7, uint8_t(0x3F & ~(1 << c.channel)));
        Write(2 * c.channel, uint8_t(c.period & 0xFF));
        Write(2 * c.channel + 1, uint8_t(c.period >> 8));
        Write(8 + c.channel, 15);
        std::vector<int32_t> out = Run(2 * RATE);
        double expected = double(CLOCK) / (32.0 * c.period);
        double f = MeasureFrequency(out, RATE);
        EXPECT_NEAR(f, expected, expected * 0.005) << c.channel << " " << c.period;
        for (int32_t s : out) ASSERT_TRUE(s == 0 || s == 4080);
    }
}

TEST_F(PsgFixture, NoiseShiftsOncePerNoisePeriodSteps) {
    auto lfsr = [](uint32_t r) { return ((r & 1) ? r ^ 0x24000 : r) >> 1; };
    // After reset (period 0) and with register 6 = 0x20 the register shifts on
    // every sample, for as long as one runs.
    uint32_t expect = psg->noiseShift;
    for (int i = 0; i < 20000; i++) {
        PsgNextSample(*psg);
        expect = lfsr(expect);
        ASSERT_EQ(psg->noiseShift, expect) << i;
    }
    Write(6, 0x20);
    for (int i = 0; i < 20000; i++) {
        PsgNextSample(*psg);
        expect = lfsr(expect);
        ASSERT_EQ(psg->noiseShift, expect) << i;
    }
    // Register 6 = 31: one shift per 62 chip steps.
    Write(6, 31);
    int shifts = 0;
    uint32_t last = psg->noiseShift;
    const int n = 22050;
    for (int i = 0; i < n; i++) {
        PsgNextSample(*psg);
        if (psg->noiseShift != last) shifts++, last = psg->noiseShift;
    }
    double steps = double(n) * CLOCK / (16.0 * RATE);
    EXPECT_NEAR(shifts, steps / 62, 2);
}

TEST_F(PsgFixture, NoiseChannelIsOnOffNoise) {
    Write(7, 0x37), Write(8, 15), Write(6, 10); // noise only on A
    std::vector<int32_t> out = Run(RATE);
    int high = 0;
    for (int32_t s : out) {
        ASSERT_TRUE(s == 0 || s == 4080);
        high += s == 4080;
    }
    EXPECT_GT(high, RATE * 4 / 10);
    EXPECT_LT(high, RATE * 6 / 10);
}

// Envelope with period 0: the position moves on every sample. Each cycle of
// 32 positions is described by one letter: D falls from 255, U rises from 0, L
// holds 0, H holds 255.
TEST_F(PsgFixture, EnvelopeShapes) {
    const char* cycles[16] = {"DLLL", "DLLL", "DLLL", "DLLL", "ULLL", "ULLL", "ULLL", "ULLL",
                              "DDDD", "DLLL", "DUDU", "DHHH", "UUUU", "UHHH", "UDUD", "ULLL"};
    Write(7, 0xFF);
    for (int shape = 0; shape < 16; shape++) {
        Write(11, 0), Write(12, 0), Write(13, uint8_t(shape)), Write(8, 0x10);
        // The first sample already moves to position 1.
        for (int g = 1; g < 128; g++) {
            int p = g & 31;
            int level = 0;
            switch (cycles[shape][g / 32]) {
            case 'D': level = PSG_VOLUME_AY[31 - p]; break;
            case 'U': level = PSG_VOLUME_AY[p]; break;
            case 'L': level = 0; break;
            case 'H': level = 255; break;
            }
            ASSERT_EQ(PsgNextSample(*psg), level << 4) << "shape " << shape << " step " << g;
        }
    }
}

TEST_F(PsgFixture, OneShotDecayTimingAndRestartRule) {
    const uint32_t period = 1000; // chip steps per position
    Write(7, 0xFF), Write(11, period & 0xFF), Write(12, period >> 8), Write(13, 0), Write(8, 0x10);
    std::vector<int32_t> out = Run(RATE);
    // Falls from 255 through the 16 distinct AY levels, each lasting two
    // positions, and stays at 0 once the cycle of 32 positions has ended.
    double samplesPerPosition = period * 16.0 * RATE / CLOCK;
    EXPECT_EQ(out[0], 255 << 4);
    for (size_t i = 1; i < out.size(); i++) ASSERT_LE(out[i], out[i - 1]) << i;
    size_t end = 0;
    while (out[end] != 0) end++;
    EXPECT_NEAR(double(end), 30 * samplesPerPosition, 1.5); // entries 0 and 1 are both 0
    for (int level = 15; level > 0; level--) {
        int v = PSG_VOLUME_AY[2 * level] << 4;
        size_t first = 0, last = 0;
        for (size_t i = 0; i < out.size(); i++)
            if (out[i] == v) last = i, first = first ? first : i + 1;
        EXPECT_NEAR(double(last + 2 - first), 2 * samplesPerPosition, 1.5) << level;
    }
    for (size_t i = end; i < out.size(); i++) ASSERT_EQ(out[i], 0);
    EXPECT_EQ(psg->envelopeRunning, 0u);

    // Writing shape 0 again resets the position but not the running flag: the
    // channel holds the top level until a volume write with bit 4 restarts it.
    Write(13, 0);
    for (int32_t s : Run(3000)) ASSERT_EQ(s, 255 << 4);
    Write(8, 0x10);
    out = Run(RATE);
    EXPECT_EQ(out[0], 255 << 4);
    EXPECT_EQ(out.back(), 0);
}

TEST_F(PsgFixture, HoldingShapesStayAtTheirLevel) {
    const struct {
        uint8_t shape;
        int level;
    } cases[] = {{0, 0}, {3, 0}, {9, 0}, {11, 255}, {13, 255}, {15, 0}};
    Write(7, 0xFF), Write(11, 20);
    for (auto c : cases) {
        Write(13, c.shape), Write(8, 0x10);
        Run(32 * 3);
        for (int32_t s : Run(5000)) ASSERT_EQ(s, c.level << 4) << int(c.shape);
        EXPECT_EQ(psg->envelopeRunning, 0u);
    }
}

// The block path against the sample path: two chips get the same register writes, one is read
// a sample at a time, the other in blocks of varied length, and the samples and the images
// must agree. The writes reach the block path's shortcuts and their edges: channels at rest
// (periods 0 and 1) and ticking, every level 0 with the counters running, the envelope
// running out mid-block, noise periods longer and shorter than a sample.
TEST_F(PsgFixture, BlocksGiveTheSamplesOfSampleBySample) {
    PsgState* block = PsgCreate();
    ASSERT_NE(block, nullptr);
    PsgResetChip(*block);
    PsgSelectVolumeTable(*block, 2);
    const struct {
        const char* what;
        std::vector<std::pair<uint8_t, uint8_t>> writes;
    } cases[] = {
        {"silent after reset", {}},
        {"levels 0, tones ticking, noise", {{0, 200}, {2, 1}, {4, 0}, {6, 0x1F}, {7, 0xB8}}},
        {"one loud channel at rest", {{0, 0}, {1, 0}, {8, 15}, {7, 0x3E}}},
        {"loud tones without noise, periods 11 and up",
         {{7, 0x38}, {8, 12}, {9, 5}, {10, 1}, {0, 11}, {2, 90}, {3, 2}, {4, 12}}},
        {"tones muted, no noise", {{7, 0x3D}, {5, 0}}},
        {"tones and noise together", {{0, 40}, {2, 3}, {3, 0}, {6, 3}, {7, 0}, {9, 9}, {10, 4}}},
        {"one-shot envelope", {{8, 0x10}, {11, 3}, {12, 0}, {13, 0}, {7, 0x38}}},
        {"repeating envelope, noise", {{9, 0x10}, {11, 1}, {13, 10}, {6, 0x20}, {7, 0x07}}},
        {"everything at rest again", {{0, 1}, {2, 0}, {4, 1}, {8, 0}, {9, 0}, {10, 0}}},
    };
    const int lengths[] = {1, 7, 256, 33, 2, 1000};
    for (const auto& c : cases) {
        for (auto [reg, value] : c.writes) {
            Write(reg, value);
            PsgWriteRegister(*block, reg, value);
        }
        for (int length : lengths) {
            std::vector<int16_t> got(static_cast<size_t>(length));
            PsgRender(*block, got.data(), length);
            for (int i = 0; i < length; i++)
                ASSERT_EQ(got[size_t(i)], PsgNextSample(*psg)) << c.what << ", sample " << i;
            uint8_t a[512], b[512];
            const size_t size = PsgSaveState(*psg, a);
            ASSERT_LE(size, sizeof a);
            ASSERT_EQ(PsgSaveState(*block, b), size);
            ASSERT_EQ(std::memcmp(a, b, size), 0) << c.what << ", after " << length;
        }
    }
    PsgDestroy(block);
}

} // namespace
