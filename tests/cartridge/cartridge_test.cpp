// Cartridge images, the mapper guesser, the six mappers' bank switching and the Game Master 2
// SRAM, on a machine assembled by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "cart_fixture.h"
#include "sound/output/sound.h"
#include "sound/scc/scc.h"

namespace {

// ---- Loading --------------------------------------------------------------------------------

struct LoadCase {
    const char* what;
    size_t blocks;
    // Passed on to NumberedImage, which places "AB" only for 0 or 0x4000.
    size_t header;
    // Expected RomMask. Zero stands for a fixed layout without bank switching; otherwise it is the
    // block count, rounded up to a power of two, minus one, so 48 KB (6 blocks) gives 7.
    uint8_t mask;
    int pages[8]; // block per page 0x0000-0xE000, -1 empty
};

// Up to 32 KB the blocks are mirrored over the 64 KB space. From 40 KB a header at 0x4000 gives a
// linear layout with block n on page n, while a header at 0 gives a banked image shown only at
// 0x4000-0xBFFF. MapBlock goes by the pointer's position in the buffer, not by content, so the 40
// KB image still counts blocks 5 to 7, which lie in the filled-up part.
TEST(CartridgeLoad, SizesMapAsTheHardwareWiresThem) {
    const LoadCase cases[] = {
        {"8 KB", 1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"16 KB", 2, 0, 0, {0, 1, 0, 1, 0, 1, 0, 1}},
        {"24 KB", 3, 0, 0, {0, 1, 0, 1, 2, 3, 2, 3}},
        {"32 KB", 4, 0, 0, {0, 1, 0, 1, 2, 3, 2, 3}},
        {"48 KB header 0", 6, 0, 7, {-1, -1, 0, 1, 2, 3, -1, -1}},
        {"64 KB header 0", 8, 0, 7, {-1, -1, 0, 1, 2, 3, -1, -1}},
        {"48 KB header 0x4000", 6, 0x4000, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"64 KB header 0x4000", 8, 0x4000, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"40 KB header 0x4000", 5, 0x4000, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"256 KB", 32, 0, 31, {-1, -1, 0, 1, 2, 3, -1, -1}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        BareMachine bm;
        // Both slots of one machine take the same image, so loading the second must work beside
        // the first.
        for (int slot = 0; slot < 2; slot++) {
            ASSERT_TRUE(bm.Insert(dir, NumberedImage(c.blocks, c.header), slot));
            const Cartridge& cart = bm.m.cart.Slot[slot];
            EXPECT_EQ(cart.RomMask, c.mask);
            for (int p = 0; p < 8; p++) EXPECT_EQ(bm.MapBlock(slot, p), c.pages[p]) << p;
            // Only banked images start with the bank numbers 0 to 3 in RomBank, matching blocks 0
            // to 3 on pages 0x4000 to 0xA000.
            if (c.mask) {
                for (int p = 0; p < 4; p++) EXPECT_EQ(cart.RomBank[p], p);
            }
        }
        // The CPU sees an inserted cartridge once its slot is selected.
        SetPrimarySlots(bm.m.mem, 0x55);
        // 0x55 is 01 in each two-bit field, so all four quarters select primary slot 1, which is
        // cartridge slot 0 (MemMap is indexed by slot + 1).
        for (int p = 0; p < 8; p++) EXPECT_EQ(bm.CpuBlock(0, p), c.pages[p]);
    }
}

// The buffer is rounded up to a power of two blocks, and in these cases each gap block b repeats
// block b minus half the buffer. For 5 blocks the buffer has 8, so blocks 5, 6 and 7 repeat 1, 2
// and 3; for 12 it has 16, and blocks 12 to 15 repeat 4 to 7.
TEST(CartridgeLoad, GapRepeatsTheUpperHalfOfWhatIsThere) {
    struct Gap {
        size_t blocks, header;
        std::vector<int> content; // block numbers found in the buffer's blocks
    } gaps[] = {
        {3, 0, {0, 1, 2, 1}},
        {5, 0, {0, 1, 2, 3, 4, 1, 2, 3}},
        {6, 0, {0, 1, 2, 3, 4, 5, 2, 3}},
        {5, 0x4000, {0, 1, 2, 3, 4, 1, 2, 3}},
        {12, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4, 5, 6, 7}},
    };
    for (const Gap& g : gaps) {
        SCOPED_TRACE(g.blocks);
        ScratchDir dir;
        BareMachine bm;
        ASSERT_TRUE(bm.Insert(dir, NumberedImage(g.blocks, g.header)));
        const Cartridge& c = bm.m.cart.Slot[0];
        ASSERT_EQ(c.RomBlocks, g.content.size());
        // Reads at offset 0x100 of the block, since the "AB" header overwrites the first two bytes
        // of block 0 or 2 and would hide the block number.
        for (size_t b = 0; b < g.content.size(); b++)
            EXPECT_EQ(c.CartRom[b * CART_BLOCK + 0x100], g.content[b]) << b;
    }
}

// Calls LoadCartridge directly because Insert writes plain files only.
TEST(CartridgeLoad, CompressedImageLoadsLikeThePlainOne) {
    ScratchDir dir;
    BareMachine bm;
    std::vector<uint8_t> img = NumberedImage(16);
    WriteGzFile(dir.File("a.rom.gz"), img);
    ASSERT_TRUE(LoadCartridge(bm.m, dir.File("a.rom.gz").c_str(), 1));
    EXPECT_EQ(bm.m.cart.Slot[1].RomMask, 15);
    // 16 blocks are already a power of two, so there is no gap to fill and the buffer must equal
    // the image byte for byte.
    EXPECT_EQ(0, std::memcmp(bm.m.cart.Slot[1].CartRom, img.data(), img.size()));
}

TEST(CartridgeLoad, RefusedFilesLeaveTheSlotEmpty) {
    ScratchDir dir;
    // 1 is neither of the two header places NumberedImage accepts, so this image gets no "AB" at
    // all.
    std::vector<uint8_t> noHeader = NumberedImage(4, 1);
    std::vector<uint8_t> odd = NumberedImage(2);
    odd.push_back(0);
    std::vector<uint8_t> random(48 * 1024 + 77);
    // A fixed seed keeps the bytes the same on each run, so the outcome cannot vary with chance.
    uint32_t x = 12345;
    for (uint8_t& b : random) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    std::vector<uint8_t> gz;
    {
        WriteGzFile(dir.File("full.gz"), NumberedImage(8));
        gz = ReadFile(dir.File("full.gz"));
        gz.resize(gz.size() / 2); // a compressed file cut in the middle
    }
    std::vector<uint8_t> truncatedAt4000 = NumberedImage(3, 0x4000); // header beyond the end
    struct Refused {
        const char* what;
        std::vector<uint8_t> data;
        CartProblem problem;
    } cases[] = {
        {"no header", noHeader, CART_NOT_A_ROM},
        {"header only at 0x4000 in 32 KB", NumberedImage(4, 0x4000), CART_NOT_A_ROM},
        {"header at 0x4000, 72 KB", NumberedImage(9, 0x4000), CART_NOT_A_ROM},
        {"not a multiple of 8 KB", odd, CART_NOT_A_ROM},
        {"empty", {}, CART_NOT_A_ROM},
        {"one byte", {'A'}, CART_NOT_A_ROM},
        {"header only", {'A', 'B'}, CART_NOT_A_ROM},
        {"random", random, CART_NOT_A_ROM},
        {"damaged gzip", gz, CART_UNREADABLE},
        {"24 KB, no header at 0", truncatedAt4000, CART_NOT_A_ROM},
    };
    // Every case gets a fresh machine, so the empty slot checked at the end comes from this
    // refusal and not from an earlier one. The file name is shared and overwritten each time.
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        BareMachine bm;
        const std::string name = dir.File("x.rom");
        WriteFile(name, c.data);
        // Starts at the success value, so a loader that returned false without storing a reason
        // would fail the comparison below.
        CartProblem problem = CART_LOADED;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(LoadCartridge(bm.m, name.c_str(), 0, &problem));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // start-up reports, not the loader
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(bm.m.cart.Slot[0].CartRom, nullptr);
        // A refusal must also leave the slot map alone: all eight pages still point to the empty
        // page.
        for (int p = 0; p < 8; p++) EXPECT_EQ(bm.MapBlock(0, p), -1);
    }
    BareMachine bm;
    CartProblem problem = CART_LOADED;
    EXPECT_FALSE(LoadCartridge(bm.m, dir.File("missing.rom").c_str(), 0, &problem));
    EXPECT_EQ(problem, CART_NOT_FOUND);
    WriteFile(dir.File("ok.rom"), NumberedImage(1));
    // The open tells a name that leads nowhere from a file the machine cannot read from.
    ASSERT_EQ(mkfifo(dir.File("fifo.rom").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder.rom").c_str(), 0700), 0);
    // No process writes to the FIFO, so a loader that opened it with a plain blocking open would
    // hang here instead of returning CART_NOT_REGULAR.
    const struct {
        std::string name;
        CartProblem problem;
    } strange[] = {
        {dir.File("ok.rom/x.rom"), CART_NOT_FOUND}, // a file where a folder should be
        {dir.File("fifo.rom"), CART_NOT_REGULAR},
        {dir.File("folder.rom"), CART_NOT_REGULAR},
        {"/dev/null", CART_NOT_REGULAR},
    };
    for (const auto& c : strange) {
        SCOPED_TRACE(c.name);
        // Reset before each name, or the reason left by the previous one could pass for this
        // one's.
        problem = CART_LOADED;
        EXPECT_FALSE(LoadCartridge(bm.m, c.name.c_str(), 0, &problem));
        EXPECT_EQ(problem, c.problem);
    }
    // The file loads into a valid slot, so only the slot number can cause these refusals; the
    // valid ones are 0 and 1.
    EXPECT_FALSE(LoadCartridge(bm.m, dir.File("ok.rom").c_str(), 2));
    EXPECT_FALSE(LoadCartridge(bm.m, dir.File("ok.rom").c_str(), -1));
}

// SetStartBanks16k is called after the load and moves only the upper 16 KB, to the last two blocks
// of the rounded-up buffer. With 48 KB the buffer has 8 blocks, so 0x8000 shows 6 and 7; with 128
// KB it shows 14 and 15. Images without a mask keep what the loader mapped.
TEST(CartridgeLoad, StartBanksOfGeneric16ShowTheFirstAndLastBankOfAMapperImageOnly) {
    struct Start {
        const char* what;
        size_t blocks, header;
        int pages[4]; // blocks at 0x4000-0xA000 afterwards
    } cases[] = {
        {"48 KB: the last bank is the copy of blocks 2-3", 6, 0, {0, 1, 6, 7}},
        {"128 KB", 16, 0, {0, 1, 14, 15}},
        // Without a mapper there is no last bank: the fixed layout stays.
        {"8 KB", 1, 0, {0, 0, 0, 0}},
        {"32 KB", 4, 0, {0, 1, 2, 3}},
        {"40 KB linear", 5, 0x4000, {2, 3, 4, 5}},
        {"64 KB linear", 8, 0x4000, {2, 3, 4, 5}},
    };
    for (const Start& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        BareMachine bm;
        ASSERT_TRUE(bm.Insert(dir, NumberedImage(c.blocks, c.header), 0, MAPPER_GENERIC16));
        SetStartBanks16k(bm.m, 0);
        SetPrimarySlots(bm.m.mem, 0x55);
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(bm.MapBlock(0, 2 + p), c.pages[p]) << p;
            EXPECT_EQ(bm.CpuBlock(0, 2 + p), c.pages[p]) << p;
        }
        // Page 0x0000 shows block 0 in the mirrored and linear layouts and stays empty for a
        // banked image.
        EXPECT_EQ(bm.MapBlock(0, 0), c.header ? 0 : c.blocks <= 4 ? 0 : -1);
    }
}

// ---- Guessing -------------------------------------------------------------------------------

std::vector<uint8_t> WithStores(std::vector<uint8_t> img, std::initializer_list<uint16_t> addrs,
                                int times = 1) {
    // Plants LD (nnnn),A instructions (0x32, low byte, high byte) from 0x100 on, one every 7
    // bytes, so the four bytes between two of them keep the image's own content. The image is
    // taken by value, so a caller's shared zero image stays unchanged.
    size_t at = 0x100;
    for (int t = 0; t < times; t++)
        for (uint16_t a : addrs) {
            img[at] = 0x32;
            img[at + 1] = static_cast<uint8_t>(a);
            img[at + 2] = static_cast<uint8_t>(a >> 8);
            at += 7;
        }
    return img;
}

// A type needs more than one store to its registers to beat GENERIC8, the result when nothing is
// found. In the mixed ASCII8 case four stores to 0x6800 and 0x7800 stand against three to 0x77FF,
// and the larger count wins.
TEST(GuessMapper, CountsStoresToTheBankRegisters) {
    const std::vector<uint8_t> zero(128 * 1024);
    struct Guess {
        const char* what;
        std::vector<uint8_t> img;
        uint8_t type;
    } cases[] = {
        {"nothing", zero, MAPPER_GENERIC8},
        {"KONAMI5", WithStores(zero, {0x5000, 0x9000}, 20), MAPPER_KONAMI5},
        {"KONAMI5 single store ties with GENERIC8", WithStores(zero, {0x5000}), MAPPER_GENERIC8},
        {"KONAMI5 two stores", WithStores(zero, {0x5000, 0xB000}), MAPPER_KONAMI5},
        {"KONAMI4", WithStores(zero, {0x6000, 0x8000, 0xA000}, 3), MAPPER_KONAMI4},
        {"ASCII8", WithStores(zero, {0x6000, 0x6800, 0x7000, 0x7800}, 3), MAPPER_ASCII8},
        {"ASCII16", WithStores(zero, {0x6000, 0x77FF, 0x7000}, 3), MAPPER_ASCII16},
        {"ASCII8's own registers against ASCII16's window ends",
         WithStores(zero, {0x6800, 0x77FF, 0x6800, 0x77FF, 0x6800, 0x77FF, 0x7800}), MAPPER_ASCII8},
        {"GENERIC16 never wins", WithStores(zero, {0x4000, 0x8000}), MAPPER_KONAMI4},
    };
    for (const Guess& g : cases) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(GuessMapper(g.img.data(), g.img.size()), g.type);
    }
    // A store straddling the last two bytes is not read past the end.
    std::vector<uint8_t> tail(16);
    // The opcode sits at byte 14 and the low address byte at 15, so the high byte would be at 16,
    // just outside the buffer.
    tail[14] = 0x32;
    tail[15] = 0x00;
    EXPECT_EQ(GuessMapper(tail.data(), tail.size()), MAPPER_GENERIC8);
    // Two bytes cannot hold a three-byte instruction; a loop bound computed as size minus 3 in
    // unsigned arithmetic would wrap around here.
    EXPECT_EQ(GuessMapper(tail.data(), 2), MAPPER_GENERIC8);
}

