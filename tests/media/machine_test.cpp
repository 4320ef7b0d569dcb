// The media entries and ports on the running machine: start-up loads the ROM set (C-BIOS and a
// disk ROM stand-in assembled from source), plants its traps, opens the default disk and tape
// names, and a Z80 program calls the entries the way MSX software does.
#include "core/machine.h"
#include "core/memory.h"
#include "core/ports.h"
#include "core/startup.h"
#include "handheld/buttons.h"
#include "handheld/platform.h"
#include "media_fixture.h"
#include "tests/support/zip.h"
#include "video/present.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kAfternoon = 1773585479; // 2026-03-15 14:37:59 UTC

std::vector<uint8_t> Program(const char* name) {
    return ReadFile(std::string(KIVO_ASM_DIR) + "/" + name + ".bin");
}

std::vector<uint8_t> KanjiPattern() {
    std::vector<uint8_t> rom(0x20000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i ^ (i >> 9));
    return rom;
}

class MediaMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        ASSERT_FALSE(dir.Path().empty());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        ASSERT_EQ(symlink("/usr/share/cbios/cbios_main_msx2.rom", "msx2.rom"), 0);
        ASSERT_EQ(symlink("/usr/share/cbios/cbios_sub.rom", "msx2ext.rom"), 0);
        std::vector<uint8_t> diskRom = Program("media_diskrom");
        ASSERT_EQ(diskRom.size(), 16384u);
        WriteFile("disk.rom", diskRom);
        WriteFile("kanji.rom", KanjiPattern());
        std::vector<uint8_t> a = PatternImage(1440);
        BuildBootSector(0xF9, a.data());
        WriteFile("DRIVEA.DSK", a);
        WriteFile("DRIVEB.DSK", {});
        WriteFile("DEFAULT.CAS", {});
    }
    void TearDown() override {
        if (machine) StopMachine(*machine);
        if (!home.empty()) {
            EXPECT_EQ(chdir(home.c_str()), 0);
        }
    }

    // Without a tape on request, as the libretro core starts a disk.
    Machine& Start(const char* const* diskListA = nullptr, bool withTape = true) {
        if (machine) StopMachine(*machine);
        machine = std::make_unique<Machine>();
        Machine& m = *machine;
        m.front.present.Clock = VirtualPresentClock(&m.front.VirtualNow);
        if (diskListA) {
            for (int i = 0; diskListA[i]; ++i) m.settings.DiskListA[i] = diskListA[i];
            m.settings.DiskNameA = diskListA[0];
        }
        if (!withTape) m.settings.TapeName = nullptr;
        EXPECT_TRUE(SetUpMachine(m));
        ClockFixTime(m.clock, kAfternoon);
        return m;
    }

    // Loads a program to 0xC000 of the main RAM and runs it with quarter 0 on the main ROM,
    // quarter 1 on the disk ROM (slot 3-1), quarter 2 on empty slot 0 and quarter 3 on the RAM.
    void Run(Machine& m, const std::vector<uint8_t>& program) {
        ASSERT_LE(program.size(), 0x1000u);
        for (size_t i = 0; i < program.size(); ++i)
            Ram(m, static_cast<uint16_t>(0xC000 + i)) = program[i];
        SetSubSlots(m.mem, 0xA4);
        PortOut(m, 0xAB, 0x82); // the PPI set up as the BIOS does: port A drives the slots
        PortOut(m, 0xA8, 0xCC);
        m.cpu.PC.w = 0xC000;
        m.cpu.IntFlags = 0;
        m.FrameLimit = m.FramesRun + 3;
        RunMachine(m);
        ASSERT_EQ(Ram(m, 0xD7FF), 0xA5) << "the program did not finish";
    }

    // A byte of the main RAM as slot 3-2 shows it at that address.
    static uint8_t& Ram(Machine& m, uint16_t address) {
        return m.mem.MemMap[3][2][address >> 13][address & 0x1FFF];
    }
    struct Regs {
        uint8_t f, a, c, b, e, d, l, h;
    };
    static Regs Record(Machine& m, int n) {
        Regs r;
        std::memcpy(&r, &Ram(m, static_cast<uint16_t>(0xD000 + 8 * n)), 8);
        return r;
    }

    ScratchDir dir;
    std::string home;
    std::unique_ptr<Machine> machine;
};

