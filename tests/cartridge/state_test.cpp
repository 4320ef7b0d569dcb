// Emulation state files on a machine assembled by hand: the layout, the round trip, every
// refusal leaving the machine as it was, and saves that fail part-way.
#include <gtest/gtest.h>

#include <cstring>

#include "cart_fixture.h"
#include "core/state.h"
#include "tests/support/as_user.h"

namespace {

// Everything a state file restores, copied out of the machine for comparison.
struct Snapshot {
    std::vector<uint8_t> cpu, ppi, regs, status, ram, vram;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> mem;     // slot registers, per-quarter values, mapper banks
    std::vector<const void*> map; // ReadPage and the cartridge and RAM pages of the slot map
    std::vector<int> vdp;         // latches and derived VDP state
    std::vector<int> latches;

    explicit Snapshot(const Machine& m) {
        auto bytes = [](const void* p, size_t n) {
            auto* b = static_cast<const uint8_t*>(p);
            return std::vector<uint8_t>(b, b + n);
        };
        cpu = bytes(&m.cpu, sizeof m.cpu);
        ppi = bytes(&m.ppi.State, sizeof m.ppi.State);
        regs = bytes(m.vdp.VdpReg, 64);
        status = bytes(m.vdp.VdpStatus, 16);
        ram = bytes(m.mem.RamBuffer, size_t(m.settings.RAMPages) * 0x4000);
        vram = bytes(m.vdp.VRAM, size_t(m.settings.VRAMPages) * 0x4000);
        palette.assign(m.vdp.Palette, m.vdp.Palette + 16);
        mem = {m.mem.PrimarySlotReg, m.mem.SubSlotReg};
        for (int q = 0; q < 4; q++) {
            for (uint8_t v : {m.mem.PrimarySlot[q], m.mem.SubSlot[q], m.mem.PageWritable[q],
                              m.mem.RamMapperReg[q]})
                mem.push_back(v);
            for (uint16_t bank : {m.cart.Slot[0].RomBank[q], m.cart.Slot[1].RomBank[q]}) {
                mem.push_back(static_cast<uint8_t>(bank));
                mem.push_back(static_cast<uint8_t>(bank >> 8));
            }
        }
        for (int p = 0; p < 8; p++) {
            map.push_back(m.mem.ReadPage[p]);
            map.push_back(m.mem.MemMap[1][0][p]);
            map.push_back(m.mem.MemMap[2][0][p]);
            map.push_back(m.mem.MemMap[3][2][p]);
        }
        const Vdp& v = m.vdp;
        vdp = {v.ReadBuffer,  v.PalLatch,    v.CtrlLatch,   v.AccessAddr,     v.CtrlHalf,
               v.PalHalf,     v.AccessWrite, v.VdpIrq,      v.ScrMODE,        int(v.ChrTab),
               int(v.ChrGen), int(v.ColTab), int(v.SprTab), int(v.SprGen),    v.ForeColor,
               v.BorderColor, v.BlinkFore,   v.BlinkBack,   int(v.AccessPage)};
        for (int i = 1; i < 16; i++) vdp.push_back(int(v.PalPixel[i]));
        vdp.push_back(int(v.PalPixel0));
        latches = {m.PsgLatch,
                   m.PsgR15Copy,
                   m.OpllLatch,
                   m.ScanLine,
                   m.ppi.RememberedPortC,
                   m.clock.ClockIndex,
                   m.clock.ClockMode,
                   int(m.kanji.KanjiAddress),
                   m.kanji.KanjiCounter};
    }
    bool operator==(const Snapshot&) const = default;
};

uint32_t Lcg(uint32_t& x) {
    return x = x * 1103515245u + 12345u;
}

// Gives every part of the state a recognisable value.
void Scramble(Machine& m, uint32_t seed) {
    uint32_t x = seed;
    auto* cpu = reinterpret_cast<uint8_t*>(&m.cpu);
    for (size_t i = 0; i < sizeof m.cpu; i++) cpu[i] = static_cast<uint8_t>(Lcg(x) >> 16);
    // The cycle budgets of a running machine stay within a few lines.
    m.cpu.TickPeriod = static_cast<int32_t>(Lcg(x) % 400);
    m.cpu.CyclesLeft = static_cast<int32_t>(Lcg(x) % 400) - 100;
    m.cpu.SavedCycles = static_cast<int32_t>(Lcg(x) % 400);
    for (size_t i = 0; i < size_t(m.settings.RAMPages) * 0x4000; i++)
        m.mem.RamBuffer[i] = static_cast<uint8_t>(Lcg(x) >> 16);
    for (size_t i = 0; i < size_t(m.settings.VRAMPages) * 0x4000; i++)
        m.vdp.VRAM[i] = static_cast<uint8_t>(Lcg(x) >> 16);
    m.ppi.State.Latch[2] = static_cast<uint8_t>(seed);
    m.ppi.RememberedPortC = static_cast<uint8_t>(seed + 1);
    for (int r = 0; r < 24; r++) m.vdp.VdpReg[r] = static_cast<uint8_t>(Lcg(x) >> 16);
    m.vdp.VdpReg[0] = 0x02; // GRAPHIC2: a mode whose tables depend on the registers
    m.vdp.VdpReg[1] = 0x60;
    m.vdp.VdpReg[14] = static_cast<uint8_t>(seed & 7);
    m.vdp.VdpStatus[2] = static_cast<uint8_t>(seed * 5) & 0xFE; // no drawing command running
    for (int i = 0; i < 16; i++) {
        m.vdp.Palette[i] = (Lcg(x) >> 8) & 0xFFFFFF;
        SetPaletteEntry(m.vdp, i, (m.vdp.Palette[i] >> 16) & 0xFF, (m.vdp.Palette[i] >> 8) & 0xFF,
                        m.vdp.Palette[i] & 0xFF);
    }
    SelectScreenMode(m.vdp);
    m.vdp.ForeColor = m.vdp.BlinkFore = m.vdp.VdpReg[7] >> 4;
    m.vdp.BorderColor = m.vdp.BlinkBack = m.vdp.VdpReg[7] & 15;
    m.vdp.AccessPage = m.vdp.VdpReg[14] * 16384u;
    m.vdp.ReadBuffer = static_cast<uint8_t>(seed * 3);
    m.vdp.PalLatch = static_cast<uint8_t>(seed * 7);
    m.vdp.CtrlLatch = static_cast<uint8_t>(seed * 11);
    m.vdp.AccessAddr = static_cast<uint16_t>((seed * 977) & 0x3FFF);
    m.vdp.CtrlHalf = seed & 1;
    m.vdp.PalHalf = seed & 2;
    m.vdp.AccessWrite = seed & 4;
    m.vdp.VdpIrq = seed & 3;
    m.ScanLine = static_cast<int32_t>(seed % 262);
    m.PsgLatch = static_cast<uint8_t>(seed & 15);
    m.PsgR15Copy = static_cast<uint8_t>(seed * 13);
    m.OpllLatch = static_cast<uint8_t>(seed * 17);
    m.clock.ClockIndex = static_cast<uint8_t>(seed % 13);
    m.clock.ClockMode = static_cast<uint8_t>(seed & 3);
    m.kanji.KanjiAddress = (seed * 32) & 0x1FFFF;
    m.kanji.KanjiCounter = static_cast<uint8_t>(seed & 31);
    // Slots: RAM in quarters 0 and 3, cartridges A and B in 1 and 2, mapper pages moved.
    for (int q = 0; q < 4; q++) RamMapperWrite(m.mem, q, static_cast<uint8_t>(seed + q * 3));
    SetSubSlots(m.mem, 0x82);
    SetPrimarySlots(m.mem, static_cast<uint8_t>(0xC3 | 1 << 2 | 2 << 4));
    MemWrite(m, 0x6000, static_cast<uint8_t>(seed + 1)); // slot A (ASCII8) page 0x4000
    MemWrite(m, 0x7000, static_cast<uint8_t>(seed + 2)); // slot A page 0x8000 (not shown)
    MemWrite(m, 0x8000, static_cast<uint8_t>(seed + 3)); // slot B (KONAMI4) page 0x8000
}

struct StateFixture : ::testing::Test {
    ScratchDir dir;
    BareMachine bm;
    Machine& m = bm.m;
    std::string file = dir.File("game.sta");

