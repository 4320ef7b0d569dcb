/*
 * Runs the menu that is drawn over the game's picture while the machine stands still, with its
 * file browser, state slots, settings and button mapping. OpenMenu lets go of held keys, copies
 * the picture to Backdrop and holds the sound; RunMenu then shows frames and takes button events
 * until the menu closes. Rows lists the current page and Choose acts on the same row numbers, so
 * the two must change together. Enter and GoBack keep a stack of pages. A change that needs a new
 * machine sets RestartRequest and ExitRequest, and RunWithRestarts then sets the machine up again
 * from the settings.
 */
#include "handheld/menu.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>

#include "core/machine.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/state.h"
#include "handheld/buttons.h"
#include "handheld/keyboard.h"
#include "handheld/platform.h"
#include "media/disk.h"
#include "media/regularfile.h"
#include "media/savefile.h"
#include "media/tape.h"
#include "sound/output/sound.h"
#include "video/present.h"

namespace {

constexpr int W = PresentWidth;
constexpr int H = PresentHeight;
constexpr uint16_t INK = 0xFFFF;
constexpr uint16_t PAPER = 0x0000;
constexpr uint16_t DIM_INK = 0x8410; // grey on a 5-6-5 screen
constexpr int LEFT = 16;             // text column of the labels
constexpr int RIGHT = W - 16;        // values end here
constexpr int LIST_TOP = 30;
// A glyph is 8 pixels high and the selection bar reaches one pixel above and below it, so a pitch
// of 10 lets neighbouring bars meet without covering each other's text.
constexpr int ROW_PITCH_PX = 10;
// Characters that fit between the margins: on a 320-pixel picture (304 - 16) / 8 = 36.
constexpr int CELLS = (RIGHT - LEFT) / 8;

// The names of the buttons a mapping can take (MAPPABLE), and what each presses when unmapped.
constexpr const char* MAPPABLE_NAMES[MAPPED_BUTTONS] = {"A", "B", "X", "Y", "L", "R"};
// Text only: it must be kept in step with what the buttons do when Mapped holds -1, and in the
// order of MAPPABLE.
constexpr const char* UNMAPPED[MAPPED_BUTTONS] = {"space", "space", "keyboard", "M", "1", "-"};

constexpr const char* MODEL_NAMES[3] = {"MSX1", "MSX2", "MSX2+"};
// In pages of 16 KB, so 4 is 64 KB and 256 is 4096 KB. The RAM page and Choose both leave out the
// choice of 4 for models above MSX1, with the same test, so that row numbers agree.
constexpr int RAM_CHOICES[7] = {4, 8, 16, 32, 64, 128, 256};

constexpr const char* MAIN_ITEMS[] = {"Resume",   "Software", "Machine", "States",
                                      "Settings", "Help",     "Quit"};
// Row numbers of the main page, in the order of MAIN_ITEMS.
enum { MAIN_RESUME, MAIN_SOFTWARE, MAIN_MACHINE, MAIN_STATES, MAIN_SETTINGS, MAIN_HELP, MAIN_QUIT };

// Row numbers of the settings page, in the order in which Rows lists them; ChangeSetting and
// Choose switch on them.
enum {
    SET_FILTER,
    SET_FRAMESKIP,
    SET_VOLUME,
    SET_STEREO,
    SET_AUTOFIRE,
    SET_JOYSTICK,
    SET_CPUCLOCK,
    SET_BUTTONS,
    SET_COUNT
};

// Every quick command and key, as the README lists them.
constexpr const char* HELP_LINES[] = {
    "Stick press: this menu (desktop: F11)",
    "Stick: cursor keys (joystick: port 1)",
    "A, B: space (joystick: triggers)",
    "X: on-screen keyboard",
    "Y: M   L: 1   START: F1",
    "SELECT: sound off/on, TAB",
    "Volume +/-: volume",
    "START+SELECT: mono/stereo",
    "START+L, START+R: CPU clock up, down",
    "START+X: joystick mode on/off",
    "START+Volume +/-: display filter",
    "START+stick press: quit",
    "R+A, R+B: next disk in drive A, B",
    "L+Y: save state (slot 0)",
    "L+R+Y: load state (slot 0)",
    "R+stick press: autofire on/off",
    "Desktop: F12 keys as MSX keyboard",
    "  or as the handheld's buttons",
    "In the menu: stick up/down moves,",
    "  A chooses, B goes back,",
    "  L/R page through long lists",
};

struct Row {
    std::string label, value;
};

// The words of a one-line message ("\n Half blur \n\n"), without the margins around them.
std::string MessageLine(const char* message) {
    const std::string text = message;
    const size_t first = text.find_first_not_of("\n ");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of("\n ") - first + 1);
}

// Gives the text the margins that MessageLine strips from such messages.
void Show(Machine& m, const std::string& text) {
    ShowMessage(m.front.present, "\n " + text + " \n\n");
}

