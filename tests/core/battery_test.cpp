// The battery-backed memories reach their files while the machine runs: a second of emulated
// time after the last write, and at the latest a few seconds after the first unsaved one while
// writes go on.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/battery.h"
#include "media/clock.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"

namespace {

struct BatteryRun : ::testing::Test {
    ScratchDir dir;
    TestMachine tm;
    Machine& m = tm.m;
    void SetUp() override {
        m.settings.SystemDir = dir.Path().c_str();
        ClockWriteIndex(m.clock, 13);
        ClockWriteData(m.clock, 0x02); // block 2, battery-backed
    }
    void WriteCmos(uint8_t value) {
        ClockWriteIndex(m.clock, 0);
        ClockWriteData(m.clock, value);
    }
    // The CMOS file's register 0 of block 2, or -1 while there is no file.
    int Saved() const {
        const std::vector<uint8_t> f = ReadFile(dir.File("CMOS.ROM"));
        return f.size() == 52 ? f[26] : -1;
    }
};

// The frame of the write, then a whole second of frames without one.
TEST_F(BatteryRun, OneWriteIsSavedASecondLater) {
    for (const int rate : {60, 50}) {
        SCOPED_TRACE(rate);
        m.vdp.VdpReg[9] = rate == 50 ? 0x02 : 0x00;
        WriteCmos(uint8_t(rate));
        for (int frame = 1; frame <= rate + 1; frame++) {
            ASSERT_NE(Saved(), rate) << frame;
            BatteryFrame(m);
        }
        EXPECT_EQ(Saved(), rate);
        EXPECT_FALSE(m.clock.CmosDirty);
    }
    // Nothing written since: no further save.
    std::remove(dir.File("CMOS.ROM").c_str());
    for (int frame = 0; frame < 600; frame++) BatteryFrame(m);
    EXPECT_EQ(Saved(), -1);
}

TEST_F(BatteryRun, WritesThatGoOnAreSavedEveryFewSeconds) {
    std::vector<int> saves; // frames at which the file changed
    int last = -1;
    for (int frame = 1; frame <= 10 * 60; frame++) {
        WriteCmos(uint8_t(frame));
        BatteryFrame(m);
        if (Saved() != last) saves.push_back(frame);
        last = Saved();
    }
    const int every = BATTERY_LONGEST_SECONDS * 60;
    EXPECT_EQ(saves, std::vector<int>({every, 2 * every}));
    EXPECT_EQ(last, uint8_t(2 * every));
}

} // namespace
