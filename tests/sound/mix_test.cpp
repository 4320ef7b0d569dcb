#include <gtest/gtest.h>

#include <SDL.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "sound/opll/opll.h"
#include "sound/output/sound.h"
#include "sound/output/wav.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"
#include "sound/y8950/y8950.h"
#include "tests/sound/measure.h"

namespace {

int16_t Left(const uint8_t* f) {
    return int16_t(f[0] | f[1] << 8);
}
int16_t Right(const uint8_t* f) {
    return int16_t(f[2] | f[3] << 8);
}

TEST(MixTest, FramePlacementGainsTruncationAndWrap) {
    const struct {
        int16_t p, s, o, y;
        int32_t stereo;
        int16_t left, right;
    } cases[] = {
        {1000, 0, 0, 0, 1, 0, 1000},            // PSG right only
        {0, 0, 1000, 0, 1, 1000, 0},            // MSX-MUSIC left only
        {0, 500, 0, 0, 1, 500, 500},            // SCC in the middle
        {0, 0, 0, 400, 1, 0, 100},              // MSX-AUDIO right, a quarter
        {100, 200, 300, 400, 1, 500, 400},      //
        {100, 200, 300, 400, 0, 700, 700},      // mono: the whole sum on both sides
        {0, 0, 0, -3, 0, 0, 0},                 // -0.75 truncates toward zero
        {0, 0, 0, 5, 0, 1, 1},                  // 1.25
        {0, 0, 0, -5, 0, -1, -1},               // -1.25
        {32767, 7233, 0, 0, 0, -25536, -25536}, // 40000 wraps, no clipping
        {32767, 7233, 0, 0, 1, 7233, -25536},   //
        {-32768, -32768, 0, 0, 0, 0, 0},        // -65536 wraps to 0
        {-20000, 0, -20000, 0, 0, 25536, 25536},
    };
    for (auto c : cases) {
        uint8_t frame[4];
        MixFrame(c.p, c.s, c.o, c.y, c.stereo, frame);
        EXPECT_EQ(Left(frame), c.left) << c.p << " " << c.s << " " << c.o << " " << c.y;
        EXPECT_EQ(Right(frame), c.right) << c.p << " " << c.s << " " << c.o << " " << c.y;
    }
}

// The mix in integers gives every sample exactly as the sum in 32-bit floating point with the
// chip gains, truncated toward zero and wrapped to 16 bits.
TEST(MixTest, IntegerMixMatchesTheFloatingPointSum) {
    auto floatSide = [](float sum) { return int16_t(uint16_t(uint32_t(int32_t(sum)))); };
    std::mt19937 random(15);
    std::uniform_int_distribution<int> sample(-32768, 32767), small(-9, 9);
    for (int i = 0; i < 200000; ++i) {
        const bool edges = i % 2;
        const int16_t p = int16_t(edges ? small(random) : sample(random));
        const int16_t s = int16_t(edges ? small(random) : sample(random));
        const int16_t o = int16_t(sample(random));
        const int16_t y = int16_t(edges ? small(random) : sample(random));
        const float fp = p, fs = s, fo = o, fy = y;
        for (int32_t stereo = 0; stereo < 2; ++stereo) {
            uint8_t frame[4];
            MixFrame(p, s, o, y, stereo, frame);
            const float mono = ((fp * PSG_GAIN + fo * OPLL_GAIN) + fy * Y8950_GAIN) + fs * SCC_GAIN;
            const int16_t left = floatSide(stereo ? fs * SCC_GAIN + fo * OPLL_GAIN : mono);
            const int16_t right =
                floatSide(stereo ? (fp * PSG_GAIN + fy * Y8950_GAIN) + fs * SCC_GAIN : mono);
            ASSERT_EQ(Left(frame), left) << p << " " << s << " " << o << " " << y << " " << stereo;
            ASSERT_EQ(Right(frame), right)
                << p << " " << s << " " << o << " " << y << " " << stereo;
        }
    }
}

TEST(MixTest, MixerVolumeValue) {
    EXPECT_EQ(MixerVolumeValue(70, 70), 14392);
    EXPECT_EQ(MixerVolumeValue(100, 100), 80 + 80 * 256);
    EXPECT_EQ(MixerVolumeValue(5, 5), 4 + 4 * 256);
    EXPECT_EQ(MixerVolumeValue(120, 0), 96 * 256);
    EXPECT_EQ(MixerVolumeValue(0, 0), 0);
    SetMixerVolume(70, 70); // without "/dev/mixer" this quietly does nothing
}

struct EnginesFixture : ::testing::Test {
    Settings settings;
    SoundChips sound;
    void SetUp() override { ASSERT_EQ(StartSoundEngines(sound, &settings, 4000), 22050); }
    void TearDown() override { StopSoundEngines(sound); }
    std::vector<uint8_t> Mix(int frames) {
        std::vector<uint8_t> buffer(4 * frames + 4, 0xEE);
        MixAudio(&sound, buffer.data(), 4 * frames);
        EXPECT_EQ(buffer[4 * frames], 0xEE); // nothing beyond the length
        return buffer;
    }
};

TEST_F(EnginesFixture, StartUpSetsEnginesForTheRate) {
    EXPECT_EQ(sound.rate, 22050);
    EXPECT_EQ(PsgModuleRates.step, 170223355u);
    EXPECT_EQ(SccModuleRates.baseStep, 680893420u);
    ASSERT_NE(sound.psg, nullptr);
    ASSERT_NE(sound.scc, nullptr);
    EXPECT_EQ(sound.psg->volumeTable, PSG_VOLUME_AY);
    EXPECT_EQ(sound.scc->mode, SCC_MODE);
    ASSERT_NE(sound.opll, nullptr);
    EXPECT_EQ(OpllModuleTables.rate, 22050u);
    EXPECT_EQ(OpllModuleTables.vibratoStep, 19u);
    EXPECT_EQ(sound.opll->instruments[3][0].TL, 26); // the built-in set is loaded
    EXPECT_EQ(sound.opll->instruments[0][1].AR, 0);
    ASSERT_NE(sound.audio, nullptr);
    EXPECT_EQ(sound.audio->kind, Y8950_KIND);
    EXPECT_EQ(sound.audio->rate, 22050u);
    EXPECT_EQ(sound.audio->adpcm.memorySize, 256u * 1024);
    EXPECT_EQ(AudioPortRead(sound, 0), 0x06);
    for (uint8_t b : Mix(512)) ASSERT_TRUE(b == 0 || b == 0xEE);
}

// State file images: a damaged image cannot send an engine outside its tables (the sanitizer
// builds catch any stray index), and an image of another size changes nothing.
TEST_F(EnginesFixture, EngineImagesFromDamagedFilesStayInRange) {
    const size_t psgSize = PsgSaveState(*sound.psg, nullptr);
    const size_t sccSize = SccSaveState(*sound.scc, nullptr);
    ASSERT_NE(sound.audio, nullptr);
    const size_t audioSize = Y8950SaveState(*sound.audio, nullptr);
    ASSERT_NE(sound.opll, nullptr);
    const size_t opllSize = OpllSaveState(*sound.opll, nullptr);
    for (const auto& r : {std::array<uint8_t, 2>{0x30, 0x30},
                          {0x10, 0xFE},
                          {0x20, 0x1C},
                          {0x0E, 0x30},
                          {0x36, 0x00},
                          {0x16, 0x20},
                          {0x26, 0x05}})
        OpllWriteRegister(*sound.opll, r[0], r[1]);
    // A note and the ADPCM unit playing, so that the damaged values are used.
    for (const auto& r : {std::array<uint8_t, 2>{0x20, 0x01},
                          {0x23, 0x01},
                          {0x60, 0xF0},
                          {0x63, 0xF0},
                          {0xA0, 0x80},
                          {0xB0, 0x32},
                          {0x0B, 0xFF},
                          {0x0C, 0x03},
                          {0x10, 0x00},
                          {0x11, 0x40},
                          {0x12, 0xFF},
                          {0x07, 0x90}}) {
        Y8950WritePort(*sound.audio, 0, r[0]);
        Y8950WritePort(*sound.audio, 1, r[1]);
    }
    std::mt19937 random(16);
    for (int fill : {0x00, 0xFF, -1}) {
        SCOPED_TRACE(fill);
        std::vector<uint8_t> image(std::max({psgSize, sccSize, audioSize, opllSize}));
        for (uint8_t& b : image) b = fill >= 0 ? uint8_t(fill) : uint8_t(random());
        ASSERT_TRUE(PsgLoadState(*sound.psg, image.data(), psgSize));
        ASSERT_TRUE(SccLoadState(*sound.scc, image.data(), sccSize));
        ASSERT_TRUE(Y8950LoadState(*sound.audio, image.data(), audioSize));
        ASSERT_TRUE(OpllLoadState(*sound.opll, image.data(), opllSize));
        EXPECT_LT(sound.psg->envelopePosition, 32u);
        EXPECT_LE(sound.psg->noiseShift, 0x1FFFFu);
        for (int ch = 0; ch < 5; ch++) EXPECT_LT(sound.scc->rotationOffset[ch], 32u);
        Mix(4000);
    }
    EXPECT_FALSE(Y8950LoadState(*sound.audio, nullptr, audioSize - 1));
    EXPECT_FALSE(OpllLoadState(*sound.opll, nullptr, opllSize + 1));
    std::vector<uint8_t> before(psgSize), image(std::max(psgSize, sccSize) + 1);
    PsgSaveState(*sound.psg, before.data());
    EXPECT_FALSE(PsgLoadState(*sound.psg, image.data(), psgSize + 1));
    EXPECT_FALSE(PsgLoadState(*sound.psg, image.data(), psgSize - 1));
    EXPECT_FALSE(SccLoadState(*sound.scc, image.data(), sccSize - 1));
    std::vector<uint8_t> after(psgSize);
    PsgSaveState(*sound.psg, after.data());
    EXPECT_EQ(after, before);
}

TEST_F(EnginesFixture, MonoAndStereoThroughThePorts) {
    PsgPortWrite(sound, 7, 0xFF);
    PsgPortWrite(sound, 8, 15);
    EXPECT_EQ(PsgPortRead(sound, 8), 15);
    EXPECT_EQ(PsgPortRead(sound, 40), 15); // 40 & 31
    std::vector<uint8_t> b = Mix(100);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(Left(&b[4 * i]), 4080);
        ASSERT_EQ(Right(&b[4 * i]), 4080);
    }
    // The quick command flips the setting; the mix follows once the frame's
    // end has published it.
    settings.StereoMode = 1;
    b = Mix(100);
    EXPECT_EQ(Left(&b[0]), 4080);
    SoundFrame(sound, 60);
    b = Mix(100);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(Left(&b[4 * i]), 0);
        ASSERT_EQ(Right(&b[4 * i]), 4080);
    }
    // The SCC, reached through the cartridge area, sits in the middle.
    for (int i = 0; i < 32; i++) SccAreaWrite(sound, uint16_t(0x9800 + i), 64);
    SccAreaWrite(sound, 0x988A, 8);
    b = Mix(100);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(Left(&b[4 * i]), 32 * 16);
        ASSERT_EQ(Right(&b[4 * i]), 4080 + 32 * 16);
    }
    // A length of 0 writes nothing and advances nothing.
    uint32_t acc = sound.psg->stepAccumulator;
    uint8_t untouched[4] = {1, 2, 3, 4};
    MixAudio(&sound, untouched, 0);
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(sound.psg->stepAccumulator, acc);
}

