// The FM engines' block renders against their single steps under random register programs:
// writes between blocks of random length, as the mix sees them, through whatever the writes
// bring about (slow and fast envelopes, feedback, LFOs, rhythm mode, key-offs, the ADPCM unit).
// The block paths take many shortcuts (stretches, runs counted to the next envelope change,
// sleeping and settled channels); a shortcut that is right for the hand-made cases and wrong
// for some other mix of values shows here as a sample or a saved byte that differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sound/opll/opll.h"
#include "sound/output/sound.h"
#include "sound/y8950/y8950.h"

namespace {

// Fixed seeds: the same programs on every build and host (the engine's raw output, no
// distribution, whose results the standard leaves to the library).
struct Program {
    std::mt19937 random;
    explicit Program(uint32_t seed) : random(seed) {}
    uint32_t Below(uint32_t n) { return random() % n; }
    uint8_t Byte() { return uint8_t(random()); }
    // Mostly short blocks, some as long as the mix's, a few longer.
    int BlockLength() {
        const uint32_t kind = Below(8);
        return kind < 5   ? 1 + int(Below(80))
               : kind < 7 ? 1 + int(Below(512))
                          : 1 + int(Below(4000));
    }
};

// Runs the program: before each block up to six writes (each to both chips), then the block
// rendered on one chip and stepped on the other; the samples and the saved images compared.
template <class Chip, class Write, class Render, class Step, class Save>
void RunProgram(Program& p, Chip& blocks, Chip& steps, int samples, Write write, Render render,
                Step step, Save save) {
    int done = 0;
    for (int block = 0; done < samples; block++) {
        for (uint32_t k = p.Below(7); k > 0; k--) write(p);
        const int n = p.BlockLength();
        std::vector<int16_t> rendered(size_t(n) + 1, 0x5A5A), single(static_cast<size_t>(n));
        render(blocks, rendered.data(), n);
        for (int16_t& v : single) v = step(steps);
        ASSERT_EQ(rendered[size_t(n)], 0x5A5A) << "block " << block; // nothing past the block
        rendered.pop_back();
        ASSERT_EQ(rendered, single) << "block " << block << " of " << n << " samples";
        ASSERT_EQ(save(blocks), save(steps)) << "block " << block << " of " << n << " samples";
        done += n;
    }
}

TEST(RenderProgramsTest, Y8950BlocksAreItsSingleSteps) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Program p(seed);
        Y8950State* a = Y8950Create(Y8950_KIND, SoundChipClock, 22050, 4);
        Y8950State* b = Y8950Create(Y8950_KIND, SoundChipClock, 22050, 4);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const uint8_t slots[18] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
        auto write = [&](Program& q) {
            uint8_t reg;
            const uint32_t kind = q.Below(16);
            if (kind < 5) {
                reg = uint8_t(0xB0 + q.Below(9)); // key on/off and block
            } else if (kind < 12) {
                reg = uint8_t(0x20 + 0x20 * q.Below(4) + slots[q.Below(18)]); // operators
            } else if (kind < 14) {
                reg = uint8_t(0xA0 + (q.Below(2) ? 0x20 : 0) + q.Below(9)); // fnum, connection
            } else if (kind < 15) {
                reg = 0xBD; // depths, rhythm mode and the drums' keys
            } else {
                reg = uint8_t(0x02 + q.Below(0x11)); // timers, ADPCM control and data
            }
            const uint8_t value = q.Byte();
            for (Y8950State* c : {a, b}) {
                Y8950WritePort(*c, 0, reg);
                Y8950WritePort(*c, 1, value);
            }
        };
        auto save = [](const Y8950State* c) {
            std::vector<uint8_t> image(Y8950SaveState(*c, nullptr));
            Y8950SaveState(*c, image.data());
            return image;
        };
        RunProgram(
            p, a, b, 120000, write,
            [](Y8950State* c, int16_t* out, int n) { Y8950Render(*c, out, n); },
            [](Y8950State* c) { return Y8950NextSample(*c); }, save);
        Y8950Destroy(a);
        Y8950Destroy(b);
    }
}

TEST(RenderProgramsTest, OpllBlocksAreItsSingleSteps) {
    OpllBuildTables(SoundChipClock, 22050);
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Program p(seed);
        OpllState* a = OpllCreate();
        OpllState* b = OpllCreate();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        for (OpllState* c : {a, b}) {
            OpllResetChip(c);
            OpllLoadPatchSet(*c);
        }
        auto write = [&](Program& q) {
            unsigned reg;
            const uint32_t kind = q.Below(16);
            if (kind < 5) {
                reg = 0x20 + q.Below(9); // key, sustain, block
            } else if (kind < 9) {
                reg = q.Below(8); // the user instrument
            } else if (kind < 12) {
                reg = 0x30 + q.Below(9); // instrument and volume
            } else if (kind < 15) {
                reg = 0x10 + q.Below(9); // fnum
            } else {
                reg = 0x0E; // rhythm mode and the drums' keys
            }
            const uint8_t value = q.Byte();
            for (OpllState* c : {a, b}) OpllWriteRegister(*c, reg, value);
        };
        auto save = [](const OpllState* c) {
            std::vector<uint8_t> image(OpllSaveState(*c, nullptr));
            OpllSaveState(*c, image.data());
            return image;
        };
        RunProgram(
            p, a, b, 120000, write,
            [](OpllState* c, int16_t* out, int n) { OpllRender(*c, out, n); },
            [](OpllState* c) { return OpllNextSample(*c); }, save);
        OpllDestroy(a);
        OpllDestroy(b);
    }
}

} // namespace