    void SetUp() override {
        ASSERT_TRUE(bm.Insert(dir, NumberedImage(16), 0, MAPPER_ASCII8));
        ASSERT_TRUE(bm.Insert(dir, NumberedImage(8), 1, MAPPER_KONAMI4));
        Scramble(m, 5);
    }
    // Loads `data` (written plainly) and checks that the machine did not change.
    void ExpectRefused(const std::vector<uint8_t>& data, const char* what) {
        SCOPED_TRACE(what);
        WriteFile(dir.File("bad.sta"), data);
        Snapshot before(m);
        EXPECT_FALSE(LoadState(m, dir.File("bad.sta").c_str()));
        EXPECT_TRUE(Snapshot(m) == before);
    }
};

TEST_F(StateFixture, FileLayoutPutsEveryPartAtItsOffset) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    std::vector<uint8_t> raw = ReadFile(file);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[0], 0x1F); // compressed
    EXPECT_EQ(raw[1], 0x8B);
    std::vector<uint8_t> f = ReadGzFile(file);
    ASSERT_EQ(f.size(), 1816u + 8 * 0x4000 + 8 * 0x4000 + RUN_BLOCK_SIZE);
    EXPECT_EQ(0, std::memcmp(&f[1816 + 16 * 0x4000], "RUN\x1A\x01\x00", 6));
    const uint8_t head[9] = {'S', 'T', 'E', 0x1A, 0x02, 8, 8};
    EXPECT_EQ(0, std::memcmp(f.data(), head, 7));
    uint16_t sum = RomChecksum(m);
    EXPECT_EQ(f[7] | f[8] << 8, sum);
    for (int i = 9; i < 16; i++) EXPECT_EQ(f[i], 0);
    EXPECT_EQ(0, std::memcmp(f.data() + 16, &m.cpu, 76));
    EXPECT_EQ(0, std::memcmp(f.data() + 92, &m.ppi.State, 12));
    EXPECT_EQ(0, std::memcmp(f.data() + 104, m.vdp.VdpReg, 64));
    EXPECT_EQ(0, std::memcmp(f.data() + 168, m.vdp.VdpStatus, 16));
    EXPECT_EQ(f[184 + 4 * 3] | f[185 + 4 * 3] << 8 | f[186 + 4 * 3] << 16, m.vdp.Palette[3]);
    EXPECT_EQ(f[248 + 15], m.PsgR15Copy);
    EXPECT_EQ(f[248 + 70], m.PsgLatch);
    EXPECT_EQ(f[332 + 153], m.OpllLatch);
    for (int i = 248; i < 792; i++)
        if (i != 248 + 15 && i != 248 + 70 && i != 332 + 153) {
            ASSERT_EQ(f[i], 0) << i;
        }
    auto word = [&](int w) {
        const uint8_t* p = f.data() + 792 + 4 * w;
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    EXPECT_EQ(word(0), m.vdp.ReadBuffer);
    EXPECT_EQ(word(3), m.vdp.AccessAddr);
    EXPECT_EQ(word(4), m.vdp.CtrlHalf ? 0u : 1u);
    EXPECT_EQ(word(6), m.vdp.AccessWrite ? 0x40u : 0u);
    EXPECT_EQ(word(8), uint32_t(m.ScanLine));
    EXPECT_EQ(word(9), m.clock.ClockIndex);
    EXPECT_EQ(word(10), m.clock.ClockMode);
    EXPECT_EQ(word(11), m.kanji.KanjiAddress);
    EXPECT_EQ(word(12), m.kanji.KanjiCounter);
    EXPECT_EQ(word(13), m.ppi.RememberedPortC);
    EXPECT_EQ(word(14), m.mem.PrimarySlotReg);
    EXPECT_EQ(word(15), m.mem.SubSlotReg);
    for (int q = 0; q < 4; q++) {
        EXPECT_EQ(word(16 + 6 * q), m.mem.PrimarySlot[q]);
        EXPECT_EQ(word(17 + 6 * q), m.mem.SubSlot[q]);
        EXPECT_EQ(word(18 + 6 * q), m.mem.PageWritable[q]);
        EXPECT_EQ(word(19 + 6 * q), m.mem.RamMapperReg[q]);
        EXPECT_EQ(word(20 + 6 * q), m.cart.Slot[0].RomBank[q]);
        EXPECT_EQ(word(21 + 6 * q), m.cart.Slot[1].RomBank[q]);
    }
    for (int w = 40; w < 256; w++) ASSERT_EQ(word(w), 0u) << w;
    EXPECT_EQ(0, std::memcmp(f.data() + 1816, m.mem.RamBuffer, 8 * 0x4000));
    EXPECT_EQ(0, std::memcmp(f.data() + 1816 + 8 * 0x4000, m.vdp.VRAM, 8 * 0x4000));
}

