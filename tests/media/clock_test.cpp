#include "media/clock.h"
#include "media_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// 2026-03-15 14:37:59 UTC, a Sunday.
constexpr int64_t kSunday = 1773585479;

class ClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        ClockDefaultContent(clock);
        ClockFixTime(clock, kSunday);
    }
    uint8_t Read(int reg) {
        ClockWriteIndex(clock, static_cast<uint8_t>(reg));
        return ClockReadData(clock);
    }
    void Write(int reg, uint8_t value) {
        ClockWriteIndex(clock, static_cast<uint8_t>(reg));
        ClockWriteData(clock, value);
    }
    ClockChip clock;
};

TEST_F(ClockTest, TimeBlockReadsTheDigitsOfTheHostTime) {
    const uint8_t expected[13] = {9, 5, 7, 3, 4, 1, 0, 5, 1, 3, 0, 6, 4};
    for (int reg = 0; reg < 13; ++reg)
        EXPECT_EQ(Read(reg), 0xF0 | expected[reg]) << "register " << reg;
    // Writes to the time block are kept but never read back.
    Write(0, 0x03);
    EXPECT_EQ(Read(0), 0xF9);
}

TEST_F(ClockTest, TimeIsConvertedAgainWhenTheSecondChanges) {
    EXPECT_EQ(Read(0), 0xF9);
    ClockFixTime(clock, kSunday + 1); // 14:38:00
    EXPECT_EQ(Read(0), 0xF0);
    EXPECT_EQ(Read(2), 0xF8);
    ClockFixTime(clock, kSunday + 86400 * 300); // 2027-01-09, a Saturday
    EXPECT_EQ(Read(6), 0xF6);
    EXPECT_EQ(Read(11), 0xF7);
}

// Past the end of a 32-bit time_t (2038) and up to the last years the two year digits count.
TEST_F(ClockTest, TimesBeyond2038ReadTheirCalendarDigits) {
    struct Case {
        int64_t seconds;
        uint8_t digits[13]; // s, 10s, m, 10m, h, 10h, weekday, d, 10d, mo, 10mo, y, 10y
    };
    const Case cases[] = {
        {2147483648, {8, 0, 4, 1, 3, 0, 2, 9, 1, 1, 0, 8, 5}}, // 2038-01-19 03:14:08, Tuesday
        {3034584000, {0, 0, 0, 0, 2, 1, 0, 8, 2, 2, 0, 6, 8}}, // 2066-02-28 12:00:00, Sunday
        {3471292799, {9, 5, 9, 5, 3, 2, 0, 1, 3, 2, 1, 9, 9}}, // 2079-12-31 23:59:59, Sunday
        {4102444799, {9, 5, 9, 5, 3, 2, 4, 1, 3, 2, 1, 9, 1}}, // 2099-12-31 23:59:59, Thursday
    };
    for (const Case& c : cases) {
        ClockFixTime(clock, c.seconds);
        for (int reg = 0; reg < 13; ++reg)
            EXPECT_EQ(Read(reg), 0xF0 | c.digits[reg]) << c.seconds << " register " << reg;
    }
}

TEST_F(ClockTest, ModeAndUnusedRegisters) {
    Write(13, 0x0E);
    EXPECT_EQ(Read(13), 0xFE);
    for (int block = 0; block < 4; ++block) {
        Write(13, static_cast<uint8_t>(block));
        EXPECT_EQ(Read(14), 0xFF);
        EXPECT_EQ(Read(15), 0xFF);
        Write(14, 0x00); // ignored
        EXPECT_EQ(clock.ClockMode, block);
    }
    ClockWriteIndex(clock, 0x35); // only the low four bits select
    EXPECT_EQ(clock.ClockIndex, 5);
}

TEST_F(ClockTest, OnlyTheBatteryBlocksMarkTheCmosDirty) {
    Write(13, 1);
    Write(3, 0x27);
    EXPECT_EQ(Read(3), 0xF7); // the alarm block keeps what was written
    EXPECT_FALSE(clock.CmosDirty);
    Write(13, 2);
    Write(6, 0x3A);
    EXPECT_EQ(Read(6), 0xFA);
    EXPECT_EQ(clock.ClockRegs[2 * 13 + 6], 0x3A); // whole byte stored
    EXPECT_TRUE(clock.CmosDirty);
    clock.CmosDirty = false;
    Write(13, 3);
    Write(12, 0x01);
    EXPECT_TRUE(clock.CmosDirty);
}