// MSX-MUSIC sits on the left in stereo and in the whole sum in mono; with
// MsxMusicOn clear it is neither computed nor heard, while its registers still
// take writes.
TEST_F(EnginesFixture, MsxMusicPlacementAndItsFlag) {
    // A plain sine on channel 0 from the user instrument.
    const uint8_t sine[8] = {0x20, 0x21, 0x3F, 0x00, 0x00, 0xF0, 0x00, 0x0F};
    for (uint8_t r = 0; r < 8; r++) OpllPortWrite(sound, r, sine[r]);
    OpllPortWrite(sound, 0x30, 0x00);
    OpllPortWrite(sound, 0x10, 0x20);
    OpllPortWrite(sound, 0x20, 0x19);
    auto loudest = [](const std::vector<uint8_t>& b, int16_t (*side)(const uint8_t*)) {
        int m = 0;
        for (size_t o = 0; o + 4 < b.size(); o += 4) m = std::max(m, std::abs(int(side(&b[o]))));
        return m;
    };
    std::vector<uint8_t> b = Mix(2000);
    for (int i = 0; i < 2000; i++) ASSERT_EQ(Left(&b[4 * i]), Right(&b[4 * i]));
    EXPECT_GT(loudest(b, Left), 1900);
    settings.StereoMode = 1;
    SoundFrame(sound, 60);
    b = Mix(2000);
    EXPECT_GT(loudest(b, Left), 1900);
    EXPECT_EQ(loudest(b, Right), 0);

    settings.MsxMusicOn = 0;
    SoundFrame(sound, 60);
    uint32_t phase = sound.opll->slots[1].phase;
    OpllPortWrite(sound, 0x20, 0x1B); // another block: the write still lands
    EXPECT_EQ(sound.opll->slots[1].block, 5u);
    b = Mix(2000);
    EXPECT_EQ(loudest(b, Left), 0);
    EXPECT_EQ(sound.opll->slots[1].phase, phase);
    settings.MsxMusicOn = 1;
    SoundFrame(sound, 60);
    EXPECT_GT(loudest(Mix(2000), Left), 1900);
}

