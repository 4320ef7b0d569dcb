// Cartridges on the whole machine: C-BIOS starts Z80 check programs from cartridge slot 1 or 2;
// they switch banks and note what they read in RAM. State files saved from a running machine.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "cart_fixture.h"
#include "core/state.h"
#include "handheld/platform.h"

namespace {

const char* const CBIOS = "/usr/share/cbios";

// A folder holding the C-BIOS system ROMs under the names the machine reads, which is the
// current folder while a machine runs.
struct RunDir {
    ScratchDir dir;
    RunDir() {
        auto copy = [&](const char* from, const char* to) {
            WriteFile(dir.File(to), ReadFile(std::string(CBIOS) + "/" + from));
        };
        copy("cbios_main_msx1.rom", "msx.rom");
        copy("cbios_main_msx2.rom", "msx2.rom");
        copy("cbios_sub.rom", "msx2ext.rom");
    }
};

// Runs the machine in `folder` for `frames` frames; `prepare` adjusts the settings first and
// `inspect` sees the machine before it stops.
template <class Prepare, class Inspect>
bool RunMachineIn(const std::string& folder, int64_t frames, Prepare prepare, Inspect inspect) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(folder.c_str()) != 0) return false;
    auto owner = std::make_unique<Machine>();
    Machine& m = *owner;
    m.settings.MachineModel = 0;
    m.settings.CartNameA = "game.rom";
    m.settings.CartNameB = "nocart.rom";
    prepare(m);
    m.FrameLimit = frames;
    // Paced by a clock that only moves when waited on: no real time passes.
    bool ok = StartHeadlessPlatform(m) && SetUpMachine(m);
    if (ok) {
        RunMachine(m);
        inspect(m);
    }
    StopMachine(m);
    StopHeadlessPlatform(m);
    ok = chdir(cwd) == 0 && ok;
    return ok;
}

// An image of `blocks` 8 KB blocks: the assembled program in block `codeBlock`, every other
// block filled with its number, and byte 0x1FF0 of each block holding the block number.
std::vector<uint8_t> CheckImage(const std::string& program, size_t blocks = 16,
                                size_t codeBlock = 0) {
    std::vector<uint8_t> code = ReadFile(std::string(KIVO_ASM_DIR) + "/" + program + ".bin");
    std::vector<uint8_t> img = NumberedImage(blocks, 99);
    EXPECT_GT(code.size(), 16u);
    EXPECT_LT(code.size(), 0x1FF0u);
    auto at = img.begin() + codeBlock * CART_BLOCK;
    std::fill(at, at + CART_BLOCK, 0);
    std::copy(code.begin(), code.end(), at);
    for (size_t b = 0; b < blocks; b++) img[b * CART_BLOCK + 0x1FF0] = static_cast<uint8_t>(b);
    return img;
}

struct Notes {
    bool found = false, done = false;
    std::vector<std::pair<int, int>> checks; // (read, expected)
};

Notes FindNotes(const Machine& m) {
    Notes n;
    const uint8_t* ram = m.mem.RamBuffer;
    const size_t size = size_t(m.settings.RAMPages) * 0x4000;
    const uint8_t* at = std::search(ram, ram + size, "KIVOCART", "KIVOCART" + 8);
    if (at == ram + size || at + 9 >= ram + size) return n;
    n.found = true;
    int count = at[8];
    const uint8_t* p = at + 9;
    for (int i = 0; i < count && p + 2 <= ram + size; i++, p += 2) n.checks.push_back({p[0], p[1]});
    n.done = p < ram + size && *p == 0xD0;
    return n;
}

void ExpectAllChecksPass(const Notes& n) {
    ASSERT_TRUE(n.found) << "the program never ran";
    EXPECT_TRUE(n.done) << "the program did not finish";
    EXPECT_FALSE(n.checks.empty());
    for (size_t i = 0; i < n.checks.size(); i++)
        EXPECT_EQ(n.checks[i].first, n.checks[i].second) << "check " << i;
}

constexpr int64_t BOOT_FRAMES = 300;