const char* BaseName(const char* path) {
    if (!path || !*path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only the last extension counts, so "game.rom.gz" passes by its ".gz". A name that is nothing but
// an extension does not pass, since it must be longer than the extension.
bool KnownFile(const std::string& name) {
    static const char* const EXTENSIONS[] = {".rom", ".mx1", ".mx2", ".dsk", ".cas", ".gz", ".zip"};
    const std::string lower = Lower(name);
    for (const char* ext : EXTENSIONS) {
        const size_t n = std::strlen(ext);
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) return true;
    }
    return false;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "/home/games" gives "/home", and "/home" gives "/", as does a name without a slash. It expects a
// path without a slash at its end, which would otherwise be all that is cut off.
std::string Parent(const std::string& folder) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return folder.substr(0, slash);
}

std::string WorkingFolder() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A FIFO would hold a plain open until a writer came: the file is opened without blocking.
bool Readable(const std::string& path) {
    const int fd = OpenRegularFile(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The name the settings point at lives as long as the program.
const char* Keep(Menu& menu, const std::string& name) {
    menu.Names.push_back(name);
    return menu.Names.back().c_str();
}

// The common stem of the state, picture and mapping files: "game.sta" gives "game", and no state
// name at all gives "Kivo". A name without ".sta" is taken whole.
std::string Base(const Machine& m) {
    std::string name = m.settings.StateName ? m.settings.StateName : "Kivo.sta";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sta") == 0)
        name.resize(name.size() - 4);
    return name;
}

// With a fixed clock the time written into a slot's picture file is the same in each run.
int64_t Now(const Machine& m) {
    return m.clock.TimeFixed ? m.clock.FixedTime : static_cast<int64_t>(std::time(nullptr));
}

// Local time, 16 characters long. When the time cannot be broken down the text stays empty.
std::string FormatTime(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm parts;
    char text[32] = "";
    if (localtime_r(&tt, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

// One changed value is put into the settings held in menu.File and the file is written at once, so
// the choice is kept even if the program ends without leaving the menu. The path is filled in here
// when no file has given one.
void SaveSetting(Machine& m, const char* name, const std::string& value) {
    Menu& menu = m.front.menu;
    if (menu.File.Path.empty()) menu.File.Path = SETTINGS_FILE;
    if (!SetSettingValue(menu.File, name, value) || !WriteSettingsFile(menu.File))
        Show(m, std::string(SETTINGS_FILE) + " not saved");
}

// ---- Pages ----

std::string SoftwareValue(const char* name, bool present) {
    return present ? ShortName(BaseName(name), 20) : std::string("-");
}

// The rows of the page from `first` on, at most `count` of them (the browser's list may hold
// thousands, of which a frame draws one screenful); `total` gets the number of rows.
std::vector<Row> Rows(const Machine& m, int first = 0, int count = 1 << 30, int* total = nullptr) {
    const Menu& menu = m.front.menu;
    const Settings& s = m.settings;
    const Buttons& b = m.front.buttons;
    std::vector<Row> rows;
    switch (menu.Page) {
    case PAGE_MAIN:
        for (const char* item : MAIN_ITEMS) rows.push_back({item, ""});
        break;
    case PAGE_SOFTWARE:
        rows.push_back({"Cartridge A", SoftwareValue(s.CartNameA, m.cart.Slot[0].CartRom)});
        rows.push_back({"Cartridge B", SoftwareValue(s.CartNameB, m.cart.Slot[1].CartRom)});
        rows.push_back({"Disk A", SoftwareValue(s.DiskNameA, DiskPresent(m.disks, 0))});
        rows.push_back({"Disk B", SoftwareValue(s.DiskNameB, DiskPresent(m.disks, 1))});
        rows.push_back({"Tape", SoftwareValue(s.TapeName, m.tape.TapeFile >= 0)});
        break;
    case PAGE_BROWSER: {
        const int n = static_cast<int>(menu.Entries.size());
        if (total) *total = n;
        // Builds only the rows in view and returns before the common cutting at the end, which
        // would otherwise cut off `first` rows a second time.
        for (int i = std::max(first, 0); i < n && i < first + count; ++i) {
            const BrowserEntry& e = menu.Entries[i];
            rows.push_back({ShortName(e.Folder ? e.Name + "/" : e.Name, CELLS), ""});
        }
        return rows;
    }
    case PAGE_MACHINE:
        rows.push_back({"Model", MODEL_NAMES[s.MachineModel < 3 ? s.MachineModel : 2]});
        rows.push_back({"RAM", std::to_string(s.RAMPages * 16) + " KB"});
        rows.push_back({"Reset", ""});
        break;
    case PAGE_MODEL:
        for (int i = 0; i < 3; ++i)
            rows.push_back({MODEL_NAMES[i], i == s.MachineModel ? "now" : ""});
        break;
    case PAGE_RAM:
        for (int pages : RAM_CHOICES)
            if (pages >= (s.MachineModel ? 8 : 4))
                rows.push_back(
                    {std::to_string(pages * 16) + " KB", pages == s.RAMPages ? "now" : ""});
        break;
    case PAGE_STATES:
        for (int i = 0; i < STATE_SLOTS; ++i)
            rows.push_back({"Slot " + std::to_string(i),
                            menu.Slots[i].Used ? FormatTime(menu.Slots[i].Time) : "empty"});
        break;
    case PAGE_SLOT:
        rows.push_back({"Save", ""});
        rows.push_back({"Load", menu.Slots[menu.Slot].Used ? "" : "empty"});
        break;
    case PAGE_SETTINGS:
        rows.push_back({"Display filter", MessageLine(FilterMessage(s.LineFilter))});
        // FrameSkip holds the number of skipped frames plus one: 1 shows as 0, and 10 as 9.
        rows.push_back({"Frame skip", std::to_string(s.FrameSkip > 0 ? s.FrameSkip - 1 : 0)});
        rows.push_back({"Volume", std::to_string(b.MixerVolume)});
        rows.push_back({"Stereo", s.StereoMode ? "On" : "Off"});
        rows.push_back({"Autofire", s.Autofire ? "On" : "Off"});
        rows.push_back({"Joystick mode", s.JoystickMode ? "On" : "Off"});
        rows.push_back({"CPU clock", MessageLine(CpuClockMessage(b.CpuSpeedIndex))});
        rows.push_back({"Button mapping", ""});
        break;
    case PAGE_BUTTONS:
        for (int i = 0; i < MAPPED_BUTTONS; ++i) {
            const int key = b.Mapped[i];
            rows.push_back({MAPPABLE_NAMES[i],
                            key >= 0 ? MsxKeyName(key) : std::string(UNMAPPED[i]) + " (usual)"});
        }
        break;
    case PAGE_KEYS:
        // The row for the usual key comes first, so key k stands on row k + 1. Choose takes that 1
        // off again, which turns row 0 into -1, the mark for the usual key.
        rows.push_back({"(usual)", ""});
        for (int k = 0; k < MSX_KEY_COUNT; ++k) rows.push_back({MsxKeyName(k), ""});
        break;
    case PAGE_HELP:
        for (const char* line : HELP_LINES) rows.push_back({line, ""});
        break;
    }
    if (total) *total = static_cast<int>(rows.size());
    // For the pages built whole, the rows before `first` go and then what exceeds `count`. The
    // total is taken before this, so that it still counts the rows out of view.
    rows.erase(rows.begin(), rows.begin() + std::clamp(first, 0, static_cast<int>(rows.size())));
    if (static_cast<int>(rows.size()) > count) rows.resize(std::max(count, 0));
    return rows;
}

std::string Title(const Machine& m) {
    const Menu& menu = m.front.menu;
    // In the order of BrowseTarget, which is also the order of the rows on the software page.
    static const char* const TARGETS[5] = {"Cartridge A", "Cartridge B", "Disk A", "Disk B",
                                           "Tape"};
    switch (menu.Page) {
    case PAGE_MAIN: return "Kivo";
    case PAGE_SOFTWARE: return "Software";
    case PAGE_BROWSER:
        return std::string(TARGETS[menu.Target]) + ": " +
               ShortName(menu.Folder == "/" ? menu.Folder : BaseName(menu.Folder.c_str()), 22);
    case PAGE_MACHINE: return "Machine";
    case PAGE_MODEL: return "Model (restarts)";
    case PAGE_RAM: return "RAM (restarts)";
    case PAGE_STATES: return "States";
    case PAGE_SLOT: return "Slot " + std::to_string(menu.Slot);
    case PAGE_SETTINGS: return "Settings";
    case PAGE_BUTTONS: return "Button mapping";
    case PAGE_KEYS: return std::string("Key for ") + MAPPABLE_NAMES[menu.MapButton];
    case PAGE_HELP: return "Help";
    }
    return "";
}

// The place being left is pushed before it is overwritten, so that GoBack can bring back the same
// page with its cursor and scroll position.
void Enter(Menu& menu, MenuPage page, int cursor = 0) {
    menu.Back.push_back({menu.Page, menu.Cursor, menu.Top});
    menu.Page = page;
    menu.Cursor = cursor;
    menu.Top = 0;
}

void GoBack(Machine& m) {
    Menu& menu = m.front.menu;
    // An empty stack means the main page, where going back leaves the menu.
    if (menu.Back.empty()) {
        CloseMenu(m);
        return;
    }
    const Menu::Return r = menu.Back.back();
    menu.Back.pop_back();
    menu.Page = r.Page;
    menu.Cursor = r.Cursor;
    menu.Top = r.Top;
}

// Brings the cursor into the list, then scrolls just far enough to show it: a cursor below the
// window becomes its last row, one above it the first. An empty list puts the cursor on 0, so code
// that uses the cursor as an index must still check the size, as ChooseInBrowser does.
void KeepCursorShown(Menu& menu, int count) {
    if (menu.Cursor >= count) menu.Cursor = count > 0 ? count - 1 : 0;
    if (menu.Cursor < 0) menu.Cursor = 0;
    if (menu.Cursor < menu.Top) menu.Top = menu.Cursor;
    if (menu.Cursor >= menu.Top + MENU_ROWS) menu.Top = menu.Cursor - MENU_ROWS + 1;
}

// Done once on the way into the states page and not per frame, since each slot costs file
// accesses.
void ReadSlots(Machine& m) {
    for (int i = 0; i < STATE_SLOTS; ++i) {
        m.front.menu.Slots[i] = SlotInfo{};
        ReadSlot(m, i, m.front.menu.Slots[i]);
    }
}

// The machine stops and starts again from the settings; the menu closes.
void Restart(Machine& m) {
    // Closing comes first, so that the picture is given back and the sound released before the
    // machine stops. ExitRequest ends the current run, and RestartRequest tells RunWithRestarts to
    // begin another.
    CloseMenu(m);
    m.RestartRequest = 1;
    m.ExitRequest = 1;
}

// An MSX1 needs one ROM file, the other two models also an extension ROM. Without a system folder
// the names are looked up in the working folder.
bool SystemRomsPresent(const Machine& m, int model) {
    static const char* const MAIN[3] = {"msx.rom", "msx2.rom", "msx2p.rom"};
    static const char* const EXT[3] = {nullptr, "msx2ext.rom", "msx2pext.rom"};
    const std::string dir = m.settings.SystemDir && *m.settings.SystemDir
                                ? std::string(m.settings.SystemDir) + "/"
                                : std::string();
    if (!Readable(dir + MAIN[model])) return false;
    return !EXT[model] || Readable(dir + EXT[model]);
}

// Makes the chosen image the current one in the drive's list of disks: one already listed,
// compared by its path text, just becomes current; a new one goes to the end. The list keeps a
// pointer and not a copy, so name must come from Keep or live as long.
void AddToDiskList(Machine& m, int drive, const char* name) {
    const char** list = drive == 0 ? m.settings.DiskListA : m.settings.DiskListB;
    int& index = drive == 0 ? m.front.buttons.DiskIndexA : m.front.buttons.DiskIndexB;
    int n = 0;
    while (n < MAX_DISKS && list[n]) {
        if (std::strcmp(list[n], name) == 0) {
            index = n;
            return;
        }
        ++n;
    }
    if (n == MAX_DISKS) {
        list[index] = name; // a full list: the chosen image takes the place of the one it replaces
        return;
    }
    list[n] = name;
    // The list ends with a null pointer. With n at most MAX_DISKS - 1 here, the arrays need room
    // for MAX_DISKS + 1 pointers.
    list[n + 1] = nullptr;
    index = n;
}

// A file chosen in the browser goes where the browser was opened for.
void Insert(Machine& m, const std::string& path) {
    Menu& menu = m.front.menu;
    Settings& s = m.settings;
    // Kept before it is used, as the settings and the disk list point at the text long after the
    // caller's string is gone.
    const char* name = Keep(menu, path);
    switch (menu.Target) {
    case BROWSE_CART_A:
    case BROWSE_CART_B:
        if (menu.Target == BROWSE_CART_A) {
            s.CartNameA = name;
            // The mapper belonged to the previous cartridge, so it goes back to unknown along with
            // the new name.
            s.RomMapperA = MAPPER_UNKNOWN;
        } else {
            s.CartNameB = name;
            s.RomMapperB = MAPPER_UNKNOWN;
        }
        // The state file goes with the game; a name given on the command line was the old one's.
        s.StateName = nullptr;
        // A cartridge needs a new machine, and the restart closes the menu, so the way back to the
        // software page below is for disks and tapes, which change while the machine stays as it
        // is.
        Restart(m);
        return;
    case BROWSE_DISK_A:
    case BROWSE_DISK_B: {
        const int drive = menu.Target == BROWSE_DISK_A ? 0 : 1;
        const bool ok = ChangeDisk(m.disks, drive, name);
        (drive == 0 ? s.DiskNameA : s.DiskNameB) = name;
        AddToDiskList(m, drive, name);
        Show(m, std::string(drive == 0 ? "Disk A: " : "Disk B: ") + ShortName(BaseName(name), 24) +
                    (ok ? "" : " not inserted"));
        break;
    }
    case BROWSE_TAPE: {
        const bool ok = TapeOpen(m.tape, name);
        s.TapeName = name;
        Show(m, "Tape: " + ShortName(BaseName(name), 24) + (ok ? "" : " not inserted"));
        break;
    }
    }
    GoBack(m); // to the software page
}

// Moves the browser within its page without pushing anything, so B leads from any depth straight
// back to the software page. When the path cannot be resolved it is kept as given. The argument
// may be menu.Folder itself, as when a list is read again; after the assignment it is then the
// resolved path of the same folder.
void ShowFolder(Machine& m, const std::string& folder) {
    Menu& menu = m.front.menu;
    // Kept as a whole path, so that the parent of a folder named relative to the working one
    // is found too.
    char* whole = realpath(folder.c_str(), nullptr);
    menu.Folder = whole ? whole : folder;
    std::free(whole);
    menu.FolderUnreadable = !ListFolder(folder, menu.Entries);
    menu.Cursor = menu.Top = 0;
    if (menu.FolderUnreadable) Show(m, "Folder not readable");
}

void ChooseInBrowser(Machine& m) {
    Menu& menu = m.front.menu;
    // An unreadable "/" gives an empty list, on which the cursor still stands at 0.
    if (menu.Cursor >= static_cast<int>(menu.Entries.size())) return;
    // A copy, because ShowFolder empties and refills the list the entry comes from.
    const BrowserEntry e = menu.Entries[menu.Cursor];
    if (e.Folder) {
        const std::string next = e.Name == ".." ? Parent(menu.Folder) : Join(menu.Folder, e.Name);
        ShowFolder(m, next);
        return;
    }
    const std::string path = Join(menu.Folder, e.Name);
    // The file may have gone since the folder was read.
    if (!Readable(path)) {
        Show(m, "Cannot open " + ShortName(e.Name, 24));
        ShowFolder(m, menu.Folder);
        return;
    }
    // The folder is remembered only once a file in it has been chosen, not while folders are being
    // looked through.
    SaveSetting(m, "folder", menu.Folder);
    Insert(m, path);
}

// A template because the flags have different integer types in Settings. The new value is saved as
// "1" or "0", the form LoadMenuSettings accepts.
template <class Flag> void Toggle(Machine& m, Flag& flag, const char* name) {
    flag = flag ? 0 : 1;
    SaveSetting(m, name, flag ? "1" : "0");
}

// Each change takes effect in the settings or button state and is saved straight away. The filter
// and frame skip wrap round, the volume and CPU clock stop at their ends, and the flags ignore
// delta, so left and right both switch them.
void ChangeSetting(Machine& m, int row, int delta) {
    Settings& s = m.settings;
    Buttons& b = m.front.buttons;
    switch (row) {
    case SET_FILTER:
        // Adding 6 keeps the remainder from going negative: from filter 0 one step left gives (0 -
        // 1 + 6) % 6 = 5.
        s.LineFilter = static_cast<uint32_t>((static_cast<int>(s.LineFilter) + delta + 6) % 6);
        SaveSetting(m, "filter", std::to_string(s.LineFilter));
        break;
    case SET_FRAMESKIP: {
        // Reckoned on the shown value, 0 to 9, and stored plus one: FrameSkip 10 with one step
        // right gives (9 + 1 + 10) % 10 = 0, stored as 1. The settings file holds the shown value.
        const int skip = ((s.FrameSkip - 1) + delta + 10) % 10;
        s.FrameSkip = static_cast<uint8_t>(skip + 1);
        SaveSetting(m, "frameskip", std::to_string(skip));
        break;
    }
    case SET_VOLUME:
        b.MixerVolume = std::clamp(b.MixerVolume + delta * VOLUME_STEP, 0, MAX_VOLUME);
        ApplyMixerVolume(b.MixerVolume);
        SaveSetting(m, "volume", std::to_string(b.MixerVolume));
        break;
    case SET_STEREO: Toggle(m, s.StereoMode, "stereo"); break;
    case SET_AUTOFIRE: Toggle(m, s.Autofire, "autofire"); break;
    case SET_JOYSTICK: Toggle(m, s.JoystickMode, "joystick"); break;
    case SET_CPUCLOCK: {
        const int next = std::clamp(b.CpuSpeedIndex + delta, 0, 2);
        // At either end the clamped index stays the same and the clock is not set again.
        if (next != b.CpuSpeedIndex) {
            b.CpuSpeedIndex = next;
            SetCpuClock(m.front, CpuClockCode(next));
        }
        // "166 MHz": the file holds the figure.
        const std::string clock = MessageLine(CpuClockMessage(b.CpuSpeedIndex));
        SaveSetting(m, "cpuclock", clock.substr(0, clock.find(' ')));
        break;
    }
    default: break;
    }
}

// Carries out the row under the cursor, by the row order of Rows. The cursor is read first into c,
// since Enter resets it for the new page.
void Choose(Machine& m) {
    Menu& menu = m.front.menu;
    Settings& s = m.settings;
    const int c = menu.Cursor;
    switch (menu.Page) {
    case PAGE_MAIN:
        switch (c) {
        case MAIN_RESUME: CloseMenu(m); break;
        case MAIN_SOFTWARE: Enter(menu, PAGE_SOFTWARE); break;
        case MAIN_MACHINE: Enter(menu, PAGE_MACHINE); break;
        case MAIN_STATES:
            ReadSlots(m);
            Enter(menu, PAGE_STATES);
            break;
        case MAIN_SETTINGS: Enter(menu, PAGE_SETTINGS); break;
        case MAIN_HELP: Enter(menu, PAGE_HELP); break;
        case MAIN_QUIT:
            CloseMenu(m);
            m.ExitRequest = 1;
            break;
        }
        break;
    case PAGE_SOFTWARE:
        // Enter has to come before ShowFolder: it saves the software page's cursor for the way
        // back, and ShowFolder then sets the cursor to the top of the file list.
        Enter(menu, PAGE_BROWSER);
        menu.Target = static_cast<BrowseTarget>(c);
        // The last folder may have been removed or may never have been set; the browser then
        // starts in the working folder.
        ShowFolder(m,
                   !menu.Folder.empty() && IsFolder(menu.Folder) ? menu.Folder : WorkingFolder());
        break;
    case PAGE_BROWSER: ChooseInBrowser(m); break;
    case PAGE_MACHINE:
        if (c == 0) Enter(menu, PAGE_MODEL, s.MachineModel);
        if (c == 1) Enter(menu, PAGE_RAM);
        if (c == 2) Restart(m);
        break;
    case PAGE_MODEL:
        // Checked before the setting changes, so a model without its ROM files leaves the running
        // machine and its settings alone.
        if (!SystemRomsPresent(m, c)) {
            Show(m, std::string("No system ROMs for the ") + MODEL_NAMES[c]);
            break;
        }
        s.MachineModel = static_cast<uint8_t>(c);
        Restart(m);
        break;
    case PAGE_RAM: {
        int n = 0;
        for (int pages : RAM_CHOICES)
            if (pages >= (s.MachineModel ? 8 : 4) && n++ == c) {
                s.RAMPages = pages;
                Restart(m);
                break;
            }
        break;
    }
    case PAGE_STATES:
        menu.Slot = c;
        Enter(menu, PAGE_SLOT);
        break;
    case PAGE_SLOT:
        // The save or load is carried out once the menu has closed and the machine has done
        // the rest of the line it stands still in, where a state holds the whole machine (as
        // for the quick commands); its message says how it went.
        if (c == 0 || menu.Slots[menu.Slot].Used) {
            Buttons& b = m.front.buttons;
            b.StateRequest = c == 0 ? Buttons::STATE_SAVE : Buttons::STATE_LOAD;
            b.StateSlot = static_cast<int8_t>(menu.Slot);
            CloseMenu(m);
        }
        break;
    case PAGE_SETTINGS:
        if (c == SET_BUTTONS)
            Enter(menu, PAGE_BUTTONS);
        else
            ChangeSetting(m, c, +1);
        break;
    case PAGE_BUTTONS:
        menu.MapButton = c;
        // The cursor starts on the present key: Mapped -1 gives row 0, "(usual)", and key 22 (A)
        // gives row 23.
        Enter(menu, PAGE_KEYS, m.front.buttons.Mapped[c] + 1);
        break;
    case PAGE_KEYS:
        m.front.buttons.Mapped[menu.MapButton] = static_cast<int8_t>(c - 1);
        if (!SaveMapping(m)) Show(m, "Mapping not saved");
        GoBack(m);
        break;
    case PAGE_HELP: break;
    }
}

// ---- Drawing ----

void FillRect(uint16_t* px, int x0, int y0, int x1, int y1, uint16_t colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, H); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, W); ++x) px[y * W + x] = colour;
}

// The font has 8 bytes per character code, one per row, with the leftmost pixel in the top bit.
// Other characters than printable ASCII become '?'. Text that reaches the right edge ends at the
// last whole character; x and y themselves must not be negative, as only the right and bottom
// edges are checked.
void DrawText(uint16_t* px, int x, int y, const std::string& text, uint16_t ink) {
    const uint8_t* font = MessageFont();
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 32 || c > 126) c = '?';
        const uint8_t* glyph = font + c * 8;
        const int cx = x + static_cast<int>(i) * 8;
        if (cx + 8 > W) break;
        for (int gy = 0; gy < 8 && y + gy < H; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                if (glyph[gy] & (0x80 >> gx)) px[(y + gy) * W + cx + gx] = ink;
    }
}

} // namespace

// Cuts the middle out and marks the gap with "~". For 20 cells the head is 19 / 3 = 6 characters
// and the tail 13, which with the mark makes 20 again. Bytes outside printable ASCII become '?'
// one by one, so a multi-byte letter shows as several. Under 4 cells the text is just cut off.
std::string ShortName(const std::string& name, size_t cells) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126) c = '?';
    if (shown.size() <= cells || cells < 4) return shown.substr(0, cells);
    // The start tells the games apart less often than the end: the extension, "Disk 2", "(1)".
    const size_t head = (cells - 1) / 3;
    const size_t tail = cells - 1 - head;
    return shown.substr(0, head) + "~" + shown.substr(shown.size() - tail);
}