TEST_F(StateFixture, ChecksumCoversCartridgesMainRomAndSlot31) {
    // Two 8 KB cartridge images of 0xFF-free content, the main ROM and 16 KB of empty space.
    uint32_t sum = 0;
    for (const Cartridge& c : m.cart.Slot)
        for (size_t i = 0; i < (size_t(c.RomMask) + 1) * CART_BLOCK; i++) sum += c.CartRom[i];
    for (int i = 0; i < 0x8000; i++) sum += m.roms.MainRom[i];
    sum += 0x4000 * 0xFF;
    EXPECT_EQ(RomChecksum(m), static_cast<uint16_t>(sum));
}

TEST_F(StateFixture, SaveThenLoadRestoresTheMachine) {
    Snapshot saved(m);
    ASSERT_TRUE(SaveState(m, file.c_str()));
    EXPECT_TRUE(Snapshot(m) == saved); // saving changes nothing
    Scramble(m, 77);
    ASSERT_FALSE(Snapshot(m) == saved);
    ASSERT_TRUE(LoadState(m, file.c_str()));
    EXPECT_TRUE(Snapshot(m) == saved);
    // The mapper goes on from the loaded banks.
    MemWrite(m, 0x6000, 9);
    EXPECT_EQ(MemRead(m.mem, 0x4100), 9);
    EXPECT_EQ(dir.List(), std::vector<std::string>({"a.rom", "b.rom", "game.sta"}));
}

