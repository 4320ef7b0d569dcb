// The button poll inside the running machine: scripted presses through the scanline loop, the
// autofire cycle, quitting, the state commands on C-BIOS, and the real program `kivo` started
// on SDL's dummy drivers and ended by Ctrl-C.
#include <SDL.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lineloop.h"
#include "core/machine.h"
#include "core/startup.h"
#include "handheld/buttons.h"
#include "handheld/platform.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "video/vdp.h"
#include "z80/cpu.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory holding the C-BIOS MSX2 set under the names the machine reads; the test
// runs inside it and the directory goes when the test ends.
struct RunDirectory : ScratchCwd {
    RunDirectory() : ScratchCwd("kivo-front") {
        fs::copy_file("/usr/share/cbios/cbios_main_msx2.rom", "msx2.rom");
        fs::copy_file("/usr/share/cbios/cbios_sub.rom", "msx2ext.rom");
    }
};

bool HaveCbios() {
    return fs::exists("/usr/share/cbios/cbios_main_msx2.rom");
}

// Ticks the scanline loop (no CPU) until the poll of frame `frame` has run.
struct LoopFixture : ::testing::Test {
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    void SetUp() override {
        m->front.present.Clock = VirtualPresentClock(&m->front.VirtualNow);
        m->vdp.VdpStatus[2] = 0x20; // HR set, as after a reset: the first tick starts a line
    }
    // Runs until FramesRun reaches `frames` or the loop asks to quit; returns the last request.
    uint16_t pendingBefore = 0; // PendingIrq before the last tick
    uint16_t RunUntil(int64_t frames) {
        uint16_t irq = IRQ_NONE;
        for (int guard = 0; guard < 1000000 && m->FramesRun < frames; ++guard) {
            pendingBefore = m->cpu.PendingIrq;
            irq = LineTick(*m, m->cpu);
            if (irq == IRQ_QUIT) break;
        }
        return irq;
    }
};

TEST_F(LoopFixture, ScriptedPressHoldsItsKeysForItsFrames) {
    ASSERT_TRUE(SchedulePress(m->front.buttons, "3:start+select:4"));
    std::vector<bool> f1;
    for (int frame = 1; frame <= 10; ++frame) {
        RunUntil(frame);
        f1.push_back((m->ppi.KeyMatrix[6] & 0x20) == 0);
    }
    // Polls of frames 3 to 6 see START held (FramesRun counts the poll just run).
    const std::vector<bool> expect = {false, false, false, true,  true,
                                      true,  true,  false, false, false};
    EXPECT_EQ(f1, expect);
    EXPECT_EQ(m->front.present.MessageText, "\n Stereo \n\n");
}

TEST_F(LoopFixture, AutofireReleasesSpaceInFourOfEveryEightFrames) {
    m->settings.Autofire = 1;
    ASSERT_TRUE(SchedulePress(m->front.buttons, "0:b:40"));
    std::string pattern;
    for (int frame = 1; frame <= 24; ++frame) {
        RunUntil(frame);
        pattern += (m->ppi.KeyMatrix[8] & 0x01) ? '.' : '#';
    }
    // Frames count 1, 2, 3 (space pressed), 4 to 7 (released), 0 to 3 (pressed), ...
    EXPECT_EQ(pattern, "###....####....####....#");

    m->settings.Autofire = 0;
    RunUntil(30);
    EXPECT_EQ(m->ppi.KeyMatrix[8] & 0x01, 0);
}

TEST_F(LoopFixture, StartWithStickPressEndsTheRunAtLine192OfThatFrame) {
    ASSERT_TRUE(SchedulePress(m->front.buttons, "5:start+click"));
    uint16_t irq = RunUntil(100);
    EXPECT_EQ(irq, IRQ_QUIT);
    EXPECT_EQ(m->ScanLine, 192);
    EXPECT_EQ(m->FramesRun, 6);
    EXPECT_EQ(m->cpu.PendingIrq, pendingBefore); // the quitting tick leaves it alone
}

