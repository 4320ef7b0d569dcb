#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sound/psg/psg.h"
#include "tests/sound/measure.h"

namespace {

namespace fs = std::filesystem;

// The Japanese C-BIOS declares a 60 Hz machine in its header, as the timings below assume; the
// international one a 50 Hz machine.
const char* const CBIOS_MSX1 = "/usr/share/cbios/cbios_main_msx1_jp.rom";
const char* const CBIOS_MSX1_50HZ = "/usr/share/cbios/cbios_main_msx1.rom";

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::vector<uint8_t> data;
    FILE* f = fopen(p.c_str(), "rb");
    if (!f) return data;
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back(uint8_t(c));
    fclose(f);
    return data;
}

// Runs a cartridge on C-BIOS (MSX1) for `frames` frames and returns the
// recorded WAV file. The runner's report (--stats) goes to the file "stats".
std::vector<uint8_t> Record(const fs::path& dir, const char* rom, int frames, const char* name,
                            const std::string& options = "", const std::string& extra = "") {
    std::string cmd = "cd '" + dir.string() +
                      "' && " KIVO_RUNNER "'" KIVO_BINARY_DIR "/kivo-headless' -msx1 " + options +
                      " '" KIVO_ASM_DIR "/" + rom + ".bin' --frames " + std::to_string(frames) +
                      " --wav " + name + " " + extra + " --stats > /dev/null 2> stats";
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadFile(dir / name);
}

// The number of frames the last recorded run went through, from its report.
long FramesRun(const fs::path& dir) {
    std::vector<uint8_t> text = ReadFile(dir / "stats");
    text.push_back(0);
    long frames = -1;
    if (std::sscanf(reinterpret_cast<const char*>(text.data()), "frames %ld", &frames) != 1)
        return -1;
    return frames;
}

// The lengths of the runs of equal samples on the left side, from the first
// sample that is not 0 on.
std::vector<size_t> Runs(const std::vector<uint8_t>& wav) {
    std::vector<size_t> runs;
    size_t o = 44;
    while (o < wav.size() && wav[o] == 0 && wav[o + 1] == 0) o += 4;
    while (o < wav.size()) {
        size_t length = 0;
        uint8_t lo = wav[o], hi = wav[o + 1];
        for (; o < wav.size() && wav[o] == lo && wav[o + 1] == hi; o += 4) length++;
        runs.push_back(length);
    }
    return runs;
}

int16_t Sample(const std::vector<uint8_t>& wav, size_t offset) {
    return int16_t(wav[offset] | wav[offset + 1] << 8);
}