TEST_F(MediaMachineTest, ProgramUsesTheTrappedEntriesAndPorts) {
    Machine& m = Start();
    std::vector<uint8_t> program = Program("media_program");
    ::testing::internal::CaptureStdout();
    Run(m, program);
    std::string printed = ::testing::internal::GetCapturedStdout();

    std::vector<uint8_t> a = ReadFile("DRIVEA.DSK");
    // 0: two sectors read into quarter 2, which the program had on empty slot 0.
    Regs r = Record(m, 0);
    EXPECT_EQ(r.f & FLAG_C, 0);
    EXPECT_EQ(r.b, 0);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(Ram(m, static_cast<uint16_t>(0x8000 + i)), a[5 * 512 + i]) << i;
    // 1: written back from there as sector 20.
    r = Record(m, 1);
    EXPECT_EQ(r.f & FLAG_C, 0);
    EXPECT_TRUE(std::equal(a.begin() + 20 * 512, a.begin() + 21 * 512, a.begin() + 5 * 512));
    // 2: three sectors at 0xFC00: two transferred, one left in B.
    r = Record(m, 2);
    EXPECT_EQ(r.f & FLAG_C, 0);
    EXPECT_EQ(r.b, 1);
    EXPECT_EQ(Ram(m, 0xFC00), a[5 * 512]);
    EXPECT_EQ(Ram(m, 0xFFFE), a[7 * 512 - 2]);
    // 3: drive C does not exist.
    r = Record(m, 3);
    EXPECT_EQ(r.a, 0x02);
    EXPECT_EQ(r.f, 0x01);
    // 4, 5: DSKCHG and GETDPB give the parameter block of the 720 KB disk.
    const uint8_t dpb[18] = {0xF9, 0x00, 0x02, 15, 4,    1,    2, 1, 0,
                             2,    112,  14,   0,  0xC9, 0x02, 3, 7, 0};
    r = Record(m, 4);
    EXPECT_EQ(r.f & FLAG_C, 0);
    EXPECT_EQ(r.b, 0);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(Ram(m, static_cast<uint16_t>(0xD801 + i)), dpb[i]) << i;
    r = Record(m, 5);
    EXPECT_EQ(r.f & FLAG_C, 0);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(Ram(m, static_cast<uint16_t>(0xD901 + i)), dpb[i]) << i;
    // 6: drive B formatted as a 360 KB disk.
    EXPECT_EQ(Record(m, 6).f & FLAG_C, 0);
    EXPECT_EQ(ReadFile("DRIVEB.DSK"), FormattedImage(false));
    // 7: DRVOFF is served; 8: CHOICE, never trapped, is the disk ROM's own code.
    EXPECT_NE(Record(m, 7).a, 0x77);
    r = Record(m, 8);
    EXPECT_EQ(r.a, 0x77);
    EXPECT_EQ(r.f & FLAG_C, FLAG_C);

    // 9-15: the tape block saved and loaded back.
    EXPECT_EQ(Record(m, 9).f & FLAG_C, 0);
    EXPECT_EQ(Record(m, 10).f & FLAG_C, 0);
    EXPECT_EQ(Record(m, 11).f & FLAG_C, FLAG_C);
    EXPECT_EQ(Record(m, 12).f & FLAG_C, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Record(m, 13 + i).f & FLAG_C, 0);
        EXPECT_EQ(Record(m, 13 + i).a, 'X' + i);
    }
    std::vector<uint8_t> tape(TapeHeader, TapeHeader + 8);
    for (char c : {'X', 'Y', 'Z'}) tape.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(ReadFile("DEFAULT.CAS"), tape);

    // 16: the clock: CMOS register read back, hours tens of 14:37, year tens of 2026.
    r = Record(m, 16);
    EXPECT_EQ(r.b, 0xFA);
    EXPECT_EQ(r.c, 0xF1);
    EXPECT_EQ(r.d, 0xF4);
    EXPECT_TRUE(m.clock.CmosDirty);
    // 17: the first two bytes of Kanji character 0x1020; port 0xD8 reads nothing.
    std::vector<uint8_t> kanji = KanjiPattern();
    r = Record(m, 17);
    EXPECT_EQ(r.b, kanji[0x1020]);
    EXPECT_EQ(r.c, kanji[0x1021]);
    EXPECT_EQ(r.d, 0xFF);

    // The stray trap is reported with its address, and the program's slots are back.
    size_t stray = 0;
    for (size_t i = 0; i + 1 < program.size(); ++i)
        if (program[i] == 0xED && program[i + 1] == 0xFE) stray = i;
    char message[64];
    std::snprintf(message, sizeof message, "Unknown BIOS trap called at PC=%04Xh\n",
                  static_cast<unsigned>(0xC000 + stray));
    EXPECT_EQ(printed, message);
    EXPECT_EQ(m.mem.PrimarySlotReg, 0xCC);
    EXPECT_EQ(m.mem.SubSlotReg, 0xA4);

    // The CMOS survives the run: shutdown writes it, the next start-up reads it.
    StopMachine(m);
    std::vector<uint8_t> cmos = ReadFile("CMOS.ROM");
    ASSERT_EQ(cmos.size(), 52u);
    EXPECT_EQ(cmos[26 + 6], 0x3A);
    Machine& next = Start();
    EXPECT_EQ(next.clock.ClockRegs[26 + 6], 0x3A);
    EXPECT_FALSE(next.clock.CmosDirty);
    PortOut(next, 0xB4, 13);
    PortOut(next, 0xB5, 2);
    PortOut(next, 0xB4, 6);
    EXPECT_EQ(PortIn(next, 0xB5), 0xFA);
}

