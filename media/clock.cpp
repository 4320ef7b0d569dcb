#include "media/clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "media/regularfile.h"
#include "media/savefile.h"

namespace {

// Block 2 registers 4-8 of a fresh machine.
constexpr uint8_t kDefaultBlock2[5] = {0x28, 0x50, 0x0F, 0x04, 0x04};

// 28 Gregorian years from 1901 to 2099 are 10227 days, a whole number of weeks: dates, weekdays
// and leap years repeat, so a time 28 years earlier reads the same but for its year.
constexpr int64_t kRepeatSeconds = int64_t{10227} * 86400;
constexpr int64_t kTimeMax = static_cast<int64_t>(std::numeric_limits<std::time_t>::max());
constexpr int64_t kTimeMin = static_cast<int64_t>(std::numeric_limits<std::time_t>::min());

int64_t HostTime(const ClockChip& clock) {
    if (clock.TimeFixed) return clock.FixedTime;
    const std::time_t now = std::time(nullptr);
    // A 32-bit time_t runs out in January 2038 (a C library without 64-bit time): its bits read
    // as unsigned last until 2106, beyond the chip's last year.
    if constexpr (sizeof(std::time_t) < 8) return static_cast<uint32_t>(now);
    return static_cast<int64_t>(now);
}

// Converts the time to the 13 decimal digits of block 0.
void ConvertTime(ClockChip& clock, int64_t seconds) {
    // Times that the host's time_t cannot hold are moved by whole 28-year steps into its range
    // and the years added back afterwards.
    int64_t steps = 0;
    int64_t inRange = seconds;
    if (seconds > kTimeMax) steps = (seconds - kTimeMax - 1) / kRepeatSeconds + 1;
    if (seconds < kTimeMin) steps = -((kTimeMin - seconds - 1) / kRepeatSeconds + 1);
    if (steps != 0 && steps > -1000 && steps < 1000) inRange = seconds - steps * kRepeatSeconds;
    std::time_t t = static_cast<std::time_t>(inRange);
    std::tm tm{};
    if (inRange < kTimeMin || inRange > kTimeMax || !localtime_r(&t, &tm)) {
        std::memset(&tm, 0, sizeof tm);
        steps = 0;
    }
    // In 64 bits: at the far ends of the host calendar tm_year + 1900 overflows an int.
    int year = static_cast<int>((int64_t{tm.tm_year} + 1900 - 1980 + 28 * steps) % 100);
    if (year < 0) year += 100; // a host clock before 1980 still gives digits
    uint8_t* d = clock.TimeDigits;
    d[0] = tm.tm_sec % 10;
    d[1] = tm.tm_sec / 10 % 10; // a leap second (60) still reads as a digit
    d[2] = tm.tm_min % 10;
    d[3] = tm.tm_min / 10;
    d[4] = tm.tm_hour % 10;
    d[5] = tm.tm_hour / 10;
    d[6] = tm.tm_wday;
    d[7] = tm.tm_mday % 10;
    d[8] = tm.tm_mday / 10;
    d[9] = (tm.tm_mon + 1) % 10;
    d[10] = (tm.tm_mon + 1) / 10;
    d[11] = year % 10;
    d[12] = year / 10;
    clock.CachedTime = seconds;
    clock.TimeCached = true;
}

std::string InDir(const char* dir, const char* name) {
    std::string path = dir ? dir : "";
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

// Reads exactly 52 bytes from the start of a plain or gzip-compressed file.
bool ReadCmosFile(const std::string& path, uint8_t* out) {
    gzFile f = GzOpenRegular(path.c_str());
    if (!f) return false;
    uint8_t buf[CLOCK_REGS];
    int got = gzread(f, buf, CLOCK_REGS);
    gzclose(f);
    if (got != CLOCK_REGS) return false;
    std::memcpy(out, buf, CLOCK_REGS);
    return true;
}

} // namespace

void ResetClock(ClockChip& clock) {
    clock.ClockIndex = 0;
    clock.ClockMode = 0;
}

void ClockDefaultContent(ClockChip& clock) {
    std::memset(clock.ClockRegs, 0, sizeof clock.ClockRegs);
    std::memcpy(clock.ClockRegs + 2 * 13 + 4, kDefaultBlock2, sizeof kDefaultBlock2);
}

void ClockFixTime(ClockChip& clock, int64_t seconds) {
    clock.TimeFixed = true;
    clock.FixedTime = seconds;
    clock.TimeCached = false;
}

void ClockWriteIndex(ClockChip& clock, uint8_t value) {
    clock.ClockIndex = value & 0x0F;
}

void ClockWriteData(ClockChip& clock, uint8_t value) {
    // A state file may hold any index; only the low four bits select a register.
    int index = clock.ClockIndex & 0x0F;
    if (index == CLOCK_MODE_INDEX) {
        clock.ClockMode = value;
    } else if (index < 13) {
        // Block 0 writes are stored but the time block never reads them back: the MSX cannot
        // set the host's clock. Block 1 holds an alarm that never rings.
        clock.ClockRegs[index + 13 * (clock.ClockMode & 3)] = value;
        if (clock.ClockMode & 2) {
            clock.CmosDirty = true;
            clock.CmosWrites++;
        }
    }
}

uint8_t ClockReadData(ClockChip& clock) {
    int index = clock.ClockIndex & 0x0F;
    if (index == CLOCK_MODE_INDEX) return clock.ClockMode | 0xF0;
    if (index > 13) return 0xFF;
    int block = clock.ClockMode & 3;
    if (block != 0) return clock.ClockRegs[index + 13 * block] | 0xF0;
    int64_t now = HostTime(clock);
    if (!clock.TimeCached || now != clock.CachedTime) ConvertTime(clock, now);
    return clock.TimeDigits[index] | 0xF0;
}

bool CmosLoad(ClockChip& clock, const char* dir) {
    clock.CmosDirty = false;
    // Shutdown writes the upper-case name; on a case-sensitive file system that is a different
    // file from the lower-case one the user may have supplied. What the last run saved comes
    // first, so the settings survive; a short upper-case file does not hide the user's own.
    if (ReadCmosFile(InDir(dir, "CMOS.ROM"), clock.ClockRegs)) return true;
    if (ReadCmosFile(InDir(dir, "cmos.rom"), clock.ClockRegs)) return true;
    ClockDefaultContent(clock);
    return false;
}

bool CmosSave(const ClockChip& clock, const char* dir) {
    if (!clock.CmosDirty) return true;
    std::string path = InDir(dir, "CMOS.ROM");
    return ReplaceFile(path.c_str(), {{clock.ClockRegs, CLOCK_REGS}});
}
