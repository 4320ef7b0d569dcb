// The libretro core trusts a state only after checking it: counters and indexes out of their
// range are refused even when the state's CRC is right, and seeded damaged states (the fuzz
// campaign's kind retrostate) never change a core that refused them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fuzz/fuzz_retro.h"

namespace {

const std::string CoreFile = std::string(KIVO_BINARY_DIR) + "/kivo_libretro.so";
const std::string Cart = std::string(KIVO_ASM_DIR) + "/libretro_retro_cart.bin";

class RetroStates : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/share/cbios/cbios_sub.rom"))
            GTEST_SKIP() << "cbios is not installed";
        ASSERT_TRUE(base.Start(CoreFile, Cart, "")) << base.f.error;
    }
    // The state with `bytes` at `at` and the extension's CRC made to match again.
    std::vector<uint8_t> Resealed(size_t at, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> s = base.state;
        std::copy(bytes.begin(), bytes.end(), s.begin() + long(at));
        const size_t ext = base.extension;
        const uint32_t crc = uint32_t(crc32(0, &s[ext], uInt(s.size() - 4 - ext)));
        std::memcpy(&s[s.size() - 4], &crc, 4);
        return s;
    }
    fuzz::RetroBase base;
};

// The run counters follow the run block in the extension: frames, then lines, then the clock's
// base, 64 bits each. A line counter of 0x3131313131313131 made the next run's emulated time
// overflow a signed multiplication.
TEST_F(RetroStates, CountersAndIndexesOutOfRangeAreRefused) {
    const size_t counters = base.extension + 4 + RUN_BLOCK_SIZE;
    const std::vector<uint8_t> absurd(8, 0x31), negative(8, 0xFF);
    const struct {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"frame counter", counters, negative},
        {"line counter", counters + 8, absurd},
        {"negative line counter", counters + 8, negative},
        {"clock base", counters + 16, absurd},
        {"command engine's screen width", base.extension + 4 + 12 + 4 * 11, {0, 0, 1, 0}},
        {"display cycles", base.extension + 4 + 12 + 4 * 17, {1, 0, 0, 0}},
        {"run block CRC", base.extension + 4 + RUN_BLOCK_SIZE - 4, {0, 0, 0, 0}},
        {"scan line of the image", 792 + 4 * 8, {0x31, 0x31, 0x31, 0x31}},
        {"primary slot of the image", 792 + 4 * 16, {4, 0, 0, 0}},
    };
    const std::vector<uint8_t> before = base.f.Serialize();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> s = Resealed(c.at, c.bytes);
        EXPECT_FALSE(base.f.api.unserialize(s.data(), s.size()));
        EXPECT_TRUE(base.f.Serialize() == before);
    }
    base.f.Run(2);
}

TEST_F(RetroStates, SeededDamagedStatesNeverChangeACoreThatRefusedThem) {
    for (uint64_t seed = 0; seed < 60; seed++) ASSERT_EQ(fuzz::RetroStateCase(base, seed, 2), "");
}

} // namespace