TEST_F(MediaMachineTest, BatteryMemoryThatCannotBeWrittenIsReportedAtShutdown) {
    // The user made the CMOS file read-only: it stays as it is, and shutdown says so.
    WriteFile("CMOS.ROM", std::vector<uint8_t>(52, 0x07));
    ASSERT_EQ(chmod("CMOS.ROM", 0444), 0);
    Machine& m = Start();
    PortOut(m, 0xB4, 13);
    PortOut(m, 0xB5, 2);
    PortOut(m, 0xB4, 6);
    PortOut(m, 0xB5, 0x3A);
    ASSERT_TRUE(m.clock.CmosDirty);
    ::testing::internal::CaptureStderr();
    StopMachine(m);
    machine.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivo: CMOS.ROM not saved\n");
    EXPECT_EQ(ReadFile("CMOS.ROM"), std::vector<uint8_t>(52, 0x07));
}

// A machine started under a file-size limit (ulimit -f) of the disk's size, without a tape
// (whose opening keeps the signal off by itself): a write within the image goes through, one that
// would grow it is a failed write (the disk entry then reports a write fault to the MSX) and the
// program goes on. A disk from an archive larger than the limit cannot be copied for the drive:
// it is refused, and nothing is left beside the archive.
TEST_F(MediaMachineTest, AFileSizeLimitMakesDiskWritesFailInsteadOfEndingTheProgram) {
    constexpr uint32_t kSectors = 1440;
    ASSERT_TRUE(WriteZip("game.zip", {{"GAME.DSK", PatternImage(kSectors + 1)}}));
    const std::vector<uint8_t> before = ReadFile("DRIVEA.DSK");
    const uint8_t sector[SECTOR_SIZE] = {0xA5};
    bool inside = false, beyond = true, archive = true;
    WithFileSizeLimit(kSectors * SECTOR_SIZE, [&] {
        Machine& m = Start(nullptr, false);
        inside = WriteSector(m.disks, 0, sector, kSectors - 1);
        beyond = WriteSector(m.disks, 0, sector, kSectors);
        archive = ChangeDisk(m.disks, 1, "game.zip");
        StopMachine(m);
        machine.reset();
        return true;
    });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(beyond);
    EXPECT_FALSE(archive);
    std::vector<uint8_t> expected = before;
    std::copy_n(sector, SECTOR_SIZE, &expected[(kSectors - 1) * SECTOR_SIZE]);
    EXPECT_EQ(ReadFile("DRIVEA.DSK"), expected);
    EXPECT_FALSE(std::filesystem::exists("game.dsk"));
}

