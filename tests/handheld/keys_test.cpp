// Every MSX key and the joystick port as MSX software sees them: C-BIOS runs a cartridge that
// logs each change of keyboard rows 0-10 (read through the PPI) and of PSG register 14 with
// joystick port 1 and port 2 selected, while kivo-headless presses keys (--key) and buttons
// (--press) by script.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "handheld/keyboard.h"
#include "tests/support/files.h"
#include "tests/support/png_read.h"

namespace {

constexpr int PORT1 = 11, PORT2 = 12; // entry bytes after rows 0-10
constexpr int FIRST_FRAME = 150;      // the cartridge is running by then
using Entry = std::array<uint8_t, 13>;

struct KeysRun : ::testing::Test {
    ScratchDir dir{"kivo-keys"};
    void SetUp() override {
        ASSERT_EQ(symlink("/usr/share/cbios/cbios_main_msx2.rom", dir.File("msx2.rom").c_str()), 0);
        ASSERT_EQ(symlink("/usr/share/cbios/cbios_sub.rom", dir.File("msx2ext.rom").c_str()), 0);
        WriteFile(dir.File("CARTA.ROM"), ReadFile(KIVO_ASM_DIR "/front_keys_cart.bin"));
    }
    int Run(const std::string& args) {
        std::string command = "cd '" + dir.Path() +
                              "' && " KIVO_RUNNER "'" KIVO_BINARY_DIR
                              "/kivo-headless' --dump-ram ram.bin " +
                              args + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The cartridge's log of a run, the first entry (nothing pressed) dropped after a check.
    std::vector<Entry> Log(const std::string& args) {
        std::vector<Entry> log;
        EXPECT_EQ(Run(args), 0) << args;
        std::vector<uint8_t> ram = ReadFile(dir.File("ram.bin"));
        std::string text(ram.begin(), ram.end());
        size_t at = text.find("KIVOKEYS");
        if (at == std::string::npos || at + 16 > ram.size()) {
            ADD_FAILURE() << "the cartridge did not run";
            return log;
        }
        size_t count = ram[at + 8] | ram[at + 9] << 8;
        for (size_t i = 0; i < count && at + 32 + 16 * i <= ram.size(); ++i) {
            Entry e;
            std::copy_n(ram.begin() + static_cast<long>(at + 16 + 16 * i), 13, e.begin());
            log.push_back(e);
        }
        if (log.empty() || log[0] != Idle()) {
            ADD_FAILURE() << "the log does not start idle";
            return {};
        }
        log.erase(log.begin());
        return log;
    }
    static Entry Idle() {
        Entry e;
        e.fill(0xFF);
        e[PORT1] = e[PORT2] = 0x7F;
        return e;
    }
    static Entry With(std::initializer_list<int> keys, uint8_t port1 = 0x7F) {
        Entry e = Idle();
        for (int k : keys) e[MsxKeyRow(k)] &= static_cast<uint8_t>(~MsxKeyMask(k));
        e[PORT1] = port1;
        return e;
    }
};

std::string Hex(const Entry& e) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : e) (s += digits[b >> 4]) += digits[b & 15];
    return s;
}

TEST_F(KeysRun, EveryKeyLandsOnItsOwnRowAndBit) {
    std::string args = "--frames " + std::to_string(FIRST_FRAME + 4 * MSX_KEY_COUNT + 4);
    for (int key = 0; key < MSX_KEY_COUNT; ++key)
        args += " --key " + std::to_string(FIRST_FRAME + 4 * key) + ":" + MsxKeyName(key);
    std::vector<Entry> log = Log(args);
    ASSERT_EQ(log.size(), 2u * MSX_KEY_COUNT);
    for (int key = 0; key < MSX_KEY_COUNT; ++key) {
        EXPECT_EQ(Hex(log[2 * key]), Hex(With({key}))) << MsxKeyName(key);
        EXPECT_EQ(Hex(log[2 * key + 1]), Hex(Idle())) << MsxKeyName(key);
    }
}

TEST_F(KeysRun, KeysHeldTogetherShowTogether) {
    const std::string f = std::to_string(FIRST_FRAME);
    std::vector<Entry> log =
        Log("--frames 200 --key " + f + ":shift+a:3 --key " + f + ":ctrl+stop:3 --key " +
            std::to_string(FIRST_FRAME + 10) + ":CODE+Graph+kp5+Return:2"); // any letter case
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(Hex(log[0]), Hex(With({MSX_KEY_SHIFT, MSX_KEY_A, MSX_KEY_CTRL, MSX_KEY_STOP})));
    EXPECT_EQ(Hex(log[2]),
              Hex(With({MSX_KEY_CODE, MSX_KEY_GRAPH, MSX_KEY_KP_0 + 5, MSX_KEY_RETURN})));
}

TEST_F(KeysRun, UnknownKeyNamesAreAnError) {
    for (const char* bad : {"10:enter", "10:a+", "x:a"})
        EXPECT_EQ(Run(std::string("--frames 1 --key ") + bad), 2) << bad;
}