TEST_F(StateFixture, PlainUncompressedFileLoadsToo) {
    Snapshot saved(m);
    ASSERT_TRUE(SaveState(m, file.c_str()));
    WriteFile(dir.File("plain.sta"), ReadGzFile(file));
    Scramble(m, 9);
    ASSERT_TRUE(LoadState(m, dir.File("plain.sta").c_str()));
    EXPECT_TRUE(Snapshot(m) == saved);
}

TEST_F(StateFixture, EveryRefusalLeavesTheMachineUnchanged) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    const std::vector<uint8_t> good = ReadGzFile(file);
    Scramble(m, 31); // the running machine differs from the file
    auto patched = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> f = good;
        f[at] = v;
        return f;
    };
    ExpectRefused({}, "empty");
    ExpectRefused(std::vector<uint8_t>(good.begin(), good.begin() + 10), "short header");
    ExpectRefused(std::vector<uint8_t>(good.begin(), good.begin() + 16), "header only");
    ExpectRefused(std::vector<uint8_t>(good.begin(), good.begin() + 1000), "cut in the block");
    ExpectRefused(std::vector<uint8_t>(good.begin(), good.end() - 1), "one byte short");
    ExpectRefused(patched(0, 'X'), "magic");
    ExpectRefused(patched(3, 0x1B), "magic end");
    ExpectRefused(patched(4, 0x01), "version 1");
    ExpectRefused(patched(4, 0x03), "version 3");
    ExpectRefused(patched(5, 16), "other RAM size");
    ExpectRefused(patched(6, 4), "other VRAM size");
    ExpectRefused(patched(7, static_cast<uint8_t>(good[7] + 1)), "other ROM checksum");
    std::vector<uint8_t> random(good.size());
    uint32_t x = 99;
    for (uint8_t& b : random) b = static_cast<uint8_t>(Lcg(x) >> 16);
    ExpectRefused(random, "random");
    // A compressed file cut short fails inside zlib.
    std::vector<uint8_t> gz = ReadFile(file);
    ExpectRefused(std::vector<uint8_t>(gz.begin(), gz.begin() + gz.size() / 2), "cut gzip");
    gz[gz.size() / 2] ^= 0xFF;
    ExpectRefused(gz, "damaged gzip");
    // Stored without compression, a changed byte inflates without complaint: only the
    // checksum at the end of the stream shows the damage.
    {
        gzFile out = gzopen(dir.File("stored.sta").c_str(), "wb0");
        ASSERT_NE(out, nullptr);
        gzwrite(out, good.data(), static_cast<unsigned>(good.size()));
        gzclose(out);
        std::vector<uint8_t> stored = ReadFile(dir.File("stored.sta"));
        stored[stored.size() - 20000] ^= 0x01; // a VRAM byte
        ExpectRefused(stored, "stored gzip with a changed byte");
        stored = ReadFile(dir.File("stored.sta"));
        stored[stored.size() - 5] ^= 0x01; // the length at the end of the stream
        ExpectRefused(stored, "stored gzip with a wrong length");
    }
    Snapshot before(m);
    EXPECT_FALSE(LoadState(m, dir.File("missing.sta").c_str()));
    EXPECT_TRUE(Snapshot(m) == before);
}

TEST_F(StateFixture, AnotherCartridgeRefusesButAnotherMapperTypeLoads) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    {
        BareMachine other;
        std::vector<uint8_t> img = NumberedImage(16);
        img[0x3000] ^= 1;
        ASSERT_TRUE(other.Insert(dir, img, 0, MAPPER_ASCII8));
        ASSERT_TRUE(other.Insert(dir, NumberedImage(8), 1, MAPPER_KONAMI4));
        EXPECT_FALSE(LoadState(other.m, file.c_str()));
    }
    {
        BareMachine without; // no cartridges at all
        EXPECT_FALSE(LoadState(without.m, file.c_str()));
    }
    BareMachine same;
    ASSERT_TRUE(same.Insert(dir, NumberedImage(16), 0, MAPPER_KONAMI5));
    ASSERT_TRUE(same.Insert(dir, NumberedImage(8), 1, MAPPER_KONAMI4));
    EXPECT_TRUE(LoadState(same.m, file.c_str()));
    EXPECT_EQ(same.m.cart.Slot[0].RomBank[0], m.cart.Slot[0].RomBank[0]);
}

