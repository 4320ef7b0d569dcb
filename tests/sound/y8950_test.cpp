#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sound/y8950/y8950.h"
#include "tests/sound/measure.h"

namespace {

constexpr uint32_t CLOCK = 3579545;
constexpr uint32_t RATE = 22050;

using Slot = Y8950Slot;

struct Y8950Fixture : ::testing::Test {
    Y8950State* chip = nullptr;
    void SetUp() override {
        chip = Y8950Create(Y8950_KIND, CLOCK, RATE, Y8950_ADPCM_MEMORY_KB);
        ASSERT_NE(chip, nullptr);
    }
    void TearDown() override { Y8950Destroy(chip); }
    void W(uint8_t reg, uint8_t value) {
        Y8950WritePort(*chip, 0, reg);
        Y8950WritePort(*chip, 1, value);
    }
    std::vector<int32_t> Run(int n) {
        std::vector<int32_t> out(n);
        for (int i = 0; i < n; i++) out[i] = Y8950NextSample(*chip);
        return out;
    }
    Slot& S(int ch, int op) { return chip->channel[ch].slot[op]; }
    // Channel ch as a plain sine on its carrier: a modulator that never
    // attacks (AR 0, TL 63), a carrier at TL 0 with AR 15, held at full level.
    void Sine(int ch, unsigned fnum, unsigned block, uint8_t multiple = 1, bool key = true) {
        uint8_t m = uint8_t(ch / 3 * 8 + ch % 3), c = uint8_t(m + 3);
        W(uint8_t(0x20 + m), 0x20);
        W(uint8_t(0x40 + m), 0x3F);
        W(uint8_t(0x60 + m), 0x00);
        W(uint8_t(0x20 + c), uint8_t(0x20 | multiple));
        W(uint8_t(0x40 + c), 0x00);
        W(uint8_t(0x60 + c), 0xF0);
        W(uint8_t(0x80 + c), 0x00);
        W(uint8_t(0xA0 + ch), uint8_t(fnum));
        W(uint8_t(0xB0 + ch), uint8_t((key ? 0x20 : 0) | block << 2 | fnum >> 8));
    }
};

TEST(Y8950TablesTest, SharedByEveryInstanceAndFreedWithTheLast) {
    int before = Y8950TableUsers();
    Y8950State* a = Y8950Create(Y8950_KIND, CLOCK, RATE, 256);
    Y8950State* b = Y8950Create(Y8950_KIND & ~Y8950_KIND_ADPCM, CLOCK, RATE, 256);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Y8950TableUsers(), before + 2);
    EXPECT_EQ(a->adpcm.memorySize, 256u * 1024);
    EXPECT_EQ(b->adpcm.memory, nullptr); // no ADPCM bit, no sample memory
    Y8950Destroy(a);
    EXPECT_EQ(Y8950TableUsers(), before + 1);
    Y8950Destroy(b);
    EXPECT_EQ(Y8950TableUsers(), before);
    Y8950Destroy(nullptr);
    // Absurd sample memory is refused, and takes nothing with it.
    EXPECT_EQ(Y8950Create(Y8950_KIND, CLOCK, RATE, 1u << 30), nullptr);
    EXPECT_EQ(Y8950TableUsers(), before);
}

// A clock far above the output rate (here one sample a second) makes every
// step huge: the tables saturate and every path stays in range.
TEST(Y8950RatesTest, AbsurdRatesStayInRange) {
    for (uint32_t rate : {1u, 7u, 1000u}) {
        Y8950State* c = Y8950Create(Y8950_KIND, 0xFFFFFFFF, rate, 4);
        ASSERT_NE(c, nullptr);
        for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}) {
            const uint8_t slot[][2] = {{0x20, 0xCF}, {0x40, 0x00}, {0x60, 0xEE}, {0x80, 0x0E}};
            for (auto [base, value] : slot) {
                Y8950WritePort(*c, 0, uint8_t(base + o));
                Y8950WritePort(*c, 1, value);
            }
        }
        const uint8_t regs[][2] = {{0xA0, 0xFF}, {0xB0, 0x3F}, {0xA7, 0xFF}, {0xB7, 0x1F},
                                   {0xA8, 0xFF}, {0xB8, 0x1F}, {0xC0, 0x0F}, {0xBD, 0xFF},
                                   {0x0B, 0x03}, {0x10, 0xFF}, {0x11, 0xFF}, {0x12, 0xFF},
                                   {0x07, 0x90}, {0x11, 0x00}, {0x12, 0x01}};
        for (int i = 0; i < 300; i++) {
            auto [reg, value] = regs[i % 15];
            Y8950WritePort(*c, 0, reg);
            Y8950WritePort(*c, 1, value);
            for (int k = 0; k < 20; k++) Y8950NextSample(*c);
        }
        EXPECT_LE(c->attackTable[59], 0xFFFFFFF);
        EXPECT_LE(c->decayTable[60], 0xFFFFFFF);
        Y8950Destroy(c);
    }
}

