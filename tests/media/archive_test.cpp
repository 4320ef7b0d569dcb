// ZIP archives holding a cartridge, disk or tape image, built here with minizip: which entry is
// the image, where each kind goes, a disk's changes beside the archive, and damaged archives.
#include "media/archive.h"
#include "media/tape.h"
#include "media_fixture.h"

#include "core/settings.h"

#include "tests/support/zip.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using Entries = ZipEntries;

void Zip(const std::string& path, const Entries& entries, bool stored = false) {
    ASSERT_TRUE(WriteZip(path, entries, stored));
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What an open image file holds, from its start.
std::vector<uint8_t> Content(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t piece[4096];
    ssize_t got;
    for (off_t at = 0; (got = pread(fd, piece, sizeof piece, at)) > 0; at += got)
        bytes.insert(bytes.end(), piece, piece + got);
    return bytes;
}

// The copies go to the scratch folder, so that the tests see that none is left behind.
struct ArchiveTest : ::testing::Test {
    ScratchDir dir{"kivo-zip"};
    std::string zip = dir.File("game.zip");
    std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    void SetUp() override { setenv("TMPDIR", dir.Path().c_str(), 1); }
    void TearDown() override {
        if (tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", tmpdir.c_str(), 1);
    }
};

// The first entry with a known extension, in any letter case, is the image; the others are not
// looked at. Its kind decides which loader takes it: asked for another kind, the archive is
// refused.
TEST_F(ArchiveTest, TheFirstKnownEntryIsTheImage) {
    const std::vector<uint8_t> a = PatternImage(3), b = Bytes("second");
    const struct {
        Entries entries;
        ArchiveImageKind kind;
    } cases[] = {
        {{{"readme.txt", Bytes("hello")}, {"Game.ROM", a}, {"other.dsk", b}},
         ArchiveImageKind::Rom},
        {{{"sub/GAME.Mx2", a}}, ArchiveImageKind::Rom},
        {{{"x.mx1", a}}, ArchiveImageKind::Rom},
        {{{"rom.txt", b}, {"Disk.DSK", a}, {"b.rom", b}}, ArchiveImageKind::Disk},
        {{{"tape.cas", a}, {"b.rom", b}}, ArchiveImageKind::Tape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        std::remove(zip.c_str());
        Zip(zip, c.entries);
        std::string why;
        EXPECT_EQ(FindArchiveImage(zip.c_str(), why), c.kind);
        EXPECT_EQ(why, "");
        const int fd = OpenArchiveImage(zip.c_str(), c.kind, true);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Content(fd), a);
        close(fd);
        const ArchiveImageKind other =
            c.kind == ArchiveImageKind::Rom ? ArchiveImageKind::Tape : ArchiveImageKind::Rom;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(OpenArchiveImage(zip.c_str(), other, false), -1);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(zip + ": holds "),
                  std::string::npos);
    }
    EXPECT_TRUE(IsArchiveName("a/B.ZiP"));
    EXPECT_FALSE(IsArchiveName("zip.rom"));
    EXPECT_EQ(ArchiveDiskName("dir/Game.ZIP"), "dir/Game.dsk");
    // No copy is left behind, and nothing is beside the archive.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"game.zip"});
}

// A damaged archive gives one line naming it and the reason, and every loader refuses it.
TEST_F(ArchiveTest, DamagedArchivesAreRefusedWithAMessage) {
    const std::vector<uint8_t> image = PatternImage(8);
    Zip(dir.File("good.zip"), {{"disk.dsk", image}}, true);
    const std::vector<uint8_t> good = ReadFile(dir.File("good.zip"));
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    // A byte of the stored image changed: the entry's checksum no longer matches.
    std::vector<uint8_t> flipped = good;
    const auto at =
        std::search(flipped.begin(), flipped.end(), image.begin() + 600, image.begin() + 640);
    ASSERT_NE(at, flipped.end());
    *at ^= 0x55;
    Zip(dir.File("large.zip"), {{"big.dsk", std::vector<uint8_t>(ARCHIVE_IMAGE_LIMIT + 1)}});
    const std::vector<uint8_t> large = ReadFile(dir.File("large.zip"));
    std::remove(dir.File("large.zip").c_str());
    std::vector<uint8_t> random(3000);
    for (size_t i = 0; i < random.size(); i++) random[i] = uint8_t(i * 131 + (i >> 5));
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"random bytes", random, "not a ZIP archive, or a damaged one"},
        {"empty", {}, "not a ZIP archive, or a damaged one"},
        {"cut in half", cut, "not a ZIP archive, or a damaged one"},
        {"checksum", flipped, "'disk.dsk' in it is damaged"},
        {"too large", large, "'big.dsk' in it is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(zip, c.file);
        ::testing::internal::CaptureStderr();
        DiskDrives disks;
        EXPECT_FALSE(ChangeDisk(disks, 0, zip.c_str()));
        EXPECT_FALSE(DiskPresent(disks, 0));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find(zip + ": " + c.reason), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    }
    Tape tape;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(TapeOpen(tape, dir.File("missing.zip").c_str()));
    Zip(zip, {{"notes.txt", Bytes("no image")}});
    std::string why;
    EXPECT_EQ(FindArchiveImage(zip.c_str(), why), ArchiveImageKind::None);
    EXPECT_NE(why.find("holds no cartridge, disk or tape image"), std::string::npos);
    EXPECT_FALSE(TapeOpen(tape, zip.c_str()));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("missing.zip: No such file or directory\n"), std::string::npos) << said;
    EXPECT_NE(said.find("game.zip: holds no cartridge"), std::string::npos) << said;
    // No disk was ever written beside the archives.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"game.zip", "good.zip"}));
}

