#include "core/startup.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <zlib.h>

#include "core/cartridge.h"
#include "core/machine.h"
#include "core/memory.h"
#include "core/state.h"
#include "handheld/buttons.h"
#include "media/clock.h"
#include "media/disk.h"
#include "media/ppi.h"
#include "media/printer.h"
#include "media/regularfile.h"
#include "media/savefile.h"
#include "media/tape.h"
#include "video/vdp.h"

#include "core/bus.h"
#include "z80/z80.h"

bool FreeListAdd(FreeList& list, void* block) {
    if (!block || list.Count >= FreeList::MAX_BLOCKS) return false;
    list.Blocks[list.Count++] = block;
    return true;
}

uint8_t* FreeListAlloc(FreeList& list, size_t size, uint8_t fill) {
    auto* block = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!block) return nullptr;
    if (!FreeListAdd(list, block)) {
        std::free(block);
        return nullptr;
    }
    std::memset(block, fill, size);
    return block;
}

void FreeListRelease(FreeList& list) {
    for (int i = 0; i < list.Count; i++) {
        std::free(list.Blocks[i]);
        list.Blocks[i] = nullptr;
    }
    list.Count = 0;
}

uint8_t* LoadRomFile(FreeList& list, const char* name, size_t size, uint8_t* buffer) {
    if (!name || size > 0x7FFFFFFF) return nullptr;
    gzFile f = GzOpenRegular(name);
    if (!f) return nullptr;
    uint8_t* target = buffer ? buffer : static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!target) {
        gzclose(f);
        return nullptr;
    }
    const int got = size ? gzread(f, target, static_cast<unsigned>(size)) : 0;
    gzclose(f);
    if (got < 0 || static_cast<size_t>(got) != size) {
        if (!buffer) std::free(target);
        return nullptr;
    }
    if (!buffer && !FreeListAdd(list, target)) {
        std::free(target);
        return nullptr;
    }
    return target;
}

char* BuildStateName(FreeList& list, const char* cartName) {
    const size_t len = std::strlen(cartName);
    // Only a dot in the file's own name starts an extension: "./a" and "./b" must not share
    // one state file, nor may a dotted folder name swallow the file name.
    const char* slash = std::strrchr(cartName, '/');
    const char* base = slash ? slash + 1 : cartName;
    const char* dot = std::strrchr(base, '.');
    // A cartridge image that already ends in ".sta" would be its own state file, and the
    // first save would overwrite the game: such a name keeps its extension.
    if (dot && std::strcmp(dot, ".sta") == 0) dot = nullptr;
    const size_t keep = dot ? static_cast<size_t>(dot - cartName) : len;
    auto* name = reinterpret_cast<char*>(FreeListAlloc(list, keep + 5, 0));
    if (!name) return nullptr;
    std::memcpy(name, cartName, keep);
    std::memcpy(name + keep, ".sta", 5);
    return name;
}