struct MapperRun {
    const char* program;
    uint8_t type;   // given on the command line, or MAPPER_UNKNOWN for the guess
    uint8_t expect; // the type the machine runs with
    int slot;
    int model;
};

TEST(CartridgeOnMachine, EveryMapperTypeSwitchesUnderARunningProgram) {
    const MapperRun runs[] = {
        {"cart_check_generic8", MAPPER_GENERIC8, MAPPER_GENERIC8, 0, 0},
        {"cart_check_generic16", MAPPER_GENERIC16, MAPPER_GENERIC16, 0, 0},
        {"cart_check_konami5", MAPPER_UNKNOWN, MAPPER_KONAMI5, 0, 0},
        {"cart_check_konami4", MAPPER_UNKNOWN, MAPPER_KONAMI4, 1, 0},
        {"cart_check_ascii8", MAPPER_UNKNOWN, MAPPER_ASCII8, 0, 1},
        {"cart_check_ascii16", MAPPER_UNKNOWN, MAPPER_ASCII16, 1, 1},
        {"cart_check_ascii16", MAPPER_ASCII16, MAPPER_ASCII16, 0, 0},
    };
    for (const MapperRun& r : runs) {
        SCOPED_TRACE(std::string(r.program) + " slot " + std::to_string(r.slot) + " model " +
                     std::to_string(r.model));
        RunDir rd;
        WriteFile(rd.dir.File("game.rom"), CheckImage(r.program));
        Notes notes;
        uint8_t typeRun = 0xFF;
        ASSERT_TRUE(RunMachineIn(
            rd.dir.Path(), BOOT_FRAMES,
            [&](Machine& m) {
                m.settings.MachineModel = static_cast<uint8_t>(r.model);
                m.settings.RAMPages = r.model ? 8 : 4;
                m.settings.VRAMPages = r.model ? 8 : 2;
                m.settings.CartNameA = r.slot == 0 ? "game.rom" : "nocart.rom";
                m.settings.CartNameB = r.slot == 1 ? "game.rom" : "nocart.rom";
                m.settings.RomMapperA = m.settings.RomMapperB = r.type;
            },
            [&](Machine& m) {
                notes = FindNotes(m);
                typeRun = r.slot == 0 ? m.settings.RomMapperA : m.settings.RomMapperB;
            }));
        EXPECT_EQ(typeRun, r.expect);
        ExpectAllChecksPass(notes);
    }
}

TEST(CartridgeOnMachine, ImagesWithoutMapperShowTheirBlocksAndIgnoreWrites) {
    struct Plain {
        const char* program;
        size_t blocks, codeBlock;
        int slot;
    } runs[] = {
        {"cart_plain_8k", 1, 0, 0},  {"cart_plain_16k", 2, 0, 1},    {"cart_plain_24k", 3, 0, 0},
        {"cart_plain_32k", 4, 0, 1}, {"cart_plain_linear", 6, 2, 0}, {"cart_plain_linear", 8, 2, 1},
    };
    for (const Plain& r : runs) {
        SCOPED_TRACE(std::string(r.program) + " " + std::to_string(r.blocks * 8) + " KB");
        RunDir rd;
        WriteFile(rd.dir.File("game.rom"), CheckImage(r.program, r.blocks, r.codeBlock));
        Notes notes;
        ASSERT_TRUE(RunMachineIn(
            rd.dir.Path(), BOOT_FRAMES,
            [&](Machine& m) {
                m.settings.CartNameA = r.slot == 0 ? "game.rom" : "nocart.rom";
                m.settings.CartNameB = r.slot == 1 ? "game.rom" : "nocart.rom";
            },
            [&](Machine& m) {
                notes = FindNotes(m);
                EXPECT_EQ(m.cart.Slot[r.slot].RomMask, 0);
            }));
        ExpectAllChecksPass(notes);
    }
}