// A disk from an archive plays from a copy. Its first change creates the .dsk beside the archive,
// which then takes every change and is the disk the next time the archive is opened; the
// archive itself is never written.
TEST_F(ArchiveTest, ADisksChangesGoBesideTheArchive) {
    const std::vector<uint8_t> image = PatternImage(20);
    Zip(zip, {{"GAME.DSK", image}});
    const std::vector<uint8_t> archive = ReadFile(zip);
    DiskDrives disks;
    ASSERT_TRUE(ChangeDisk(disks, 1, zip.c_str()));
    EXPECT_EQ(DiskImageSectors(disks, 1), 20u);
    uint8_t sector[SECTOR_SIZE];
    ASSERT_TRUE(ReadSector(disks, 1, sector, 19));
    EXPECT_EQ(0, std::memcmp(sector, &image[19 * SECTOR_SIZE], SECTOR_SIZE));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"game.zip"}); // reading changes nothing

    std::vector<uint8_t> changed = image;
    std::fill_n(&changed[5 * SECTOR_SIZE], SECTOR_SIZE, 0xA5);
    std::fill_n(&changed[7 * SECTOR_SIZE], SECTOR_SIZE, 0x5A);
    ASSERT_TRUE(WriteSector(disks, 1, &changed[5 * SECTOR_SIZE], 5));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"game.dsk", "game.zip"}));
    ASSERT_TRUE(WriteSector(disks, 1, &changed[7 * SECTOR_SIZE], 7));
    ASSERT_TRUE(ChangeDisk(disks, 1, nullptr));
    EXPECT_EQ(ReadFile(dir.File("game.dsk")), changed);
    EXPECT_EQ(ReadFile(zip), archive);

    // Opened again, the archive's disk is the one with the changes.
    ASSERT_TRUE(ChangeDisk(disks, 0, zip.c_str()));
    ASSERT_TRUE(ReadSector(disks, 0, sector, 5));
    EXPECT_EQ(sector[0], 0xA5);
    ChangeDisk(disks, 0, nullptr);

    // When the name beside is taken by the time of the first change (here by a link to
    // nowhere), nothing is replaced: the write fails and the copy stays as it was.
    const std::string elsewhere = dir.File("sub/game.zip");
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    Zip(elsewhere, {{"GAME.DSK", image}});
    ASSERT_TRUE(ChangeDisk(disks, 0, elsewhere.c_str()));
    ASSERT_EQ(symlink("/nonexistent/game.dsk", dir.File("sub/game.dsk").c_str()), 0);
    EXPECT_FALSE(WriteSector(disks, 0, &changed[5 * SECTOR_SIZE], 5));
    ASSERT_TRUE(ReadSector(disks, 0, sector, 5));
    EXPECT_EQ(0, std::memcmp(sector, &image[5 * SECTOR_SIZE], SECTOR_SIZE));
    ChangeDisk(disks, 0, nullptr);
    char target[64] = {};
    EXPECT_GT(readlink(dir.File("sub/game.dsk").c_str(), target, sizeof target - 1), 0);
}

