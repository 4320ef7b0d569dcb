// Inputs that the fuzzing campaign found to break the machine, each reduced to its core.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "fuzz_harness.h"

namespace {

// Runs `body` in a child process that an alarm ends after `seconds`: true when the child
// finished by itself, so a machine that never returns fails the test instead of hanging it.
template <class F> bool FinishesWithin(unsigned seconds, F body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        alarm(seconds);
        body();
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A loop made only of DD- or FD-prefixed opcodes that the prefix does not change. Each such
// opcode costs nothing, so the loop never uses up the slice: the CPU never reaches the end of
// the line, the frame never ends, and nothing (not even the quit button) stops the machine.
// Found as a random cartridge whose bank started "18 FD 18 FD" (FD 18 FD is JR to itself), and
// as a random program in RAM.
TEST(FuzzRegress, PrefixedJumpLoopStillEndsTheFrame) {
    if (!fuzz::RunFolder::Available()) GTEST_SKIP() << "cbios is not installed";
    ScratchCwd dir("kivo-fuzz");
    fuzz::RunFolder::LayOut();
    struct Loop {
        const char* name;
        std::vector<uint8_t> code; // at 0xC000
    } loops[] = {
        {"FD 18 FD (JR to itself)", {0xFD, 0x18, 0xFD}},
        {"DD C3 00 C0 (JP to itself)", {0xDD, 0xC3, 0x00, 0xC0}},
        {"DD 00 ... FD C3 00 C0", {0xDD, 0x00, 0xFD, 0x3F, 0xFD, 0xC3, 0x00, 0xC0}},
        // A program that read the printer status (0xFD) over its own code with INIR, then
        // jumped back into the run of prefixes.
        {"FD FD FD 18 FB (a run of prefixes, then JR back)", {0xFD, 0xFD, 0xFD, 0x18, 0xFB}},
    };
    for (const Loop& loop : loops) {
        const bool finished = FinishesWithin(30, [&] {
            fuzz::Run run;
            Machine& m = run.m;
            m.settings.MachineModel = 0;
            if (!run.Start()) _exit(2);
            uint8_t* q3 = m.mem.RamBuffer + size_t(m.mem.RamMapperReg[3] & m.mem.RamMask) * 0x4000;
            std::copy(loop.code.begin(), loop.code.end(), q3);
            PortOut(m, 0xAB, 0x82); // the PPI as the BIOS sets it: port A drives the slots
            PortOut(m, 0xA8, 0xFF);
            SetSubSlots(m.mem, 0xAA);
            m.cpu.PC.w = 0xC000;
            m.cpu.IntFlags = 0;
            run.Frames(2);
            if (m.FramesRun < 2) _exit(3);
        });
        EXPECT_TRUE(finished) << loop.name;
    }
}

// The clock chip's year digits are the year minus 1980, modulo 100. At the earliest time the
// host calendar can express (tm_year = INT_MIN) the subtraction overflows an int: undefined
// behaviour (UBSan stops there) and wrong digits otherwise. kivo-headless --time takes any
// 64-bit number of seconds.
TEST(FuzzRegress, ClockYearAtTheEarliestHostTime) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    const int64_t earliest = -67768040609740800; // 1 January of the year -2147481748, 00:00 UTC
    std::time_t t = static_cast<std::time_t>(earliest);
    std::tm tm{};
    const bool representable = localtime_r(&t, &tm) != nullptr && tm.tm_year == INT32_MIN;
    ClockChip clock;
    ClockFixTime(clock, earliest);
    ClockWriteIndex(clock, CLOCK_MODE_INDEX);
    ClockWriteData(clock, 0); // block 0: the time
    uint8_t digit[13];
    for (int i = 0; i < 13; i++) {
        ClockWriteIndex(clock, static_cast<uint8_t>(i));
        digit[i] = static_cast<uint8_t>(ClockReadData(clock) & 0x0F);
    }
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    if (!representable) GTEST_SKIP() << "this host's calendar does not reach that year";
    // (-2147481748 - 1980) mod 100 = 72, counted upward from a negative remainder.
    EXPECT_EQ(digit[12] * 10 + digit[11], 72);
    for (uint8_t d : digit) EXPECT_LE(d, 9);
}

// The state file's name comes from the cartridge's: its extension replaced by ".sta". A
// cartridge image that itself ends in ".sta" thus gets its own name as the state name, and the
// quick save (which writes to that name) replaces the user's ROM image with a state file.
TEST(FuzzRegress, QuickSaveNeverReplacesTheCartridgeImage) {
    if (!fuzz::RunFolder::Available()) GTEST_SKIP() << "cbios is not installed";
    ScratchCwd dir("kivo-fuzz");
    fuzz::RunFolder::LayOut();
    std::vector<uint8_t> image(0x4000, 0);
    image[0] = 'A';
    image[1] = 'B';
    image[2] = 0x10;
    image[3] = 0x40;
    image[0x10] = 0x18; // JR $
    image[0x11] = 0xFE;
    WriteFile("game.sta", image);
    fuzz::Run run;
    run.m.settings.MachineModel = 0;
    run.m.settings.CartNameA = "game.sta";
    ASSERT_TRUE(run.Start());
    run.Frames(2);
    ASSERT_NE(run.m.settings.StateName, nullptr);
    // What the quick save command does.
    SaveState(run.m, run.m.settings.StateName);
    EXPECT_TRUE(ReadFile("game.sta") == image) << "state name " << run.m.settings.StateName;
}

} // namespace
