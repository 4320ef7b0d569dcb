#include "media/traps.h"
#include "media_fixture.h"
#include "trap_bus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/as_user.h"

namespace {

enum : uint16_t {
    TAPION = 0x00E1,
    TAPIN = 0x00E4,
    TAPIOF = 0x00E7,
    TAPOON = 0x00EA,
    TAPOUT = 0x00ED,
    TAPOOF = 0x00F0,
    STMOTR = 0x00F3,
};

class TapeTest : public ::testing::Test {
  protected:
    void TearDown() override { TapeClose(tape); }
    void Insert(const std::vector<uint8_t>& image) {
        path = dir.File("tape.cas");
        WriteFile(path, image);
        ASSERT_TRUE(TapeOpen(tape, path.c_str()));
    }
    // Calls an entry through the trap handler; returns whether it succeeded (carry clear).
    bool Call(uint16_t entry, uint8_t a = 0) {
        cpu.AF.w = static_cast<uint16_t>(a << 8 | 0xC4);
        cpu.PC.w = static_cast<uint16_t>(entry + 2);
        BiosTrap(cpu, disks, tape, bus);
        EXPECT_EQ(cpu.AF.b.l & ~FLAG_C, 0xC4); // other flags untouched
        return !(cpu.AF.b.l & FLAG_C);
    }
    int In() { return Call(TAPIN) ? cpu.AF.b.h : -1; }
    off_t Position() { return lseek(tape.TapeFile, 0, SEEK_CUR); }

    static std::vector<uint8_t> Header() {
        return std::vector<uint8_t>(TapeHeader, TapeHeader + 8);
    }
    static void Put(std::vector<uint8_t>& image, size_t at, const std::vector<uint8_t>& bytes) {
        if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), 0x99);
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
    }

    ScratchDir dir;
    std::string path;
    Tape tape;
    DiskDrives disks;
    CpuState cpu{};
    TrapTestBus bus;
};

TEST_F(TapeTest, HeaderAtTheStart) {
    std::vector<uint8_t> image = Header();
    Put(image, 8, {0xD3, 0xD3, 0x42});
    Insert(image);
    EXPECT_TRUE(Call(TAPION));
    EXPECT_EQ(Position(), 8);
    EXPECT_EQ(In(), 0xD3);
    EXPECT_EQ(In(), 0xD3);
    EXPECT_EQ(In(), 0x42);
    EXPECT_EQ(In(), -1); // end of the tape: rewound
    EXPECT_EQ(Position(), 0);
    EXPECT_TRUE(Call(TAPIOF));
}

TEST_F(TapeTest, SearchStartsAtTheNextMultipleOfEight) {
    std::vector<uint8_t> image = Header();
    for (int i = 8; i < 21; ++i) Put(image, static_cast<size_t>(i), {static_cast<uint8_t>(i)});
    Put(image, 22, Header()); // not on a multiple of 8
    Put(image, 30, std::vector<uint8_t>(10, 0));
    Insert(image);
    ASSERT_TRUE(Call(TAPION));
    for (int i = 8; i < 21; ++i) EXPECT_EQ(In(), i);
    EXPECT_EQ(Position(), 21);
    EXPECT_FALSE(Call(TAPION)); // skips to 24: the header at 22 is never found
    EXPECT_EQ(Position(), 0);   // and the tape is rewound
    EXPECT_TRUE(Call(TAPION));  // so the next search finds the first block again
    EXPECT_EQ(Position(), 8);

    // A header on the next multiple of 8 is found.
    image.resize(24);
    Put(image, 24, Header());
    Put(image, 32, {0x77});
    TapeClose(tape);
    Insert(image);
    ASSERT_TRUE(Call(TAPION));
    for (int i = 8; i < 21; ++i) In();
    EXPECT_TRUE(Call(TAPION));
    EXPECT_EQ(In(), 0x77);
}

