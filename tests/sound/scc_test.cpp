#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "sound/scc/scc.h"
#include "tests/sound/measure.h"

namespace {

constexpr uint32_t CLOCK = 3579545;
constexpr uint32_t RATE = 22050;

struct SccFixture : ::testing::Test {
    SccState* scc = nullptr;
    void SetUp() override {
        // The rates go in before the chip exists because channel steps are worked out from the
        // base step they give.
        SccSetRates(CLOCK, RATE);
        scc = SccCreate();
        ASSERT_NE(scc, nullptr);
        SccResetChip(scc);
    }
    // Runs even when SetUp's assertion fails, with scc still null; SccDestroy takes null.
    void TearDown() override { SccDestroy(scc); }
    void Write(uint16_t a, uint8_t v) { SccWriteMemory(*scc, a, v); }
    // Channel ch plays a square wave (16 x +127, 16 x -128) at divider f.
    void Square(int ch, unsigned f, uint8_t volume = 15) {
        // The 0xB800 layout has a wave area for channel 4 at 0xB880; in the 0x9800 layout the same
        // offset is a divider register.
        uint16_t wave = uint16_t(0xB800 + 32 * ch), freq = uint16_t(0xB8A0 + 2 * ch);
        for (int i = 0; i < 32; i++) Write(uint16_t(wave + i), i < 16 ? 127 : 0x80);
        // The divider is split over two registers, the low byte first; the upper one keeps four
        // bits, so f may go up to 4095.
        Write(freq, uint8_t(f)), Write(uint16_t(freq + 1), uint8_t(f >> 8));
        Write(uint16_t(0xB8AA + ch), volume);
    }
    std::vector<int32_t> Run(int n) {
        std::vector<int32_t> out(n);
        for (int i = 0; i < n; i++) out[i] = SccNextSample(*scc);
        return out;
    }
};

TEST(SccRatesTest, BaseStep) {
    SccSetRates(CLOCK, RATE);
    // The base step is clock / rate with 22 fraction bits: 3579545 / 22050 is about 162.34, times
    // 2^22 gives 680893420. A channel's step is this divided by its divider plus one, so 1 << 22
    // is one waveform position.
    EXPECT_EQ(SccModuleRates.baseStep, 680893420u);
    SccSetRates(CLOCK, 0);
    // A rate of zero must not reach the division; the base step still reads as for 22050.
    EXPECT_EQ(SccModuleRates.baseStep, 680893420u);
    SccSetRates(CLOCK, RATE);
    SccResetChip(nullptr); // does nothing
    SccDestroy(nullptr);
}

TEST_F(SccFixture, ResetStateIsSccModeAndSilent) {
    EXPECT_EQ(scc->mode, SCC_MODE);
    EXPECT_EQ(scc->baseRegister, 0x3F);
    EXPECT_EQ(scc->channelEnable, 0xFF);
    // Dividers of 100 keep all five channels moving, so the silence below is not that of stopped
    // channels.
    for (int ch = 0; ch < 5; ch++) Write(uint16_t(0x9880 + 2 * ch), 100);
    for (int32_t s : Run(1000)) ASSERT_EQ(s, 0);
}

// A reset puts the chip back as it was new: no channel keeps the divider it played at, so a
// program that sets a volume before its channel's frequency hears the channel stand still, as
// on a fresh chip, and not the last run's pitch.
TEST_F(SccFixture, ResetLeavesTheChipAsANewOne) {
    Square(0, 0x123);
    Square(2, 0x40, 9);
    Write(0x98C0, 0x42); // rotating, 8-bit frequencies
    Square(4, 0x2FF, 12);
    Run(500);
    SccResetChip(scc);
    SccState* fresh = SccCreate();
    ASSERT_NE(fresh, nullptr);
    SccResetChip(fresh);
    for (int ch = 0; ch < 5; ch++) {
        EXPECT_EQ(scc->step[ch], fresh->step[ch]) << ch;
        EXPECT_EQ(scc->divider[ch], fresh->divider[ch]) << ch;
    }
    uint8_t a[512], b[512];
    const size_t size = SccSaveState(*scc, a);
    ASSERT_LE(size, sizeof a);
    ASSERT_EQ(SccSaveState(*fresh, b), size);
    EXPECT_EQ(std::memcmp(a, b, size), 0);
    for (SccState* chip : {scc, fresh}) {
        for (int ch = 0; ch < 4; ch++)
            for (int i = 0; i < 32; i++)
                SccWriteMemory(*chip, uint16_t(0x9800 + 32 * ch + i),
                               uint8_t((i + 1) * (ch + 5) * 7));
        for (int ch = 0; ch < 5; ch++) SccWriteMemory(*chip, uint16_t(0x988A + ch), 15);
    }
    std::vector<int32_t> fromFresh(2000);
    for (int32_t& s : fromFresh) s = SccNextSample(*fresh);
    EXPECT_EQ(Run(2000), fromFresh);
    SccDestroy(fresh);
}

TEST_F(SccFixture, ModeFromBaseAndModeRegisters) {
    const struct {
        uint16_t address;
        uint8_t value;
        int mode;
    } steps[] = {{0x9000, 0x00, SCC_OFF},       {0x9000, 0x3F, SCC_MODE}, {0xBFFE, 0x20, SCC_OFF},
                 {0x9000, 0x80, SCC_PLUS_MODE}, {0xBFFF, 0x00, SCC_OFF},  {0x9000, 0x3F, SCC_MODE},
                 {0xBFFF, 0x01, SCC_OFF},       {0xBFFE, 0x00, SCC_MODE}};
    // The steps build on each other: 0xBFFE with 0x20 turns the chip off because the base is still
    // 0x3F, and only the following 0x80 at 0x9000 completes the SCC+ pair. 0xBFFE and 0xBFFF reach
    // the same mode register, as the last two rows show.
    for (auto s : steps) {
        Write(s.address, s.value);
        EXPECT_EQ(scc->mode, s.mode) << std::hex << s.address << " " << int(s.value);
    }
    // While off, nothing but the mode addresses is decoded.
    Write(0x9000, 0);
    // Copied after the write that turns the chip off, since that write itself changes the state.
    SccState before = *scc;
    for (uint16_t a : {0x9800, 0x9880, 0x988A, 0x988F, 0x98C0, 0xB800, 0xB8A0, 0xB8C0})
        Write(a, 0x7F);
    EXPECT_EQ(std::memcmp(&before, scc, sizeof before), 0);
}

TEST_F(SccFixture, RegisterLayouts) {
    const struct {
        uint16_t address;
        uint8_t value;
        int channel;
        int index;     // waveform index, or -1
        int frequency; // after the write, or -1
        int volume;    // or -1
    } cases[] = {
        {0x9800, 0x81, 0, 0, -1, -1},     {0x981F, 0x7F, 0, 31, -1, -1},
        {0x9845, 0x12, 2, 5, -1, -1},     {0xB87F, 0x34, 3, 31, -1, -1},
        {0xB89E, 0x56, 4, 30, -1, -1},    {0x9880, 0xAB, 0, -1, 0xAB, -1},
        {0x9881, 0xF5, 0, -1, 0x5AB, -1}, {0x9889, 0x0C, 4, -1, 0xC00, -1},
        {0xB8A6, 0x77, 3, -1, 0x77, -1},  {0x988A, 0xF9, 0, -1, -1, 9},
        {0x988E, 0x03, 4, -1, -1, 3},     {0xB8AC, 0x1F, 2, -1, -1, 15},
    };
    // All rows go to one chip. The row for 0x9881 needs the 0xAB written just before it: of 0xF5
    // only the low four bits count, giving 0x5AB.
    for (auto c : cases) {
        Write(c.address, c.value);
        if (c.index >= 0) {
            EXPECT_EQ(uint8_t(scc->waveforms[c.channel][c.index]), c.value);
        }
        if (c.frequency >= 0) {
            EXPECT_EQ(scc->frequency[c.channel], uint32_t(c.frequency));
        }
        if (c.volume >= 0) {
            EXPECT_EQ(scc->volume[c.channel], uint32_t(c.volume));
        }
    }
    Write(0x988F, 0xF5);
    // Only five bits are kept, one per channel: 0xF5 becomes 0x15.
    EXPECT_EQ(scc->channelEnable, 0x15);
    Write(0xB8AF, 0x0A);
    EXPECT_EQ(scc->channelEnable, 0x0A);
}

TEST_F(SccFixture, UnusedAddressesChangeNothing) {
    SccState before = *scc;
    // These lie just outside the register areas or just below the mode addresses; the loops add
    // the gaps inside the areas.
    std::vector<uint16_t> addresses = {0x98FF, 0x8000, 0x97FF, 0x9900, 0xB7FF, 0xB900, 0xBFFD};
    for (uint16_t a = 0x9890; a <= 0x98BF; a++) addresses.push_back(a);
    for (uint16_t a = 0xB8B0; a <= 0xB8BF; a++) addresses.push_back(a);
    for (uint16_t a = 0xB8DF; a <= 0xB8FF; a++) addresses.push_back(a);
    for (uint16_t a : addresses) {
        Write(a, 0xC3);
        ASSERT_EQ(std::memcmp(&before, scc, sizeof before), 0) << std::hex << a;
    }
}

TEST_F(SccFixture, ChannelThreeWaveformMirrorsIntoFourOnlyInSccMode) {
    Write(0x9860, 11);
    EXPECT_EQ(scc->waveforms[3][0], 11);
    EXPECT_EQ(scc->waveforms[4][0], 11);
    Write(0xB861, 22);
    EXPECT_EQ(scc->waveforms[3][1], 22);
    EXPECT_EQ(scc->waveforms[4][1], 22);
    // Channel 4's own address changes it alone, so channel 3 keeps the 11 that was mirrored
    // before.
    Write(0xB880, 33);
    EXPECT_EQ(scc->waveforms[3][0], 11);
    EXPECT_EQ(scc->waveforms[4][0], 33);
    Write(0xBFFE, 0x20), Write(0x9000, 0x80);
    ASSERT_EQ(scc->mode, SCC_PLUS_MODE);
    Write(0x9862, 44);
    EXPECT_EQ(scc->waveforms[3][2], 44);
    // Index 2 has not been written before, so a mirrored 44 would show here.
    EXPECT_EQ(scc->waveforms[4][2], 0);
}

TEST_F(SccFixture, SmallDividersFreezeTheChannel) {
    for (unsigned f = 0; f <= 8; f++) {
        Write(0x9880, uint8_t(f));
        EXPECT_EQ(scc->step[0], 0u) << f;
    }
    Write(0x9880, 9);
    // The first divider that moves: the step is divided by 9 + 1, about 16.2 positions a sample.
    EXPECT_EQ(scc->step[0], 680893420u / 10);
    Run(7);
    uint32_t phase = scc->phase[0];
    Write(0x9880, 8); // frozen where it stands
    Run(100);
    EXPECT_EQ(scc->phase[0], phase);
    // A disabled channel does not advance either.
    Write(0x9880, 100), Write(0x988F, 0x1E);
    // The divider of 100 would move the channel again; the cleared enable bit 0 is what holds it.
    Run(100);
    EXPECT_EQ(scc->phase[0], phase);
}

TEST_F(SccFixture, DeformationFrequencyFlags) {
    const struct {
        uint8_t deformation;
        uint32_t divider; // 0: frozen
    } cases[] = {{0x00, 0x123}, {0x02, 0x23}, {0x01, 0}, {0x03, 0}};
    // Bit 1 cuts the divider 0x123 to its low byte 0x23. Bit 0 leaves this divider frozen, with or
    // without bit 1.
    for (auto c : cases) {
        Write(0x98C0, c.deformation);
        // The deformation value must come first, as the step is worked out during these writes.
        Write(0x9882, 0x23), Write(0x9883, 0x01);
        EXPECT_EQ(scc->step[1], c.divider ? 680893420u / (c.divider + 1) : 0u)
            << int(c.deformation);
    }
    // The flags act at the next frequency write, not at once.
    Write(0x98C0, 0x00);
    // One write is enough for the full divider: the upper register still holds 1 from the loop,
    // giving 0x123.
    Write(0x9882, 0x23);
    Write(0xB8C5, 0x02);
    EXPECT_EQ(scc->step[1], 680893420u / 0x124);
    // Restart on frequency write: position 0 sounds next.
    Write(0x98C0, 0x20);
    // Moves the channel about 28 positions, less than a full pass, so that the zero below can only
    // come from the restart.
    Run(50);
    Write(0x9882, 0x40);
    EXPECT_EQ(scc->phase[1], 0u);
    EXPECT_EQ(scc->deformationRegister, 0x20);
}

TEST_F(SccFixture, DeformationProtectsAndRotatesWaveforms) {
    Write(0x98C0, 0x40);
    // 31 is one position back modulo 32, the amount the rotation offset moves by at each pass.
    for (int ch = 0; ch < 5; ch++) EXPECT_EQ(scc->rotate[ch], 31u);
    for (uint16_t a : {0x9800, 0x9820, 0x9840, 0x9860, 0xB880}) Write(a, 99);
    for (int ch = 0; ch < 5; ch++) EXPECT_EQ(scc->waveforms[ch][0], 0);
    Write(0x98E0, 0x80); // channels 3 and 4 only
    const uint32_t rotate[5] = {0, 0, 0, 31, 31};
    for (int ch = 0; ch < 5; ch++) EXPECT_EQ(scc->rotate[ch], rotate[ch]);
    // The 0x80 replaced the earlier 0x40, so channels 0 to 2 take writes again. The write to
    // 0x9860 reaches neither channel 3 nor its mirror in 4.
    for (uint16_t a : {0x9800, 0x9820, 0x9840, 0x9860, 0xB880}) Write(a, 99);
    const int8_t written[5] = {99, 99, 99, 0, 0};
    for (int ch = 0; ch < 5; ch++) EXPECT_EQ(scc->waveforms[ch][0], written[ch]);
}

TEST_F(SccFixture, RotationShiftsTheWaveformOnePositionPerPass) {
    // A single spike at index 0 of channels 0 and 1. Rotation also protects
    // the waveforms, so they go in first.
    Write(0x9800, 127), Write(0x9820, 127);
    Write(0x988A, 15), Write(0x988B, 15);
    Write(0x98C0, 0x40);
    Write(0x988F, 0x01); // channel 0 only
    // Exactly one waveform position per sample.
    scc->step[0] = 1u << 22;
    std::vector<int> spikes;
    for (int i = 0; i < 32 * 7; i++)
        if (SccNextSample(*scc) != 0) spikes.push_back(i);
    // The count is checked first because the loop below would pass without comparing anything if
    // there were fewer than two spikes.
    ASSERT_EQ(spikes.size(), 6u);
    // Each pass reads one position earlier, so the spike comes one sample later.
    for (size_t k = 1; k < spikes.size(); k++) EXPECT_EQ(spikes[k] - spikes[k - 1], 33) << k;
    // Seven steps of 31 make 217, which is 25 modulo 32.
    EXPECT_EQ(scc->rotationOffset[0], 32u - 7u); // seven passes
    // Without rotation the offset stays 0 and the spike is periodic.
    Write(0x98C0, 0x00);
    Write(0x988F, 0x02);
    scc->step[1] = 1u << 22;
    spikes.clear();
    for (int i = 0; i < 32 * 7; i++)
        if (SccNextSample(*scc) != 0) spikes.push_back(i);
    // 224 samples are exactly seven passes, so the count holds from whatever position the channel
    // starts.
    ASSERT_EQ(spikes.size(), 7u);
    for (size_t k = 1; k < spikes.size(); k++) EXPECT_EQ(spikes[k] - spikes[k - 1], 32);
    // Channel 1 was disabled while rotation was on, so it made no pass that could move its offset.
    EXPECT_EQ(scc->rotationOffset[1], 0u);
}

TEST_F(SccFixture, ExtremeSums) {
    for (int ch = 0; ch < 5; ch++) {
        for (int i = 0; i < 32; i++) Write(uint16_t(0xB800 + 32 * ch + i), 0x80);
        Write(uint16_t(0xB8AA + ch), 15);
    }
    // Each channel gives -128 x 15 / 16 = -120, and five of them times 16 make -9600. The waves
    // are flat, so the positions do not matter.
    EXPECT_EQ(SccNextSample(*scc), -9600);
    Write(0x988F, 0x01);
    EXPECT_EQ(SccNextSample(*scc), -120 * 16);
    Write(0x988F, 0x1F);
    for (int ch = 0; ch < 5; ch++)
        for (int i = 0; i < 32; i++) Write(uint16_t(0xB800 + 32 * ch + i), 127);
    // 127 x 15 / 16 is 119.06, cut to 119, and 5 x 119 x 16 = 9520: the positive limit is smaller
    // than the negative one.
    EXPECT_EQ(SccNextSample(*scc), 9520);
}

TEST_F(SccFixture, MeasuredSquareWaveFrequency) {
    for (unsigned f : {253u, 100u, 1000u, 4095u}) {
        SccResetChip(scc);
        Square(1, f);
        // Two seconds give the lowest tone, about 27.3 Hz at divider 4095, some 54 periods to
        // measure. Divider 253 gives about 440.4 Hz.
        std::vector<int32_t> out = Run(2 * RATE);
        double expected = double(CLOCK) / (32.0 * (f + 1));
        EXPECT_NEAR(MeasureFrequency(out, RATE), expected, expected * 0.005) << f;
        // Only the two levels of the wave may appear, so nothing is smoothed between positions.
        for (int32_t s : out) ASSERT_TRUE(s == 119 * 16 || s == -120 * 16) << f;
    }
}

// The 8-bit and 4-bit flags act at a frequency write only: a channel keeps the divider they gave
// it when the flags change afterwards, and a state image keeps that divider too (both ways: the
// flag set at the write and cleared after it, and set only after it). An image of the first
// version, which has no dividers, takes them from the frequencies and its deformation register.
TEST_F(SccFixture, StateImagesKeepTheDividerEachChannelPlaysAt) {
    const struct {
        uint8_t atWrite, after;
        uint32_t divider, fromFlags;
    } cases[] = {{0x02, 0x00, 0x23, 0x123}, {0x00, 0x02, 0x123, 0x23}};
    for (auto c : cases) {
        SCOPED_TRACE(c.divider);
        SccResetChip(scc);
        Write(0x98C0, c.atWrite);
        Square(1, 0x123);
        Write(0x98C0, c.after);
        const uint32_t playing = 680893420u / (c.divider + 1);
        ASSERT_EQ(scc->step[1], playing);
        uint8_t image[512], old[512];
        const size_t size = SccSaveState(*scc, image);
        const size_t oldSize = SccSaveState(*scc, old, 1);
        ASSERT_LE(size, sizeof image);
        EXPECT_EQ(oldSize, size - 5 * 4);
        const std::vector<int32_t> next = Run(8000);
        const double pitch = CLOCK / (32.0 * (c.divider + 1));
        EXPECT_NEAR(MeasureFrequency(next, RATE), pitch, pitch * 0.01);

        SccResetChip(scc);
        ASSERT_TRUE(SccLoadState(*scc, image, size));
        EXPECT_EQ(scc->step[1], playing);
        EXPECT_EQ(Run(8000), next);

        EXPECT_FALSE(SccLoadState(*scc, image, size, 1));
        ASSERT_TRUE(SccLoadState(*scc, old, oldSize, 1));
        EXPECT_EQ(scc->step[1], 680893420u / (c.fromFlags + 1));
    }
}

// The block path against the sample path, as for the PSG: the same writes to two chips, one
// read a sample at a time and the other in blocks, samples and images compared. The writes
// cover playing, stopped (small dividers) and muted channels, disabled ones, rotation started
// and stopped (a muted rotating channel's passes are counted in one go) and the SCC+ layout.
TEST_F(SccFixture, BlocksGiveTheSamplesOfSampleBySample) {
    SccState* block = SccCreate();
    ASSERT_NE(block, nullptr);
    SccResetChip(block);
    const auto both = [&](uint16_t a, uint8_t v) {
        Write(a, v);
        SccWriteMemory(*block, a, v);
    };
    // Four waves are enough: in SCC mode channel 3's is mirrored into channel 4.
    for (int ch = 0; ch < 4; ch++)
        for (int i = 0; i < 32; i++)
            both(uint16_t(0x9800 + 32 * ch + i), uint8_t(i * (ch + 3) * 9));
    const struct {
        const char* what;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
    } cases[] = {
        {"silent after reset", {}},
        {"muted, moving", {{0x9880, 30}, {0x9882, 9}, {0x9884, 200}, {0x9885, 1}, {0x9888, 10}}},
        {"playing and stopped", {{0x988A, 15}, {0x988B, 7}, {0x988D, 3}, {0x9886, 5}, {0x988E, 9}}},
        {"rotating, some muted", {{0x98C0, 0x40}, {0x988A, 0}, {0x988C, 0}}},
        {"rotation stopped", {{0x98C0, 0x00}, {0x988A, 12}}},
        {"channels 3 and 4 rotate", {{0x98E0, 0x80}, {0x988D, 0}, {0x988E, 0}, {0x9887, 0}}},
        {"some disabled", {{0x98C0, 0x00}, {0x988F, 0x15}, {0x988B, 0}}},
        {"SCC+ layout",
         {{0xBFFE, 0x20},
          {0xB000, 0x80},
          {0x9000, 0x80},
          {0xB8AF, 0x1F},
          {0xB880, 0x70},
          {0xB8AE, 15},
          {0xB8A8, 100}}},
    };
    const int lengths[] = {1, 5, 256, 64, 3, 2000};
    // The chips are not reset between cases. The playing case, for instance, sounds with the
    // dividers of the muted one, and the stopped rotation starts from the offsets reached before.
    for (const auto& c : cases) {
        for (auto [a, v] : c.writes) both(a, v);
        for (int length : lengths) {
            std::vector<int16_t> got(static_cast<size_t>(length));
            SccRender(*block, got.data(), length);
            // The call inside the comparison is also what advances the first chip, so it must run
            // exactly once per sample.
            for (int i = 0; i < length; i++)
                ASSERT_EQ(got[size_t(i)], SccNextSample(*scc)) << c.what << ", sample " << i;
            uint8_t a[512], b[512];
            const size_t size = SccSaveState(*scc, a);
            ASSERT_LE(size, sizeof a);
            ASSERT_EQ(SccSaveState(*block, b), size);
            // The images show differences that cannot be heard yet, such as the position or
            // rotation offset of a muted channel.
            ASSERT_EQ(std::memcmp(a, b, size), 0) << c.what << ", after " << length;
        }
    }
    SccDestroy(block);
}

} // namespace
