// The libretro API over the machine (see libretro/core.h).
#include "libretro/core.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <zlib.h>

#include "core/soundstate.h"
#include "core/startup.h"
#include "core/state.h"
#include "handheld/keyboard.h"
#include "handheld/platform.h"
#include "media/archive.h"
#include "media/clock.h"
#include "media/disk.h"
#include "media/regularfile.h"
#include "sound/output/sound.h"
#include "video/command.h"
#include "video/present.h"
#include "video/vdp.h"

#ifndef KIVO_CBIOS_DIR
#define KIVO_CBIOS_DIR "/usr/share/cbios"
#endif

namespace {

// The libretro API is a set of plain functions with no instance argument: the front end's
// callbacks and the one core instance are the only state at file level. retro_init creates the
// instance and retro_deinit ends it, so a second retro_init starts from nothing.
RetroCallbacks Callbacks;
std::unique_ptr<RetroCore> Core;

// The demo cartridge (tools/demo), what the core runs without content.
const uint8_t DemoRom[] = {
#include "libretro/demo_rom.inc"
};

constexpr int PITCH = PresentWidth * 2;
// One frame's sound at the lowest frame rate, with room for the carried fraction.
constexpr int MAX_FRAME_SOUND = SoundRate / 50 + 1;

void Log(retro_log_level level, const char* format, ...) {
    if (!Callbacks.Log) return; // no log interface: stay silent rather than print
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Callbacks.Log(level, "%s", text);
}

bool Environment(unsigned command, void* data) {
    return Callbacks.Environment && Callbacks.Environment(command, data);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- core options ------------------------------------------------------------------------

const retro_variable OptionList[] = {
    {"kivo_model", "Machine model (restart); MSX2|MSX2+|MSX1"},
    {"kivo_joystick", "Joystick mode; off|on"},
    {"kivo_mapper",
     "Cartridge mapper (restart); auto|Generic 8 KB|Generic 16 KB|Konami 5|Konami 4|ASCII 8 KB|"
     "ASCII 16 KB|Game Master 2"},
    {"kivo_frameskip", "Frame skip (frames left out between pictures); 0|1|2|3"},
    {"kivo_stereo", "Stereo; off|on"},
    {nullptr, nullptr},
};

const char* OptionValue(const char* key) {
    retro_variable var = {key, nullptr};
    return Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var) ? var.value : nullptr;
}

void ReadOptions(RetroOptions& o) {
    if (const char* v = OptionValue("kivo_model"))
        o.Model = std::strcmp(v, "MSX1") == 0 ? 0 : std::strcmp(v, "MSX2+") == 0 ? 2 : 1;
    if (const char* v = OptionValue("kivo_joystick")) o.Joystick = std::strcmp(v, "on") == 0;
    if (const char* v = OptionValue("kivo_mapper")) {
        static const char* const names[] = {"Generic 8 KB", "Generic 16 KB", "Konami 5",
                                            "Konami 4",     "ASCII 8 KB",    "ASCII 16 KB",
                                            "Game Master 2"};
        o.Mapper = MAPPER_UNKNOWN;
        for (uint8_t i = 0; i < 7; i++)
            if (std::strcmp(v, names[i]) == 0) o.Mapper = i;
    }
    if (const char* v = OptionValue("kivo_frameskip")) {
        // N frames left out between two drawn ones: a picture every N + 1 frames.
        const int n = std::atoi(v);
        o.FrameSkip = static_cast<uint8_t>(n >= 0 && n <= 3 ? n + 1 : 1);
    }
    if (const char* v = OptionValue("kivo_stereo")) o.Stereo = std::strcmp(v, "on") == 0;
}

// The options that take effect at once.
void ApplyLiveOptions(RetroCore& c) {
    if (!c.machine) return;
    Settings& s = c.machine->settings;
    s.JoystickMode = c.options.Joystick ? 1 : 0;
    s.FrameSkip = c.options.FrameSkip;
    s.StereoMode = c.options.Stereo ? 1 : 0;
}

// ---- input -------------------------------------------------------------------------------

// What a RetroPad button does: a handheld button (with its meaning in the button poll), an
// MSX key, or a quick command of the handheld given as the pair of buttons it takes there.
enum PadAction : uint8_t { PAD_BUTTON, PAD_KEY, PAD_QUICK };
struct PadInput {
    unsigned id;
    PadAction action;
    int target;       // button, MSX key, or the quick command's second button (after R)
    const char* what; // input descriptor
};

const PadInput PadInputs[PAD_INPUTS] = {
    {RETRO_DEVICE_ID_JOYPAD_UP, PAD_BUTTON, BUTTON_UP, "Up"},
    {RETRO_DEVICE_ID_JOYPAD_DOWN, PAD_BUTTON, BUTTON_DOWN, "Down"},
    {RETRO_DEVICE_ID_JOYPAD_LEFT, PAD_BUTTON, BUTTON_LEFT, "Left"},
    {RETRO_DEVICE_ID_JOYPAD_RIGHT, PAD_BUTTON, BUTTON_RIGHT, "Right"},
    // The pad's lower button is the first trigger, the handheld's A.
    {RETRO_DEVICE_ID_JOYPAD_B, PAD_BUTTON, BUTTON_A, "Space / trigger A"},
    {RETRO_DEVICE_ID_JOYPAD_A, PAD_BUTTON, BUTTON_B, "Space / trigger B"},
    {RETRO_DEVICE_ID_JOYPAD_X, PAD_KEY, MSX_KEY_SPACE, "Space"},
    {RETRO_DEVICE_ID_JOYPAD_Y, PAD_KEY, MSX_KEY_A + ('m' - 'a'), "M"},
    {RETRO_DEVICE_ID_JOYPAD_START, PAD_KEY, MSX_KEY_F1, "F1"},
    {RETRO_DEVICE_ID_JOYPAD_SELECT, PAD_KEY, MSX_KEY_TAB, "TAB"},
    {RETRO_DEVICE_ID_JOYPAD_L, PAD_KEY, MSX_KEY_0 + 1, "1"},
    {RETRO_DEVICE_ID_JOYPAD_R, PAD_QUICK, BUTTON_A, "Next disk in drive A"},
    {RETRO_DEVICE_ID_JOYPAD_L2, PAD_QUICK, BUTTON_B, "Next disk in drive B"},
};
// R2 toggles autofire: read apart, as it is the handheld's R + stick press.
constexpr unsigned PAD_AUTOFIRE = RETRO_DEVICE_ID_JOYPAD_R2;

void SetInputDescriptors() {
    retro_input_descriptor d[PAD_INPUTS + 2] = {};
    for (int i = 0; i < PAD_INPUTS; i++)
        d[i] = {0, RETRO_DEVICE_JOYPAD, 0, PadInputs[i].id, PadInputs[i].what};
    d[PAD_INPUTS] = {0, RETRO_DEVICE_JOYPAD, 0, PAD_AUTOFIRE, "Autofire on/off"};
    Environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, d);
}