// Fills the list with the parent first, then folders, then files of known types. The parent entry
// goes in before the folder is opened, so that even an unreadable folder, for which the result is
// false, offers a way out.
bool ListFolder(const std::string& folder, std::vector<BrowserEntry>& entries) {
    entries.clear();
    if (folder != "/") entries.push_back({"..", true});
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<BrowserEntry> folders, files;
    // A folder of tens of thousands of files is listed up to this many, which the menu still
    // pages through quickly.
    constexpr size_t MAX_ENTRIES = 20000;
    while (dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name.empty() || name[0] == '.') continue; // itself, its parent, hidden files
        bool isFolder = d->d_type == DT_DIR;
        // Some file systems do not report a type, and a link reports itself and not its target; in
        // both cases stat tells whether it leads to a folder. The others are spared that extra
        // call.
        if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) isFolder = IsFolder(Join(folder, name));
        if (isFolder)
            folders.push_back({name, true});
        else if (KnownFile(name))
            files.push_back({name, false});
        if (folders.size() + files.size() >= MAX_ENTRIES) break;
    }
    closedir(dir);
    // By name regardless of case (each name lowered once, not per comparison).
    auto sorted = [&entries](std::vector<BrowserEntry>& group) {
        std::vector<std::pair<std::string, size_t>> keys;
        keys.reserve(group.size());
        for (size_t i = 0; i < group.size(); ++i) keys.push_back({Lower(group[i].Name), i});
        // Names that differ only in case fall back on their exact spelling, so the order does not
        // depend on how the system listed them. The entries are moved out only after the sort, as
        // the comparison still reads their names.
        std::sort(keys.begin(), keys.end(), [&group](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first
                                      : group[a.second].Name < group[b.second].Name;
        });
        for (const auto& k : keys) entries.push_back(std::move(group[k.second]));
    };
    sorted(folders);
    sorted(files);
    return true;
}