namespace {

constexpr size_t KB = 1024;

// Trap entries: the cassette BIOS calls in the main ROM and the disk calls in the disk ROM.
const uint16_t BiosPatchList[] = {0x00E1, 0x00E4, 0x00E7, 0x00EA, 0x00ED, 0x00F0, 0x00F3, 0};
const uint16_t BdosPatchList[] = {0x4010, 0x4013, 0x4016, 0x401C, 0x401F, 0};

// ED FE is the trap opcode, C9 returns to the caller once the trap has been served.
void PatchTraps(uint8_t* image, size_t size, const uint16_t* list, uint16_t base) {
    for (; *list; list++) {
        const size_t at = static_cast<size_t>(*list - base);
        if (at + 3 > size) continue;
        image[at] = 0xED;
        image[at + 1] = 0xFE;
        image[at + 2] = 0xC9;
    }
}

// The free disk ROM of C-BIOS ("C-DISK") serves a disk image held in ROM banks of its own, and
// is built for slot 3-3: it answers its own slot, which its hooks (the boot hook, PHYDIO, the
// BDOS entry) call, from a constant, and its boot and PHYDIO hook call its sector routine
// directly rather than through the entry at 0x4010. Here it sits in slot 3-1 and the disks are
// the trapped entries': the constant becomes 3-1's slot, and each routine that an entry jumps to
// jumps to the entry instead, so the ROM's own calls reach the traps as well. Any other disk ROM
// (or another C-DISK build, whose bytes differ) is left as it is.
void AdaptFreeDiskRom(uint8_t* image, size_t size, uint8_t slotId) {
    static const char SIGN[] = "C-DISK is initializing";
    constexpr size_t OWN_SLOT = 0x037D; // ld a,8Fh ; ret
    if (size < 16 * KB || image[OWN_SLOT] != 0x3E || image[OWN_SLOT + 1] != 0x8F ||
        image[OWN_SLOT + 2] != 0xC9 ||
        std::search(image, image + size, SIGN, SIGN + sizeof SIGN - 1) == image + size)
        return;
    image[OWN_SLOT + 1] = slotId;
    for (const uint16_t* entry = BdosPatchList; *entry; entry++) {
        const size_t at = *entry - 0x4000u;
        if (image[at] != 0xC3) continue; // JP routine
        const size_t routine = size_t(image[at + 1] | image[at + 2] << 8) - 0x4000u;
        if (routine < 0x30 || routine + 3 > size) continue;
        image[routine] = 0xC3;
        image[routine + 1] = uint8_t(*entry);
        image[routine + 2] = uint8_t(*entry >> 8);
    }
}

// A file of the system set, in the settings' system folder (a name with a folder of its own,
// such as a replacement ROM file, stays as it is).
std::string SystemFile(const Settings& s, const char* name) {
    if (!s.SystemDir || !*s.SystemDir || std::strchr(name, '/')) return name;
    return std::string(s.SystemDir) + "/" + name;
}

// A file that is there but is no regular file (a FIFO, a device, a folder) is never opened for
// reading, which could hang the start: the user, who put it there, is told that it was left out.
void SayIfNotRegular(const Machine& m, const std::string& path) {
    if (IsPresentButNotRegular(path.c_str()))
        std::fprintf(stderr, "%s: '%s' is not a regular file: not used\n", m.ProgramName,
                     path.c_str());
}

// A required system ROM: the machine cannot run without it, and the user is told which file
// and the folder where it was looked for.
uint8_t* LoadSystemRom(Machine& m, const char* name, size_t size) {
    const std::string path = SystemFile(m.settings, name);
    uint8_t* rom = LoadRomFile(m.freeList, path.c_str(), size, nullptr);
    if (!rom) {
        const std::filesystem::path file(path);
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::absolute(
            file.has_parent_path() ? file.parent_path() : std::filesystem::path("."), ec);
        folder = folder.lexically_normal();
        std::string where = folder.string();
        if (where.size() > 1 && where.back() == '/') where.pop_back();
        std::fprintf(stderr, "%s: Cannot load the system ROM '%s' (looked in the folder %s)%s\n",
                     m.ProgramName, file.filename().c_str(), where.c_str(),
                     IsPresentButNotRegular(path.c_str()) ? ": not a regular file" : "");
    }
    return rom;
}

void LoadOptionalRom(Machine& m, const char* name, int primary, int sub, uint8_t*& slot) {
    const std::string path = SystemFile(m.settings, name);
    slot = LoadRomFile(m.freeList, path.c_str(), 16 * KB, nullptr);
    if (slot)
        MapImage(m.mem, primary, sub, 2, slot, 16 * KB);
    else
        SayIfNotRegular(m, path);
}

// An empty argument names no cartridge.
bool HasName(const char* name) {
    return name && *name;
}

bool CartSlotEmpty(const Machine& m, int slot) {
    return IsEmptyPage(m.mem, m.mem.MemMap[slot + 1][0][2]);
}

// Steps 11 and 12: insert one cartridge, guess its mapper when none was given. A cartridge
// the user named that cannot be loaded is reported in one line, and the machine runs with the
// slot empty; only the default names may be missing without a word.
void InsertCartridge(Machine& m, const char* name, int slot, uint8_t& mapper) {
    if (!HasName(name)) return;
    CartProblem problem = CART_LOADED;
    if (!LoadCartridge(m, name, slot, &problem)) {
        const bool defaultName = name == DEFAULT_CART_A || name == DEFAULT_CART_B;
        if (problem == CART_NOT_FOUND && defaultName) return;
        m.cart.NamedProblem[slot] = problem;
        if (problem == CART_BAD_ARCHIVE) return; // the archive's line said why
        std::fprintf(stderr, "%s: Cannot load the cartridge '%s': %s\n", m.ProgramName, name,
                     CartProblemText(problem));
        return;
    }
    const Cartridge& cart = m.cart.Slot[slot];
    if (mapper > MAPPER_GMASTER2 && cart.RomMask >= 4)
        mapper = GuessMapper(cart.CartRom, size_t(cart.RomBlocks) * CART_BLOCK);
    if (mapper == MAPPER_GENERIC16 && cart.RomMask >= 4) SetStartBanks16k(m, slot);
}

// A state name built at start-up goes with the other blocks; one from the command line stays.
void ReleaseStartupBlocks(Machine& m) {
    for (int i = 0; i < m.freeList.Count; i++)
        if (m.freeList.Blocks[i] == m.settings.StateName) m.settings.StateName = nullptr;
    FreeListRelease(m.freeList);
}

} // namespace

