// Every screen mode on the whole machine: a test cartridge draws a known picture through the
// VDP ports (and the command engine), kivo-headless runs it on C-BIOS and writes a screenshot,
// which must match the checked golden image under tests/video/golden.
//
// KIVO_UPDATE_GOLDEN=1 in the environment writes the screenshots as the new golden images
// instead; a new image is accepted only after it was looked at and checked by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "video/pixel.h"
#include "video/png.h"

namespace fs = std::filesystem;

namespace {

const std::string CBios = "/usr/share/cbios/";

// The machine reads its files from the current directory.
using TempDir = ScratchCwd;

struct Model {
    const char* option;
    std::vector<std::pair<const char*, const char*>> roms;
};

const Model Msx1 = {"-msx1", {{"cbios_main_msx1.rom", "msx.rom"}}};
const Model Msx2 = {"-msx2",
                    {{"cbios_main_msx2.rom", "msx2.rom"}, {"cbios_sub.rom", "msx2ext.rom"}}};
const Model Msx2p = {"-msx2+",
                     {{"cbios_main_msx2+.rom", "msx2p.rom"}, {"cbios_sub.rom", "msx2pext.rom"}}};

struct Case {
    const char* name; // test program and golden image name
    const Model* model;
    bool cartridge;                // false: C-BIOS alone
    const char* program = nullptr; // the test program, when not the one of the image's name
};

const Case Cases[] = {
    {"cbios_msx1", &Msx1, false},
    {"cbios_msx2", &Msx2, false},
    {"cbios_msx2p", &Msx2p, false},
    {"text1", &Msx1, true},
    {"graphic1", &Msx1, true},
    {"graphic2", &Msx1, true},
    {"multicolor", &Msx1, true},
    {"text2", &Msx2, true},
    {"graphic3", &Msx2, true},
    {"graphic4", &Msx2, true},
    {"graphic5", &Msx2, true},
    {"graphic6", &Msx2, true},
    {"graphic7", &Msx2, true},
    {"yjk", &Msx2p, true},
    {"yae", &Msx2p, true},
    {"transfer", &Msx2, true},
    {"magnify1", &Msx1, true},
    {"magnify2", &Msx2, true},
    {"thin_g5", &Msx2, true},
    {"thin_g6", &Msx2, true},
    {"text80", &Msx2, true},
    {"hscroll", &Msx2p, true},
    {"hscroll_msx2", &Msx2, true, "hscroll"},
};

// Runs the case and returns the path of its screenshot inside the current directory.
std::string Shoot(const Case& c) {
    for (auto& [from, to] : c.model->roms) fs::copy_file(CBios + from, to);
    std::string cmd = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) + "/kivo-headless " +
                      c.model->option + " --frames 300 --screenshot shot.png";
    if (c.cartridge)
        cmd +=
            std::string(" ") + KIVO_ASM_DIR + "/video_" + (c.program ? c.program : c.name) + ".bin";
    cmd += " >out.txt 2>err.txt";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    return "shot.png";
}

class Golden : public testing::TestWithParam<Case> {};

TEST_P(Golden, ScreenshotMatches) {
    const Case& c = GetParam();
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    TempDir tmp;
    const std::string shot = Shoot(c);
    const fs::path golden =
        fs::path(KIVO_SOURCE_DIR) / "tests/video/golden" / (std::string(c.name) + ".png");
    if (std::getenv("KIVO_UPDATE_GOLDEN")) {
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
        return;
    }
    const Image got = ReadPng(shot);
    const Image want = ReadPng(golden.string());
    ASSERT_EQ(got.width, 320);
    ASSERT_EQ(got.height, 240);
    ASSERT_EQ(want.width, 320) << "missing golden image " << golden;
    ASSERT_EQ(want.height, 240);
    int first = -1;
    const int differ = PixelsDiffering(got, want, first);
    EXPECT_EQ(differ, 0) << "first difference at x " << first % 320 << ", y " << first / 320;
}

TEST(Png, WidensEachComponentToEightBits) {
    TempDir tmp;
    const Pixel pixels[6] = {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0841, MapPixel(224, 32, 96)};
    ASSERT_TRUE(WritePng("p.png", pixels, 3, 2));
    const Image img = ReadPng("p.png");
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    const std::vector<uint8_t> want = {255, 255, 255, 255, 0, 0, 0,   255, 0,
                                       0,   0,   255, 8,   8, 8, 231, 32,  99};
    EXPECT_EQ(img.rgb, want);
    EXPECT_FALSE(WritePng("no/such/dir/p.png", pixels, 3, 2));
    EXPECT_FALSE(WritePng("p2.png", nullptr, 3, 2));
    EXPECT_FALSE(WritePng("p3.png", pixels, 0, 2));
}

TEST(Screenshot, UnwritableFileIsAnError) {
    if (!fs::exists(CBios + "cbios_main_msx1.rom")) GTEST_SKIP() << "cbios is not installed";
    TempDir tmp;
    fs::copy_file(CBios + "cbios_main_msx1.rom", "msx.rom");
    const std::string cmd = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) +
                            "/kivo-headless -msx1 --frames 10 --screenshot no/such/dir/x.png"
                            " >out.txt 2>err.txt";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    FILE* f = std::fopen("err.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    int lines = 0;
    while (std::fgets(line, sizeof line, f)) ++lines;
    std::fclose(f);
    EXPECT_EQ(lines, 1);
    EXPECT_FALSE(fs::exists("no/such/dir/x.png"));
}

// Software tells the video chips apart: by the VRAM an address reaches past 16 KB and by the
// identification in S#1. The cartridge leaves its findings in RAM at 0xE000, which is offset
// 0x2000 of the RAM dump (mapper page 0 is in the CPU's last quarter).
TEST(VdpIdentity, ProgramsTellTheChipsApart) {
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    const struct {
        const Model* model;
        uint8_t vram0;  // VRAM byte 0 after the write to 0x4000
        bool statusS1;  // the status read with R#15 = 1 gives S#1 ...
        uint8_t idBits; // ... whose bits 1-5 identify the chip
    } cases[] = {{&Msx1, 0x55, false, 0}, {&Msx2, 0xAA, true, 0x00}, {&Msx2p, 0xAA, true, 0x04}};
    for (const auto& c : cases) {
        TempDir tmp;
        for (auto& [from, to] : c.model->roms) fs::copy_file(CBios + from, to);
        const std::string cmd = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) + "/kivo-headless " +
                                c.model->option + " --frames 200 --dump-ram ram.bin " +
                                KIVO_ASM_DIR + "/video_vdpid.bin >out.txt 2>err.txt";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
        std::vector<uint8_t> ram;
        FILE* f = std::fopen("ram.bin", "rb");
        ASSERT_NE(f, nullptr);
        for (int ch; (ch = std::fgetc(f)) != EOF;) ram.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
        ASSERT_GT(ram.size(), 0x2002u);
        ASSERT_EQ(ram[0x2002], 0x5A) << c.model->option << ": the program did not run";
        EXPECT_EQ(ram[0x2000], c.vram0) << c.model->option;
        if (c.statusS1) {
            EXPECT_EQ(ram[0x2001] & 0x3E, c.idBits) << c.model->option;
        } else {
            // S#0, whose sprite number is 31 here (C-BIOS leaves no end marker in the table):
            // neither identification of the V9938 nor of the V9958.
            EXPECT_EQ(ram[0x2001] & 0x1F, 0x1F) << c.model->option;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Golden, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