// Slot 0 is the file the quick commands use, taken exactly as the settings name it. The others put
// their number before the extension: with "game.sta", slot 3 is "game.3.sta".
std::string SlotStateFile(const Machine& m, int slot) {
    if (slot == 0 && m.settings.StateName) return m.settings.StateName;
    return Base(m) + (slot ? "." + std::to_string(slot) : std::string()) + ".sta";
}

std::string SlotThumbFile(const Machine& m, int slot) {
    return Base(m) + (slot ? "." + std::to_string(slot) : std::string()) + ".thm";
}

std::string MappingFile(const Machine& m) {
    return Base(m) + ".keys";
}

namespace {

constexpr char THUMB_MAGIC[4] = {'K', 'T', 'H', 'M'};
// Layout: 4 bytes of magic, 8 of time, then 2 per pixel from offset 12 on. WriteThumb and ReadSlot
// both depend on these offsets.
constexpr size_t THUMB_BYTES = 4 + 8 + THUMB_WIDTH * THUMB_HEIGHT * 2;

// The slot's picture (every fourth pixel of every fourth row) and the time, little-endian.
bool WriteThumb(const Machine& m, int slot, const uint16_t* picture) {
    std::vector<uint8_t> bytes(THUMB_BYTES, 0);
    std::memcpy(bytes.data(), THUMB_MAGIC, 4);
    const uint64_t t = static_cast<uint64_t>(Now(m));
    for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<uint8_t>(t >> (8 * i));
    // Without a picture the pixels stay zero, and the slot still gets its time.
    if (picture)
        for (int y = 0; y < THUMB_HEIGHT; ++y)
            for (int x = 0; x < THUMB_WIDTH; ++x) {
                const uint16_t p = picture[(y * 4) * W + x * 4];
                const size_t at = 12 + 2 * (y * THUMB_WIDTH + x);
                bytes[at] = static_cast<uint8_t>(p);
                bytes[at + 1] = static_cast<uint8_t>(p >> 8);
            }
    return ReplaceFile(SlotThumbFile(m, slot).c_str(), {std::span<const uint8_t>(bytes)});
}

} // namespace