// A run that ends while the first change copies the disk beside the archive (here at a file-size
// limit, whose signal ends the program) leaves no short disk under the name beside, which the next
// insert would take instead of the archive's own; that insert clears what the dead run left.
TEST_F(ArchiveTest, ARunKilledDuringTheFirstChangeLeavesNoShortDisk) {
    const std::vector<uint8_t> image = PatternImage(200);
    Zip(zip, {{"GAME.DSK", image}});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DiskDrives disks;
        if (!ChangeDisk(disks, 0, zip.c_str())) _exit(2);
        const rlimit small = {8 * SECTOR_SIZE, 8 * SECTOR_SIZE};
        std::signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &small);
        WriteSector(disks, 0, &image[SECTOR_SIZE], 1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(std::filesystem::exists(dir.File("game.dsk")));

    // Aged past the time a running save may take, the leftover goes with the next insert.
    for (const std::string& name : dir.List()) {
        if (name == "game.zip") continue;
        const timespec old[2] = {{1, 0}, {1, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.File(name).c_str(), old, 0), 0);
    }
    DiskDrives disks;
    ASSERT_TRUE(ChangeDisk(disks, 0, zip.c_str()));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"game.zip"});
    EXPECT_EQ(Content(disks.DiskFile[0]), image);
    ChangeDisk(disks, 0, nullptr);
}

// A tape from an archive reads like the image and cannot be saved to.
TEST_F(ArchiveTest, ATapeReadsAndRefusesWrites) {
    const std::vector<uint8_t> image = PatternImage(2);
    Zip(zip, {{"Tape.Cas", image}});
    Tape tape;
    ASSERT_TRUE(TapeOpen(tape, zip.c_str()));
    EXPECT_EQ(Content(tape.TapeFile), image);
    EXPECT_LT(write(tape.TapeFile, "x", 1), 0);
    TapeClose(tape);
}

// On the command line an archive goes where its image goes: a disk to drive A, a tape to the
// cassette, anything else (a cartridge, or an archive that cannot be read) to a cartridge slot.
TEST_F(ArchiveTest, TheCommandLinePutsAnArchiveWhereItsImageGoes) {
    const std::string rom = dir.File("r.zip"), disk = dir.File("d.zip"), tape = dir.File("t.zip");
    Zip(rom, {{"a.rom", PatternImage(1)}});
    Zip(disk, {{"a.dsk", PatternImage(1)}});
    Zip(tape, {{"a.cas", PatternImage(1)}});
    const std::string bad = dir.File("bad.zip");
    WriteFile(bad, Bytes("not an archive"));
    Settings s;
    const char* argv[] = {"kivo", disk.c_str(), tape.c_str(), rom.c_str(), bad.c_str()};
    ParseCommandLine(s, 5, const_cast<char**>(argv), stdout);
    EXPECT_STREQ(s.DiskNameA, disk.c_str());
    EXPECT_EQ(s.DiskListA[1], nullptr);
    EXPECT_STREQ(s.TapeName, tape.c_str());
    EXPECT_STREQ(s.CartNameA, rom.c_str());
    EXPECT_STREQ(s.CartNameB, bad.c_str());
}

// The real path: kivo-headless runs a cartridge given as an archive (an .MX1 after a text file)
// under C-BIOS.
TEST_F(ArchiveTest, HeadlessRunsAZippedCartridge) {
    ASSERT_EQ(symlink("/usr/share/cbios/cbios_main_msx1.rom", dir.File("msx.rom").c_str()), 0);
    Zip(zip, {{"readme.txt", Bytes("a cartridge")},
              {"CLOCK.MX1", ReadFile(KIVO_ASM_DIR "/media_clock_cart.bin")}});
    ASSERT_EQ(RunHeadless(dir, "-msx1 game.zip --frames 300 --dump-ram ram.bin"), 0);
    const std::vector<uint8_t> ram = ReadFile(dir.File("ram.bin"));
    EXPECT_NE(std::string(ram.begin(), ram.end()).find("KIVOCLK!"), std::string::npos)
        << "the cartridge did not run";
}

} // namespace