// A quick command the way the handheld gives it: R held, the second button pressed and let
// go. The space or trigger that the second button also lets go is pressed again if the pad
// still holds it.
void QuickCommand(RetroCore& c, int second) {
    Machine& m = *c.machine;
    HandleButton(m, BUTTON_R, true);
    HandleButton(m, second, true);
    HandleButton(m, second, false);
    HandleButton(m, BUTTON_R, false);
    if (second == BUTTON_A) c.diskEjected = false; // drive A holds the next image now
    for (int i = 0; i < PAD_INPUTS; i++)
        if (c.padHeld[i] && PadInputs[i].action == PAD_BUTTON &&
            (PadInputs[i].target == BUTTON_A || PadInputs[i].target == BUTTON_B))
            HandleButton(m, PadInputs[i].target, true);
}

void ReadPad(RetroCore& c) {
    if (!Callbacks.InputState) return;
    Machine& m = *c.machine;
    Buttons& b = m.front.buttons;
    for (int i = 0; i < PAD_INPUTS; i++) {
        const PadInput& in = PadInputs[i];
        const bool held = Callbacks.InputState(0, RETRO_DEVICE_JOYPAD, 0, in.id) != 0;
        if (held == c.padHeld[i]) continue;
        c.padHeld[i] = held;
        switch (in.action) {
        case PAD_BUTTON: HandleButton(m, in.target, held); break;
        case PAD_KEY: PressMsxKey(b, in.target, held); break;
        case PAD_QUICK:
            if (held) QuickCommand(c, in.target);
            break;
        }
    }
}

// ---- keyboard ----------------------------------------------------------------------------

struct HostKey {
    unsigned key; // RETROK_*
    const char* msx;
};
const HostKey HostKeys[] = {
    {RETROK_RETURN, "return"},
    {RETROK_KP_ENTER, "return"},
    {RETROK_ESCAPE, "esc"},
    {RETROK_TAB, "tab"},
    {RETROK_SPACE, "space"},
    {RETROK_BACKSPACE, "bs"},
    {RETROK_DELETE, "del"},
    {RETROK_INSERT, "ins"},
    {RETROK_HOME, "home"},
    {RETROK_UP, "up"},
    {RETROK_DOWN, "down"},
    {RETROK_LEFT, "left"},
    {RETROK_RIGHT, "right"},
    {RETROK_F1, "f1"},
    {RETROK_F2, "f2"},
    {RETROK_F3, "f3"},
    {RETROK_F4, "f4"},
    {RETROK_F5, "f5"},
    {RETROK_F6, "select"},
    {RETROK_F7, "stop"},
    {RETROK_END, "select"},
    {RETROK_PAUSE, "stop"},
    {RETROK_LSHIFT, "shift"},
    {RETROK_RSHIFT, "shift"},
    {RETROK_LCTRL, "ctrl"},
    {RETROK_RCTRL, "ctrl"},
    {RETROK_LALT, "graph"},
    {RETROK_RALT, "code"},
    {RETROK_CAPSLOCK, "caps"},
    {RETROK_PAGEDOWN, "dead"},
    {RETROK_PAGEUP, "kpcomma"},
    {RETROK_KP_EQUALS, "kpcomma"},
    {RETROK_MINUS, "minus"},
    {RETROK_EQUALS, "equals"},
    {RETROK_BACKSLASH, "backslash"},
    {RETROK_LEFTBRACKET, "lbracket"},
    {RETROK_RIGHTBRACKET, "rbracket"},
    {RETROK_SEMICOLON, "semicolon"},
    {RETROK_QUOTE, "quote"},
    {RETROK_BACKQUOTE, "backquote"},
    {RETROK_COMMA, "comma"},
    {RETROK_PERIOD, "period"},
    {RETROK_SLASH, "slash"},
    {RETROK_KP_MULTIPLY, "kpmultiply"},
    {RETROK_KP_PLUS, "kpplus"},
    {RETROK_KP_DIVIDE, "kpdivide"},
    {RETROK_KP_MINUS, "kpminus"},
    {RETROK_KP_PERIOD, "kpperiod"},
};