TEST_F(TapeTest, WritingAlignsHeadersAndLeavesZeroGaps) {
    Insert({});
    EXPECT_TRUE(Call(TAPOON, 1)); // long header requested: the same 8 bytes
    for (uint8_t b : {1, 2, 3, 4, 5}) EXPECT_TRUE(Call(TAPOUT, b));
    EXPECT_TRUE(Call(TAPOOF));
    EXPECT_TRUE(Call(TAPOON, 0));
    EXPECT_TRUE(Call(TAPOUT, 0xAB));
    std::vector<uint8_t> expected = Header();
    Put(expected, 8, {1, 2, 3, 4, 5, 0, 0, 0});
    Put(expected, 16, Header());
    Put(expected, 24, {0xAB});
    EXPECT_EQ(ReadFile(path), expected);
}

// At position 11 rounding up to 4 and to 8 part ways: headers sit at multiples of 8 only.
TEST_F(TapeTest, PositionElevenAlignsToSixteen) {
    Insert({});
    ASSERT_TRUE(Call(TAPOON));
    for (uint8_t b : {1, 2, 3}) ASSERT_TRUE(Call(TAPOUT, b));
    ASSERT_EQ(Position(), 11);
    ASSERT_TRUE(Call(TAPOON));
    EXPECT_EQ(Position(), 24);
    std::vector<uint8_t> expected = Header();
    Put(expected, 8, {1, 2, 3, 0, 0, 0, 0, 0});
    Put(expected, 16, Header());
    EXPECT_EQ(ReadFile(path), expected);

    // The search from 11 goes on at 16, not at 12.
    std::vector<uint8_t> image = Header();
    Put(image, 8, {1, 2, 3});
    Put(image, 16, Header());
    Put(image, 24, {0x66});
    TapeClose(tape);
    Insert(image);
    ASSERT_TRUE(Call(TAPION));
    for (int b : {1, 2, 3}) ASSERT_EQ(In(), b);
    ASSERT_EQ(Position(), 11);
    ASSERT_TRUE(Call(TAPION));
    EXPECT_EQ(Position(), 24);
    EXPECT_EQ(In(), 0x66);
}

TEST_F(TapeTest, SaveThenLoadBack) {
    Insert({});
    const std::vector<uint8_t> first = {0xD0, 0xD0, 'G', 'A', 'M', 'E'};
    const std::vector<uint8_t> second = {0x10, 0x20, 0x30};
    ASSERT_TRUE(Call(TAPOON));
    for (uint8_t b : first) Call(TAPOUT, b);
    ASSERT_TRUE(Call(TAPOON));
    for (uint8_t b : second) Call(TAPOUT, b);
    // The tape stands after the saved blocks: the first search fails and rewinds.
    EXPECT_FALSE(Call(TAPION));
    ASSERT_TRUE(Call(TAPION));
    for (uint8_t b : first) EXPECT_EQ(In(), b);
    ASSERT_TRUE(Call(TAPION));
    for (uint8_t b : second) EXPECT_EQ(In(), b);
    EXPECT_TRUE(Call(TAPIOF));
    EXPECT_TRUE(Call(STMOTR, 0xFF));
}

TEST_F(TapeTest, WithoutTapeOnlyTheStopEntriesSucceed) {
    EXPECT_FALSE(TapeOpen(tape, dir.File("missing.cas").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.cas"))); // never created
    EXPECT_FALSE(Call(TAPION));
    EXPECT_FALSE(Call(TAPIN, 0x5A));
    EXPECT_EQ(cpu.AF.b.h, 0x5A);
    EXPECT_FALSE(Call(TAPOON));
    EXPECT_FALSE(Call(TAPOUT));
    EXPECT_TRUE(Call(TAPIOF));
    EXPECT_TRUE(Call(TAPOOF));
    EXPECT_TRUE(Call(STMOTR));
}

TEST_F(TapeTest, DamagedImages) {
    // Empty, shorter than a header, and a header cut short: every search fails and rewinds.
    std::vector<uint8_t> cut = Header();
    cut.resize(5);
    for (const std::vector<uint8_t>& image :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3}, cut}) {
        TapeClose(tape);
        Insert(image);
        EXPECT_FALSE(Call(TAPION));
        EXPECT_EQ(Position(), 0);
        EXPECT_EQ(In(), image.empty() ? -1 : image[0]); // from the start again
        EXPECT_EQ(ReadFile(path), image);               // reading never changes the image
    }
}

