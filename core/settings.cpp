/*
 * Turns the argument list into a filled Settings and then forces the result into ranges the
 * machine can run with. ParseCommandLine walks the arguments once: a word starting with a dash is
 * looked up in the option table, and other words are sorted by the kind of file they name.
 * ValidateSettings is a separate second step because the memory limits depend on the model, which
 * may be given after the sizes. Names are stored as pointers into the argument strings, so those
 * strings must outlive the Settings.
 */
#include "core/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <type_traits>

#include "media/archive.h"

const char* MapperName(int type) {
    // The entries stand in the order of the MAPPER_ numbers, which index them directly. The last
    // one also serves negative types.
    static const char* const NAMES[] = {"GENERIC/8kB",   "GENERIC/16kB", "KONAMI5/8kB",
                                        "KONAMI4/8kB",   "ASCII/8kB",    "ASCII/16kB",
                                        "GMASTER2/SRAM", "UNKNOWN"};
    return (type >= 0 && type < 7) ? NAMES[type] : NAMES[7];
}

// On failure out keeps its old value, so a caller must choose its own fallback. The final cast
// loses nothing as long as lo and hi themselves fit in 32 bits.
bool ParseNumber(const char* text, long lo, long hi, int32_t& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // An empty text stops at end == text, and "12k" stops at the k. Both are refused rather than
    // read as 0 or 12.
    if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

namespace {

enum OptionId {
    OPT_DISKA,
    OPT_DISKB,
    OPT_TAPE,
    OPT_STATE,
    OPT_RAM,
    OPT_VRAM,
    OPT_ROM,
    OPT_AUTO,
    OPT_NOAUTO,
    OPT_JOY,
    OPT_MSX1,
    OPT_MSX2,
    OPT_MSX2P,
    OPT_MSXMUSIC,
    OPT_MSXAUDIO,
    OPT_BUFFER,
    OPT_FILTER,
    OPT_STEREO,
    OPT_FRAMESKIP,
};

// The text in missing is used as a printf format with the program name as its one argument. It
// also decides whether the next argument is consumed: an empty text consumes it but stays silent
// when there is none.
struct OptionWord {
    const char* word;
    OptionId id;
    const char* missing; // message when the argument is missing; null: takes no argument
};

// The option words, each written after a "-". "filter" takes an argument but says nothing
// when it is missing.
const OptionWord OptionWords[] = {
    {"diska", OPT_DISKA, "%s: No file for drive A\n"},
    {"diskb", OPT_DISKB, "%s: No file for drive B\n"},
    {"tape", OPT_TAPE, "%s: No file for the tape\n"},
    {"state", OPT_STATE, "%s: No file to save emulation state\n"},
    {"ram", OPT_RAM, "%s: No number of RAM pages supplied\n"},
    {"vram", OPT_VRAM, "%s: No number of VRAM pages supplied\n"},
    {"rom", OPT_ROM, "%s: No ROM mapper type supplied\n"},
    {"auto", OPT_AUTO, nullptr},
    {"noauto", OPT_NOAUTO, nullptr},
    {"joy", OPT_JOY, nullptr},
    {"msx1", OPT_MSX1, nullptr},
    {"msx2", OPT_MSX2, nullptr},
    {"msx2+", OPT_MSX2P, nullptr},
    {"msxmusic", OPT_MSXMUSIC, nullptr},
    {"msxaudio", OPT_MSXAUDIO, nullptr},
    {"buffer", OPT_BUFFER, "%s: No buffer size supplied\n"},
    {"filter", OPT_FILTER, ""},
    {"stereo", OPT_STEREO, nullptr},
    {"frameskip", OPT_FRAMESKIP, "%s: No frame skip supplied\n"},
};

// The match is exact and case-sensitive, on the word without its first dash. A lone "-" becomes an
// empty word, which matches nothing and is reported as a wrong option.
const OptionWord* FindOption(const char* word) {
    for (const OptionWord& o : OptionWords)
        if (std::strcmp(o.word, word) == 0) return &o;
    return nullptr;
}

} // namespace

MediaKind MediaKindOf(const char* name) {
    if (!name) return MEDIA_CARTRIDGE;
    // A ZIP archive is of the kind of the image it holds (one that cannot be read: a cartridge,
    // whose loading reports it).
    if (IsArchiveName(name)) {
        std::string why;
        const ArchiveImageKind held = FindArchiveImage(name, why);
        return held == ArchiveImageKind::Disk   ? MEDIA_DISK
               : held == ArchiveImageKind::Tape ? MEDIA_TAPE
                                                : MEDIA_CARTRIDGE;
    }
    // The dot is searched for after the last slash, so a folder called "old.dsk" does not turn
    // "old.dsk/game" into a disk.
    const char* slash = std::strrchr(name, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : name, '.');
    if (dot && strcasecmp(dot, ".dsk") == 0) return MEDIA_DISK;
    if (dot && strcasecmp(dot, ".cas") == 0) return MEDIA_TAPE;
    return MEDIA_CARTRIDGE;
}

// Ranges and defaults are spelled out by hand here and must be kept in step with ParseCommandLine,
// ValidateSettings and the Settings defaults.
void PrintUsage(FILE* out, const char* prog) {
    std::fprintf(
        out,
        "Usage: %s [options] [cartridge [cartridge]] [image.dsk...] [image.cas]\n"
        "Runs an MSX from the system ROMs in the current folder (msx.rom, msx2.rom and\n"
        "msx2ext.rom, msx2p.rom and msx2pext.rom). Files named without an option are\n"
        "cartridges for slots 1 and 2; a .dsk name goes into drive A, a .cas name into\n"
        "the cassette.\n"
        "  -msx1, -msx2, -msx2+   machine model (default MSX2)\n"
        "  -ram N                 RAM mapper pages of 16 KB, 1 to 256 (default 4; an\n"
        "                         MSX2 or MSX2+ has at least 8)\n"
        "  -vram N                VRAM pages of 16 KB on an MSX1, 2 to 8 (default 2)\n"
        "  -rom N                 mapper type of both cartridges (first use) or of the\n"
        "                         second (second use): 0 GENERIC/8kB, 1 GENERIC/16kB,\n"
        "                         2 KONAMI5/8kB, 3 KONAMI4/8kB, 4 ASCII/8kB, 5 ASCII/16kB,\n"
        "                         6 GMASTER2/SRAM, 7 guessed (default)\n"
        "  -diska FILE, -diskb FILE  a disk image for drive A or B (up to 32 each)\n"
        "  -tape FILE             cassette image\n"
        "  -state FILE            state file (default: the cartridge name with .sta)\n"
        "  -auto, -noauto         autofire on or off\n"
        "  -joy                   joystick mode: the stick and A, B drive joystick port 1\n"
        "  -stereo                stereo sound\n"
        "  -buffer N              sound buffer, 16 to 16384 samples (default 512)\n"
        "  -filter N              display filter, 0 to 5 (default 0)\n"
        "  -frameskip N           frames left out between pictures, 0 to 9 (default 1)\n"
        "  -msxmusic, -msxaudio   accepted; MSX-MUSIC and MSX-AUDIO are always there\n"
        "  -h, --help             this summary\n",
        prog);
}

void ParseCommandLine(Settings& s, int argc, char** argv, FILE* out) {
    const char* prog = argc > 0 && argv[0] ? argv[0] : "kivo";
    // An invalid number goes back to these values, not to an earlier valid one: "-ram 16 -ram 999"
    // ends with 4 pages.
    const Settings defaults;
    int files = 0, roms = 0, disksA = 0, disksB = 0;
    auto addDisk = [&](const char** list, int& count, char drive, const char* name) {
        if (count < MAX_DISKS)
            list[count++] = name;
        else
            std::fprintf(out, "%s: Too many disks for drive %c\n", prog, drive);
    };
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // An empty argument also lands here and uses up a cartridge position, so an empty first
        // name puts the next cartridge into slot 2.
        if (arg[0] != '-') {
            // Each continue moves on to the next argument; only a cartridge name leaves the switch
            // and reaches the slot choice below.
            switch (MediaKindOf(arg)) {
            case MEDIA_DISK: addDisk(s.DiskListA, disksA, 'A', arg); continue;
            case MEDIA_TAPE: s.TapeName = arg; continue;
            case MEDIA_CARTRIDGE: break;
            }
            if (files == 0)
                s.CartNameA = arg;
            else if (files == 1)
                s.CartNameB = arg;
            else
                std::fprintf(out, "%s: Excessive filename '%s'\n", prog, arg);
            files++;
            continue;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            s.ShowHelp = true;
            continue;
        }
        const OptionWord* opt = FindOption(arg + 1);
        if (!opt) {
            std::fprintf(out, "%s: Wrong option '%s'\n", prog, arg);
            continue;
        }
        const char* value = nullptr;
        if (opt->missing) {
            if (i + 1 >= argc) {
                if (opt->missing[0]) std::fprintf(out, opt->missing, prog);
                continue;
            }
            // The next argument is taken whatever it looks like: "-tape -joy" names a tape "-joy"
            // and leaves joystick mode off.
            value = argv[++i];
        }
        // A value outside the option's range is reported and leaves the setting at its default.
        int32_t n = 0;
        // Needs value to be set, so every option that reads a number must have a non-null missing
        // text in the table.
        auto number = [&](long lo, long hi, const char* invalid) {
            if (ParseNumber(value, lo, hi, n)) return true;
            std::fprintf(out, invalid, prog);
            return false;
        };
        // The setting `field` of Settings takes the number plus `plus`, or else its default.
        auto set = [&](auto field, long lo, long hi, const char* invalid, int32_t plus = 0) {
            using Field = std::remove_reference_t<decltype(s.*field)>;
            // The addition applies to an accepted number only, as the default is already in stored
            // form: "-frameskip 0" stores 1, while a bad number stores 2.
            s.*field = number(lo, hi, invalid) ? static_cast<Field>(n + plus) : defaults.*field;
        };
        switch (opt->id) {
        case OPT_DISKA: addDisk(s.DiskListA, disksA, 'A', value); break;
        case OPT_DISKB: addDisk(s.DiskListB, disksB, 'B', value); break;
        case OPT_TAPE: s.TapeName = value; break;
        case OPT_STATE: s.StateName = value; break;
        case OPT_RAM:
            set(&Settings::RAMPages, 1, 256, "%s: Invalid number of RAM pages supplied\n");
            break;
        case OPT_VRAM:
            set(&Settings::VRAMPages, 2, 8, "%s: Invalid number of VRAM pages supplied\n");
            break;
        case OPT_ROM: {
            // A bad type becomes "unknown" but still counts as a use. With "-rom 4 -rom 5" the
            // first sets both slots to 4 and the second changes only B to 5.
            const uint8_t type = number(0, MAPPER_UNKNOWN, "%s: Invalid ROM mapper type supplied\n")
                                     ? static_cast<uint8_t>(n)
                                     : defaults.RomMapperA;
            if (roms == 0)
                s.RomMapperA = s.RomMapperB = type;
            else if (roms == 1)
                s.RomMapperB = type;
            else
                std::fprintf(out, "%s: Excessive -rom option\n", prog);
            roms++;
            break;
        }
        case OPT_AUTO: s.Autofire = 1; break;
        case OPT_NOAUTO: s.Autofire = 0; break;
        case OPT_JOY: s.JoystickMode = 1; break;
        case OPT_MSX1: s.MachineModel = 0; break;
        case OPT_MSX2: s.MachineModel = 1; break;
        case OPT_MSX2P: s.MachineModel = 2; break;
        case OPT_MSXMUSIC: s.MsxMusicOn = 1; break;
        case OPT_MSXAUDIO: s.MsxAudioOn = 1; break;
        case OPT_BUFFER:
            set(&Settings::SoundBufferSamples, 16, 16384, "%s: Invalid buffer size supplied\n");
            break;
        case OPT_FILTER:
            set(&Settings::LineFilter, 0, 5, "%s: Invalid filter mode supplied\n");
            break;
        case OPT_STEREO: s.StereoMode = 1; break;
        case OPT_FRAMESKIP:
            // N frames left out between two drawn ones: a picture every N + 1 frames.
            set(&Settings::FrameSkip, 0, MAX_FRAMESKIP, "%s: Invalid frame skip supplied\n", 1);
            break;
        }
    }
    // Given disk lists replace the default entry.
    if (disksA > 0) {
        // At most MAX_DISKS names were stored, so this index is at most 32, the extra last element
        // of the array.
        s.DiskListA[disksA] = nullptr;
        s.DiskNameA = s.DiskListA[0];
    }
    if (disksB > 0) {
        s.DiskListB[disksB] = nullptr;
        s.DiskNameB = s.DiskListB[0];
    }
}