TEST(MixNoEnginesTest, AbsentEnginesAreSilentAndPortsReadNoDevice) {
    SoundChips sound;
    uint8_t frame[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    MixAudio(&sound, frame, 8);
    for (uint8_t b : frame) EXPECT_EQ(b, 0);
    PsgPortWrite(sound, 8, 15);
    SccAreaWrite(sound, 0x9800, 1);
    OpllPortWrite(sound, 0x30, 0x10);
    AudioPortWrite(sound, 0, 0x0F);
    EXPECT_EQ(PsgPortRead(sound, 8), 0xFF);
    EXPECT_EQ(AudioPortRead(sound, 0), 0xFF);
}

// MSX-AUDIO sits on the right at a quarter of its level, and while its flag
// is off it is neither mixed nor advanced.
TEST_F(EnginesFixture, MsxAudioPlacementAndFlag) {
    const uint8_t carrier[][2] = {{0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0},
                                  {0x83, 0x00}, {0xA0, 0x00}, {0xB0, 0x32}};
    for (auto [reg, value] : carrier) {
        AudioPortWrite(sound, 0, reg);
        AudioPortWrite(sound, 1, value);
    }
    settings.StereoMode = 1;
    SoundFrame(sound, 60);
    Y8950State reference = *sound.audio; // the same chip, computed alongside
    std::vector<uint8_t> b = Mix(200);
    int32_t peak = 0;
    for (int i = 0; i < 200; i++) {
        int16_t y = Y8950NextSample(reference);
        ASSERT_EQ(Left(&b[4 * i]), 0);
        ASSERT_EQ(Right(&b[4 * i]), int16_t(int32_t(float(y) * 0.25f)));
        peak = std::max(peak, int32_t(Right(&b[4 * i])));
    }
    EXPECT_GT(peak, 2000);
    settings.MsxAudioOn = 0;
    SoundFrame(sound, 60);
    uint32_t cnt = sound.audio->channel[0].slot[1].Cnt;
    for (uint8_t x : Mix(100)) ASSERT_TRUE(x == 0 || x == 0xEE);
    EXPECT_EQ(sound.audio->channel[0].slot[1].Cnt, cnt);
}

// One tone of period 254 on PSG channel A and an SCC square wave, mixed in
// stereo, recorded frame by frame as the headless runner does, and measured
// from the WAV file.
TEST_F(EnginesFixture, WavRecordingIsDeterministicAndMeasurable) {
    std::string path[2] = {std::string(KIVO_BINARY_DIR) + "/tests/sound_a.wav",
                           std::string(KIVO_BINARY_DIR) + "/tests/sound_b.wav"};
    for (int run = 0; run < 2; run++) {
        StopSoundEngines(sound);
        settings.StereoMode = 1; // as the command line sets it, before start-up
        StartSoundEngines(sound, &settings, 22050);
        PsgPortWrite(sound, 0, 254);
        PsgPortWrite(sound, 7, 0x3E);
        PsgPortWrite(sound, 8, 15);
        for (int i = 0; i < 32; i++) SccAreaWrite(sound, uint16_t(0x9800 + i), i < 16 ? 127 : 0x80);
        SccAreaWrite(sound, 0x9880, 99); // 3579545 / (32 x 100) = 1118.6 Hz
        SccAreaWrite(sound, 0x988A, 15);
        WavRecorder wav;
        ASSERT_TRUE(WavOpen(wav, path[run].c_str(), 22050));
        for (int frame = 0; frame < 120; frame++) WavAddEmulatedFrame(wav, sound, 60);
        EXPECT_EQ(wav.framesWritten, 44100u);
        for (int frame = 0; frame < 7; frame++) WavAddEmulatedFrame(wav, sound, 60);
        EXPECT_EQ(wav.framesWritten, 44100u + 7 * 22050 / 60); // fractions carried
        for (int frame = 0; frame < 5; frame++) WavAddEmulatedFrame(wav, sound, 50);
        // 7 x 367.5 + 5 x 441 = 4777.5: the half frame is still owed
        EXPECT_EQ(wav.framesWritten, 44100u + 4777u);
        ASSERT_TRUE(WavClose(wav));
    }
    auto read = [](const std::string& p) {
        std::vector<uint8_t> data;
        FILE* f = fopen(p.c_str(), "rb");
        if (!f) return data;
        int c;
        while ((c = fgetc(f)) != EOF) data.push_back(uint8_t(c));
        fclose(f);
        return data;
    };
    std::vector<uint8_t> a = read(path[0]), b = read(path[1]);
    ASSERT_EQ(a.size(), 44u + 4u * (44100 + 4777));
    EXPECT_EQ(a, b);
    // The whole header: 16-bit stereo PCM at 22050 Hz, 4 bytes per frame.
    const uint32_t data = 4 * (44100 + 4777), riff = data + 36;
    auto le32 = [](uint32_t v, int i) { return uint8_t(v >> (8 * i)); };
    const uint8_t header[44] = {
        'R',  'I',  'F',  'F', le32(riff, 0), le32(riff, 1), le32(riff, 2), le32(riff, 3),
        'W',  'A',  'V',  'E', 'f',           'm',           't',           ' ',
        16,   0,    0,    0, // format chunk of 16 bytes
        1,    0,    2,    0, // PCM, 2 channels
        0x22, 0x56, 0,    0, // 22050 frames per second
        0x88, 0x58, 0x01, 0, // 88200 bytes per second
        4,    0,    16,   0, // block align 4, 16 bits
        'd',  'a',  't',  'a', le32(data, 0), le32(data, 1), le32(data, 2), le32(data, 3)};
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 44),
              std::vector<uint8_t>(header, header + 44));
    std::vector<int32_t> left, right;
    for (size_t o = 44; o < a.size(); o += 4) {
        left.push_back(Left(&a[o]));
        right.push_back(Right(&a[o]) - Left(&a[o])); // the PSG alone
    }
    double psg = 3579545.0 / (32 * 254), scc = 3579545.0 / (32 * 100);
    EXPECT_NEAR(MeasureFrequency(right, 22050), psg, psg * 0.005);
    EXPECT_NEAR(MeasureFrequency(left, 22050), scc, scc * 0.005);
    std::remove(path[0].c_str());
    std::remove(path[1].c_str());
}