TEST_F(Y8950Fixture, RatesAndStepsForTheMachine) {
    EXPECT_DOUBLE_EQ(chip->frequencyBase, 3579545.0 / 22050 / 72);
    EXPECT_EQ(chip->tremoloStep, 716602u);
    EXPECT_EQ(chip->vibratoStep, 1239528u);
    EXPECT_EQ(chip->attackTable[3], 0);
    EXPECT_EQ(chip->attackTable[60], 0xFFFFFFF);
    EXPECT_EQ(chip->attackTable[75], 0xFFFFFFF);
    EXPECT_EQ(chip->decayTable[75], chip->decayTable[60]);
    EXPECT_EQ(chip->fnumTable[1], uint32_t(chip->frequencyBase * 1024));
    // Each rate step of four doubles the speed.
    EXPECT_NEAR(double(chip->decayTable[44]) / chip->decayTable[40], 2.0, 1e-4);
    EXPECT_EQ(chip->channelCount, 9);
    // A chip without an output rate has no steps at all.
    Y8950State* z = Y8950Create(Y8950_KIND, CLOCK, 0, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->frequencyBase, 0);
    EXPECT_EQ(z->tremoloStep, 0u);
    EXPECT_EQ(z->decayTable[60], 0);
    Y8950Destroy(z);
}

TEST_F(Y8950Fixture, ResetIsSilentAndStatusReadsAtRest) {
    for (const Y8950Channel& ch : chip->channel) {
        for (const Slot& s : ch.slot) {
            EXPECT_EQ(s.evc, Y8950_ENV_OFF);
            EXPECT_EQ(s.eve, Y8950_ENV_OFF + 1);
            EXPECT_EQ(s.evs, 0);
            EXPECT_EQ(s.ksl, 31);
        }
    }
    EXPECT_EQ(chip->statusMask, 0x79);
    EXPECT_EQ(Y8950ReadPort(*chip, 0), 0x06); // no flag raised, not even by the read
    EXPECT_EQ(chip->status, 0);
    for (int32_t s : Run(2000)) ASSERT_EQ(s, 0);
    // Register reads other than ADPCM data give 0.
    Y8950WritePort(*chip, 0, 0x20);
    EXPECT_EQ(Y8950ReadPort(*chip, 1), 0);
}

// fnum x (clock / 72) x 2^(block - 20) x multiple, for a table of notes.
TEST_F(Y8950Fixture, SinePitchFollowsTheFrequencyFormula) {
    const struct {
        unsigned fnum, block, multiple;
    } notes[] = {{0x200, 4, 1}, {0x16B, 4, 1}, {0x287, 3, 2}, {0x3FF, 2, 4}, {0x100, 5, 1}};
    for (auto n : notes) {
        Y8950ResetChip(*chip);
        Sine(0, n.fnum, n.block, uint8_t(n.multiple));
        std::vector<int32_t> out = Run(22050);
        double expected = n.fnum * (CLOCK / 72.0) * std::pow(2.0, int(n.block) - 20) * n.multiple;
        EXPECT_NEAR(MeasureFrequency(out, RATE), expected, expected * 0.005) << n.fnum;
        int32_t peak = 0;
        for (int32_t s : out) peak = std::max(peak, s);
        EXPECT_GE(peak, 8000); // a full-level operator reaches 2^26 >> 13
        EXPECT_LE(peak, 8191);
    }
}

// Register offsets 6, 7, 0x0E, 0x0F and 0x16..0x1F address no slot.
TEST_F(Y8950Fixture, SlotMapHolesAreIgnored) {
    std::vector<uint8_t> before(sizeof chip->channel);
    std::memcpy(before.data(), chip->channel, before.size());
    for (uint8_t base : {0x20, 0x40, 0x60, 0x80}) {
        for (uint8_t off : {0x06, 0x07, 0x0E, 0x0F, 0x16, 0x17, 0x18, 0x1A, 0x1F})
            W(uint8_t(base + off), 0xFF);
    }
    for (uint8_t reg : {0xA9, 0xAF, 0xB9, 0xBE, 0xC9, 0xCF, 0xE0, 0xF5, 0xFF}) W(reg, 0xFF);
    EXPECT_EQ(std::memcmp(before.data(), chip->channel, before.size()), 0);
    // The mapped offsets reach the slot the map names: offset 0x13 is slot 13,
    // channel 6's carrier, and 0x0B slot 7, channel 3's carrier.
    W(0x53, 0x3F);
    EXPECT_EQ(S(6, 1).TL, 63 * 32);
    W(0x4B, 0x01);
    EXPECT_EQ(S(3, 1).TL, 32);
}

TEST_F(Y8950Fixture, KeyOffDuringAttackReleasesFromFullLevel) {
    Sine(0, 0x200, 4);
    W(0x63, 0x40); // a slow attack
    W(0x83, 0x05);
    Run(50);
    ASSERT_EQ(S(0, 1).evm, Slot::ENV_ATTACK);
    ASSERT_GT(S(0, 1).evc, 0);
    ASSERT_LT(S(0, 1).evc, Y8950_ENV_DECAY_START);
    W(0xB0, 0x12); // key off
    EXPECT_EQ(S(0, 1).evm, Slot::ENV_RELEASE);
    EXPECT_EQ(S(0, 1).evc, Y8950_ENV_DECAY_START);
    EXPECT_EQ(S(0, 1).eve, Y8950_ENV_OFF);
    EXPECT_EQ(S(0, 1).evs, S(0, 1).evsr);
    EXPECT_GT(S(0, 1).evs, 0);
    // A second key-off changes nothing.
    Run(10);
    int32_t evc = S(0, 1).evc;
    W(0xB0, 0x11);
    EXPECT_EQ(S(0, 1).evc, evc);
}