bool RefuseBigEndianHost(bool bigEndian) {
    if (!bigEndian) return false;
    std::printf("********** This machine is high-endian. **********\n"
                "Take #define LSB_FIRST out and compile Kivo again.\n");
    return true;
}

// An MSX1's frame rate is that of its VDP, a TMS9918A (60 Hz) or TMS9929A (50 Hz); the system
// ROM declares which in bit 7 of its byte 0x2B. The MSX2 BIOS programs the V9938's PAL bit
// from the same byte itself.
static VdpChip VdpChipFor(uint8_t model, const uint8_t* mainRom) {
    if (model == 0) return (mainRom[0x2B] & 0x80) ? VDP_TMS9929A : VDP_TMS9918A;
    return model == 2 ? VDP_V9958 : VDP_V9938;
}

bool SetUpMachine(Machine& m) {
    Settings& s = m.settings;
    if (RefuseBigEndianHost(std::endian::native == std::endian::big)) return false;
    // Every program (the desktop and handheld one, the libretro core, the headless runner) comes
    // through here before its disks, tapes and dumps are written: from now on a write beyond a
    // file-size limit is a failed write, as on a full disk, not the end of the program.
    IgnoreFileSizeSignal();

    // 2. Nothing of a previous run survives.
    m.clock.CmosDirty = false;
    m.GmSramDirty = 0;
    m.ExitRequest = 0;
    m.FramesRun = m.LinesRun = 0;
    m.sound.outputCarry = 0;
    m.battery = BatterySaves{};
    ReleaseStartupBlocks(m); // blocks of an earlier start that was never stopped
    m.GmSram = nullptr;
    m.vdp.VRAM = nullptr;
    m.roms = RomSet{};
    m.mem = MemoryMap{};
    m.kanji.KanjiRom = nullptr;
    ResetCartridges(m);
    TapeClose(m.tape);

    // 3. Settings into their allowed ranges.
    ValidateSettings(s);
    m.cpu.TickPeriod = 160;
    m.cpu.AutoAck = 0;
    m.cpu.Reserved67 = 0;
    m.mem.RamMask = static_cast<uint8_t>(s.RAMPages - 1);

    // 4. Memories.
    m.mem.EmptyPage = FreeListAlloc(m.freeList, 16 * KB, 0xFF);
    if (!m.mem.EmptyPage) return false;
    ClearMemoryMap(m.mem);
    m.vdp.VRAM = FreeListAlloc(m.freeList, static_cast<size_t>(s.VRAMPages) * 16 * KB, 0x00);
    m.mem.RamBuffer = FreeListAlloc(m.freeList, static_cast<size_t>(s.RAMPages) * 16 * KB, 0xFF);
    if (!m.vdp.VRAM || !m.mem.RamBuffer) return false;
    m.vdp.VramPages = s.VRAMPages;
    m.vdp.VramMask = static_cast<uint32_t>(s.VRAMPages) * 16 * KB - 1;

    // 5. The model's system ROMs.
    static const char* const MainRomName[3] = {"msx.rom", "msx2.rom", "msx2p.rom"};
    static const char* const ExtRomName[3] = {nullptr, "msx2ext.rom", "msx2pext.rom"};
    m.roms.MainRom =
        LoadSystemRom(m, s.MainRomFile ? s.MainRomFile : MainRomName[s.MachineModel], 32 * KB);
    if (!m.roms.MainRom) return false;
    MapImage(m.mem, 0, 0, 0, m.roms.MainRom, 32 * KB);
    if (ExtRomName[s.MachineModel]) {
        m.roms.ExtRom =
            LoadSystemRom(m, s.ExtRomFile ? s.ExtRomFile : ExtRomName[s.MachineModel], 16 * KB);
        if (!m.roms.ExtRom) return false;
        MapImage(m.mem, 3, 1, 0, m.roms.ExtRom, 16 * KB);
    }

    // 6-8. Disk ROM and the trap patches.
    LoadOptionalRom(m, "disk.rom", 3, 1, m.roms.DiskRom);
    if (m.roms.DiskRom) AdaptFreeDiskRom(m.roms.DiskRom, 16 * KB, 0x80 | 1 << 2 | 3);
    PatchTraps(m.roms.MainRom, 32 * KB, BiosPatchList, 0);
    if (m.roms.DiskRom) PatchTraps(m.roms.DiskRom, 16 * KB, BdosPatchList, 0x4000);

    // 9-10. Clock CMOS, Kanji font, RS-232 and FM-PAC ROMs.
    const char* systemDir = s.SystemDir ? s.SystemDir : "";
    if (!CmosLoad(m.clock, systemDir))
        for (const char* name : {"CMOS.ROM", "cmos.rom"}) SayIfNotRegular(m, SystemFile(s, name));
    m.kanji.KanjiRom =
        LoadRomFile(m.freeList, SystemFile(s, "kanji.rom").c_str(), 128 * KB, nullptr);
    if (!m.kanji.KanjiRom) SayIfNotRegular(m, SystemFile(s, "kanji.rom"));
    LoadOptionalRom(m, "rs232.rom..", 3, 0, m.roms.Rs232Rom);
    LoadOptionalRom(m, "fmpac.rom", 3, 3, m.roms.FmpacRom);

    // 11-13. Cartridges.
    InsertCartridge(m, s.CartNameA, 0, s.RomMapperA);
    InsertCartridge(m, s.CartNameB, 1, s.RomMapperB);
    if (s.RomMapperA == MAPPER_GMASTER2 || s.RomMapperB == MAPPER_GMASTER2)
        if (!GmSramLoad(m, systemDir))
            for (const char* name : {"GMASTER2.RAM", "gmaster2.ram"})
                SayIfNotRegular(m, SystemFile(s, name));

    // 14-15. On an MSX2 an empty cartridge slot may take "msx2.rom" as a 16 KB-mapper image
    // (refused for the usual 32 KB files) and then the painter ROM.
    if (s.MachineModel >= 1) {
        int slot = CartSlotEmpty(m, 0) ? 0 : CartSlotEmpty(m, 1) ? 1 : -1;
        if (slot >= 0) {
            if (m.roms.DiskRom) {
                (slot == 0 ? s.RomMapperA : s.RomMapperB) = MAPPER_GENERIC16;
                if (LoadCartridge(m, SystemFile(s, "msx2.rom").c_str(), slot))
                    SetStartBanks16k(m, slot);
            }
            const std::string painter = SystemFile(s, "painter.rom");
            if (CartSlotEmpty(m, 0))
                LoadCartridge(m, painter.c_str(), 0);
            else if (CartSlotEmpty(m, 1))
                LoadCartridge(m, painter.c_str(), 1);
        }
    }

    // 16-18. Printer, disks, tape.
    m.printer.PrinterFile = stdout;
    if (!ChangeDisk(m.disks, 0, s.DiskNameA)) SayIfNotRegular(m, s.DiskNameA);
    if (!ChangeDisk(m.disks, 1, s.DiskNameB)) SayIfNotRegular(m, s.DiskNameB);
    if (s.TapeName && !TapeOpen(m.tape, s.TapeName)) SayIfNotRegular(m, s.TapeName);

    // 19-20. Memory map and device resets.
    InitMemoryMap(m.mem);
    ResetVdp(m, VdpChipFor(s.MachineModel, m.roms.MainRom));
    ResetPPI(m.ppi.State);
    m.ppi.RememberedPortC = 0;
    for (uint8_t& row : m.ppi.KeyMatrix) row = 0xFF;
    ResetClock(m.clock);
    ResetKanji(m.kanji);
    ResetCPU(m.cpu);

    // 21. The state file of this cartridge resumes a saved run.
    if (!s.StateName) {
        const char* cart = HasName(s.CartNameA)   ? s.CartNameA
                           : HasName(s.CartNameB) ? s.CartNameB
                                                  : "Kivo";
        s.StateName = BuildStateName(m.freeList, cart);
    }
    // Saves of a run that was killed may have left their temporary files beside these.
    if (s.StateName) RemoveStaleTemporaries(s.StateName);
    RemoveStaleTemporaries(SystemFile(s, "CMOS.ROM").c_str());
    RemoveStaleTemporaries(SystemFile(s, "GMASTER2.RAM").c_str());
    // A file that is there but cannot be taken is worth a word: the user expects the saved run.
    const char* why = nullptr;
    if (s.StateName && !LoadState(m, s.StateName, &why) && why)
        std::fprintf(stderr, "%s: state file '%s' not loaded: %s\n", m.ProgramName, s.StateName,
                     why);
    return true;
}