TEST(CartridgeOnMachine, GameMaster2SramSurvivesFromRunToRun) {
    RunDir rd;
    auto prepare = [](Machine& m) { m.settings.RomMapperA = MAPPER_GMASTER2; };
    WriteFile(rd.dir.File("game.rom"), CheckImage("cart_check_gmaster2"));
    Notes first;
    ASSERT_TRUE(RunMachineIn(rd.dir.Path(), BOOT_FRAMES, prepare,
                             [&](Machine& m) { first = FindNotes(m); }));
    ExpectAllChecksPass(first);
    std::vector<uint8_t> sram = ReadFile(rd.dir.File("GMASTER2.RAM"));
    ASSERT_EQ(sram.size(), 8192u);
    EXPECT_EQ(sram[0x1000 + 0x10], 0x5A); // bank 1
    EXPECT_EQ(sram[0x1000 + 0x850], 0x66);
    EXPECT_EQ(sram[0x0FFF], 0xA5); // bank 0
    EXPECT_EQ(std::count(sram.begin(), sram.end(), 0xFF), 8189);

    WriteFile(rd.dir.File("game.rom"), CheckImage("cart_check_gmaster2_again"));
    Notes second;
    ASSERT_TRUE(RunMachineIn(rd.dir.Path(), BOOT_FRAMES, prepare,
                             [&](Machine& m) { second = FindNotes(m); }));
    ExpectAllChecksPass(second);
    // The second run only read the SRAM: the file stays as it was.
    EXPECT_EQ(ReadFile(rd.dir.File("GMASTER2.RAM")), sram);
}

TEST(CartridgeOnMachine, FourMegabyteAscii16GameStartsWithoutOptions) {
    // 256 banks of 16 KB, each holding its number at offset 0x3FF0; the program in bank 0.
    std::vector<uint8_t> img(CART_MAX_SIZE, 0);
    for (size_t bank = 0; bank < 256; bank++) img[bank * 0x4000 + 0x3FF0] = uint8_t(bank);
    std::vector<uint8_t> code = ReadFile(std::string(KIVO_ASM_DIR) + "/cart_big_ascii16.bin");
    ASSERT_LT(code.size(), 0x3FF0u);
    std::copy(code.begin(), code.end(), img.begin());
    RunDir rd;
    WriteFile(rd.dir.File("game.rom"), img);
    std::vector<int> seen;
    uint8_t type = 0xFF;
    ASSERT_TRUE(RunMachineIn(
        rd.dir.Path(), BOOT_FRAMES, [](Machine& m) { m.settings.MachineModel = 1; },
        [&](Machine& m) {
            type = m.settings.RomMapperA;
            const uint8_t* ram = m.mem.RamBuffer;
            const size_t size = size_t(m.settings.RAMPages) * 0x4000;
            const uint8_t* at = std::search(ram, ram + size, "KIVO4M", "KIVO4M" + 6);
            if (at + 9 <= ram + size) seen.assign(at + 6, at + 9);
        }));
    EXPECT_EQ(type, MAPPER_ASCII16);
    EXPECT_EQ(seen, (std::vector<int>{242, 253, 255}));
}

TEST(CartridgeOnMachine, TimingLoopRunsAtMsxSpeed) {
    // A pass of the loop is 33 T-states of the Z80's tables plus one wait state in each of
    // its four M1 cycles, 37: a 60 Hz frame of 262 lines of 228 T-states holds 1614.5 passes
    // (1810 without the waits), a 50 Hz frame of 313 lines 1928.8.
    RunDir rd;
    WriteFile(rd.dir.File("game.rom"), ReadFile(std::string(KIVO_ASM_DIR) + "/cart_m1_timing.bin"));
    for (int model : {0, 1}) {
        SCOPED_TRACE(model);
        int passes = -1, lines = 0;
        ASSERT_TRUE(RunMachineIn(
            rd.dir.Path(), BOOT_FRAMES,
            [&](Machine& m) { m.settings.MachineModel = static_cast<uint8_t>(model); },
            [&](Machine& m) {
                const uint8_t* ram = m.mem.RamBuffer;
                const size_t size = size_t(m.settings.RAMPages) * 0x4000;
                const uint8_t* at = std::search(ram, ram + size, "KIVOM1", "KIVOM1" + 6);
                if (at + 8 <= ram + size) passes = at[6] | at[7] << 8;
                lines = (m.vdp.VdpReg[9] & 0x02) ? 313 : 262;
            }));
        const int expect = lines * 228 / 37;
        EXPECT_GE(passes, expect - 1);
        EXPECT_LE(passes, expect + 1);
    }
}