TEST_F(Y8950Fixture, RewritingTheKeyBitDoesNotRetrigger) {
    Sine(0, 0x200, 4);
    Run(100);
    uint32_t cnt = S(0, 1).Cnt;
    ASSERT_NE(cnt, 0u);
    W(0xB0, 0x32); // same key, block and fnum
    EXPECT_EQ(S(0, 1).Cnt, cnt);
    EXPECT_EQ(S(0, 1).evm, Slot::ENV_DECAY);
    W(0xB0, 0x31); // new frequency, key still on: no retrigger either
    EXPECT_EQ(S(0, 1).Cnt, cnt);
    EXPECT_EQ(S(0, 1).evm, Slot::ENV_DECAY);
    W(0xB0, 0x11);
    W(0xB0, 0x31); // off and on again: a new note from phase 0
    EXPECT_EQ(S(0, 1).Cnt, 0u);
    EXPECT_EQ(S(0, 1).evm, Slot::ENV_ATTACK);
}

// With AR 15 the step is 0xFFFFFFF whatever the rate index: one sample reaches
// full level, the next one starts the decay.
TEST_F(Y8950Fixture, AttackRate15IsInstantAtEveryRateIndex) {
    for (unsigned block : {0u, 3u, 7u}) {
        Y8950ResetChip(*chip);
        W(0x23, 0x10); // KSR: the rate index follows the key code in full
        Sine(0, 0x3FF, block);
        EXPECT_EQ(S(0, 1).evsa, 0xFFFFFFF);
        Y8950NextSample(*chip);
        EXPECT_EQ(S(0, 1).evc, 0xFFFFFFF);
        EXPECT_EQ(S(0, 1).evm, Slot::ENV_ATTACK);
        Y8950NextSample(*chip);
        EXPECT_EQ(S(0, 1).evm, Slot::ENV_DECAY);
        EXPECT_EQ(S(0, 1).evc, Y8950_ENV_DECAY_START);
    }
}

TEST_F(Y8950Fixture, EnvelopeDecaysToSustainThenHoldsOrReleases) {
    Sine(0, 0x200, 4);
    W(0x63, 0xF8); // DR 8
    W(0x83, 0x45); // SL 4 (12 dB), RR 5
    for (int i = 0; i < 22050 && S(0, 1).evs != 0; i++) Y8950NextSample(*chip);
    EXPECT_EQ(S(0, 1).evc, Y8950_ENV_DECAY_START + 4 * 0x800000);
    EXPECT_EQ(S(0, 1).evm, Slot::ENV_DECAY); // sustained: held
    Run(1000);
    EXPECT_EQ(S(0, 1).evc, Y8950_ENV_DECAY_START + 4 * 0x800000);
    // A rate write does not break the hold, rewritten or changed: the note
    // neither fades out nor comes back at the sustain level afterwards.
    for (uint8_t rates : {0xF8, 0xFF}) {
        W(0x63, rates);
        EXPECT_EQ(S(0, 1).evs, 0) << int(rates);
        int32_t quietest = 0;
        for (int i = 0; i < 22050; i++) {
            Y8950NextSample(*chip);
            quietest = std::max(quietest, S(0, 1).evc);
        }
        EXPECT_EQ(quietest, Y8950_ENV_DECAY_START + 4 * 0x800000) << int(rates);
    }
    W(0x63, 0xF8);
    // A percussive slot goes on into the release at the sustain level. While
    // it decays, a rate write takes effect at once.
    W(0x23, 0x01);
    W(0xB0, 0x11);
    W(0xB0, 0x31);
    Run(2);
    ASSERT_EQ(S(0, 1).evm, Slot::ENV_DECAY);
    W(0x63, 0xF6);
    EXPECT_EQ(S(0, 1).evs, S(0, 1).evsd);
    EXPECT_GT(S(0, 1).evs, 0);
    for (int i = 0; i < 22050 && S(0, 1).evm != Slot::ENV_RELEASE; i++) Y8950NextSample(*chip);
    EXPECT_EQ(S(0, 1).evm, Slot::ENV_RELEASE);
    for (int i = 0; i < 5 * 22050 && S(0, 1).evs != 0; i++) Y8950NextSample(*chip);
    EXPECT_EQ(S(0, 1).evc, Y8950_ENV_OFF);
    for (int32_t s : Run(100)) ASSERT_EQ(s, 0);
}

// Release rate 0 holds a released note whatever its rate index.
TEST_F(Y8950Fixture, ReleaseRateZeroNeverReleases) {
    W(0x23, 0x10);
    Sine(0, 0x3FF, 7); // rate index 15
    Run(10);
    W(0xB0, 0x1F);
    EXPECT_EQ(S(0, 1).evs, 0);
    Run(1000);
    EXPECT_EQ(S(0, 1).evc, Y8950_ENV_DECAY_START);
}

