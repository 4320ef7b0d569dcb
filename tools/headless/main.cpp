// kivo-headless: runs the emulated MSX with no screen, no sound device and no threads, from the
// current directory like the real program. Arguments that begin with "--" are its own; every
// other argument goes unchanged to the machine's command-line parse.
//
//   --frames N         run N frames, then quit through the normal quit path
//   --dump-vram FILE   after the run, write VRAM as raw bytes
//   --dump-ram FILE    after the run, write the mapper RAM as raw bytes
//   --stats            print frames, emulated and host seconds, the speed and the mapper
//                      type each cartridge runs with to stderr
//   --wav FILE         record the mixed sound of the whole run as a 16-bit stereo WAV
//   --press FRAME:BUTTON[+BUTTON...][:N]
//                      press the handheld's buttons (up, upleft, left, downleft, down,
//                      downright, right, upright, start, select, l, r, a, b, x, y, volup,
//                      voldown, click) at frame FRAME, in the order written, and release them
//                      together N frames later (default 2); may be given many times
//   --key FRAME:KEY[+KEY...][:N]
//                      press MSX keys by name (handheld/keyboard.h) the same way, through
//                      the path of the host keyboard; may be given many times
//   --screenshot FILE  after the run, write the picture last presented (filter and message
//                      included) as a PNG file
//   --time SECONDS     the clock chip reads this fixed time (seconds since the epoch, local
//                      time zone) instead of the host's, so runs that read the clock repeat
//
//   --help, -h         print this summary and the machine's options, and end
//
// Runs are deterministic: nothing paces them by the wall clock. SIGINT and SIGTERM end a run
// through the normal shutdown at the next frame: the files asked for are written, and the
// exit status is 0.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <signal.h>
#include <vector>

#include "core/machine.h"
#include "core/settings.h"
#include "core/startup.h"
#include "handheld/menu.h"
#include "handheld/platform.h"
#include "media/clock.h"
#include "media/savefile.h"
#include "sound/output/sound.h"
#include "sound/output/wav.h"
#include "video/present.h"

namespace {

constexpr double CPU_HZ = 3579545.0;
constexpr int64_t HEADLESS_TIME = 946684800; // 2000-01-01 00:00:00 UTC

struct Options {
    long long frames = 0; // 0: until the machine quits by itself
    const char* dumpVram = nullptr;
    const char* dumpRam = nullptr;
    bool stats = false;
    std::vector<const char*> presses;
    std::vector<const char*> keys;
    const char* screenshot = nullptr;
    const char* wav = nullptr;
    bool fixTime = false; // --time given
    long long time = 0;
};

// An option handler gets the value (null for options without one) and reports whether it
// was acceptable.
struct HeadlessOption {
    const char* name;
    bool takesValue;
    bool (*apply)(Options& o, const char* value);
};

bool ParseCount(const char* text, long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || v <= 0 || v > 100000000LL) return false;
    out = v;
    return true;
}

// Options whose value is a file name: any name but an empty one.
template <const char* Options::*Field> bool FileName(Options& o, const char* v) {
    o.*Field = v;
    return *v != '\0';
}

const HeadlessOption HeadlessOptions[] = {
    {"--frames", true, [](Options& o, const char* v) { return ParseCount(v, o.frames); }},
    {"--dump-vram", true, FileName<&Options::dumpVram>},
    {"--dump-ram", true, FileName<&Options::dumpRam>},
    {"--press", true,
     [](Options& o, const char* v) {
         Buttons check;
         o.presses.push_back(v);
         return SchedulePress(check, v);
     }},
    {"--key", true,
     [](Options& o, const char* v) {
         Buttons check;
         o.keys.push_back(v);
         return ScheduleKeys(check, v);
     }},
    {"--screenshot", true, FileName<&Options::screenshot>},
    {"--wav", true, FileName<&Options::wav>},
    {"--time", true,
     [](Options& o, const char* v) {
         char* end = nullptr;
         errno = 0;
         o.time = std::strtoll(v, &end, 10);
         o.fixTime = true;
         return *v != '\0' && *end == '\0' && errno == 0;
     }},
    {"--stats", false,
     [](Options& o, const char*) {
         o.stats = true;
         return true;
     }},
};