TEST(CartridgeOnMachine, RefusedCartridgeLeavesTheSlotEmptyAndTheMachineRuns) {
    RunDir rd;
    WriteFile(rd.dir.File("game.rom"), NumberedImage(4, 0x4000)); // 32 KB, header at 0x4000
    ASSERT_TRUE(RunMachineIn(
        rd.dir.Path(), 50, [](Machine&) {},
        [&](Machine& m) {
            EXPECT_EQ(m.cart.Slot[0].CartRom, nullptr);
            for (int p = 0; p < 8; p++) EXPECT_TRUE(IsEmptyPage(m.mem, m.mem.MemMap[1][0][p]));
            EXPECT_GE(m.FramesRun, 50);
        }));
}

// The parts of the machine a state file holds, for comparison.
struct RunSnapshot {
    std::vector<uint8_t> cpu, ram, vram, regs, status, ppi, slots;
    bool operator==(const RunSnapshot&) const = default;
    explicit RunSnapshot(const Machine& m) {
        auto bytes = [](const void* p, size_t n) {
            auto* b = static_cast<const uint8_t*>(p);
            return std::vector<uint8_t>(b, b + n);
        };
        cpu = bytes(&m.cpu, sizeof m.cpu);
        ram = bytes(m.mem.RamBuffer, size_t(m.settings.RAMPages) * 0x4000);
        vram = bytes(m.vdp.VRAM, size_t(m.settings.VRAMPages) * 0x4000);
        regs = bytes(m.vdp.VdpReg, 64);
        status = bytes(m.vdp.VdpStatus, 16);
        ppi = bytes(&m.ppi.State, sizeof m.ppi.State);
        slots = {m.mem.PrimarySlotReg,
                 m.mem.SubSlotReg,
                 m.PsgLatch,
                 m.OpllLatch,
                 static_cast<uint8_t>(m.ScanLine),
                 m.vdp.BorderColor};
        for (int q = 0; q < 4; q++)
            for (uint8_t v :
                 {m.mem.PrimarySlot[q], m.mem.SubSlot[q], m.mem.PageWritable[q],
                  m.mem.RamMapperReg[q], static_cast<uint8_t>(m.cart.Slot[0].RomBank[q])})
                slots.push_back(v);
        for (int p = 0; p < 8; p++) {
            const uint8_t* r = m.mem.ReadPage[p];
            slots.push_back(r[0x1FF0]);
        }
    }
};

void RunMore(Machine& m, int64_t frames) {
    m.ExitRequest = 0;
    m.FrameLimit = m.FramesRun + frames;
    RunMachine(m);
}

TEST(StateOnMachine, SaveContinueLoadResumesTheSavedMachine) {
    for (int model : {0, 1}) {
        SCOPED_TRACE(model);
        RunDir rd;
        WriteFile(rd.dir.File("game.rom"), CheckImage("cart_state_run"));
        // The MSX1 run finds the state under the name built from the cartridge's, the MSX2 run
        // under the name given.
        const char* stateName = model == 0 ? "game.sta" : "saved.sta";
        const std::string file = rd.dir.File(stateName);
        int savedCount = -1;
        ASSERT_TRUE(RunMachineIn(
            rd.dir.Path(), BOOT_FRAMES,
            [&](Machine& m) {
                m.settings.MachineModel = static_cast<uint8_t>(model);
                m.settings.RomMapperA = MAPPER_KONAMI4;
            },
            [&](Machine& m) {
                savedCount = MemRead(m.mem, 0xC000);
                ASSERT_GT(savedCount, 0) << "the program is not counting";
                RunSnapshot saved(m);
                ASSERT_TRUE(SaveState(m, file.c_str()));
                RunMore(m, 7);
                RunSnapshot later(m);
                ASSERT_FALSE(later == saved);
                ASSERT_TRUE(LoadState(m, file.c_str()));
                EXPECT_TRUE(RunSnapshot(m) == saved);
                // The resumed machine goes the same way as the first time.
                RunMore(m, 7);
                EXPECT_TRUE(RunSnapshot(m) == later);
            }));
        // The next start with the same cartridge resumes the state on its own.
        ASSERT_TRUE(RunMachineIn(
            rd.dir.Path(), 1,
            [&](Machine& m) {
                m.settings.MachineModel = static_cast<uint8_t>(model);
                m.settings.RomMapperA = MAPPER_KONAMI4;
                if (model == 1) m.settings.StateName = stateName;
                m.FrameLimit = 1;
            },
            [&](Machine& m) {
                const int count = MemRead(m.mem, 0xC000);
                EXPECT_TRUE(count == ((savedCount + 1) & 0xFF) ||
                            count == ((savedCount + 2) & 0xFF))
                    << count << " after " << savedCount;
            }));
    }
}