// The smallest power of two not below v (1 for values below 2).
static int32_t RoundUpPow2(int32_t v) {
    // For 5 the steps are 1, 2, 4, 8. The bound at 1 << 30 keeps the shift from overflowing a
    // signed 32-bit value.
    int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

void ValidateSettings(Settings& s) {
    if (s.FrameSkip == 0) s.FrameSkip = 1;
    if (s.LineCycles < 228) s.LineCycles = 228;
    if (s.FrameCycles < 59736) s.FrameCycles = 59736;
    // The model is settled before the memory sizes, whose limits are chosen from it.
    if (s.MachineModel > 2) s.MachineModel = 2;
    const bool msx1 = s.MachineModel == 0;
    const int32_t minRam = msx1 ? 4 : 8;
    // A count outside the range falls to the minimum, even when it was too large. The default of 4
    // thus becomes 8 on an MSX2. Rounding cannot pass 256, itself a power of two, and start-up
    // relies on that form when it uses the count minus one as a mask.
    if (s.RAMPages < minRam || s.RAMPages > 256) s.RAMPages = minRam;
    s.RAMPages = RoundUpPow2(s.RAMPages);
    if (msx1) {
        if (s.VRAMPages < 2 || s.VRAMPages > 8) s.VRAMPages = 2;
    } else {
        // Any requested VRAM size is overridden here; the choice counts on an MSX1 only, where 3
        // pages become 4 and 5 become 8.
        s.VRAMPages = 8;
    }
    s.VRAMPages = RoundUpPow2(s.VRAMPages);
}
