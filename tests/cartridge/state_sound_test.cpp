// The sound block of state files on a machine assembled by hand with the sound engines: where it
// sits, what a file without it does, and that damage refuses the file while what the program
// does not know is skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "cart_fixture.h"
#include "core/soundstate.h"
#include "core/state.h"
#include "sound/opll/opll.h"
#include "sound/output/sound.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"
#include "sound/y8950/y8950.h"

namespace {

struct SoundStateFixture : ::testing::Test {
    ScratchDir dir;
    BareMachine bm;
    Machine& m = bm.m;
    std::string file = dir.File("game.sta");
    const size_t blockAt = STATE_FIXED_SIZE + 2 * 8 * 0x4000; // after RAM and VRAM

    void SetUp() override {
        ASSERT_TRUE(bm.Insert(dir, NumberedImage(16), 0, MAPPER_ASCII8));
        StartSoundEngines(m.sound, &m.settings, SoundRate);
        ASSERT_NE(m.sound.psg, nullptr);
        ASSERT_NE(m.sound.scc, nullptr);
        // A tone, noise and a running envelope on the PSG; a waveform on the SCC.
        const uint8_t psg[][2] = {{0, 200}, {2, 77}, {3, 1},   {6, 9},    {7, 0xB4},
                                  {8, 12},  {9, 16}, {11, 40}, {13, 0x0E}};
        for (const auto& r : psg) PsgWriteRegister(*m.sound.psg, r[0], r[1]);
        for (int i = 0; i < 32; i++)
            SccWriteMemory(*m.sound.scc, uint16_t(0x9800 + i), uint8_t(i * 8 - 128));
        SccWriteMemory(*m.sound.scc, 0x9880, 150);
        SccWriteMemory(*m.sound.scc, 0x988A, 15);
        SccWriteMemory(*m.sound.scc, 0x98C0, 0x40); // the waveform rotates
        // An FM note with feedback on the MSX-AUDIO, and a repeating ADPCM sample from its memory.
        ASSERT_NE(m.sound.audio, nullptr);
        const uint8_t fm[][2] = {{0x20, 0x01}, {0x23, 0x02}, {0x40, 0x10}, {0x43, 0x00},
                                 {0x60, 0xF4}, {0x63, 0xF4}, {0x80, 0x22}, {0x83, 0x22},
                                 {0xC0, 0x0E}, {0xA0, 0x80}, {0xB0, 0x32}, {0x07, 0x01},
                                 {0x09, 0x00}, {0x0A, 0x00}, {0x0B, 0xFF}, {0x0C, 0x00}};
        for (const auto& r : fm) Audio(r[0], r[1]);
        for (int i = 0; i < 1024; i++) Audio(0x0F, uint8_t(i * 37 + (i >> 3)));
        for (const auto& r :
             {std::array<uint8_t, 2>{0x10, 0x00}, {0x11, 0x20}, {0x12, 0xFF}, {0x07, 0x90}})
            Audio(r[0], r[1]);
        ASSERT_TRUE(m.sound.audio->adpcm.playing);
        // MSX-MUSIC: a user instrument on channel 0, a built-in one on channel 1, and drums.
        ASSERT_NE(m.sound.opll, nullptr);
        const uint8_t opll[][2] = {
            {0x00, 0x21}, {0x01, 0x21}, {0x02, 0x1A}, {0x03, 0x07}, {0x04, 0xF4}, {0x05, 0xF4},
            {0x06, 0x22}, {0x07, 0x22}, {0x30, 0x10}, {0x10, 0x80}, {0x20, 0x1A}, {0x31, 0x30},
            {0x11, 0x50}, {0x21, 0x18}, {0x36, 0x01}, {0x37, 0x11}, {0x38, 0x11}, {0x16, 0x20},
            {0x26, 0x05}, {0x17, 0x50}, {0x27, 0x05}, {0x18, 0xC0}, {0x28, 0x01}, {0x0E, 0x3F}};
        for (const auto& r : opll) OpllWriteRegister(*m.sound.opll, r[0], r[1]);
        Mix(1000);
    }
    void TearDown() override { StopSoundEngines(m.sound); }

