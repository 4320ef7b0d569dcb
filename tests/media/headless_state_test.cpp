// State files on whole runs of kivo-headless: a run that saves its state mid-frame (the L + Y
// command) and a second run that resumes from the file must go on alike, byte for byte in the
// picture, RAM, VRAM and sound, with the VDP's drawing commands running through the save.
#include "media_fixture.h"

#include "core/state.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

struct Outputs {
    std::vector<uint8_t> shot, ram, vram, wav;
};

Outputs Read(const ScratchDir& dir, const char* tag) {
    auto file = [&](const char* ext) { return ReadFile(dir.File(std::string(tag) + ext)); };
    return {file(".png"), file(".ram"), file(".vram"), file(".wav")};
}

// The outputs of a run, named after `tag`; the clock chip reads a fixed time.
std::string Dumps(const char* tag) {
    const std::string t = tag;
    return " --time 946684800 --screenshot " + t + ".png --dump-ram " + t + ".ram --dump-vram " +
           t + ".vram --wav " + t + ".wav";
}

// The sound samples after the 44-byte header.
std::vector<uint8_t> Samples(const std::vector<uint8_t>& wav) {
    return wav.size() > 44 ? std::vector<uint8_t>(wav.begin() + 44, wav.end())
                           : std::vector<uint8_t>();
}

uint32_t Word(const std::vector<uint8_t>& f, size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

struct Case {
    const char* name;
    const char* cartridge; // assembled program, run as cartridge A
    const char* options;
    int saveAt, total; // the frame whose poll saves, the frames of the first run
};

class ResumedRun : public ::testing::TestWithParam<Case> {};

TEST_P(ResumedRun, GoesOnExactlyAsTheUninterruptedRun) {
    const Case& c = GetParam();
    ScratchDir dir;
    ASSERT_EQ(symlink("/usr/share/cbios/cbios_main_msx2.rom", dir.File("msx2.rom").c_str()), 0);
    ASSERT_EQ(symlink("/usr/share/cbios/cbios_sub.rom", dir.File("msx2ext.rom").c_str()), 0);
    WriteFile(dir.File("game.rom"), ReadFile(std::string(KIVO_ASM_DIR "/") + c.cartridge));
    const std::string opts = std::string(c.options) + " game.rom";
    ASSERT_EQ(RunHeadless(dir, "--frames " + std::to_string(c.total) + " --press " +
                                   std::to_string(c.saveAt) + ":l+y " + opts + Dumps("straight")),
              0);
    const std::vector<uint8_t> state = ReadGzFile(dir.File("game.sta"));
    ASSERT_GT(state.size(), RUN_BLOCK_SIZE) << "no state was saved";
    // The run block closes the file: the drawing command was running when it was saved.
    const size_t run = state.size() - RUN_BLOCK_SIZE;
    ASSERT_EQ(std::string(state.begin() + long(run), state.begin() + long(run) + 4), "RUN\x1A");
    EXPECT_NE(Word(state, run + 12 + 4 * 15), 0u) << "no drawing command was running";

    // The second run resumes from game.sta at start-up and runs the rest of the frames: the
    // save came at the end of the poll's frame, which the first run had counted by then.
    const int runOn = c.total - c.saveAt - 1;
    ASSERT_EQ(RunHeadless(dir, "--frames " + std::to_string(runOn) + " " + opts + Dumps("resumed")),
              0);
    const Outputs straight = Read(dir, "straight"), resumed = Read(dir, "resumed");
    ASSERT_FALSE(straight.shot.empty());
    EXPECT_TRUE(straight.shot == resumed.shot) << "picture";
    EXPECT_TRUE(straight.ram == resumed.ram) << "RAM";
    EXPECT_TRUE(straight.vram == resumed.vram) << "VRAM";
    const std::vector<uint8_t> all = Samples(straight.wav), tail = Samples(resumed.wav);
    ASSERT_GT(tail.size(), size_t(runOn) * 100);
    ASSERT_GE(all.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.end() - long(tail.size()))) << "sound";
}

INSTANTIATE_TEST_SUITE_P(States, ResumedRun,
                         ::testing::Values(Case{"heavy5", "bench_heavy5.bin", "-rom 2", 180, 300},
                                           Case{"heavy8", "bench_heavy8.bin", "-rom 2 -frameskip 0",
                                                160, 271}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