TEST_F(StateFixture, LoadRebuildsPointersFromTheRegistersOnly) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    std::vector<uint8_t> f = ReadGzFile(file);
    auto setWord = [&](int w, uint32_t v) {
        for (int i = 0; i < 4; i++) f[792 + 4 * w + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Values the registers hold but the hardware decodes only in part: mapper pages and banks
    // are masked, and a write flag on a quarter that shows ROM does not stick.
    setWord(16 + 6 * 1, 1);    // quarter 1: slot 1
    setWord(18 + 6 * 1, 1);    // claims quarter 1 is writable
    setWord(19 + 6 * 0, 0xFE); // RAM page 0xFE & 7
    setWord(20 + 6 * 0, 0x35); // bank 0x35 & 15
    WriteFile(dir.File("odd.sta"), f);
    ASSERT_TRUE(LoadState(m, dir.File("odd.sta").c_str()));
    EXPECT_EQ(m.mem.PrimarySlot[1], 1);
    EXPECT_EQ(m.mem.PageWritable[1], 0);
    EXPECT_EQ(m.mem.RamMapperReg[0], 6);
    EXPECT_EQ(m.mem.MemMap[3][2][0], m.mem.RamBuffer + 6 * 0x4000);
    EXPECT_EQ(m.cart.Slot[0].RomBank[0], 5);
    EXPECT_EQ(bm.CpuBlock(0, 2), 5);
    uint8_t rom = m.cart.Slot[0].CartRom[5 * CART_BLOCK + 0x10];
    MemWrite(m, 0x4010, 0xEE);
    EXPECT_EQ(m.cart.Slot[0].CartRom[5 * CART_BLOCK + 0x10], rom);
}

// Cartridge A keeps its high bits in words 40 to 43, B in 44 to 47.
TEST(StateFile, BanksAbove255KeepTheirHighBitsInWords40To47) {
    for (int slot : {0, 1}) {
        SCOPED_TRACE(slot ? "slot B" : "slot A");
        ScratchDir dir;
        const std::string file = dir.File("big.sta");
        BareMachine bm;
        ASSERT_TRUE(bm.Insert(dir, NumberedImage(512), slot, MAPPER_ASCII16)); // 4 MB
        SetPrimarySlots(bm.m.mem, slot ? 0xAA : 0x55);
        MemWrite(bm.m, 0x6000, 3);
        MemWrite(bm.m, 0x7000, 253); // blocks 506 and 507
        ASSERT_TRUE(SaveState(bm.m, file.c_str()));
        std::vector<uint8_t> f = ReadGzFile(file);
        auto word = [&](int w) {
            const uint8_t* p = f.data() + 792 + 4 * w;
            return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
        };
        const uint32_t low[4] = {6, 7, 506 & 0xFF, 507 & 0xFF}, high[4] = {0, 0, 1, 1};
        const int highWords = slot ? 44 : 40, otherWords = slot ? 40 : 44;
        for (int q = 0; q < 4; q++) {
            EXPECT_EQ(word((slot ? 21 : 20) + 6 * q), low[q]) << q;
            EXPECT_EQ(word(highWords + q), high[q]) << q;
            EXPECT_EQ(word(otherWords + q), 0u) << q; // the other slot is empty
        }

        BareMachine back;
        ASSERT_TRUE(back.Insert(dir, NumberedImage(512), slot, MAPPER_ASCII16));
        ASSERT_TRUE(LoadState(back.m, file.c_str()));
        const int want[4] = {6, 7, 506, 507};
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(back.m.cart.Slot[slot].RomBank[p], want[p]);
            EXPECT_EQ(back.CpuBlock(slot, 2 + p), want[p]);
        }

        // A file without the high words (as older versions wrote them) keeps the low bits.
        for (int w = highWords; w < highWords + 4; w++) std::fill_n(f.begin() + 792 + 4 * w, 4, 0);
        WriteFile(dir.File("old.sta"), f);
        ASSERT_TRUE(LoadState(back.m, dir.File("old.sta").c_str()));
        EXPECT_EQ(back.m.cart.Slot[slot].RomBank[2], 506 & 0xFF);
        EXPECT_EQ(back.CpuBlock(slot, 5), 507 & 0xFF);
    }
}