// The MSX key of a host key: letters, digits and keypad digits by their names, the rest by the
// table above; -1 for a key the MSX does not have.
int MsxKeyOf(unsigned key) {
    char name[4] = {};
    if ((key >= RETROK_a && key <= RETROK_z) || (key >= RETROK_0 && key <= RETROK_9)) {
        name[0] = static_cast<char>(key);
        return MsxKeyByName(name);
    }
    if (key >= RETROK_KP0 && key <= RETROK_KP9) return MSX_KEY_KP_0 + int(key - RETROK_KP0);
    for (const HostKey& k : HostKeys)
        if (k.key == key) return MsxKeyByName(k.msx);
    return -1;
}

void RETRO_CALLCONV KeyboardEvent(bool down, unsigned keycode, uint32_t, uint16_t) {
    if (!Core || !Core->machine) return;
    const int key = MsxKeyOf(keycode);
    if (key >= 0) PressMsxKey(Core->machine->front.buttons, key, down);
}

// ---- disks -------------------------------------------------------------------------------

void PointDiskList(RetroCore& c) {
    Settings& s = c.machine->settings;
    for (int i = 0; i <= MAX_DISKS; i++)
        s.DiskListA[i] =
            i < c.diskCount && !c.diskNames[i].empty() ? c.diskNames[i].c_str() : nullptr;
}

bool RETRO_CALLCONV SetEject(bool ejected) {
    if (!Core || !Core->machine) return false;
    RetroCore& c = *Core;
    const int index = c.machine->front.buttons.DiskIndexA;
    if (ejected)
        ChangeDisk(c.machine->disks, 0, nullptr);
    else if (index < c.diskCount && !c.diskNames[index].empty())
        ChangeDisk(c.machine->disks, 0, c.diskNames[index].c_str());
    c.diskEjected = ejected;
    return true;
}
bool RETRO_CALLCONV GetEject() {
    return Core && Core->diskEjected;
}
unsigned RETRO_CALLCONV GetImageIndex() {
    return Core && Core->machine ? unsigned(Core->machine->front.buttons.DiskIndexA) : 0;
}
bool RETRO_CALLCONV SetImageIndex(unsigned index) {
    if (!Core || !Core->machine || !Core->diskEjected || index > unsigned(Core->diskCount))
        return false;
    // The index one past the list is "no disk": closing the drive then inserts nothing.
    Core->machine->front.buttons.DiskIndexA = int(index);
    return true;
}
unsigned RETRO_CALLCONV GetNumImages() {
    return Core ? unsigned(Core->diskCount) : 0;
}
bool RETRO_CALLCONV ReplaceImageIndex(unsigned index, const retro_game_info* info) {
    if (!Core || !Core->machine || index >= unsigned(Core->diskCount)) return false;
    RetroCore& c = *Core;
    if (info && info->path) {
        c.diskNames[index] = info->path;
    } else {
        // Removing an image closes the gap, as a list ends at its first empty entry.
        for (int i = int(index); i + 1 < c.diskCount; i++) c.diskNames[i] = c.diskNames[i + 1];
        c.diskNames[--c.diskCount].clear();
        int& current = c.machine->front.buttons.DiskIndexA;
        if (int(index) < current) current--;
    }
    PointDiskList(c);
    return true;
}
bool RETRO_CALLCONV AddImageIndex() {
    if (!Core || !Core->machine || Core->diskCount >= MAX_DISKS) return false;
    Core->diskNames[Core->diskCount++].clear();
    return true;
}

const retro_disk_control_callback DiskControl = {
    SetEject,     GetEject,          GetImageIndex, SetImageIndex,
    GetNumImages, ReplaceImageIndex, AddImageIndex,
};

// ---- the machine -------------------------------------------------------------------------