    void Audio(uint8_t reg, uint8_t value) {
        Y8950WritePort(*m.sound.audio, 0, reg);
        Y8950WritePort(*m.sound.audio, 1, value);
    }
    std::vector<uint8_t> Mix(int frames) {
        std::vector<uint8_t> out(size_t(frames) * 4);
        MixAudio(&m.sound, out.data(), int(out.size()));
        return out;
    }
    // What the state file holds of the engines.
    std::vector<uint8_t> Engines() {
        std::vector<uint8_t> v(PsgSaveState(*m.sound.psg, nullptr));
        PsgSaveState(*m.sound.psg, v.data());
        std::vector<uint8_t> s(SccSaveState(*m.sound.scc, nullptr));
        SccSaveState(*m.sound.scc, s.data());
        v.insert(v.end(), s.begin(), s.end());
        std::vector<uint8_t> o(OpllSaveState(*m.sound.opll, nullptr));
        OpllSaveState(*m.sound.opll, o.data());
        v.insert(v.end(), o.begin(), o.end());
        std::vector<uint8_t> y(Y8950SaveState(*m.sound.audio, nullptr));
        Y8950SaveState(*m.sound.audio, y.data());
        v.insert(v.end(), y.begin(), y.end());
        return v;
    }
    // Loads `data` (written plainly); returns whether it loaded and whether the engines stayed.
    std::pair<bool, bool> Load(const std::vector<uint8_t>& data) {
        WriteFile(dir.File("x.sta"), data);
        const std::vector<uint8_t> before = Engines();
        const bool loaded = LoadState(m, dir.File("x.sta").c_str());
        return {loaded, Engines() == before};
    }
    // The saved file up to the end of its sound block: the run block that follows is left out,
    // as in a file of a program that wrote no run block.
    std::vector<uint8_t> SoundFile() {
        std::vector<uint8_t> f = ReadGzFile(file);
        f.resize(f.size() - RUN_BLOCK_SIZE);
        return f;
    }
    static void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (8 * i));
    }
    static uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
        return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
    }
};

TEST_F(SoundStateFixture, TheEnginesComeBackAndTheBlockFollowsTheVram) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    const std::vector<uint8_t> saved = Engines();
    const std::vector<uint8_t> next = Mix(3000);
    ASSERT_NE(Engines(), saved);
    ASSERT_TRUE(LoadState(m, file.c_str()));
    EXPECT_EQ(Engines(), saved);
    EXPECT_EQ(Mix(3000), next);

    // The block: a header, then one section per engine with its tag, version and image size.
    const std::vector<uint8_t> f = ReadGzFile(file);
    const struct {
        const char* tag;
        uint8_t version;
        size_t size;
    } sections[] = {{"PSG ", 1, PsgSaveState(*m.sound.psg, nullptr)},
                    {"SCC ", 2, SccSaveState(*m.sound.scc, nullptr)},
                    {"OPLL", 1, OpllSaveState(*m.sound.opll, nullptr)},
                    {"Y895", 1, Y8950SaveState(*m.sound.audio, nullptr)}};
    size_t at = blockAt + 12;
    for (const auto& sec : sections) {
        SCOPED_TRACE(sec.tag);
        EXPECT_EQ(0, std::memcmp(&f[at], sec.tag, 4));
        const uint8_t version[4] = {sec.version, 0, 0, 0};
        EXPECT_EQ(0, std::memcmp(&f[at + 4], version, 4));
        EXPECT_EQ(Get32(f, at + 8), sec.size);
        at += 12 + sec.size;
    }
    EXPECT_EQ(at + RUN_BLOCK_SIZE, f.size()); // the run block closes the file
    EXPECT_EQ(0, std::memcmp(&f[at], RUN_BLOCK_MAGIC, 4));
    EXPECT_EQ(0, std::memcmp(&f[blockAt], "SND\x1A\x01\x00\x04\x00", 8));
    EXPECT_EQ(Get32(f, blockAt + 8), at - blockAt - 12);

    // A file of an older program ends after the VRAM: it loads and leaves the engines alone.
    Mix(500);
    EXPECT_EQ(Load(std::vector<uint8_t>(f.begin(), f.begin() + long(blockAt))),
              std::make_pair(true, true));
    // A machine without engines loads the file all the same.
    StopSoundEngines(m.sound);
    EXPECT_TRUE(LoadState(m, file.c_str()));
}

