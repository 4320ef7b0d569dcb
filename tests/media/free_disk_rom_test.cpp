// The free ROM set with C-BIOS's own disk ROM as disk.rom: a disk with a boot program of its own
// starts through the trapped disk entries, on the MSX1 and the MSX2, whether the image is drive
// A's default file or a ZIP archive named on the command line.
#include "media_fixture.h"

#include "tests/support/zip.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

const char* const CBIOS = "/usr/share/cbios/";

TEST(FreeDiskRomTest, ADiskWithABootProgramStarts) {
    if (access((std::string(CBIOS) + "cbios_disk.rom").c_str(), R_OK) != 0)
        GTEST_SKIP() << "C-BIOS is not installed";
    std::vector<uint8_t> image(1440 * SECTOR_SIZE, 0);
    const std::vector<uint8_t> boot = ReadFile(KIVO_ASM_DIR "/media_boot_disk.bin");
    ASSERT_EQ(boot.size(), size_t(SECTOR_SIZE));
    std::copy(boot.begin(), boot.end(), image.begin());
    const struct {
        const char* model;
        bool zipped;
    } cases[] = {{"-msx1", false}, {"", false}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.zipped ? " zipped" : ""));
        ScratchDir dir{"kivo-cdisk"};
        for (const auto& [name, file] :
             {std::pair<const char*, const char*>{"msx.rom", "cbios_main_msx1.rom"},
              {"msx2.rom", "cbios_main_msx2.rom"},
              {"msx2ext.rom", "cbios_sub.rom"},
              {"disk.rom", "cbios_disk.rom"}})
            ASSERT_EQ(symlink((std::string(CBIOS) + file).c_str(), dir.File(name).c_str()), 0);
        std::string disk;
        if (c.zipped) {
            ASSERT_TRUE(WriteZip(dir.File("boot.zip"), {{"BOOT.DSK", image}}));
            disk = "boot.zip";
        } else {
            WriteFile(dir.File("DRIVEA.DSK"), image);
        }
        ASSERT_EQ(RunHeadless(dir, std::string(c.model) + " " + disk +
                                       " --frames 400 --dump-ram ram.bin --dump-vram vram.bin"),
                  0);
        const std::vector<uint8_t> ram = ReadFile(dir.File("ram.bin"));
        const std::vector<uint8_t> vram = ReadFile(dir.File("vram.bin"));
        EXPECT_NE(std::string(ram.begin(), ram.end()).find("KIVODBT!"), std::string::npos)
            << "the boot program did not run";
        EXPECT_NE(std::string(vram.begin(), vram.end()).find("Booted from drive A"),
                  std::string::npos)
            << "its line is not on the screen";
    }
}

} // namespace