TEST_F(ClockTest, TimerAndAlarmBitsOfTheModeDoNotChangeTheBlock) {
    // The BIOS writes the mode with its timer-enable bit (0x08) set; only bits 0-1 pick the block.
    struct Case {
        uint8_t mode;
        int block;
    };
    const Case cases[] = {{0x08, 0}, {0x09, 1}, {0x0E, 2}, {0xFB, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        clock.CmosDirty = false;
        Write(13, c.mode);
        EXPECT_EQ(Read(13), c.mode | 0xF0);
        Write(9, 0x0C);
        EXPECT_EQ(clock.CmosDirty, c.block >= 2);
        EXPECT_EQ(Read(9), c.block == 0 ? 0xF3 : 0xFC); // the time block reads the month
        if (c.block) {
            EXPECT_EQ(clock.ClockRegs[9 + 13 * c.block], 0x0C);
        }
    }
}

TEST_F(ClockTest, DefaultContent) {
    Write(13, 2);
    const uint8_t block2[13] = {0, 0, 0, 0, 0x28, 0x50, 0x0F, 0x04, 0x04, 0, 0, 0, 0};
    for (int reg = 0; reg < 13; ++reg) EXPECT_EQ(Read(reg), block2[reg] | 0xF0);
    for (int i = 0; i < CLOCK_REGS; ++i) {
        bool shaped = i >= 26 + 4 && i <= 26 + 8;
        EXPECT_EQ(clock.ClockRegs[i] == 0, !shaped) << i;
    }
}

TEST_F(ClockTest, CmosFileSurvivesARun) {
    ScratchDir dir;
    EXPECT_FALSE(CmosLoad(clock, dir.Path().c_str())); // no file: defaults
    EXPECT_EQ(clock.ClockRegs[26 + 6], 0x0F);

    ASSERT_TRUE(CmosSave(clock, dir.Path().c_str())); // not dirty: nothing written
    EXPECT_FALSE(std::filesystem::exists(dir.File("CMOS.ROM")));
    Write(13, 1);
    Write(2, 0x05);
    ASSERT_TRUE(CmosSave(clock, dir.Path().c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.File("CMOS.ROM")));

    Write(13, 2);
    Write(6, 0x3A);
    ASSERT_TRUE(CmosSave(clock, dir.Path().c_str()));
    std::vector<uint8_t> saved = ReadFile(dir.File("CMOS.ROM"));
    ASSERT_EQ(saved.size(), 52u);
    EXPECT_EQ(saved[26 + 6], 0x3A);
    EXPECT_EQ(saved[13 + 2], 0x05);
    EXPECT_FALSE(std::filesystem::exists(dir.File("CMOS.ROM.new")));

    ClockChip next;
    EXPECT_TRUE(CmosLoad(next, dir.Path().c_str()));
    EXPECT_FALSE(next.CmosDirty);
    EXPECT_EQ(std::vector<uint8_t>(next.ClockRegs, next.ClockRegs + 52), saved);
}

TEST_F(ClockTest, StartUpPrefersWhatShutdownWrote) {
    ScratchDir dir;
    std::vector<uint8_t> lower(52, 0x01), upper(52, 0x02);
    WriteFile(dir.File("cmos.rom"), lower);
    ASSERT_TRUE(CmosLoad(clock, dir.Path().c_str()));
    EXPECT_EQ(clock.ClockRegs[40], 0x01);
    WriteFile(dir.File("CMOS.ROM"), upper);
    ASSERT_TRUE(CmosLoad(clock, dir.Path().c_str()));
    EXPECT_EQ(clock.ClockRegs[40], 0x02);
    // A damaged upper-case file does not hide the user's own.
    WriteFile(dir.File("CMOS.ROM"), std::vector<uint8_t>(51, 0x03));
    ASSERT_TRUE(CmosLoad(clock, dir.Path().c_str()));
    EXPECT_EQ(clock.ClockRegs[40], 0x01);
}

TEST_F(ClockTest, ShortOrCompressedFiles) {
    ScratchDir dir;
    WriteFile(dir.File("cmos.rom"), std::vector<uint8_t>(51, 0x07));
    EXPECT_FALSE(CmosLoad(clock, dir.Path().c_str()));
    EXPECT_EQ(clock.ClockRegs[26 + 4], 0x28); // defaults

    std::vector<uint8_t> data(60);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    gzFile gz = gzopen(dir.File("cmos.rom").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, data.data(), static_cast<unsigned>(data.size()));
    gzclose(gz);
    EXPECT_TRUE(CmosLoad(clock, dir.Path().c_str()));
    EXPECT_EQ(clock.ClockRegs[51], 51); // only the first 52 bytes are used
}

TEST_F(ClockTest, FailedSaveKeepsThePreviousFile) {
    ScratchDir dir;
    std::vector<uint8_t> previous(52, 0x05);
    WriteFile(dir.File("CMOS.ROM"), previous);
    Write(13, 2);
    Write(0, 0x09);
    // The disk fills up part-way through the write.
    EXPECT_FALSE(WithFileSizeLimit(20, [&] { return CmosSave(clock, dir.Path().c_str()); }));
    EXPECT_EQ(ReadFile(dir.File("CMOS.ROM")), previous);
    EXPECT_EQ(dir.List(), std::vector<std::string>({"CMOS.ROM"})); // no temporary file left
    EXPECT_TRUE(CmosSave(clock, dir.Path().c_str()));
    EXPECT_EQ(ReadFile(dir.File("CMOS.ROM"))[26], 0x09);
}

TEST_F(ClockTest, IndexFromAStateFileStaysInRange) {
    clock.ClockIndex = 0xF6; // as a damaged state file might hold
    clock.ClockMode = 2;
    EXPECT_EQ(ClockReadData(clock), 0xFF); // register 6 of block 2
    ClockWriteData(clock, 0x01);
    EXPECT_EQ(clock.ClockRegs[26 + 6], 0x01);
}

} // namespace