// The stick press alone opens the menu, whose frames count for the script but leave the
// machine where it stopped: eight frames in the menu and twelve of the machine run exactly the
// lines of twelve frames without it.
TEST_F(LoopFixture, StickPressOpensTheMenuWhileTheMachineStandsStill) {
    ASSERT_TRUE(SchedulePress(m->front.buttons, "2:click"));
    ASSERT_TRUE(SchedulePress(m->front.buttons, "10:click"));
    EXPECT_NE(RunUntil(20), IRQ_QUIT);
    EXPECT_FALSE(m->front.menu.Open);

    auto plain = std::make_unique<Machine>();
    plain->front.present.Clock = VirtualPresentClock(&plain->front.VirtualNow);
    plain->vdp.VdpStatus[2] = 0x20;
    for (int guard = 0; guard < 1000000 && plain->FramesRun < 12; ++guard)
        LineTick(*plain, plain->cpu);
    EXPECT_EQ(m->LinesRun, plain->LinesRun);
    EXPECT_EQ(m->ScanLine, plain->ScanLine);
}

TEST(Platform, BytePixelsShowTwoBitsOfEachColour) {
    auto m = std::make_unique<Machine>();
    ASSERT_TRUE(StartHeadlessPlatform(*m));
    const auto& bp = m->render.BytePixel;
    EXPECT_EQ(bp[0xFF], 0xFFFF);
    EXPECT_EQ(bp[0xDB], 0xFFFF);
    EXPECT_EQ(bp[0x00], 0x0000);
    EXPECT_EQ(bp[0x24], 0x0000);
    EXPECT_EQ(bp[0x03], 0x001F);             // blue 3
    EXPECT_EQ(bp[0xC0], 0x07E0);             // green 3
    EXPECT_EQ(bp[0x18], 0xF800);             // red 3
    EXPECT_EQ(bp[0x08], MapPixel(85, 0, 0)); // red 1
    EXPECT_EQ(m->render.FrameBuffer, m->front.FrameBuffer);
    StopHeadlessPlatform(*m);
    EXPECT_EQ(m->render.FrameBuffer, nullptr);
}

TEST(Platform, PaletteFollowsTheSurfacesPixelFormat) {
    // A 15-bit display: red in bits 14-10, green in 9-5, blue in 4-0.
    auto m = std::make_unique<Machine>();
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 8, 16, 0x7C00, 0x03E0, 0x001F, 0);
    ASSERT_NE(s, nullptr);
    std::vector<uint16_t> picture(PresentWidth * PresentHeight);
    AttachPicture(*m, picture.data(), s->format);
    // A red ramp through the palette port, entries 1 to 7, and one mixed colour.
    VdpWriteRegister(*m, 16, 1);
    for (int r = 1; r <= 7; ++r) {
        VdpWritePalette(*m, static_cast<uint8_t>(r << 4));
        VdpWritePalette(*m, 0);
    }
    VdpWritePalette(*m, 0x35); // entry 8: red 3, blue 5, green 6
    VdpWritePalette(*m, 0x06);
    int lastRed = 0;
    for (int i = 1; i <= 7; ++i) {
        const uint16_t p = m->vdp.PalPixel[i];
        EXPECT_EQ(p, SDL_MapRGB(s->format, static_cast<Uint8>(i * 255 / 7), 0, 0)) << i;
        EXPECT_GT((p >> 10) & 31, lastRed) << i; // in order, and nothing outside the red field
        EXPECT_EQ(p & 0x83FF, 0) << i;
        lastRed = (p >> 10) & 31;
    }
    EXPECT_EQ(m->vdp.PalPixel[8], SDL_MapRGB(s->format, 3 * 255 / 7, 6 * 255 / 7, 5 * 255 / 7));
    SDL_FreeSurface(s);
}

TEST(SchedulePress, RejectsMalformedPresses) {
    Buttons b;
    for (const char* bad : {"", "5", "x:a", "5:", "5:a+", "5:a:0", "5:a:x", "5:jump", "-1:a",
                            "5:a:2:3", "5:+a", "99999999999999:a"}) {
        EXPECT_FALSE(SchedulePress(b, bad)) << bad;
    }
    EXPECT_TRUE(b.Schedule.empty());
    EXPECT_TRUE(SchedulePress(b, "7:l+r+y:3"));
    ASSERT_EQ(b.Schedule.size(), 6u);
    EXPECT_EQ(b.Schedule[0].event.button, BUTTON_L);
    EXPECT_EQ(b.Schedule[2].event.button, BUTTON_Y);
    EXPECT_TRUE(b.Schedule[2].event.down);
    EXPECT_EQ(b.Schedule[3].frame, 10);
    EXPECT_FALSE(b.Schedule[3].event.down);
}

