// Sprite collisions as a program sees them: a cartridge under C-BIOS (MSX2) follows the display
// lines of a frame with the line interrupt flag and reads S#0 on each (asm/collide.asm), with
// the sprite-mode-2 cases keeping the fourth attribute byte 0 as programs do. The lines on
// which it sees the collision flag must not depend on how many frames are drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

const std::string CBios = "/usr/share/cbios/";

TEST(SpriteCollisionProgram, SeesTheFlagOnTheLinesWhereSpritesMeet) {
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    const std::vector<int> want[] = {
        {50, 53, 57},             // GRAPHIC1, 8 x 8: top, middle and bottom row
        {50, 51, 64, 65, 80, 81}, // GRAPHIC1, 16 x 16 magnified
        {50, 58, 65},             // GRAPHIC3, 16 x 16, a row with IC left out
        {50, 51, 56, 57, 64, 65}, // GRAPHIC3, 8 x 8 magnified
    };
    for (const char* skip : {"0", "1", "3"}) {
        SCOPED_TRACE(std::string("-frameskip ") + skip);
        ScratchCwd tmp;
        fs::copy_file(CBios + "cbios_main_msx2.rom", "msx2.rom");
        fs::copy_file(CBios + "cbios_sub.rom", "msx2ext.rom");
        const std::string cmd = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) +
                                "/kivo-headless -msx2 --frames 200 --dump-ram ram.bin -frameskip " +
                                skip + " " + KIVO_ASM_DIR + "/video_collide.bin >out.txt 2>err.txt";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
        // RAM at 0xC000 is the start of the dump (mapper page 0 in the CPU's last quarter).
        const std::vector<uint8_t> ram = ReadFile("ram.bin");
        ASSERT_GT(ram.size(), 0x2000u);
        ASSERT_EQ(ram[0x2000], 0x5A) << "the program did not finish";
        for (int k = 0; k < 4; ++k) {
            std::vector<int> lines;
            for (int line = 0; line < 192; ++line)
                if (ram[256 * k + line] & 0x20) lines.push_back(line);
            EXPECT_EQ(lines, want[k]) << "case " << k;
        }
    }
}

} // namespace
