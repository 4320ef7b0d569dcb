// kivo-headless --time: the clock chip of a whole run (C-BIOS booting a cartridge that reads
// the time block) sees the fixed time, so clock-reading software gives repeatable runs.
#include "media_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

TEST(HeadlessTimeTest, ClockReadsTheFixedTime) {
    ScratchDir dir;
    ASSERT_EQ(symlink("/usr/share/cbios/cbios_main_msx2.rom", dir.File("msx2.rom").c_str()), 0);
    ASSERT_EQ(symlink("/usr/share/cbios/cbios_sub.rom", dir.File("msx2ext.rom").c_str()), 0);
    WriteFile(dir.File("CARTA.ROM"), ReadFile(KIVO_ASM_DIR "/media_clock_cart.bin"));

    // 2026-03-15 14:37:59 UTC, a Sunday.
    ASSERT_EQ(RunHeadless(dir, "--frames 300 --time 1773585479 --dump-ram ram.bin"), 0);
    std::vector<uint8_t> ram = ReadFile(dir.File("ram.bin"));
    std::string text(ram.begin(), ram.end());
    size_t at = text.find("KIVOCLK!");
    ASSERT_NE(at, std::string::npos) << "the cartridge did not run";
    const uint8_t digits[13] = {9, 5, 7, 3, 4, 1, 0, 5, 1, 3, 0, 6, 4};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(ram[at + 8 + i], 0xF0 | digits[i]) << "register " << i;

    EXPECT_EQ(RunHeadless(dir, "--frames 1 --time 12x"), 2);
    EXPECT_EQ(RunHeadless(dir, "--frames 1 --time"), 2);
}

} // namespace