// C-BIOS on the real CPU: L + Y saves the state file named after the cartridge, L + R + Y
// loads it, each with its message; the presented picture carries the message.
TEST(OnCbios, StateSaveAndLoadThroughTheButtons) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    auto m = std::make_unique<Machine>();
    ASSERT_TRUE(StartHeadlessPlatform(*m));
    ASSERT_TRUE(SetUpMachine(*m));
    ASSERT_STREQ(m->settings.StateName, "CARTA.sta");
    ASSERT_TRUE(SchedulePress(m->front.buttons, "60:l+y"));
    m->FrameLimit = 64;
    RunMachine(*m);
    EXPECT_EQ(m->front.present.MessageText, "\n State CARTA.sta saved \n\n");
    EXPECT_TRUE(fs::exists("CARTA.sta"));

    // Where the message box lies, the presented picture is black and white only.
    const SDL_Surface* s = m->front.present.Screen;
    const auto* px = static_cast<const uint16_t*>(s->pixels);
    int x0 = 160 - 4 * static_cast<int>(std::string(" State CARTA.sta saved ").size());
    for (int y = 104; y < 128; ++y)
        for (int x = x0; x < 320 - x0; ++x) {
            uint16_t v = px[y * (s->pitch / 2) + x];
            ASSERT_TRUE(v == 0 || v == 0xFFFF) << x << "," << y;
        }

    // A byte of the top RAM page, which C-BIOS leaves alone, changed after the save: the load
    // by the buttons brings back the saved one.
    ASSERT_GE(m->settings.RAMPages, 2);
    uint8_t& marker = m->mem.RamBuffer[static_cast<size_t>(m->settings.RAMPages) * 16384 - 1];
    const uint8_t saved = marker;
    marker = static_cast<uint8_t>(saved ^ 0x5A);
    ASSERT_TRUE(SchedulePress(m->front.buttons, "70:l+r+y"));
    m->ExitRequest = 0;
    m->FrameLimit = 74;
    RunMachine(*m);
    EXPECT_EQ(m->front.present.MessageText, "\n State CARTA.sta loaded \n\n");
    EXPECT_EQ(marker, saved);
    StopMachine(*m);
    StopHeadlessPlatform(*m);
}

// A state file that cannot be written or read: the message says so instead of "saved".
TEST(OnCbios, StateCommandsThatFailSaySo) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    auto m = std::make_unique<Machine>();
    m->settings.StateName = "no-such-folder/game.sta";
    ASSERT_TRUE(StartHeadlessPlatform(*m));
    ASSERT_TRUE(SetUpMachine(*m));
    ASSERT_TRUE(SchedulePress(m->front.buttons, "30:l+y"));
    m->FrameLimit = 34;
    RunMachine(*m);
    EXPECT_EQ(m->front.present.MessageText, "\n State no-such-folder/game.sta not saved \n\n");
    ASSERT_TRUE(SchedulePress(m->front.buttons, "40:l+r+y"));
    m->ExitRequest = 0;
    m->FrameLimit = 44;
    RunMachine(*m);
    // At 41 columns the verdict would lose its last letter: the name gives up its beginning.
    EXPECT_EQ(m->front.present.MessageText, "\n State ...uch-folder/game.sta not loaded \n\n");
    StopMachine(*m);
    StopHeadlessPlatform(*m);
}