TEST_F(TapeTest, FailedHostWritesAreErrorsForTheMsx) {
    // An image that takes nothing (as on a full disk): the header and the data bytes fail.
    path = dir.File("tape.cas");
    WriteFile(path, {});
    bool header = true, data = true, stop = false;
    WithFileSizeLimit(0, [&] {
        if (!TapeOpen(tape, path.c_str())) return false;
        header = Call(TAPOON);
        data = Call(TAPOUT, 0x42);
        stop = Call(TAPOOF);
        return true;
    });
    EXPECT_FALSE(header);
    EXPECT_FALSE(data);
    EXPECT_TRUE(stop);
}

// Only a regular file is a tape: a device never ends (a header search on /dev/zero would run
// for ever) and a FIFO blocks its reads until a writer comes.
TEST_F(TapeTest, WhatIsNoRegularFileIsNoTape) {
    path = dir.File("fifo.cas");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (const char* name : {"/dev/zero", "/dev/full", path.c_str(), dir.Path().c_str()}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(TapeOpen(tape, name));
        EXPECT_FALSE(Call(TAPION));
    }
}

// The header search reads in blocks: a header at the last place of a block, at the first of
// the next, and in the middle of a long stretch without one are all found, and the tape then
// stands right behind it; without a further header the search ends at the end of the image.
TEST_F(TapeTest, TheSearchFindsHeadersAcrossItsReadBlocks) {
    std::vector<uint8_t> image(3 * 16384 + 4000, 0x00);
    const size_t places[] = {16384 - 8, 2 * 16384, 2 * 16384 + 7232};
    for (size_t at : places) {
        Put(image, at, Header());
        Put(image, at + 8, {uint8_t(at >> 8)});
    }
    Insert(image);
    for (size_t at : places) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(Call(TAPION));
        EXPECT_EQ(Position(), off_t(at + 8));
        EXPECT_EQ(In(), int(uint8_t(at >> 8)));
    }
    EXPECT_FALSE(Call(TAPION));
    EXPECT_EQ(Position(), 0);
}

// A file-size limit (ulimit -f) in force from the start: the byte beyond it is a write error
// for the MSX, not the end of the program.
TEST_F(TapeTest, AFileSizeLimitIsAWriteErrorForTheMsx) {
    path = dir.File("tape.cas");
    WriteFile(path, {});
    bool header = false, fit = true, beyond = true;
    WithFileSizeLimit(12, [&] {
        if (!TapeOpen(tape, path.c_str())) return false;
        header = Call(TAPOON);
        for (uint8_t b : {1, 2, 3, 4}) fit = fit && Call(TAPOUT, b);
        beyond = Call(TAPOUT, 5);
        return true;
    });
    EXPECT_TRUE(header && fit);
    EXPECT_FALSE(beyond);
    EXPECT_EQ(ReadFile(path).size(), 12u);
}

TEST_F(TapeTest, AReadOnlyImageLoadsButDoesNotSave) {
    std::vector<uint8_t> image = Header();
    Put(image, 8, {0x11, 0x22});
    path = dir.File("tape.cas");
    WriteFile(path, image);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_AS_ORDINARY_USER(dir.Path(), [&] {
        USER_CHECK(TapeOpen(tape, path.c_str()));
        USER_CHECK(Call(TAPION));
        USER_CHECK(In() == 0x11 && In() == 0x22);
        USER_CHECK(!Call(TAPOON));
        USER_CHECK(!Call(TAPOUT, 0x33));
        USER_CHECK(ReadFile(path) == image);
        return 0;
    });
}

} // namespace
