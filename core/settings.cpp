#include "core/settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/archive.h"

const char* MapperName(int type) {
    static const char* const NAMES[] = {"GENERIC/8kB",   "GENERIC/16kB", "KONAMI5/8kB",
                                        "KONAMI4/8kB",   "ASCII/8kB",    "ASCII/16kB",
                                        "GMASTER2/SRAM", "UNKNOWN"};
    return (type >= 0 && type < 7) ? NAMES[type] : NAMES[7];
}

namespace {

// Decimal as the C library reads it: leading blanks and a sign, up to the first non-digit, 0
// without digits. Out-of-range values saturate instead of overflowing.
int32_t ParseNumber(const char* text) {
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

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

const OptionWord* FindOption(const char* word) {
    for (const OptionWord& o : OptionWords)
        if (std::strcmp(o.word, word) == 0) return &o;
    return nullptr;
}

} // namespace

void ParseCommandLine(Settings& s, int argc, char** argv, FILE* out) {
    const char* prog = argc > 0 && argv[0] ? argv[0] : "kivo";
    int files = 0, roms = 0, disksA = 0, disksB = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            // A ZIP archive goes where the image it holds goes, as the options would put it.
            std::string why;
            const ArchiveImageKind held =
                IsArchiveName(arg) ? FindArchiveImage(arg, why) : ArchiveImageKind::None;
            if (held == ArchiveImageKind::Disk) {
                if (disksA < MAX_DISKS)
                    s.DiskListA[disksA++] = arg;
                else
                    std::fprintf(out, "%s: Too many disks for drive A\n", prog);
                continue;
            }
            if (held == ArchiveImageKind::Tape) {
                s.TapeName = arg;
                continue;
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
            value = argv[++i];
        }
        switch (opt->id) {
        case OPT_DISKA:
            if (disksA < MAX_DISKS)
                s.DiskListA[disksA++] = value;
            else
                std::fprintf(out, "%s: Too many disks for drive A\n", prog);
            break;
        case OPT_DISKB:
            if (disksB < MAX_DISKS)
                s.DiskListB[disksB++] = value;
            else
                std::fprintf(out, "%s: Too many disks for drive B\n", prog);
            break;
        case OPT_TAPE: s.TapeName = value; break;
        case OPT_STATE: s.StateName = value; break;
        case OPT_RAM: s.RAMPages = ParseNumber(value); break;
        case OPT_VRAM: s.VRAMPages = ParseNumber(value); break;
        case OPT_ROM: {
            const uint8_t type = static_cast<uint8_t>(ParseNumber(value));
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
        case OPT_BUFFER: s.SoundBufferSamples = ParseNumber(value); break;
        case OPT_FILTER: {
            const uint32_t mode = static_cast<uint32_t>(ParseNumber(value));
            if (mode > 5) {
                std::fprintf(out, "%s: Invalid filter mode supplied\n", prog);
                s.LineFilter = 0;
            } else {
                s.LineFilter = mode;
            }
            break;
        }
        case OPT_STEREO: s.StereoMode = 1; break;
        case OPT_FRAMESKIP: {
            // N frames left out between two drawn ones: a picture every N + 1 frames.
            const uint32_t skip = static_cast<uint32_t>(ParseNumber(value));
            if (skip > MAX_FRAMESKIP) {
                std::fprintf(out, "%s: Invalid frame skip supplied\n", prog);
                s.FrameSkip = 2;
            } else {
                s.FrameSkip = static_cast<uint8_t>(skip + 1);
            }
            break;
        }
        }
    }
    // Given disk lists replace the default entry.
    if (disksA > 0) {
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
    int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

void ValidateSettings(Settings& s) {
    if (s.FrameSkip == 0) s.FrameSkip = 1;
    if (s.LineCycles < 228) s.LineCycles = 228;
    if (s.FrameCycles < 59736) s.FrameCycles = 59736;
    if (s.MachineModel > 2) s.MachineModel = 2;
    const bool msx1 = s.MachineModel == 0;
    const int32_t minRam = msx1 ? 4 : 8;
    if (s.RAMPages < minRam || s.RAMPages > 256) s.RAMPages = minRam;
    s.RAMPages = RoundUpPow2(s.RAMPages);
    if (msx1) {
        if (s.VRAMPages < 2 || s.VRAMPages > 8) s.VRAMPages = 2;
    } else {
        s.VRAMPages = 8;
    }
    s.VRAMPages = RoundUpPow2(s.VRAMPages);
}
