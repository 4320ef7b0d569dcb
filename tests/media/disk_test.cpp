/*
 * Checks disk images and the disk ROM's entry points on two levels: by calling the sector, boot
 * sector and drive functions directly, and by calling BiosTrap with registers set as a Z80 program
 * would leave them. The fixture writes an image into a scratch folder, opens it as a drive, loads
 * the registers and traps at an entry address. The tests then compare registers, memory, slot
 * selection and the image file with exact expectations. Results overwrite the input registers, so
 * SetRegs comes before each Call whose results are checked. Failures come back as carry set with
 * an error code in A.
 */
#include "media/traps.h"
#include "media_fixture.h"
#include "trap_bus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A 720 KB image whose boot sector carries the geometry of media 0xF9.
std::vector<uint8_t> Image720() {
    std::vector<uint8_t> image = PatternImage(1440);
    // Replaces the first sector only; the remaining 1439 keep their pattern.
    BuildBootSector(0xF9, image.data());
    return image;
}

// Drives, memory and slots keep their state between calls within one test, so a loop over cases
// has to reset what it depends on.
class DiskTest : public ::testing::Test {
  protected:
    // Runs before the members are destroyed, so both image files are closed while the scratch
    // folder still exists.
    void TearDown() override {
        ChangeDisk(disks, 0, nullptr);
        ChangeDisk(disks, 1, nullptr);
    }
    // Puts an image file into drive A (read-only on request) and returns its path.
    std::string Insert(const std::vector<uint8_t>& image, bool readOnly = false, int drive = 0) {
        // The name depends on the drive alone: a second Insert for the same drive overwrites the
        // file behind the path returned earlier.
        std::string path = dir.File("drive" + std::to_string(drive) + ".dsk");
        WriteFile(path, image);
        // After the write, which the mode could otherwise forbid, and before ChangeDisk, which has
        // to meet the read-only file.
        if (readOnly) chmod(path.c_str(), 0444);
        EXPECT_TRUE(ChangeDisk(disks, drive, path.c_str()));
        return path;
    }
    // Enters the trap handler without running any Z80 code. The trap opcode is two bytes long and
    // PC already points past it when the handler runs, so entry 0x4010 needs PC = 0x4012.
    void Call(uint16_t entry) {
        cpu.PC.w = static_cast<uint16_t>(entry + 2);
        BiosTrap(cpu, disks, tape, bus);
    }
    // Also clears the interrupt flags, so a later check of IFF1 proves that the entry itself
    // enabled interrupts.
    void SetRegs(uint8_t a, uint8_t f, uint16_t bc, uint16_t de, uint16_t hl) {
        cpu.AF.w = static_cast<uint16_t>(a << 8 | f);
        cpu.BC.w = bc;
        cpu.DE.w = de;
        cpu.HL.w = hl;
        cpu.IntFlags = 0;
    }
    ScratchDir dir;
    DiskDrives disks;
    Tape tape;
    CpuState cpu{};
    TrapTestBus bus;
};

TEST(DiskGeometryTest, TableRowsAndBootSectorLayout) {
    // Indexed by media byte minus 0xF8: 0xF9 has 1440 sectors, 0xFC has 360. The byte just below
    // the range must give -1.
    const int total[8] = {720, 1440, 640, 1280, 360, 720, 320, 640};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(MediaTotalSectors(static_cast<uint8_t>(0xF8 + i)), total[i]);
    EXPECT_EQ(MediaTotalSectors(0xF7), -1);

    uint8_t boot[SECTOR_SIZE];
    BuildBootSector(0xFC, boot);
    // Words are little-endian: 0x00 0x02 at offset 0x0B is 512 bytes per sector, and 0x68 0x01 at
    // 0x13 is 360 sectors, matching the table's entry for 0xFC.
    const uint8_t header[0x1E] = {0xEB, 0xFE, 0x90, 'K',  'i',  'v',  'o',  'd',  'i',  's',
                                  'k',  0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 64,   0x00, 0x68,
                                  0x01, 0xFC, 0x02, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(boot, boot + 0x1E), std::vector<uint8_t>(header, header + 0x1E));
    // Everything after the header comes from the template unchanged. The boot program is entered
    // here: with the sector at 0xC000, offset 0x1E is 0xC01E.
    EXPECT_EQ(std::memcmp(boot + 0x1E, BootSectorTemplate + 0x1E, SECTOR_SIZE - 0x1E), 0);
    // The boot program's data where the disk ROM convention expects it.
    EXPECT_EQ(std::memcmp(boot + 0x77, "Boot error\r\nPress any key for retry\r\n$", 36), 0);
    // A file control block: drive byte 0, then the name in eleven characters padded with blanks.
    // Its first 12 bytes end at 0xA8, and the rest of the sector must be zero.
    EXPECT_EQ(boot[0x9D], 0);
    EXPECT_EQ(std::memcmp(boot + 0x9E, "MSXDOS  SYS", 11), 0);
    for (int i = 0x9D + 12; i < SECTOR_SIZE; ++i) EXPECT_EQ(boot[i], 0) << i;
}