TEST_F(MediaMachineTest, StartUpResetsTheKanjiAddressAndCounter) {
    Machine& m = Start();
    PortOut(m, 0xD8, 0x01);
    PortOut(m, 0xD9, 0x02);
    PortIn(m, 0xD9);
    ASSERT_EQ(m.kanji.KanjiAddress, 0x1020u);
    ASSERT_EQ(m.kanji.KanjiCounter, 1);
    // A start on a machine that ran before begins at character 0, byte 0.
    ASSERT_TRUE(SetUpMachine(m));
    EXPECT_EQ(m.kanji.KanjiAddress, 0u);
    EXPECT_EQ(m.kanji.KanjiCounter, 0);
    EXPECT_EQ(PortIn(m, 0xD9), KanjiPattern()[0]);
}

TEST_F(MediaMachineTest, PrinterOutputIsExact) {
    Machine& m = Start();
    ::testing::internal::CaptureStdout();
    Run(m, Program("media_printer_program"));
    StopMachine(m);
    machine.reset();
    // Once through the BIOS, once straight to the ports.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AB\r\nAB\r\n");
}

TEST_F(MediaMachineTest, DiskSwapCommandWalksTheList) {
    WriteFile("a.dsk", std::vector<uint8_t>(1024, 0xA1));
    WriteFile("b.dsk", std::vector<uint8_t>(1024, 0xB2));
    const char* const list[] = {"a.dsk", "gone.dsk", "b.dsk", nullptr};
    Machine& m = Start(list);
    ASSERT_TRUE(StartHeadlessPlatform(m));
    uint8_t sector[SECTOR_SIZE];
    auto inserted = [&]() { return ReadSector(m.disks, 0, sector, 1) ? sector[0] : -1; };
    EXPECT_EQ(inserted(), 0xA1);
    const int expected[] = {-1, 0xB2, 0xA1, -1};
    for (int step : expected) {
        Buttons& b = m.front.buttons;
        for (auto [button, down] :
             {std::pair{BUTTON_R, true}, {BUTTON_A, true}, {BUTTON_A, false}, {BUTTON_R, false}})
            b.Script.push_back({static_cast<uint8_t>(button), down});
        PollButtons(m);
        EXPECT_EQ(inserted(), step);
    }
    StopHeadlessPlatform(m);
}

TEST_F(MediaMachineTest, WithoutDiskRomNothingIsPatchedThere) {
    ASSERT_EQ(unlink("disk.rom"), 0);
    ASSERT_EQ(unlink("kanji.rom"), 0);
    Machine& m = Start();
    EXPECT_EQ(m.roms.DiskRom, nullptr);
    // The cassette entries in the main ROM carry the trap.
    for (uint16_t entry : {0x00E1, 0x00E4, 0x00E7, 0x00EA, 0x00ED, 0x00F0, 0x00F3}) {
        EXPECT_EQ(m.roms.MainRom[entry], 0xED) << entry;
        EXPECT_EQ(m.roms.MainRom[entry + 1], 0xFE) << entry;
        EXPECT_EQ(m.roms.MainRom[entry + 2], 0xC9) << entry;
    }
    // Without a Kanji ROM the data port reads 0xFF.
    PortOut(m, 0xD8, 1);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(PortIn(m, 0xD9), 0xFF);
    EXPECT_EQ(m.kanji.KanjiCounter, 1);
}

} // namespace