// An image of `kb` KB, zero or filled with fixed pseudo-random bytes (the data of a real
// mega-ROM), with bank switches written as programs write them: LD A,n then LD (nnnn),A, each
// address as often as given.
std::vector<uint8_t> BankCode(size_t kb, bool noise,
                              std::initializer_list<std::pair<uint16_t, int>> stores) {
    std::vector<uint8_t> img(kb * 1024);
    if (noise) {
        // A xorshift generator with a fixed seed, so the stray patterns in the noise are the same
        // on each run. The seed must not be zero, because the generator would then give only
        // zeros.
        uint32_t x = 0x2545F491;
        for (uint8_t& b : img) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x >> 24);
        }
    }
    // Written after the noise, which would otherwise overwrite the header.
    img[0] = 'A';
    img[1] = 'B';
    size_t at = 0x10;
    for (auto [addr, times] : stores)
        for (int t = 0; t < times; t++, at += 5) {
            // The bank number loaded into A is the repeat count, so {0x7000, 12} gives 3E 00 32 00
            // 70 up to 3E 0B 32 00 70. Counts here stay at 40 or below, so this operand never
            // becomes 0x32, the store opcode itself.
            const uint8_t code[5] = {0x3E, static_cast<uint8_t>(t), 0x32,
                                     static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8)};
            std::copy(code, code + 5, img.begin() + static_cast<long>(at));
        }
    return img;
}