TEST_F(DiskTest, ChangeDiskOpensReadWriteElseReadOnly) {
    EXPECT_FALSE(DiskPresent(disks, 0));
    std::string path = Insert(PatternImage(4));
    EXPECT_TRUE(DiskPresent(disks, 0));
    EXPECT_FALSE(disks.DiskReadOnly[0]);
    // A failed change leaves the drive empty; the disk that was in it before does not come back.
    EXPECT_FALSE(ChangeDisk(disks, 0, dir.File("missing.dsk").c_str()));
    EXPECT_FALSE(DiskPresent(disks, 0));
    Insert(PatternImage(4), true);
    // Root may open anything for writing; the flag is what matters for the entries.
    if (geteuid() != 0) {
        EXPECT_TRUE(disks.DiskReadOnly[0]);
    }
    EXPECT_TRUE(ChangeDisk(disks, 0, nullptr));
    EXPECT_FALSE(DiskPresent(disks, 0));
    // Drive numbers outside the two drives are refused even with an image that exists.
    EXPECT_FALSE(ChangeDisk(disks, 2, path.c_str()));
    EXPECT_FALSE(ChangeDisk(disks, -1, path.c_str()));
    EXPECT_FALSE(DiskPresent(disks, 2));
}

TEST_F(DiskTest, SwapAcrossAListOfImages) {
    std::vector<std::string> list;
    for (int i = 0; i < 3; ++i) {
        list.push_back(dir.File("disk" + std::to_string(i) + ".dsk"));
        // Each image is a single sector filled with its own value, so one byte read back tells
        // which disk is in the drive.
        WriteFile(list.back(), std::vector<uint8_t>(SECTOR_SIZE, static_cast<uint8_t>(0x10 + i)));
    }
    list.insert(list.begin() + 2, dir.File("gone.dsk")); // a name without a file
    uint8_t sector[SECTOR_SIZE];
    // The list is now disk0, disk1, gone, disk2. Step 2 meets the missing file and must leave
    // nothing readable, step 3 recovers with 0x12, and step 4 wraps round to 0x10.
    const int expected[] = {0x10, 0x11, -1, 0x12, 0x10, 0x11};
    for (int step = 0; step < 6; ++step) {
        bool opened = ChangeDisk(disks, 1, list[step % list.size()].c_str());
        EXPECT_EQ(opened, expected[step] >= 0) << step;
        EXPECT_EQ(ReadSector(disks, 1, sector, 0), expected[step] >= 0) << step;
        if (expected[step] >= 0) {
            EXPECT_EQ(sector[100], expected[step]) << step;
        }
    }
}

// One sector transfer and its outcome. The call takes drive in A, count in B, media in C, first
// sector in DE and address in HL, with carry selecting a write; countLeft is what B must hold
// afterwards.
struct TransferCase {
    const char* name;
    bool write;
    int image; // sectors in drive A's image; NO_IMAGE = empty drive; negative = read-only
    uint8_t drive, count, media;
    uint16_t first, address;
    int error; // -1 = success
    uint8_t countLeft;
    uint32_t moved; // sectors transferred
};

// Kept far from the negative sector counts that mark read-only images, such as -1440.
constexpr int NO_IMAGE = -1000000;