struct MachineWavTest : ::testing::Test {
    fs::path dir = fs::path(KIVO_BINARY_DIR) / "tests" / "sound_machine_run";
    void SetUp() override {
        if (!fs::exists(CBIOS_MSX1)) GTEST_SKIP() << "C-BIOS is not installed";
        dir += "_";
        dir += ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_symlink(CBIOS_MSX1, dir / "msx.rom");
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(MachineWavTest, CartridgeTonesMeasuredFromTheRecording) {
    const int frames = 300; // 5 s at 60 Hz; the cartridge starts after the boot logo
    std::vector<uint8_t> wav = Record(dir, "sound_tone_rom", frames, "a.wav", "-stereo");
    ASSERT_EQ(wav.size(), 44u + 4u * 22050 * frames / 60);
    EXPECT_EQ(Record(dir, "sound_tone_rom", frames, "b.wav", "-stereo"), wav); // deterministic

    // The PSG is on the right only, the SCC on both sides: the left side is
    // the SCC and right minus left the PSG. The last two seconds are measured.
    std::vector<int32_t> scc, psg;
    for (size_t o = wav.size() - 4 * 44100; o < wav.size(); o += 4) {
        int16_t left = Sample(wav, o), right = Sample(wav, o + 2);
        scc.push_back(left);
        psg.push_back(right - left);
    }
    double fPsg = 3579545.0 / (32 * 254), fScc = 3579545.0 / (32 * 100);
    EXPECT_NEAR(MeasureFrequency(psg, 22050), fPsg, fPsg * 0.005);
    EXPECT_NEAR(MeasureFrequency(scc, 22050), fScc, fScc * 0.005);
    for (int32_t s : psg) ASSERT_TRUE(s == 0 || s == 4080) << s;
    for (int32_t s : scc) ASSERT_TRUE(s == 119 * 16 || s == -120 * 16) << s;
}

// An MSX1's frame rate is its VDP's, which the system ROM declares in bit 7 of byte 0x2B: the
// recording of 120 frames lasts 2 s at 60 Hz and 2.4 s at 50 Hz.
TEST_F(MachineWavTest, Msx1FrameRateFollowsTheSystemRomHeader) {
    EXPECT_EQ(Record(dir, "sound_tone_rom", 120, "60.wav").size(), 44u + 4u * 22050 * 2);
    fs::remove(dir / "msx.rom");
    fs::create_symlink(CBIOS_MSX1_50HZ, dir / "msx.rom");
    EXPECT_EQ(Record(dir, "sound_tone_rom", 120, "50.wav").size(), 44u + 4u * 52920);
}

// The right side of a stereo recording from its last `seconds` (MSX-AUDIO
// and the PSG are the right side's alone; the PSG stays silent here).
std::vector<int32_t> RightTail(const std::vector<uint8_t>& wav, int seconds) {
    std::vector<int32_t> right;
    for (size_t o = wav.size() - 4u * 22050 * seconds; o < wav.size(); o += 4) {
        EXPECT_EQ(Sample(wav, o), 0) << "left side";
        right.push_back(Sample(wav, o + 2));
    }
    return right;
}

// An MSX-AUDIO FM sine at block 4, fnum 580, multiple 1: 580 x (3579545 / 72)
// x 2^-16 = 440.0 Hz, at a quarter of the full operator level in the mix.
TEST_F(MachineWavTest, MsxAudioFmPitch) {
    std::vector<uint8_t> wav = Record(dir, "sound_audio_fm_rom", 240, "fm.wav", "-stereo");
    ASSERT_EQ(wav.size(), 44u + 4u * 22050 * 240 / 60);
    EXPECT_EQ(Record(dir, "sound_audio_fm_rom", 240, "fm2.wav", "-stereo"), wav);
    std::vector<int32_t> right = RightTail(wav, 2);
    double expected = 580 * (3579545.0 / 72) / 65536;
    EXPECT_NEAR(MeasureFrequency(right, 22050), expected, expected * 0.005);
    int32_t peak = 0;
    for (int32_t s : right) peak = std::max(peak, s);
    EXPECT_NEAR(peak, 8191 / 4, 40);
}

// ADPCM through the ports: memory written through register 0x0F reads back
// byte for byte after the two dummy reads; the status reads 0x06 (at rest)
// after start-up, 0x8E (buffer ready) while playing with start alone, and 0x9E
// once a one-shot sample has ended; the sample looped at delta-N 0x2000
// repeats every 64 nibbles.
TEST_F(MachineWavTest, MsxAudioAdpcmReadBackStatusAndLoopPeriod) {
    std::vector<uint8_t> wav =
        Record(dir, "sound_audio_adpcm_rom", 300, "adpcm.wav", "-stereo", "--dump-ram ram.bin");
    ASSERT_EQ(wav.size(), 44u + 4u * 22050 * 300 / 60);
    std::vector<uint8_t> ram = ReadFile(dir / "ram.bin");
    std::string text(ram.begin(), ram.end());
    size_t at = text.find("KIVOAUD!");
    ASSERT_NE(at, std::string::npos) << "the cartridge did not run";
    const uint8_t* r = &ram[at + 8];
    EXPECT_EQ(r[0], 0x06) << "status after start-up";
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0) << "bytes that read back differently";
    EXPECT_EQ(r[4], 0x8E) << "status while playing";
    EXPECT_EQ(r[6], 0) << "the end flag never came";
    EXPECT_EQ(r[5], 0x9E) << "status after the end";

    std::vector<int32_t> right = RightTail(wav, 2);
    double expected = 0x2000 / 65536.0 * (3579545.0 / 72) / 64;
    EXPECT_NEAR(MeasureFrequency(right, 22050), expected, expected * 0.005);
    int32_t lo = 0, hi = 0;
    for (int32_t s : right) lo = std::min(lo, s), hi = std::max(hi, s);
    EXPECT_GT(hi - lo, 150);
}

// A program looks for MSX-AUDIO the way homebrew sound libraries do, by the status of a chip at
// rest ((status | 06h) = 06h, which an empty port's 0FFh is not), before and after a memory
// transfer that waits for buffer ready before each byte.
TEST_F(MachineWavTest, SoftwareFindsMsxAudioByItsStatusAtRest) {
    ASSERT_FALSE(
        Record(dir, "sound_audio_detect_rom", 200, "detect.wav", "", "--dump-ram ram.bin").empty());
    std::vector<uint8_t> ram = ReadFile(dir / "ram.bin");
    std::string text(ram.begin(), ram.end());
    size_t at = text.find("KIVODET!");
    ASSERT_NE(at, std::string::npos) << "the cartridge did not run";
    const uint8_t* r = &ram[at + 8];
    EXPECT_EQ(r[0], 1) << "found at start-up";
    EXPECT_EQ(r[1], 0x06);
    EXPECT_EQ(r[2], 0) << "buffer-ready waits that timed out";
    EXPECT_EQ(r[3], 0x06);
    EXPECT_EQ(r[4], 1) << "found after the transfer";
}

// A one-shot envelope (shape 0, period 1000) on a channel with tone and noise
// off: from the moment the cartridge starts it, the mono output falls through
// the 16 levels of the AY table, each held for two positions of 1000 chip
// steps, and then stays at 0.
TEST_F(MachineWavTest, OneShotEnvelopeDecay) {
    std::vector<uint8_t> wav = Record(dir, "sound_envelope_rom", 240, "env.wav");
    ASSERT_EQ(wav.size(), 44u + 4u * 22050 * 240 / 60);
    std::vector<int16_t> out;
    for (size_t o = 44; o < wav.size(); o += 4) {
        ASSERT_EQ(Sample(wav, o), Sample(wav, o + 2)); // mono
        out.push_back(Sample(wav, o));
    }
    size_t start = 0;
    while (start < out.size() && out[start] == 0) start++;
    ASSERT_LT(start + 22050 / 2, out.size()) << "the envelope did not sound in time";
    const double levelSamples = 2 * 1000 * 16 * 22050.0 / 3579545;
    size_t i = start;
    for (int level = 15; level >= 1; level--) {
        size_t first = i;
        while (i < out.size() && out[i] == PSG_VOLUME_AY[2 * level] << 4) i++;
        EXPECT_NEAR(double(i - first), levelSamples, 1.0) << "level " << level;
    }
    EXPECT_NEAR(double(i - start), 15 * levelSamples, 1.0);
    for (; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
}

// The recording is filled by the running machine, frame by frame: the
// buttons' frame work (here autofire on a held B, which is the space key) goes
// on as in a run without one, and a scripted quit ends the run and the
// recording together. The cartridge sounds a steady level while space is
// down, so each frame's state shows in whole frames of 367.5 output frames.
TEST_F(MachineWavTest, RecordingFollowsButtonsAutofireAndQuit) {
    // Held alone, B sounds for exactly the 40 frames it is held.
    std::vector<uint8_t> wav = Record(dir, "sound_keys_rom", 240, "held.wav", "--press 150:b:40");
    ASSERT_EQ(wav.size(), 44u + 4u * 22050 * 240 / 60);
    std::vector<size_t> runs = Runs(wav);
    ASSERT_EQ(runs.size(), 2u); // sound, then silence to the end
    EXPECT_EQ(runs[0], 14700u);
    // With autofire the key is let go for 4 of every 8 frames: between the
    // first and the last down, which depend on where in its cycle autofire is,
    // the runs are 4 frames long.
    wav = Record(dir, "sound_keys_rom", 240, "auto.wav", "-auto --press 150:b:40");
    ASSERT_EQ(wav.size(), 44u + 4u * 22050 * 240 / 60);
    runs = Runs(wav);
    ASSERT_GE(runs.size(), 10u);
    EXPECT_GT(runs[0], 0u);
    EXPECT_LE(runs[0], 1470u);
    for (size_t i = 1; i + 2 < runs.size(); i++) EXPECT_EQ(runs[i], 1470u) << i;
    EXPECT_LE(runs[runs.size() - 2], 1470u);

    // START + CLICK quits at frame 100 of a run that was given 240.
    wav = Record(dir, "sound_keys_rom", 240, "quit.wav", "--press 100:start+click");
    long frames = FramesRun(dir);
    EXPECT_GE(frames, 100);
    EXPECT_LT(frames, 110);
    EXPECT_EQ(wav.size(), 44u + 4u * size_t(22050 * frames / 60));
}

// Sound OFF in a recorded run is what the device does: silence while it lasts, and the engines
// stand still, so sound ON continues the music from where it stopped.
TEST_F(MachineWavTest, SoundOffRecordsSilenceAndHoldsTheEngines) {
    const int frames = 320;
    std::vector<uint8_t> plain = Record(dir, "sound_tone_rom", frames, "plain.wav");
    std::vector<uint8_t> off =
        Record(dir, "sound_tone_rom", frames, "off.wav", "--press 200:select --press 260:select");
    ASSERT_EQ(off.size(), plain.size());
    // The two tones in mono never sum to 0: every 0 is silence.
    auto silent = [&](const std::vector<uint8_t>& w, size_t o) {
        return Sample(w, o) == 0 && Sample(w, o + 2) == 0;
    };
    size_t a = 44;
    while (a < off.size() && silent(off, a)) a += 4; // the boot before the cartridge
    while (a < off.size() && !silent(off, a)) a += 4;
    size_t b = a;
    while (b < off.size() && silent(off, b)) b += 4;
    ASSERT_LT(b, off.size());
    EXPECT_NEAR(double(b - a) / 4, 60 * 22050.0 / 60, 368); // the 60 frames of sound off
    // Up to the command both runs are the same; after it the recording goes on where the
    // uninterrupted run was when the sound went off.
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + long(a), off.begin()));
    EXPECT_TRUE(std::equal(off.begin() + long(b), off.end(), plain.begin() + long(a)));
}