// The model's system ROMs under their usual names in the system folder, else C-BIOS's. False
// (with the reason in the log) when neither set is complete.
bool FindSystemRoms(RetroCore& c) {
    static const char* const Main[3] = {"msx.rom", "msx2.rom", "msx2p.rom"};
    static const char* const Ext[3] = {nullptr, "msx2ext.rom", "msx2pext.rom"};
    static const char* const CbiosMain[3] = {"cbios_main_msx1.rom", "cbios_main_msx2.rom",
                                             "cbios_main_msx2+.rom"};
    const int model = c.options.Model;
    const std::string dir = c.systemDir.empty() ? "." : c.systemDir;
    c.mainRom.clear();
    c.extRom.clear();
    c.romsWanted = std::string(Main[model]) +
                   (Ext[model] ? std::string(" and ") + Ext[model] : "") + " in " + dir;
    if (FileExists(dir + "/" + Main[model]) && (!Ext[model] || FileExists(dir + "/" + Ext[model])))
        return true;
    const std::string cbios = KIVO_CBIOS_DIR;
    c.mainRom = cbios + "/" + CbiosMain[model];
    if (model > 0) c.extRom = cbios + "/cbios_sub.rom";
    c.romsWanted = "C-BIOS in " + cbios;
    if (FileExists(c.mainRom) && (c.extRom.empty() || FileExists(c.extRom))) {
        Log(RETRO_LOG_INFO, "Kivo: no %s in %s, running C-BIOS from %s\n", Main[model], dir.c_str(),
            cbios.c_str());
        return true;
    }
    Log(RETRO_LOG_ERROR, "Kivo: the system ROMs %s%s%s are not in %s, and C-BIOS is not in %s\n",
        Main[model], Ext[model] ? " and " : "", Ext[model] ? Ext[model] : "", dir.c_str(),
        cbios.c_str());
    return false;
}

// Everything the command line would give, for the game and the options; nothing is looked for
// in the current directory.
void FillSettings(RetroCore& c) {
    Settings& s = c.machine->settings;
    s = Settings{};
    s.MachineModel = c.options.Model;
    s.RomMapperA = s.RomMapperB = c.options.Mapper;
    s.SystemDir = c.systemDir.c_str();
    s.MainRomFile = c.mainRom.empty() ? nullptr : c.mainRom.c_str();
    s.ExtRomFile = c.extRom.empty() ? nullptr : c.extRom.c_str();
    s.CartNameA = s.CartNameB = "";
    s.DiskNameA = s.DiskNameB = nullptr;
    s.DiskListB[0] = nullptr;
    s.TapeName = nullptr;
    s.StateName = ""; // the front end keeps the states
    switch (MediaKindOf(c.gamePath.c_str())) {
    case MEDIA_DISK:
        if (c.diskCount == 0) c.diskNames[c.diskCount++] = c.gamePath;
        break;
    case MEDIA_TAPE: s.TapeName = c.gamePath.c_str(); break;
    case MEDIA_CARTRIDGE: s.CartNameA = c.gamePath.c_str(); break;
    }
    PointDiskList(c);
    const int index = c.machine->front.buttons.DiskIndexA;
    s.DiskNameA = c.diskEjected ? nullptr : s.DiskListA[index < c.diskCount ? index : 0];
    ApplyLiveOptions(c);
}

// The picture buffers: what the renderers draw into, and the composed picture handed over.
bool AttachPicture(Machine& m) {
    auto* frameBuffer =
        static_cast<uint16_t*>(std::calloc(PresentWidth * PresentHeight, sizeof(uint16_t)));
    if (!frameBuffer) return false;
    m.front.FrameBuffer = m.front.present.FrameBuffer = m.render.FrameBuffer = frameBuffer;
    m.front.present.Composed.assign(PresentWidth * PresentHeight, 0);
    return true;
}

void DetachPicture(Machine& m) {
    std::free(m.front.FrameBuffer);
    m.front.FrameBuffer = m.front.present.FrameBuffer = m.render.FrameBuffer = nullptr;
}

// The battery-backed memories are the front end's to save: shutdown must not write them.
void StopMachineHere(Machine& m) {
    m.clock.CmosDirty = false;
    m.GmSramDirty = 0;
    StopMachine(m);
    if (m.printer.PrinterFile && m.printer.PrinterFile != stdout)
        std::fclose(m.printer.PrinterFile);
    m.printer.PrinterFile = nullptr;
}

// Cheats and achievements read the MSX RAM through the memory map: the mapper RAM, segment
// after segment of 16 KB, from address 0 (as RETRO_MEMORY_SYSTEM_RAM gives it). The RAM is
// allocated with the machine, so every start (load, reset, where the model may change its
// size) sends the map again.
void SendMemoryMap(const RetroCore& c) {
    const Machine& m = *c.machine;
    retro_memory_descriptor ram = {};
    ram.flags = RETRO_MEMDESC_SYSTEM_RAM;
    ram.ptr = m.mem.RamBuffer;
    ram.len = size_t(m.settings.RAMPages) * 16384;
    retro_memory_map map = {&ram, 1};
    Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
}

