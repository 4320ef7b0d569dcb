// Seeded random inputs for every file and option the machine takes from outside, and the runs
// that feed them to the real code: the command line, cartridge images, state files, disk and
// tape images, the CMOS and Game Master 2 files, the Kanji ROM (each also gzip-compressed,
// truncated and damaged), and random Z80 programs with random video memory and VDP registers.
//
// One case is fully determined by its kind and a 64-bit seed, so a case that fails in a long
// campaign is replayed alone. A case returns an empty string when every check held, else a line
// that says what went wrong; a sanitizer report or a crash ends the process on its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/machine.h"
#include "core/memory.h"
#include "core/ports.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/state.h"
#include "handheld/platform.h"
#include "media/clock.h"
#include "media/disk.h"
#include "media/kanji.h"
#include "media/tape.h"
#include "media/traps.h"
#include "sound/output/sound.h"
#include "tests/fuzz/fuzz_random.h"
#include "tests/support/files.h"
#include "video/vdp.h"

namespace fuzz {

namespace fs = std::filesystem;

inline std::vector<uint8_t> Gzip(const std::vector<uint8_t>& d) {
    uLongf n = compressBound(static_cast<uLong>(d.size())) + 64;
    std::vector<uint8_t> out(n + 18);
    z_stream z = {};
    deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(d.data());
    z.avail_in = static_cast<uInt>(d.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The file as it reaches the machine: plain, or gzip-compressed, maybe with a damaged or cut
// stream.
inline std::vector<uint8_t> Package(Rng& r, const std::vector<uint8_t>& d) {
    switch (r.Below(6)) {
    case 0:
    case 1:
    case 2: return d;
    case 3: return Gzip(d);
    case 4: {
        std::vector<uint8_t> g = Gzip(d);
        g.resize(r.Below(static_cast<uint32_t>(g.size()) + 1));
        return g;
    }
    default: {
        std::vector<uint8_t> g = Gzip(d);
        Mutate(r, g, 10);
        return g;
    }
    }
}

// The folder a machine runs in: the C-BIOS system ROMs under the names start-up reads. Every
// other file is removed between cases, so a case sees only what it wrote itself.
struct RunFolder {
    static constexpr const char* CBIOS = "/usr/share/cbios";
    static bool Available() { return fs::exists(std::string(CBIOS) + "/cbios_sub.rom"); }

    // Puts the system ROMs into the current folder.
    static void LayOut() {
        static const char* const Roms[][2] = {
            {"cbios_main_msx1.rom", "msx.rom"}, {"cbios_main_msx2.rom", "msx2.rom"},
            {"cbios_sub.rom", "msx2ext.rom"},   {"cbios_main_msx2+.rom", "msx2p.rom"},
            {"cbios_sub.rom", "msx2pext.rom"},
        };
        for (auto& rom : Roms) {
            std::error_code ec;
            fs::remove(rom[1], ec);
            fs::copy_file(std::string(CBIOS) + "/" + rom[0], rom[1], ec);
        }
    }
    static bool IsSystemRom(const std::string& name) {
        return name == "msx.rom" || name == "msx2.rom" || name == "msx2ext.rom" ||
               name == "msx2p.rom" || name == "msx2pext.rom";
    }
    static void Clean() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(".", ec)) {
            const std::string name = e.path().filename().string();
            if (!IsSystemRom(name)) fs::remove_all(e.path(), ec);
        }
    }
    static void DiskRom(bool present) {
        std::error_code ec;
        if (present)
            fs::copy_file(std::string(CBIOS) + "/cbios_disk.rom", "disk.rom",
                          fs::copy_options::overwrite_existing, ec);
        else
            fs::remove("disk.rom", ec);
    }
};

// The machine of the case now running, for the campaign's report of a hang.
inline Machine*& CurrentMachine() {
    static Machine* current = nullptr;
    return current;
}

// A whole machine on the headless platform, started in the current folder.
struct Run {
    std::unique_ptr<Machine> owner = std::make_unique<Machine>();
    Machine& m = *owner;
    bool started = false;

    Run() { CurrentMachine() = &m; }

    // The sound engines run as in kivo-headless, so the PSG and SCC take every write.
    bool Start() {
        StartSoundEngines(m.sound, &m.settings, 44100);
        started = StartHeadlessPlatform(m) && SetUpMachine(m);
        return started;
    }
    // A buffer of mixed output, as the audio callback asks for it.
    void Mix() {
        uint8_t buf[4 * 512];
        MixAudio(&m.sound, buf, sizeof buf);
    }
    void Frames(int n) {
        if (!started) return;
        m.ExitRequest = 0;
        m.FrameLimit = m.FramesRun + n;
        RunMachine(m);
        Mix();
        if (std::getenv("KIVO_FUZZ_VERBOSE"))
            std::fprintf(stderr, "frames %lld lines %lld PC %04X slots %02X\n",
                         static_cast<long long>(m.FramesRun), static_cast<long long>(m.LinesRun),
                         m.cpu.PC.w, m.mem.PrimarySlotReg);
    }
    // Runs until the CPU executes from a cartridge slot (C-BIOS has started one) or `limit`
    // frames have passed; true when a cartridge runs.
    bool UntilCartridge(int limit) {
        if (!started) return false;
        while (m.FramesRun < limit) {
            Frames(1);
            const int q = m.cpu.PC.w >> 14;
            const int slot = m.mem.PrimarySlot[q];
            if (q >= 1 && q <= 2 && (slot == 1 || slot == 2)) return true;
        }
        return false;
    }
    ~Run() {
        CurrentMachine() = nullptr;
        StopMachine(m);
        StopHeadlessPlatform(m);
        StopSoundEngines(m.sound);
    }
};

inline std::string Fail(const char* what, uint64_t seed) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s (seed %llu)", what, static_cast<unsigned long long>(seed));
    return buf;
}