// The left side of a recording, and where the first MSX-MUSIC note of the
// cartridge starts: its first sample that is not 0.
std::vector<int32_t> LeftSide(const std::vector<uint8_t>& wav) {
    std::vector<int32_t> left;
    for (size_t o = 44; o + 4 <= wav.size(); o += 4) left.push_back(Sample(wav, o));
    return left;
}
size_t FirstSound(const std::vector<int32_t>& s, size_t from = 0) {
    while (from < s.size() && s[from] == 0) from++;
    return from;
}
// The loudest sample of each emulated frame (367.5 output frames) from start on.
std::vector<int32_t> FramePeaks(const std::vector<int32_t>& s, size_t start) {
    std::vector<int32_t> peaks;
    for (int k = 0;; k++) {
        size_t a = start + size_t(k * 367.5), b = start + size_t((k + 1) * 367.5);
        if (b > s.size()) break;
        int32_t peak = 0;
        for (size_t i = a; i < b; i++) peak = std::max(peak, std::abs(s[i]));
        peaks.push_back(peak);
    }
    return peaks;
}
double FramesBetween(size_t a, size_t b) {
    return (double(b) - double(a)) / 367.5;
}

// A user-instrument sine held for 90 frames and then released: its pitch is
// the one its phase step gives, it sits on the left in stereo and in both
// sides in mono, and after the key-off it fades at its release rate.
TEST_F(MachineWavTest, MsxMusicSineHeldAndReleased) {
    const int frames = 420;
    std::vector<uint8_t> mono = Record(dir, "sound_opll_sine_rom", frames, "mono.wav");
    ASSERT_EQ(mono.size(), 44u + 4u * 22050 * frames / 60);
    std::vector<uint8_t> stereo = Record(dir, "sound_opll_sine_rom", frames, "s.wav", "-stereo");
    EXPECT_EQ(Record(dir, "sound_opll_sine_rom", frames, "t.wav", "-stereo"), stereo);
    ASSERT_EQ(stereo.size(), mono.size());
    for (size_t o = 44; o < mono.size(); o += 4) {
        ASSERT_EQ(Sample(mono, o), Sample(mono, o + 2)) << o;
        ASSERT_EQ(Sample(stereo, o), Sample(mono, o)) << o;
        ASSERT_EQ(Sample(stereo, o + 2), 0) << o;
    }

    std::vector<int32_t> left = LeftSide(mono);
    size_t start = FirstSound(left);
    ASSERT_LT(start + 200 * 367.5, double(left.size())) << "the note did not start in time";
    // fnum 416, block 3, ML 2: (416 x 4 << 3) >> 2 = 3328 chip steps, 7504 at 22050 Hz.
    std::vector<int32_t> held(left.begin() + long(start + 5 * 367.5),
                              left.begin() + long(start + 85 * 367.5));
    const double pitch = 7504 * 22050.0 / (1 << 18); // 631.2 Hz
    EXPECT_NEAR(MeasureFrequency(held, 22050), pitch, pitch * 0.005);
    std::vector<int32_t> peaks = FramePeaks(left, start);
    for (int k = 1; k < 89; k++) EXPECT_NEAR(peaks[k], 2030, 20) << k;

    // RR 5 at rate scale 1: 180 steps per sample through 2^22, 23302 samples.
    size_t last = left.size();
    while (last > 0 && left[last - 1] == 0) last--;
    EXPECT_NEAR(FramesBetween(start, last), 90 + 23302 / 367.5, 1.5);
    EXPECT_GT(peaks[91], 1500);
    for (int k = 92; k < 150; k++) EXPECT_LE(peaks[k], peaks[k - 1]) << k;
    EXPECT_LT(peaks[140], peaks[91] / 8);
}