// The machine reads its cartridges from files: the demo is handed over as an in-memory file
// of its own, made at the first start without content and named through /proc/self/fd.
// False when it cannot be made.
bool DemoPath(RetroCore& c, std::string& path) {
    if (c.demoFile < 0) {
        const int fd = memfd_create("kivo_demo.rom", MFD_CLOEXEC);
        if (fd < 0) return false;
        if (write(fd, DemoRom, sizeof DemoRom) != ssize_t(sizeof DemoRom)) {
            close(fd);
            return false;
        }
        c.demoFile = fd;
    }
    path = "/proc/self/fd/" + std::to_string(c.demoFile);
    return true;
}

// Start-up of the machine for the loaded game. False (machine stopped) when it cannot run.
bool StartMachineHere(RetroCore& c) {
    Machine& m = *c.machine;
    if (!FindSystemRoms(c)) return false;
    FillSettings(c);
    if (!SetUpMachine(m)) {
        Log(RETRO_LOG_ERROR,
            "Kivo: the machine cannot start: the system ROMs (%s) are short or "
            "unreadable\n",
            c.romsWanted.c_str());
        StopMachineHere(m);
        return false;
    }
    // A cartridge that cannot be loaded is no game to run: the front end says why.
    if (const CartProblem problem = m.cart.NamedProblem[0]) {
        Log(RETRO_LOG_ERROR, "Kivo: cannot load the cartridge '%s': %s\n", c.gamePath.c_str(),
            CartProblemText(problem));
        StopMachineHere(m);
        return false;
    }
    // Nor is a disk or tape that start-up could not open: the machine would run without it.
    const Settings& s = m.settings;
    const bool tape = s.TapeName != nullptr; // only a tape game names one
    const bool disk = s.DiskNameA && c.gamePath == s.DiskNameA;
    if ((tape && m.tape.TapeFile < 0) || (disk && !DiskPresent(m.disks, 0))) {
        const char* path = c.gamePath.c_str();
        Log(RETRO_LOG_ERROR, "Kivo: cannot load the %s image '%s': %s\n", tape ? "tape" : "disk",
            path,
            FileExists(c.gamePath)         ? "not a usable image"
            : IsPresentButNotRegular(path) ? "not a file"
                                           : "not found");
        StopMachineHere(m);
        return false;
    }
    SendMemoryMap(c);
    // Printer output has nowhere to go inside a front end.
    m.printer.PrinterFile = std::fopen("/dev/null", "wb");
    if (m.settings.TapeName == nullptr && !m.roms.DiskRom && c.diskCount > 0)
        Log(RETRO_LOG_WARN, "Kivo: no disk.rom in the system folder: the disk will not boot\n");
    c.frameRate = FrameRateFor(m.vdp.VdpReg[9]);
    return true;
}

// The sound the front end is told of: the engines' rate, slowed with the frame rate to the
// 59.94 frames a second of NTSC television, so that a frame's sound fills a frame's time.
double SampleRateFor(int frameRate) {
    return frameRate == 50 ? SoundRate : SoundRate * (59.94 / 60.0);
}

void FillAvInfo(const RetroCore& c, retro_system_av_info* info) {
    std::memset(info, 0, sizeof *info);
    info->geometry.base_width = info->geometry.max_width = PresentWidth;
    info->geometry.base_height = info->geometry.max_height = PresentHeight;
    info->geometry.aspect_ratio = 4.0f / 3.0f;
    info->timing.fps = c.frameRate == 50 ? 50.0 : 59.94;
    info->timing.sample_rate = SampleRateFor(c.frameRate);
}

// ---- state -------------------------------------------------------------------------------

// A state for the front end is the state file's image followed by what the file leaves out
// but an exact resume needs (save slots, rewind, run-ahead and netplay replay frames): the
// state files' run block (the command engine, the line loop, the blink, the sound carry), the
// frame counters, the keyboard matrix and joystick lines, the clock chip's registers and the
// sound engines (the state files' sound block: PSG, SCC, MSX-AUDIO with its sample memory,
// MSX-MUSIC, each read back through its checked loader), closed by a CRC-32 of the extension.
// The fields between the two blocks are in the host's own layout: the extension is for this
// build of the core.
constexpr char EXT_TAG[4] = {'K', 'I', 'V', 'X'};

// Writes (or, with a null target, only counts) the extension's bytes in order.
struct ExtWriter {
    uint8_t* p;
    size_t size = 0;
    void Put(const void* v, size_t n) {
        if (p) std::memcpy(p + size, v, n);
        size += n;
    }
    template <class T> void Put(const T& v) { Put(&v, sizeof v); }
};
struct ExtReader {
    const uint8_t* p;
    void Get(void* v, size_t n) {
        std::memcpy(v, p, n);
        p += n;
    }
    template <class T> void Get(T& v) { Get(&v, sizeof v); }
};