// The hard cases are the registers ASCII16 shares with other types, 0x6000 and 0x7000. Twelve
// stores to 0x7000 with three to 0x9000 reach the quarter that ties, and a tie goes to the lower
// type, KONAMI5. With only two own stores the quarter is missed and ASCII16 wins.
TEST(GuessMapper, EachTypeWinsOnTheCodeTypicalForIt) {
    struct Guess {
        const char* what;
        std::vector<uint8_t> img;
        uint8_t type;
    } cases[] = {
        // ASCII 16 KB switches with the two registers it shares with the others.
        {"ASCII16 through 0x7000 alone", BankCode(288, false, {{0x7000, 12}}), MAPPER_ASCII16},
        {"ASCII16, 0x6000 rarely", BankCode(352, false, {{0x7000, 20}, {0x6000, 2}}),
         MAPPER_ASCII16},
        {"ASCII16, one store each", BankCode(128, false, {{0x6000, 1}, {0x7000, 1}}),
         MAPPER_ASCII16},
        {"ASCII16 at its window ends", BankCode(256, false, {{0x6FFF, 3}, {0x7FFF, 3}}),
         MAPPER_ASCII16},
        {"ASCII16 in 4 MB of data, one stray Konami pattern",
         BankCode(4096, true, {{0x7000, 12}, {0x9000, 1}}), MAPPER_ASCII16},
        {"KONAMI5, all four banks",
         BankCode(512, true, {{0x5000, 4}, {0x7000, 4}, {0x9000, 4}, {0xB000, 4}}), MAPPER_KONAMI5},
        {"KONAMI5 without page 0x4000", BankCode(256, false, {{0x7000, 6}, {0x9000, 3}}),
         MAPPER_KONAMI5},
        {"KONAMI4", BankCode(256, true, {{0x6000, 4}, {0x8000, 4}, {0xA000, 4}}), MAPPER_KONAMI4},
        {"ASCII8, all four pages",
         BankCode(1024, true, {{0x6000, 4}, {0x6800, 4}, {0x7000, 4}, {0x7800, 4}}), MAPPER_ASCII8},
        {"ASCII8, mostly pages 0 and 2",
         BankCode(512, false, {{0x6000, 6}, {0x7000, 6}, {0x6800, 2}, {0x7800, 2}}), MAPPER_ASCII8},
        // Weak evidence and ties.
        {"one shared store stays GENERIC8", BankCode(128, false, {{0x7000, 1}}), MAPPER_GENERIC8},
        {"KONAMI5 ties KONAMI4: lower type", BankCode(128, false, {{0x9000, 2}, {0x8000, 2}}),
         MAPPER_KONAMI5},
        {"KONAMI5 ties ASCII16 with a quarter as many own stores: lower type",
         BankCode(256, false, {{0x7000, 12}, {0x9000, 3}}), MAPPER_KONAMI5},
        {"ASCII16 through its 0x77FF window end alone", BankCode(256, false, {{0x77FF, 4}}),
         MAPPER_ASCII16},
        // A few stores to two or more of a type's own registers are its code, however many go
        // to the registers it shares with ASCII 16 KB, once they are more than stray data
        // patterns could be: 3 up to 1 MB, more in larger images.
        {"KONAMI5, mostly 0x7000", BankCode(512, false, {{0x7000, 40}, {0x9000, 2}, {0x5000, 1}}),
         MAPPER_KONAMI5},
        {"ASCII8, mostly pages 0 and 2, a few stores to 1 and 3",
         BankCode(512, false, {{0x6000, 20}, {0x7000, 20}, {0x6800, 2}, {0x7800, 1}}),
         MAPPER_ASCII8},
        {"KONAMI4, mostly 0x6000", BankCode(256, false, {{0x6000, 30}, {0x8000, 2}, {0xA000, 1}}),
         MAPPER_KONAMI4},
        {"KONAMI5 in 4 MB of data, mostly 0x7000",
         BankCode(4096, true, {{0x7000, 40}, {0x9000, 4}, {0xB000, 4}}), MAPPER_KONAMI5},
        {"two stray Konami patterns in 4 MB of ASCII16 data",
         BankCode(4096, true, {{0x7000, 40}, {0x9000, 2}, {0xB000, 1}}), MAPPER_ASCII16},
        {"two different own registers, one store each, stay a quarter rule",
         BankCode(256, false, {{0x7000, 12}, {0x9000, 1}, {0xB000, 1}}), MAPPER_ASCII16},
    };
    // The own-register rule depends on image size: 3 own stores beside 40 shared ones make a 512
    // KB image KONAMI5, but the same 3 in 4 MB count as stray data and leave it ASCII16, where 8
    // are enough.
    for (const Guess& g : cases) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(GuessMapper(g.img.data(), g.img.size()), g.type);
    }
}

