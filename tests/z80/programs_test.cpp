// The instruction-set programs run on the core through the CP/M bus, and the checker they
// share reports a wrong result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/cpm/cpm.h"

namespace {

// A file that can't be opened yields an empty vector rather than an error, so callers have to
// notice that themselves.
std::vector<uint8_t> ReadProgram(const std::string& name) {
    std::ifstream f(std::string(KIVO_ASM_DIR) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Runs the image to its end on a fresh bus and CPU and returns all it printed. Console output goes
// to a temporary file, which is rewound before reading and closed here.
std::string RunProgram(std::vector<uint8_t> image) {
    auto bus = std::make_unique<CpmBus>();
    bus->Out = std::tmpfile();
    CpuState cpu;
    EXPECT_TRUE(CpmLoad(*bus, cpu, image.data(), image.size()));
    CpmRun(*bus, cpu);
    std::string out;
    std::rewind(bus->Out);
    // c is an int so that a 0xFF byte in the output is not mistaken for EOF.
    for (int c; (c = std::fgetc(bus->Out)) != EOF;) out += static_cast<char>(c);
    std::fclose(bus->Out);
    return out;
}

TEST(Z80Programs, AllChecksPass) {
    for (const char* name : {"z80_alu", "z80_bits", "z80_index"}) {
        const std::vector<uint8_t> image = ReadProgram(name);
        ASSERT_FALSE(image.empty()) << name;
        const std::string out = RunProgram(image);
        EXPECT_NE(out.find("ALL PASSED"), std::string::npos) << name << ":\n" << out;
        // Also catches the "SOME FAILED" summary, since the search matches any part of the text.
        EXPECT_EQ(out.find("FAIL"), std::string::npos) << name << ":\n" << out;
    }
}

TEST(Z80Programs, CheckerReportsAWrongResult) {
    std::vector<uint8_t> image = ReadProgram("z80_alu");
    // The first check wants AF = 0x0044 after XOR A; make it want 0x0045.
    const std::string name = "xor a$";
    // The wanted AF sits just before the name, low byte first, so at - 2 holds 0x44.
    auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
    ASSERT_NE(at, image.end());
    ASSERT_EQ(*(at - 2), 0x44);
    *(at - 2) = 0x45;
    const std::string out = RunProgram(image);
    EXPECT_NE(out.find("FAIL xor a got 0044 want 0045\r\n"), std::string::npos) << out;
    // A count of one shows that the patch upset no other check.
    EXPECT_NE(out.find("failed 0001"), std::string::npos) << out;
    EXPECT_NE(out.find("SOME FAILED"), std::string::npos) << out;
}

} // namespace
