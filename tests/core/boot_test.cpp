// The whole machine through kivo-headless: C-BIOS boots on all three models, runs are
// deterministic, a stand-in system ROM sees slots, RAM, VRAM and interrupts as the MSX does,
// and bad options and missing ROMs give the promised errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tempdir.h"
#include "tests/support/process.h"
#include "tests/support/zip.h"

namespace fs = std::filesystem;

namespace {

const std::string Headless = std::string(KIVO_BINARY_DIR) + "/kivo-headless";
const std::string CBios = "/usr/share/cbios/";

struct Result {
    int status;
    std::string err;
};

// Runs kivo-headless in the current directory with the given arguments.
Result RunHeadless(const std::string& args) {
    std::string cmd = KIVO_RUNNER + Headless + " " + args + " >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    std::vector<uint8_t> err = ReadFile("err.txt");
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(err.begin(), err.end())};
}

bool Contains(const std::vector<uint8_t>& data, const std::string& text) {
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

struct Model {
    const char* option;
    std::vector<std::pair<const char*, const char*>> roms; // C-BIOS file, name used
};

const Model Models[] = {
    {"-msx1", {{"cbios_main_msx1.rom", "msx.rom"}}},
    {"-msx2", {{"cbios_main_msx2.rom", "msx2.rom"}, {"cbios_sub.rom", "msx2ext.rom"}}},
    {"-msx2+", {{"cbios_main_msx2+.rom", "msx2p.rom"}, {"cbios_sub.rom", "msx2pext.rom"}}},
};

void LayOut(const Model& model) {
    for (auto& [from, to] : model.roms) fs::copy_file(CBios + from, to);
}

TEST(CBiosBoot, ReachesNoCartridgeFoundOnEveryModel) {
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    for (const Model& model : Models) {
        TempDir tmp;
        LayOut(model);
        Result r = RunHeadless(std::string("--frames 300 --dump-vram vram.bin ") + model.option);
        EXPECT_EQ(r.status, 0) << model.option << r.err;
        EXPECT_TRUE(Contains(ReadFile("vram.bin"), "No cartridge found.")) << model.option;
    }
}

TEST(CBiosBoot, RunsAreDeterministic) {
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    TempDir tmp;
    LayOut(Models[1]);
    ASSERT_EQ(RunHeadless("--frames 120 --dump-vram v1 --dump-ram r1").status, 0);
    ASSERT_EQ(RunHeadless("--frames 120 --dump-vram v2 --dump-ram r2 --stats").status, 0);
    EXPECT_EQ(ReadFile("v1"), ReadFile("v2"));
    EXPECT_EQ(ReadFile("r1"), ReadFile("r2"));
    EXPECT_EQ(ReadFile("v1").size(), 128u * 1024);
    EXPECT_EQ(ReadFile("r1").size(), 128u * 1024);
    std::vector<uint8_t> err = ReadFile("err.txt");
    std::string stats(err.begin(), err.end());
    EXPECT_EQ(stats.rfind("frames 120, emulated 2.3", 0), 0u) << stats;
    EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 1);
}