TEST(GuessMapper, ScansTheBlocksCopiedIntoTheGap) {
    // One LD (0x5000),A in block 1 of a 40 KB image is copied into block 5: two stores.
    ScratchDir dir;
    BareMachine bm;
    std::vector<uint8_t> img(5 * CART_BLOCK);
    img[0] = 'A';
    img[1] = 'B';
    // The three bytes are LD (0x5000),A at offset 0x10 of block 1, the first block that the gap
    // repeats.
    img[CART_BLOCK + 0x10] = 0x32;
    img[CART_BLOCK + 0x11] = 0x00;
    img[CART_BLOCK + 0x12] = 0x50;
    ASSERT_TRUE(bm.Insert(dir, img));
    const Cartridge& c = bm.m.cart.Slot[0];
    // The size comes from RomBlocks, which is 8 here and not the file's 5, so the scan covers the
    // copied blocks too.
    EXPECT_EQ(GuessMapper(c.CartRom, size_t(c.RomBlocks) * CART_BLOCK), MAPPER_KONAMI5);
    // The file alone holds a single store, which only ties with GENERIC8 and so loses to it.
    EXPECT_EQ(GuessMapper(img.data(), img.size()), MAPPER_GENERIC8);
}

// ---- Bank switching -------------------------------------------------------------------------

struct MapperFixture : ::testing::Test {
    ScratchDir dir;
    BareMachine bm;
    // Refers into bm, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    Machine& m = bm.m;
    // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper,
    // and the calling test goes on.
    void Insert(uint8_t type, size_t blocks = 16, int slot = 0) {
        ASSERT_TRUE(bm.Insert(dir, NumberedImage(blocks), slot, type));
    }
    // Banks shown at 0x4000, 0x6000, 0x8000, 0xA000 in the slot map and to the CPU.
    void ExpectBanks(std::vector<int> want, int slot = 0, bool cpu = true) {
        // Pass cpu = false when some of the quarters 0x4000-0xBFFF show another slot: the slot map
        // is then still checked, but the CPU's view would differ from it.
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(bm.MapBlock(slot, 2 + p), want[p]) << "page " << p;
            if (cpu) {
                EXPECT_EQ(bm.CpuBlock(slot, 2 + p), want[p]) << "cpu page " << p;
            }
        }
    }
};

// Any address in an 8 KB page selects the block for that same page, and the value is masked with
// RomMask: 0x1F & 15 = 15.
TEST_F(MapperFixture, Generic8SwitchesThePageWrittenTo) {
    Insert(MAPPER_GENERIC8);
    SetPrimarySlots(m.mem, 0x55);
    MemWrite(m, 0x4000, 5);
    MemWrite(m, 0x6ABC, 6);
    MemWrite(m, 0x8000, 7);
    MemWrite(m, 0xBFFF, 0x1F); // masked to the 16 blocks
    ExpectBanks({5, 6, 7, 15});
    // Each byte of block b holds b, so a plain read names the block on view; only the header bytes
    // in block 0 differ.
    EXPECT_EQ(MemRead(m.mem, 0x6123), 6);
    // The SCC window is not a bank register, whatever the mapper.
    MemWrite(m, 0x9800, 3);
    // 0x9800 and 0xB8FF lie in pages that do switch on other addresses, so a write taken as a bank
    // number would put block 3 there.
    MemWrite(m, 0xB8FF, 3);
    ExpectBanks({5, 6, 7, 15});
    // Writes in quarters that show another slot reach no cartridge.
    SetPrimarySlots(m.mem, 0x00);
    // With each quarter on slot 0 this write must not reach the cartridge's register. The slot is
    // selected again afterwards, since the check needs the CPU's view.
    MemWrite(m, 0x4000, 1);
    SetPrimarySlots(m.mem, 0x55);
    ExpectBanks({5, 6, 7, 15});
}