// The emulation thread writes registers while the audio thread mixes. Every
// write and every buffer hold the sound lock, so the engines' derived fields
// always agree with their registers when looked at under the lock.
TEST_F(EnginesFixture, ParallelWritesAndMixingKeepTheEnginesConsistent) {
    // The work is counted, not timed, so that it is the same on every build and machine: the
    // writer writes ROUNDS rounds of registers; the mixer mixes at least MIN_BUFFERS buffers and
    // goes on while the writer writes, up to MAX_BUFFERS.
    constexpr int ROUNDS = 200000;
    constexpr int MIN_BUFFERS = 20, MAX_BUFFERS = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> buffers{0};
    std::thread mixer([&] {
        std::vector<uint8_t> buffer(4 * 256);
        for (int b = 0; b < MAX_BUFFERS && (b < MIN_BUFFERS || !done.load()); b++, buffers++) {
            MixAudio(&sound, buffer.data(), int(buffer.size()));
            SoundLockGuard guard(sound);
            const PsgState& p = *sound.psg;
            for (int ch = 0; ch < 3; ch++) {
                uint32_t period = p.registers[2 * ch] + (p.registers[2 * ch + 1] & 15) * 256u;
                EXPECT_EQ(p.tonePeriod[ch], period);
                EXPECT_LT(p.toneCounter[ch], 0x2000u);
                EXPECT_EQ(p.volume[ch], p.registers[8 + ch] * 2u);
            }
            EXPECT_LT(p.envelopePosition, 32u);
            EXPECT_LT(p.stepAccumulator, 1u << 24);
            EXPECT_NE(p.noiseShift, 0u);
            EXPECT_LT(p.noiseShift, 1u << 17);
            const SccState& s = *sound.scc;
            for (int ch = 0; ch < 5; ch++) {
                EXPECT_LT(s.phase[ch], 1u << 27);
                EXPECT_LT(s.rotationOffset[ch], 32u);
                EXPECT_TRUE(s.step[ch] == 0 || s.step[ch] == 680893420u / (s.frequency[ch] + 1));
            }
            // Every OPLL slot agrees with the registers that its last write
            // refreshed it from.
            const OpllState& o = *sound.opll;
            const OpllTables& t = OpllModuleTables;
            EXPECT_EQ(o.rhythmMode, (o.registers[0x0E] >> 5) & 1u);
            for (int ch = 0; ch < 9; ch++) {
                uint32_t instrument =
                    o.rhythmMode && ch >= 6 ? uint32_t(10 + ch) : o.registers[0x30 + ch] >> 4u;
                EXPECT_EQ(o.channels[ch].instrument, instrument);
                for (int s = 2 * ch; s < 2 * ch + 2; s++) {
                    const OpllSlot& slot = o.slots[s];
                    EXPECT_EQ(slot.patch, 2 * instrument + (s & 1));
                    EXPECT_EQ(slot.fnum,
                              (o.registers[0x20 + ch] & 1u) * 256 + o.registers[0x10 + ch]);
                    EXPECT_EQ(slot.block, (o.registers[0x20 + ch] >> 1) & 7u);
                    const OpllPatch& p = o.instruments[instrument][s & 1];
                    EXPECT_EQ(slot.phaseStep, t.phaseStep[slot.fnum][slot.block][p.ML]);
                    // The patch values the sample path reads from the slot.
                    EXPECT_EQ(slot.patchAM, uint32_t(p.AM));
                    EXPECT_EQ(slot.patchPM, uint32_t(p.PM));
                    EXPECT_EQ(slot.patchFeedback, p.FB ? 1 << p.FB : 0);
                    EXPECT_EQ(slot.patchEG, uint32_t(p.EG));
                    EXPECT_EQ(slot.patchSustain, t.sustainLevel[p.SL]);
                    EXPECT_EQ(slot.phase & 0x3FFFu, 0u); // the 18 bits on top
                    EXPECT_LE(slot.envelopeState, uint32_t(EG_FINISH));
                    EXPECT_LE(slot.envelopeOut, 255u);
                }
            }
            const Y8950State& y = *sound.audio;
            for (const Y8950Channel& ch : y.channel) {
                uint32_t block = ch.blockFnum >> 10, fnum = ch.blockFnum & 0x3FF;
                EXPECT_LT(ch.blockFnum, 1u << 13);
                EXPECT_EQ(ch.fc, y.fnumTable[fnum] >> (7 - block));
                for (const Y8950Slot& sl : ch.slot) {
                    EXPECT_EQ(sl.Incr, sl.mul * ch.fc);
                    EXPECT_LE(sl.evm, Y8950Slot::ENV_ATTACK);
                    EXPECT_GE(sl.evc, 0);
                    EXPECT_LE(sl.evc, Y8950_ENV_OFF);
                }
            }
            const Y8950Adpcm& a = y.adpcm;
            EXPECT_GE(a.stepSize, 127);
            EXPECT_LE(a.stepSize, 0x6000);
            EXPECT_LE(a.end, ((0xFFFFu + 1) << 2) - 1);
            EXPECT_LE(a.nibbleAddress / 2, a.memorySize);
            if (::testing::Test::HasFailure()) break;
        }
    });
    std::mt19937 rng(12345);
    for (int i = 0; i < ROUNDS; i++) {
        uint32_t r = rng();
        PsgPortWrite(sound, uint8_t(r % 14), uint8_t(r >> 8));
        // No deformation writes: the step check above assumes plain dividers.
        uint16_t a = uint16_t(0x9800 + (r >> 16) % 0x90);
        SccAreaWrite(sound, a, uint8_t(r >> 24));
        // Every OPLL register that does something, rhythm mode included, on
        // every fourth round.
        if ((i & 3) == 0) {
            uint32_t f = rng();
            const uint8_t opllRegisters[] = {0x00, 0x0E, 0x10, 0x20, 0x30};
            uint8_t reg = opllRegisters[f % 5];
            if (reg == 0x00)
                reg = uint8_t((f >> 8) & 7);
            else if (reg != 0x0E)
                reg = uint8_t(reg + (f >> 8) % 9);
            OpllPortWrite(sound, reg, uint8_t(f >> 16));
        }
        // MSX-AUDIO: a register and its value, now and then a status or an
        // ADPCM memory read (which moves the unit's read position).
        uint32_t q = rng();
        AudioPortWrite(sound, 0, uint8_t(q));
        AudioPortWrite(sound, 1, uint8_t(q >> 8));
        if ((q >> 16 & 7) == 0) AudioPortRead(sound, q >> 19 & 1);
        // The stereo command as the emulation thread runs it: a plain flip of
        // the setting, published at the end of the frame.
        if ((i & 1023) == 0) {
            settings.StereoMode = (i >> 10) & 1;
            SoundFrame(sound, 60);
        }
    }
    done = true;
    mixer.join();
    EXPECT_GE(buffers.load(), MIN_BUFFERS);
}

