// Runs the libretro core on the test cartridge for a number of frames (3000 by default) and
// reports the host time per retro_run and the speed as a multiple of real time (the machine
// runs C-BIOS's MSX2 at 50 frames a second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/libretro/frontend.h"

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 3000;
    if (frames <= 0) {
        std::fprintf(stderr, "%s: bad frame count '%s'\n", argv[0], argv[1]);
        return 2;
    }
    TestFrontEnd f;
    if (!f.Open(KIVO_BINARY_DIR "/kivo_libretro.so")) {
        std::fprintf(stderr, "%s: %s\n", argv[0], f.error.c_str());
        return 1;
    }
    f.systemDir = "/nonexistent"; // C-BIOS stands in
    f.Start();
    if (!f.Load(KIVO_ASM_DIR "/libretro_retro_cart.bin")) {
        std::fprintf(stderr, "%s: the core did not load the cartridge\n", argv[0]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    f.Run(static_cast<int>(frames));
    const double host =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perFrame = host / double(frames);
    const double fps = f.avInfo.timing.fps;
    const auto saveStart = std::chrono::steady_clock::now();
    const std::vector<uint8_t> state = f.Serialize();
    const bool restored = f.api.unserialize(state.data(), state.size());
    const double save =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count();
    std::printf("frames %ld, host %.3f s, %.1f us per retro_run, speed %.2fx real time at %.2f "
                "fps, %zu sample frames; state %zu bytes, save and restore %.0f us%s\n",
                frames, host, perFrame * 1e6, (1.0 / fps) / perFrame, fps, f.sound.size() / 2,
                state.size(), save * 1e6, restored ? "" : " (restore FAILED)");
    f.Stop();
    return 0;
}