// Joystick mode: the stick and A, B drive port 1 (0 = pressed; bits 6 and 7 as with nothing
// attached), the cursor keys and space stay up, port 2 reads as no device.
TEST_F(KeysRun, JoystickModeDrivesPortOneAndLeavesPortTwoEmpty) {
    struct Case {
        const char* buttons;
        uint8_t port1;
    };
    const Case cases[] = {{"up", 0x7E},       {"down", 0x7D},      {"left", 0x7B},
                          {"right", 0x77},    {"a", 0x6F},         {"b", 0x5F},
                          {"upleft", 0x7A},   {"downright", 0x75}, {"upleft+left", 0x7B},
                          {"right+a+b", 0x47}};
    std::string args = "-joy --frames " + std::to_string(FIRST_FRAME + 6 * std::size(cases) + 4);
    // Built by append: GCC 12 at -O3 gives a false -Wrestrict warning for " --press " + string.
    for (size_t i = 0; i < std::size(cases); ++i)
        args.append(" --press ")
            .append(std::to_string(FIRST_FRAME + 6 * i))
            .append(":")
            .append(cases[i].buttons);
    std::vector<Entry> log = Log(args);
    ASSERT_EQ(log.size(), 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Hex(log[2 * i]), Hex(With({}, cases[i].port1))) << cases[i].buttons;
        EXPECT_EQ(Hex(log[2 * i + 1]), Hex(Idle())) << cases[i].buttons;
    }
}

TEST_F(KeysRun, WithoutJoystickModeRegister14ReadsAsNoDevice) {
    const std::string f = std::to_string(FIRST_FRAME);
    std::vector<Entry> log = Log("--frames 200 --press " + f + ":upleft+a:3");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(Hex(log[0]), Hex(With({MSX_KEY_UP, MSX_KEY_LEFT, MSX_KEY_SPACE})));
}

// Autofire lets go of trigger A in four of every eight frames while A is held.
TEST_F(KeysRun, AutofireBeatsTriggerAInJoystickMode) {
    std::vector<Entry> log =
        Log("-joy -auto --frames 220 --press " + std::to_string(FIRST_FRAME) + ":a:40");
    ASSERT_GE(log.size(), 9u);
    for (size_t i = 0; i + 1 < log.size(); ++i)
        EXPECT_EQ(Hex(log[i]), Hex(With({}, i % 2 ? 0x7F : 0x6F))) << i;
    EXPECT_EQ(Hex(log.back()), Hex(Idle()));
}

// The on-screen keyboard in golden screenshots, with the cartridge's log of what reached the
// matrix meanwhile. KIVO_UPDATE_GOLDEN=1 writes new golden images instead, to be checked by eye.
struct OskCase {
    const char* golden;
    const char* presses; // --press options after FIRST_FRAME + n, as "n:buttons[:frames]"
    int frames;
};

// X opens the keyboard at Q; down, right: S; down, left: SHF, latched by A; up, right: A, held
// by A at the screenshot; or closed again by X.
const OskCase OSK_CASES[] = {
    {"osk_open", "0:x", 10},
    {"osk_moved", "0:x 4:down 8:right", 14},
    {"osk_latched", "0:x 4:down 8:down 12:left 16:a 20:up 24:right 28:a:20", 34},
    {"osk_closed", "0:x 4:down 8:x", 14},
};

std::string PressArgs(const char* presses) {
    std::string args, word;
    std::string text = presses;
    text += ' ';
    for (char c : text) {
        if (c != ' ') {
            word += c;
            continue;
        }
        size_t colon = word.find(':');
        args += " --press " + std::to_string(FIRST_FRAME + std::stoi(word.substr(0, colon))) +
                word.substr(colon);
        word.clear();
    }
    return args;
}

TEST_F(KeysRun, OnScreenKeyboardScreenshots) {
    namespace fs = std::filesystem;
    for (const OskCase& c : OSK_CASES) {
        SCOPED_TRACE(c.golden);
        ASSERT_EQ(Run("--frames " + std::to_string(FIRST_FRAME + c.frames) +
                      " --screenshot shot.png" + PressArgs(c.presses)),
                  0);
        const fs::path golden =
            fs::path(KIVO_SOURCE_DIR) / "tests/handheld/golden" / (std::string(c.golden) + ".png");
        if (std::getenv("KIVO_UPDATE_GOLDEN")) {
            fs::copy_file(dir.File("shot.png"), golden, fs::copy_options::overwrite_existing);
            continue;
        }
        const Image got = ReadPng(dir.File("shot.png"));
        const Image want = ReadPng(golden.string());
        ASSERT_EQ(want.width, 320) << "missing golden image " << golden;
        int first = -1;
        EXPECT_EQ(PixelsDiffering(got, want, first), 0)
            << "first difference at x " << first % 320 << ", y " << first / 320;
    }
    // Closed again, the picture is the one of a run that never opened it.
    ASSERT_EQ(Run("--frames " + std::to_string(FIRST_FRAME + 14) + " --screenshot plain.png"), 0);
    if (!std::getenv("KIVO_UPDATE_GOLDEN")) {
        int first = -1;
        EXPECT_EQ(PixelsDiffering(ReadPng(dir.File("plain.png")),
                                  ReadPng(KIVO_SOURCE_DIR "/tests/handheld/golden/osk_closed.png"),
                                  first),
                  0);
    }
}

// What the keyboard typed reached the matrix: S, then SHIFT with A in the same frame, and the
// game saw neither the stick nor the buttons meanwhile.
TEST_F(KeysRun, OnScreenKeyboardTypesIntoTheMatrix) {
    std::vector<Entry> log = Log(
        "--frames " + std::to_string(FIRST_FRAME + 60) +
        PressArgs(
            "0:x 4:down 8:right 12:a 18:down 22:left 24:left 28:a 30:up 34:right 38:b 44:x 48:up"));
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(Hex(log[0]), Hex(With({MSX_KEY_A + 18})));
    EXPECT_EQ(Hex(log[1]), Hex(Idle()));
    EXPECT_EQ(Hex(log[2]), Hex(With({MSX_KEY_SHIFT, MSX_KEY_A})));
    EXPECT_EQ(Hex(log[3]), Hex(Idle()));
    EXPECT_EQ(Hex(log[4]), Hex(With({MSX_KEY_UP}))); // closed: the stick is back
}

} // namespace