// A value n selects blocks 2n and 2n + 1 for the quarter written to. The image has 32 blocks, so
// 0x21 doubles to 0x42 = 66, and 66 & 31 leaves block 2.
TEST_F(MapperFixture, Generic16SwitchesPairsAndStartsOnFirstAndLastBank) {
    Insert(MAPPER_GENERIC16, 32);
    SetStartBanks16k(m, 0);
    SetPrimarySlots(m.mem, 0x55);
    ExpectBanks({0, 1, 30, 31});
    MemWrite(m, 0x8000, 3);
    ExpectBanks({0, 1, 6, 7});
    MemWrite(m, 0x7FFF, 0x21); // 0x42 masked with 31
    ExpectBanks({2, 3, 6, 7});
    // RomBank counts 8 KB blocks even under a 16 KB mapper, so bank 1 is stored as 2 and 3.
    EXPECT_EQ(m.cart.Slot[0].RomBank[0], 2);
    EXPECT_EQ(m.cart.Slot[0].RomBank[1], 3);
}

TEST_F(MapperFixture, Konami5SwitchesOnlyAtItsFourAddresses) {
    Insert(MAPPER_KONAMI5);
    SetPrimarySlots(m.mem, 0x55);
    MemWrite(m, 0x5000, 4);
    MemWrite(m, 0x7000, 5);
    MemWrite(m, 0x9000, 6);
    MemWrite(m, 0xB000, 7);
    ExpectBanks({4, 5, 6, 7});
    // Near misses: the byte after a register, the starts of pages, the edges of the SCC window and
    // the byte before 0xB000. None may show block 9.
    for (uint16_t a : {0x5001, 0x4000, 0x6000, 0x9800, 0x98FF, 0xB800, 0x8000, 0xAFFF})
        MemWrite(m, a, 9);
    ExpectBanks({4, 5, 6, 7});
}

// The registers are exactly 0x6000, 0x8000 and 0xA000. The page at 0x4000 has none, and neither
// 0x6001 nor 0x5000 counts as one.
TEST_F(MapperFixture, Konami4KeepsBlockZeroAt4000) {
    Insert(MAPPER_KONAMI4);
    SetPrimarySlots(m.mem, 0x55);
    MemWrite(m, 0x4000, 9);
    MemWrite(m, 0x6000, 3);
    MemWrite(m, 0x8000, 4);
    MemWrite(m, 0xA000, 5);
    MemWrite(m, 0x6001, 8);
    MemWrite(m, 0x5000, 8);
    ExpectBanks({0, 3, 4, 5});
}

// The four registers are 2 KB windows from 0x6000, one for each page from 0x4000 up. 0x6FFF is the
// end of the second window and so selects the page at 0x6000.
TEST_F(MapperFixture, Ascii8UpdatesTheCpuOnlyWhereItsSlotIsShown) {
    Insert(MAPPER_ASCII8);
    // Quarter 1 on slot A, quarter 2 on slot 0 (empty there).
    SetPrimarySlots(m.mem, 0x04);
    MemWrite(m, 0x6000, 1);
    MemWrite(m, 0x6FFF, 2);
    MemWrite(m, 0x7000, 3);
    MemWrite(m, 0x7800, 4);
    // The slot map takes all four banks at once, including the two in a quarter that currently
    // shows slot 0.
    ExpectBanks({1, 2, 3, 4}, 0, false);
    EXPECT_EQ(bm.CpuBlock(0, 2), 1);
    EXPECT_EQ(bm.CpuBlock(0, 3), 2);
    // Slot 0 holds only the 32 KB main ROM, so its pages at 0x8000 and 0xA000 are empty; a block
    // number here would mean that the switch leaked into the CPU's view.
    EXPECT_EQ(bm.CpuBlock(0, 4), -1);
    EXPECT_EQ(bm.CpuBlock(0, 5), -1);
    // 0x14 adds slot A in quarter 2, and the banks chosen while it was hidden must now appear.
    SetPrimarySlots(m.mem, 0x14);
    ExpectBanks({1, 2, 3, 4});
    // Outside 0x6000-0x7FFF nothing switches.
    MemWrite(m, 0x5FFF, 9);
    MemWrite(m, 0x8000, 9);
    ExpectBanks({1, 2, 3, 4});
}

// Two windows, at 0x6000 and 0x7000, each select a 16 KB bank: 2 gives blocks 4 and 5, 3 gives 6
// and 7. 0x77FF is the last address of the second window.
TEST_F(MapperFixture, Ascii16SwitchesBanksAndHonoursTheSlotShown) {
    Insert(MAPPER_ASCII16);
    SetPrimarySlots(m.mem, 0x04);
    MemWrite(m, 0x6000, 2);
    MemWrite(m, 0x77FF, 3);
    ExpectBanks({4, 5, 6, 7}, 0, false);
    EXPECT_EQ(bm.CpuBlock(0, 2), 4);
    EXPECT_EQ(bm.CpuBlock(0, 4), -1);
    SetPrimarySlots(m.mem, 0x14);
    ExpectBanks({4, 5, 6, 7});
    MemWrite(m, 0x8000, 0);
    MemWrite(m, 0x5000, 0);
    ExpectBanks({4, 5, 6, 7});
}

