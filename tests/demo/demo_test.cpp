// The demo cartridge that the run command starts by default, run headless on C-BIOS (MSX2, 50
// Hz): its picture must match the golden screenshot, its music must sound from the moment the
// demo starts, and SPACE (the handheld's B button) must stop it.
//
// KIVO_UPDATE_GOLDEN=1 in the environment writes the screenshot as the new golden image; a new
// image is accepted only after it was looked at and checked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/png_read.h"

namespace fs = std::filesystem;

namespace {

const std::string CBios = "/usr/share/cbios/";
constexpr int RATE = 22050;
constexpr int FRAMES = 400; // C-BIOS hands over to the cartridge after about 150 frames

struct DemoRun {
    std::vector<int16_t> left; // the left channel of the recording
    std::string report;        // what the runner wrote to standard error
};

DemoRun RunDemo(const std::string& options = "") {
    fs::copy_file(CBios + "cbios_main_msx2.rom", "msx2.rom", fs::copy_options::overwrite_existing);
    fs::copy_file(CBios + "cbios_sub.rom", "msx2ext.rom", fs::copy_options::overwrite_existing);
    const std::string cmd = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) +
                            "/kivo-headless --frames " + std::to_string(FRAMES) +
                            " --stats --screenshot shot.png --wav demo.wav " + options + " " +
                            KIVO_ASM_DIR + "/kivo_demo.rom > out.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    DemoRun run;
    std::vector<uint8_t> err = ReadFile("err.txt");
    run.report.assign(err.begin(), err.end());
    std::vector<uint8_t> wav = ReadFile("demo.wav");
    for (size_t o = 44; o + 4 <= wav.size(); o += 4)
        run.left.push_back(static_cast<int16_t>(wav[o] | wav[o + 1] << 8));
    return run;
}

// Root mean square of the samples in [from, to) seconds, around their mean.
double Rms(const std::vector<int16_t>& s, double from, double to) {
    const size_t a = static_cast<size_t>(from * RATE), b = static_cast<size_t>(to * RATE);
    if (b > s.size() || a >= b) return -1;
    double mean = 0, sum = 0;
    for (size_t i = a; i < b; i++) mean += s[i];
    mean /= double(b - a);
    for (size_t i = a; i < b; i++) sum += (s[i] - mean) * (s[i] - mean);
    return std::sqrt(sum / double(b - a));
}

bool HaveCbios() {
    return fs::exists(CBios + "cbios_main_msx2.rom") && fs::exists(CBios + "cbios_sub.rom");
}

TEST(Demo, PictureMatchesTheGoldenScreenshot) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios is not installed";
    ScratchCwd dir("kivo-demo");
    const DemoRun run = RunDemo();
    // The image is a Konami SCC mega-ROM, found as one without -rom.
    EXPECT_NE(run.report.find("cartridge A: 40 KB, KONAMI5/8kB"), std::string::npos) << run.report;
    const fs::path golden = fs::path(KIVO_SOURCE_DIR) / "tests/demo/golden/demo.png";
    if (std::getenv("KIVO_UPDATE_GOLDEN")) {
        fs::copy_file("shot.png", golden, fs::copy_options::overwrite_existing);
        return;
    }
    const Image want = ReadPng(golden.string());
    ASSERT_EQ(want.width, 320) << "missing golden image " << golden;
    int first = -1;
    EXPECT_EQ(PixelsDiffering(ReadPng("shot.png"), want, first), 0)
        << "first difference at x " << first % 320 << ", y " << first / 320;
    // The cursor keys (the handheld's stick) steer the ship: only its part of the picture moves.
    RunDemo("--press 300:right:40");
    const int moved = PixelsDiffering(ReadPng("shot.png"), want, first);
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, 2000);
}

TEST(Demo, MusicPlaysUntilSpaceStopsIt) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios is not installed";
    ScratchCwd dir("kivo-demo");
    const DemoRun run = RunDemo();
    const double seconds = FRAMES / 50.0;
    ASSERT_GE(run.left.size(), static_cast<size_t>((seconds - 0.1) * RATE));
    // Silent while C-BIOS starts; then every quarter second carries the tune, loud enough to
    // hear and changing from one quarter to the next.
    EXPECT_LT(Rms(run.left, 0.0, 2.0), 1.0);
    std::vector<double> quarters;
    for (double t = 4.0; t + 0.25 <= seconds - 0.1; t += 0.25)
        quarters.push_back(Rms(run.left, t, t + 0.25));
    ASSERT_FALSE(quarters.empty());
    double low = quarters[0], high = quarters[0];
    for (double q : quarters) {
        EXPECT_GT(q, 300.0);
        low = std::min(low, q);
        high = std::max(high, q);
    }
    EXPECT_GT(high - low, 20.0) << "the sound does not change";
    const double music = Rms(run.left, 4.0, 6.0);

    // The same run twice gives the same recording.
    EXPECT_EQ(RunDemo().left, run.left);

    // SPACE at frame 250 (5 s): the music stops within the next half second.
    const DemoRun stopped = RunDemo("--press 250:b");
    EXPECT_EQ(std::vector<int16_t>(stopped.left.begin(), stopped.left.begin() + 4 * RATE),
              std::vector<int16_t>(run.left.begin(), run.left.begin() + 4 * RATE));
    EXPECT_LT(Rms(stopped.left, 6.0, seconds - 0.1), music / 50);
}

} // namespace
