// Saving and loading emulation state files.
#include "core/state.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <zlib.h>

#include "core/cartridge.h"
#include "core/machine.h"
#include "core/soundstate.h"
#include "media/regularfile.h"
#include "media/savefile.h"
#include "video/command.h"

namespace {

constexpr int OFF_CPU = 16;
constexpr int OFF_PPI = 92;
constexpr int OFF_VDPREG = 104;
constexpr int OFF_VDPSTATUS = 168;
constexpr int OFF_PALETTE = 184;
constexpr int OFF_PSG = 248;
constexpr int OFF_OPLL = 332;
constexpr int OFF_MACHINE = 792;
constexpr int PSG_R15_BYTE = 15, PSG_LATCH_BYTE = 70, OPLL_LATCH_BYTE = 153;
constexpr int MACHINE_WORDS = 256;
constexpr uint8_t S2_COMMAND_BUSY = 0x01; // CE: the VDP's command engine is at work
constexpr uint8_t STATE_MARK[4] = {'S', 'T', 'E', 0x1A};

// Why a file was not loaded.
constexpr const char* NOT_REGULAR = "not a regular file";
constexpr const char* UNREADABLE = "cannot be read";
constexpr const char* NOT_A_STATE = "not a state file";
constexpr const char* OTHER_VERSION = "a state file of another format version";
constexpr const char* OTHER_MACHINE = "saved with other ROMs, cartridges or memory sizes";
constexpr const char* DAMAGED = "damaged";
constexpr const char* NO_MEMORY = "not enough memory";

static_assert(OFF_CPU + sizeof(CpuState) == OFF_PPI);
static_assert(OFF_PPI + sizeof(PpiState) == OFF_VDPREG);
static_assert(OFF_MACHINE + MACHINE_WORDS * 4 == STATE_FIXED_SIZE);

// Machine block word numbers.
enum : int {
    W_READBUFFER = 0,
    W_PALLATCH = 1,
    W_CTRLLATCH = 2,
    W_ACCESSADDR = 3,
    W_CTRL_FIRST = 4, // 1 while the next control byte is a first byte
    W_PAL_FIRST = 5,
    W_ACCESS_WRITE = 6, // 0x40 when the address was set for writing
    W_VDPIRQ = 7,
    W_SCANLINE = 8,
    W_CLOCKINDEX = 9,
    W_CLOCKMODE = 10,
    W_KANJIADDRESS = 11,
    W_KANJICOUNTER = 12,
    W_PORTC = 13,
    W_PRIMARYSLOTREG = 14,
    W_SUBSLOTREG = 15,
    W_QUARTERS = 16, // then 6 words per quarter:
    WQ_PRIMARY = 0,
    WQ_SUB = 1,
    WQ_WRITABLE = 2,
    WQ_RAMMAPPER = 3,
    WQ_BANK_A = 4,
    WQ_BANK_B = 5,
    // The high bits of the bank numbers of images above 2 MB, the low 8 bits staying in the
    // quarter words: cartridge A's RomBank[q] >> 8 in word 40 + q, cartridge B's in 44 + q.
    // Older files hold 0 there.
    W_BANK_HIGH_A = 40,
    W_BANK_HIGH_B = 44,
    // Per cartridge slot (48 + slot): what the Game Master 2 shows at 0xA000. Files of older
    // programs hold 0 here and come back with the ROM block their bank entry names.
    W_GM2_SRAM = 48,
};

enum : uint32_t { GM2_ROM_SHOWN = 0, GM2_BANK0_SHOWN = 1, GM2_BANK1_SHOWN = 2 };

uint32_t Gm2Selection(const Machine& m, int slot) {
    if (m.cart.Slot[slot].RomBank[3] != GM2_SRAM_SHOWN) return GM2_ROM_SHOWN;
    const bool bank1 = m.GmSram && m.mem.MemMap[slot + 1][0][5] == m.GmSram + 0x2000;
    return bank1 ? GM2_BANK1_SHOWN : GM2_BANK0_SHOWN;
}

// Puts the saved SRAM selection back into the slot map, as the bank write that made it did.
void RestoreGm2Selection(Machine& m, int slot, uint32_t selection) {
    const uint8_t type = slot == 0 ? m.settings.RomMapperA : m.settings.RomMapperB;
    if (type != MAPPER_GMASTER2 || !m.cart.Slot[slot].CartRom) return;
    if (selection != GM2_BANK0_SHOWN && selection != GM2_BANK1_SHOWN) return;
    uint8_t* sram = !m.GmSram                      ? m.mem.EmptyPage + PAGE_SIZE
                    : selection == GM2_BANK1_SHOWN ? m.GmSram + 0x2000
                                                   : m.GmSram;
    m.cart.Slot[slot].RomBank[3] = GM2_SRAM_SHOWN;
    m.mem.MemMap[slot + 1][0][5] = sram;
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

uint32_t Crc(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

size_t RamBytes(const Machine& m) {
    return size_t(m.settings.RAMPages) * 16384;
}
size_t VramBytes(const Machine& m) {
    return size_t(m.settings.VRAMPages) * 16384;
}

uint32_t SumBytes(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) s += p[i];
    return s;
}

void BuildHeader(const Machine& m, uint8_t* h) {
    std::memset(h, 0, STATE_HEADER_SIZE);
    std::memcpy(h, STATE_MARK, sizeof STATE_MARK);
    h[4] = STATE_VERSION;
    h[5] = static_cast<uint8_t>(m.settings.RAMPages);
    h[6] = static_cast<uint8_t>(m.settings.VRAMPages);
    uint16_t sum = RomChecksum(m);
    h[7] = static_cast<uint8_t>(sum);
    h[8] = static_cast<uint8_t>(sum >> 8);
}

// Everything before the RAM, from the running machine.
void BuildFixedPart(const Machine& m, uint8_t* f) {
    std::memset(f, 0, STATE_FIXED_SIZE);
    BuildHeader(m, f);
    std::memcpy(f + OFF_CPU, &m.cpu, sizeof(CpuState));
    std::memcpy(f + OFF_PPI, &m.ppi.State, sizeof(PpiState));
    const Vdp& vdp = m.vdp;
    std::memcpy(f + OFF_VDPREG, vdp.VdpReg, 64);
    std::memcpy(f + OFF_VDPSTATUS, vdp.VdpStatus, 16);
    for (int i = 0; i < 16; i++) Put32(f + OFF_PALETTE + 4 * i, vdp.Palette[i]);
    f[OFF_PSG + PSG_R15_BYTE] = m.PsgR15Copy;
    f[OFF_PSG + PSG_LATCH_BYTE] = m.PsgLatch;
    f[OFF_OPLL + OPLL_LATCH_BYTE] = m.OpllLatch;

    uint32_t w[MACHINE_WORDS] = {};
    w[W_READBUFFER] = vdp.ReadBuffer;
    w[W_PALLATCH] = vdp.PalLatch;
    w[W_CTRLLATCH] = vdp.CtrlLatch;
    w[W_ACCESSADDR] = vdp.AccessAddr;
    w[W_CTRL_FIRST] = vdp.CtrlHalf ? 0 : 1;
    w[W_PAL_FIRST] = vdp.PalHalf ? 0 : 1;
    w[W_ACCESS_WRITE] = vdp.AccessWrite ? 0x40 : 0;
    w[W_VDPIRQ] = vdp.VdpIrq;
    w[W_SCANLINE] = static_cast<uint32_t>(m.ScanLine);
    w[W_CLOCKINDEX] = m.clock.ClockIndex;
    w[W_CLOCKMODE] = m.clock.ClockMode;
    w[W_KANJIADDRESS] = m.kanji.KanjiAddress;
    w[W_KANJICOUNTER] = m.kanji.KanjiCounter;
    w[W_PORTC] = m.ppi.RememberedPortC;
    w[W_PRIMARYSLOTREG] = m.mem.PrimarySlotReg;
    w[W_SUBSLOTREG] = m.mem.SubSlotReg;
    for (int q = 0; q < 4; q++) {
        uint32_t* wq = w + W_QUARTERS + 6 * q;
        wq[WQ_PRIMARY] = m.mem.PrimarySlot[q];
        wq[WQ_SUB] = m.mem.SubSlot[q];
        wq[WQ_WRITABLE] = m.mem.PageWritable[q];
        wq[WQ_RAMMAPPER] = m.mem.RamMapperReg[q];
        wq[WQ_BANK_A] = m.cart.Slot[0].RomBank[q] & 0xFFu;
        wq[WQ_BANK_B] = m.cart.Slot[1].RomBank[q] & 0xFFu;
        w[W_BANK_HIGH_A + q] = m.cart.Slot[0].RomBank[q] >> 8;
        w[W_BANK_HIGH_B + q] = m.cart.Slot[1].RomBank[q] >> 8;
    }
    for (int slot = 0; slot < 2; slot++) w[W_GM2_SRAM + slot] = Gm2Selection(m, slot);
    for (int i = 0; i < MACHINE_WORDS; i++) Put32(f + OFF_MACHINE + 4 * i, w[i]);
}

// Budgets in a state file beyond a frame's worth of cycles are damage.
constexpr int32_t BUDGET_LIMIT = 1 << 17;
// The last line of the longest frame (50 Hz).
constexpr uint32_t LAST_SCANLINE = 312;

// Whether the counters and indexes of a file image lie where a running machine keeps them. A
// running machine never holds more than a few lines of budget: a damaged file could hold any
// value, and near the limits of the 32-bit counters the next charge would overflow, or the
// machine would run for minutes without a line end (and so without a way to quit). Slot numbers
// and the chips' register indexes have only the bits the hardware has.
bool FixedPartValid(const uint8_t* f) {
    CpuState cpu;
    std::memcpy(&cpu, f + OFF_CPU, sizeof cpu);
    for (int32_t v : {cpu.TickPeriod, cpu.CyclesLeft, cpu.SavedCycles})
        if (v < -BUDGET_LIMIT || v > BUDGET_LIMIT) return false;
    auto word = [f](int i) { return Get32(f + OFF_MACHINE + 4 * i); };
    if (word(W_SCANLINE) > LAST_SCANLINE || word(W_ACCESSADDR) > 0x3FFF || word(W_VDPIRQ) > 3)
        return false;
    if (word(W_CLOCKINDEX) > 15 || word(W_KANJIADDRESS) > 0x1FFFF || word(W_KANJICOUNTER) > 31)
        return false;
    for (int q = 0; q < 4; q++)
        if (word(W_QUARTERS + 6 * q + WQ_PRIMARY) > 3 || word(W_QUARTERS + 6 * q + WQ_SUB) > 3)
            return false;
    for (int slot = 0; slot < 2; slot++)
        if (word(W_GM2_SRAM + slot) > GM2_BANK1_SHOWN) return false;
    return true;
}

// The run block's words, in their order.
enum : int {
    R_COMMAND = 0, // the 15 fields of CmdState
    R_HANDLER = 15,
    R_BUDGET = 16,
    R_DISPLAYCYCLES = 17,
    R_DISPLAYON = 18,
    R_FRAMESKIPCOUNT = 19,
    R_AUTOFIRE = 20,
    R_BLINKCOUNT = 21,
    R_BLINKPHASE = 22,
    R_BLINKFORE = 23,
    R_BLINKBACK = 24,
    R_OUTPUTCARRY = 25,
    R_TOPLINE = 26,
};
static_assert(R_TOPLINE + 1 == RUN_WORDS);
constexpr uint16_t RUN_VERSION = 1;

int32_t* CommandFields(CmdState& c, int i) {
    int32_t* const fields[15] = {&c.op, &c.lo, &c.cl, &c.sx, &c.sy,  &c.dx,  &c.dy, &c.nx,
                                 &c.ny, &c.tx, &c.ty, &c.mx, &c.asx, &c.adx, &c.anx};
    return fields[i];
}

// The run block's words into the machine's records (without checks).
void ReadRunWords(const uint8_t* block, VdpCommand& engine, Machine* m) {
    auto word = [block](int i) { return Get32(block + RUN_BLOCK_HEADER + 4 * i); };
    for (int i = 0; i < 15; i++) *CommandFields(engine.Cmd, i) = int32_t(word(R_COMMAND + i));
    engine.CmdHandler = static_cast<uint8_t>(word(R_HANDLER));
    engine.CmdBudget = int32_t(word(R_BUDGET));
    if (!m) return;
    m->DisplayCycles = int32_t(word(R_DISPLAYCYCLES));
    m->DisplayOn = static_cast<uint8_t>(word(R_DISPLAYON));
    m->FrameSkipCount = int32_t(word(R_FRAMESKIPCOUNT));
    m->AutofireCount = static_cast<uint8_t>(word(R_AUTOFIRE));
    m->render.BlinkCount = int(word(R_BLINKCOUNT));
    m->render.BlinkPhase = int(word(R_BLINKPHASE));
    m->vdp.BlinkFore = static_cast<uint8_t>(word(R_BLINKFORE));
    m->vdp.BlinkBack = static_cast<uint8_t>(word(R_BLINKBACK));
    m->sound.outputCarry = word(R_OUTPUTCARRY);
    m->render.TopLine = int(int32_t(word(R_TOPLINE)));
}

// Puts a complete, checked file image (and its checked run block, if any) into the machine and
// rebuilds what follows from it.
void ApplyState(Machine& m, const uint8_t* f, const uint8_t* run) {
    std::memcpy(&m.cpu, f + OFF_CPU, sizeof(CpuState));
    std::memcpy(&m.ppi.State, f + OFF_PPI, sizeof(PpiState));
    Vdp& vdp = m.vdp;
    std::memcpy(vdp.VdpReg, f + OFF_VDPREG, 64);
    std::memcpy(vdp.VdpStatus, f + OFF_VDPSTATUS, 16);
    for (int i = 0; i < 16; i++) vdp.Palette[i] = Get32(f + OFF_PALETTE + 4 * i);
    m.PsgR15Copy = f[OFF_PSG + PSG_R15_BYTE];
    m.PsgLatch = f[OFF_PSG + PSG_LATCH_BYTE];
    m.OpllLatch = f[OFF_OPLL + OPLL_LATCH_BYTE];
    std::memcpy(m.mem.RamBuffer, f + STATE_FIXED_SIZE, RamBytes(m));
    std::memcpy(vdp.VRAM, f + STATE_FIXED_SIZE + RamBytes(m), VramBytes(m));

    uint32_t w[MACHINE_WORDS];
    for (int i = 0; i < MACHINE_WORDS; i++) w[i] = Get32(f + OFF_MACHINE + 4 * i);
    vdp.ReadBuffer = static_cast<uint8_t>(w[W_READBUFFER]);
    vdp.PalLatch = static_cast<uint8_t>(w[W_PALLATCH]);
    vdp.CtrlLatch = static_cast<uint8_t>(w[W_CTRLLATCH]);
    vdp.AccessAddr = static_cast<uint16_t>(w[W_ACCESSADDR] & 0x3FFF);
    vdp.CtrlHalf = w[W_CTRL_FIRST] == 0;
    vdp.PalHalf = w[W_PAL_FIRST] == 0;
    vdp.AccessWrite = w[W_ACCESS_WRITE] != 0;
    vdp.VdpIrq = static_cast<uint8_t>(w[W_VDPIRQ]);
    m.ScanLine = static_cast<int32_t>(w[W_SCANLINE]);
    m.clock.ClockIndex = static_cast<uint8_t>(w[W_CLOCKINDEX]);
    m.clock.ClockMode = static_cast<uint8_t>(w[W_CLOCKMODE]);
    m.kanji.KanjiAddress = w[W_KANJIADDRESS];
    m.kanji.KanjiCounter = static_cast<uint8_t>(w[W_KANJICOUNTER]);
    m.ppi.RememberedPortC = static_cast<uint8_t>(w[W_PORTC]);

    MemoryMap& mem = m.mem;
    mem.PrimarySlotReg = static_cast<uint8_t>(w[W_PRIMARYSLOTREG]);
    mem.SubSlotReg = static_cast<uint8_t>(w[W_SUBSLOTREG]);
    for (int q = 0; q < 4; q++) {
        const uint32_t* wq = w + W_QUARTERS + 6 * q;
        // Slot numbers index the slot map: only their two bits exist in the hardware.
        mem.PrimarySlot[q] = static_cast<uint8_t>(wq[WQ_PRIMARY] & 3);
        mem.SubSlot[q] = static_cast<uint8_t>(wq[WQ_SUB] & 3);
        mem.RamMapperReg[q] = static_cast<uint8_t>(wq[WQ_RAMMAPPER]);
        m.cart.Slot[0].RomBank[q] =
            static_cast<uint16_t>((wq[WQ_BANK_A] & 0xFF) | (w[W_BANK_HIGH_A + q] & 0xFF) << 8);
        m.cart.Slot[1].RomBank[q] =
            static_cast<uint16_t>((wq[WQ_BANK_B] & 0xFF) | (w[W_BANK_HIGH_B + q] & 0xFF) << 8);
    }

    // The pointers follow from the registers.
    if (mem.RamMask != 0) {
        for (int q = 0; q < 4; q++) {
            mem.RamMapperReg[q] &= mem.RamMask;
            uint8_t* page = mem.RamBuffer + size_t(mem.RamMapperReg[q]) * 16384;
            mem.MemMap[3][2][2 * q] = page;
            mem.MemMap[3][2][2 * q + 1] = page + PAGE_SIZE;
        }
    }
    for (int s = 0; s < 2; s++) {
        Cartridge& c = m.cart.Slot[s];
        if (!c.CartRom || c.RomMask == 0) continue;
        for (int q = 0; q < 4; q++) {
            c.RomBank[q] &= c.RomMask;
            mem.MemMap[s + 1][0][2 + q] = c.CartRom + size_t(c.RomBank[q]) * CART_BLOCK;
        }
    }
    for (int slot = 0; slot < 2; slot++) RestoreGm2Selection(m, slot, w[W_GM2_SRAM + slot]);
    RefreshReadPages(mem);
    // A quarter takes writes exactly when it shows the RAM of slot 3-2 (the rule every slot
    // change applies); a damaged flag must not let writes into a ROM image or the empty page.
    for (int q = 0; q < 4; q++) {
        const bool ram = mem.PrimarySlot[q] == 3 && mem.SubSlot[q] == 2 &&
                         !IsEmptyPage(mem, mem.MemMap[3][2][2 * q]);
        mem.PageWritable[q] = ram ? 1 : 0;
    }

    for (int i = 0; i < 16; i++) {
        const uint32_t c = vdp.Palette[i];
        SetPaletteEntry(vdp, i, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    }
    SelectScreenMode(vdp);
    vdp.ForeColor = vdp.BlinkFore = vdp.VdpReg[7] >> 4;
    vdp.BorderColor = vdp.BlinkBack = vdp.VdpReg[7] & 15;
    vdp.AccessPage = vdp.VdpReg[14] * 16384u;
    if (run) {
        ReadRunWords(run, vdp.Command, &m);
        return;
    }
    // A file of an older program holds no drawing command. One the replaced machine was running
    // must not go on drawing into the loaded picture, and with the engine idle S#2 must not
    // claim a command in progress, or a program waiting for its end would wait forever.
    vdp.Command.CmdHandler = 0;
    vdp.VdpStatus[2] &= static_cast<uint8_t>(~S2_COMMAND_BUSY);
}

// The header's format, memory sizes and ROM checksum are those of the running machine. Byte 5
// holds the RAM page count modulo 256, so 256 pages match a stored 0.
bool HeaderMatches(const Machine& m, const uint8_t* h) {
    uint8_t want[STATE_HEADER_SIZE];
    BuildHeader(m, want);
    return std::memcmp(h, want, 9) == 0;
}

// What may follow the VRAM, each block read whole and checked: the sound block and the run
// block (null when the file has none). Bytes that do not begin with a block's mark are not ours
// and are left alone, as a program that knows no block leaves them; a block that is cut short or
// damaged refuses the file. A run block of another version is skipped.
struct Tail {
    uint8_t* sound = nullptr;
    size_t soundSize = 0;
    uint8_t* run = nullptr;
};

// The next block's 12-byte header: false on a read error or a header cut short; `none` when the
// file ends or holds something else here.
bool ReadBlockHeader(gzFile f, uint8_t* h, bool& none) {
    const int r = gzread(f, h, 12);
    none = false;
    if (r < 0) return false;
    const size_t n = size_t(r);
    const bool known = std::memcmp(h, SOUND_BLOCK_MAGIC, std::min<size_t>(n, 4)) == 0 ||
                       std::memcmp(h, RUN_BLOCK_MAGIC, std::min<size_t>(n, 4)) == 0;
    if (r == 0 || !known) {
        none = true;
        return true;
    }
    return n == 12;
}

// The block's body after its header, in one buffer from malloc with the header in front.
uint8_t* ReadBlock(gzFile f, const uint8_t* h, uint32_t length) {
    auto* block = static_cast<uint8_t*>(std::malloc(12 + size_t(length)));
    if (!block) return nullptr;
    std::memcpy(block, h, 12);
    if (length && gzread(f, block + 12, length) != int(length)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// Nothing a run block of any version holds comes near this.
constexpr uint32_t RUN_BLOCK_LIMIT = 1u << 16;

bool ReadTail(gzFile f, SoundChips& sound, Tail& tail) {
    for (;;) {
        uint8_t h[12];
        bool none;
        if (!ReadBlockHeader(f, h, none)) return false;
        if (none) return true;
        const uint32_t length = Get32(h + 8);
        if (std::memcmp(h, SOUND_BLOCK_MAGIC, 4) == 0) {
            if (tail.sound || length > SOUND_BLOCK_LIMIT) return false;
            tail.sound = ReadBlock(f, h, length);
            tail.soundSize = 12 + size_t(length);
            if (!tail.sound || !CheckSoundBlock(sound, tail.sound, tail.soundSize)) return false;
        } else {
            if (tail.run || length > RUN_BLOCK_LIMIT) return false;
            uint8_t* run = ReadBlock(f, h, length);
            if (!run) return false;
            if ((h[4] | h[5] << 8) != RUN_VERSION) {
                std::free(run);
                continue;
            }
            tail.run = run;
            if (!CheckRunBlock(run, 12 + size_t(length))) return false;
        }
    }
}

// The parts as one gzip stream in a buffer from malloc (free it); null when memory runs out.
uint8_t* Compress(std::initializer_list<std::span<const uint8_t>> parts, size_t& size) {
    z_stream z = {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return nullptr;
    uLong total = 0;
    for (std::span<const uint8_t> part : parts) total += uLong(part.size());
    // With room for the worst case the stream needs a single pass over each part.
    const uLong room = deflateBound(&z, total);
    auto* out = static_cast<uint8_t*>(std::malloc(room));
    bool ok = out != nullptr;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(room);
    size_t left = parts.size();
    for (std::span<const uint8_t> part : parts) {
        const int flush = --left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(part.data());
        z.avail_in = static_cast<uInt>(part.size());
        const int r = ok ? deflate(&z, flush) : Z_STREAM_ERROR;
        ok = ok && (flush == Z_FINISH ? r == Z_STREAM_END : r == Z_OK || r == Z_BUF_ERROR) &&
             z.avail_in == 0;
    }
    size = z.total_out;
    deflateEnd(&z);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    return out;
}

} // namespace

uint16_t RomChecksum(const Machine& m) {
    uint32_t sum = 0;
    for (const Cartridge& c : m.cart.Slot)
        if (c.CartRom) sum += SumBytes(c.CartRom, (size_t(c.RomMask) + 1) * CART_BLOCK);
    for (int p = 0; p < 4; p++) sum += SumBytes(m.mem.MemMap[0][0][p], PAGE_SIZE);
    for (int p = 0; p < 2; p++) sum += SumBytes(m.mem.MemMap[3][1][p], PAGE_SIZE);
    return static_cast<uint16_t>(sum);
}

bool SaveState(Machine& m, const char* name) {
    if (!name || !m.mem.RamBuffer || !m.vdp.VRAM) return false;
    uint8_t* fixed = static_cast<uint8_t*>(std::malloc(STATE_FIXED_SIZE));
    if (!fixed) return false;
    BuildFixedPart(m, fixed);

    size_t soundSize = 0;
    uint8_t* sound = BuildSoundBlock(m.sound, soundSize);
    bool ok = sound || soundSize == 0;
    // The whole file is compressed before it is written: the save then writes it in one go,
    // which keeps the rewrite in place of a folder that takes no new files as short as it can be.
    size_t packedSize = 0;
    uint8_t run[RUN_BLOCK_SIZE];
    WriteRunBlock(m, run);
    uint8_t* packed = ok ? Compress({{fixed, STATE_FIXED_SIZE},
                                     {m.mem.RamBuffer, RamBytes(m)},
                                     {m.vdp.VRAM, VramBytes(m)},
                                     {sound, soundSize},
                                     {run, RUN_BLOCK_SIZE}},
                                    packedSize)
                         : nullptr;
    ok = packed && ReplaceFile(name, {{packed, packedSize}});
    std::free(packed);
    std::free(sound);
    std::free(fixed);
    return ok;
}

void WriteRunBlock(const Machine& m, uint8_t* b) {
    std::memcpy(b, RUN_BLOCK_MAGIC, sizeof RUN_BLOCK_MAGIC);
    b[4] = static_cast<uint8_t>(RUN_VERSION);
    b[5] = static_cast<uint8_t>(RUN_VERSION >> 8);
    b[6] = static_cast<uint8_t>(RUN_WORDS);
    b[7] = 0;
    Put32(b + 8, 4 * RUN_WORDS + 4);
    uint32_t w[RUN_WORDS];
    CmdState c = m.vdp.Command.Cmd;
    for (int i = 0; i < 15; i++) w[R_COMMAND + i] = uint32_t(*CommandFields(c, i));
    w[R_HANDLER] = m.vdp.Command.CmdHandler;
    w[R_BUDGET] = uint32_t(m.vdp.Command.CmdBudget);
    w[R_DISPLAYCYCLES] = uint32_t(m.DisplayCycles);
    w[R_DISPLAYON] = m.DisplayOn;
    w[R_FRAMESKIPCOUNT] = uint32_t(m.FrameSkipCount);
    w[R_AUTOFIRE] = m.AutofireCount;
    w[R_BLINKCOUNT] = uint32_t(m.render.BlinkCount);
    w[R_BLINKPHASE] = uint32_t(m.render.BlinkPhase);
    w[R_BLINKFORE] = m.vdp.BlinkFore;
    w[R_BLINKBACK] = m.vdp.BlinkBack;
    w[R_OUTPUTCARRY] = m.sound.outputCarry;
    w[R_TOPLINE] = uint32_t(m.render.TopLine);
    for (int i = 0; i < RUN_WORDS; i++) Put32(b + RUN_BLOCK_HEADER + 4 * i, w[i]);
    Put32(b + RUN_BLOCK_HEADER + 4 * RUN_WORDS, Crc(b + RUN_BLOCK_HEADER, 4 * RUN_WORDS));
}

bool CheckRunBlock(const uint8_t* b, size_t size) {
    if (!b || size < RUN_BLOCK_HEADER || std::memcmp(b, RUN_BLOCK_MAGIC, 4) != 0) return false;
    const size_t words = size_t(b[6] | b[7] << 8);
    if ((b[4] | b[5] << 8) != RUN_VERSION || words < RUN_WORDS) return false;
    if (Get32(b + 8) != 4 * words + 4 || size != RUN_BLOCK_HEADER + 4 * words + 4) return false;
    if (Crc(b + RUN_BLOCK_HEADER, 4 * words) != Get32(b + RUN_BLOCK_HEADER + 4 * words))
        return false;
    VdpCommand engine;
    ReadRunWords(b, engine, nullptr);
    auto word = [b](int i) { return Get32(b + RUN_BLOCK_HEADER + 4 * i); };
    // A blink phase lasts at most 15 periods of 10 frames; the picture's first row lies 8 or 18
    // rows down, moved by the vertical adjust (-8 to 7).
    return CommandStateValid(engine) &&
           (word(R_DISPLAYCYCLES) == 160 || word(R_DISPLAYCYCLES) == 170) &&
           word(R_DISPLAYON) <= 1 && word(R_FRAMESKIPCOUNT) <= 255 && word(R_AUTOFIRE) <= 7 &&
           word(R_BLINKCOUNT) <= 150 && word(R_BLINKPHASE) <= 1 && word(R_BLINKFORE) <= 15 &&
           word(R_BLINKBACK) <= 15 && word(R_OUTPUTCARRY) < 300 && int32_t(word(R_TOPLINE)) >= 1 &&
           int32_t(word(R_TOPLINE)) <= 26;
}

size_t StateImageSize(const Machine& m) {
    return STATE_FIXED_SIZE + RamBytes(m) + VramBytes(m);
}

bool SaveStateImage(const Machine& m, uint8_t* image, size_t size) {
    if (!image || !m.mem.RamBuffer || !m.vdp.VRAM || size < StateImageSize(m)) return false;
    BuildFixedPart(m, image);
    std::memcpy(image + STATE_FIXED_SIZE, m.mem.RamBuffer, RamBytes(m));
    std::memcpy(image + STATE_FIXED_SIZE + RamBytes(m), m.vdp.VRAM, VramBytes(m));
    return true;
}

bool LoadStateImage(Machine& m, const uint8_t* image, size_t size, const uint8_t* runBlock) {
    if (!image || !m.mem.RamBuffer || !m.vdp.VRAM || size < StateImageSize(m)) return false;
    if (!HeaderMatches(m, image) || !FixedPartValid(image)) return false;
    ApplyState(m, image, runBlock);
    return true;
}

bool LoadState(Machine& m, const char* name, const char** why) {
    const char* unused;
    const char*& reason = why ? *why : unused;
    reason = nullptr;
    if (!name || !m.mem.RamBuffer || !m.vdp.VRAM) return false;
    gzFile f = GzOpenRegular(name);
    if (!f) {
        if (errno != ENOENT) reason = IsPresentButNotRegular(name) ? NOT_REGULAR : UNREADABLE;
        return false;
    }
    reason = DAMAGED;

    uint8_t h[STATE_HEADER_SIZE];
    const int head = gzread(f, h, STATE_HEADER_SIZE);
    if (head != STATE_HEADER_SIZE || !HeaderMatches(m, h)) {
        reason = head != STATE_HEADER_SIZE || std::memcmp(h, STATE_MARK, 4) != 0 ? NOT_A_STATE
                 : h[4] != STATE_VERSION                                         ? OTHER_VERSION
                                                                                 : OTHER_MACHINE;
        gzclose(f);
        return false;
    }

    const size_t total = StateImageSize(m);
    uint8_t* file = static_cast<uint8_t*>(std::malloc(total));
    if (!file) {
        reason = NO_MEMORY;
        gzclose(f);
        return false;
    }
    std::memcpy(file, h, STATE_HEADER_SIZE);
    size_t got = STATE_HEADER_SIZE;
    while (got < total) {
        size_t n = total - got > 0x10000 ? 0x10000 : total - got;
        int r = gzread(f, file + got, static_cast<unsigned>(n));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    Tail tail;
    const bool ok = got == total && FixedPartValid(file) && ReadTail(f, m.sound, tail);
    gzclose(f);
    if (ok) {
        ApplyState(m, file, tail.run);
        if (tail.sound) ApplySoundBlock(m.sound, tail.sound, tail.soundSize);
        reason = nullptr;
    }
    std::free(tail.sound);
    std::free(tail.run);
    std::free(file);
    return ok;
}