TEST_F(MapperFixture, FourMegabyteImagesReachEveryBankTheirRegistersName) {
    // 512 blocks; the image's byte 0x1FF0 of each block holds the block's number / 2 (its
    // 16 KB bank) so that blocks above 255 are told apart.
    std::vector<uint8_t> img = NumberedImage(512);
    // NumberedImage's bytes wrap at 256, so block 256 would look like block 0. The halved number
    // goes up to 255 and still fits a byte.
    for (size_t b = 0; b < 512; b++) img[b * CART_BLOCK + 0x1FF0] = static_cast<uint8_t>(b / 2);
    ASSERT_TRUE(bm.Insert(dir, img, 0, MAPPER_ASCII16));
    EXPECT_EQ(m.cart.Slot[0].RomMask, 511);
    SetPrimarySlots(m.mem, 0x55);
    // Bank 242 is blocks 484 and 485, and bank 253 is 506 and 507. A block number kept in eight
    // bits would lose the 256 in these.
    MemWrite(m, 0x6000, 242);
    MemWrite(m, 0x7000, 253);
    ExpectBanks({484, 485, 506, 507});
    // 0x5FF0 is offset 0x1FF0 of the page at 0x4000, and 0xBFF0 the same offset of the page at
    // 0xA000, where the bank numbers were planted.
    EXPECT_EQ(MemRead(m.mem, 0x5FF0), 242);
    EXPECT_EQ(MemRead(m.mem, 0xBFF0), 253);
    MemWrite(m, 0x77FF, 255);
    ExpectBanks({484, 485, 510, 511});

    // The 8 KB mappers' registers reach the first 2 MB; 16 KB banks start at the last one.
    ASSERT_TRUE(bm.Insert(dir, img, 1, MAPPER_ASCII8));
    SetPrimarySlots(m.mem, 0xAA);
    // One byte names at most block 255, so an 8 KB register reaches 256 x 8 KB = 2 MB of the 4 MB
    // image.
    MemWrite(m, 0x7800, 255);
    ExpectBanks({0, 1, 2, 255}, 1);
    ASSERT_TRUE(bm.Insert(dir, img, 1, MAPPER_GENERIC16));
    SetStartBanks16k(m, 1);
    ExpectBanks({0, 1, 510, 511}, 1);
}

TEST(CartridgeLoad, ImagesAbove4MegabytesAreRefusedAsTooLarge) {
    ScratchDir dir;
    // 512 blocks are exactly 4096 KB and must still load; one block more is refused below.
    EXPECT_TRUE(BareMachine().Insert(dir, NumberedImage(512)));
    BareMachine bm;
    WriteFile(dir.File("big.rom"), NumberedImage(513));
    CartProblem problem = CART_LOADED;
    EXPECT_FALSE(LoadCartridge(bm.m, dir.File("big.rom").c_str(), 0, &problem));
    EXPECT_EQ(problem, CART_TOO_LARGE);
    EXPECT_STREQ(CartProblemText(problem), "too large (the largest ROM size is 4096 KB)");
    EXPECT_EQ(bm.m.cart.Slot[0].CartRom, nullptr);
    EXPECT_EQ(bm.MapBlock(0, 2), -1);
}

// The SCC hears a write to its window when quarter 2 shows either cartridge slot, even one without
// a cartridge, but not when it shows slot 0.
TEST_F(MapperFixture, SccWindowReachesTheSccFromEitherCartridgeSlot) {
    // Created by hand, because BareMachine runs no start-up that would provide one.
    m.sound.scc = SccCreate();
    ASSERT_NE(m.sound.scc, nullptr);
    SccResetChip(*m.sound.scc);
    Insert(MAPPER_KONAMI5);
    SetPrimarySlots(m.mem, 0x54); // quarter 2 slot A
    MemWrite(m, 0x9800, 0x12);
    MemWrite(m, 0xB801, 0x23);
    SetPrimarySlots(m.mem, 0x64); // quarter 2 slot B, which holds no cartridge
    MemWrite(m, 0x9802, 0x34);
    SetPrimarySlots(m.mem, 0x04); // quarter 2 slot 0: no cartridge slot
    MemWrite(m, 0x9803, 0x45);
    // The windows at 0x9800 and 0xB800 lead to the same bytes, so 0xB801 lands in wave[1]. Byte 3
    // keeps its zero because 0x9803 was written with slot 0 in quarter 2.
    const int8_t* wave = m.sound.scc->waveforms[0];
    EXPECT_EQ(wave[0], 0x12);
    EXPECT_EQ(wave[1], 0x23);
    EXPECT_EQ(wave[2], 0x34);
    EXPECT_EQ(wave[3], 0);
    SccDestroy(m.sound.scc);
    // The fixture's machine outlives the test body, so it must not keep a pointer to the destroyed
    // chip.
    m.sound.scc = nullptr;
}

// 32 KB has a zero mask and therefore a fixed layout, so these two ASCII8 register addresses do
// nothing although the slot is set to that type.
TEST_F(MapperFixture, ImagesWithoutMapperIgnoreWrites) {
    Insert(MAPPER_ASCII8, 4);
    SetPrimarySlots(m.mem, 0x55);
    MemWrite(m, 0x6000, 3);
    MemWrite(m, 0x7000, 3);
    EXPECT_EQ(bm.CpuBlock(0, 2), 0);
    EXPECT_EQ(bm.CpuBlock(0, 4), 2);
}

// The quarter holding the address decides which slot's mapper sees the write. 0xA000 would be a
// KONAMI4 register, but that quarter shows slot B, so slot A keeps block 3 there.
TEST_F(MapperFixture, SlotBSwitchesIndependently) {
    Insert(MAPPER_KONAMI4, 16, 0);
    Insert(MAPPER_ASCII8, 8, 1);
    SetPrimarySlots(m.mem, 0xA5); // quarters 0-1 slot A, 2-3 slot B
    MemWrite(m, 0x6000, 3);       // slot A, KONAMI4 page 0x6000
    MemWrite(m, 0xA000, 4);       // slot B: no ASCII8 register there
    ExpectBanks({0, 3, 2, 3}, 0, false);
    ExpectBanks({0, 1, 2, 3}, 1, false);
    EXPECT_EQ(bm.CpuBlock(0, 3), 3);
    EXPECT_EQ(bm.CpuBlock(1, 4), 2);
    EXPECT_EQ(bm.CpuBlock(1, 5), 3);
}