TEST(StateOnMachine, ADamagedStateBehindAValidHeaderIsRefusedAndTheRunGoesOn) {
    // The header matches this machine, but everything after the CPU record is noise: slot
    // numbers, mapper pages, banks, VDP registers, latches, RAM and VRAM. Values out of their
    // range give the damage away; the machine runs on as it was.
    RunDir rd;
    WriteFile(rd.dir.File("game.rom"), CheckImage("cart_state_run"));
    auto prepare = [](Machine& m) {
        m.settings.MachineModel = 1;
        m.settings.RomMapperA = MAPPER_KONAMI4;
    };
    ASSERT_TRUE(RunMachineIn(rd.dir.Path(), 60, prepare, [](Machine& m) {
        ASSERT_TRUE(SaveState(m, "saved.sta"));
        const std::vector<uint8_t> good = ReadGzFile("saved.sta");
        ASSERT_GT(good.size(), 1816u);
        uint32_t x = 77;
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(round);
            std::vector<uint8_t> f = good;
            for (size_t i = 92; i < f.size(); i++)
                f[i] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
            WriteFile("damaged.sta", f);
            const CpuState cpu = m.cpu;
            EXPECT_FALSE(LoadState(m, "damaged.sta"));
            EXPECT_EQ(0, std::memcmp(&cpu, &m.cpu, sizeof cpu));
            const int64_t frames = m.FramesRun;
            RunMore(m, 30);
            EXPECT_GE(m.FramesRun, frames + 30);
        }
    }));
}

TEST(StateOnMachine, ADamagedCycleBudgetCannotStallTheMachine) {
    // TickPeriod, CyclesLeft and SavedCycles at the far ends of their 32-bit range: the next
    // charge would overflow, or the first line end would lie billions of cycles away. Such a
    // file is refused.
    RunDir rd;
    WriteFile(rd.dir.File("game.rom"), CheckImage("cart_state_run"));
    auto prepare = [](Machine& m) {
        m.settings.MachineModel = 1;
        m.settings.RomMapperA = MAPPER_KONAMI4;
    };
    ASSERT_TRUE(RunMachineIn(rd.dir.Path(), 60, prepare, [](Machine& m) {
        ASSERT_TRUE(SaveState(m, "saved.sta"));
        const std::vector<uint8_t> good = ReadGzFile("saved.sta");
        for (uint32_t value : {0x80000000u, 0x7FFFFFFFu}) {
            SCOPED_TRACE(value);
            std::vector<uint8_t> f = good;
            for (int field : {52, 56, 60})
                for (int b = 0; b < 4; b++)
                    f[16 + field + b] = static_cast<uint8_t>(value >> 8 * b);
            WriteFile("damaged.sta", f);
            EXPECT_FALSE(LoadState(m, "damaged.sta"));
            for (int32_t v : {m.cpu.TickPeriod, m.cpu.CyclesLeft, m.cpu.SavedCycles}) {
                EXPECT_LE(v, 1 << 17);
                EXPECT_GE(v, -(1 << 17));
            }
            const int64_t frames = m.FramesRun;
            RunMore(m, 3);
            EXPECT_GE(m.FramesRun, frames + 3);
        }
    }));
}

} // namespace
