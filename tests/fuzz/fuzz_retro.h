// Seeded damaged states for the libretro core's retro_unserialize, through the tests' own front
// end (tests/libretro/frontend.h): a real state of a running game, changed anywhere, in the
// state file's image, or in the core's extension with its CRC made to match again, so that the
// checks of every counter and index decide. A refused state must leave the core exactly as it
// was; an accepted one must run on (the sanitizer builds catch what goes wrong inside).
#pragma once

#include <string>
#include <vector>
#include <zlib.h>

#include "core/state.h"
#include "tests/fuzz/fuzz_random.h"
#include "tests/libretro/frontend.h"

namespace fuzz {

// The core with a game loaded and run for a while, and a state of it.
struct RetroBase {
    TestFrontEnd f;
    std::vector<uint8_t> state;
    size_t extension = 0; // where the core's extension begins: after the state file's image

    // The core file, the game, the system folder (empty: C-BIOS stands in).
    bool Start(const std::string& core, const std::string& game, const std::string& system) {
        if (!f.Open(core)) return false;
        f.systemDir = system;
        f.Start();
        if (!f.Load(game)) return false;
        f.Run(220);
        state = f.Serialize();
        // 8 RAM pages and 8 VRAM pages: the core's MSX2.
        extension = STATE_FIXED_SIZE + 2 * 8 * 0x4000;
        return state.size() > extension + 8;
    }
    ~RetroBase() {
        if (f.api.handle) f.Stop();
    }
};

inline std::string RetroFail(const char* what, uint64_t seed) {
    return std::string(what) + " (seed " + std::to_string(seed) + ")";
}

inline std::string RetroStateCase(RetroBase& base, uint64_t seed, int frames) {
    Rng r(seed);
    std::vector<uint8_t> d = base.state;
    const size_t ext = base.extension;
    bool reseal = false;
    switch (r.Below(4)) {
    case 0: // the run block and the counters after it, with a matching CRC
        for (int i = int(1 + r.Below(6)); i > 0; i--) {
            const size_t at = ext + 4 + r.Below(uint32_t(RUN_BLOCK_SIZE + 48));
            d[at] = r.OneIn(3) ? r.Byte() : d[at] ^ uint8_t(1 << r.Below(8));
        }
        reseal = true;
        break;
    case 1: // whole words of the extension set to edge values, with a matching CRC
        for (int i = int(1 + r.Below(4)); i > 0; i--) {
            static const uint32_t Edge[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x31313131};
            const size_t at = ext + 4 + 4 * r.Below(uint32_t((d.size() - ext - 8) / 4));
            const uint32_t v = r.Pick(Edge);
            std::memcpy(&d[at], &v, 4);
        }
        reseal = true;
        break;
    case 2: // the CPU record and the machine block of the state file's image
        for (int i = int(1 + r.Below(24)); i > 0; i--)
            d[16 + r.Below(STATE_FIXED_SIZE - 16)] = r.OneIn(2) ? r.Byte() : 0xFF;
        break;
    default: // anything at all
        Mutate(r, d, 0);
        break;
    }
    if (reseal && d.size() == base.state.size()) {
        const uint32_t crc = uint32_t(crc32(0, &d[ext], uInt(d.size() - 4 - ext)));
        std::memcpy(&d[d.size() - 4], &crc, 4);
    }
    const std::vector<uint8_t> before = base.f.Serialize();
    const bool loaded = base.f.api.unserialize(d.data(), d.size());
    if (!loaded && base.f.Serialize() != before) return RetroFail("a refused state changed", seed);
    base.f.Run(frames);
    // The next case starts from the good state again.
    if (!base.f.api.unserialize(base.state.data(), base.state.size()))
        return RetroFail("the good state was refused", seed);
    return "";
}

} // namespace fuzz