// ---- Game Master 2 --------------------------------------------------------------------------

struct Gm2Fixture : MapperFixture {
    // The folder holds only the cartridge file, so GmSramLoad returns false, yet it still provides
    // the SRAM, filled with 0xFF. The tests rely on that fill to see which bytes were left
    // untouched.
    void SetUp() override {
        Insert(MAPPER_GMASTER2);
        ASSERT_FALSE(GmSramLoad(m, dir.Path().c_str()));
        ASSERT_NE(m.GmSram, nullptr);
        SetPrimarySlots(m.mem, 0x55);
    }
};

// The SRAM has two 4 KB banks, each kept twice in a row, so that one 8 KB page pointer shows a
// bank in both halves of 0xA000-0xBFFF. Bank 0 is at 0x0000 and 0x1000 of GmSram, bank 1 at 0x2000
// and 0x3000. A write must update both copies or the two windows would disagree.
TEST_F(Gm2Fixture, SramIsWrittenThroughTheUpperWindowIntoBothCopies) {
    MemWrite(m, 0x6000, 3);
    MemWrite(m, 0x8000, 4);
    ExpectBanks({0, 3, 4, 3});
    MemWrite(m, 0xA000, 0x30); // SRAM bank 1
    EXPECT_EQ(m.mem.ReadPage[5], m.GmSram + 0x2000);
    EXPECT_EQ(m.cart.Slot[0].RomBank[3], GM2_SRAM_SHOWN);
    // Showing the SRAM is not a change to it; only a write to its bytes marks it for saving.
    EXPECT_FALSE(m.GmSramDirty);
    MemWrite(m, 0xB123, 0x5A);
    EXPECT_EQ(m.GmSram[0x2123], 0x5A);
    EXPECT_EQ(m.GmSram[0x3123], 0x5A);
    // Written at 0xB123 and read back at 0xA123, through the other copy.
    EXPECT_EQ(MemRead(m.mem, 0xA123), 0x5A);
    EXPECT_TRUE(m.GmSramDirty);
    // The SCC's window lies inside the SRAM's: with the SRAM shown it is SRAM.
    MemWrite(m, 0xB850, 0x66);
    EXPECT_EQ(m.GmSram[0x2850], 0x66);
    EXPECT_EQ(m.GmSram[0x3850], 0x66);
    // The lower window does not write.
    MemWrite(m, 0xA124, 0x11);
    EXPECT_EQ(m.GmSram[0x2124], 0xFF);
    // Bank 0 through another bank register.
    MemWrite(m, 0x8000, 0x10);
    // The SRAM appears at 0xA000 whichever register selects it. The page at 0x8000 keeps block 4,
    // as the ExpectBanks call further down confirms.
    EXPECT_EQ(m.mem.ReadPage[5], m.GmSram);
    MemWrite(m, 0xBFFF, 0x22);
    EXPECT_EQ(m.GmSram[0x0FFF], 0x22);
    EXPECT_EQ(m.GmSram[0x1FFF], 0x22);
    EXPECT_EQ(m.GmSram[0x2FFF], 0xFF);
    // Back to ROM: the window writes nothing.
    MemWrite(m, 0xA000, 0x05);
    ExpectBanks({0, 3, 4, 5});
    MemWrite(m, 0xB000, 0x77);
    EXPECT_EQ(m.GmSram[0x0000], 0xFF);
    // The write to 0xB000 would fall on offset 0x1000 of block 5; the ROM buffer must not change
    // either.
    EXPECT_EQ(m.cart.Slot[0].CartRom[5 * CART_BLOCK + 0x1000], 5);
}

TEST_F(Gm2Fixture, SramSelectedFromAnotherQuarterStaysHiddenWhereItIsNotShown) {
    // Quarter 2 shows the RAM of slot 3-2 (writable); selecting the SRAM through 0x6000 must
    // neither show it there nor let RAM writes land in it.
    SetPrimarySlots(m.mem, 0xF4);
    // 0xA0 selects sub-slot 2 in quarters 2 and 3, and the primary value 0xF4 has slot 3 in both,
    // with slot A left in quarter 1 so that its register at 0x6000 can be reached.
    SetSubSlots(m.mem, 0xA0);
    ASSERT_TRUE(m.mem.PageWritable[2]);
    uint8_t* ram = m.mem.ReadPage[5];
    MemWrite(m, 0x6000, 0x30);
    // The slot map changes at once, but the CPU's page pointer must stay on the RAM until quarter
    // 2 shows slot A again.
    EXPECT_EQ(m.mem.MemMap[1][0][5], m.GmSram + 0x2000);
    EXPECT_EQ(m.mem.ReadPage[5], ram);
    MemWrite(m, 0xB000, 0x42);
    // 0xB000 is offset 0x1000 of the page at 0xA000. The write belongs to the RAM, since the CPU's
    // view decides and not the cartridge's SRAM selection.
    EXPECT_EQ(ram[0x1000], 0x42);
    EXPECT_EQ(m.GmSram[0x2000], 0xFF);
    SetPrimarySlots(m.mem, 0xD4); // quarter 2 back on slot A
    EXPECT_EQ(m.mem.ReadPage[5], m.GmSram + 0x2000);
}

// GmSramLoad is not called here, so there is no SRAM to show and the selection falls back to the
// empty page.
TEST_F(MapperFixture, Gm2WithoutSramShowsEmptySpaceAndKeepsItEmpty) {
    Insert(MAPPER_GMASTER2);
    SetPrimarySlots(m.mem, 0x55);
    MemWrite(m, 0xA000, 0x10);
    EXPECT_TRUE(IsEmptyPage(m.mem, m.mem.ReadPage[5]));
    MemWrite(m, 0xB000, 0x00);
    // The empty page is one buffer that stands in wherever nothing is mapped, so a single write
    // getting through would appear in each of those places.
    for (int i = 0; i < 0x4000; i++) ASSERT_EQ(m.mem.EmptyPage[i], 0xFF);
    EXPECT_FALSE(m.GmSramDirty);
}