TEST_F(StateFixture, GameMaster2SramSelectionSurvivesAndOlderFilesLoadAsBefore) {
    for (uint8_t select : {0x30, 0x10}) {
        SCOPED_TRACE(select);
        BareMachine gm;
        ASSERT_TRUE(gm.Insert(dir, NumberedImage(16), 1, MAPPER_GMASTER2));
        GmSramLoad(gm.m, dir.Path().c_str());
        SetPrimarySlots(gm.m.mem, 0xAA);
        MemWrite(gm.m, 0xA000, select);
        ASSERT_EQ(gm.m.cart.Slot[1].RomBank[3], GM2_SRAM_SHOWN);
        const uint8_t* shown = gm.m.mem.ReadPage[5];
        ASSERT_TRUE(SaveState(gm.m, file.c_str()));
        MemWrite(gm.m, 0xA000, 0x03); // the ROM again before the load
        ASSERT_TRUE(LoadState(gm.m, file.c_str()));
        EXPECT_EQ(gm.m.cart.Slot[1].RomBank[3], GM2_SRAM_SHOWN);
        EXPECT_EQ(gm.m.mem.ReadPage[5], shown);
        // Writes reach the SRAM bank that was selected.
        MemWrite(gm.m, 0xB123, 0x5C);
        EXPECT_EQ(gm.m.mem.ReadPage[5][0x0123], 0x5C);
        EXPECT_EQ(gm.m.GmSram[(select & 0x20 ? 0x2000 : 0) + 0x1123], 0x5C);
        EXPECT_TRUE(gm.m.GmSramDirty);

        // A file of an older program holds no selection: the 0xFF bank entry comes back as
        // the last ROM block, as it always did.
        std::vector<uint8_t> old = ReadGzFile(file);
        std::fill(old.begin() + 792 + 48 * 4, old.begin() + 792 + 56 * 4, 0);
        WriteGzFile(dir.File("old.sta"), old);
        ASSERT_TRUE(LoadState(gm.m, dir.File("old.sta").c_str()));
        EXPECT_EQ(gm.m.cart.Slot[1].RomBank[3], 15);
        EXPECT_EQ(gm.CpuBlock(1, 5), 15);
    }
}

// HMMV over the whole GRAPHIC4 screen: still running after its start.
void StartLongFill(Machine& m, uint8_t colour) {
    VdpWriteRegister(m, 0, 0x06);
    VdpWriteRegister(m, 1, 0x40);
    const uint8_t regs[10] = {0, 0, 0, 0, 0, 1, 212, 0, colour, 0}; // DX, DY, NX 256, NY, CLR, ARG
    for (int i = 0; i < 10; i++) VdpWriteRegister(m, 36 + i, regs[i]);
    VdpWriteRegister(m, 46, 0xC0);
}

TEST_F(StateFixture, ADrawingCommandGoesOnFromWhereItWasSaved) {
    VdpWriteRegister(m, 0, 0x06); // GRAPHIC4, where the engine draws
    StartLongFill(m, 0x22);
    for (int line = 0; line < 3; line++) CommandStep(m.vdp);
    ASSERT_TRUE(SaveState(m, file.c_str()));
    const VdpCommand saved = m.vdp.Command;
    for (int line = 0; line < 2000; line++) CommandStep(m.vdp);
    const Snapshot finished(m);
    ASSERT_TRUE(LoadState(m, file.c_str()));
    EXPECT_EQ(0, std::memcmp(&m.vdp.Command, &saved, sizeof saved));
    EXPECT_TRUE(m.vdp.VdpStatus[2] & 0x01);
    for (int line = 0; line < 2000; line++) CommandStep(m.vdp);
    EXPECT_TRUE(Snapshot(m) == finished);
}

TEST_F(StateFixture, AFileWithoutTheRunBlockLoadsWithTheEngineIdle) {
    // A file of an older program ends after its sound block (here, with no engines, after the
    // VRAM): a fill running when it is loaded draws nothing into the loaded picture.
    VdpWriteRegister(m, 0, 0x06);
    ASSERT_TRUE(SaveState(m, file.c_str()));
    std::vector<uint8_t> old = ReadGzFile(file);
    old.resize(old.size() - RUN_BLOCK_SIZE);
    WriteGzFile(file, old);
    Snapshot idle(m);
    StartLongFill(m, 0x22);
    ASSERT_NE(m.vdp.Command.CmdHandler, 0);
    ASSERT_TRUE(LoadState(m, file.c_str()));
    for (int line = 0; line < 2000; line++) CommandStep(m.vdp);
    EXPECT_TRUE(Snapshot(m) == idle);
    // Saved while the fill runs: such a file holds no command, so the loaded machine must not
    // report one in progress that nothing would ever end.
    StartLongFill(m, 0x11);
    ASSERT_TRUE(m.vdp.VdpStatus[2] & 0x01);
    ASSERT_TRUE(SaveState(m, file.c_str()));
    old = ReadGzFile(file);
    old.resize(old.size() - RUN_BLOCK_SIZE);
    WriteGzFile(file, old);
    ASSERT_TRUE(LoadState(m, file.c_str()));
    EXPECT_EQ(m.vdp.Command.CmdHandler, 0);
    EXPECT_EQ(m.vdp.VdpStatus[2] & 0x01, 0);
}