// Inside the menu the frame buffer shows the menu, so the picture comes from Backdrop. CloseMenu
// empties Backdrop, and a save after that uses the frame buffer, which by then holds the game
// again. A failed state save returns before the slot's old picture is touched.
bool SaveSlot(Machine& m, int slot) {
    if (slot < 0 || slot >= STATE_SLOTS) return false;
    const Menu& menu = m.front.menu;
    const uint16_t* picture =
        menu.Backdrop.size() == size_t(W * H) ? menu.Backdrop.data() : m.front.FrameBuffer;
    if (!SaveState(m, SlotStateFile(m, slot).c_str())) return false;
    // The state is what counts; a slot without its picture still loads.
    WriteThumb(m, slot, picture);
    return true;
}

bool LoadSlot(Machine& m, int slot) {
    if (slot < 0 || slot >= STATE_SLOTS) return false;
    return LoadState(m, SlotStateFile(m, slot).c_str());
}

// The state file alone decides whether the slot is in use. Its modification time is taken first
// and replaced by the time in the picture file if that can be read whole and has the right magic;
// otherwise the slot is still used, only without a picture. False means an empty slot.
bool ReadSlot(const Machine& m, int slot, SlotInfo& info) {
    info = SlotInfo{};
    struct stat st;
    const std::string state = SlotStateFile(m, slot);
    if (stat(state.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    info.Used = true;
    info.Time = static_cast<int64_t>(st.st_mtime);
    const int fd = OpenRegularFile(SlotThumbFile(m, slot).c_str(), O_RDONLY);
    if (fd < 0) return true;
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        // When fdopen fails the descriptor is still ours to close; after it succeeds, fclose
        // closes both.
        close(fd);
        return true;
    }
    std::vector<uint8_t> bytes(THUMB_BYTES);
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!whole || std::memcmp(bytes.data(), THUMB_MAGIC, 4) != 0) return true;
    uint64_t t = 0;
    for (int i = 0; i < 8; ++i) t |= static_cast<uint64_t>(bytes[4 + i]) << (8 * i);
    info.Time = static_cast<int64_t>(t);
    info.Thumbnail.resize(THUMB_WIDTH * THUMB_HEIGHT);
    for (size_t i = 0; i < info.Thumbnail.size(); ++i)
        info.Thumbnail[i] = static_cast<uint16_t>(bytes[12 + 2 * i] | bytes[13 + 2 * i] << 8);
    return true;
}