// Two kinds of limit show here. A range beyond the medium is refused before anything moves: 1438 +
// 3 exceeds 1440, so all 3 sectors remain. A short file is noticed on the way: of 4 sectors from 8
// in a 10-sector image, 2 arrive and 2 remain. Reaching the top of memory is no error: from 0xFC00
// only 0x400 bytes fit, so 2 of 3 sectors move and B returns 1.
const TransferCase kTransfers[] = {
    {"three sectors at FC00 stop before the top of memory", false, 1440, 0, 3, 0xF9, 5, 0xFC00, -1,
     1, 2},
    {"up to the last sector of the medium", false, 1440, 0, 3, 0xF9, 1437, 0x8000, -1, 0, 3},
    {"one sector past the medium", false, 1440, 0, 3, 0xF9, 1438, 0x8000, DISK_RECORD_NOT_FOUND, 3,
     0},
    {"the medium, not the file, sets the limit", false, 1440, 0, 1, 0xF8, 720, 0x8000,
     DISK_RECORD_NOT_FOUND, 1, 0},
    {"no sectors", false, 1440, 0, 0, 0xF9, 0, 0x8000, -1, 0, 0},
    {"drive B without image", false, 1440, 1, 1, 0xF9, 0, 0x8000, DISK_NOT_READY, 1, 0},
    {"drive number beyond B", false, 1440, 7, 1, 0xF9, 0, 0x8000, DISK_NOT_READY, 1, 0},
    {"no image at all", false, NO_IMAGE, 0, 1, 0xF9, 0, 0x8000, DISK_NOT_READY, 1, 0},
    {"empty image file", false, 0, 0, 1, 0xF9, 0, 0x8000, DISK_DATA_ERROR, 1, 0},
    {"empty image file, unknown media", false, 0, 0, 1, 0x00, 0, 0x8000, DISK_RECORD_NOT_FOUND, 1,
     0},
    {"short image", false, 10, 0, 4, 0xF9, 8, 0x8000, DISK_DATA_ERROR, 2, 2},
    {"huge sector number", false, 1440, 0, 255, 0xF9, 0xFFFF, 0x8000, DISK_RECORD_NOT_FOUND, 255,
     0},
    {"unknown media: the image is the medium", false, 10, 0, 2, 0x12, 8, 0x8000, -1, 0, 2},
    {"unknown media past the image", false, 10, 0, 3, 0x12, 8, 0x8000, DISK_RECORD_NOT_FOUND, 3, 0},
    {"write", true, 1440, 0, 2, 0xF9, 100, 0xC000, -1, 0, 2},
    {"write shortened at the top of memory", true, 1440, 0, 4, 0xF9, 100, 0xFA00, -1, 1, 3},
    {"write to a read-only image", true, -1440, 0, 2, 0xF9, 100, 0xC000, DISK_WRITE_FAULT, 2, 0},
    {"write to an empty drive", true, NO_IMAGE, 0, 1, 0xF9, 0, 0xC000, DISK_NOT_READY, 1, 0},
    {"write grows a short image up to the medium", true, 3, 0, 2, 0xF9, 4, 0xC000, -1, 0, 2},
};