// The extension's fields before the sound block.
void WriteFields(const RetroCore& c, ExtWriter& w) {
    const Machine& m = *c.machine;
    w.Put(EXT_TAG);
    if (w.p) WriteRunBlock(m, w.p + w.size);
    w.size += RUN_BLOCK_SIZE;
    w.Put(m.FramesRun);
    w.Put(m.LinesRun);
    w.Put(c.clockBase);
    w.Put(m.ppi.KeyMatrix);
    w.Put(m.JoystickPort1);
    w.Put(m.clock.ClockRegs);
}

size_t FieldsSize(const RetroCore& c) {
    ExtWriter count{nullptr};
    WriteFields(c, count);
    return count.size;
}

// Everything of the extension but its CRC.
void WriteExtension(const RetroCore& c, ExtWriter& w) {
    WriteFields(c, w);
    w.size += WriteSoundBlock(c.machine->sound, w.p ? w.p + w.size : nullptr);
}

size_t ExtensionSize(const RetroCore& c) {
    ExtWriter count{nullptr};
    WriteExtension(c, count);
    return count.size + sizeof(uint32_t);
}

size_t StateSize(const RetroCore& c) {
    return StateImageSize(*c.machine) + ExtensionSize(c);
}

uint32_t Crc(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

void SaveExtension(const RetroCore& c, uint8_t* at) {
    ExtWriter w{at};
    WriteExtension(c, w);
    const uint32_t crc = Crc(at, w.size);
    std::memcpy(at + w.size, &crc, sizeof crc);
}

// The run counters beyond this are damage: emulated time is LinesRun x LineCycles cycles from
// clockBase, both far below the limits of 64 bits (2^40 lines are some 2000 years).
constexpr int64_t COUNTER_LIMIT = int64_t(1) << 40;

// A damaged extension (wrong tag or CRC, a run block or a counter out of its range, or a sound
// block its engines would not take) is refused before anything changes.
bool ExtensionIntact(const RetroCore& c, const uint8_t* at) {
    const size_t body = ExtensionSize(c) - sizeof(uint32_t);
    uint32_t crc;
    std::memcpy(&crc, at + body, sizeof crc);
    if (std::memcmp(at, EXT_TAG, sizeof EXT_TAG) != 0 || Crc(at, body) != crc) return false;
    if (!CheckRunBlock(at + sizeof EXT_TAG, RUN_BLOCK_SIZE)) return false;
    ExtReader r{at + sizeof EXT_TAG + RUN_BLOCK_SIZE};
    int64_t frames, lines, clockBase;
    r.Get(frames);
    r.Get(lines);
    r.Get(clockBase);
    const int64_t lineCycles = std::max<int64_t>(1, c.machine->settings.LineCycles);
    if (frames < 0 || frames > COUNTER_LIMIT || lines < 0 || lines > COUNTER_LIMIT ||
        lines > INT64_MAX / lineCycles || clockBase < -COUNTER_LIMIT || clockBase > COUNTER_LIMIT)
        return false;
    SoundChips& sound = c.machine->sound;
    const size_t soundSize = WriteSoundBlock(sound, nullptr);
    return soundSize == 0 || CheckSoundBlock(sound, at + FieldsSize(c), soundSize);
}

// The fields after the run block, which LoadStateImage has put in place with the image.
void LoadExtension(RetroCore& c, const uint8_t* at) {
    Machine& m = *c.machine;
    ExtReader r{at + sizeof EXT_TAG + RUN_BLOCK_SIZE};
    r.Get(m.FramesRun);
    r.Get(m.LinesRun);
    r.Get(c.clockBase);
    r.Get(m.ppi.KeyMatrix);
    r.Get(m.JoystickPort1);
    r.Get(m.clock.ClockRegs);
    // The engines' loaders bring every value that indexes a table into its range.
    if (const size_t soundSize = WriteSoundBlock(m.sound, nullptr))
        ApplySoundBlock(m.sound, r.p, soundSize);
}

// ---- one frame ---------------------------------------------------------------------------

void SendPicture(RetroCore& c) {
    Presenter& p = c.machine->front.present;
    if (!Callbacks.Video) return;
    if (p.Presented != c.presented || !c.havePicture) {
        c.presented = p.Presented;
        c.havePicture = true;
        Callbacks.Video(p.Composed.data(), PresentWidth, PresentHeight, PITCH);
    } else {
        // A frame the frame skip left out: the last picture stays.
        Callbacks.Video(c.canDupe ? nullptr : p.Composed.data(), PresentWidth, PresentHeight,
                        PITCH);
    }
}

// Exactly the output frames that this emulated frame is worth, mixed from the engines now.
void SendSound(RetroCore& c) {
    Machine& m = *c.machine;
    const int frameRate = FrameRateFor(m.vdp.VdpReg[9]);
    int16_t samples[2 * MAX_FRAME_SOUND];
    const uint32_t frames =
        OutputFramesOwed(uint32_t(m.sound.rate), uint32_t(frameRate), m.sound.outputCarry);
    if (m.sound.paused)
        std::memset(samples, 0, frames * 4); // the engines stand still while sound is off
    else
        MixAudio(&m.sound, reinterpret_cast<uint8_t*>(samples), int(frames * 4));
    if (Callbacks.AudioBatch && frames) Callbacks.AudioBatch(samples, frames);
}

// The clock chip tells the time of emulated seconds since the game was loaded, counted from
// the host's time at that moment: a run then reads the same clock whenever it is replayed
// (run-ahead, rewind, netplay), and a state resumes with the time it was saved with.
void FollowEmulatedTime(RetroCore& c) {
    Machine& m = *c.machine;
    const int64_t seconds = m.LinesRun * m.settings.LineCycles / int64_t(SoundChipClock);
    ClockFixTime(m.clock, c.clockBase + seconds);
}

// The front end learns of a change between 60 and 50 frames a second.
void FollowFrameRate(RetroCore& c) {
    const int rate = FrameRateFor(c.machine->vdp.VdpReg[9]);
    if (rate == c.frameRate) return;
    c.frameRate = rate;
    retro_system_av_info info;
    FillAvInfo(c, &info);
    Environment(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info);
}

} // namespace