// Starts from all buttons usual, so nothing of the previous game's mapping stays when the file is
// missing or lacks a button. The word "usual", like any unknown key name, is no MSX key and so
// gives -1.
void LoadMapping(Machine& m) {
    Buttons& b = m.front.buttons;
    for (int8_t& key : b.Mapped) key = -1;
    SettingsFile file;
    ReadSettingsFile(file, MappingFile(m).c_str(), m.ProgramName, stderr);
    for (int i = 0; i < MAPPED_BUTTONS; ++i) {
        std::string value;
        if (!SettingValue(file, Lower(MAPPABLE_NAMES[i]).c_str(), value)) continue;
        b.Mapped[i] = static_cast<int8_t>(MsxKeyByName(value.c_str()));
    }
}

bool SaveMapping(const Machine& m) {
    SettingsFile file;
    const std::string name = MappingFile(m);
    // Reads the file before changing it, as WriteSettingsFile gets no path of its own and works on
    // what `file` holds.
    ReadSettingsFile(file, name.c_str(), m.ProgramName, nullptr);
    for (int i = 0; i < MAPPED_BUTTONS; ++i) {
        // Unmapped buttons are written too, as "usual", so that an earlier key in the file is
        // replaced.
        const int key = m.front.buttons.Mapped[i];
        SetSettingValue(file, Lower(MAPPABLE_NAMES[i]).c_str(),
                        key >= 0 ? MsxKeyName(key) : "usual");
    }
    return WriteSettingsFile(file);
}

void LoadMenuSettings(Machine& m, const char* path) {
    Menu& menu = m.front.menu;
    Settings& s = m.settings;
    Buttons& b = m.front.buttons;
    ReadSettingsFile(menu.File, path, m.ProgramName, stderr);
    // Applies one numeric setting. A setting that is missing from the file leaves the present
    // value without a word, and one that is no number or out of range does so with a message on
    // stderr.
    auto number = [&](const char* name, int lo, int hi, auto apply) {
        std::string v;
        if (!SettingValue(menu.File, name, v)) return;
        int32_t n = 0;
        if (!ParseNumber(v.c_str(), lo, hi, n)) {
            std::fprintf(stderr, "%s: %s: '%s' is not a value for %s (%d to %d)\n", m.ProgramName,
                         path, v.c_str(), name, lo, hi);
            return;
        }
        apply(static_cast<int>(n));
    };
    number("filter", 0, 5, [&](int n) { s.LineFilter = static_cast<uint32_t>(n); });
    number("frameskip", 0, 9, [&](int n) { s.FrameSkip = static_cast<uint8_t>(n + 1); });
    // Rounded down to a whole step, 73 to 70, so that the menu's steps go on to reach both 0 and
    // the maximum.
    number("volume", 0, MAX_VOLUME, [&](int n) { b.MixerVolume = n / VOLUME_STEP * VOLUME_STEP; });
    number("stereo", 0, 1, [&](int n) { s.StereoMode = n; });
    number("autofire", 0, 1, [&](int n) { s.Autofire = static_cast<uint8_t>(n); });
    number("joystick", 0, 1, [&](int n) { s.JoystickMode = static_cast<uint8_t>(n); });
    // Figures between the three clocks take the next lower one: 150 gives index 0 (133 MHz) and
    // 180 gives index 1 (166 MHz).
    number("cpuclock", 133, 200, [&](int n) { b.CpuSpeedIndex = n >= 200 ? 2 : n >= 166 ? 1 : 0; });
    std::string folder;
    if (SettingValue(menu.File, "folder", folder)) menu.Folder = folder;
    std::string seen;
    // It is enough that the entry exists; its value is not looked at.
    menu.StartMessageShown = SettingValue(menu.File, "menu", seen);
}

// Passes on what LoadMenuSettings has only stored, so it must run after it. The clock is set only
// if it differs from the start value, and the mixer is touched only when the file names a volume;
// otherwise the system's own volume stays.
void StartFrontEnd(Machine& m) {
    Menu& menu = m.front.menu;
    Buttons& b = m.front.buttons;
    menu.BrowseWhenEmpty = true;
#if KIVO_HANDHELD
    if (!menu.StartMessageShown) ShowMessage(m.front.present, "\n Menu: stick press \n\n");
#else
    if (!menu.StartMessageShown) ShowMessage(m.front.present, "\n Menu: stick press or F11 \n\n");
#endif
    std::string value;
    if (b.CpuSpeedIndex != 2) SetCpuClock(m.front, CpuClockCode(b.CpuSpeedIndex));
    if (SettingValue(menu.File, "volume", value)) ApplyMixerVolume(b.MixerVolume);
}