// Only two.dsk exists (two sectors): the swaps put it into drive A and then take it out again,
// and each shows its name.
TEST(OnCbios, DiskSwapShowsTheNameAlsoWhenTheImageIsMissing) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    std::ofstream("two.dsk", std::ios::binary) << std::string(2 * 512, '\xE5');
    auto m = std::make_unique<Machine>();
    const char* list[] = {"one.dsk", "two.dsk"};
    m->settings.DiskListA[0] = list[0];
    m->settings.DiskListA[1] = list[1];
    m->settings.DiskNameA = list[0];
    ASSERT_TRUE(StartHeadlessPlatform(*m));
    ASSERT_TRUE(SetUpMachine(*m));
    ASSERT_TRUE(SchedulePress(m->front.buttons, "10:r+a"));
    ASSERT_TRUE(SchedulePress(m->front.buttons, "20:r+a"));
    m->FrameLimit = 15;
    RunMachine(*m);
    EXPECT_EQ(m->front.present.MessageText, "\n Disk A: two.dsk \n\n");
    EXPECT_TRUE(DiskPresent(m->disks, 0));
    EXPECT_EQ(DiskImageSectors(m->disks, 0), 2u);
    EXPECT_FALSE(DiskPresent(m->disks, 1));
    m->ExitRequest = 0;
    m->FrameLimit = 25;
    RunMachine(*m);
    EXPECT_EQ(m->front.present.MessageText, "\n Disk A: one.dsk \n\n");
    EXPECT_FALSE(DiskPresent(m->disks, 0));
    StopMachine(*m);
    StopHeadlessPlatform(*m);
}

// The real program started in the current directory on SDL's dummy drivers, its standard
// output on a pipe.
struct KivoProcess {
    pid_t pid = -1;
    int out = -1;
    const char* audioDriver = "dummy";
    bool Start() {
        const std::string program = std::string(KIVO_BINARY_DIR) + "/kivo";
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", audioDriver, 1);
            if (int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644); err >= 0) {
                dup2(err, 2);
                close(err);
            }
            // As from a terminal: a test runner started in the background has Ctrl-C ignored,
            // and an ignored signal would stay ignored in the program, which SDL then leaves be.
            signal(SIGINT, SIG_DFL);
            // Through the shell's exec, so that a cross build's emulator can go first and the
            // process keeps its id either way.
            const std::string command = "exec " KIVO_RUNNER "'" + program + "'";
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
        return true;
    }
    // Waits up to timeoutMs for output; true when some arrived.
    bool WaitForOutput(int timeoutMs) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out, &set);
        timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        return select(out + 1, &set, nullptr, nullptr, &tv) > 0;
    }
    // Ctrl-C, then the exit status (-1 with the reason in `problem` when it did not end well).
    int Interrupt(std::string& problem) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != 0) {
            problem = "kivo ended by itself";
            return -1;
        }
        kill(pid, SIGINT);
        // Drain the output so that the final flush cannot block on a full pipe.
        char buffer[4096];
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (!WaitForOutput(50)) continue;
            if (read(out, buffer, sizeof buffer) <= 0) break;
        }
        close(out);
        status = WaitOrKill(pid, 10);
        if (status == -1) {
            problem = "kivo did not end on SIGINT";
            return -1;
        }
        if (!WIFEXITED(status)) {
            problem = "kivo died of signal " + std::to_string(WTERMSIG(status));
            return -1;
        }
        return WEXITSTATUS(status);
    }
};

// The real program: it starts C-BIOS, runs, and Ctrl-C ends it through the normal shutdown
// with status 0. C-BIOS alone leaves the clock chip's memory alone, so no CMOS file appears.
TEST(KivoProgram, RunsCbiosAndEndsWithStatusZeroOnSigint) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    KivoProcess kivo;
    ASSERT_TRUE(kivo.Start());
    EXPECT_FALSE(kivo.WaitForOutput(1500)); // a normal run prints nothing
    std::string problem;
    EXPECT_EQ(kivo.Interrupt(problem), 0) << problem;
    EXPECT_FALSE(fs::exists("CMOS.ROM"));
}

// -h and --help print the usage and end at once, before any screen is opened.
TEST(KivoProgram, HelpPrintsTheUsageAndEnds) {
    RunDirectory dir;
    const std::string program = std::string(KIVO_BINARY_DIR) + "/kivo";
    for (const char* word : {"--help", "-h"}) {
        const std::string command = "env -u DISPLAY -u SDL_VIDEODRIVER timeout 20 " KIVO_RUNNER +
                                    program + " " + word + " 2>err.txt >out.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << word;
        EXPECT_EQ(WEXITSTATUS(status), 0) << word;
        std::ifstream out("out.txt");
        const std::string text((std::istreambuf_iterator<char>(out)), {});
        EXPECT_EQ(text.rfind("Usage: " + program, 0), 0u) << text;
        EXPECT_NE(text.find("-rom N"), std::string::npos) << text;
        EXPECT_EQ(fs::file_size("err.txt"), 0u) << word;
    }
}