void PrintHeadlessUsage(const char* prog) {
    std::printf(
        "Usage: %s [--options] [machine options and files]\n"
        "Runs the machine with no screen, no sound device and no wall-clock pacing.\n"
        "  --frames N          run N frames, then quit (default: until SIGINT or SIGTERM)\n"
        "  --dump-vram FILE    write VRAM as raw bytes after the run\n"
        "  --dump-ram FILE     write the mapper RAM as raw bytes after the run\n"
        "  --screenshot FILE   write the last presented picture as a PNG\n"
        "  --wav FILE          record the mixed sound as a 16-bit stereo WAV\n"
        "  --press FRAME:BUTTON[+BUTTON...][:N]  press handheld buttons (up, upleft, left,\n"
        "                      downleft, down, downright, right, upright, start, select,\n"
        "                      l, r, a, b, x, y, volup, voldown, click) for N frames\n"
        "  --key FRAME:KEY[+KEY...][:N]  press MSX keys by name for N frames\n"
        "  --time SECONDS      the time the clock chip reads (seconds since the epoch)\n"
        "  --stats             frames, speed and each cartridge's size and mapper\n"
        "  --help, -h          this summary\n"
        "The machine's options:\n",
        prog);
    PrintUsage(stdout, prog);
}

// Set by SIGINT and SIGTERM; the run ends at the next frame.
volatile sig_atomic_t StopRequested = 0;

void RequestStop(int) {
    StopRequested = 1;
}