void OpenMenu(Machine& m) {
    Menu& menu = m.front.menu;
    Buttons& b = m.front.buttons;
    // The game hears nothing of what was held: every key and button goes up now, and their
    // releases come to the menu.
    OskClose(b.Osk, b.KeyShadow);
    // A 0 bit is a pressed key, so 0xFF in each row means none.
    for (uint8_t& row : b.KeyShadow) row = 0xFF;
    for (bool& held : b.DirectionHeld) held = false;
    b.StartHeld = b.LHeld = b.RHeld = false;
    b.TriggerHeld[0] = b.TriggerHeld[1] = false;
    b.StickKeys = 0;
    menu.Open = true;
    menu.Page = PAGE_MAIN;
    menu.Cursor = menu.Top = 0;
    menu.Back.clear();
    menu.HeldDirection = -1;
    // The menu draws over the frame buffer, so the game's picture is kept here, for the darkened
    // border, for slot pictures and for giving it back on closing.
    if (m.front.FrameBuffer)
        menu.Backdrop.assign(m.front.FrameBuffer, m.front.FrameBuffer + W * H);
    else
        menu.Backdrop.clear();
    HoldSound(m.sound, true);
    if (!menu.StartMessageShown) {
        // The start-up hint has done its work: from now on it stays away.
        menu.StartMessageShown = true;
        SaveSetting(m, "menu", "seen");
    }
}

// Goes the way a user would: the software page with its cursor on the target's row, then Choose on
// it. This needs BrowseTarget to number the targets as that page orders its rows, and it leaves B
// leading back to the software page and then the main page.
void OpenBrowser(Machine& m, BrowseTarget target) {
    OpenMenu(m);
    Enter(m.front.menu, PAGE_SOFTWARE, target);
    Choose(m);
}

// Does nothing when the menu is closed already, so an empty Backdrop is not copied and the sound
// is not released a second time.
void CloseMenu(Machine& m) {
    Menu& menu = m.front.menu;
    if (!menu.Open) return;
    menu.Open = false;
    // The renderers go on drawing into the picture they left.
    if (m.front.FrameBuffer && menu.Backdrop.size() == size_t(W * H))
        std::memcpy(m.front.FrameBuffer, menu.Backdrop.data(), W * H * sizeof(uint16_t));
    menu.Backdrop.clear(); // a later quick save takes the picture of its own moment
    HoldSound(m.sound, false);
}

// The row count is taken twice: before the button, for moving the cursor on the present page, and
// after it, because the button may have opened another page or folder with a list of another
// length. The help page has no cursor, so there the buttons move only the top row.
void MenuPress(Machine& m, int button) {
    Menu& menu = m.front.menu;
    int count = 0;
    Rows(m, 0, 0, &count);
    switch (button) {
    case BUTTON_UP:
    case BUTTON_DOWN: {
        const int step = button == BUTTON_UP ? -1 : 1;
        if (menu.Page == PAGE_HELP) {
            menu.Top = std::clamp(menu.Top + step, 0, std::max(0, count - MENU_ROWS));
        } else if (count > 0) {
            // Wraps at both ends: with 7 rows, up from row 0 gives (0 - 1 + 7) % 7 = 6.
            menu.Cursor = (menu.Cursor + step + count) % count;
        }
        // RunMenu repeats this direction while it stays held. MenuRelease ends that only for the
        // same button, so letting go of another one changes nothing.
        menu.HeldDirection = button;
        menu.HeldFrames = 0;
        break;
    }
    case BUTTON_LEFT:
    case BUTTON_RIGHT:
        if (menu.Page == PAGE_SETTINGS && menu.Cursor != SET_BUTTONS)
            ChangeSetting(m, menu.Cursor, button == BUTTON_LEFT ? -1 : +1);
        break;
    case BUTTON_L:
    case BUTTON_R: {
        const int step = button == BUTTON_L ? -MENU_ROWS : MENU_ROWS;
        if (menu.Page == PAGE_HELP) {
            menu.Top = std::clamp(menu.Top + step, 0, std::max(0, count - MENU_ROWS));
        } else {
            // Cursor and top row move by the same amount, so the bar stays at its place on the
            // screen until one of them meets an end of the list.
            menu.Cursor = std::clamp(menu.Cursor + step, 0, std::max(0, count - 1));
            menu.Top = std::clamp(menu.Top + step, 0, std::max(0, count - MENU_ROWS));
        }
        break;
    }
    case BUTTON_A: Choose(m); break;
    case BUTTON_B: GoBack(m); break;
    case BUTTON_CLICK: CloseMenu(m); break;
    default: break;
    }
    if (menu.Page != PAGE_HELP) {
        Rows(m, 0, 0, &count);
        KeepCursorShown(menu, count);
    }
}

void MenuRelease(Machine& m, int button) {
    if (button == m.front.menu.HeldDirection) m.front.menu.HeldDirection = -1;
}

