// The CP/M runner as a program: output, exit status, size limit and --stats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

Result RunCpm(const std::string& args) {
    // CTest runs the cases in parallel: each case gets its own output files.
    const std::string tmp = std::string(KIVO_BINARY_DIR) + "/tests/cpm_test_" +
                            testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
    const std::string cmd = KIVO_RUNNER + std::string(KIVO_BINARY_DIR) + "/kivo-cpm " + args +
                            " >" + tmp + "out 2>" + tmp + "err";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(tmp + "out"), Slurp(tmp + "err")};
}

std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = std::string(KIVO_BINARY_DIR) + "/tests/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(KivoCpm, HelloPrintsAndWarmBoots) {
    const Result r = RunCpm(std::string(KIVO_ASM_DIR) + "/hello.bin");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hello from the Kivo Z80 core.\r\n");
    EXPECT_EQ(r.err, "");
}

TEST(KivoCpm, ConsoleOutputAndReturnToZero) {
    // LD E,'x' / LD C,2 / CALL 5 / LD DE,s / LD C,9 / CALL 5 / LD C,11 / CALL 5 / RET
    const std::string path = WriteImage(
        "cpm_console.com", {0x1E, 'x', 0x0E, 2,    0xCD, 5,    0, 0x11, 0x15, 0x01, 0x0E, 9,
                            0xCD, 5,   0,    0x0E, 11,   0xCD, 5, 0,    0xC9, 'o',  'k',  '$'});
    const Result r = RunCpm(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "xok");
}

TEST(KivoCpm, StackFromTheBdosWord) {
    // LD HL,(6) / LD SP,HL / PUSH HL / POP DE / LD C,2 / LD E,H / CALL 5 / JP 0
    const std::string path = WriteImage(
        "cpm_stack.com", {0x2A, 6, 0, 0xF9, 0xE5, 0xD1, 0x0E, 2, 0x5C, 0xCD, 5, 0, 0xC3, 0, 0});
    const Result r = RunCpm(path);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_GT(static_cast<uint8_t>(r.out[0]), 0xF0); // the BDOS sits near the top of memory
}

TEST(KivoCpm, FileErrorsExitWithStatus2) {
    Result r = RunCpm(std::string(KIVO_BINARY_DIR) + "/tests/no-such-file.com");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    r = RunCpm("");
    EXPECT_EQ(r.status, 2);
    r = RunCpm(std::string(KIVO_BINARY_DIR) + "/tests"); // a directory cannot be read
    EXPECT_EQ(r.status, 2);
}

TEST(KivoCpm, ProgramAreaLimit) {
    // Up to the BDOS entry at 0xFE00 fits: all NOPs run into the BDOS, whose RET warm-boots.
    std::vector<uint8_t> image(0xFE00 - 0x0100, 0x00);
    Result r = RunCpm(WriteImage("cpm_fits.com", image));
    EXPECT_EQ(r.status, 0);
    image.push_back(0);
    r = RunCpm(WriteImage("cpm_too_large.com", image));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("too large"), std::string::npos);
}

TEST(KivoCpm, StatsLine) {
    const Result r = RunCpm("--stats " + std::string(KIVO_ASM_DIR) + "/hello.bin");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("[0-9]+ T-states in [0-9.]+ s: [0-9.]+ million T-states per second\n")))
        << r.err;
}

} // namespace