// A percussive built-in instrument decays while its key is held and is gone
// soon after the key-off; then the bass drum and the snare drum sound at the
// frames the cartridge strikes them, the drum tonal and the snare noisy.
TEST_F(MachineWavTest, MsxMusicPercussionAndRhythmStrikes) {
    const int frames = 420;
    std::vector<uint8_t> wav = Record(dir, "sound_opll_rhythm_rom", frames, "r.wav");
    ASSERT_EQ(wav.size(), 44u + 4u * 22050 * frames / 60);
    std::vector<int32_t> left = LeftSide(wav);
    size_t start = FirstSound(left);
    ASSERT_LT(start + 160 * 367.5, double(left.size())) << "the notes did not start in time";
    std::vector<int32_t> peaks = FramePeaks(left, start);

    // Instrument 3 (piano): down to its sustain level, then on at its release
    // rate while held.
    EXPECT_GT(peaks[1], 1500);
    for (int k = 3; k < 59; k++) EXPECT_LE(peaks[k], peaks[k - 1]) << k;
    EXPECT_LT(peaks[58], peaks[2] / 4);
    EXPECT_GT(peaks[58], 0);
    for (int k = 72; k < 89; k++) EXPECT_EQ(peaks[k], 0) << k;

    size_t bass = FirstSound(left, size_t(start + 72 * 367.5));
    EXPECT_NEAR(FramesBetween(start, bass), 90, 1.0);
    size_t quiet = size_t(start + 102 * 367.5);
    for (size_t i = quiet; i < size_t(start + 118 * 367.5); i++) ASSERT_EQ(left[i], 0) << i;
    size_t snare = FirstSound(left, quiet);
    EXPECT_NEAR(FramesBetween(start, snare), 120, 1.0);
    EXPECT_GT(peaks[91], 1000);
    EXPECT_GT(peaks[121], 1000);

    // The drum is a sine shaped by its modulator; the snare adds white noise
    // at half its level, which jumps by a large step from sample to sample.
    auto jumps = [&](size_t from) {
        int32_t peak = 0;
        for (size_t i = from; i < from + 4 * 367; i++) peak = std::max(peak, std::abs(left[i]));
        int n = 0;
        for (size_t i = from + 1; i < from + 4 * 367; i++)
            n += std::abs(left[i] - left[i - 1]) > peak / 4;
        return n;
    };
    EXPECT_LT(jumps(bass), 20);
    EXPECT_GT(jumps(snare), 150);
}

} // namespace