void DrawMenu(const Machine& m, uint16_t* px) {
    const Menu& menu = m.front.menu;
    if (!px) return;
    // The picture stays in view, darkened to a quarter, in the 8-pixel frame around a black
    // panel; the panel covers the rest of it.
    const uint16_t mask = m.front.present.Mask;
    const auto darken = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int i = y * W + x;
                // The mask is applied before each of the two shifts, so that the bits it clears
                // cannot slip into the neighbouring colour. Reading from Backdrop and not from px
                // keeps the border from growing darker with each frame drawn.
                px[i] = static_cast<uint16_t>((((menu.Backdrop[i] & mask) >> 1) & mask) >> 1);
            }
    };
    if (menu.Backdrop.size() == size_t(W * H)) {
        darken(0, 0, W, 8);
        darken(0, 8, 8, H - 8);
        darken(W - 8, 8, W, H - 8);
        darken(0, H - 8, W, H);
    }
    FillRect(px, 8, 8, W - 8, H - 8, PAPER);
    DrawText(px, LEFT, 13, ShortName(Title(m), CELLS), INK);
    FillRect(px, LEFT, 23, RIGHT, 24, DIM_INK);

    int total = 0;
    const std::vector<Row> rows = Rows(m, menu.Top, MENU_ROWS, &total);
    const bool selectable = menu.Page != PAGE_HELP;
    const bool thumbs = menu.Page == PAGE_STATES || menu.Page == PAGE_SLOT;
    // On the pages with a slot picture the values and the bar end 8 pixels before it.
    const int valueRight = thumbs ? RIGHT - THUMB_WIDTH - 8 : RIGHT;
    for (int i = 0; i < MENU_ROWS && i < static_cast<int>(rows.size()); ++i) {
        const int at = menu.Top + i;
        const int y = LIST_TOP + i * ROW_PITCH_PX;
        const bool selected = selectable && at == menu.Cursor;
        if (selected) FillRect(px, LEFT - 4, y - 1, valueRight + 4, y + 9, INK);
        const uint16_t ink = selected ? PAPER : INK;
        DrawText(px, LEFT, y, rows[i].label, ink);
        const std::string& value = rows[i].value;
        if (!value.empty())
            DrawText(px, valueRight - 8 * static_cast<int>(value.size()), y, value, ink);
    }
    // More rows above or below: a mark at the list's edge.
    if (menu.Top > 0) DrawText(px, RIGHT - 8, 13, "^", DIM_INK);
    if (menu.Top + MENU_ROWS < total)
        DrawText(px, RIGHT - 8, LIST_TOP + MENU_ROWS * ROW_PITCH_PX, "v", DIM_INK);

    if (thumbs) {
        // On the states page the picture follows the cursor; on the slot page the cursor is on
        // Save or Load, so the slot chosen before is used.
        const int slot = menu.Page == PAGE_SLOT ? menu.Slot : menu.Cursor;
        const SlotInfo& info = menu.Slots[slot];
        const int x0 = RIGHT - THUMB_WIDTH, y0 = LIST_TOP;
        FillRect(px, x0 - 1, y0 - 1, x0 + THUMB_WIDTH + 1, y0 + THUMB_HEIGHT + 1, DIM_INK);
        FillRect(px, x0, y0, x0 + THUMB_WIDTH, y0 + THUMB_HEIGHT, PAPER);
        // An empty or unreadable picture has no pixels at all, and copying rows from it would read
        // past its end.
        if (info.Thumbnail.size() == size_t(THUMB_WIDTH * THUMB_HEIGHT))
            for (int y = 0; y < THUMB_HEIGHT; ++y)
                std::memcpy(px + (y0 + y) * W + x0, &info.Thumbnail[y * THUMB_WIDTH],
                            THUMB_WIDTH * sizeof(uint16_t));
        else
            DrawText(px, x0 + 8, y0 + 26, info.Used ? "no view" : "empty", DIM_INK);
    }
    DrawText(px, LEFT, H - 20,
             menu.Page == PAGE_SETTINGS ? "A/right next  left back  B return"
                                        : "A choose  B back  L/R page",
             DIM_INK);
}

// Runs its own frame loop in place of the emulation until the menu closes or the program is to
// exit. With the menu closed and the first check done it returns at once.
void RunMenu(Machine& m) {
    Menu& menu = m.front.menu;
    if (menu.BrowseWhenEmpty) {
        // Cleared before the test, so the browser offers itself at most once after StartFrontEnd
        // and not each time the user closes it with nothing inserted.
        menu.BrowseWhenEmpty = false;
        const bool nothing = !m.cart.Slot[0].CartRom && !m.cart.Slot[1].CartRom &&
                             !DiskPresent(m.disks, 0) && !DiskPresent(m.disks, 1) &&
                             m.tape.TapeFile < 0;
        if (nothing && !menu.Open) OpenBrowser(m, BROWSE_CART_A);
    }
    while (menu.Open && !m.ExitRequest) {
        // A run driven by a script alone, with nothing left in it and no frame limit, has
        // nothing that could ever close the menu: the poll returns with the menu still open.
        const Buttons& b = m.front.buttons;
        if (!b.ReadSdlEvents && b.Script.empty() && b.Schedule.empty() && m.FrameLimit == 0) return;
        if (m.front.FrameBuffer) DrawMenu(m, m.front.FrameBuffer);
        // The menu is shown as drawn, without the line filter, at one picture per frame.
        if (!PresentFrame(m.front.present, 0, 1, m.vdp.VdpReg[9])) m.ExitRequest = 1;
        // Frames in the menu count like the others, so that scripted presses due at a frame number
        // arrive and a frame limit is reached while the menu is open.
        ++m.FramesRun;
        if (m.FrameLimit > 0 && m.FramesRun >= m.FrameLimit) m.ExitRequest = 1;
        TakeButtonEvents(m);
        // Up or down held: after a third of a second the cursor moves by itself.
        if (menu.Open && menu.HeldDirection >= 0 && ++menu.HeldFrames >= 20 &&
            menu.HeldFrames % 4 == 0) {
            const int held = menu.HeldDirection, frames = menu.HeldFrames;
            MenuPress(m, held);
            // MenuPress sets the count back to 0 as for a fresh press; without putting it back,
            // each repeat would wait the full 20 frames again.
            menu.HeldFrames = frames;
        }
    }
    // Quitting from inside: the picture is given back all the same.
    if (m.ExitRequest && menu.Open && m.FrameLimit == 0) CloseMenu(m);
}

// The ordinary run to hand to RunWithRestarts, which takes a function of this form.
void RunUntilExit(Machine& m) {
    RunMachine(m);
}

// Runs the machine and starts it anew for as long as the run ends with RestartRequest set. False
// means that a new machine could not be set up; a plain exit gives true.
bool RunWithRestarts(Machine& m, void (*run)(Machine&)) {
    LoadMapping(m);
    run(m);
    while (m.RestartRequest) {
        // Cleared before the next run, which would otherwise be followed by another restart even
        // after a plain exit.
        m.RestartRequest = 0;
        const int64_t frames = m.FramesRun;
        StopMachine(m);
        ResetSoundEngines(m.sound);
        if (!SetUpMachine(m)) return false;
        // The frame count goes on across a restart, so that scripted presses and a frame limit
        // keep their meaning for the program as a whole.
        m.FramesRun = frames;
        // Read again because the mapping file is named after the state name, which a new cartridge
        // clears.
        LoadMapping(m);
        // A cartridge the loader refused leaves its slot empty: say so over BIOS's screen.
        for (int slot = 0; slot < 2; ++slot) {
            const char* name = slot == 0 ? m.settings.CartNameA : m.settings.CartNameB;
            // Only a file that can be read but has not ended up in its slot is reported here.
            if (name && *name && !m.cart.Slot[slot].CartRom && Readable(name))
                ShowMessage(m.front.present,
                            "\n Cannot run " + ShortName(BaseName(name), 24) + " \n\n");
        }
        run(m);
    }
    return true;
}