// The file holds each bank once, 2 x 4096 = 8192 bytes, with bank 0 first; loading rebuilds the
// second copies. Saving clears the dirty flag, and a save with the flag clear writes nothing and
// returns false.
TEST_F(Gm2Fixture, SramFileHoldsBothBanksAndComesBack) {
    MemWrite(m, 0xA000, 0x10);
    MemWrite(m, 0xB000, 0x01);
    MemWrite(m, 0xBFFF, 0x02);
    MemWrite(m, 0xA000, 0x30);
    MemWrite(m, 0xB000, 0x03);
    MemWrite(m, 0xBFFF, 0x04);
    ASSERT_TRUE(GmSramSave(m, dir.Path().c_str()));
    EXPECT_FALSE(m.GmSramDirty);
    std::vector<uint8_t> file = ReadFile(dir.File("GMASTER2.RAM"));
    ASSERT_EQ(file.size(), 8192u);
    EXPECT_EQ(file[0], 0x01);
    EXPECT_EQ(file[4095], 0x02);
    EXPECT_EQ(file[4096], 0x03);
    EXPECT_EQ(file[8191], 0x04);
    EXPECT_EQ(file[1], 0xFF);
    // Nothing changed since: nothing to write.
    EXPECT_FALSE(GmSramSave(m, dir.Path().c_str()));
    // The folder listing also shows that the save leaves no temporary file behind.
    EXPECT_EQ(dir.List(), std::vector<std::string>({"GMASTER2.RAM", "a.rom"}));

    // The SRAM loads into a machine without a cartridge, so loading does not depend on the slot.
    BareMachine next;
    ASSERT_TRUE(GmSramLoad(next.m, dir.Path().c_str()));
    const uint8_t* s = next.m.GmSram;
    EXPECT_EQ(s[0x0000], 0x01);
    EXPECT_EQ(s[0x1000], 0x01);
    EXPECT_EQ(s[0x1FFF], 0x02);
    EXPECT_EQ(s[0x2000], 0x03);
    EXPECT_EQ(s[0x3000], 0x03);
    EXPECT_EQ(s[0x3FFF], 0x04);
    // The file has only one copy of each bank, so equal halves prove that the loader duplicated
    // them.
    EXPECT_EQ(0, std::memcmp(s, s + 0x1000, 0x1000));
    EXPECT_EQ(0, std::memcmp(s + 0x2000, s + 0x3000, 0x1000));
}

// With only the lower-case file present it is read; once both exist, the upper-case one takes
// precedence. GmSramLoad returns false for a short file, though it keeps the bytes it found and
// leaves 0xFF in the rest.
TEST(Gm2Sram, TheUpperCaseFileThatShutdownWritesWinsOverTheLowerCaseOne) {
    ScratchDir dir;
    WriteFile(dir.File("gmaster2.ram"), std::vector<uint8_t>(8192, 0x11));
    {
        BareMachine bm;
        ASSERT_TRUE(GmSramLoad(bm.m, dir.Path().c_str()));
        EXPECT_EQ(bm.m.GmSram[0x3FFF], 0x11);
    }
    WriteFile(dir.File("GMASTER2.RAM"), std::vector<uint8_t>(8192, 0x22));
    BareMachine bm;
    ASSERT_TRUE(GmSramLoad(bm.m, dir.Path().c_str()));
    EXPECT_EQ(bm.m.GmSram[0x0000], 0x22);
    EXPECT_EQ(bm.m.GmSram[0x3FFF], 0x22);
    // A short file is not a full SRAM image, but what it holds is kept, in both copies.
    for (size_t size : {size_t(100), size_t(5000)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> part(size);
        // 4096 is no multiple of 251, so the banks start on different values (byte 4096 holds 80),
        // and swapped banks would show. Of the two sizes, 100 ends inside bank 0 and 5000 runs 904
        // bytes into bank 1.
        for (size_t i = 0; i < size; i++) part[i] = static_cast<uint8_t>(i % 251);
        WriteFile(dir.File("GMASTER2.RAM"), part);
        BareMachine shortFile;
        EXPECT_FALSE(GmSramLoad(shortFile.m, dir.Path().c_str()));
        const uint8_t* s = shortFile.m.GmSram;
        for (size_t i = 0; i < 0x2000; i++) {
            const int want = i < size ? part[i] : 0xFF; // file byte i
            // Bank 1 starts at 0x2000 in memory, after both copies of bank 0, so file byte 0x1000
            // goes to 0x2000 and its copy to 0x3000.
            const size_t at = i < 0x1000 ? i : i + 0x1000;
            ASSERT_EQ(s[at], want) << i;
            ASSERT_EQ(s[at + 0x1000], want) << i;
        }
    }
}

TEST_F(Gm2Fixture, AFailedSramWriteKeepsThePreviousFile) {
    std::vector<uint8_t> previous(8192);
    for (size_t i = 0; i < previous.size(); i++) previous[i] = static_cast<uint8_t>(i * 3);
    WriteFile(dir.File("GMASTER2.RAM"), previous);
    MemWrite(m, 0xA000, 0x10);
    MemWrite(m, 0xB000, 0x99);
    // The limit of 5000 bytes lies below the 8192 of a full image, so the save breaks off partway.
    // The old file must survive whole, which rules out writing over it in place.
    EXPECT_FALSE(WithFileSizeLimit(5000, [&] { return GmSramSave(m, dir.Path().c_str()); }));
    EXPECT_EQ(ReadFile(dir.File("GMASTER2.RAM")), previous);
    EXPECT_EQ(dir.List(), std::vector<std::string>({"GMASTER2.RAM", "a.rom"}));
    EXPECT_TRUE(m.GmSramDirty); // still to be saved
    // The same save succeeds without the limit, because the failed attempt kept the data and the
    // dirty flag.
    EXPECT_TRUE(GmSramSave(m, dir.Path().c_str()));
    EXPECT_EQ(ReadFile(dir.File("GMASTER2.RAM"))[0], 0x99);
}

} // namespace