// ---- the API -----------------------------------------------------------------------------

RETRO_API unsigned retro_api_version(void) {
    return RETRO_API_VERSION;
}

RETRO_API void retro_set_environment(retro_environment_t cb) {
    Callbacks.Environment = cb;
    bool noGame = true; // C-BIOS with the demo cartridge
    Environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &noGame);
    Environment(RETRO_ENVIRONMENT_SET_VARIABLES, const_cast<retro_variable*>(OptionList));
    static const retro_controller_description Pads[] = {{"RetroPad", RETRO_DEVICE_JOYPAD}};
    static const retro_controller_info Ports[] = {{Pads, 1}, {nullptr, 0}};
    Environment(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info*>(Ports));
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) {
    Callbacks.Video = cb;
}
RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb) {
    Callbacks.AudioSample = cb;
}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) {
    Callbacks.AudioBatch = cb;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) {
    Callbacks.InputPoll = cb;
}
RETRO_API void retro_set_input_state(retro_input_state_t cb) {
    Callbacks.InputState = cb;
}

RETRO_API void retro_init(void) {
    Core = std::make_unique<RetroCore>();
    retro_log_callback log = {};
    Callbacks.Log = Environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log) ? log.log : nullptr;
}

RETRO_API void retro_deinit(void) {
    if (Core && Core->machine) retro_unload_game();
    if (Core && Core->demoFile >= 0) close(Core->demoFile);
    Core.reset();
}

RETRO_API void retro_get_system_info(retro_system_info* info) {
    std::memset(info, 0, sizeof *info);
    info->library_name = "Kivo";
    info->library_version = KIVO_VERSION;
    info->valid_extensions = "rom|mx1|mx2|dsk|cas|zip";
    info->need_fullpath = true; // the machine opens its cartridge, disk and tape files itself
    // It opens ZIP archives itself too: a disk's changes go beside the archive, not into a copy
    // that the front end extracted.
    info->block_extract = true;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
    RetroCore fresh;
    FillAvInfo(Core ? *Core : fresh, info);
}

RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API bool retro_load_game(const retro_game_info* game) {
    if (!Core) retro_init();
    RetroCore& c = *Core;
    if (c.machine) retro_unload_game();
    std::string path;
    if (!game) {
        if (!DemoPath(c, path)) {
            Log(RETRO_LOG_ERROR, "Kivo: the demo cartridge cannot be set up\n");
            return false;
        }
    } else if (!game->path || !*game->path) {
        Log(RETRO_LOG_ERROR, "Kivo: a game needs a file name\n");
        return false;
    } else {
        path = game->path;
    }
    retro_pixel_format format = RETRO_PIXEL_FORMAT_RGB565;
    if (!Environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        Log(RETRO_LOG_ERROR, "Kivo: the front end does not take RGB565 pictures\n");
        return false;
    }
    const char* system = nullptr;
    c.systemDir =
        Environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &system) && system ? system : "";
    bool dupe = false;
    c.canDupe = Environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &dupe) && dupe;
    ReadOptions(c.options);
    SetInputDescriptors();
    retro_keyboard_callback keyboard = {KeyboardEvent};
    Environment(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &keyboard);
    Environment(RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE,
                const_cast<retro_disk_control_callback*>(&DiskControl));

    c.gamePath = path;
    c.diskCount = 0;
    c.diskEjected = false;
    for (std::string& name : c.diskNames) name.clear();
    c.machine = std::make_unique<Machine>();
    Machine& m = *c.machine;
    m.ProgramName = "kivo_libretro";
    ResetButtons(m.front.buttons);
    if (!AttachPicture(m)) {
        c.machine.reset();
        return false;
    }
    StartSoundEngines(m.sound, &m.settings, SoundRate);
    if (!StartMachineHere(c)) {
        StopSoundEngines(m.sound);
        DetachPicture(m);
        c.machine.reset();
        return false;
    }
    for (bool& held : c.padHeld) held = false;
    c.autofireHeld = false;
    c.presented = m.front.present.Presented;
    c.havePicture = false;
    m.sound.outputCarry = 0;
    c.clockBase = static_cast<int64_t>(std::time(nullptr));
    return true;
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) {
    return false;
}