TEST_F(Y8950Fixture, SilentSlotKeepsItsPhase) {
    Sine(0, 0x200, 4);
    Run(10);
    // The modulator never attacks: silent from the start, its phase unmoved,
    // while the sounding carrier's runs.
    EXPECT_EQ(S(0, 0).Cnt, 0u);
    EXPECT_EQ(S(0, 1).Cnt, 10 * S(0, 1).Incr);
    W(0x83, 0x0F); // the fastest release
    W(0xB0, 0x12);
    // The key-off lifts the still-attacking modulator to full level, so it
    // sounds (and turns) while it releases too.
    W(0x80, 0x0F);
    for (int i = 0; i < 22050 && (S(0, 0).evs != 0 || S(0, 1).evs != 0); i++)
        Y8950NextSample(*chip);
    ASSERT_EQ(S(0, 1).evc, Y8950_ENV_OFF);
    ASSERT_EQ(S(0, 0).evc, Y8950_ENV_OFF);
    EXPECT_NE(S(0, 0).Cnt, 0u);
    uint32_t mod = S(0, 0).Cnt, car = S(0, 1).Cnt;
    Run(100);
    EXPECT_EQ(S(0, 1).Cnt, car);
    EXPECT_EQ(S(0, 0).Cnt, mod);
}

// In CSM mode a level write waits for the next frequency or 0x20 write.
TEST_F(Y8950Fixture, CsmModeDefersTheTotalLevel) {
    Sine(0, 0x200, 4);
    W(0x08, 0x80);
    W(0x43, 0x10);
    EXPECT_EQ(S(0, 1).TL, 16 * 32);
    EXPECT_EQ(S(0, 1).TLL, 0);
    W(0xA0, 0x01);
    EXPECT_EQ(S(0, 1).TLL, 16 * 32);
    W(0x43, 0x20);
    W(0x23, 0x21);
    EXPECT_EQ(S(0, 1).TLL, 32 * 32);
    W(0x08, 0x00);
    W(0x43, 0x08);
    EXPECT_EQ(S(0, 1).TLL, 8 * 32);
}

TEST_F(Y8950Fixture, KeyScaleLevelAndNoteSelect) {
    Sine(0, 0x3FF, 7);
    EXPECT_EQ(chip->channel[0].kslBase, 1792);
    EXPECT_EQ(chip->channel[0].keyCode, 15);
    W(0x43, 0xC0); // 6 dB per octave: the whole base
    EXPECT_EQ(S(0, 1).TLL, 1792);
    W(0x43, 0x40); // the quarter
    EXPECT_EQ(S(0, 1).TLL, 1792 >> 2);
    W(0xA0, 0x00);
    W(0xB0, 0x21); // block 0, fnum 0x100: key code 0, or 1 with note select
    EXPECT_EQ(chip->channel[0].keyCode, 0);
    W(0x08, 0x40);
    W(0xA0, 0x01);
    EXPECT_EQ(chip->channel[0].keyCode, 1);
}

// Rhythm keys act only with bit 5 set, each bit on its own slots; clearing
// bit 5 leaves the drums sounding out their envelopes.
TEST_F(Y8950Fixture, RhythmKeysAndLeavingRhythmMode) {
    const struct {
        uint8_t bit;
        int ch, op; // -1: both slots
    } drums[] = {{0x10, 6, -1}, {0x08, 7, 1}, {0x04, 8, 0}, {0x02, 8, 1}, {0x01, 7, 0}};
    for (auto d : drums) {
        Y8950ResetChip(*chip);
        for (uint8_t reg = 0x70; reg <= 0x75; reg++) W(reg, 0x80); // a slow attack
        W(0xBD, d.bit);                                            // no rhythm mode: nothing keyed
        for (int ch = 6; ch < 9; ch++)
            for (int op = 0; op < 2; op++) EXPECT_EQ(S(ch, op).evm, Slot::ENV_RELEASE);
        W(0xBD, 0);
        W(0xBD, uint8_t(0x20 | d.bit));
        for (int ch = 6; ch < 9; ch++) {
            for (int op = 0; op < 2; op++) {
                bool keyed = ch == d.ch && (d.op < 0 || d.op == op);
                EXPECT_EQ(S(ch, op).evm, keyed ? Slot::ENV_ATTACK : Slot::ENV_RELEASE)
                    << int(d.bit) << " " << ch << " " << op;
            }
        }
        W(0xBD, 0x00); // bit 5 clear: no key-off
        Slot& s = d.op < 0 ? S(d.ch, 1) : S(d.ch, d.op);
        EXPECT_EQ(s.evm, Slot::ENV_ATTACK);
        // The rhythm byte now has the bit clear: setting it again keys anew,
        // clearing it with bit 5 keys off.
        Run(10);
        W(0xBD, uint8_t(0x20 | d.bit));
        EXPECT_EQ(s.evc, 0);
        W(0xBD, uint8_t(0x20 | d.bit)); // unchanged: no retrigger
        Run(10);
        EXPECT_GT(s.evc, 0);
        W(0xBD, 0x20);
        EXPECT_EQ(s.evm, Slot::ENV_RELEASE);
    }
}