// The flags are read for every output frame: while the emulation thread flips them (as the
// quick command and the frame's end do), a buffer mixed meanwhile changes over within itself,
// some of its frames in stereo and some in mono, the MSX-AUDIO advanced for some of them only.
// The two threads run on processors of their own, so that a flip can fall inside a buffer.
TEST_F(EnginesFixture, TheMixReadsTheFlagsForEveryFrame) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpus[2], found = 0;
    for (int c = 0; c < CPU_SETSIZE && found < 2; c++)
        if (CPU_ISSET(c, &allowed)) cpus[found++] = c;
    if (found < 2) GTEST_SKIP() << "one processor only";
    auto pin = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    };
    ASSERT_TRUE(pin(cpus[0]));
    PsgPortWrite(sound, 7, 0xFF);
    PsgPortWrite(sound, 8, 15); // 4080: on both sides in mono, on the right in stereo
    ASSERT_NE(sound.audio, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> flips{0};
    std::thread emulation([&] {
        pin(cpus[1]);
        // One flip while each buffer is being mixed (the mix holds the sound lock).
        auto mixing = [&] {
            if (!sound.lock.mutex.try_lock()) return true;
            sound.lock.mutex.unlock();
            return false;
        };
        for (uint32_t i = 1; !stop.load(); i++) {
            while (!stop.load() && !mixing()) {
            }
            settings.StereoMode = int32_t(i & 1);
            settings.MsxAudioOn = int32_t((i >> 1) & 1);
            SoundFrame(sound, 60);
            flips++;
            while (!stop.load() && mixing()) {
            }
        }
    });
    // The idle MSX-AUDIO still moves its tremolo counter by one step per frame it is computed.
    constexpr int FRAMES = 4096;
    bool stereoChanged = false, audioChanged = false;
    int strange = 0; // frames neither mono nor stereo
    for (int b = 0; b < 1000 && !(stereoChanged && audioChanged); b++) {
        const uint32_t before = sound.audio->tremoloCounter;
        const std::vector<uint8_t> out = Mix(FRAMES);
        const uint32_t audioFrames =
            (sound.audio->tremoloCounter - before) / sound.audio->tremoloStep;
        int stereoFrames = 0;
        for (int i = 0; i < FRAMES; i++) {
            const int16_t left = Left(&out[4 * size_t(i)]);
            strange += Right(&out[4 * size_t(i)]) != 4080 || (left != 0 && left != 4080);
            stereoFrames += left == 0;
        }
        stereoChanged |= stereoFrames > 0 && stereoFrames < FRAMES;
        audioChanged |= audioFrames > 0 && audioFrames < uint32_t(FRAMES);
    }
    stop = true;
    emulation.join();
    sched_setaffinity(0, sizeof allowed, &allowed);
    EXPECT_EQ(strange, 0);
    EXPECT_TRUE(stereoChanged) << flips.load() << " flips";
    EXPECT_TRUE(audioChanged);
}