RETRO_API void retro_unload_game(void) {
    if (!Core || !Core->machine) return;
    Machine& m = *Core->machine;
    StopMachineHere(m);
    StopSoundEngines(m.sound);
    DetachPicture(m);
    Core->machine.reset();
}

RETRO_API unsigned retro_get_region(void) {
    return Core && Core->frameRate == 50 ? RETRO_REGION_PAL : RETRO_REGION_NTSC;
}

RETRO_API void retro_reset(void) {
    if (!Core || !Core->machine) return;
    RetroCore& c = *Core;
    Machine& m = *c.machine;
    // The battery-backed memories outlive the reset, as they outlive a power cycle.
    uint8_t cmos[sizeof m.clock.ClockRegs];
    std::memcpy(cmos, m.clock.ClockRegs, sizeof cmos);
    uint8_t sram[16384];
    const bool hadSram = m.GmSram != nullptr;
    if (hadSram) std::memcpy(sram, m.GmSram, sizeof sram);
    // The time goes on across the reset, which starts the machine's line count anew.
    c.clockBase += m.LinesRun * m.settings.LineCycles / int64_t(SoundChipClock);
    StopMachineHere(m);
    ReadOptions(c.options); // the model and the mapper change here
    if (!StartMachineHere(c)) {
        Environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
        return;
    }
    std::memcpy(m.clock.ClockRegs, cmos, sizeof cmos);
    if (hadSram && m.GmSram) std::memcpy(m.GmSram, sram, sizeof sram);
    ResetSoundEngines(m.sound);
    m.sound.outputCarry = 0;
}

RETRO_API void retro_run(void) {
    if (!Core || !Core->machine) return;
    RetroCore& c = *Core;
    Machine& m = *c.machine;
    bool updated = false;
    if (Environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) {
        ReadOptions(c.options);
        ApplyLiveOptions(c);
    }
    if (Callbacks.InputPoll) Callbacks.InputPoll();
    ReadPad(c);
    const bool autofire =
        Callbacks.InputState && Callbacks.InputState(0, RETRO_DEVICE_JOYPAD, 0, PAD_AUTOFIRE);
    if (autofire && !c.autofireHeld) {
        HandleButton(m, BUTTON_R, true);
        HandleButton(m, BUTTON_CLICK, true);
        HandleButton(m, BUTTON_CLICK, false);
        HandleButton(m, BUTTON_R, false);
    }
    c.autofireHeld = autofire;

    FollowEmulatedTime(c);
    RunFrame(m);
    // Nothing here quits the machine (the handheld's quit command has no button): a request to
    // end the run is the front end's to act on.
    if (m.ExitRequest) {
        m.ExitRequest = 0;
        Environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
    }
    SendPicture(c);
    SendSound(c);
    FollowFrameRate(c);
}

RETRO_API size_t retro_serialize_size(void) {
    return Core && Core->machine ? StateSize(*Core) : 0;
}

RETRO_API bool retro_serialize(void* data, size_t size) {
    if (!Core || !Core->machine || !data) return false;
    const Machine& m = *Core->machine;
    if (size < StateSize(*Core)) return false;
    auto* bytes = static_cast<uint8_t*>(data);
    if (!SaveStateImage(m, bytes, size)) return false;
    SaveExtension(*Core, bytes + StateImageSize(m));
    return true;
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
    if (!Core || !Core->machine || !data) return false;
    Machine& m = *Core->machine;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t* extension = bytes + StateImageSize(m);
    if (size < StateSize(*Core) || !ExtensionIntact(*Core, extension)) return false;
    if (!LoadStateImage(m, bytes, size, extension + sizeof EXT_TAG)) return false;
    LoadExtension(*Core, extension);
    return true;
}

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

RETRO_API void* retro_get_memory_data(unsigned id) {
    if (!Core || !Core->machine) return nullptr;
    Machine& m = *Core->machine;
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM: return m.GmSram;
    case RETRO_MEMORY_RTC: return m.clock.ClockRegs;
    case RETRO_MEMORY_SYSTEM_RAM: return m.mem.RamBuffer;
    case RETRO_MEMORY_VIDEO_RAM: return m.vdp.VRAM;
    default: return nullptr;
    }
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
    if (!Core || !Core->machine) return 0;
    const Machine& m = *Core->machine;
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM: return m.GmSram ? 16384 : 0;
    case RETRO_MEMORY_RTC: return sizeof m.clock.ClockRegs;
    case RETRO_MEMORY_SYSTEM_RAM: return size_t(m.settings.RAMPages) * 16384;
    case RETRO_MEMORY_VIDEO_RAM: return size_t(m.settings.VRAMPages) * 16384;
    default: return 0;
    }
}