// The drums sound, and the noise repeats exactly from a reset.
TEST_F(Y8950Fixture, RhythmVoicesSoundAndAreDeterministic) {
    auto play = [&] {
        Y8950ResetChip(*chip);
        for (int ch = 6; ch < 9; ch++) {
            for (uint8_t off : {uint8_t(ch - 6), uint8_t(ch - 6 + 3)}) {
                uint8_t o = uint8_t(off + 0x10);
                W(uint8_t(0x20 + o), 0x01);
                W(uint8_t(0x40 + o), 0x00);
                W(uint8_t(0x60 + o), 0xF4);
                W(uint8_t(0x80 + o), 0x24);
            }
            W(uint8_t(0xA0 + ch), 0x40);
            W(uint8_t(0xB0 + ch), 0x09);
        }
        W(0xBD, 0x3F);
        return Run(4000);
    };
    std::vector<int32_t> a = play();
    int32_t peak = 0;
    for (int32_t s : a) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(play(), a);
    // The bass drum is channel 6 as FM at twice the level of a melodic note.
    Y8950ResetChip(*chip);
    W(0xBD, 0x20);
    Sine(6, 0x200, 4);
    int32_t p = 0;
    for (int32_t s : Run(500)) p = std::max(p, s);
    EXPECT_GT(p, 16000);
}

// Additive connection adds the modulator to the output; feedback reshapes it.
TEST_F(Y8950Fixture, ConnectionAndFeedback) {
    Sine(0, 0x200, 4);
    W(0x20, 0x21);
    W(0x40, 0x00);
    W(0x60, 0xF0);
    W(0x80, 0x00);
    W(0xB0, 0x12);
    W(0xB0, 0x32);
    W(0xC0, 0x01); // additive: two sines in phase, twice the level
    int32_t peak = 0;
    for (int32_t s : Run(200)) peak = std::max(peak, s);
    EXPECT_GT(peak, 16000);
    W(0xC0, 0x0E); // FM, feedback 7
    EXPECT_EQ(chip->channel[0].feedback, 2);
    EXPECT_EQ(chip->channel[0].connection, 0);
    Run(10);
    EXPECT_NE(chip->channel[0].op1Out[0], 0);
    W(0xB0, 0x12);
    W(0xB0, 0x32); // a key-on clears the feedback history
    EXPECT_EQ(chip->channel[0].op1Out[0], 0);
    EXPECT_EQ(chip->channel[0].op1Out[1], 0);
}

TEST_F(Y8950Fixture, StatusControlMasksAndFlags) {
    W(0x07, 0x60); // a memory write set up: the read raises buffer ready, and the IRQ with it
    EXPECT_EQ(Y8950ReadPort(*chip, 0), 0x8E);
    W(0x04, 0x08); // clear and mask buffer ready: bit 7 goes with it
    EXPECT_EQ(chip->statusMask, 0x71);
    EXPECT_EQ(chip->status, 0x00);
    EXPECT_EQ(Y8950ReadPort(*chip, 0), 0x0E);
    W(0x04, 0x00);
    EXPECT_EQ(chip->status, 0x88);
    W(0x04, 0x80); // IRQ reset clears every flag
    EXPECT_EQ(chip->status, 0);
    W(0x07, 0x00); // the transfer over: the flags stay down
    EXPECT_EQ(Y8950ReadPort(*chip, 0), 0x06);
    W(0x07, 0x60);
    W(0x04, 0x03);
    EXPECT_EQ(chip->timer1Start, 1);
    EXPECT_EQ(chip->timer2Start, 1);
    W(0x02, 0xFF);
    W(0x03, 0x00);
    EXPECT_EQ(chip->timer1Count, 4);
    EXPECT_EQ(chip->timer2Count, 256 * 16);
    // The timers never count: no timer flag ever rises.
    Run(5000);
    EXPECT_EQ(Y8950ReadPort(*chip, 0) & 0x60, 0);
    EXPECT_EQ(Y8950WritePort(*chip, 0, 0x04), 1); // the write returns status bit 7
    W(0x18, 0x1F);
    W(0x19, 0xA5);
    EXPECT_EQ(chip->ioDirection, 0x0F);
    EXPECT_EQ(chip->ioLatch, 0xA5);
}