// Once a second thread exists, the guard takes the lock: a register write from the other thread
// waits while this one holds it (as a write waits for a buffer being mixed), then lands.
TEST_F(EnginesFixture, AWriteFromAnotherThreadWaitsForTheLock) {
    std::atomic<bool> go{false}, written{false};
    std::thread writer([&] {
        while (!go.load()) std::this_thread::yield();
        PsgPortWrite(sound, 8, 0x0B);
        written = true;
    });
    {
        SoundLockGuard guard(sound);
        go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(written.load());
    }
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(sound.psg->registers[8], 0x0B);
}

// The real device path, on SDL's dummy audio driver: the callback runs on
// SDL's thread and advances the engines; pausing stops it.
TEST(AudioDeviceTest, StartPauseAndStop) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Settings settings;
    settings.SoundBufferSamples = 65536 + 300; // asked for as a 16-bit number: 300
    SoundChips sound;
    int rate = StartAudio(sound, settings, 4000);
    if (rate == 0) {
        StopAudio(sound);
        GTEST_SKIP() << "no SDL audio device";
    }
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(sound.rate, 22050);
    EXPECT_EQ(settings.SoundBufferSamples, 300); // what the dummy device granted
    auto position = [&] {
        SoundLockGuard guard(sound);
        return sound.psg->noiseShift ^ sound.psg->stepAccumulator;
    };
    uint32_t before = position();
    for (int i = 0; i < 200 && position() == before; i++) SDL_Delay(5);
    EXPECT_NE(position(), before);
    SDL_PauseAudio(1);
    SDL_Delay(50); // a callback already running finishes
    before = position();
    SDL_Delay(100);
    EXPECT_EQ(position(), before);
    StopAudio(sound);
    EXPECT_EQ(sound.psg, nullptr);
    EXPECT_EQ(sound.scc, nullptr);
    EXPECT_EQ(sound.opll, nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace
