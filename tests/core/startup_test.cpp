/*
 * Puts ROM files into a scratch current folder, sets up a whole machine from them and checks the
 * memory map, chip state, settings and files that result. Most tests share a fixture that owns the
 * machine and stops it at the end; a test that sets it up again stops it first. Stopping also
 * matters for the files, because that is when changed SRAM is written. The helpers for loading a
 * ROM, naming the state file and checking the byte order are called directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <zlib.h>

#include "core/machine.h"
#include "core/memory.h"
#include "core/startup.h"
#include "tempdir.h"
#include "tests/support/debris.h"

namespace {

// The member order matters: tmp comes first, so the scratch folder is current before the machine
// exists and is left after the machine is gone. The destructor body runs before any member is
// destroyed, so files written by StopMachine still land in that folder.
struct Startup : ::testing::Test {
    TempDir tmp;
    std::unique_ptr<Machine> owner = std::make_unique<Machine>();
    Machine& m = *owner;
    std::vector<uint8_t> main = Pattern(32768, 1), ext = Pattern(16384, 2);

    // The two files that the default model 1 cannot start without.
    void Msx2Roms() {
        WriteFile("msx2.rom", main);
        WriteFile("msx2ext.rom", ext);
    }
    ~Startup() override { StopMachine(m); }
};

TEST_F(Startup, MissingSystemRomIsNamedAndStopsTheStart) {
    WriteFile("msx2.rom", main);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetUpMachine(m));
    // The folder looked in is named: the user may have started the program elsewhere.
    const std::string folder = std::filesystem::current_path().string();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivo: Cannot load the system ROM 'msx2ext.rom' (looked in the folder " + folder +
                  ")\n");
    // StartMachine reports the same failure by returning 0.
    EXPECT_EQ(StartMachine(m), 0);
    StopMachine(m);
    StopMachine(m); // twice is harmless

    // A system ROM that is too short is treated like a missing one, with the same message. Model 0
    // asks for msx.rom instead of the MSX2 pair.
    WriteFile("msx.rom", std::vector<uint8_t>(32767, 0)); // one byte short
    m.settings.MachineModel = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetUpMachine(m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivo: Cannot load the system ROM 'msx.rom' (looked in the folder " + folder + ")\n");
    // A front end's system folder, named relative to the current one.
    std::filesystem::create_directory("roms");
    m.settings.SystemDir = "roms";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetUpMachine(m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivo: Cannot load the system ROM 'msx.rom' (looked in the folder " + folder +
                  "/roms)\n");
}

// The disk, RS-232 and FM-PAC images are optional: other tests here start without them.
TEST_F(Startup, RomSetPatchesAndInitialMap) {
    Msx2Roms();
    WriteFile("disk.rom", Pattern(16384, 3));
    WriteFile("rs232.rom..", Pattern(16384, 4));
    WriteFile("fmpac.rom", Pattern(20000, 5)); // longer files give their beginning
    ASSERT_TRUE(SetUpMachine(m));
    const MemoryMap& mem = m.mem;

    // The BIOS traps replace exactly three bytes at each entry.
    static const int bios[] = {0xE1, 0xE4, 0xE7, 0xEA, 0xED, 0xF0, 0xF3};
    std::vector<uint8_t> want = main;
    // The bytes end in C9, the Z80's RET, so the routine returns to its caller after the trap. The
    // entries lie three bytes apart, so the seven patches fill 0xE1 to 0xF5 without a gap;
    // comparing the whole image shows that nothing else changed.
    for (int a : bios) want[a] = 0xED, want[a + 1] = 0xFE, want[a + 2] = 0xC9;
    EXPECT_EQ(0, std::memcmp(m.roms.MainRom, want.data(), want.size()));
    std::vector<uint8_t> disk = Pattern(16384, 3);
    // The entry at 0x19 is not patched, so its bytes must still be those of the file.
    for (int a : {0x10, 0x13, 0x16, 0x1C, 0x1F})
        disk[a] = 0xED, disk[a + 1] = 0xFE, disk[a + 2] = 0xC9;
    EXPECT_EQ(0, std::memcmp(m.roms.DiskRom, disk.data(), disk.size()));

    // The indices are slot, subslot and 8 KB page. Page 2 starts at 0x4000, so page 3 at 0x6000
    // shows the second half of a 16 KB image, hence the offset of 8192 for the RS-232 ROM.
    EXPECT_EQ(mem.MemMap[3][1][0], m.roms.ExtRom);
    EXPECT_EQ(mem.MemMap[3][1][2], m.roms.DiskRom);
    EXPECT_EQ(mem.MemMap[3][0][3], m.roms.Rs232Rom + 8192);
    EXPECT_EQ(mem.MemMap[3][3][2], m.roms.FmpacRom);
    EXPECT_EQ(m.roms.FmpacRom[100], Pattern(20000, 5)[100]);
    for (int q = 0; q < 4; q++) {
        // Quarter q begins on mapper page 3 - q, so quarter 0 starts 49152 bytes into the RAM. RAM
        // is in the slot map but not yet selected, so no quarter is writable.
        EXPECT_EQ(mem.MemMap[3][2][2 * q], mem.RamBuffer + (3 - q) * 16384);
        EXPECT_EQ(mem.RamMapperReg[q], 3 - q);
        EXPECT_EQ(mem.PageWritable[q], 0);
    }
    EXPECT_EQ(MemRead(mem, 0x0100), main[0x100]);
    EXPECT_EQ(MemRead(mem, 0x8000), 0xFF);
    EXPECT_EQ(m.settings.RAMPages, 8);
    EXPECT_EQ(mem.RamMask, 7);
    // 8 pages of 16384 bytes make 131072, so the mask is 0x1FFFF.
    EXPECT_EQ(m.vdp.VramMask, 0x1FFFFu);
    EXPECT_EQ(m.cpu.PC.w, 0);
    EXPECT_EQ(m.cpu.SP.w, 0xF000);
    EXPECT_EQ(m.cpu.TickPeriod, 160);
    EXPECT_EQ(m.ppi.State.Control, 0x9B);
    EXPECT_EQ(m.ppi.KeyMatrix[8], 0xFF);
    EXPECT_STREQ(m.settings.StateName, "CARTA.sta");
    // With a disk ROM the first empty cartridge slot is set to the 16 KB mapper for "msx2.rom",
    // which the cartridge loader refuses (no header), so the slot stays empty.
    EXPECT_EQ(m.settings.RomMapperA, 1);
    EXPECT_EQ(m.settings.RomMapperB, 7);
    EXPECT_TRUE(IsEmptyPage(mem, mem.MemMap[1][0][2]));
}

TEST_F(Startup, PainterRomTakesTheFirstEmptySlot) {
    std::vector<uint8_t> painter(16384, 0xC9);
    // The cartridge loader wants the letters AB at the start and refuses an image without them.
    painter[0] = 'A';
    painter[1] = 'B';
    WriteFile("painter.rom", painter);
    Msx2Roms();
    ASSERT_TRUE(SetUpMachine(m));
    EXPECT_EQ(m.mem.MemMap[1][0][2][0], 'A');
    EXPECT_TRUE(IsEmptyPage(m.mem, m.mem.MemMap[2][0][2]));
    EXPECT_EQ(m.settings.RomMapperA, 7); // no disk ROM: the mapper type is left alone
    StopMachine(m);

    // An MSX1 has no painter slot.
    WriteFile("msx.rom", main);
    m.settings.MachineModel = 0;
    ASSERT_TRUE(SetUpMachine(m));
    EXPECT_TRUE(IsEmptyPage(m.mem, m.mem.MemMap[1][0][2]));
}

TEST_F(Startup, GzipRomLoadsLikeThePlainFile) {
    // The compressed data goes under the plain ROM name, so the loader cannot tell from the name.
    gzFile g = gzopen("msx2.rom", "wb");
    gzwrite(g, main.data(), unsigned(main.size()));
    gzclose(g);
    // Makes sure the file really is compressed: read as it stands it would be too short for the
    // main ROM, and the set-up below would fail.
    ASSERT_LT(ReadFile("msx2.rom").size(), main.size());
    WriteFile("msx2ext.rom", ext);
    ASSERT_TRUE(SetUpMachine(m));
    EXPECT_EQ(m.roms.MainRom[0x4000], main[0x4000]);
    EXPECT_EQ(m.roms.ExtRom[0x3FFF], ext[0x3FFF]);
}

// Out-of-range or odd sizes are corrected during set-up: 300 RAM pages become 4, with mask 3, and
// 3 VRAM pages become 4. Only msx.rom is needed.
TEST_F(Startup, Msx1MemorySizes) {
    WriteFile("msx.rom", main);
    m.settings.MachineModel = 0;
    m.settings.RAMPages = 300;
    m.settings.VRAMPages = 3;
    ASSERT_TRUE(SetUpMachine(m));
    EXPECT_EQ(m.settings.RAMPages, 4);
    EXPECT_EQ(m.mem.RamMask, 3);
    EXPECT_EQ(m.vdp.VramPages, 4);
    EXPECT_TRUE(IsEmptyPage(m.mem, m.mem.MemMap[3][1][0])); // no extension ROM
    EXPECT_EQ(m.vdp.VdpStatus[1], 0);
}

TEST_F(Startup, LoadRomFileSizes) {
    WriteFile("f.bin", Pattern(100, 9));
    FreeList list;
    // The file has 100 bytes, so asking for 101 fails, and the failed load must leave no block on
    // the list.
    EXPECT_EQ(LoadRomFile(list, "f.bin", 101, nullptr), nullptr);
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(LoadRomFile(list, "missing.bin", 10, nullptr), nullptr);
    uint8_t* b = LoadRomFile(list, "f.bin", 50, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(list.Count, 1);
    EXPECT_EQ(b[49], Pattern(100, 9)[49]);
    uint8_t mine[100] = {};
    // With a buffer from the caller, the same pointer comes back and nothing is added to the list,
    // so releasing the list does not concern that buffer.
    EXPECT_EQ(LoadRomFile(list, "f.bin", 100, mine), mine);
    EXPECT_EQ(list.Count, 1);
    FreeListRelease(list);
    EXPECT_EQ(list.Count, 0);
}

// The result is true when the host is refused. The byte order comes in as an argument, so both
// answers can be checked on one host.
TEST(HostCheck, BigEndianHostIsRefusedWithTwoLines) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RefuseBigEndianHost(false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(RefuseBigEndianHost(true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "********** This machine is high-endian. **********\n"
              "Take #define LSB_FIRST out and compile Kivo again.\n");
}

TEST_F(Startup, StateNameFollowsTheFirstNamedCartridge) {
    Msx2Roms();
    // An empty name means no cartridge in that slot. The state name comes from slot A, then slot
    // B, then the program name. None of the named files exist, which does not stop the set-up.
    struct Case {
        const char *a, *b, *state;
    } cases[] = {{"x.rom", "y.rom", "x.sta"}, {"", "y.rom", "y.sta"}, {"", "", "Kivo.sta"}};
    for (const Case& c : cases) {
        m.settings.CartNameA = c.a;
        m.settings.CartNameB = c.b;
        // Set-up keeps a name that is already there, so each round must begin with null.
        m.settings.StateName = nullptr;
        ASSERT_TRUE(SetUpMachine(m));
        EXPECT_STREQ(m.settings.StateName, c.state) << c.a << "|" << c.b;
        StopMachine(m);
    }
    m.settings.StateName = "mine.sta"; // a name from the command line is kept
    ASSERT_TRUE(SetUpMachine(m));
    EXPECT_STREQ(m.settings.StateName, "mine.sta");
}

// Saves of a run that was killed left their temporary files beside the state file, CMOS.ROM and
// GMASTER2.RAM: the next start removes them, and nothing of another file.
TEST_F(Startup, StaleTemporariesOfItsFilesGoAtTheNextStart) {
    Msx2Roms();
    std::vector<std::string> debris;
    // The first three files belong to this machine and other.sta does not. The checks at the end
    // rely on this order.
    for (const char* file : {"CARTA.sta", "CMOS.ROM", "GMASTER2.RAM", "other.sta"}) {
        WriteFile(file, {1});
        debris.push_back(DebrisOfAKilledSave(tmp.Path(), tmp.File(file)));
        ASSERT_NE(debris.back(), "") << file;
        Age(tmp.File(debris.back()), 120);
    }
    ASSERT_TRUE(SetUpMachine(m));
    // The state file's name is settled during set-up; if it differed, the first piece of debris
    // would belong to a foreign file.
    ASSERT_STREQ(m.settings.StateName, "CARTA.sta");
    for (size_t i = 0; i < 3; i++) EXPECT_FALSE(std::filesystem::exists(tmp.File(debris[i])));
    EXPECT_TRUE(std::filesystem::exists(tmp.File(debris[3])));
}

// The part after the last dot of the file name is replaced, or .sta is appended when there is no
// dot. Dots in folder names do not count, but a leading dot does, so dir/.hidden gives dir/.sta.
// The strings belong to the list and must be compared before it is released.
TEST(StateName, BuiltFromTheCartridgeName) {
    struct Case {
        const char* cart;
        const char* state;
    } cases[] = {
        {"CARTA.ROM", "CARTA.sta"},  {"games/x", "games/x.sta"},
        {"./x", "./x.sta"},          {"roms.old/game", "roms.old/game.sta"},
        {"a.b.rom", "a.b.sta"},      {"Kivo", "Kivo.sta"},
        {"dir/.hidden", "dir/.sta"},
    };
    FreeList list;
    for (const Case& c : cases) EXPECT_STREQ(BuildStateName(list, c.cart), c.state) << c.cart;
    FreeListRelease(list);
}

TEST_F(Startup, GameMaster2SramRoundTrip) {
    Msx2Roms();
    m.settings.RomMapperA = 6;
    ASSERT_TRUE(SetUpMachine(m));
    // Mapper type 6 is enough to get the SRAM; no cartridge file is present.
    ASSERT_NE(m.GmSram, nullptr);
    EXPECT_EQ(m.GmSram[0x3FFF], 0xFF);
    m.GmSram[0x0001] = 0x11;
    m.GmSram[0x2002] = 0x22;
    // The bytes were stored directly, so the flag has to be set by hand. Without it StopMachine
    // would write no file.
    m.GmSramDirty = 1;
    StopMachine(m);
    std::vector<uint8_t> file = ReadFile("GMASTER2.RAM");
    // The 16 KB buffer holds two banks of 4 KB, at 0x0000 and 0x2000, each repeated 0x1000 higher.
    // The file keeps one copy of each, so buffer offset 0x2002 is found at 4096 + 2.
    ASSERT_EQ(file.size(), 8192u);
    EXPECT_EQ(file[1], 0x11);
    EXPECT_EQ(file[4096 + 2], 0x22);

    // Read back under the lower-case name: each 4 KB bank is seen twice.
    std::rename("GMASTER2.RAM", "gmaster2.ram");
    ASSERT_TRUE(SetUpMachine(m));
    EXPECT_EQ(m.GmSram[0x0001], 0x11);
    EXPECT_EQ(m.GmSram[0x1001], 0x11);
    EXPECT_EQ(m.GmSram[0x2002], 0x22);
    EXPECT_EQ(m.GmSram[0x3002], 0x22);
    StopMachine(m);
    EXPECT_TRUE(ReadFile("GMASTER2.RAM").empty()); // unchanged SRAM is not written
}

} // namespace