namespace {

// Runs from where the last run stopped until the run is ended, serving the state commands of
// the buttons at the end of the tick that asked for them. The interrupt request of the tick a
// run stopped at is taken first: the run loop would have acted on it right after that tick.
uint16_t RunOn(Machine& m) {
    MsxBus bus(m);
    for (;;) {
        if (m.cpu.PendingIrq != IRQ_NONE) TakeInterrupt(m.cpu, bus, m.cpu.PendingIrq);
        const uint16_t pc = RunCPU(m.cpu, bus);
        const bool served = ServeStateCommand(m);
        if (m.ExitRequest || !served) return pc;
    }
}

} // namespace

uint16_t RunMachine(Machine& m) {
    return RunOn(m);
}

void RunFrame(Machine& m) {
    m.StopAtFrameStart = 1;
    RunOn(m);
    m.StopAtFrameStart = 0; // a later RunMachine runs on until it is asked to quit
}

int StartMachine(Machine& m) {
    if (!SetUpMachine(m)) return 0;
    RunMachine(m);
    return 1;
}

void StopMachine(Machine& m) {
    // Battery-backed memory that could not be written is lost with this run: say so, as
    // nothing else will tell the user that the settings or the game's saves are gone.
    const char* dir = m.settings.SystemDir ? m.settings.SystemDir : "";
    if (m.clock.CmosDirty) {
        if (CmosSave(m.clock, dir))
            m.clock.CmosDirty = false;
        else
            std::fprintf(stderr, "%s: CMOS.ROM not saved\n", m.ProgramName);
    }
    if (m.GmSramDirty && m.GmSram && !GmSramSave(m, dir))
        std::fprintf(stderr, "%s: GMASTER2.RAM not saved\n", m.ProgramName);
    PrinterFlush(m.printer); // nothing printed may be lost when the launcher replaces the process
    ReleaseStartupBlocks(m);
    // Nothing may point at the freed blocks any more.
    m.GmSram = nullptr;
    m.roms = RomSet{};
    m.kanji.KanjiRom = nullptr;
    m.vdp.VRAM = nullptr;
    m.mem = MemoryMap{};
    ResetCartridges(m);
    TapeClose(m.tape);
    ChangeDisk(m.disks, 0, nullptr);
    ChangeDisk(m.disks, 1, nullptr);
}
