// The menu on the device: software, machine, state slots, settings, button mapping, help and
// quit, driven by the handheld's buttons alone.
//
// The stick press (on a desktop also F11) opens it over the picture and closes it again; B on
// the top page closes it too. While it is open the machine stands still: the button poll that
// opened it runs the menu's own frames (drawing, presenting, reading the buttons) until it
// closes, and the emulation then goes on from the very cycle where it stopped. The sound output
// fades out and holds the engines while it is open. Nothing of it runs in the per-line path:
// a closed menu costs one test per frame in the poll.
//
// Files, all beside the game's state file and named after it (base = the state file name
// without ".sta"): the state slots base.sta (slot 0, the quick commands' file) and base.N.sta
// (N = 1 to 9), each with base[.N].thm holding its small picture and the time of the save; the
// button mapping base.keys. The settings live in kivo.cfg in the working folder.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "handheld/settingsfile.h"

struct Machine;

enum MenuPage : uint8_t {
    PAGE_MAIN,
    PAGE_SOFTWARE,
    PAGE_BROWSER,
    PAGE_MACHINE,
    PAGE_MODEL,
    PAGE_RAM,
    PAGE_STATES,
    PAGE_SLOT,
    PAGE_SETTINGS,
    PAGE_BUTTONS,
    PAGE_KEYS,
    PAGE_HELP,
};

// Where a file chosen in the browser goes.
enum BrowseTarget : uint8_t {
    BROWSE_CART_A,
    BROWSE_CART_B,
    BROWSE_DISK_A,
    BROWSE_DISK_B,
    BROWSE_TAPE
};

struct BrowserEntry {
    std::string Name; // as the folder holds it (bytes, not necessarily UTF-8)
    bool Folder = false;
};

constexpr int STATE_SLOTS = 10;
constexpr int THUMB_WIDTH = 80; // a quarter of the picture each way
constexpr int THUMB_HEIGHT = 60;
constexpr int MENU_ROWS = 18; // list rows on one page

// A state slot as the menu shows it.
struct SlotInfo {
    bool Used = false;
    int64_t Time = 0;                // of the save, seconds since the epoch
    std::vector<uint16_t> Thumbnail; // THUMB_WIDTH x THUMB_HEIGHT, empty without a picture
};

struct Menu {
    bool Open = false;
    MenuPage Page = PAGE_MAIN;
    int Cursor = 0; // selected row of the page
    int Top = 0;    // first row shown
    struct Return {
        MenuPage Page;
        int Cursor, Top;
    };
    std::vector<Return> Back;       // the pages below this one, for B
    std::vector<uint16_t> Backdrop; // the picture when the menu opened, given back at closing
    int HeldDirection = -1;         // stick up or down held: the cursor repeats
    int HeldFrames = 0;

    // The file browser.
    BrowseTarget Target = BROWSE_CART_A;
    std::string Folder; // shown, and the one last used ("" until one is chosen: the working one)
    std::vector<BrowserEntry> Entries;
    bool FolderUnreadable = false;

    int Slot = 0;                // the slot of the slot page
    SlotInfo Slots[STATE_SLOTS]; // read when the states page opens
    int MapButton = 0;           // the button of the key list, 0 to 5 (A, B, X, Y, L, R)

    // File names that the settings point at, owned here: they outlive machine restarts.
    std::deque<std::string> Names;

    SettingsFile File;            // kivo.cfg
    bool BrowseWhenEmpty = false; // the first poll opens the browser when nothing was inserted
    bool StartMessageShown = false;
};

// The settings file's name in the working folder.
constexpr const char* SETTINGS_FILE = "kivo.cfg";

// Reads the settings file into the settings and the front end (filter, frame skip, volume,
// stereo, autofire, joystick mode, CPU clock, the browser's folder). Called before the command
// line is read, so that options given there win. A value out of range is named on standard
// error and ignored.
void LoadMenuSettings(Machine& m, const char* path = SETTINGS_FILE);

// What the program (not the headless runner) does once the platform is up: the start-up hint
// until the menu has been used once, the browser at the first frame when nothing was inserted,
// and the CPU clock and volume of the settings file.
void StartFrontEnd(Machine& m);

// Opens the menu on its top page, or the browser for a target; closes it.
void OpenMenu(Machine& m);
void OpenBrowser(Machine& m, BrowseTarget target);
void CloseMenu(Machine& m);

// A button press or release while the menu is open.
void MenuPress(Machine& m, int button);
void MenuRelease(Machine& m, int button);

// The menu's frames: draws and presents the menu and takes the buttons, frame after frame,
// until it closes or the run ends. Each counts as a frame of the run for scripts and for the
// frame limit; the machine itself does not move.
void RunMenu(Machine& m);

// Draws the open menu over the picture (darkened) into a PresentWidth x PresentHeight buffer.
void DrawMenu(const Machine& m, uint16_t* pixels);

// The browser's list of a folder: the parent folder first (except at "/"), then folders, then
// the files Kivo opens (.rom .mx1 .mx2 .dsk .cas .gz .zip, any case), each group sorted by
// name. False when the folder cannot be read (the list then holds the parent only).
bool ListFolder(const std::string& folder, std::vector<BrowserEntry>& entries);

// A name cut to at most `cells` characters keeping its end, where the extension and the disk
// numbers are: "Very Long Game Name (Disk 2).dsk" -> "Very L~ (Disk 2).dsk". Bytes outside
// printable ASCII show as '?'.
std::string ShortName(const std::string& name, size_t cells);

// The files of a state slot (0 to 9) of the running game.
std::string SlotStateFile(const Machine& m, int slot);
std::string SlotThumbFile(const Machine& m, int slot);
// The game's button mapping file.
std::string MappingFile(const Machine& m);

// Saves the machine into a slot with the picture of the moment the menu opened and the time
// (the clock chip's fixed time when it has one, else the host's). Loads a slot.
bool SaveSlot(Machine& m, int slot);
bool LoadSlot(Machine& m, int slot);
// Reads a slot's picture and time; false when the slot is empty.
bool ReadSlot(const Machine& m, int slot, SlotInfo& info);

// Runs the set-up machine until the run ends. A restart that the menu asks for (another
// cartridge, model or RAM size, or Reset) stops the machine as shutdown does, writing the
// battery-backed memories and closing the disks, and sets it up again from the settings; the
// run's frame count goes on through it, so that scripts and the frame limit count on. The
// game's button mapping is read at every start. False when a restart could not set the
// machine up. Each run goes through run: the whole run at once by default, frame by frame
// where the caller must be able to stop between frames.
void RunUntilExit(Machine& m);
bool RunWithRestarts(Machine& m, void (*run)(Machine&) = RunUntilExit);

// Reads the game's button mapping (no file: none); writes it.
void LoadMapping(Machine& m);
bool SaveMapping(const Machine& m);
