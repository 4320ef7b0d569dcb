// The battery-backed memories of a run that is killed: kivo-headless runs a cartridge that
// writes the clock chip's CMOS or the Game Master 2 SRAM, is ended by SIGKILL (no shutdown,
// as when the handheld's battery runs flat) and the file must hold what the cartridge wrote.
#include "media_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A Game Master 2 image of 16 blocks of 8 KB around the mapper check program: each block holds
// its number, the program's block its code.
std::vector<uint8_t> Gm2Image() {
    const std::vector<uint8_t> code = ReadFile(KIVO_ASM_DIR "/cart_check_gmaster2.bin");
    std::vector<uint8_t> img(16 * 8192);
    for (size_t i = 0; i < img.size(); i++) img[i] = static_cast<uint8_t>(i / 8192);
    std::fill(img.begin(), img.begin() + 8192, 0);
    std::copy(code.begin(), code.end(), img.begin());
    for (size_t b = 0; b < 16; b++) img[b * 8192 + 0x1FF0] = static_cast<uint8_t>(b);
    return img;
}

struct Killed {
    const char* what;
    const char* cartridge; // assembled program; none: the Game Master 2 image
    const char* options;
    const char* file;
    size_t at; // a byte of the file the cartridge writes
    uint8_t value;
};

TEST(KilledRun, KeepsWhatTheCartridgeWroteToBatteryBackedMemory) {
    const Killed cases[] = {
        {"CMOS", "front_cmos_cart.bin", "", "CMOS.ROM", 26, 0x05},
        {"Game Master 2 SRAM", nullptr, "-rom 6", "GMASTER2.RAM", 0x1010, 0x5A},
    };
    for (const Killed& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_EQ(symlink("/usr/share/cbios/cbios_main_msx2.rom", dir.File("msx2.rom").c_str()), 0);
        ASSERT_EQ(symlink("/usr/share/cbios/cbios_sub.rom", dir.File("msx2ext.rom").c_str()), 0);
        WriteFile(dir.File("game.rom"),
                  c.cartridge ? ReadFile(std::string(KIVO_ASM_DIR "/") + c.cartridge) : Gm2Image());
        // A run far longer than the test: only the kill ends it.
        const std::string command = "cd '" + dir.Path() + "' && exec " KIVO_RUNNER "'" +
                                    KIVO_BINARY_DIR "/kivo-headless' --frames 100000000 " +
                                    c.options + " game.rom >/dev/null 2>&1";
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The file appears a second of emulated time after the cartridge's last write.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::vector<uint8_t> saved;
        while (std::chrono::steady_clock::now() < until) {
            saved = ReadFile(dir.File(c.file));
            if (saved.size() > c.at && saved[c.at] == c.value) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended early";
        saved = ReadFile(dir.File(c.file));
        ASSERT_GT(saved.size(), c.at);
        EXPECT_EQ(saved[c.at], c.value);
        EXPECT_EQ(saved.size(), c.at < 52 ? 52u : 8192u);
    }
}

} // namespace
