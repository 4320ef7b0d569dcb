// A few hundred seeded random inputs of every kind, on the real code: a regression that makes
// bad input crash, hang or damage a file shows here (and under the sanitizers in their build).
#include <gtest/gtest.h>

#include "fuzz_harness.h"

namespace {

// The cases run in a scratch folder with the C-BIOS system ROMs.
class FuzzSmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fuzz::RunFolder::Available()) GTEST_SKIP() << "cbios is not installed";
        fuzz::RunFolder::LayOut();
    }
    ScratchCwd dir{"kivo-fuzz"};
};

TEST_F(FuzzSmoke, CommandLines) {
    for (uint64_t seed = 0; seed < 300; seed++)
        ASSERT_EQ(fuzz::CommandLineCase(seed, seed % 30 == 0), "");
}

TEST_F(FuzzSmoke, CartridgeImages) {
    for (uint64_t seed = 0; seed < 12; seed++) ASSERT_EQ(fuzz::CartridgeCase(seed, 4), "");
}

TEST_F(FuzzSmoke, StateFiles) {
    const fuzz::StateBase base = fuzz::MakeStateBase(1);
    ASSERT_GT(base.plain.size(), size_t(STATE_FIXED_SIZE));
    for (uint64_t seed = 0; seed < 12; seed++) ASSERT_EQ(fuzz::StateCase(base, seed, 2), "");
}

TEST_F(FuzzSmoke, DiskImages) {
    for (uint64_t seed = 0; seed < 5; seed++) ASSERT_EQ(fuzz::DiskCase(seed, 4), "");
    for (uint64_t seed = 0; seed < 100; seed++) ASSERT_EQ(fuzz::DiskFunctionsCase(seed), "");
}

TEST_F(FuzzSmoke, TapeImages) {
    for (uint64_t seed = 0; seed < 200; seed++) ASSERT_EQ(fuzz::TapeCase(seed), "");
}

TEST_F(FuzzSmoke, BatteryFilesAndKanjiRom) {
    for (uint64_t seed = 0; seed < 40; seed++) ASSERT_EQ(fuzz::BatteryFilesCase(seed), "");
}

TEST_F(FuzzSmoke, RandomPrograms) {
    for (uint64_t seed = 0; seed < 40; seed++) ASSERT_EQ(fuzz::ProgramCase(seed, 3), "");
}

TEST_F(FuzzSmoke, RomSets) {
    for (uint64_t seed = 0; seed < 12; seed++) ASSERT_EQ(fuzz::RomSetCase(seed, 3), "");
}

} // namespace