TEST_F(SoundStateFixture, DamagedBlocksRefuseTheFile) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    const std::vector<uint8_t> f = SoundFile();
    const size_t psg = PsgSaveState(*m.sound.psg, nullptr);
    Mix(700); // the engines now differ from the file
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&, size_t blockAt, size_t psg);
    } cases[] = {
        {"cut in the header", [](auto& d, size_t at, size_t) { d.resize(at + 7); }},
        {"cut in a section", [](auto& d, size_t, size_t) { d.pop_back(); }},
        {"block longer than the file",
         [](auto& d, size_t at, size_t) { Put32(d, at + 8, Get32(d, at + 8) + 1); }},
        {"absurd block length", [](auto& d, size_t at, size_t) { Put32(d, at + 8, 0xFFFFFFF0); }},
        {"one section more than there are", [](auto& d, size_t at, size_t) { d[at + 6]++; }},
        {"image shorter than the engine's",
         [](auto& d, size_t at, size_t n) {
             // A well-framed block whose PSG image lacks its last byte.
             Put32(d, at + 20, uint32_t(n - 1));
             d.erase(d.begin() + long(at + 24 + n - 1));
             Put32(d, at + 8, Get32(d, at + 8) - 1);
         }},
        {"section running past the block",
         [](auto& d, size_t at, size_t n) { Put32(d, at + 20, uint32_t(n + 100)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> d = f;
        c.damage(d, blockAt, psg);
        const std::vector<uint8_t> ram(m.mem.RamBuffer, m.mem.RamBuffer + 8 * 0x4000);
        EXPECT_EQ(Load(d), std::make_pair(false, true));
        EXPECT_EQ(0, std::memcmp(ram.data(), m.mem.RamBuffer, ram.size()));
    }
}

TEST_F(SoundStateFixture, WhatThisProgramDoesNotKnowIsSkipped) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    const std::vector<uint8_t> f = SoundFile();
    const std::vector<uint8_t> saved = Engines();
    const size_t psg = PsgSaveState(*m.sound.psg, nullptr);
    const std::vector<uint8_t> restSaved(saved.begin() + long(psg), saved.end());
    auto part = [&](bool ofScc) {
        const std::vector<uint8_t> e = Engines();
        return ofScc ? std::vector<uint8_t>(e.begin() + long(psg), e.end())
                     : std::vector<uint8_t>(e.begin(), e.begin() + long(psg));
    };

    // A chip this program does not have, in front of the others: skipped, the rest loads.
    std::vector<uint8_t> d = f;
    const uint8_t future[] = {'F', 'U', 'T', 'R', 1, 0, 0, 0, 3, 0, 0, 0, 7, 8, 9};
    d.insert(d.begin() + long(blockAt + 12), future, future + sizeof future);
    d[blockAt + 6]++;
    Put32(d, blockAt + 8, Get32(d, blockAt + 8) + sizeof future);
    Mix(700);
    EXPECT_EQ(Load(d).first, true);
    EXPECT_EQ(Engines(), saved);

    // A later version of the PSG's image: the PSG stays, the other engines load.
    d = f;
    d[blockAt + 16] = 2;
    Mix(700);
    const std::vector<uint8_t> psgNow = part(false);
    EXPECT_EQ(Load(d).first, true);
    EXPECT_EQ(part(false), psgNow);
    EXPECT_EQ(part(true), restSaved);

    // The SCC's image as the program before wrote it (version 1, without the dividers) loads.
    d = f;
    const size_t sccAt = blockAt + 12 + 12 + psg;
    ASSERT_EQ(0, std::memcmp(&d[sccAt], "SCC \x02", 5));
    const size_t sccSize = SccSaveState(*m.sound.scc, nullptr);
    ASSERT_TRUE(LoadState(m, file.c_str())); // the engines as saved, to take the older image of
    std::vector<uint8_t> older(SccSaveState(*m.sound.scc, nullptr, 1));
    SccSaveState(*m.sound.scc, older.data(), 1);
    d[sccAt + 4] = 1;
    Put32(d, sccAt + 8, uint32_t(older.size()));
    d.erase(d.begin() + long(sccAt + 12), d.begin() + long(sccAt + 12 + sccSize));
    d.insert(d.begin() + long(sccAt + 12), older.begin(), older.end());
    Put32(d, blockAt + 8, uint32_t(d.size() - blockAt - 12));
    Mix(700);
    EXPECT_EQ(Load(d).first, true);
    EXPECT_EQ(Engines(), saved);

    // A later framing of the whole block, or bytes after the VRAM that are no block of ours:
    // the file loads as one without sound.
    for (bool framing : {true, false}) {
        SCOPED_TRACE(framing);
        d = f;
        if (framing)
            d[blockAt + 4] = 2;
        else
            d[blockAt] = 'X';
        Mix(700);
        EXPECT_EQ(Load(d), std::make_pair(true, true));
    }
}

} // namespace
