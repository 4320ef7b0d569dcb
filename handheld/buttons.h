// The handheld's buttons: an eight-way stick, A, B, X, Y, L, R, START, SELECT, two volume
// buttons and a press on the stick, reported by SDL as joystick 0 with button numbers 0 to 18.
//
// The handheld has no keyboard, so the buttons press a few MSX keys (cursor keys, space, F1,
// TAB, 1, M), X opens an on-screen keyboard with every MSX key, and, held together with START,
// L or R, the buttons give quick commands that act on the emulator itself. In joystick mode the
// stick and A, B drive MSX joystick port 1 instead of the cursor keys and space. On a desktop
// the host keyboard types MSX keys or, switched with F12, stands in for the buttons. The poll
// runs once per emulated frame; the MSX sees the keys through the keyboard matrix, which the
// poll rewrites from KeyShadow at its end, and the joystick through JoystickPort1.
#pragma once

#include <cstdint>
#include <deque>
#include <iterator>
#include <string>

#include "handheld/osk.h"

struct Machine;

enum Button : uint8_t {
    BUTTON_UP = 0,
    BUTTON_UPLEFT = 1,
    BUTTON_LEFT = 2,
    BUTTON_DOWNLEFT = 3,
    BUTTON_DOWN = 4,
    BUTTON_DOWNRIGHT = 5,
    BUTTON_RIGHT = 6,
    BUTTON_UPRIGHT = 7,
    BUTTON_START = 8,
    BUTTON_SELECT = 9,
    BUTTON_L = 10,
    BUTTON_R = 11,
    BUTTON_A = 12,
    BUTTON_B = 13,
    BUTTON_X = 14,
    BUTTON_Y = 15,
    BUTTON_VOLUP = 16,
    BUTTON_VOLDOWN = 17,
    BUTTON_CLICK = 18,
    BUTTON_COUNT = 19,
};

// The name of a button as scripts write it ("up", "upleft", ..., "click"), and back;
// ButtonByName gives -1 for an unknown name.
const char* ButtonName(int button);
int ButtonByName(const std::string& name);

// One press or release, from SDL's queue or from a script: of a button, or of an MSX key
// (msxKey set, button holding its MsxKeyId).
struct ButtonEvent {
    uint8_t button = 0;
    bool down = false;
    bool msxKey = false;
};

// A press or release due at a given frame (the frame count of the poll that delivers it).
struct ScheduledButton {
    int64_t frame = 0;
    ButtonEvent event;
};

constexpr int MAX_VOLUME = 120;
constexpr int VOLUME_STEP = 5;

// The face and shoulder buttons that take a mapping, in the order the menu lists them.
constexpr int MAPPABLE[] = {BUTTON_A, BUTTON_B, BUTTON_X, BUTTON_Y, BUTTON_L, BUTTON_R};
constexpr int MAPPED_BUTTONS = static_cast<int>(std::size(MAPPABLE));

struct Buttons {
    uint8_t KeyShadow[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool DirectionHeld[8] = {};
    bool StartHeld = false, LHeld = false, RHeld = false;
    bool TriggerHeld[2] = {};  // A and B in joystick mode: triggers A and B of port 1
    uint8_t PadDirections = 0; // a game controller's STICK_ bits: stick in bits 0-3, hat in 4-7
    uint8_t StickKeys = 0;     // STICK_ bits whose cursor keys the stick holds down
    OnScreenKeyboard Osk;      // opened and closed with X
    int DiskIndexA = 0, DiskIndexB = 0;
    bool SoundPaused = false;
    int MixerVolume = 70;  // percent, 0 to 120; reaches the mixer only by the volume buttons
    int CpuSpeedIndex = 2; // 0: 133 MHz, 1: 166 MHz, 2: 200 MHz (the clock at program start)
    // The MSX key (MsxKeyId) that each of MAPPABLE presses alone, in place of its usual one;
    // -1 for the usual. The game's mapping, read at each start.
    int8_t Mapped[MAPPED_BUTTONS] = {-1, -1, -1, -1, -1, -1};
    // A state save or load asked for by the buttons, carried out once the line's work is done
    // (ServeStateCommand): a state taken in the middle of the poll's line would resume without
    // the rest of that line's work.
    enum : uint8_t { STATE_NONE, STATE_SAVE, STATE_LOAD } StateRequest = STATE_NONE;
    // The menu's slot (0 to 9) the request is for; -1 for the quick commands' state file.
    int8_t StateSlot = -1;

    // Presses and releases from a script (the headless runner, tests). The poll takes them
    // before SDL's queue and handles them exactly like real ones.
    std::deque<ButtonEvent> Script;
    std::deque<ScheduledButton> Schedule; // by frame; moved into Script when due
    bool ReadSdlEvents = false;           // SDL's event queue is live (set by platform start-up)
    bool KeysStandIn = false;             // the host keyboard is there (desktop)
    bool KeysAreButtons = false;          // host keys stand in for the buttons, not MSX keys
    bool PadTriggers = false; // joystick 0 is a game controller: buttons 0, 1 fire (desktop)
};

// Start values of the button state (platform start-up); the volume, clock and sound-pause
// state carries over, being the program's and not the run's.
void ResetButtons(Buttons& b);

// The poll: takes every queued event (SDL's quit event sets ExitRequest), derives the cursor
// keys from the stick, then copies KeyShadow into the keyboard matrix.
void PollButtons(Machine& m);

// Takes every press and release due: the script's, then SDL's queue (whose quit event sets
// ExitRequest), each handled at once. The poll and the menu's frames read the buttons this way.
void TakeButtonEvents(Machine& m);

// Carries out the state save or load the buttons asked for, with its message; false when none
// was asked for. The run calls it between two ticks of the scanline loop, where a state file
// holds the whole machine.
bool ServeStateCommand(Machine& m);

// One press or release with its quick command.
void HandleButton(Machine& m, int button, bool down);

// The stick's directions as joystick lines: the bits of PSG register 14 (0 = up, 1 = down,
// 2 = left, 3 = right), here 1 for held. Up-left, for one, gives up and left, but only left
// while left is held too, so that sliding the thumb from a diagonal to a straight direction
// never shows a third direction.
enum : uint8_t { STICK_UP = 0x01, STICK_DOWN = 0x02, STICK_LEFT = 0x04, STICK_RIGHT = 0x08 };
uint8_t StickDirections(const Buttons& b);

// In joystick mode the stick and triggers set the lines of joystick port 1 (0 = pressed);
// otherwise the stick presses the cursor keys and port 1 is idle.
void UpdateJoystickPort(Machine& m);

// The cursor keys that the stick presses, given its directions (StickDirections).
void UpdateCursorKeys(Buttons& b, uint8_t directions);

// Schedules a scripted press written as FRAME:BUTTON[+BUTTON...][:N]: the buttons are pressed
// in the order written in the poll of frame FRAME and released together N frames later
// (default 2). False, with nothing scheduled, when the text is not such a press.
bool SchedulePress(Buttons& b, const char* text);

// Schedules scripted MSX key presses written as FRAME:KEY[+KEY...][:N], with the key names
// of MsxKeyByName; otherwise like SchedulePress.
bool ScheduleKeys(Buttons& b, const char* text);

// Presses or releases an MSX key in KeyShadow: the one way in for the host keyboard, the
// on-screen keyboard and scripts. The MSX sees it from the end of the next poll on.
void PressMsxKey(Buttons& b, int key, bool down);

// Message texts of the quick commands.
const char* CpuClockMessage(int cpuSpeedIndex);
int CpuClockCode(int cpuSpeedIndex);
std::string VolumeMessage(int mixerVolume);
