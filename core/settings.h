// The start-up choices of one run: what the command line asked for, plus the fixed timing.
//
// The command line is the only source of settings. Every field has a default, so a run with no
// arguments is an MSX2 with the default cartridge, disk and tape names. Start-up later validates
// and rounds the memory sizes and the timing in place (ValidateSettings).
#pragma once

#include <cstdint>
#include <cstdio>

// Mapper type numbers of the cartridge slots; anything above MAPPER_GMASTER2 means "not known".
enum : uint8_t {
    MAPPER_GENERIC8 = 0,
    MAPPER_GENERIC16 = 1,
    MAPPER_KONAMI5 = 2,
    MAPPER_KONAMI4 = 3,
    MAPPER_ASCII8 = 4,
    MAPPER_ASCII16 = 5,
    MAPPER_GMASTER2 = 6,
    MAPPER_UNKNOWN = 7,
};

// The names printed for the mapper types; types above 7 print as "UNKNOWN" too.
const char* MapperName(int type);

constexpr int MAX_DISKS = 32;

// The names the settings start with. A start-up that finds no file of such a name says
// nothing: only a file the user named is missing.
inline constexpr char DEFAULT_CART_A[] = "CARTA.ROM";
inline constexpr char DEFAULT_CART_B[] = "CARTB.ROM";

// What a file named on the command line (or given to a front end) holds, told by its
// extension in any letter case: ".dsk" a disk image, ".cas" a cassette image, anything else a
// cartridge image. Every front end classifies names here.
enum MediaKind : uint8_t { MEDIA_CARTRIDGE, MEDIA_DISK, MEDIA_TAPE };
MediaKind MediaKindOf(const char* name);

// A decimal number in [lo, hi]: leading blanks and a sign, then digits to the end. False for
// anything else (no digits, other characters after them, out of range).
bool ParseNumber(const char* text, long lo, long hi, int32_t& out);
// "-frameskip N" accepts 0 (every frame drawn) to this many frames left out between pictures.
constexpr uint32_t MAX_FRAMESKIP = 9;

struct Settings {
    uint8_t MachineModel = 1; // 0 MSX1, 1 MSX2, 2 MSX2+
    uint8_t RomMapperA = MAPPER_UNKNOWN;
    uint8_t RomMapperB = MAPPER_UNKNOWN;
    int32_t RAMPages = 4;
    int32_t VRAMPages = 2;
    const char* CartNameA = DEFAULT_CART_A;
    const char* CartNameB = DEFAULT_CART_B;
    // Lists of disk image names; each ends at its first null entry. The names are the argument
    // strings themselves, not copies.
    const char* DiskListA[MAX_DISKS + 1] = {"DRIVEA.DSK"};
    const char* DiskListB[MAX_DISKS + 1] = {"DRIVEB.DSK"};
    const char* DiskNameA = "DRIVEA.DSK";
    const char* DiskNameB = "DRIVEB.DSK";
    const char* TapeName = "DEFAULT.CAS";
    const char* StateName = nullptr;
    uint8_t Autofire = 0;
    uint8_t JoystickMode = 0; // the stick and fire buttons drive joystick port 1 (-joy)
    int32_t MsxMusicOn = 1;
    int32_t MsxAudioOn = 1;
    int32_t SoundBufferSamples = 512;
    uint32_t LineFilter = 0;
    int32_t StereoMode = 0;
    // Timing: CPU cycles per scanline and per frame, and frames per drawn frame. Only
    // "-frameskip N" changes one of them (FrameSkip = N + 1); start-up raises values below
    // the minimum.
    int32_t LineCycles = 228;
    int32_t FrameCycles = 59736;
    uint8_t FrameSkip = 2;
    // Where the system ROM set (and the CMOS and Game Master 2 files) are found: the folder of
    // a front end that keeps them apart ("" = the current directory, as the command line has
    // it), and files that replace the model's main and extension ROMs (none: the model's usual
    // names in that folder). No option sets them.
    const char* SystemDir = "";
    const char* MainRomFile = nullptr;
    const char* ExtRomFile = nullptr;
    // "-h" or "--help" was given: the program prints its usage and ends instead of running.
    bool ShowHelp = false;
};

// Reads the argument list (argv[0] is the program's name, used in every message) into settings.
// Messages about bad arguments go to out; the parse always completes. A file name whose
// extension marks a disk or tape image goes into drive A's list or the cassette, as "-diska"
// or "-tape" would put it; other file names are the cartridges.
void ParseCommandLine(Settings& settings, int argc, char** argv, FILE* out = stdout);

// The summary of the command line that "-h" and "--help" print.
void PrintUsage(FILE* out, const char* program);

// Start-up's correction of the settings: timing minimums, model, RAM and VRAM page counts
// forced into the model's range and rounded up to a power of two.
void ValidateSettings(Settings& settings);