TEST_F(DiskTest, TransferCases) {
    for (const TransferCase& c : kTransfers) {
        SCOPED_TRACE(c.name);
        // Without this, a row that wants an empty drive would still find the previous row's image.
        ChangeDisk(disks, 0, nullptr);
        bool present = c.image != NO_IMAGE;
        std::vector<uint8_t> image;
        if (present) image = PatternImage(static_cast<uint32_t>(std::abs(c.image)));
        std::string path;
        if (present) path = Insert(image, c.image < 0);
        if (present && c.image < 0)
            disks.DiskReadOnly[0] = true; // also when root could open it read-write
        for (size_t i = 0; i < bus.ram.size(); ++i) bus.ram[i] = static_cast<uint8_t>(~i);
        std::vector<uint8_t> ramBefore = bus.ram;
        std::vector<uint8_t> otherBefore = bus.other;
        // The program has slot 1 in the upper half of memory, yet the data must travel to or from
        // bus.ram. The entry therefore has to switch slots for the transfer and restore both
        // registers, leaving bus.other untouched.
        bus.primary = 0x50;
        bus.secondary = 0x1B;
        bus.Map();
        // Carry is the direction on entry and the error sign on return, so a successful write must
        // clear the carry it was called with and keep the other bits of 0xC4.
        uint8_t flags = static_cast<uint8_t>(0xC4 | (c.write ? FLAG_C : 0));
        SetRegs(c.drive, flags, static_cast<uint16_t>(c.count << 8 | c.media), c.first, c.address);
        Call(0x4010);

        EXPECT_TRUE(cpu.IntFlags & IFF1);
        if (c.error < 0) {
            EXPECT_EQ(cpu.AF.b.l, 0xC4); // carry clear, other flags kept
            EXPECT_EQ(cpu.AF.b.h, c.drive);
        } else {
            // On an error F holds nothing but carry; the other flags are not kept.
            EXPECT_EQ(cpu.AF.w, c.error << 8 | 0x01);
        }
        EXPECT_EQ(cpu.BC.b.h, c.countLeft);
        EXPECT_EQ(cpu.BC.b.l, c.media);
        EXPECT_EQ(cpu.DE.w, c.first);
        EXPECT_EQ(cpu.HL.w, c.address);
        EXPECT_EQ(bus.primary, 0x50); // the program's slots are back
        EXPECT_EQ(bus.secondary, 0x1B);
        EXPECT_EQ(bus.other, otherBefore);

        // Read while the drive still has the file open, so written sectors must already have
        // reached it.
        std::vector<uint8_t> after = path.empty() ? std::vector<uint8_t>() : ReadFile(path);
        if (c.write) {
            std::vector<uint8_t> expected = image;
            // In the growing case, 2 sectors written at sector 4 of a 3-sector image take the file
            // from 1536 to 3072 bytes, and sector 3 is the gap.
            if (c.moved) // the file grows as needed, a gap reading as zeros
                expected.resize(
                    std::max<size_t>(expected.size(), (c.first + c.moved) * SECTOR_SIZE));
            // The source is the memory as it was before the call. The row at 0xFA00 moves 3
            // sectors and ends exactly at 0x10000, which is why its last byte needs the correction
            // below.
            for (uint32_t s = 0; s < c.moved; ++s)
                std::memcpy(&expected[(c.first + s) * SECTOR_SIZE],
                            &ramBefore[c.address + s * SECTOR_SIZE], SECTOR_SIZE);
            // With slot 3 in the top quarter, 0xFFFF is slot 3's secondary slot register: it
            // reads as the complement of 0xAA.
            if (c.address + c.moved * SECTOR_SIZE == 0x10000)
                expected[(c.first + c.moved) * SECTOR_SIZE - 1] = 0x55;
            EXPECT_EQ(after, expected);
            EXPECT_EQ(bus.ram, ramBefore);
        } else {
            std::vector<uint8_t> expected = ramBefore;
            for (uint32_t s = 0; s < c.moved; ++s)
                for (uint32_t i = 0; i < SECTOR_SIZE; ++i)
                    expected[c.address + s * SECTOR_SIZE + i] = PatternByte(c.first + s, i);
            // The byte for 0xFFFF goes to the secondary slot register, not into the RAM.
            if (c.address + c.moved * SECTOR_SIZE == 0x10000) expected[0xFFFF] = ramBefore[0xFFFF];
            EXPECT_EQ(bus.ram, expected);
            // A read must leave the image file as it was.
            EXPECT_EQ(after, image);
        }
    }
}