// Installed whatever the signals' handling was at start: a script that runs the program in
// the background has SIGINT ignored, and the run must still end on it.
void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool WriteFile(const char* prog, const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    bool ok = f && (size == 0 || std::fwrite(data, 1, size, f) == size);
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "%s: cannot write '%s'\n", prog, name);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    CatchStopSignals();
    // The recording is opened before the machine starts: a file-size limit must not end the
    // run there either.
    IgnoreFileSizeSignal();
    const char* prog = argc > 0 ? argv[0] : "kivo-headless";
    Options opts;
    std::vector<char*> machineArgs;
    machineArgs.push_back(argc > 0 ? argv[0] : const_cast<char*>("kivo-headless"));
    for (int i = 1; i < argc; i++) {
        char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            PrintHeadlessUsage(prog);
            return 0;
        }
        if (std::strncmp(arg, "--", 2) != 0) {
            machineArgs.push_back(arg);
            continue;
        }
        const HeadlessOption* opt = nullptr;
        for (const HeadlessOption& o : HeadlessOptions)
            if (std::strcmp(o.name, arg) == 0) opt = &o;
        if (!opt) {
            std::fprintf(stderr, "%s: unknown option '%s'\n", prog, arg);
            return 2;
        }
        const char* value = nullptr;
        if (opt->takesValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: option '%s' needs a value\n", prog, arg);
                return 2;
            }
            value = argv[++i];
        }
        if (!opt->apply(opts, value)) {
            std::fprintf(stderr, "%s: bad value '%s' for option '%s'\n", prog, value, arg);
            return 2;
        }
    }

    auto machine = std::make_unique<Machine>();
    Machine& m = *machine;
    m.ProgramName = prog;
    LoadMenuSettings(m); // the settings file of the working folder; the command line wins
    ParseCommandLine(m.settings, static_cast<int>(machineArgs.size()), machineArgs.data());
    if (m.settings.ShowHelp) { // -h, which the machine's parse knows
        PrintHeadlessUsage(prog);
        return 0;
    }
    std::fflush(stdout);
    m.FrameLimit = opts.frames;
    // No wall-clock pacing: frames are "presented" against a clock that only moves when waited on.
    m.front.present.Clock = VirtualPresentClock(&m.front.VirtualNow);
    // The clock chip reads a fixed time, so that what the MSX sees never depends on the host.
    ClockFixTime(m.clock, HEADLESS_TIME);
    // A screenshot needs a picture: the platform of a run without a display provides one.
    if (opts.screenshot && !StartHeadlessPlatform(m)) {
        std::fprintf(stderr, "%s: no memory for the picture\n", prog);
        return 1;
    }
    for (const char* press : opts.presses) SchedulePress(m.front.buttons, press);
    for (const char* key : opts.keys) ScheduleKeys(m.front.buttons, key);

    // The sound engines without a device, as platform start-up would create them.
    StartSoundEngines(m.sound, &m.settings, SoundRate);
    WavRecorder wav;
    if (opts.wav && !WavOpen(wav, opts.wav, static_cast<uint32_t>(m.sound.rate))) {
        std::fprintf(stderr, "%s: cannot write '%s'\n", prog, opts.wav);
        StopSoundEngines(m.sound);
        if (opts.screenshot) StopHeadlessPlatform(m);
        return 1;
    }

    if (!SetUpMachine(m)) {
        StopMachine(m);
        if (opts.wav) WavClose(wav);
        StopSoundEngines(m.sound);
        return 1; // no launcher to return to: the failure shows in the exit status
    }
    if (opts.fixTime) ClockFixTime(m.clock, opts.time);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    // With a recording, the end of every emulated frame mixes exactly the output frames that the
    // frame is worth into it: nothing else paces the sound engines here.
    if (opts.wav) m.sound.recorder = &wav;
    // Frame by frame, which is the same run as an uninterrupted one, so that a signal can end
    // it between two frames; the menu may restart the machine with other software.
    const bool ran = RunWithRestarts(m, [](Machine& run) {
        while (!run.ExitRequest && !StopRequested) RunFrame(run);
    });
    if (!ran) status = 1; // a restart found no system ROMs: nothing is left to dump
    m.sound.recorder = nullptr;
    const double host =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (ran && opts.dumpVram &&
        !WriteFile(prog, opts.dumpVram, m.vdp.VRAM, static_cast<size_t>(m.vdp.VramPages) * 16384))
        status = 1;
    if (ran && opts.dumpRam &&
        !WriteFile(prog, opts.dumpRam, m.mem.RamBuffer,
                   static_cast<size_t>(m.settings.RAMPages) * 16384))
        status = 1;
    if (opts.stats) {
        const double emulated = static_cast<double>(m.LinesRun) * m.settings.LineCycles / CPU_HZ;
        std::fprintf(stderr, "frames %lld, emulated %.3f s, host %.3f s, speed %.2fx real time\n",
                     static_cast<long long>(m.FramesRun), emulated, host,
                     host > 0 ? emulated / host : 0.0);
        // The size of each cartridge's file and the mapper it runs with, as given by -rom or
        // guessed.
        for (int slot = 0; slot < 2; slot++) {
            const Cartridge& c = m.cart.Slot[slot];
            if (!c.CartRom) continue;
            const int type = slot == 0 ? m.settings.RomMapperA : m.settings.RomMapperB;
            std::fprintf(stderr, "cartridge %c: %u KB, %s\n", 'A' + slot,
                         static_cast<unsigned>(c.FileSize / 1024),
                         c.RomMask ? MapperName(type) : "no mapper");
        }
    }
    if (opts.screenshot && !WritePresentedPicture(m.front, opts.screenshot)) {
        std::fprintf(stderr, "%s: cannot write '%s'\n", prog, opts.screenshot);
        status = 2;
    }
    StopMachine(m);
    if (opts.screenshot) StopHeadlessPlatform(m);
    if (opts.wav && !WavClose(wav)) {
        std::fprintf(stderr, "%s: cannot write '%s'\n", prog, opts.wav);
        status = 1;
    }
    StopSoundEngines(m.sound);
    return status;
}