// Without a sound device the machine runs on, silent, and one line says so.
TEST(KivoProgram, RunsWithoutSoundWhenNoDeviceOpensAndSaysSo) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    KivoProcess kivo;
    kivo.audioDriver = "no-such-driver";
    ASSERT_TRUE(kivo.Start());
    EXPECT_FALSE(kivo.WaitForOutput(1500));
    std::string problem;
    EXPECT_EQ(kivo.Interrupt(problem), 0) << problem;
    std::ifstream err("err.txt");
    const std::string text((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(text.find(": no sound device could be opened ("), std::string::npos) << text;
    EXPECT_NE(text.find("): running without sound\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A cartridge that writes the battery-backed clock memory: the shutdown after Ctrl-C writes it
// back to "CMOS.ROM". The cartridge's printer output tells when it has run (C-BIOS shows its
// logo for about three seconds first).
TEST(KivoProgram, WritesTheChangedCmosWhenEndedBySigint) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    fs::copy_file(std::string(KIVO_ASM_DIR) + "/front_cmos_cart.bin", "CARTA.ROM");
    KivoProcess kivo;
    ASSERT_TRUE(kivo.Start());
    EXPECT_TRUE(kivo.WaitForOutput(20000)) << "the cartridge never printed";
    std::string problem;
    EXPECT_EQ(kivo.Interrupt(problem), 0) << problem;
    ASSERT_TRUE(fs::exists("CMOS.ROM"));
    EXPECT_EQ(fs::file_size("CMOS.ROM"), 52u);
}

// The headless runner takes the same presses from its command line and writes the presented
// picture.
TEST(HeadlessRunner, PressesButtonsAndWritesThePresentedPicture) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    const std::string runner = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) + "/kivo-headless";
    std::string command = runner + " --frames 90 --press 60:start+volup --press 70:r+click"
                                   " --screenshot shot.png > out.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(fs::exists("shot.png"));
    EXPECT_GT(fs::file_size("shot.png"), 100u);
    command = runner + " --frames 10 --press 5:start+jump > out.txt 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// With --stats the runner names the mapper each mega-ROM runs with: guessed for an image
// that switches banks through 0x7000 alone, as given for one started with -rom.
TEST(HeadlessRunner, StatsNameTheMapperTypeChosen) {
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    RunDirectory dir;
    std::vector<uint8_t> img(128 * 1024, 0);
    const uint8_t code[] = {'A',  'B',  0x10, 0x40, 0,    0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0x32, 0x00,
                            0x70, 0x32, 0x00, 0x70, 0x32, 0x00, 0x70, 0x18, 0xF5};
    std::copy(std::begin(code), std::end(code), img.begin());
    WriteFile("game.rom", img);
    const std::string runner = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) + "/kivo-headless";
    for (auto [options, want] : {std::pair{"", "cartridge A: 128 KB, ASCII/16kB"},
                                 std::pair{"-rom 4 ", "cartridge A: 128 KB, ASCII/8kB"}}) {
        const std::string command =
            runner + " --frames 5 --stats " + options + "game.rom 2> err.txt > out.txt";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream err("err.txt");
        const std::string text((std::istreambuf_iterator<char>(err)), {});
        EXPECT_NE(text.find(want), std::string::npos) << text;
    }
}

#if !KIVO_HANDHELD
// The handheld build ends silently, as the handheld has no terminal to read; the desktop one
// tells why.
TEST(KivoProgram, WithoutScreenSaysSoAndEndsWithStatusOne) {
    RunDirectory dir;
    const std::string program = std::string(KIVO_BINARY_DIR) + "/kivo";
    const std::string command = "env -u DISPLAY -u SDL_VIDEODRIVER timeout 20 " KIVO_RUNNER +
                                program + " 2>err.txt >out.txt";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (fs::exists("/dev/fb0")) GTEST_SKIP() << "a frame-buffer console is there";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err("err.txt");
    std::string line;
    std::getline(err, line);
    EXPECT_NE(line.find("no screen could be opened"), std::string::npos) << line;
    EXPECT_EQ(fs::file_size("out.txt"), 0u);
}
#endif

} // namespace