TEST_F(DiskTest, ParameterBlockOf720KAnd360KDisks) {
    struct Expect {
        uint8_t media;
        uint8_t block[18];
    };
    // media, bytes/sector, dir mask, dir shift, cluster mask, cluster shift, first FAT sector,
    // FATs, root entries, first data sector, clusters, sectors/FAT, first directory sector
    const Expect cases[] = {
        {0xF9, {0xF9, 0x00, 0x02, 15, 4, 1, 2, 1, 0, 2, 112, 14, 0, 0xC9, 0x02, 3, 7, 0}},
        {0xF8, {0xF8, 0x00, 0x02, 15, 4, 1, 2, 1, 0, 2, 112, 12, 0, 0x62, 0x01, 2, 5, 0}},
        {0xFC, {0xFC, 0x00, 0x02, 15, 4, 0, 1, 1, 0, 2, 64, 9, 0, 0x5F, 0x01, 2, 5, 0}},
    };
    // The row for 0xF9 follows from its boot sector: 1 reserved sector and 2 FATs of 3 put the
    // directory at sector 7, 112 entries of 32 bytes fill 7 sectors, so data starts at 14, and
    // (1440 - 14) / 2 = 713 = 0x02C9 clusters.
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.media);
        // Four sectors are enough, because the block is computed from the boot sector's fields and
        // not from the length of the file.
        std::vector<uint8_t> image = PatternImage(4);
        BuildBootSector(e.media, image.data());
        Insert(image);
        // The filler reveals stray writes: the block occupies HL + 1 to HL + 18, so 0xD000 and
        // 0xD013 must still hold 0x55.
        std::fill(bus.ram.begin(), bus.ram.end(), 0x55);
        bus.primary = 0xFF; // the parameter block is written with the program's own mapping
        bus.secondary = 0xAA;
        bus.Map();
        // F goes in with zero and carry set; success clears carry alone, giving 0x40.
        SetRegs(0, 0x41, 0x1234, 0x5678, 0xD000);
        Call(0x4016);
        EXPECT_EQ(cpu.AF.w, 0x0040);
        EXPECT_EQ(cpu.IntFlags, 0); // GETDPB leaves the interrupts alone
        EXPECT_EQ(bus.ram[0xD000], 0x55);
        EXPECT_EQ(std::vector<uint8_t>(&bus.ram[0xD001], &bus.ram[0xD013]),
                  std::vector<uint8_t>(e.block, e.block + 18));
        EXPECT_EQ(bus.ram[0xD013], 0x55);
        EXPECT_EQ(cpu.BC.w, 0x1234);

        // DSKCHG: never changed, the same block again.
        std::fill(bus.ram.begin(), bus.ram.end(), 0x55);
        // B goes in as 0xFF, so the zero that comes back was set by the entry, while C keeps 0x34.
        SetRegs(0, 0x41, 0xFF34, 0x5678, 0xD000);
        Call(0x4013);
        EXPECT_EQ(cpu.AF.w, 0x0040);
        EXPECT_EQ(cpu.BC.w, 0x0034);
        EXPECT_TRUE(cpu.IntFlags & IFF1);
        EXPECT_EQ(std::vector<uint8_t>(&bus.ram[0xD001], &bus.ram[0xD013]),
                  std::vector<uint8_t>(e.block, e.block + 18));
    }
}

TEST_F(DiskTest, ParameterBlockFieldRules) {
    // A boot sector no format of this system writes: 4 sectors per cluster, 2 reserved sectors,
    // 258 sectors per FAT (16 bits in the sums, its low byte in the FAT size field) and 368
    // root entries (only the low byte, 112, counts).
    std::vector<uint8_t> image = PatternImage(2);
    // Bytes 0x0B to 0x17 of the boot sector. Read little-endian, 0x00 0xF0 is 61440 sectors in
    // total, 0x70 0x01 is 368 root entries and 0x02 0x01 is 258 sectors per FAT.
    const uint8_t header[] = {0x00, 0x02, 4,    0x02, 0x00, 2,   0x70,
                              0x01, 0x00, 0xF0, 0xF0, 0x02, 0x01};
    std::memcpy(&image[0x0B], header, sizeof header);
    Insert(image);
    SetRegs(0, 0x00, 0, 0, 0xD000);
    Call(0x4016);
    EXPECT_EQ(cpu.AF.w, 0x0000);
    // first directory sector 2 * 258 + 2 = 518, first data sector 518 + 7 = 525,
    // clusters (61440 - 525) / 4 = 15228
    const uint8_t expected[18] = {0xF0, 0x00, 0x02, 15,   4,    3,    3, 0x02, 0x00,
                                  2,    0x70, 0x0D, 0x02, 0x7C, 0x3B, 2, 0x06, 0x02};
    // This test leaves the slots as the bus starts them, and with that mapping 0xD000 lies in
    // bus.other. The block follows the program's mapping, unlike sector data.
    EXPECT_EQ(std::vector<uint8_t>(&bus.other[0xD001], &bus.other[0xD013]),
              std::vector<uint8_t>(expected, expected + 18));
}