// The probe needs the line interrupt, so it runs as the main ROM of an MSX2 (its sub-ROM is
// never called: any 16 KB do).
TEST(Headless, ProbeRomSeesTheMachine) {
    TempDir tmp;
    const std::string probe = std::string(KIVO_ASM_DIR) + "/core_probe_rom.bin";
    fs::copy_file(probe, "msx2.rom");
    ASSERT_EQ(ReadFile("msx2.rom").size(), 32768u);
    fs::copy_file(probe, "msx2ext.rom");
    fs::resize_file("msx2ext.rom", 16384);
    Result r = RunHeadless("-msx2 --frames 100 --dump-ram ram.bin --dump-vram vram.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> ram = ReadFile("ram.bin");
    ASSERT_EQ(ram.size(), 8u * 16384); // an MSX2's default RAM
    EXPECT_EQ(ram[0], 0x5F);
    // F is set at reset, so the first interrupt comes as soon as R#1 enables it, and the
    // first frame also has an extra line interrupt: FH is raised on line 2, while R#19 still
    // holds 0. Then one of each per frame; the frame interrupt of the last frame (line 220)
    // would come after the run ends at line 192.
    EXPECT_EQ(ram[1] | ram[2] << 8, 100);
    EXPECT_EQ(ram[3], 'I');
    EXPECT_EQ(ram[5] | ram[6] << 8, 101);
    std::vector<uint8_t> vram = ReadFile("vram.bin");
    ASSERT_EQ(vram.size(), 8u * 16384);
    EXPECT_EQ(std::string(vram.begin(), vram.begin() + 4), "KIVO");
}

TEST(Headless, ErrorsAndExitStatus) {
    TempDir tmp;
    struct Case {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"--bogus", 2, "unknown option '--bogus'"},
        {"--frames x", 2, "bad value 'x' for option '--frames'"},
        {"--frames -5", 2, "bad value '-5' for option '--frames'"},
        {"--frames", 2, "option '--frames' needs a value"},
        {"--frames 10", 1, "Cannot load the system ROM 'msx2.rom'"},
        {"-msx1 --frames 10", 1, "Cannot load the system ROM 'msx.rom'"},
    };
    for (const Case& c : cases) {
        Result r = RunHeadless(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
    // The machine's own options still reach the command-line parse.
    Result r = RunHeadless("-fast --frames 1");
    std::vector<uint8_t> out = ReadFile("out.txt");
    EXPECT_EQ(std::string(out.begin(), out.end()), Headless + ": Wrong option '-fast'\n");
}

// A cartridge the user named that cannot be loaded is named on standard error with the reason,
// and the machine runs all the same with the slot empty; the default names may be missing.
TEST(Headless, BadCartridgesAreReportedAndTheRunGoesOn) {
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    TempDir tmp;
    LayOut(Models[1]);
    WriteFile("empty.rom", {});
    std::vector<uint8_t> random(40000);
    for (size_t i = 0; i < random.size(); i++) random[i] = uint8_t(i * 131 + (i >> 7));
    WriteFile("random.bin", random);
    std::vector<uint8_t> big(4096 * 1024 + 8192);
    big[0] = 'A';
    big[1] = 'B';
    WriteFile("big.rom", big);
    const struct {
        const char* args;
        const char* err;
    } cases[] = {
        {"missing.rom", "Cannot load the cartridge 'missing.rom': not found\n"},
        {"empty.rom", "Cannot load the cartridge 'empty.rom': not a ROM image\n"},
        {"random.bin", "Cannot load the cartridge 'random.bin': not a ROM image\n"},
        {"big.rom", "Cannot load the cartridge 'big.rom': too large (the largest ROM size is "
                    "4096 KB)\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunHeadless(std::string("--frames 2 --dump-vram vram.bin ") + c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err[0] ? Headless + ": " + c.err : "");
        EXPECT_EQ(ReadFile("vram.bin").size(), 128u * 1024); // the machine ran
    }
    // An archive that yields no cartridge says why in its own line, and no other line follows.
    WriteFile("bad.zip", random);
    ASSERT_TRUE(WriteZip("notes.zip", {{"notes.txt", {'n', 'o'}}}));
    const struct {
        const char* args;
        const char* err;
    } archives[] = {
        {"bad.zip", "bad.zip: not a ZIP archive, or a damaged one\n"},
        {"notes.zip",
         "notes.zip: holds no cartridge, disk or tape image (.rom, .mx1, .mx2, .dsk, .cas)\n"},
        {"missing.zip", "missing.zip: No such file or directory\n"},
    };
    for (const auto& c : archives) {
        SCOPED_TRACE(c.args);
        Result r = RunHeadless(std::string("--frames 2 --dump-vram vram.bin ") + c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFile("vram.bin").size(), 128u * 1024);
    }
}

// --stats gives a cartridge's file size, not the size it is rounded up to.
TEST(Headless, StatsShowTheCartridgeFileSize) {
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    TempDir tmp;
    LayOut(Models[1]);
    std::vector<uint8_t> img(40 * 1024);
    img[0] = 'A';
    img[1] = 'B';
    WriteFile("forty.rom", img);
    Result r = RunHeadless("--frames 2 --stats -rom 2 forty.rom");
    EXPECT_NE(r.err.find("cartridge A: 40 KB, KONAMI5/8kB\n"), std::string::npos) << r.err;
}

TEST(Headless, HelpPrintsTheUsageAndEnds) {
    TempDir tmp; // no system ROMs: a run would fail
    for (const char* word : {"--help", "-h"}) {
        Result r = RunHeadless(std::string("-msx1 ") + word);
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.err, "") << word;
        const std::vector<uint8_t> out = ReadFile("out.txt");
        EXPECT_TRUE(Contains(out, "Usage: " + Headless)) << word;
        EXPECT_TRUE(Contains(out, "--frames N")) << word;
        EXPECT_TRUE(Contains(out, "-diska FILE")) << word; // the machine's options too
    }
}

// SIGINT and SIGTERM end a run that has no frame limit through the normal shutdown: the dump
// is written and the status is 0, also when the shell that started it ignores SIGINT, as a
// script's background job has it.
TEST(Headless, SignalsEndTheRunThroughTheNormalShutdown) {
    if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
    TempDir tmp;
    LayOut(Models[1]);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        fs::remove("ram.bin");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGINT, SIG_IGN);
            const std::string command = "exec " KIVO_RUNNER + Headless + " --dump-ram ram.bin";
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        kill(pid, sig);
        const int status = WaitOrKill(pid, 20);
        ASSERT_NE(status, -1) << "the run did not end";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadFile("ram.bin").size(), 128u * 1024);
    }
}

} // namespace
