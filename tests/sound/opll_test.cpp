#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/opll/opll.h"
#include "sound/output/sound.h"
#include "tests/sound/measure.h"

namespace {

using Instrument = std::array<uint8_t, 8>;

// A plain sine on the carrier: the modulator never leaves its attack (AR 0,
// silent), the carrier attacks at once (AR 15) and holds full level (SL 0).
constexpr Instrument SINE = {0x20, 0x21, 0x3F, 0x00, 0x00, 0xF0, 0x00, 0x0F};

struct OpllTest : ::testing::Test {
    OpllState* opll = nullptr;
    const OpllTables& t = OpllModuleTables;

    // The machine's start-up order.
    void SetUp() override {
        OpllBuildTables(SoundChipClock, 22050);
        opll = OpllCreate();
        ASSERT_NE(opll, nullptr);
        OpllResetChip(opll);
        OpllLoadPatchSet(*opll);
    }
    void TearDown() override { OpllDestroy(opll); }

    void W(unsigned reg, uint8_t value) { OpllWriteRegister(*opll, reg, value); }
    void User(const Instrument& bytes) {
        for (unsigned i = 0; i < 8; i++) W(i, bytes[i]);
    }
    // Instrument and volume, fnum, then block with the key and sustain bits.
    void Note(int ch, uint8_t instrumentVolume, unsigned fnum, unsigned block, bool key = true,
              bool sustain = false) {
        W(0x30 + ch, instrumentVolume);
        W(0x10 + ch, uint8_t(fnum));
        W(0x20 + ch, uint8_t((fnum >> 8) | block << 1 | (key ? 0x10 : 0) | (sustain ? 0x20 : 0)));
    }
    std::vector<int32_t> Run(int n) {
        std::vector<int32_t> out(n);
        for (int i = 0; i < n; i++) out[i] = OpllNextSample(*opll);
        return out;
    }
    OpllSlot& Slot(int s) { return opll->slots[s]; }
};

int32_t MaxAbs(const std::vector<int32_t>& v) {
    int32_t m = 0;
    for (int32_t s : v) m = std::max(m, std::abs(s));
    return m;
}

TEST_F(OpllTest, TablesFollowTheClockAndRate) {
    EXPECT_EQ(t.vibratoStep, 19u); // 6.4 Hz at 22050 Hz
    EXPECT_EQ(t.tremoloStep, 11u); // 3.7 Hz
    EXPECT_EQ(*std::min_element(t.vibrato, t.vibrato + 256), 253);
    EXPECT_EQ(*std::max_element(t.vibrato, t.vibrato + 256), 258);
    EXPECT_EQ(*std::min_element(t.tremolo, t.tremolo + 256), 0);
    EXPECT_EQ(*std::max_element(t.tremolo, t.tremolo + 256), 12);
    EXPECT_EQ(t.exponential[0], 2047);
    EXPECT_EQ(t.exponential[1], 2003);
    EXPECT_EQ(t.exponential[254], 8);
    EXPECT_EQ(t.exponential[256], 0);
    EXPECT_EQ(t.exponential[513], -2003);
    EXPECT_EQ(t.attackCurve[0], 128);
    EXPECT_EQ(t.attackCurve[1], 127);
    EXPECT_EQ(t.attackCurve[127], 0);
    EXPECT_EQ(t.waveform[0][0], 255);
    EXPECT_EQ(t.waveform[0][128], 0); // the sine's peak
    EXPECT_EQ(t.waveform[0][1], t.waveform[0][254]);
    EXPECT_EQ(t.waveform[0][256], 255 + 512);
    EXPECT_EQ(t.waveform[0][384], 512);
    for (int i = 0; i < 256; i++) ASSERT_EQ(t.waveform[1][i], t.waveform[0][i]);
    for (int i = 256; i < 512; i++) ASSERT_EQ(t.waveform[1][i], 255);
    // Key-scale level: the top fnum range in block 7 at KL 3 is 42 / 0.375 EG steps.
    EXPECT_EQ(t.totalLevel[15][7][10][3], 112u + 20);
    EXPECT_EQ(t.totalLevel[15][7][10][1], 26u + 20); // (42 >> 2) / 0.375
    EXPECT_EQ(t.totalLevel[3][2][10][3], 20u);       // 27 - 30 <= 0
    EXPECT_EQ(t.rateScale[1][5][1], 11u);
    EXPECT_EQ(t.rateScale[1][5][0], 2u);
    EXPECT_EQ(t.phaseStep[288][4][1], 5195u); // 2304 chip steps, scaled and rounded
    EXPECT_EQ(t.attackStep[15][0], 0x400000u);
    EXPECT_EQ(t.attackStep[0][15], 0u);
    EXPECT_EQ(t.decayStep[0][15], 0u);
    EXPECT_EQ(t.sustainLevel[14], 14u << 18);
    EXPECT_EQ(t.sustainLevel[15], 1u << 22);

    // At the chip's own rate nothing is scaled.
    OpllBuildTables(SoundChipClock, 49716);
    EXPECT_EQ(t.vibratoStep, 8u);
    EXPECT_EQ(t.tremoloStep, 4u);
    EXPECT_EQ(t.phaseStep[288][4][1], 2304u);
    EXPECT_EQ(t.noiseStep[300][3], 2400u);
    EXPECT_EQ(t.decayStep[1][0], 4u);
    EXPECT_EQ(t.attackStep[14][15], 21u << 16);
}

TEST_F(OpllTest, BuiltInSetDecodesIntoPatches) {
    // Instrument 1: 61 61 1E 17 F0 7F 07 17.
    const OpllPatch& mod = opll->instruments[1][0];
    const OpllPatch& car = opll->instruments[1][1];
    EXPECT_EQ(mod.PM, 1);
    EXPECT_EQ(mod.EG, 1);
    EXPECT_EQ(mod.ML, 1);
    EXPECT_EQ(mod.TL, 30);
    EXPECT_EQ(mod.FB, 7);
    EXPECT_EQ(mod.WF, 0);
    EXPECT_EQ(car.WF, 1);
    EXPECT_EQ(mod.AR, 15);
    EXPECT_EQ(car.AR, 7);
    EXPECT_EQ(car.DR, 15);
    EXPECT_EQ(car.SL, 1);
    EXPECT_EQ(car.RR, 7);
    // Instrument 12: 97 E1 28 07 ...: AM and KL.
    EXPECT_EQ(opll->instruments[12][0].AM, 1);
    EXPECT_EQ(opll->instruments[12][1].AM, 1);
    EXPECT_EQ(opll->instruments[12][1].PM, 1);
    EXPECT_EQ(opll->instruments[11][0].KL, 2);
    const OpllPatch zero = {};
    EXPECT_EQ(std::memcmp(&opll->instruments[0][0], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&opll->instruments[0][1], &zero, sizeof zero), 0);
    for (int i = 1; i < OPLL_INSTRUMENTS; i++)
        EXPECT_EQ(std::memcmp(opll->instruments[i], t.builtIn[i], sizeof t.builtIn[i]), 0);
}

TEST_F(OpllTest, SilentAfterResetAndFaintWhenNeverKeyed) {
    for (int32_t s : Run(4000)) ASSERT_EQ(s, 0);
    // A frequency without a key: both slots sit in EG_READY at level 127,
    // one step short of silence.
    W(0x10, 0x20);
    W(0x20, 0x0B);
    std::vector<int32_t> faint = Run(4000);
    EXPECT_EQ(MaxAbs(faint), 8);
    EXPECT_EQ(Slot(1).envelopeState, EG_READY);
    EXPECT_EQ(Slot(1).envelopeOut, 254u);

    // A reset takes a keyed channel through its key-off into silence.
    User(SINE);
    Note(0, 0x00, 288, 4);
    EXPECT_GT(MaxAbs(Run(1000)), 2000);
    OpllResetChip(opll);
    EXPECT_EQ(Slot(1).envelopeState, EG_RELEASE);
    for (int32_t s : Run(4000)) ASSERT_EQ(s, 0);
    EXPECT_EQ(Slot(1).envelopeState, EG_FINISH);
}

TEST_F(OpllTest, SinePitchFollowsThePhaseStep) {
    User(SINE);
    const struct {
        unsigned fnum, block, ml;
    } cases[] = {{288, 4, 1}, {400, 3, 2}, {172, 5, 4}, {500, 2, 1}};
    for (auto c : cases) {
        Instrument sine = SINE;
        sine[1] = uint8_t(0x20 | c.ml);
        User(sine);
        Note(0, 0x00, c.fnum, c.block);
        std::vector<int32_t> out = Run(22050);
        double expected = t.phaseStep[c.fnum][c.block][c.ml] * 22050.0 / (1 << 18);
        EXPECT_NEAR(MeasureFrequency(out, 22050), expected, expected * 0.005) << c.fnum;
        EXPECT_GE(MaxAbs(out), 1900); // two samples averaged: a little below the peak
        EXPECT_LE(MaxAbs(out), 2047);
        W(0x20, 0); // key off for the next case
        Run(2000);
    }
}

TEST_F(OpllTest, AttackRatesAndEnvelopeShapes) {
    auto play = [&](Instrument bytes) {
        OpllResetChip(opll);
        User(bytes);
        Note(0, 0x00, 288, 4);
    };
    // AR 15 ends the attack in the first sample.
    play(SINE);
    Run(1);
    EXPECT_EQ(Slot(1).envelopeState, EG_DECAY);
    EXPECT_EQ(Slot(1).envelopeOut, 0u);
    // AR 0 never leaves the attack and is silent there.
    Instrument stuck = SINE;
    stuck[5] = 0x00;
    play(stuck);
    for (int32_t s : Run(22050)) ASSERT_EQ(s, 0);
    EXPECT_EQ(Slot(1).envelopeState, EG_ATTACK);
    EXPECT_EQ(Slot(1).envelopeOut, 255u);

    // Sustained (EG 1): the decay ends at the sustain level and holds there
    // while keyed.
    Instrument sustained = SINE;
    sustained[5] = 0xF8; // DR 8
    sustained[7] = 0x44; // SL 4, RR 4
    play(sustained);
    Run(22050);
    EXPECT_EQ(Slot(1).envelopeState, EG_HOLD);
    EXPECT_EQ(Slot(1).envelopePhase, 4u << 18);
    int32_t held = MaxAbs(Run(22050));
    EXPECT_NEAR(held, 2047 * 0.25, 40); // 12 dB down
    EXPECT_EQ(MaxAbs(Run(22050)), held);

    // Percussive (EG 0): from the sustain level on at the release rate, into
    // EG_FINISH and silence, although the key is still down.
    Instrument percussive = sustained;
    percussive[1] = 0x01;
    play(percussive);
    std::vector<int32_t> out = Run(4 * 22050);
    EXPECT_EQ(Slot(1).envelopeState, EG_FINISH);
    std::vector<int32_t> tenths;
    for (int i = 0; i < 40; i++)
        tenths.push_back(
            MaxAbs(std::vector<int32_t>(out.begin() + i * 2205, out.begin() + (i + 1) * 2205)));
    EXPECT_GT(tenths[0], 2000);
    for (int i = 1; i < 40; i++) EXPECT_LE(tenths[i], tenths[i - 1]) << i;
    EXPECT_EQ(tenths[39], 0);
}

TEST_F(OpllTest, HalfSineLeavesTheNegativeHalfFaint) {
    Instrument half = SINE;
    half[3] = 0x10; // carrier WF
    User(half);
    Note(0, 0x00, 288, 4);
    std::vector<int32_t> out = Run(22050);
    EXPECT_GE(*std::min_element(out.begin(), out.end()), -8);
    EXPECT_GT(MaxAbs(out), 2000);
    long faint = std::count_if(out.begin(), out.end(), [](int32_t s) { return std::abs(s) <= 8; });
    EXPECT_NEAR(double(faint) / double(out.size()), 0.5, 0.05);
}

TEST_F(OpllTest, RepeatedKeyOnAndKeyOffDuringAttack) {
    Instrument slow = SINE;
    slow[4] = 0x40; // modulator AR 4: it is still attacking when the carrier is released
    slow[5] = 0x40; // carrier AR 4
    User(slow);
    Note(0, 0x00, 288, 4);
    Run(3000);
    ASSERT_EQ(Slot(1).envelopeState, EG_ATTACK);
    uint32_t reached = Slot(1).envelopePhase;
    ASSERT_GT(reached >> 15, 10u);
    // The same key bit again does not restart the note.
    W(0x20, 0x19);
    EXPECT_EQ(Slot(1).envelopeState, EG_ATTACK);
    EXPECT_EQ(Slot(1).envelopePhase, reached);
    EXPECT_NE(Slot(1).phase, 0u);
    // The release starts from the level the attack reached; the modulator runs on.
    W(0x20, 0x09);
    EXPECT_EQ(Slot(1).envelopeState, EG_RELEASE);
    EXPECT_EQ(Slot(1).envelopePhase, uint32_t(t.attackCurve[reached >> 15]) << 15);
    EXPECT_EQ(Slot(1).envelopeStep, t.decayStep[15][Slot(1).rateScale]);
    EXPECT_EQ(Slot(0).envelopeState, EG_ATTACK);
    // A key-on after the key-off restarts both slots.
    Run(100);
    W(0x20, 0x19);
    EXPECT_EQ(Slot(1).envelopePhase, 0u);
    EXPECT_EQ(Slot(0).envelopePhase, 0u);
    EXPECT_EQ(Slot(1).phase, 0u);
}

TEST_F(OpllTest, UserInstrumentChangesReachPlayingNotes) {
    User(SINE);
    Note(2, 0x00, 288, 4); // the user instrument
    Note(3, 0x30, 288, 4); // built-in instrument 3
    Run(1000);
    ASSERT_EQ(Slot(5).envelopeState, EG_HOLD);
    OpllSlot before = Slot(7);
    // Percussive now: the held note goes on at its release rate at once.
    W(0x01, 0x01);
    Run(1);
    EXPECT_EQ(Slot(5).envelopeState, EG_SUSTAIN);
    EXPECT_EQ(Slot(5).envelopeStep, t.decayStep[15][Slot(5).rateScale]);
    W(0x07, 0x03); // RR 3
    EXPECT_EQ(Slot(5).envelopeStep, t.decayStep[3][Slot(5).rateScale]);
    // Another release rate and a louder modulator reach only that channel.
    W(0x02, 0x00);
    EXPECT_EQ(Slot(4).totalLevel, 0u);
    EXPECT_EQ(Slot(7).envelopeStep, before.envelopeStep);
    EXPECT_EQ(Slot(6).totalLevel, t.totalLevel[288 >> 5][4][26][2]); // instrument 3: TL 26, KL 2
}

// Loading the built-in set clears the user instrument under a held note
// without refreshing the slot: the note turns percussive at once all the same,
// and the built-in channel keeps its instrument.
TEST_F(OpllTest, LoadingThePatchSetReachesAHeldUserNote) {
    User(SINE);
    Note(2, 0x00, 288, 4);
    Note(3, 0x10, 288, 4); // built-in instrument 1, sustained
    Run(1000);
    ASSERT_EQ(Slot(5).envelopeState, EG_HOLD);
    ASSERT_EQ(Slot(7).envelopeState, EG_HOLD);
    uint32_t step = Slot(5).envelopeStep;
    OpllLoadPatchSet(*opll);
    EXPECT_EQ(Slot(5).envelopeStep, step); // not refreshed
    Run(1);
    EXPECT_EQ(Slot(5).envelopeState, EG_SUSTAIN);
    EXPECT_EQ(Slot(5).envelopeStep, t.decayStep[0][Slot(5).rateScale]); // RR 0 now
    EXPECT_EQ(Slot(7).envelopeState, EG_HOLD);
}

TEST_F(OpllTest, RhythmVoicesAreDoubledAndMelodicChannelsAreNot) {
    User(SINE);
    Note(0, 0x00, 288, 4);
    W(0x16, 0x20);
    W(0x26, 0x05);
    W(0x0E, 0x20); // rhythm mode
    W(0x37, 0xFF); // hi-hat and snare drum silent
    W(0x38, 0xFF); // tom-tom and top cymbal silent
    W(0x0E, 0x30); // the bass drum
    EXPECT_EQ(Slot(12).envelopeState, EG_ATTACK);
    EXPECT_EQ(Slot(13).envelopeState, EG_ATTACK);
    EXPECT_EQ(opll->channels[6].instrument, 16u);
    int32_t loudest = 0;
    for (int i = 0; i < 22050; i++) {
        int32_t s = OpllNextSample(*opll);
        int32_t melodic = (Slot(1).output[1] + Slot(1).output[0]) >> 1;
        int32_t drum = (Slot(13).output[1] + Slot(13).output[0]) >> 1;
        ASSERT_EQ(s, melodic + 2 * drum) << i;
        loudest = std::max(loudest, std::abs(drum));
    }
    EXPECT_GT(loudest, 1000);
}

TEST_F(OpllTest, RhythmKeysVolumesAndSwitching) {
    W(0x0E, 0x20);
    EXPECT_EQ(opll->rhythmMode, 1u);
    EXPECT_EQ(Slot(14).type, 1u);
    EXPECT_EQ(Slot(16).type, 1u);
    EXPECT_EQ(Slot(14).patch, 2u * 17);
    EXPECT_EQ(Slot(17).patch, 2u * 18 + 1);
    // Rhythm volumes: hi-hat and tom-tom in the high nibble.
    W(0x37, 0xA5);
    EXPECT_EQ(Slot(14).volume, 40u);
    EXPECT_EQ(Slot(15).volume, 20u);
    EXPECT_EQ(opll->channels[7].instrument, 17u);
    EXPECT_EQ(Slot(14).totalLevel, t.totalLevel[0][0][40][0]);

    // With channel 7's key bit clear every write of the hi-hat bit restarts it.
    for (int i = 0; i < 3; i++) {
        W(0x0E, 0x21);
        EXPECT_EQ(Slot(14).envelopeState, EG_ATTACK) << i;
        EXPECT_EQ(Slot(14).envelopePhase, 0u) << i;
        Run(500);
        EXPECT_NE(Slot(14).envelopeState, EG_ATTACK) << i;
    }
    EXPECT_EQ(Slot(15).envelopeState, EG_READY);
    // With the key bit set the flags count the voice as keyed: no restart.
    W(0x27, 0x10); // keys the snare drum; the hi-hat counts as keyed by its bit
    Run(500);
    uint32_t phase = Slot(14).envelopePhase;
    W(0x0E, 0x21);
    EXPECT_EQ(Slot(14).envelopePhase, phase);
    W(0x0E, 0x20); // and clearing the bit releases it
    EXPECT_EQ(Slot(14).envelopeState, EG_RELEASE);

    // Switching off silences the voices whose channels are not keyed, unless
    // the byte written keeps their bit.
    const struct {
        uint8_t channel7, value;
        uint32_t finish; // bit n: slot 12 + n in EG_FINISH
    } cases[] = {{0x00, 0x00, 0x3F}, {0x00, 0x08, 0x3B}, {0x10, 0x00, 0x33}, {0x00, 0x13, 0x0C}};
    for (auto c : cases) {
        OpllResetChip(opll);
        W(0x27, c.channel7);
        W(0x36, 0x40);
        W(0x37, 0x50);
        W(0x38, 0x60);
        W(0x0E, 0x3F);
        for (int s = 12; s < 18; s++) ASSERT_EQ(Slot(s).envelopeState, EG_ATTACK) << s;
        W(0x0E, c.value);
        EXPECT_EQ(opll->rhythmMode, 0u);
        for (int s = 12; s < 18; s++)
            EXPECT_EQ(Slot(s).envelopeState == EG_FINISH, bool(c.finish >> (s - 12) & 1))
                << int(c.value) << " slot " << s;
        EXPECT_EQ(Slot(14).type, 0u);
        EXPECT_EQ(Slot(16).type, 0u);
        EXPECT_EQ(opll->channels[6].instrument, 4u);
        EXPECT_EQ(opll->channels[7].instrument, 5u);
        EXPECT_EQ(opll->channels[8].instrument, 6u);
        EXPECT_EQ(Slot(17).patch, 2u * 6 + 1);
    }
}

// Channels that nothing moves come to rest and are no longer run, held envelopes are taken as
// they stand, the LFOs' effect on each slot is kept until they move. Each step's stream must
// equal that of a copy of the chip whose bookkeeping is cleared before every sample, so that it
// works everything out every time; a write, a state load or a reset sets a resting channel
// going.
TEST_F(OpllTest, ChannelsAtRestGiveTheSameStreamAndWakeOnAWrite) {
    OpllState* full = OpllCreate();
    ASSERT_NE(full, nullptr);
    *full = *opll;
    auto compare = [&](int n) {
        for (int i = 0; i < n; i++) {
            full->settled = 0, full->settledSum = 0, full->stillKnown = 0;
            full->vibratoUsed = 0, full->tremoloUsed = 0;
            for (OpllSlot& s : full->slots) s.envelopeLimit = 0;
            const int16_t expected = OpllNextSample(*full);
            ASSERT_EQ(OpllNextSample(*opll), expected) << i;
        }
        // The channels left at rest and the envelopes left to run by themselves end where the
        // whole path takes them, field for field.
        std::vector<uint8_t> mine(OpllSaveState(*opll, nullptr)), theirs(mine.size());
        OpllSaveState(*opll, mine.data());
        OpllSaveState(*full, theirs.data());
        EXPECT_EQ(mine, theirs);
    };
    std::vector<uint8_t> image(OpllSaveState(*opll, nullptr));
    // The user instrument, full level and sustained, held at fnum 0 (the channels never keyed play
    // it too, faintly).
    const std::vector<std::array<uint8_t, 2>> held = {
        {0x00, 0x21}, {0x01, 0x21}, {0x02, 0x00}, {0x03, 0x00}, {0x04, 0xF0},
        {0x05, 0xF0}, {0x06, 0x00}, {0x07, 0x00}, {0x31, 0x00}, {0x21, 0x10}};
    const struct {
        const char* what;
        std::vector<std::array<uint8_t, 2>> writes;
        uint32_t settled; // after the step, and the sum of those channels' outputs
        int32_t settledSum;
    } steps[] = {
        {"idle after the reset", {}, 0x1FF, 0},
        {"a frequency without a key: faint, and moving", {{0x10, 0x20}, {0x20, 0x0B}}, 0x1FE, 0},
        {"a held note at fnum 0 comes to rest at a constant", held, 0x1FE, 203},
        {"tremolo on the carriers of the user instrument: nothing rests", {{0x01, 0xA1}}, 0, 0},
        {"without, but with full feedback it swings for ever",
         {{0x01, 0x21}, {0x03, 0x07}},
         0x1FC,
         0},
        {"a pitch for the held note", {{0x11, 0x40}, {0x21, 0x12}}, 0x1FC, 0},
        {"two notes, one with vibrato",
         {{0x30, 0x50}, {0x31, 0x17}, {0x21, 0x38}, {0x32, 0x80}, {0x12, 0x90}, {0x22, 0x1A}},
         0x1F8,
         0},
        {"keyed off: the carriers finish", {{0x10, 0}, {0x20, 0}, {0x21, 0}, {0x22, 0}}, 0x1FF, -8},
        {"rhythm mode with the drums struck", {{0x16, 0x20}, {0x26, 0x05}, {0x0E, 0x3F}}, 0x3F, -8},
        {"back to melodic", {{0x0E, 0x00}}, 0x1FF, -8},
        {"a note on the user instrument, percussive: it decays level by level",
         {{0x01, 0x01}, {0x05, 0xF3}, {0x07, 0x45}, {0x31, 0x07}, {0x11, 0x40}, {0x21, 0x18}},
         0x1FD,
         -8},
        {"keyed again on a sustained patch: it decays to the bottom sustain level and holds",
         {{0x01, 0x21}, {0x05, 0xF8}, {0x07, 0xF5}, {0x21, 0x08}, {0x21, 0x18}},
         0x1FD,
         -8},
        {"which turns percussive there: its sustain starts past the last level and finishes",
         {{0x01, 0x01}},
         0x1FF,
         -8},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (auto w : step.writes) {
            W(w[0], w[1]);
            OpllWriteRegister(*full, w[0], w[1]);
        }
        compare(30000);
        EXPECT_EQ(opll->settled, step.settled);
        EXPECT_EQ(opll->settledSum, step.settledSum);
        if (step.writes == held) OpllSaveState(*opll, image.data()); // loaded below
    }
    // A state load and a reset set the channels going again.
    ASSERT_TRUE(OpllLoadState(*opll, image.data(), image.size()));
    ASSERT_TRUE(OpllLoadState(*full, image.data(), image.size()));
    EXPECT_EQ(opll->settled, 0u);
    compare(4000);
    EXPECT_EQ(opll->settledSum, 203);
    OpllResetChip(opll);
    OpllResetChip(full);
    EXPECT_EQ(opll->settled, 0u);
    compare(4000);
    OpllDestroy(full);
}

// Blocks give the samples and leave the state of single steps: idle (every channel at rest, the
// counters moved on in one step), notes with tremolo and vibrato, every feedback shift, notes
// without either while the LFOs move, notes at fnum 0 whose envelopes move, rhythm mode,
// key-offs that let the channels come to rest within a block, and a state load.
TEST_F(OpllTest, BlocksGiveTheSamplesOfSingleSteps) {
    OpllState* steps = OpllCreate();
    ASSERT_NE(steps, nullptr);
    *steps = *opll;
    auto same = [&](const char* what) {
        SCOPED_TRACE(what);
        for (int n : {1, 7, 255, 256, 1000, 3000}) {
            std::vector<int16_t> block(size_t(n) + 1, 0x5A5A);
            std::vector<int16_t> single(static_cast<size_t>(n));
            OpllRender(*opll, block.data(), n);
            for (int16_t& v : single) v = OpllNextSample(*steps);
            EXPECT_EQ(block[size_t(n)], 0x5A5A) << n; // nothing written past the block
            block.pop_back();
            EXPECT_EQ(block, single) << n;
            std::vector<uint8_t> a(OpllSaveState(*opll, nullptr)), b(a.size());
            OpllSaveState(*opll, a.data());
            OpllSaveState(*steps, b.data());
            EXPECT_EQ(a, b) << n;
            EXPECT_EQ(opll->settled, steps->settled) << n;
        }
    };
    auto w = [&](std::initializer_list<std::array<uint8_t, 2>> writes) {
        for (auto r : writes) {
            W(r[0], r[1]);
            OpllWriteRegister(*steps, r[0], r[1]);
        }
    };
    same("idle");
    EXPECT_EQ(opll->settled, 0x1FFu);
    // Tremolo and vibrato on the user instrument (channel 0), built-in instruments on the rest.
    w({{0x00, 0xE1},
       {0x01, 0xE1},
       {0x02, 0x10},
       {0x03, 0x05},
       {0x04, 0xF2},
       {0x05, 0xF2},
       {0x06, 0x26},
       {0x07, 0x26}});
    for (uint8_t ch = 0; ch < 9; ch++)
        w({{uint8_t(0x30 + ch), uint8_t(ch << 4 | 2)},
           {uint8_t(0x10 + ch), uint8_t(0x40 + 23 * ch)},
           {uint8_t(0x20 + ch), uint8_t(0x14 + (ch & 3) * 2)}});
    same("notes");
    std::vector<uint8_t> image(OpllSaveState(*opll, nullptr));
    OpllSaveState(*opll, image.data());
    // Every feedback shift: the user instrument with feedback 2 and no vibrato or tremolo, then
    // instruments 10 (none), 11 (1), 14 (3), 3 (4), 6 (5), 5 and 8 (6) and 1 (7).
    w({{0x00, 0x21}, {0x01, 0x21}, {0x03, 0x02}});
    const uint8_t feedback[9] = {0, 10, 11, 14, 3, 6, 5, 8, 1};
    for (uint8_t ch = 0; ch < 9; ch++) w({{uint8_t(0x30 + ch), uint8_t(feedback[ch] << 4 | 1)}});
    same("feedback");
    // No playing channel with vibrato or tremolo: the stretches run as long as the block
    // while the LFOs move on. Two channels released, finishing within a block while the others
    // play on; two notes at fnum 0, which stand still while their envelopes move: the held one
    // (channel 6) comes to rest.
    w({{0x31, 0xB1}, {0x38, 0x31}, {0x27, 0x04}, {0x28, 0x06}, {0x14, 0x00}, {0x16, 0x00}});
    for (int k = 0; k < 20 && (opll->settled & 0x1C0) != 0x1C0; k++) same("no vibrato or tremolo");
    EXPECT_EQ(opll->settled & 0x1C0, 0x1C0u);
    w({{0x0E, 0x3F},
       {0x16, 0x20},
       {0x26, 0x05},
       {0x17, 0x50},
       {0x27, 0x05},
       {0x18, 0xC0},
       {0x28, 0x01}});
    same("rhythm");
    w({{0x0E, 0x20}});
    for (uint8_t ch = 0; ch < 9; ch++) w({{uint8_t(0x20 + ch), 0x00}});
    w({{0x0E, 0x00}});
    // The releases end within the blocks, one channel after another.
    for (int k = 0; k < 20 && opll->settled != 0x1FF; k++) same("keyed off");
    EXPECT_EQ(opll->settled, 0x1FFu);
    same("at rest");
    ASSERT_TRUE(OpllLoadState(*opll, image.data(), image.size()));
    ASSERT_TRUE(OpllLoadState(*steps, image.data(), image.size()));
    same("loaded");
    OpllDestroy(steps);
}

TEST_F(OpllTest, RegisterNumbersWrapAtSixtyFour) {
    OpllState* other = OpllCreate();
    ASSERT_NE(other, nullptr);
    OpllResetChip(other);
    OpllLoadPatchSet(*other);
    const uint8_t writes[][2] = {{0x05, 0xF3}, {0x10, 0x80}, {0x20, 0x15}, {0x30, 0x03}};
    for (auto w : writes) {
        OpllWriteRegister(*opll, w[0], w[1]);
        OpllWriteRegister(*other, w[0] + 0x40u, w[1]);
    }
    EXPECT_EQ(other->registers[0x05], 0xF3);
    EXPECT_EQ(other->instruments[0][1].AR, 15);
    EXPECT_EQ(other->instruments[0][1].DR, 3);
    for (int i = 0; i < 100; i++) {
        OpllNextSample(*opll);
        OpllNextSample(*other);
    }
    EXPECT_EQ(std::memcmp(opll, other, sizeof(OpllState)), 0);
    OpllDestroy(other);
}

} // namespace