TEST_F(Y8950Fixture, TremoloAndVibratoDepths) {
    EXPECT_EQ(chip->tremoloTable, 0);
    W(0xBD, 0xC0);
    EXPECT_EQ(chip->tremoloTable, 512);
    EXPECT_EQ(chip->vibratoTable, 512);
    Sine(0, 0x200, 4);
    W(0x23, 0xE1); // tremolo, vibrato, sustained
    Run(100);
    // Over the tremolo's 3.7 Hz the peaks of the sine vary by 4.8 dB.
    std::vector<int32_t> out = Run(22050);
    int32_t lo = 1 << 30, hi = 0;
    for (size_t i = 0; i + 60 < out.size(); i += 60) {
        int32_t p = 0;
        for (size_t j = i; j < i + 60; j++) p = std::max(p, out[j]);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    EXPECT_NEAR(20 * std::log10(double(hi) / lo), 4.8, 0.3);
    // Deep vibrato swings the phase step by about 14 cents either way, over
    // the vibrato's 6.4 Hz.
    uint32_t incr = S(0, 1).Incr, smallest = ~0u, largest = 0;
    for (int i = 0; i < 22050 / 6; i++) {
        uint32_t cnt = S(0, 1).Cnt;
        Y8950NextSample(*chip);
        smallest = std::min(smallest, S(0, 1).Cnt - cnt);
        largest = std::max(largest, S(0, 1).Cnt - cnt);
    }
    EXPECT_EQ(smallest, uint32_t(uint64_t(incr) * 253 >> 8));
    EXPECT_EQ(largest, uint32_t(uint64_t(incr) * 258 >> 8));
}

// Channels that fall silent sleep and are skipped; the stream and the state stay those of a
// chip that computes every channel at every sample (awake forced on), through the settle, a
// long sleep and the wake-up by a write. In rhythm mode the drums' phases and the noise run on
// while every channel sleeps, the drums' own too: a drum struck after the sleep shows them.
TEST(Y8950SleepTest, SleepingChannelsChangeNothing) {
    for (bool rhythm : {false, true}) {
        SCOPED_TRACE(rhythm ? "rhythm" : "melodic");
        Y8950State* a = Y8950Create(Y8950_KIND, CLOCK, RATE, 0);
        Y8950State* b = Y8950Create(Y8950_KIND, CLOCK, RATE, 0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        auto w = [&](uint8_t reg, uint8_t value) {
            for (Y8950State* c : {a, b}) {
                Y8950WritePort(*c, 0, reg);
                Y8950WritePort(*c, 1, value);
            }
        };
        auto run = [&](int n) {
            bool same = true;
            for (int i = 0; i < n; i++) {
                b->awake = 0x1FF;
                same &= Y8950NextSample(*a) == Y8950NextSample(*b);
            }
            return same;
        };
        // Every slot: fast attack, decay to sustain level 2, release rate 6; channel 0 with
        // feedback, channel 1 additive, tremolo and vibrato on the carriers.
        for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}) {
            w(uint8_t(0x20 + o), uint8_t(o % 8 >= 3 ? 0xC1 : 0x02));
            w(uint8_t(0x40 + o), 0x04);
            w(uint8_t(0x60 + o), 0xF4);
            w(uint8_t(0x80 + o), 0x26);
        }
        w(0xC0, 0x0C);
        w(0xC1, 0x01);
        w(0xBD, rhythm ? 0xE0 : 0xC0);
        for (uint8_t ch = 0; ch < 9; ch++) {
            w(uint8_t(0xA0 + ch), uint8_t(0x40 + 17 * ch));
            w(uint8_t(0xB0 + ch), uint8_t(0x31));
        }
        if (rhythm) w(0xBD, 0xFF);
        EXPECT_TRUE(run(3000));
        EXPECT_EQ(a->awake & 0x3F, 0x3F); // sounding
        for (uint8_t ch = 0; ch < 9; ch++) w(uint8_t(0xB0 + ch), 0x11);
        if (rhythm) w(0xBD, 0xE0);
        EXPECT_TRUE(run(30000));
        EXPECT_EQ(a->awake, 0); // released to silence: asleep, the drums too
        // Woken by writes: a new note on channel 0, a level change on channel 1's sleeping
        // carrier, in rhythm mode the hi-hat.
        w(0xB0, 0x31);
        w(0x44, 0x00);
        if (rhythm) w(0xBD, 0xE1);
        EXPECT_EQ(a->awake & 0x03, 0x03);
        EXPECT_TRUE(run(3000));
        EXPECT_EQ(a->awake & 0x03, 0x01); // channel 1 silent still: asleep again
        size_t size = Y8950SaveState(*a, nullptr);
        std::vector<uint8_t> imageA(size), imageB(size);
        Y8950SaveState(*a, imageA.data());
        Y8950SaveState(*b, imageB.data());
        EXPECT_EQ(imageA, imageB);
        Y8950Destroy(a);
        Y8950Destroy(b);
    }
}