TEST_F(DiskTest, UnusableBootSectorsAndEmptyDrives) {
    struct Case {
        const char* name;
        int bytesPerSector, sectorsPerCluster;
        size_t imageBytes;
    };
    const Case cases[] = {
        {"zero bytes per sector", 0, 2, 1440 * 512},
        {"zero sectors per cluster", 512, 0, 1440 * 512},
        {"empty image", 512, 2, 0},
        {"truncated boot sector", 512, 2, 300},
    };
    // The fields are patched before the image is cut, so the 300-byte case still has a valid
    // geometry in its header and fails only because the sector is incomplete.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = Image720();
        image[0x0B] = static_cast<uint8_t>(c.bytesPerSector);
        image[0x0C] = static_cast<uint8_t>(c.bytesPerSector >> 8);
        image[0x0D] = static_cast<uint8_t>(c.sectorsPerCluster);
        image.resize(c.imageBytes);
        Insert(image);
        for (uint16_t entry : {0x4016, 0x4013}) {
            std::fill(bus.ram.begin(), bus.ram.end(), 0x55);
            SetRegs(0, 0x40, 0x0100, 0, 0xD000);
            Call(entry);
            EXPECT_EQ(cpu.AF.w, 0x0C01) << entry;
            // On an error no part of the block may be written.
            EXPECT_EQ(bus.ram[0xD001], 0x55);
        }
    }
    // An empty drive must report a different code from an unusable disk: 0x02 in A instead of
    // 0x0C.
    ChangeDisk(disks, 0, nullptr);
    for (uint16_t entry : {0x4016, 0x4013}) {
        SetRegs(0, 0x40, 0x0100, 0, 0xD000);
        Call(entry);
        EXPECT_EQ(cpu.AF.w, 0x0201) << entry;
    }
}