// Values no running machine holds are damage: the file is refused and the machine runs on as
// it was. The run block's cases keep its CRC right, so that the range checks decide.
TEST_F(StateFixture, ValuesOutOfTheirRangeRefuseTheFile) {
    VdpWriteRegister(m, 0, 0x06);
    StartLongFill(m, 0x22); // a command running, so that its fields count
    ASSERT_TRUE(SaveState(m, file.c_str()));
    const std::vector<uint8_t> good = ReadGzFile(file);
    const size_t run = good.size() - RUN_BLOCK_SIZE;
    ASSERT_TRUE(CheckRunBlock(&good[run], RUN_BLOCK_SIZE));
    Scramble(m, 31);
    auto put = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    struct Case {
        const char* what;
        size_t at; // offset in the file; at and above `run`: a run block word
        uint32_t value;
    };
    const size_t word0 = 792, cpu = 16, runWord = run + 12;
    const Case cases[] = {
        {"scan line beyond the longest frame", word0 + 4 * 8, 313},
        {"negative scan line", word0 + 4 * 8, 0xFFFFFFFF},
        {"VDP address beyond 14 bits", word0 + 4 * 3, 0x4000},
        {"VDP interrupt lines", word0 + 4 * 7, 4},
        {"clock register index", word0 + 4 * 9, 16},
        {"Kanji address", word0 + 4 * 11, 0x20000},
        {"Kanji counter", word0 + 4 * 12, 32},
        {"primary slot", word0 + 4 * (16 + 6 * 2), 4},
        {"secondary slot", word0 + 4 * (17 + 6 * 3), 7},
        {"Game Master 2 window", word0 + 4 * 48, 3},
        {"line budget", cpu + 52, (1 << 17) + 1},
        {"cycles left", cpu + 56, uint32_t(-(1 << 17) - 1)},
        {"saved cycles", cpu + 60, 0x80000000},
        {"command step opcode", runWord + 4 * 15, 5},
        {"step opcode not the command's", runWord + 4 * 0, 13},
        {"logical operation", runWord + 4 * 1, 16},
        {"colour", runWord + 4 * 2, 256},
        {"coordinate", runWord + 4 * 5, 0x7FFFFFF0},
        {"X step of no pixel or byte", runWord + 4 * 9, 3},
        {"Y step", runWord + 4 * 10, 0},
        {"screen width", runWord + 4 * 11, 1024},
        {"engine budget", runWord + 4 * 16, CommandLineBudget + 1},
        {"display cycles", runWord + 4 * 17, 150},
        {"display flag", runWord + 4 * 18, 2},
        {"frame-skip count", runWord + 4 * 19, 256},
        {"autofire phase", runWord + 4 * 20, 8},
        {"blink count", runWord + 4 * 21, 151},
        {"blink phase", runWord + 4 * 22, 2},
        {"blink colour", runWord + 4 * 23, 16},
        {"sound output carry", runWord + 4 * 25, 300},
        {"row of the first display line", runWord + 4 * 26, 27},
        {"run block CRC", run + RUN_BLOCK_SIZE - 4, 0},
        {"run block length", run + 8, 4 * RUN_WORDS},
        {"fewer words than this program reads", run + 6, RUN_WORDS - 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        if (c.at >= run && c.at < run + 8) {
            f[c.at] = static_cast<uint8_t>(c.value);
            f[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
        } else {
            put(f, c.at, c.value);
        }
        if (c.at >= runWord && c.at < run + RUN_BLOCK_SIZE - 4)
            put(f, run + RUN_BLOCK_SIZE - 4, uint32_t(crc32(0, &f[runWord], 4 * RUN_WORDS)));
        ExpectRefused(f, c.what);
    }
    // A run block of another version is one this program cannot read: skipped, as no block.
    std::vector<uint8_t> later = good;
    later[run + 4] = 2;
    WriteFile(dir.File("later.sta"), later);
    EXPECT_TRUE(LoadState(m, dir.File("later.sta").c_str()));
    EXPECT_EQ(m.vdp.Command.CmdHandler, 0);
}

TEST(StateFile, MachineWith256RamPagesLoadsItsOwnSave) {
    ScratchDir dir;
    BareMachine bm(256, 8);
    bm.m.mem.RamBuffer[255 * 0x4000 + 5] = 0x42;
    ASSERT_TRUE(SaveState(bm.m, dir.File("big.sta").c_str()));
    EXPECT_EQ(ReadGzFile(dir.File("big.sta"))[5], 0); // 256 stored in 8 bits
    bm.m.mem.RamBuffer[255 * 0x4000 + 5] = 0;
    EXPECT_TRUE(LoadState(bm.m, dir.File("big.sta").c_str()));
    EXPECT_EQ(bm.m.mem.RamBuffer[255 * 0x4000 + 5], 0x42);
    BareMachine small(4, 2);
    EXPECT_FALSE(LoadState(small.m, dir.File("big.sta").c_str()));
}

TEST(StateFile, Msx1RecordsSixteenKilobytesOfEmptySpaceForSlot31) {
    BareMachine bm(4, 2);
    uint32_t sum = 0x4000 * 0xFF;
    for (int i = 0; i < 0x8000; i++) sum += bm.m.roms.MainRom[i];
    EXPECT_EQ(RomChecksum(bm.m), static_cast<uint16_t>(sum));
}

TEST_F(StateFixture, ASaveThatFailsPartWayKeepsThePreviousFile) {
    ASSERT_TRUE(SaveState(m, file.c_str()));
    const std::vector<uint8_t> previous = ReadFile(file);
    Scramble(m, 1234); // random RAM and VRAM: the new file is far larger than the limit
    for (rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(40000), rlim_t(previous.size() / 2)}) {
        SCOPED_TRACE(limit);
        EXPECT_FALSE(WithFileSizeLimit(limit, [&] { return SaveState(m, file.c_str()); }));
        EXPECT_EQ(ReadFile(file), previous);
        EXPECT_EQ(dir.List(), std::vector<std::string>({"a.rom", "b.rom", "game.sta"}));
    }
}

TEST_F(StateFixture, ASaveThatCannotReplaceTheTargetKeepsEverything) {
    // The target is a folder: the file is written, but the rename over it fails.
    std::filesystem::create_directory(dir.File("game.sta"));
    EXPECT_FALSE(SaveState(m, file.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_EQ(dir.List(), std::vector<std::string>({"a.rom", "b.rom", "game.sta"}));
    // A folder that does not exist: nothing to write into.
    EXPECT_FALSE(SaveState(m, dir.File("none/game.sta").c_str()));
}

TEST_F(StateFixture, NewFileGetsOrdinaryPermissions) {
    mode_t mask = umask(022);
    ASSERT_TRUE(SaveState(m, file.c_str()));
    umask(mask);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST_F(StateFixture, SavesWhereOnlyTheFileIsWritableAndNeverOverAReadOnlyOne) {
    const std::string folder = dir.File("saves");
    const std::string sta = folder + "/game.sta";
    const Snapshot saved(m);
    EXPECT_AS_ORDINARY_USER(dir.Path(), [&] {
        USER_CHECK(mkdir(folder.c_str(), 0755) == 0);
        WriteFile(sta, std::vector<uint8_t>(600000, 0x5A)); // longer than the new state
        USER_CHECK(chmod(folder.c_str(), 0555) == 0);
        const bool ok = SaveState(m, sta.c_str());
        USER_CHECK(chmod(folder.c_str(), 0755) == 0);
        USER_CHECK(ok);
        Scramble(m, 99);
        USER_CHECK(LoadState(m, sta.c_str()));
        USER_CHECK(Snapshot(m) == saved);
        // Read-only: "not saved", the file as it was.
        const std::vector<uint8_t> before = ReadFile(sta);
        USER_CHECK(chmod(sta.c_str(), 0444) == 0);
        USER_CHECK(!SaveState(m, sta.c_str()));
        USER_CHECK(ReadFile(sta) == before);
        return 0;
    });
}

} // namespace

namespace {

TEST(StateFile, RandomFilesAreRefusedAsStatesAndHandledAsCartridges) {
    ScratchDir dir;
    uint32_t x = 2024;
    int loaded = 0;
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> data((Lcg(x) >> 8) % (80 * 1024));
        for (uint8_t& b : data) b = static_cast<uint8_t>(Lcg(x) >> 16);
        // Some look like cartridges, some like state files, some are compressed.
        if (i % 4 == 1 && data.size() >= 2) data[0] = 'A', data[1] = 'B';
        if (i % 4 == 2 && data.size() >= 5) std::memcpy(data.data(), "STE\x1A\x02", 5);
        if (i % 8 == 5) data.resize(data.size() & ~size_t(CART_BLOCK - 1));
        const std::string name = dir.File(std::string("x").append(std::to_string(i)));
        if (i % 3 == 0)
            WriteGzFile(name, data);
        else
            WriteFile(name, data);
        BareMachine bm;
        Snapshot before(bm.m);
        EXPECT_FALSE(LoadState(bm.m, name.c_str()));
        EXPECT_TRUE(Snapshot(bm.m) == before);
        if (LoadCartridge(bm.m, name.c_str(), i & 1)) {
            const Cartridge& c = bm.m.cart.Slot[i & 1];
            loaded++;
            EXPECT_EQ(data.size() % CART_BLOCK, 0u);
            for (int p = 0; p < 8; p++) {
                const uint8_t* page = bm.m.mem.MemMap[(i & 1) + 1][0][p];
                EXPECT_TRUE(IsEmptyPage(bm.m.mem, page) ||
                            (page >= c.CartRom && page < c.CartRom + c.RomBlocks * CART_BLOCK));
            }
        }
    }
    EXPECT_GT(loaded, 0);
}

} // namespace