// Samples rendered in blocks are the samples of single steps, and leave the chip as single
// steps do, through quiet stretches (moved on at once) of every length against the settle
// countdown, notes, their release into sleep and the wake-up by a write, tremolo and vibrato,
// rhythm mode and the ADPCM unit.
TEST(Y8950RenderTest, BlocksGiveTheSamplesOfSingleSteps) {
    Y8950State* a = Y8950Create(Y8950_KIND, CLOCK, RATE, 4);
    Y8950State* b = Y8950Create(Y8950_KIND, CLOCK, RATE, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto w = [&](uint8_t reg, uint8_t value) {
        for (Y8950State* c : {a, b}) {
            Y8950WritePort(*c, 0, reg);
            Y8950WritePort(*c, 1, value);
        }
    };
    auto same = [&](int n) {
        std::vector<int16_t> blocks(size_t(n) + 1, 0x5A5A);
        std::vector<int16_t> steps(static_cast<size_t>(n));
        Y8950Render(*a, blocks.data(), n);
        for (int16_t& v : steps) v = Y8950NextSample(*b);
        EXPECT_EQ(blocks[size_t(n)], 0x5A5A); // nothing written past the block
        blocks.pop_back();
        size_t size = Y8950SaveState(*a, nullptr);
        std::vector<uint8_t> imageA(size), imageB(size);
        Y8950SaveState(*a, imageA.data());
        Y8950SaveState(*b, imageB.data());
        return blocks == steps && imageA == imageB && a->settleCountdown == b->settleCountdown &&
               a->awake == b->awake && a->status == b->status;
    };
    for (int n : {1, 7, 63, 64, 65, 255, 256, 257, 1000}) EXPECT_TRUE(same(n)) << "quiet " << n;
    for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}) {
        w(uint8_t(0x20 + o), 0x01);
        w(uint8_t(0x40 + o), 0x08);
        w(uint8_t(0x60 + o), 0xF4);
        w(uint8_t(0x80 + o), 0x26);
    }
    for (uint8_t ch = 0; ch < 9; ch++) {
        w(uint8_t(0xA0 + ch), uint8_t(0x40 + 17 * ch));
        w(uint8_t(0xB0 + ch), 0x31);
    }
    EXPECT_TRUE(same(3000)) << "notes";
    for (uint8_t ch = 0; ch < 9; ch++) w(uint8_t(0xB0 + ch), 0x11);
    EXPECT_TRUE(same(30000)) << "release";
    EXPECT_EQ(a->awake, 0); // asleep: quiet from here on
    for (int n : {200, 3, 64, 129, 256}) EXPECT_TRUE(same(n)) << "asleep " << n;
    w(0xB0, 0x31);
    EXPECT_TRUE(same(500)) << "woken";
    // Feedback at every depth with both connections, no tremolo or vibrato: notes through
    // attack, decay and release, the carriers' envelopes at other rates than the modulators'.
    for (uint8_t o : {3, 4, 5, 11, 12, 13, 19, 20, 21}) {
        w(uint8_t(0x60 + o), 0xA3);
        w(uint8_t(0x80 + o), 0x48);
    }
    for (uint8_t ch = 0; ch < 9; ch++) {
        w(uint8_t(0xC0 + ch), uint8_t(ch * 3 % 16));
        w(uint8_t(0xB0 + ch), 0x31);
    }
    for (int n : {1, 64, 100, 1000, 3000}) EXPECT_TRUE(same(n)) << "feedback " << n;
    for (uint8_t ch = 0; ch < 9; ch += 2) w(uint8_t(0xB0 + ch), 0x11);
    EXPECT_TRUE(same(5000)) << "feedback released";
    // Sustained notes with feedback and both connections: held at their sustain levels, the
    // channels run whole blocks without an envelope change.
    for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21})
        w(uint8_t(0x20 + o), uint8_t(0x21 + (o & 1)));
    for (uint8_t ch = 0; ch < 9; ch++) w(uint8_t(0xB0 + ch), 0x31);
    for (int n : {20000, 1, 255, 64, 1000}) EXPECT_TRUE(same(n)) << "sustained " << n;
    // Slow decays and releases: an envelope change only every 100 to 400 samples.
    for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}) {
        w(uint8_t(0x20 + o), uint8_t(0x01 + (o & 1)));
        w(uint8_t(0x60 + o), uint8_t(0xF1 + (o & 1)));
        w(uint8_t(0x80 + o), uint8_t(0x31 + (o & 1)));
    }
    for (uint8_t ch = 0; ch < 9; ch++) {
        w(uint8_t(0xB0 + ch), 0x11);
        w(uint8_t(0xB0 + ch), 0x31);
    }
    for (int n : {256, 3000, 777, 10000}) EXPECT_TRUE(same(n)) << "slow envelopes " << n;
    for (uint8_t ch = 0; ch < 9; ch++) w(uint8_t(0xB0 + ch), 0x11);
    EXPECT_TRUE(same(5000)) << "slow releases";
    for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}) {
        w(uint8_t(0x60 + o), 0xF4);
        w(uint8_t(0x80 + o), 0x26);
    }
    // Tremolo and vibrato at both depths on every slot, with feedback and both connections.
    for (uint8_t o : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21})
        w(uint8_t(0x20 + o), uint8_t(0xC1 + (o & 3)));
    for (uint8_t ch = 0; ch < 9; ch++) {
        w(uint8_t(0xC0 + ch), uint8_t(ch * 3 % 16));
        w(uint8_t(0xB0 + ch), 0x31);
    }
    w(0xBD, 0xC0);
    for (int n : {1, 37, 64, 256, 1000}) EXPECT_TRUE(same(n)) << "tremolo and vibrato " << n;
    w(0xBD, 0x00);
    EXPECT_TRUE(same(700)) << "shallow depths";
    // Rhythm mode: every drum struck, then released into sleep while the phases run on.
    w(0xBD, 0xFF);
    for (int n : {5, 64, 255, 2000}) EXPECT_TRUE(same(n)) << "rhythm " << n;
    w(0xBD, 0xE0);
    for (uint8_t ch = 0; ch < 9; ch++) w(uint8_t(0xB0 + ch), 0x11);
    EXPECT_TRUE(same(30000)) << "drums released";
    EXPECT_EQ(a->awake & 0x7F, 0); // 7 and 8 keep the feedback history of their notes
    for (int n : {3, 130}) EXPECT_TRUE(same(n)) << "drums released " << n;
    w(0xBD, 0x30); // melodic again, the bass drum's and the tom-tom's keys set
    EXPECT_TRUE(same(300)) << "rhythm off";
    // The ADPCM unit alone (ending part-way through a block), then with notes, then looping.
    w(0x09, 0);
    w(0x0A, 0);
    w(0x0B, 3);
    w(0x0C, 0);
    for (int i = 0; i < 16; i++) w(0x0F, uint8_t(0x17 * i + 0x31));
    w(0x10, 0x00);
    w(0x11, 0x60);
    w(0x12, 0xC0);
    w(0x07, 0x80);
    for (int n : {1, 50, 64, 77, 256}) EXPECT_TRUE(same(n)) << "adpcm " << n;
    EXPECT_EQ(a->adpcm.playing, 0);
    w(0x07, 0x80);
    w(0xB3, 0x31);
    EXPECT_TRUE(same(200)) << "adpcm with a note";
    w(0x07, 0x90);
    w(0xBD, 0xFF);
    for (int n : {100, 256, 1500}) EXPECT_TRUE(same(n)) << "adpcm looping with rhythm " << n;
    Y8950Destroy(a);
    Y8950Destroy(b);
}

