// The core in the real client: Debian's RetroArch runs the test cartridge under a virtual X
// display (xvfb-run) for a fixed number of frames and writes a screenshot of the core's last
// picture, which must be the cartridge's picture (the golden image of the core's own test).
//
// RetroArch gets a configuration of its own in a scratch folder that is also its home, so
// nothing of the user's RetroArch is read or changed: the system folder (empty, so C-BIOS
// stands in), save and screenshot folders, no audio or joypad driver, the GL video driver
// without vsync (the run is not paced), and screenshots of the core's raw picture rather than
// of the window (video_gpu_screenshot off).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "tests/support/files.h"
#include "tests/support/png_read.h"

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

TEST(RetroArch, ShowsTheCartridgesPicture) {
#ifdef KIVO_CROSS_BUILD
    GTEST_SKIP() << "the core is built for another processor than the host's RetroArch";
#endif
    for (const char* program : {"retroarch", "xvfb-run"})
        if (!OnPath(program))
            GTEST_SKIP() << program << " is not installed (Debian: retroarch, xvfb)";
    if (!fs::exists("/usr/share/cbios/cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";

    ScratchDir dir{"kivo-retroarch"};
    for (const char* sub : {"system", "saves", "shots"}) fs::create_directory(dir.File(sub));
    fs::copy_file(KIVO_ASM_DIR "/libretro_retro_cart.bin", dir.File("game.rom"));
    {
        std::ofstream cfg(dir.File("retroarch.cfg"));
        cfg << "system_directory = \"" << dir.File("system") << "\"\n"
            << "savefile_directory = \"" << dir.File("saves") << "\"\n"
            << "savestate_directory = \"" << dir.File("saves") << "\"\n"
            << "screenshot_directory = \"" << dir.File("shots") << "\"\n"
            << "audio_driver = \"null\"\n"
            << "audio_enable = \"false\"\n"
            << "input_joypad_driver = \"null\"\n"
            << "video_driver = \"gl\"\n"
            << "video_vsync = \"false\"\n"
            << "video_fullscreen = \"false\"\n"
            << "video_gpu_screenshot = \"false\"\n"
            << "config_save_on_exit = \"false\"\n";
    }
    const std::string shot = dir.File("shots/shot.png");
    const std::string command = "cd '" + dir.Path() + "' && HOME='" + dir.Path() +
                                "' XDG_CONFIG_HOME='" + dir.Path() +
                                "' timeout 120 xvfb-run -a -s '-screen 0 640x480x24' " + Launch +
                                "retroarch --config retroarch.cfg -L '" KIVO_BINARY_DIR
                                "/kivo_libretro.so' game.rom --max-frames=300 --max-frames-ss"
                                " --max-frames-ss-path='" +
                                shot + "' >retroarch.log 2>&1";
    const int rc = std::system(command.c_str());
    const std::vector<uint8_t> logBytes = ReadFile(dir.File("retroarch.log"));
    const std::string log(logBytes.begin(), logBytes.end());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command << "\n" << log;

    const Image got = ReadPng(shot);
    const Image want = ReadPng(KIVO_SOURCE_DIR "/tests/libretro/golden/retro_cart.png");
    ASSERT_EQ(got.width, 320) << "no screenshot\n" << log;
    ASSERT_EQ(got.height, 240);
    ASSERT_EQ(want.width, 320);
    int differ = 0, first = -1;
    for (size_t i = 0; i < got.rgb.size(); i++)
        if (got.rgb[i] != want.rgb[i]) {
            if (first < 0) first = int(i / 3);
            differ++;
        }
    EXPECT_EQ(differ, 0) << "first difference at x " << first % 320 << ", y " << first / 320;
}

} // namespace