TEST_F(DiskTest, FormatChoicesProduceExactImages) {
    for (int choice : {1, 2}) {
        SCOPED_TRACE(choice);
        std::string path = Insert({}); // an empty file grows to the full size
        // The choice goes in A and the drive in D. F enters as 0x81, so a return value of 0x80
        // shows carry cleared, the other flags kept and A unchanged.
        SetRegs(static_cast<uint8_t>(choice), 0x81, 0, 0x0000, 0);
        Call(0x401C);
        EXPECT_EQ(cpu.AF.w, choice << 8 | 0x80);
        EXPECT_TRUE(cpu.IntFlags & IFF1);
        EXPECT_EQ(ReadFile(path), FormattedImage(choice == 1));
    }
    // Choice 2 on the 360 KB layout: FATs at 1-2 and 3-4, root at 5-11, data from 12.
    std::vector<uint8_t> small = FormattedImage(false);
    // Each FAT copy starts with the media byte. The last directory byte is 0x00 and the first data
    // byte 0xFF, which pins the border between the two areas to sector 12.
    EXPECT_EQ(small[1 * 512], 0xF8);
    EXPECT_EQ(small[3 * 512], 0xF8);
    EXPECT_EQ(small[11 * 512 + 511], 0x00);
    EXPECT_EQ(small[12 * 512], 0xFF);

    // A longer file keeps its extra bytes.
    std::vector<uint8_t> longer = PatternImage(1500);
    // Formatting choice 1 rewrites 1440 sectors, so the last 60 of these 1500 must keep their
    // pattern.
    std::string path = Insert(longer);
    SetRegs(1, 0x00, 0, 0x0000, 0);
    Call(0x401C);
    std::vector<uint8_t> expected = FormattedImage(true);
    expected.insert(expected.end(), longer.begin() + 1440 * 512, longer.end());
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(DiskTest, FormatFailures) {
    std::vector<uint8_t> image = PatternImage(20);
    std::string path = Insert(image, true);
    // Set by hand because root can open the file for writing despite its mode.
    disks.DiskReadOnly[0] = true;
    struct Case {
        uint8_t choice, drive;
        uint16_t af;
    };
    // The rows fix the order of the checks: choice, then drive, then write protection. Choice 3 on
    // the empty drive 1 reports 0x0C, not 0x02. A write-protected disk gives code 0, so only carry
    // marks the failure.
    const Case cases[] = {
        {0, 0, 0x0C01}, {3, 0, 0x0C01}, {3, 1, 0x0C01}, // the choice is checked first
        {1, 1, 0x0201}, {2, 9, 0x0201},                 // no image
        {1, 0, 0x0001}, {2, 0, 0x0001},                 // read-only: "write-protected"
    };
    for (const Case& c : cases) {
        SetRegs(c.choice, 0xFE, 0, static_cast<uint16_t>(c.drive << 8), 0);
        Call(0x401C);
        EXPECT_EQ(cpu.AF.w, c.af) << int(c.choice) << " " << int(c.drive);
    }
    EXPECT_EQ(ReadFile(path), image); // a read-only image is never modified
}

TEST_F(DiskTest, SectorFunctionsOnBadMedia) {
    uint8_t sector[SECTOR_SIZE];
    EXPECT_FALSE(ReadSector(disks, 0, sector, 0)); // empty drive
    EXPECT_FALSE(WriteSector(disks, 0, sector, 0));
    std::string path = Insert(PatternImage(2));
    EXPECT_TRUE(ReadSector(disks, 0, sector, 1));
    EXPECT_EQ(sector[511], PatternByte(1, 511));
    EXPECT_FALSE(ReadSector(disks, 0, sector, 2));
    // The byte offset of this sector does not fit in 32 bits, so it must be refused rather than
    // wrap round to a place inside or near the file.
    EXPECT_FALSE(ReadSector(disks, 0, sector, 0xFFFFFFFF));
    EXPECT_EQ(DiskImageSectors(disks, 0), 2u);

    std::vector<uint8_t> truncated = PatternImage(2);
    // 700 bytes are one whole sector and 188 bytes of the next. Only whole sectors count or can be
    // read.
    truncated.resize(700);
    path = Insert(truncated);
    EXPECT_TRUE(ReadSector(disks, 0, sector, 0));
    EXPECT_FALSE(ReadSector(disks, 0, sector, 1)); // only 188 bytes there
    EXPECT_EQ(DiskImageSectors(disks, 0), 1u);
    // A write fills a sector completely, growing the file.
    std::memset(sector, 0x3C, sizeof sector);
    // Sector 1 covers bytes 512 to 1023, so the write completes the partial sector and the file
    // grows from 700 to 1024 bytes.
    EXPECT_TRUE(WriteSector(disks, 0, sector, 1));
    EXPECT_EQ(ReadFile(path).size(), 1024u);
}

TEST_F(DiskTest, MotorOffAndUnknownTrapsChangeNothing) {
    Insert(Image720());
    SetRegs(0x12, 0x35, 0x5678, 0x9ABC, 0xDEF0);
    for (uint16_t entry : {0x401F, 0x4019, 0x0000, 0x00E0, 0x00F6}) {
        cpu.PC.w = static_cast<uint16_t>(entry + 2);
        // Taken after PC is set, so the comparison covers every register including PC itself.
        CpuState before = cpu;
        ::testing::internal::CaptureStdout();
        BiosTrap(cpu, disks, tape, bus);
        std::string printed = ::testing::internal::GetCapturedStdout();
        char expected[64] = "";
        // Only 0x401F is a known entry and stays silent. The others print the address of the trap
        // opcode, not the PC after it: entry 0x4019 is reported as 4019h although PC holds 0x401B.
        if (entry != 0x401F)
            std::snprintf(expected, sizeof expected, "Unknown BIOS trap called at PC=%04Xh\n",
                          entry);
        EXPECT_EQ(printed, expected);
        EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0) << entry;
    }
    // None of these calls may touch the slot selection, not even to change it and put it back.
    EXPECT_EQ(bus.slotChanges, 0);
}

} // namespace
