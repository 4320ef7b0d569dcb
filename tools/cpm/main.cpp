// kivo-cpm: runs a CP/M program on the Z80 core.
//   kivo-cpm [--stats] FILE.COM
// Exit status 0 when the program warm-boots, 2 when the file cannot be run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/cpm/cpm.h"

// Reads the whole image first, lets CpmLoad lay out RAM and reset the CPU, then times CpmRun
// alone. Messages and statistics go to stderr, apart from the program's console output on stdout.
int main(int argc, char** argv) {
    bool stats = false;
    const char* file = nullptr;
    // A second file name clears file and moves i to argc, so the loop ends and the usage check
    // catches it.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--stats") == 0)
            stats = true;
        else if (!file)
            file = argv[i];
        else
            file = nullptr, i = argc; // more than one file: usage
    }
    if (!file) {
        std::fprintf(stderr, "usage: kivo-cpm [--stats] FILE.COM\n");
        return 2;
    }
    FILE* f = std::fopen(file, "rb");
    if (!f) {
        std::fprintf(stderr, "kivo-cpm: cannot open %s\n", file);
        return 2;
    }
    std::vector<uint8_t> image;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        image.insert(image.end(), buf, buf + n);
        // The limit is 0xFE00 - 0x0100 = 64768 bytes, so full reads stop after 16 blocks (65536
        // bytes) and CpmLoad refuses the image.
        if (image.size() > static_cast<size_t>(kCpmMaxProgram)) break;
    }
    // fread returns 0 at end of file and on error alike; ferror tells them apart and needs the
    // stream still open.
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        std::fprintf(stderr, "kivo-cpm: cannot read %s\n", file);
        return 2;
    }
    // make_unique zeroes the bus, and CpmLoad turns the null Out into stdout and the zero Slice
    // into 65536.
    auto bus = std::make_unique<CpmBus>();
    CpuState cpu;
    if (!CpmLoad(*bus, cpu, image.data(), image.size())) {
        std::fprintf(stderr, "kivo-cpm: %s is too large for the program area (%d bytes at most)\n",
                     file, kCpmMaxProgram);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t tstates = CpmRun(*bus, cpu);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (stats)
        std::fprintf(stderr, "%llu T-states in %.3f s: %.1f million T-states per second\n",
                     static_cast<unsigned long long>(tstates), secs,
                     secs > 0 ? tstates / secs / 1e6 : 0.0);
    return 0;
}
