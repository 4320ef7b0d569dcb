// The sound engines in state files, on the running machine: C-BIOS plays a tune from a cartridge,
// the state is saved during the music, and what a loaded state plays next is compared, sample
// for sample, with what the uninterrupted run played.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/machine.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/state.h"
#include "sound/output/sound.h"
#include "sound/output/wav.h"
#include "sound/psg/psg.h"
#include "tests/support/files.h"

namespace {

const char* const CBIOS_MSX1 = "/usr/share/cbios/cbios_main_msx1.rom";

struct MusicMachine : ::testing::Test {
    std::unique_ptr<ScratchCwd> dir;
    std::unique_ptr<Machine> owner = std::make_unique<Machine>();
    Machine& m = *owner;

    void SetUp() override {
        if (!std::filesystem::exists(CBIOS_MSX1)) GTEST_SKIP() << "C-BIOS is not installed";
        dir = std::make_unique<ScratchCwd>("kivo-music");
        ASSERT_EQ(symlink(CBIOS_MSX1, "msx.rom"), 0);
        WriteFile("music.rom", ReadFile(KIVO_ASM_DIR "/sound_music_rom.bin"));
        const char* argv[] = {"kivo", "-msx1", "music.rom"};
        ParseCommandLine(m.settings, 3, const_cast<char**>(argv));
        m.front.present.Clock = VirtualPresentClock(&m.front.VirtualNow);
        StartSoundEngines(m.sound, &m.settings, SoundRate);
        ASSERT_TRUE(SetUpMachine(m));
    }
    void TearDown() override {
        if (!dir) return;
        StopMachine(m);
        StopSoundEngines(m.sound);
    }
    // Runs `frames` more frames and returns the sound they made (WAV data without header).
    std::vector<uint8_t> Play(int frames) {
        WavRecorder wav;
        EXPECT_TRUE(WavOpen(wav, "part.wav", static_cast<uint32_t>(m.sound.rate)));
        m.sound.recorder = &wav;
        m.FrameLimit = m.FramesRun + frames;
        m.ExitRequest = 0;
        RunMachine(m);
        m.sound.recorder = nullptr;
        EXPECT_TRUE(WavClose(wav));
        std::vector<uint8_t> data = ReadFile("part.wav");
        return std::vector<uint8_t>(data.begin() + 44, data.end());
    }
};

TEST_F(MusicMachine, ALoadedStatePlaysOnAsTheUninterruptedRun) {
    Play(200); // C-BIOS starts the cartridge; the tune has been playing for a while
    // Two save points: this one, and one where the PSG's noise period is longer than its steps
    // per output sample. Only then does the noise counter carry from sample to sample (a shorter
    // period leaves it the same after every sample), so only then must the state hold it.
    const uint32_t stepsPerSample = PsgModuleRates.step >> 24;
    for (int point = 0; point < 2; point++) {
        SCOPED_TRACE(point);
        for (int i = 0; point == 1 && i < 100 && m.sound.psg->noisePeriod <= stepsPerSample; i++)
            Play(1);
        ASSERT_EQ(m.sound.psg->noisePeriod > stepsPerSample, point == 1);
        ASSERT_TRUE(SaveState(m, "music.sta"));
        const std::vector<uint8_t> uninterrupted = Play(150);
        ASSERT_GE(uninterrupted.size(), size_t(150 * 22050 / 60 * 4)); // 150 frames at 50/60 Hz
        // The tune really moves: many different sample values.
        std::vector<int16_t> values;
        for (size_t o = 0; o < uninterrupted.size(); o += 4)
            values.push_back(int16_t(uninterrupted[o] | uninterrupted[o + 1] << 8));
        std::sort(values.begin(), values.end());
        ASSERT_GT(std::unique(values.begin(), values.end()) - values.begin(), 8);

        ASSERT_TRUE(LoadState(m, "music.sta"));
        EXPECT_EQ(Play(150), uninterrupted);
        ASSERT_TRUE(LoadState(m, "music.sta"));
        EXPECT_EQ(Play(150), uninterrupted); // and again: the file did not change
    }
}

} // namespace
