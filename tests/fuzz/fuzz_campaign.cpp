// The fuzzing campaign: runs the cases of one kind for a span of seeds or of time, in a folder
// of its own, and names every case that failed a check, hung or ended the process (a sanitizer
// report names itself; the seed of the case then running is in the progress file).
//
//   kivo-fuzz <kind> <folder> <first seed> <seconds> [frames]
//
// Kinds: cmdline, cart, state, disk, diskfn, tape, files, program, roms, and retrostate (states
// for the libretro core's retro_unserialize, in a build with the core). A case that runs longer
// than 30 seconds is reported as "HANG <kind> <seed>" with the CPU's position, and the process
// ends with status 3; KIVO_FUZZ_VERBOSE=1 prints where each machine run stopped.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fuzz_harness.h"
#ifdef KIVO_FUZZ_CORE
#include "fuzz_retro.h"
#endif

namespace {

char ProgressLine[128];
int ProgressFd = -1;

void OnAlarm(int) {
    const char msg[] = "HANG ";
    if (write(2, msg, sizeof msg - 1) < 0 ||
        write(2, ProgressLine, std::strlen(ProgressLine)) < 0) {
    }
    // Where the CPU is: the bytes at PC tell a loop that never ends its slice.
    if (Machine* m = fuzz::CurrentMachine()) {
        char line[160];
        const uint16_t pc = m->cpu.PC.w;
        int n = std::snprintf(line, sizeof line, "  PC %04X slots %02X lines %lld bytes", pc,
                              m->mem.PrimarySlotReg, static_cast<long long>(m->LinesRun));
        for (int i = 0; i < 8; i++)
            n += std::snprintf(line + n, sizeof line - size_t(n), " %02X",
                               MemRead(m->mem, static_cast<uint16_t>(pc + i)));
        line[n++] = '\n';
        if (write(2, line, size_t(n)) < 0) {
        }
    }
    _exit(3);
}

void Note(const char* kind, uint64_t seed) {
    int n = std::snprintf(ProgressLine, sizeof ProgressLine, "%s %llu\n", kind,
                          static_cast<unsigned long long>(seed));
    if (ProgressFd >= 0 && pwrite(ProgressFd, ProgressLine, static_cast<size_t>(n), 0) < 0) {
    }
    if (ProgressFd >= 0 && ftruncate(ProgressFd, n) != 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <kind> <folder> <first seed> <seconds> [frames]\n",
                     argv[0]);
        return 2;
    }
    int kind = -1;
    for (int k = 0; k < fuzz::K_KINDS; k++)
        if (std::strcmp(argv[1], fuzz::KindName(k)) == 0) kind = k;
    if (kind < 0) {
        std::fprintf(stderr, "%s: unknown kind '%s'\n", argv[0], argv[1]);
        return 2;
    }
    const uint64_t first = std::strtoull(argv[3], nullptr, 10);
    const double seconds = std::atof(argv[4]);
    const int frames = argc > 5 ? std::atoi(argv[5]) : 8;
    std::filesystem::create_directories(argv[2]);
    if (chdir(argv[2]) != 0) return 2;
    ProgressFd = open("progress.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The printer and unknown traps print; the campaign reads only standard error.
    if (!freopen("/dev/null", "w", stdout)) return 2;
    mkdir("run", 0755);
    if (chdir("run") != 0) return 2;
    fuzz::RunFolder::LayOut();
    std::signal(SIGALRM, OnAlarm);

    fuzz::StateBase base[3];
    if (kind == fuzz::K_STATE)
        for (int model = 0; model < 3; model++)
            base[model] = fuzz::MakeStateBase(static_cast<uint8_t>(model));

#ifdef KIVO_FUZZ_CORE
    fuzz::RetroBase retro;
    if (kind == fuzz::K_RETROSTATE && !retro.Start(KIVO_FUZZ_CORE, KIVO_FUZZ_GAME, "")) {
        std::fprintf(stderr, "%s: the libretro core does not start: %s\n", argv[0],
                     retro.f.error.c_str());
        return 2;
    }
#else
    if (kind == fuzz::K_RETROSTATE) {
        std::fprintf(stderr, "%s: built without the libretro core\n", argv[0]);
        return 2;
    }
#endif

    const auto start = std::chrono::steady_clock::now();
    uint64_t seed = first, faults = 0;
    for (;; seed++) {
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (spent >= seconds) break;
        Note(argv[1], seed);
        alarm(30);
        std::string fault;
        switch (kind) {
        case fuzz::K_CMDLINE: fault = fuzz::CommandLineCase(seed, seed % 4 == 0); break;
        case fuzz::K_CART: fault = fuzz::CartridgeCase(seed, frames); break;
        case fuzz::K_STATE: fault = fuzz::StateCase(base[seed % 3], seed, frames); break;
        case fuzz::K_DISK: fault = fuzz::DiskCase(seed, frames); break;
        case fuzz::K_DISKFN: fault = fuzz::DiskFunctionsCase(seed); break;
        case fuzz::K_TAPE: fault = fuzz::TapeCase(seed); break;
        case fuzz::K_FILES: fault = fuzz::BatteryFilesCase(seed); break;
        case fuzz::K_PROGRAM: fault = fuzz::ProgramCase(seed, frames); break;
        case fuzz::K_ROMS: fault = fuzz::RomSetCase(seed, frames); break;
        case fuzz::K_RETROSTATE:
#ifdef KIVO_FUZZ_CORE
            fault = fuzz::RetroStateCase(retro, seed, frames);
#endif
            break;
        }
        alarm(0);
        if (!fault.empty()) {
            faults++;
            std::fprintf(stderr, "FAULT %s %llu: %s\n", argv[1],
                         static_cast<unsigned long long>(seed), fault.c_str());
        }
    }
    std::fprintf(stderr, "DONE %s seeds %llu-%llu faults %llu\n", argv[1],
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(seed - 1),
                 static_cast<unsigned long long>(faults));
    return faults ? 1 : 0;
}