// Machine-wide checks after a run: the memory map points into memory the machine owns.
inline std::string CheckMachine(const Machine& m, uint64_t seed) {
    for (int p = 0; p < 8; p++)
        if (!m.mem.ReadPage[p]) return Fail("a CPU page points nowhere", seed);
    // An MSX1's VDP addresses 16 KB of whatever VRAM the machine has.
    const uint32_t reach = IsTms(m.vdp) ? 0x4000 : uint32_t(m.vdp.VramPages) * 0x4000;
    if (m.vdp.VramMask + 1 != reach) return Fail("VramMask does not fit the VDP's VRAM", seed);
    return "";
}

// ---------------------------------------------------------------------------------------------
// The command line.

inline std::string CommandLineCase(uint64_t seed, bool runMachine) {
    Rng r(seed);
    static const char* const Words[] = {
        "-diska",    "-diskb",    "-tape",   "-state",
        "-ram",      "-vram",     "-rom",    "-auto",
        "-noauto",   "-msx1",     "-msx2",   "-msx2+",
        "-msxmusic", "-msxaudio", "-buffer", "-filter",
        "-stereo",   "-",         "",        "--",
        "-RAM",      "-diska ",   "-ram=4",  "-msx3",
        "-filterx",  "a.rom",     "b.rom",   "c.rom",
        "/",         ".",         "..",      "nonexistent/dir/x.dsk",
        "-0",        "-99"};
    static const char* const Numbers[] = {"0",
                                          "1",
                                          "2",
                                          "3",
                                          "4",
                                          "5",
                                          "6",
                                          "7",
                                          "8",
                                          "9",
                                          "16",
                                          "31",
                                          "255",
                                          "256",
                                          "257",
                                          "-1",
                                          "-4",
                                          "-256",
                                          "2147483647",
                                          "2147483648",
                                          "-2147483648",
                                          "-2147483649",
                                          "4294967296",
                                          "99999999999999999999999",
                                          "-99999999999999999999",
                                          " 8",
                                          "+8",
                                          "0x10",
                                          "1e3",
                                          "abc",
                                          "",
                                          "8abc",
                                          "\t-3",
                                          "65536",
                                          "1073741824",
                                          "1073741825"};
    std::vector<std::string> args = {"kivo-fuzz"};
    const int count = static_cast<int>(r.Below(r.OneIn(8) ? 120 : 16));
    for (int i = 0; i < count; i++) {
        switch (r.Below(4)) {
        case 0:
        case 1: args.push_back(r.Pick(Words)); break;
        case 2: args.push_back(r.Pick(Numbers)); break;
        default: {
            std::string s;
            const int n = static_cast<int>(r.Below(12));
            for (int k = 0; k < n; k++) s += static_cast<char>(1 + r.Below(255));
            args.push_back(s);
        }
        }
    }
    // Many disks in a row: the lists hold 32 names each.
    if (r.OneIn(4)) {
        const char* which = r.OneIn(2) ? "-diska" : "-diskb";
        const int n = 30 + static_cast<int>(r.Below(8));
        for (int i = 0; i < n; i++) {
            args.push_back(which);
            // Built by append: GCC 12 at -O3 gives a false -Wrestrict warning for "d" + string.
            args.push_back(std::string("d").append(std::to_string(i)) + ".dsk");
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto run = std::make_unique<Run>();
    Settings& s = run->m.settings;
    FILE* sink = std::fopen("/dev/null", "w");
    ParseCommandLine(s, static_cast<int>(args.size()), argv.data(), sink ? sink : stderr);
    if (sink) std::fclose(sink);

    for (const char* const* list : {s.DiskListA, s.DiskListB}) {
        int n = 0;
        while (n <= MAX_DISKS && list[n]) n++;
        if (n > MAX_DISKS) return Fail("a disk list has no end within its 33 entries", seed);
    }
    if (s.DiskNameA != s.DiskListA[0] || s.DiskNameB != s.DiskListB[0])
        return Fail("the drive's first disk is not the list's first entry", seed);
    if (s.LineFilter > 5) return Fail("filter mode above 5 accepted", seed);

    Settings checked = s;
    ValidateSettings(checked);
    const bool msx1 = checked.MachineModel == 0;
    if (checked.MachineModel > 2) return Fail("model above 2 after validation", seed);
    if (checked.RAMPages < (msx1 ? 4 : 8) || checked.RAMPages > 256 ||
        (checked.RAMPages & (checked.RAMPages - 1)))
        return Fail("RAM pages outside the model's range after validation", seed);
    if (checked.VRAMPages < 2 || checked.VRAMPages > 8 ||
        (checked.VRAMPages & (checked.VRAMPages - 1)) || (!msx1 && checked.VRAMPages != 8))
        return Fail("VRAM pages outside the model's range after validation", seed);

    if (runMachine && RunFolder::Available()) {
        if (!run->Start()) return "";
        run->Frames(2);
        // A second start-up over a running machine (what a restart does) and a second stop.
        if (r.OneIn(2)) {
            if (!SetUpMachine(run->m)) return "";
            run->Frames(2);
            if (r.OneIn(2)) {
                StopMachine(run->m); // the run's own stop follows: a second one
                return "";
            }
        }
        return CheckMachine(run->m, seed);
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// Cartridges.

// Mapper registers and their neighbours, the SCC window and the Game Master 2 SRAM window.
inline uint16_t MapperAddress(Rng& r) {
    static const uint16_t A[] = {0x4000, 0x5000, 0x6000, 0x6800, 0x7000, 0x7800, 0x77FF,
                                 0x8000, 0x9000, 0x9800, 0x9880, 0x98FF, 0xA000, 0xB000,
                                 0xB800, 0xB8FF, 0xBFFF, 0x5FFF, 0x7FFF, 0xAFFF, 0xFFFF};
    if (r.OneIn(6)) return static_cast<uint16_t>(0x4000 + r.Below(0x8000));
    return r.Pick(A);
}

// Z80 code that switches banks, reads and writes the SRAM window and jumps about.
inline void MapperProgram(Rng& r, uint8_t* code, size_t room) {
    size_t at = 0;
    auto put = [&](uint8_t b) {
        if (at < room) code[at++] = b;
    };
    while (at + 8 < room) {
        switch (r.Below(6)) {
        case 0:
        case 1:
        case 2: { // LD A,n / LD (nn),A
            static const uint8_t Values[] = {0x00, 0x01, 0x02, 0x03, 0x0F, 0x10,
                                             0x20, 0x30, 0x7F, 0x80, 0xFF, 0x3F};
            uint16_t a = MapperAddress(r);
            put(0x3E);
            put(r.OneIn(3) ? r.Byte() : r.Pick(Values));
            put(0x32);
            put(static_cast<uint8_t>(a));
            put(static_cast<uint8_t>(a >> 8));
            break;
        }
        case 3: { // LD A,(nn)
            uint16_t a = static_cast<uint16_t>(0x4000 + r.Below(0x8000));
            put(0x3A);
            put(static_cast<uint8_t>(a));
            put(static_cast<uint8_t>(a >> 8));
            break;
        }
        case 4: // a few random bytes
            for (int k = static_cast<int>(r.Below(4)); k > 0; k--) put(r.Byte());
            break;
        default: // JR back a bit: keeps the program running
            put(0x18);
            put(static_cast<uint8_t>(
                0x100 - 2 - r.Below(static_cast<uint32_t>(std::min<size_t>(at, 100)) + 1)));
            break;
        }
    }
    put(0x18);
    put(static_cast<uint8_t>(0x100 - 2 - std::min<size_t>(at, 120)));
}

// An image: random bytes, or an "AB" image of a plausible size whose start code exercises the
// mappers, then maybe damaged.
inline std::vector<uint8_t> CartridgeImage(Rng& r) {
    static const size_t Sizes[] = {0,       1,       2,       0x2000,   0x2001,   0x4000,
                                   0x6000,  0x8000,  0xA000,  0xC000,   0x10000,  0x12000,
                                   0x20000, 0x28000, 0x40000, 0x100000, 0x200000, 0x202000,
                                   0x1FFF,  0x3FFF,  0x4002,  0xE000};
    size_t size = r.Pick(Sizes);
    if (size > 0x40000 && !r.OneIn(4)) size = 0x20000;
    std::vector<uint8_t> img;
    if (r.OneIn(5)) {
        img = RandomBytes(r, size);
        if (r.OneIn(2) && img.size() >= 2) {
            img[0] = 'A';
            img[1] = 'B';
        }
        if (r.OneIn(3) && img.size() >= 0x4002) {
            img[0x4000] = 'A';
            img[0x4001] = 'B';
        }
    } else {
        img.assign(size, 0);
        // Every block holds its number and a running program, so any bank switched in runs on.
        for (size_t b = 0; b * CART_BLOCK < img.size(); b++) {
            uint8_t* block = img.data() + b * CART_BLOCK;
            size_t room = std::min<size_t>(CART_BLOCK, img.size() - b * CART_BLOCK);
            if (r.OneIn(3))
                FillRandom(r, block, room);
            else
                MapperProgram(r, block, std::min<size_t>(room, 0x400));
        }
        const size_t header = (size >= 0xA000 && size <= 0x10000 && r.OneIn(4)) ? 0x4000 : 0;
        if (img.size() >= header + 16) {
            img[header] = 'A';
            img[header + 1] = 'B';
            img[header + 2] = 0x10; // INIT 0x4010 (or 0x8010 for an image at 0x4000)
            img[header + 3] = header ? 0x80 : 0x40;
            for (int i = 4; i < 16; i++) img[header + i] = 0;
            MapperProgram(r, img.data() + header + 16,
                          std::min<size_t>(img.size() - header - 16, 0x300));
        }
    }
    if (r.OneIn(3)) Mutate(r, img, 2);
    return img;
}

// The image goes in through start-up (with a mapper type given or guessed), C-BIOS boots and
// starts it, and the machine runs on for a while.
inline std::string CartridgeCase(uint64_t seed, int frames) {
    Rng r(seed);
    RunFolder::Clean();
    std::vector<uint8_t> img = CartridgeImage(r);
    GuessMapper(img.data(), img.size());
    WriteFile("CARTA.ROM", Package(r, img));
    if (r.OneIn(3)) WriteFile("CARTB.ROM", Package(r, CartridgeImage(r)));
    if (r.OneIn(4))
        WriteFile("GMASTER2.RAM", RandomBytes(r, r.OneIn(2) ? 0x2000 : r.Below(0x3000)));

    Run run;
    Settings& s = run.m.settings;
    s.MachineModel = static_cast<uint8_t>(r.Below(3));
    static const uint8_t Types[] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 8, 255};
    s.RomMapperA = r.Pick(Types);
    s.RomMapperB = r.Pick(Types);
    if (!run.Start()) return "";
    if (r.OneIn(2)) {
        run.UntilCartridge(300); // C-BIOS boots and starts the cartridge it finds
    } else {
        // Straight into the start code of slot A or B: the BIOS in quarter 0, the slot in
        // quarters 1 and 2, the RAM in quarter 3.
        const uint8_t slot = r.OneIn(4) ? 2 : 1;
        SetSubSlots(run.m.mem, 0xAA);
        PortOut(run.m, 0xAB, 0x82); // the PPI as the BIOS sets it: port A drives the slots
        PortOut(run.m, 0xA8, static_cast<uint8_t>(0xC0 | slot << 4 | slot << 2));
        const uint16_t init =
            static_cast<uint16_t>(MemRead(run.m.mem, 0x4002) | MemRead(run.m.mem, 0x4003) << 8);
        run.m.cpu.PC.w = r.OneIn(8) ? static_cast<uint16_t>(r.Next()) : init;
        run.m.cpu.SP.w = 0xF380;
        run.m.cpu.IntFlags = 0;
    }
    run.Frames(frames);
    // Bank switches straight from the host as well, on every address of the window.
    for (int i = 0; i < 200; i++) {
        SetPrimarySlots(run.m.mem, static_cast<uint8_t>(r.OneIn(2) ? 0x54 : 0xA8));
        MapperWrite(run.m, MapperAddress(r), r.Byte());
    }
    for (int p = 0; p < 8; p++)
        (void)MemRead(run.m.mem, static_cast<uint16_t>(p * 0x2000 + 0x1FFF));
    run.Frames(2);
    std::string fault = CheckMachine(run.m, seed);
    const std::vector<uint8_t> before = ReadFile("CARTA.ROM");
    StopMachine(run.m);
    if (ReadFile("CARTA.ROM") != before) return Fail("the cartridge file changed", seed);
    return fault;
}

// ---------------------------------------------------------------------------------------------
// State files.

// A real state file, saved from a machine that ran an "AB" cartridge for a while; the plain
// (uncompressed) bytes.
constexpr int OFF_MACHINE_FUZZ = 792; // the machine record of a state file

struct StateBase {
    std::vector<uint8_t> cart;
    std::vector<uint8_t> plain;
    uint8_t model = 1;
};

inline StateBase MakeStateBase(uint8_t model) {
    StateBase b;
    b.model = model;
    Rng r(4242 + model);
    b.cart.assign(0x8000, 0);
    b.cart[0] = 'A';
    b.cart[1] = 'B';
    b.cart[2] = 0x10;
    b.cart[3] = 0x40;
    // Writes to VRAM and the VDP so the saved picture is not empty, then loops.
    static const uint8_t Code[] = {0xF3, 0x3E, 0x00, 0xD3, 0x99, 0x3E, 0x40, 0xD3,
                                   0x99, 0x01, 0x98, 0x00, 0x21, 0x00, 0x40, 0xED,
                                   0xB3, 0xED, 0xB3, 0xFB, 0x18, 0xFE};
    std::memcpy(b.cart.data() + 0x10, Code, sizeof Code);
    RunFolder::Clean();
    WriteFile("CARTA.ROM", b.cart);
    {
        Run run;
        run.m.settings.MachineModel = model;
        if (!run.Start()) return b;
        if (!run.UntilCartridge(600)) return b;
        run.Frames(4);
        if (!SaveState(run.m, "base.sta")) return b;
    }
    b.plain = ReadGzFile("base.sta");
    return b;
}

// The damaged state goes to a started machine; a refused file leaves it running as it was,
// an accepted one must run too. The file itself is never touched.
inline std::string StateCase(const StateBase& base, uint64_t seed, int frames) {
    if (base.plain.size() <= STATE_FIXED_SIZE) return "";
    Rng r(seed);
    RunFolder::Clean();
    WriteFile("CARTA.ROM", base.cart);
    std::vector<uint8_t> d = base.plain;
    static const size_t Bounds[] = {0,   4,   5,   9,   15,  16,  92,  104,
                                    168, 184, 248, 332, 488, 792, 1816};
    switch (r.Below(5)) {
    case 0: { // a truncation at a block boundary, one byte either side
        size_t at = r.Pick(Bounds);
        if (r.OneIn(3)) at = STATE_FIXED_SIZE + size_t(base.model == 0 ? 4 : 8) * 0x4000;
        at = at + r.Below(3) - 1;
        if (at <= d.size()) d.resize(at);
        break;
    }
    case 1: // the machine record: any words, any bytes
        for (int i = static_cast<int>(1 + r.Below(40)); i > 0; i--)
            d[OFF_MACHINE_FUZZ + r.Below(1024)] = r.OneIn(2) ? r.Byte() : 0xFF;
        break;
    case 2: // the CPU, PPI, VDP registers, status and palette
        for (int i = static_cast<int>(1 + r.Below(24)); i > 0; i--)
            d[16 + r.Below(248 - 16)] = r.Byte();
        break;
    case 3: // anything after the header
        Mutate(r, d, 9);
        break;
    default: // anything at all
        Mutate(r, d, 0);
        break;
    }
    if (r.OneIn(3))
        FillRandom(r, d.data() + 16,
                   std::min<size_t>(d.size(), STATE_FIXED_SIZE) - std::min<size_t>(d.size(), 16));
    std::vector<uint8_t> file = r.OneIn(2) ? Gzip(d) : Package(r, d);
    WriteFile("game.sta", file);

    Run run;
    run.m.settings.MachineModel = base.model;
    run.m.settings.StateName = "none.sta";
    if (!run.Start()) return "";
    run.Frames(2);
    LoadState(run.m, "game.sta");
    run.Frames(frames);
    std::string fault = CheckMachine(run.m, seed);
    if (ReadFile("game.sta") != file) return Fail("loading changed the state file", seed);
    return fault;
}

// ---------------------------------------------------------------------------------------------
// Disks.

inline std::vector<uint8_t> DiskImage(Rng& r) {
    static const size_t Sectors[] = {0, 1, 2, 3, 12, 14, 360, 640, 720, 1280, 1440, 1441, 2000};
    size_t n = r.Pick(Sectors);
    std::vector<uint8_t> img(n * SECTOR_SIZE + (r.OneIn(4) ? r.Below(SECTOR_SIZE) : 0));
    if (r.OneIn(3)) {
        FillRandom(r, img.data(), img.size());
    } else {
        for (size_t i = 0; i < img.size(); i++) img[i] = static_cast<uint8_t>(i / SECTOR_SIZE);
    }
    if (img.size() >= SECTOR_SIZE) {
        static const uint8_t Media[] = {0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0xF0};
        if (!r.OneIn(4)) BuildBootSector(r.Pick(Media), img.data());
        std::vector<uint8_t> boot(img.begin(), img.begin() + SECTOR_SIZE);
        if (r.OneIn(2)) Mutate(r, boot);
        boot.resize(SECTOR_SIZE);
        // The parameter fields themselves, often at edge values.
        for (int i = static_cast<int>(r.Below(6)); i > 0; i--) {
            static const uint8_t Edge[] = {0, 1, 2, 0x80, 0xFF, 0x20, 0x10};
            boot[0x0B + r.Below(0x10)] = r.OneIn(2) ? r.Pick(Edge) : r.Byte();
        }
        std::copy(boot.begin(), boot.end(), img.begin());
    }
    return img;
}

// A trap call as a program makes it: the ED FE of the entry, random registers.
inline void CallTrap(Machine& m, Rng& r, uint16_t entry) {
    CpuState& cpu = m.cpu;
    cpu.PC.w = static_cast<uint16_t>(entry + 2);
    cpu.AF.w = static_cast<uint16_t>(r.Next());
    if (!r.OneIn(4)) cpu.AF.b.h = static_cast<uint8_t>(r.Below(3));
    cpu.BC.w = static_cast<uint16_t>(r.Next());
    if (r.OneIn(2)) cpu.BC.b.l = static_cast<uint8_t>(0xF8 + r.Below(8));
    if (r.OneIn(2)) cpu.BC.b.h = static_cast<uint8_t>(r.Below(20));
    cpu.DE.w = static_cast<uint16_t>(r.OneIn(2) ? r.Below(1500) : r.Next());
    cpu.HL.w = static_cast<uint16_t>(r.Next());
    SetPrimarySlots(m.mem, r.Byte());
    SetSubSlots(m.mem, r.Byte());
    MsxBus bus(m);
    BiosTrap(cpu, m.disks, m.tape, bus);
}

inline std::string DiskCase(uint64_t seed, int frames) {
    Rng r(seed);
    RunFolder::Clean();
    RunFolder::DiskRom(true);
    std::vector<uint8_t> a = DiskImage(r), b = DiskImage(r);
    WriteFile("DRIVEA.DSK", Package(r, a));
    WriteFile("DRIVEB.DSK", b);
    const bool readOnlyB = r.OneIn(3) && geteuid() != 0; // root writes anyway
    if (readOnlyB) chmod("DRIVEB.DSK", 0444);
    const std::vector<uint8_t> fileA = ReadFile("DRIVEA.DSK"), fileB = ReadFile("DRIVEB.DSK");

    std::string fault;
    {
        Run run;
        run.m.settings.MachineModel = static_cast<uint8_t>(r.Below(3));
        if (!run.Start()) {
            RunFolder::DiskRom(false);
            return "";
        }
        // C-BIOS's disk ROM boots on the images; then the entries with random registers.
        run.Frames(frames);
        static const uint16_t Entries[] = {0x4010, 0x4013, 0x4016, 0x401C, 0x401F};
        // A format writes the whole medium: few of them.
        for (int i = static_cast<int>(r.Below(40)); i > 0; i--) {
            uint16_t entry = r.Pick(Entries);
            if (entry == 0x401C && !r.OneIn(6)) entry = 0x4010;
            CallTrap(run.m, r, entry);
        }
        run.Frames(1);
        fault = CheckMachine(run.m, seed);
        if (DiskImageSectors(run.m.disks, 0) < fileA.size() / SECTOR_SIZE)
            fault = Fail("drive A's image lost sectors", seed);
    }
    RunFolder::DiskRom(false);
    if (readOnlyB && ReadFile("DRIVEB.DSK") != fileB)
        return Fail("a read-only image was changed", seed);
    if (ReadFile("DRIVEB.DSK").size() < fileB.size()) return Fail("drive B's image shrank", seed);
    if (ReadFile("DRIVEA.DSK").size() < fileA.size()) return Fail("drive A's image shrank", seed);
    return fault;
}

// The disk functions on their own, with drives on random images.
inline std::string DiskFunctionsCase(uint64_t seed) {
    Rng r(seed);
    RunFolder::Clean();
    WriteFile("a.dsk", DiskImage(r));
    DiskDrives d;
    ChangeDisk(d, 0, "a.dsk");
    ChangeDisk(d, 1, r.OneIn(2) ? "a.dsk" : "missing.dsk");
    for (int i = 0; i < 30; i++) {
        const int drive = static_cast<int>(r.Below(4)) - 1;
        uint8_t buf[SECTOR_SIZE + 16];
        std::memset(buf, 0xA5, sizeof buf);
        uint8_t dpb[18 + 4];
        std::memset(dpb, 0xA5, sizeof dpb);
        const uint32_t sector = r.OneIn(3) ? static_cast<uint32_t>(r.Next()) : r.Below(1500);
        switch (r.Below(5)) {
        case 0: ReadSector(d, drive, buf, sector); break;
        case 1: WriteSector(d, drive, buf, sector % 2000); break;
        case 2: BuildDiskParameters(d, drive, dpb); break;
        case 3:
            if (r.OneIn(24)) FormatDisk(d, drive, static_cast<int>(r.Below(4)));
            break;
        default: (void)MediaTotalSectors(r.Byte()); break;
        }
        if (buf[SECTOR_SIZE] != 0xA5 || dpb[18] != 0xA5)
            return Fail("a disk function wrote beyond its buffer", seed);
    }
    ChangeDisk(d, 0, nullptr);
    ChangeDisk(d, 1, nullptr);
    return "";
}

// ---------------------------------------------------------------------------------------------
// Tape.

inline std::string TapeCase(uint64_t seed) {
    Rng r(seed);
    RunFolder::Clean();
    std::vector<uint8_t> img = RandomBytes(r, r.Below(3) == 0 ? 0 : r.Below(600));
    for (int i = static_cast<int>(r.Below(5)); i > 0 && img.size() >= 8; i--) {
        size_t at = (r.Below(static_cast<uint32_t>(img.size())) & ~size_t(7));
        if (r.OneIn(3)) at = r.Below(static_cast<uint32_t>(img.size()));
        if (at + 8 <= img.size()) std::memcpy(img.data() + at, TapeHeader, 8);
    }
    WriteFile("t.cas", img);
    const bool readOnly = r.OneIn(4) && geteuid() != 0;
    if (readOnly) chmod("t.cas", 0444);
    Tape tape;
    TapeOpen(tape, r.OneIn(10) ? "missing.cas" : "t.cas");
    static const uint16_t Entries[] = {0x00E1, 0x00E4, 0x00E7, 0x00EA, 0x00ED,
                                       0x00F0, 0x00F3, 0x00E2, 0x0000, 0xFFFF};
    for (int i = static_cast<int>(r.Below(300)); i > 0; i--) {
        CpuState cpu = {};
        cpu.AF.w = static_cast<uint16_t>(r.Next());
        uint16_t entry = r.Pick(Entries);
        // Mostly reads, sometimes writes.
        if (r.OneIn(3)) entry = r.OneIn(2) ? 0x00E4 : 0x00E1;
        TapeTrap(tape, cpu, entry);
    }
    TapeClose(tape);
    const std::vector<uint8_t> after = ReadFile("t.cas");
    if (after.size() < img.size()) return Fail("the tape image shrank", seed);
    if (!std::equal(img.begin(), img.end(), after.begin()) && readOnly)
        return Fail("a read-only tape was changed", seed);
    return "";
}

// ---------------------------------------------------------------------------------------------
// CMOS, Game Master 2 SRAM and the Kanji ROM files.

inline std::string BatteryFilesCase(uint64_t seed) {
    Rng r(seed);
    RunFolder::Clean();
    static const size_t Sizes[] = {0,      1,      26,     51,     52,     53,    100,
                                   0x1000, 0x1001, 0x1FFF, 0x2000, 0x2001, 0x5000};
    const std::vector<uint8_t> cmos = RandomBytes(r, r.Pick(Sizes));
    const char* cmosName = r.OneIn(2) ? "CMOS.ROM" : "cmos.rom";
    WriteFile(cmosName, Package(r, cmos));
    if (r.OneIn(3)) WriteFile("cmos.rom", RandomBytes(r, r.Pick(Sizes)));
    ClockChip clock;
    CmosLoad(clock);
    for (int i = static_cast<int>(r.Below(100)); i > 0; i--) {
        switch (r.Below(3)) {
        case 0: ClockWriteIndex(clock, r.Byte()); break;
        case 1: ClockWriteData(clock, r.Byte()); break;
        default: (void)ClockReadData(clock); break;
        }
    }
    if (clock.CmosDirty) {
        if (!CmosSave(clock)) return Fail("the CMOS could not be saved", seed);
        std::vector<uint8_t> saved = ReadFile("CMOS.ROM");
        if (saved.size() != CLOCK_REGS ||
            std::memcmp(saved.data(), clock.ClockRegs, CLOCK_REGS) != 0)
            return Fail("the saved CMOS differs from the registers", seed);
    }

    // The Game Master 2 SRAM file, short, long or random, then a save of the changed banks.
    const std::vector<uint8_t> sram = RandomBytes(r, r.Pick(Sizes));
    WriteFile(r.OneIn(2) ? "GMASTER2.RAM" : "gmaster2.ram", sram);
    {
        auto owner = std::make_unique<Machine>();
        Machine& m = *owner;
        GmSramLoad(m);
        if (!m.GmSram) return Fail("no SRAM buffer after the load", seed);
        for (int half = 0; half < 2; half++)
            if (std::memcmp(m.GmSram + half * 0x2000, m.GmSram + half * 0x2000 + 0x1000, 0x1000))
                return Fail("the two copies of an SRAM bank differ after the load", seed);
        m.GmSram[r.Below(GM2_SRAM_SIZE)] ^= 1;
        m.GmSramDirty = 1;
        std::vector<uint8_t> expect(m.GmSram, m.GmSram + 0x1000);
        expect.insert(expect.end(), m.GmSram + 0x2000, m.GmSram + 0x3000);
        if (!GmSramSave(m)) return Fail("the SRAM could not be saved", seed);
        if (ReadFile("GMASTER2.RAM") != expect)
            return Fail("the saved SRAM is not the banks", seed);
        FreeListRelease(m.freeList);
    }

    // The Kanji ROM through start-up: anything but 128 KB leaves the machine without one.
    static const size_t KanjiSizes[] = {0, 1, 0x1FFFF, 0x20000, 0x20001, 0x10000};
    const size_t ks = r.Pick(KanjiSizes);
    WriteFile("kanji.rom", Package(r, RandomBytes(r, ks)));
    if (RunFolder::Available() && r.OneIn(2)) {
        Run run;
        run.m.settings.MachineModel = static_cast<uint8_t>(r.Below(3));
        if (!run.Start()) return "";
        for (int i = 0; i < 400; i++) {
            switch (r.Below(3)) {
            case 0: PortOut(run.m, 0xD8, r.Byte()); break;
            case 1: PortOut(run.m, 0xD9, r.Byte()); break;
            default: (void)PortIn(run.m, 0xD9); break;
            }
        }
        run.Frames(1);
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// Random Z80 programs on the machine.

// Port writes of the kinds a program makes to the VDP, PSG, slots, mapper and the others.
inline void PortProgram(Rng& r, uint8_t* code, size_t room) {
    size_t at = 0;
    auto put = [&](uint8_t b) {
        if (at < room) code[at++] = b;
    };
    static const uint8_t Ports[] = {0x98, 0x99, 0x99, 0x99, 0x9A, 0x9B, 0x9B, 0xA0,
                                    0xA1, 0xA2, 0xA8, 0xAA, 0xAB, 0xFC, 0xFD, 0xFE,
                                    0xFF, 0xB4, 0xB5, 0xD8, 0xD9, 0x7C, 0x7D, 0x90};
    while (at + 12 < room) {
        switch (r.Below(8)) {
        case 0:
        case 1:
        case 2: { // a VDP register: value, then 0x80 | register
            put(0x3E);
            put(r.Byte());
            put(0xD3);
            put(0x99);
            put(0x3E);
            put(static_cast<uint8_t>(0x80 | (r.OneIn(3) ? r.Below(64) : 32 + r.Below(15))));
            put(0xD3);
            put(0x99);
            break;
        }
        case 3: { // LD A,n / OUT (p),A
            put(0x3E);
            put(r.Byte());
            put(0xD3);
            put(r.OneIn(8) ? r.Byte() : r.Pick(Ports));
            break;
        }
        case 4: // IN A,(p)
            put(0xDB);
            put(r.OneIn(8) ? r.Byte() : r.Pick(Ports));
            break;
        case 5: { // OTIR / INIR on a VDP port
            put(0x01);
            put(r.Pick(Ports));
            put(r.Byte());
            put(0x21);
            put(r.Byte());
            put(static_cast<uint8_t>(0xC0 + r.Below(0x30)));
            put(0xED);
            put(r.OneIn(2) ? 0xB3 : 0xB2);
            break;
        }
        case 6: // random bytes
            for (int k = static_cast<int>(r.Below(6)); k > 0; k--) put(r.Byte());
            break;
        default: // EI or DI
            put(r.OneIn(2) ? 0xFB : 0xF3);
            break;
        }
    }
    put(0xC3); // JP back to the start
    put(0x00);
    put(0xC0);
}

inline std::string ProgramCase(uint64_t seed, int frames) {
    Rng r(seed);
    RunFolder::Clean();
    Run run;
    Machine& m = run.m;
    m.settings.MachineModel = static_cast<uint8_t>(r.Below(3));
    if (r.OneIn(3)) m.settings.RAMPages = static_cast<int32_t>(4 << r.Below(7));
    if (m.settings.MachineModel == 0 && r.OneIn(2)) m.settings.VRAMPages = 8;
    if (!run.Start()) return "";
    const size_t ram = size_t(m.settings.RAMPages) * 0x4000;
    const size_t vram = size_t(m.vdp.VramPages) * 0x4000;
    FillRandom(r, m.mem.RamBuffer, ram);
    if (!r.OneIn(4)) FillRandom(r, m.vdp.VRAM, vram);
    // The program at 0xC000 of the RAM page in quarter 3; the stack below it.
    uint8_t* q3 = m.mem.RamBuffer + size_t(m.mem.RamMapperReg[3] & m.mem.RamMask) * 0x4000;
    PortProgram(r, q3, 0x3000 + r.Below(0x800));
    // Mostly an interrupt handler that acknowledges the VDP and returns, so the program runs on.
    if (!r.OneIn(4)) {
        static const uint8_t Handler[] = {0xF5, 0xDB, 0x99, 0xF1, 0xFB, 0xC9};
        uint8_t* q0 = m.mem.RamBuffer + size_t(m.mem.RamMapperReg[0] & m.mem.RamMask) * 0x4000;
        std::memcpy(q0 + 0x38, Handler, sizeof Handler);
    }
    // Registers straight through the ports as well: every mode, every table base.
    for (int i = static_cast<int>(r.Below(64)); i > 0; i--) {
        PortOut(m, 0x99, r.Byte());
        PortOut(m, 0x99, static_cast<uint8_t>(0x80 | r.Below(64)));
    }
    if (r.OneIn(2)) {
        for (int i = static_cast<int>(r.Below(32)); i > 0; i--) PortOut(m, 0x9A, r.Byte());
    }
    PortOut(m, 0xAB, 0x82); // the PPI as the BIOS sets it: port A drives the slots
    PortOut(m, 0xA8, r.OneIn(2) ? 0xFF : r.Byte());
    SetSubSlots(m.mem, r.OneIn(2) ? 0xAA : r.Byte());
    for (int q = 0; q < 4; q++)
        if (r.OneIn(3)) PortOut(m, static_cast<uint8_t>(0xFC + q), r.Byte());
    PortOut(m, 0xA8, 0xFF);
    SetSubSlots(m.mem, 0xAA);
    PortOut(m, 0xFF, m.mem.RamMapperReg[3]);
    m.cpu.PC.w = r.OneIn(8) ? static_cast<uint16_t>(r.Next()) : 0xC000;
    m.cpu.SP.w = 0xF000;
    m.cpu.IntFlags = static_cast<uint8_t>(r.Next());
    run.Frames(frames);
    return CheckMachine(m, seed);
}

// ---------------------------------------------------------------------------------------------
// The ROM set itself: damaged, short, long or compressed system ROMs, and random optional ROMs
// (disk, FM-PAC, painter) that then run.

inline std::string RomSetCase(uint64_t seed, int frames) {
    Rng r(seed);
    RunFolder::Clean();
    const uint8_t model = static_cast<uint8_t>(r.Below(3));
    static const char* const Main[] = {"msx.rom", "msx2.rom", "msx2p.rom"};
    static const char* const From[] = {"cbios_main_msx1.rom", "cbios_main_msx2.rom",
                                       "cbios_main_msx2+.rom"};
    const bool damageMain = r.OneIn(3);
    if (damageMain) {
        std::vector<uint8_t> rom = ReadFile(std::string(RunFolder::CBIOS) + "/" + From[model]);
        if (r.OneIn(2)) Mutate(r, rom);
        WriteFile(Main[model], Package(r, rom));
    }
    auto optional = [&](const char* name, size_t size) {
        if (!r.OneIn(3)) return;
        std::vector<uint8_t> rom = RandomBytes(r, r.OneIn(4) ? r.Below(0x8000) : size);
        // A disk ROM runs its start code when the BIOS finds the "AB" header.
        if (rom.size() >= 4 && r.OneIn(2)) {
            rom[0] = 'A';
            rom[1] = 'B';
            rom[2] = static_cast<uint8_t>(0x10 + r.Below(0x40));
            rom[3] = static_cast<uint8_t>(0x40 + r.Below(0x40));
        }
        WriteFile(name, Package(r, rom));
    };
    optional("disk.rom", 0x4000);
    optional("fmpac.rom", 0x4000);
    optional("painter.rom", 0x8000);
    optional("kanji.rom", KANJI_ROM_SIZE);
    if (r.OneIn(4)) WriteFile("DRIVEA.DSK", DiskImage(r));
    std::string fault;
    {
        Run run;
        run.m.settings.MachineModel = model;
        if (run.Start()) {
            run.Frames(frames);
            fault = CheckMachine(run.m, seed);
        }
    }
    if (damageMain) RunFolder::LayOut();
    return fault;
}

// The kinds of a campaign.
enum Kind {
    K_CMDLINE,
    K_CART,
    K_STATE,
    K_DISK,
    K_DISKFN,
    K_TAPE,
    K_FILES,
    K_PROGRAM,
    K_ROMS,
    K_RETROSTATE, // the libretro core's retro_unserialize (tests/fuzz/fuzz_retro.h)
    K_KINDS
};
inline const char* KindName(int k) {
    static const char* const Names[] = {"cmdline", "cart",  "state",   "disk", "diskfn",
                                        "tape",    "files", "program", "roms", "retrostate"};
    return k >= 0 && k < K_KINDS ? Names[k] : "?";
}

} // namespace fuzz
