// Cartridge images, the mega-ROM mappers and the Game Master 2 SRAM.
#include "core/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/machine.h"
#include "core/startup.h"
#include "media/archive.h"
#include "media/regularfile.h"
#include "media/savefile.h"
#include "sound/scc/scc.h"

namespace {

uint8_t* EmptyHalf(const MemoryMap& mem, int page) {
    return mem.EmptyPage + (page & 1) * PAGE_SIZE;
}

// Reads up to `size` bytes; false on a read error of the gzip layer (a damaged stream).
bool ReadFully(gzFile f, uint8_t* buf, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        size_t want = size - got;
        if (want > 0x4000) want = 0x4000;
        int n = gzread(f, buf + got, static_cast<unsigned>(want));
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool HasHeader(gzFile f) {
    uint8_t id[2];
    return gzread(f, id, 2) == 2 && id[0] == 'A' && id[1] == 'B';
}

int SlotType(const Machine& m, int slot) {
    return slot == 0 ? m.settings.RomMapperA : m.settings.RomMapperB;
}

// Shows block `block` of the slot's image in page 2 + p (0x4000 + p * 0x2000) of the slot map
// and, when the page's quarter shows the slot, to the CPU.
void ShowBlock(Machine& m, int slot, int p, uint8_t* data) {
    MemoryMap& mem = m.mem;
    int page = 2 + p;
    mem.MemMap[slot + 1][0][page] = data;
    if (mem.PrimarySlot[page >> 1] == slot + 1) mem.ReadPage[page] = data;
}

void SwitchPage(Machine& m, int slot, int p, uint16_t b) {
    Cartridge& c = m.cart.Slot[slot];
    if (c.RomBank[p] == b) return;
    c.RomBank[p] = b;
    ShowBlock(m, slot, p, c.CartRom + size_t(b) * CART_BLOCK);
}

// The 16 KB mappers: `bank` is 0 (0x4000-0x7FFF) or 2 (0x8000-0xBFFF).
void SwitchBank16(Machine& m, int slot, int bank, uint8_t value) {
    Cartridge& c = m.cart.Slot[slot];
    uint16_t b = static_cast<uint16_t>((value * 2) & c.RomMask);
    if (c.RomBank[bank] == b) return;
    c.RomBank[bank] = b;
    c.RomBank[bank + 1] = static_cast<uint16_t>(b + 1);
    ShowBlock(m, slot, bank, c.CartRom + size_t(b) * CART_BLOCK);
    ShowBlock(m, slot, bank + 1, c.CartRom + size_t(b + 1) * CART_BLOCK);
}

// Which half of GmSram page 0xA000 of the slot now shows, or null (ROM or no SRAM buffer).
uint8_t* ShownSram(const Machine& m, int slot) {
    if (!m.GmSram || m.cart.Slot[slot].RomBank[3] != GM2_SRAM_SHOWN) return nullptr;
    uint8_t* p = m.mem.MemMap[slot + 1][0][5];
    if (p == m.GmSram || p == m.GmSram + 0x2000) return p;
    return nullptr;
}

} // namespace

void ResetCartridges(Machine& m) {
    m.cart = Cartridges{};
}

const char* CartProblemText(CartProblem problem) {
    switch (problem) {
    case CART_LOADED: return "loaded";
    case CART_NOT_FOUND: return "not found";
    case CART_NOT_REGULAR: return "not a regular file";
    case CART_UNREADABLE: return "cannot be read";
    case CART_NOT_A_ROM: return "not a ROM image";
    case CART_TOO_LARGE: return "too large (the largest ROM size is 4096 KB)";
    case CART_NO_MEMORY: return "no memory for it";
    case CART_BAD_ARCHIVE: return "not a usable ZIP archive";
    }
    return "not loaded";
}

bool LoadCartridge(Machine& m, const char* name, int slot, CartProblem* problem) {
    CartProblem ignored;
    CartProblem& why = problem ? *problem : ignored;
    why = CART_UNREADABLE;
    if (slot < 0 || slot > 1 || !name) return false;
    gzFile f = nullptr;
    if (IsArchiveName(name)) {
        // The archive's own line says what is wrong with it.
        const int fd = OpenArchiveImage(name, ArchiveImageKind::Rom, false);
        if (fd < 0) {
            why = CART_BAD_ARCHIVE;
            return false;
        }
        if (!(f = gzdopen(fd, "rb"))) {
            close(fd);
            return false;
        }
    } else {
        errno = 0; // a failure after a successful open leaves no reason of its own
        if (!(f = GzOpenRegular(name))) {
            // The open says why: EINVAL from a file that is there but not regular.
            switch (errno) {
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
            case ENAMETOOLONG: why = CART_NOT_FOUND; break;
            case EINVAL:
            case ENXIO: // a socket, or a device without its driver
            case ENODEV: why = CART_NOT_REGULAR; break;
            }
            return false;
        }
    }

    bool header0 = HasHeader(f);
    if (!header0) {
        if (gzseek(f, 0x4000, SEEK_SET) != 0x4000 || !HasHeader(f)) {
            why = CART_NOT_A_ROM;
            gzclose(f);
            return false;
        }
    }

    // The size is what the file yields from its start; reading stops once it is too large.
    size_t size = 0;
    bool readable = gzrewind(f) == 0;
    uint8_t scratch[0x4000];
    while (readable && size <= CART_MAX_SIZE) {
        int n = gzread(f, scratch, sizeof scratch);
        if (n < 0) readable = false;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    // A compressed stream cut short ends early without a read error: zlib tells it apart.
    int zerr = Z_OK;
    gzerror(f, &zerr);
    if (zerr != Z_OK && zerr != Z_STREAM_END) readable = false;
    if (readable && size > CART_MAX_SIZE) {
        why = CART_TOO_LARGE;
        gzclose(f);
        return false;
    }
    if (!readable || size == 0 || size % CART_BLOCK != 0 ||
        (!header0 && (size < 0xA000 || size > 0x10000))) {
        if (readable) why = CART_NOT_A_ROM;
        gzclose(f);
        return false;
    }

    size_t n = size / CART_BLOCK;
    size_t p = 1;
    while (p < n) p <<= 1;
    uint16_t mask = (header0 && n > 4) ? static_cast<uint16_t>(p - 1) : 0;

    // Read the image first, so that a failure leaves nothing half-allocated in the slot.
    uint8_t* image = static_cast<uint8_t*>(std::malloc(p * CART_BLOCK));
    size_t got = 0;
    bool ok = image && gzrewind(f) == 0 && ReadFully(f, image, n * CART_BLOCK, got) &&
              got == n * CART_BLOCK;
    gzclose(f);
    if (!ok || !FreeListAdd(m.freeList, image)) {
        why = image && !ok ? CART_UNREADABLE : CART_NO_MEMORY;
        std::free(image);
        return false;
    }

    // A size that is not a power of two: the rest of the buffer repeats the blocks half a
    // buffer earlier, so that every bank number the mask lets through reads ROM.
    if (n < p) {
        std::memcpy(image + n * CART_BLOCK, image + (n - p / 2) * CART_BLOCK, (p - n) * CART_BLOCK);
    }

    Cartridge& c = m.cart.Slot[slot];
    c = Cartridge{};
    c.CartRom = image;
    c.RomBlocks = static_cast<uint32_t>(p);
    c.FileSize = static_cast<uint32_t>(size);
    c.RomMask = mask;

    MemoryMap& mem = m.mem;
    uint8_t** pages = mem.MemMap[slot + 1][0];
    auto block = [&](size_t b) { return image + b * CART_BLOCK; };
    for (int i = 0; i < 8; i++) pages[i] = EmptyHalf(mem, i);
    if (n == 1) {
        for (int i = 0; i < 8; i++) pages[i] = block(0);
    } else if (n == 2) {
        for (int i = 0; i < 8; i++) pages[i] = block(i & 1);
    } else if (n <= 4) {
        static const uint8_t layout[8] = {0, 1, 0, 1, 2, 3, 2, 3};
        for (int i = 0; i < 8; i++) pages[i] = block(layout[i]);
    } else if (!header0) {
        for (int i = 0; i < 8; i++) pages[i] = block(i);
    } else {
        for (int i = 0; i < 4; i++) {
            pages[2 + i] = block(i);
            c.RomBank[i] = static_cast<uint16_t>(i);
        }
    }
    RefreshReadPages(mem);
    why = CART_LOADED;
    return true;
}

// The mapper type is guessed from the LD (nnnn),A instructions (0x32 followed by the address)
// that store to bank registers. Each type gains weight from the addresses its own code writes:
//
//   0x5000 0x9000 0xB000       only Konami with SCC                    4 each
//   0x4000 0x8000 0xA000       only Konami without SCC (and 8 KB ROMs)  4 each
//   0x6800 0x7800              only ASCII 8 KB                          4 each
//   0x6FFF 0x77FF 0x7FFF       the last byte of an ASCII 16 KB window  4 for ASCII 16 KB
//   0x6000                     Konami, ASCII 8 KB 2 each; ASCII 16 KB 3
//   0x7000                     Konami SCC, ASCII 8 KB 2 each; ASCII 16 KB 3
//
// ASCII 16 KB has only the two shared registers, so code that writes them and nothing else
// is ASCII 16 KB; another type needs writes to its own registers, at least a quarter as many
// as to the shared ones, to win against it, which a stray data pattern in a large image does
// not provide. Addresses elsewhere in the register windows are not weighed: in mega-ROM data,
// random bytes form a few hundred such patterns per megabyte. The start weights let a single
// write of one type's own leave the image at GENERIC/8kB; ties go to the lower type number.
//
// Code that writes two or more different registers of a type's own is that type's, however
// few those writes are next to the shared ones, provided there are more of them than stray
// patterns in data could give: random bytes form one given LD (nnnn),A in 16 MB, so an image
// of the size needs 2 writes plus 8 times what its data could form there. The shared registers
// then weigh 3 for that type as well, as much as for ASCII 16 KB.
uint8_t GuessMapper(const uint8_t* image, size_t size) {
    std::vector<int> stores(0x10000); // by the address stored to
    for (size_t i = 0; i + 2 < size; i++)
        if (image[i] == 0x32) stores[image[i + 1] | image[i + 2] << 8]++; // LD (nnnn),A
    // Weighs the stores to a type's own registers; `shared` becomes the weight of a store to a
    // register it shares with ASCII 16 KB. Data forms a stray LD at one of `regs.size()`
    // addresses once in 16 MB / regs.size(); 2 writes plus 8 times that many are code.
    auto own = [&](std::initializer_list<uint16_t> regs, int& shared) {
        int count = 0, written = 0;
        for (uint16_t r : regs) {
            count += stores[r];
            written += stores[r] > 0;
        }
        const size_t needed = 2 + ((regs.size() * size + (size_t(1) << 21) - 1) >> 21);
        shared = written >= 2 && size_t(count) >= needed ? 3 : 2;
        return 4 * count;
    };
    int konami4Shared, konami5Shared, ascii8Shared, unused;
    int weight[6] = {6, 2, 2, 2, 0, 2};
    weight[MAPPER_KONAMI4] += own({0x4000, 0x8000, 0xA000}, konami4Shared);
    weight[MAPPER_KONAMI5] += own({0x5000, 0x9000, 0xB000}, konami5Shared);
    weight[MAPPER_ASCII8] += own({0x6800, 0x7800}, ascii8Shared);
    weight[MAPPER_ASCII16] += own({0x6FFF, 0x77FF, 0x7FFF}, unused);
    weight[MAPPER_KONAMI4] += konami4Shared * stores[0x6000];
    weight[MAPPER_KONAMI5] += konami5Shared * stores[0x7000];
    weight[MAPPER_ASCII8] += ascii8Shared * (stores[0x6000] + stores[0x7000]);
    weight[MAPPER_ASCII16] += 3 * (stores[0x6000] + stores[0x7000]);
    int best = 0;
    for (int t = 1; t < 6; t++)
        if (weight[t] > weight[best]) best = t;
    return static_cast<uint8_t>(best);
}

void SetStartBanks16k(Machine& m, int slot) {
    if (slot < 0 || slot > 1) return;
    Cartridge& c = m.cart.Slot[slot];
    if (!c.CartRom || c.RomMask < 4) return;
    const uint16_t bank[4] = {0, 1, static_cast<uint16_t>(c.RomMask - 1), c.RomMask};
    for (int p = 0; p < 4; p++) {
        c.RomBank[p] = bank[p];
        ShowBlock(m, slot, p, c.CartRom + size_t(bank[p]) * CART_BLOCK);
    }
}

void MapperWrite(Machine& m, uint16_t addr, uint8_t value) {
    int primary = m.mem.PrimarySlot[addr >> 14];
    if (primary != 1 && primary != 2) return;
    int slot = primary - 1;
    Cartridge& c = m.cart.Slot[slot];
    // The SCC answers in its register window whatever the cartridge is, except where the Game
    // Master 2 shows its SRAM: 0xB800-0xB8FF is part of the SRAM's write window there.
    if ((addr & 0xFF00) == 0x9800 || (addr & 0xFF00) == 0xB800) {
        bool sramWindow = addr >= 0xB000 && SlotType(m, slot) == MAPPER_GMASTER2 && c.CartRom &&
                          c.RomMask != 0 && ShownSram(m, slot);
        if (!sramWindow) {
            SccAreaWrite(m.sound, addr, value);
            return;
        }
    }
    if (!c.CartRom || c.RomMask == 0 || addr < 0x4000 || addr > 0xBFFF) return;
    uint16_t b = value & c.RomMask;

    switch (SlotType(m, slot)) {
    case MAPPER_GENERIC8: SwitchPage(m, slot, (addr - 0x4000) >> 13, b); break;
    case MAPPER_GENERIC16: SwitchBank16(m, slot, addr < 0x8000 ? 0 : 2, value); break;
    case MAPPER_KONAMI5:
        if (addr == 0x5000 || addr == 0x7000 || addr == 0x9000 || addr == 0xB000)
            SwitchPage(m, slot, (addr - 0x5000) >> 13, b);
        break;
    case MAPPER_KONAMI4:
        if (addr == 0x6000 || addr == 0x8000 || addr == 0xA000)
            SwitchPage(m, slot, (addr - 0x4000) >> 13, b);
        break;
    case MAPPER_ASCII8:
        if (addr >= 0x6000 && addr <= 0x7FFF) SwitchPage(m, slot, (addr & 0x1800) >> 11, b);
        break;
    case MAPPER_ASCII16:
        if (addr >= 0x6000 && addr <= 0x7FFF) SwitchBank16(m, slot, addr < 0x7000 ? 0 : 2, value);
        break;
    case MAPPER_GMASTER2:
        if (addr == 0x6000 || addr == 0x8000 || addr == 0xA000) {
            if (!(value & 0x10)) {
                SwitchPage(m, slot, (addr - 0x4000) >> 13, b);
            } else {
                // The SRAM replaces the ROM at 0xA000, whichever bank register was written.
                // The CPU sees it only where the quarter shows this cartridge.
                uint8_t* sram = m.GmSram ? m.GmSram + ((value & 0x20) ? 0x2000 : 0)
                                         : m.mem.EmptyPage + PAGE_SIZE;
                c.RomBank[3] = GM2_SRAM_SHOWN;
                ShowBlock(m, slot, 3, sram);
            }
        } else if (addr >= 0xB000) {
            // The SRAM is written through its upper 4 KB window; both copies of the bank in
            // the buffer stay equal.
            if (uint8_t* sram = ShownSram(m, slot)) {
                sram[addr & 0x0FFF] = value;
                sram[(addr & 0x0FFF) + 0x1000] = value;
                m.GmSramDirty = 1;
                m.GmSramWrites++;
            }
        }
        break;
    default: break;
    }
}

bool GmSramLoad(Machine& m, const char* dir) {
    if (!m.GmSram) {
        m.GmSram = FreeListAlloc(m.freeList, GM2_SRAM_SIZE, 0xFF);
        if (!m.GmSram) return false;
    }
    m.GmSramDirty = 0;
    // Shutdown writes the upper-case name; an older file may carry the lower-case one.
    char path[4096];
    FILE* f = nullptr;
    for (const char* name : {"GMASTER2.RAM", "gmaster2.ram"}) {
        std::snprintf(path, sizeof path, "%s%s%s", dir, *dir ? "/" : "", name);
        const int fd = OpenRegularFile(path, O_RDONLY);
        if (fd >= 0 && (f = fdopen(fd, "rb"))) break;
        if (fd >= 0) close(fd);
    }
    if (!f) return false;
    size_t got = std::fread(m.GmSram, 1, GM2_SRAM_FILE_SIZE, f);
    std::fclose(f);
    // File bank 0 (bytes 0-4095) at 0x0000 and 0x1000, bank 1 at 0x2000 and 0x3000. Each pair
    // is one 4 KB chip seen twice, so a short file is laid out the same way as far as it goes:
    // both copies stay equal and no byte that was read is dropped.
    if (got > 0x1000) {
        std::memcpy(m.GmSram + 0x2000, m.GmSram + 0x1000, got - 0x1000);
        std::memcpy(m.GmSram + 0x3000, m.GmSram + 0x1000, got - 0x1000);
    }
    std::memcpy(m.GmSram + 0x1000, m.GmSram, 0x1000);
    return got == GM2_SRAM_FILE_SIZE;
}

bool GmSramSave(Machine& m, const char* dir) {
    if (!m.GmSramDirty || !m.GmSram) return false;
    char path[4096];
    std::snprintf(path, sizeof path, "%s%sGMASTER2.RAM", dir, *dir ? "/" : "");
    // The file holds one copy of each 4 KB bank.
    if (!ReplaceFile(path, {{m.GmSram, 0x1000}, {m.GmSram + 0x2000, 0x1000}})) return false;
    m.GmSramDirty = 0;
    return true;
}
