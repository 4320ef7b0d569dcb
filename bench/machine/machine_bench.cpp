// Runs the C-BIOS MSX2 system ROMs headless for a number of frames (3000 by default) in a
// temporary directory and reports the speed as a multiple of real time. C-BIOS ends its start-up
// waiting in a loop with the frame interrupt on, so the run measures the CPU core, the memory
// map, the port map and the scanline loop together. Then it times saving and loading the state
// file of the machine as it stands.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/machine.h"
#include "core/startup.h"
#include "core/state.h"
#include "handheld/platform.h"
#include "sound/output/sound.h"
#include "video/present.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 3000;
    if (frames <= 0) {
        std::fprintf(stderr, "%s: bad frame count '%s'\n", argv[0], argv[1]);
        return 2;
    }
    const fs::path cbios = "/usr/share/cbios";
    char tmpl[] = "/tmp/kivo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    std::error_code ec;
    fs::copy_file(cbios / "cbios_main_msx2.rom", dir / "msx2.rom", ec);
    fs::copy_file(cbios / "cbios_sub.rom", dir / "msx2ext.rom", ec);
    const fs::path old = fs::current_path();
    fs::current_path(dir);

    auto owner = std::make_unique<Machine>();
    Machine& m = *owner;
    m.ProgramName = argv[0];
    m.FrameLimit = frames;
    m.front.present.Clock = VirtualPresentClock(&m.front.VirtualNow);
    // As in kivo-headless: the sound engines without a device.
    StartSoundEngines(m.sound, &m.settings, SoundRate);
    int status = 0;
    if (SetUpMachine(m)) {
        const auto start = std::chrono::steady_clock::now();
        RunMachine(m);
        const double host =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double emulated = double(m.LinesRun) * m.settings.LineCycles / 3579545.0;
        std::printf("machine: C-BIOS MSX2, %lld frames, emulated %.2f s, host %.3f s, "
                    "speed %.1fx real time\n",
                    static_cast<long long>(m.FramesRun), emulated, host, emulated / host);
        // A state file of the machine as it stands, sound engines (with the MSX-AUDIO's 256 KB
        // sample memory) included: the pause the save and load commands cause.
        const int rounds = 20;
        bool ok = true;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; i++) ok = SaveState(m, "bench.sta") && ok;
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; i++) ok = LoadState(m, "bench.sta") && ok;
        auto t2 = std::chrono::steady_clock::now();
        auto ms = [&](auto a, auto b) {
            return std::chrono::duration<double, std::milli>(b - a).count() / rounds;
        };
        std::printf("state: %s, %lld bytes, save %.2f ms, load %.2f ms\n", ok ? "ok" : "FAILED",
                    static_cast<long long>(fs::file_size("bench.sta", ec)), ms(t0, t1), ms(t1, t2));
        if (!ok) status = 1;
    } else {
        status = 1;
    }
    StopMachine(m);
    StopSoundEngines(m.sound);
    fs::current_path(old);
    fs::remove_all(dir, ec);
    return status;
}
