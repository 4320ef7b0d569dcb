// The core in the real client, installed the way the README's RetroArch recipe says: the
// recipe's commands (all but the build, which is this build) run as a new user would run them,
// in a scratch folder that is the user's home, where RetroArch's own configuration has Debian's
// folders for cores and their descriptions (without its description RetroArch refuses save
// states). Debian's RetroArch then runs the test cartridge under a virtual X display (xvfb-run)
// for a fixed number of frames and writes a screenshot of the core's last picture, which must be
// the cartridge's picture (the golden image of the core's own test). A second run resumes the
// state RetroArch saved when the first one ended.
//
// The user's configuration gives what a test run needs besides: the system folder (empty, so
// C-BIOS stands in), save and screenshot folders, automatic state save and load, uncompressed
// states, no audio or joypad driver, the GL video driver without vsync (the run is not paced),
// and screenshots of the core's raw picture rather than of the window (video_gpu_screenshot
// off).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

bool OnPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A core built with the sanitizers needs their run time loaded before RetroArch starts; leaks
// are RetroArch's own business.
#ifdef KIVO_ASAN_RUNTIME
const char* const Launch = "env LD_PRELOAD=" KIVO_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0 ";
#else
const char* const Launch = "";
#endif

// The README's RetroArch recipe: the first indented block of its libretro section, without the
// build command.
std::vector<std::string> Recipe() {
    std::ifstream readme(KIVO_SOURCE_DIR "/README.md");
    std::vector<std::string> lines;
    std::string line;
    bool inSection = false;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## The libretro core";
        if (!inSection) continue;
        if (line.rfind("    ", 0) == 0) {
            if (line.rfind("    cmake ", 0) != 0) lines.push_back(line.substr(4));
        } else if (!lines.empty()) {
            break;
        }
    }
    return lines;
}

// The cartridge's picture, as the core's own test has it.
void ExpectGoldenPicture(const std::string& shot, const std::string& log) {
    const Image got = ReadPng(shot);
    const Image want = ReadPng(KIVO_SOURCE_DIR "/tests/libretro/golden/retro_cart.png");
    ASSERT_EQ(got.width, 320) << "no screenshot\n" << log;
    ASSERT_EQ(got.height, 240);
    ASSERT_EQ(want.width, 320);
    int first = -1;
    EXPECT_EQ(PixelsDiffering(got, want, first), 0)
        << "first difference at x " << first % 320 << ", y " << first / 320;
}

TEST(RetroArch, RunsTheCartridgeAndResumesItsState) {
#ifdef KIVO_CROSS_BUILD
    GTEST_SKIP() << "the core is built for another processor than the host's RetroArch";
#endif
    for (const char* program : {"retroarch", "xvfb-run"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is not installed (Debian: retroarch, xvfb)";
    if (!fs::exists("/usr/share/cbios/cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";

    const std::vector<std::string> recipe = Recipe();
    ASSERT_FALSE(recipe.empty()) << "no RetroArch recipe in the README";
    ASSERT_EQ(recipe.back().rfind("retroarch ", 0), 0u) << recipe.back();

    ScratchDir dir{"kivo-retroarch"};
    const std::string config = dir.File(".config/retroarch");
    fs::create_directories(config);
    for (const char* sub : {"system", "saves", "shots", "work"})
        fs::create_directory(dir.File(sub));
    // The recipe runs in a checkout whose build folder is this build.
    fs::create_directory_symlink(KIVO_BINARY_DIR, dir.File("work/build"));
    fs::copy_file(KIVO_ASM_DIR "/libretro_retro_cart.bin", dir.File("work/game.rom"));
    {
        std::ofstream cfg(config + "/retroarch.cfg");
        cfg << "libretro_directory = \"/usr/lib/" KIVO_MULTIARCH "/libretro/\"\n"
            << "libretro_info_path = \"/usr/share/libretro/info/\"\n"
            << "system_directory = \"" << dir.File("system") << "\"\n"
            << "savefile_directory = \"" << dir.File("saves") << "\"\n"
            << "savestate_directory = \"" << dir.File("saves") << "\"\n"
            << "screenshot_directory = \"" << dir.File("shots") << "\"\n"
            << "savestate_auto_save = \"true\"\n"
            << "savestate_auto_load = \"true\"\n"
            << "savestate_file_compression = \"false\"\n"
            << "audio_driver = \"null\"\n"
            << "audio_enable = \"false\"\n"
            << "input_joypad_driver = \"null\"\n"
            << "video_driver = \"gl\"\n"
            << "video_vsync = \"false\"\n"
            << "video_fullscreen = \"false\"\n"
            << "video_gpu_screenshot = \"false\"\n"
            << "config_save_on_exit = \"false\"\n";
    }
    // Runs the recipe, RetroArch for a number of frames on a virtual display; returns the log.
    auto run = [&](int frames, const std::string& shot) {
        std::ostringstream script;
        script << "set -e\n"; // a recipe step that fails ends the run
        for (size_t i = 0; i + 1 < recipe.size(); i++) script << recipe[i] << "\n";
        script << "timeout 120 " << VirtualDisplayRun("-screen 0 640x480x24") << Launch
               << recipe.back() << " --verbose --max-frames=" << frames
               << " --max-frames-ss --max-frames-ss-path='" << shot << "'\n";
        { std::ofstream(dir.File("recipe.sh")) << script.str(); }
        const std::string command = "cd '" + dir.File("work") + "' && HOME='" + dir.Path() +
                                    "' XDG_CONFIG_HOME='" + dir.File(".config") + "' sh '" +
                                    dir.File("recipe.sh") + "' >'" + dir.File("retroarch.log") +
                                    "' 2>&1";
        const int rc = std::system(command.c_str());
        const std::vector<uint8_t> bytes = ReadFile(dir.File("retroarch.log"));
        const std::string log(bytes.begin(), bytes.end());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << script.str() << "\n" << log;
        return log;
    };

    // The first run boots C-BIOS, which starts the cartridge; leaving, RetroArch keeps the
    // core's state and its RTC memory (the clock chip's CMOS).
    const std::string log1 = run(300, dir.File("shots/first.png"));
    ExpectGoldenPicture(dir.File("shots/first.png"), log1);
    EXPECT_GT(fs::file_size(dir.File("saves/game.state.auto")), 2u * 131072) << log1;
    EXPECT_EQ(fs::file_size(dir.File("saves/game.rtc")), 52u) << log1;
    // RetroArch took the memory map (for its cheats and achievements).
    EXPECT_NE(log1.find("SET_MEMORY_MAPS"), std::string::npos) << log1;

    // The second run resumes that state: 20 frames are far too few for C-BIOS to boot, so the
    // cartridge's picture can only come from the state.
    const std::string log2 = run(20, dir.File("shots/second.png"));
    EXPECT_NE(log2.find("Auto-loading save state"), std::string::npos) << log2;
    EXPECT_NE(log2.find("succeeded"), std::string::npos) << log2;
    ExpectGoldenPicture(dir.File("shots/second.png"), log2);
}

} // namespace
