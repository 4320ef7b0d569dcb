// Strange files on whole runs of kivo-headless: a FIFO or a device where the machine expects a
// file never hangs it; each is left out with one line on standard error, and a state file that
// is there but cannot be loaded says why.
#include "media_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// A short run: the files are taken or left out at start-up.
std::pair<int, std::string> RunBriefly(const ScratchDir& dir, const std::string& args) {
    std::string err;
    const int status = RunHeadless(dir, "--frames 3 " + args, &err);
    return {status, err};
}

// A test program as a cartridge image: whole 16 KB.
std::vector<uint8_t> Padded(std::vector<uint8_t> code) {
    code.resize((code.size() + 0x3FFF) & ~size_t{0x3FFF}, 0xFF);
    return code;
}

struct StrangeFile {
    const char* what;
    const char* name; // made a FIFO in the run folder
    const char* args;
    int status;
    const char* says;
};

TEST(StrangeFiles, AreLeftOutWithOneLineAndNeverHangTheStart) {
    const StrangeFile cases[] = {
        {"cartridge", "game.rom", "game.rom", 0,
         "Cannot load the cartridge 'game.rom': not a regular file"},
        {"system ROM", "msx2ext.rom", "", 1, "): not a regular file"},
        {"optional ROM", "disk.rom", "", 0, "'disk.rom' is not a regular file: not used"},
        {"state file", "CARTA.sta", "", 0, "state file 'CARTA.sta' not loaded: not a regular file"},
        {"CMOS", "CMOS.ROM", "", 0, "'CMOS.ROM' is not a regular file: not used"},
        {"Game Master 2 SRAM", "GMASTER2.RAM", "-rom 6 gm2.rom", 0,
         "'GMASTER2.RAM' is not a regular file: not used"},
        {"tape", "tape.cas", "-tape tape.cas", 0, "'tape.cas' is not a regular file: not used"},
        {"disk", "disk.dsk", "-diska disk.dsk", 0, "'disk.dsk' is not a regular file: not used"},
        {"device as tape", nullptr, "-tape /dev/zero", 0,
         "'/dev/zero' is not a regular file: not used"},
    };
    for (const StrangeFile& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const char* rom : {"msx2.rom", "msx2ext.rom"}) {
            if (c.name && std::string(c.name) == rom) continue;
            const std::string from = std::string("/usr/share/cbios/") +
                                     (rom[4] == '.' ? "cbios_main_msx2.rom" : "cbios_sub.rom");
            ASSERT_EQ(symlink(from.c_str(), dir.File(rom).c_str()), 0);
        }
        WriteFile(dir.File("gm2.rom"), Padded(ReadFile(KIVO_ASM_DIR "/cart_check_gmaster2.bin")));
        if (c.name) {
            ASSERT_EQ(mkfifo(dir.File(c.name).c_str(), 0600), 0);
        }
        const auto [status, err] = RunBriefly(dir, c.args);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// A state file beside the cartridge that is not loaded: the user learns why, and the machine
// starts from reset as before.
TEST(StrangeFiles, AStateFileThatCannotBeLoadedSaysWhy) {
    ScratchDir dir;
    ASSERT_EQ(symlink("/usr/share/cbios/cbios_main_msx2.rom", dir.File("msx2.rom").c_str()), 0);
    ASSERT_EQ(symlink("/usr/share/cbios/cbios_sub.rom", dir.File("msx2ext.rom").c_str()), 0);
    WriteFile(dir.File("game.rom"), Padded(ReadFile(KIVO_ASM_DIR "/cart_state_run.bin")));
    ASSERT_EQ(RunBriefly(dir, "--press 1:l+y game.rom").first, 0);
    const std::vector<uint8_t> state = ReadGzFile(dir.File("game.sta"));
    ASSERT_GT(state.size(), 1816u);
    EXPECT_EQ(RunBriefly(dir, "game.rom"), std::make_pair(0, std::string()));

    auto says = [&](const std::vector<uint8_t>& file, const char* why) {
        SCOPED_TRACE(why);
        WriteFile(dir.File("game.sta"), file);
        const auto [status, err] = RunBriefly(dir, "game.rom");
        EXPECT_EQ(status, 0);
        const std::string line = std::string("kivo-headless: state file 'game.sta' not loaded: ") +
                                 why + "\n"; // after the folder of the program's name
        EXPECT_TRUE(err.size() >= line.size() && err.ends_with(line) &&
                    std::count(err.begin(), err.end(), '\n') == 1)
            << err;
    };
    says(std::vector<uint8_t>(state.begin(), state.end() - 1000), "damaged");
    says({'h', 'e', 'l', 'l', 'o'}, "not a state file");
    std::vector<uint8_t> other = state;
    other[4] = 1;
    says(other, "a state file of another format version");
    other = state;
    other[7] ^= 0x55;
    says(other, "saved with other ROMs, cartridges or memory sizes");
}

} // namespace