// An image saved while notes play, loaded into a fresh instance, plays on sample for sample as
// the instance it came from: what the engine keeps beside the saved values (the envelope's
// level and next change point, the channel code with its silent slots) follows from them.
// Saved in the attack, in the decay, while held, in the release and when silent again; the
// channels mix feedback and none, FM and additive, tremolo and vibrato, silent modulators.
TEST(Y8950StateTest, ALoadedImagePlaysOnAsTheOriginal) {
    for (bool rhythm : {false, true}) {
        SCOPED_TRACE(rhythm ? "rhythm" : "melodic");
        Y8950State* a = Y8950Create(Y8950_KIND, CLOCK, RATE, 0);
        ASSERT_NE(a, nullptr);
        auto w = [&](uint8_t reg, uint8_t value) {
            Y8950WritePort(*a, 0, reg);
            Y8950WritePort(*a, 1, value);
        };
        const uint8_t offsets[18] = {0,  1,  2,  3,  4,  5,  8,  9,  10,
                                     11, 12, 13, 16, 17, 18, 19, 20, 21};
        for (int i = 0; i < 18; i++) {
            uint8_t o = offsets[i];
            // Tremolo and vibrato on a few slots, sustained on others; slot 4 (channel 1's
            // modulator) never sounds.
            w(uint8_t(0x20 + o), uint8_t((i % 7 == 2 ? 0xC0 : 0) | (i % 3 == 0 ? 0x20 : 0) | 1));
            w(uint8_t(0x40 + o), i == 1 ? 0x3F : uint8_t(i * 3 & 0x1F));
            w(uint8_t(0x60 + o), uint8_t(0x96 + (i % 5) * 0x10));
            w(uint8_t(0x80 + o), uint8_t(0x35 + (i % 4)));
        }
        for (uint8_t ch = 0; ch < 9; ch++)
            w(uint8_t(0xC0 + ch), uint8_t((ch * 5 & 0x0E) | (ch % 3 == 1)));
        if (rhythm) w(0xBD, 0xE0);
        for (uint8_t ch = 0; ch < 9; ch++) {
            w(uint8_t(0xA0 + ch), uint8_t(0x50 + 23 * ch));
            w(uint8_t(0xB0 + ch), uint8_t(0x20 | (ch % 6 + 1) << 2 | 1));
        }
        if (rhythm) w(0xBD, 0xFF);
        Y8950State* b = Y8950Create(Y8950_KIND, CLOCK, RATE, 0);
        ASSERT_NE(b, nullptr);
        const size_t size = Y8950SaveState(*a, nullptr);
        std::vector<uint8_t> image(size);
        // The points to save at, in samples from the key-on; the notes are let go at 6000.
        int played = 0;
        for (int at : {3, 40, 900, 5000, 6100, 9000, 40000}) {
            SCOPED_TRACE(at);
            for (; played < at; played++) {
                if (played == 6000) {
                    for (uint8_t ch = 0; ch < 9; ch++) w(uint8_t(0xB0 + ch), 0x11);
                    if (rhythm) w(0xBD, 0xE0);
                }
                Y8950NextSample(*a);
            }
            Y8950SaveState(*a, image.data());
            ASSERT_TRUE(Y8950LoadState(*b, image.data(), size));
            bool same = true, sound = false;
            Y8950State copy = *a; // the original plays on in a copy (same sample memory: none)
            for (int i = 0; i < 3000; i++) {
                int16_t x = Y8950NextSample(copy);
                same &= x == Y8950NextSample(*b);
                sound |= x != 0;
            }
            EXPECT_TRUE(same);
            if (at < 6000) {
                EXPECT_TRUE(sound);
            }
        }
        Y8950Destroy(a);
        Y8950Destroy(b);
    }
}

} // namespace
