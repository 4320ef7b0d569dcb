#include "handheld/buttons.h"

#ifndef KIVO_LIBRETRO
#include <SDL.h>
#endif

#include <cstring>
#include <vector>

#include "core/machine.h"
#include "core/state.h"
#include "handheld/desktop.h"
#include "handheld/keyboard.h"
#include "handheld/menu.h"
#include "handheld/platform.h"
#include "media/disk.h"
#include "video/present.h"

namespace {

// The two letter and digit keys that buttons press.
constexpr int KEY_1 = MSX_KEY_0 + 1;
constexpr int KEY_M = MSX_KEY_A + ('m' - 'a');

// Changes only the shadow matrix; the machine sees the key when PollButtons next copies the rows.
void Press(Buttons& b, int key) {
    SetMsxKey(b.KeyShadow, key, true);
}
void Release(Buttons& b, int key) {
    SetMsxKey(b.KeyShadow, key, false);
}

// The order is the button numbering: ButtonName indexes this table and ButtonByName returns a
// position in it. The eight stick directions must stay first, since the code tests for them with
// `button < 8`.
constexpr const char* BUTTON_NAMES[BUTTON_COUNT] = {
    "up", "upleft", "left", "downleft", "down", "downright", "right", "upright", "start", "select",
    "l",  "r",      "a",    "b",        "x",    "y",         "volup", "voldown", "click",
};

void Show(Machine& m, std::string text) {
    ShowMessage(m.front.present, std::move(text));
}

std::string Format(const char* head, const std::string& middle, const char* tail) {
    return std::string(head) + middle + tail;
}

// Next image of a drive's list: the position wraps at 32 names and at the list's end.
void NextDisk(Machine& m, int drive) {
    Buttons& b = m.front.buttons;
    const char* const* list = drive == 0 ? m.settings.DiskListA : m.settings.DiskListB;
    int& index = drive == 0 ? b.DiskIndexA : b.DiskIndexB;
    index = (index + 1) % MAX_DISKS;
    // A null entry ends the list, so with three images the index goes 0, 1, 2, then finds null at
    // 3 and returns to 0.
    if (!list[index]) index = 0;
    // With no images at all even entry 0 is null; an empty name stands in because Format builds a
    // std::string from it, which must not be given null.
    const char* name = list[index] ? list[index] : "";
    ChangeDisk(m.disks, drive, name);
    Show(m, Format(drive == 0 ? "\n Disk A: " : "\n Disk B: ", name, " \n\n"));
}

void StepCpuClock(Machine& m, int delta) {
    Buttons& b = m.front.buttons;
    int next = b.CpuSpeedIndex + delta;
    // A step past either end is dropped, but the message is still shown, so the user sees the
    // speed that stays in force.
    if (next >= 0 && next <= 2) {
        b.CpuSpeedIndex = next;
        SetCpuClock(m.front, CpuClockCode(next));
    }
    Show(m, CpuClockMessage(b.CpuSpeedIndex));
}

void StepVolume(Machine& m, int delta) {
    Buttons& b = m.front.buttons;
    int next = b.MixerVolume + delta;
    // A step that would leave the range is ignored rather than cut to the limit, so the volume
    // moves only in whole steps.
    if (next >= 0 && next <= MAX_VOLUME) b.MixerVolume = next;
    ApplyMixerVolume(b.MixerVolume);
    Show(m, VolumeMessage(b.MixerVolume));
}

void StepFilter(Machine& m, int delta) {
    // The setting is unsigned: the test for above 0 has to come before the decrement, or a step
    // down from 0 would wrap to a huge number. The filter stays within 0 to 5 if it starts there.
    uint32_t& filter = m.settings.LineFilter;
    if (delta > 0 && filter < 5) ++filter;
    if (delta < 0 && filter > 0) --filter;
    Show(m, FilterMessage(filter));
    if (m.front.present.FrameBuffer) ClearOddLines(m.front.present.FrameBuffer);
}

// The quick save is the menu's slot 0, with the picture of the moment; the libretro front end
// keeps its own states and pictures.
bool QuickSave(Machine& m, const char* name) {
#ifdef KIVO_LIBRETRO
    return SaveState(m, name);
#else
    (void)name;
    return SaveSlot(m, 0);
#endif
}

} // namespace

bool ServeStateCommand(Machine& m) {
    const auto request = m.front.buttons.StateRequest;
    const int slot = m.front.buttons.StateSlot;
    m.front.buttons.StateRequest = Buttons::STATE_NONE;
    m.front.buttons.StateSlot = -1;
    const char* name = m.settings.StateName;
    if (request == Buttons::STATE_NONE || !name) return false;
    const bool load = request == Buttons::STATE_LOAD;
    // A save or load that failed says so: a user who reads "saved" trusts the file and may
    // quit, losing the game.
    bool ok = false;
#ifndef KIVO_LIBRETRO
    if (slot >= 0) ok = load ? LoadSlot(m, slot) : SaveSlot(m, slot); // one of the menu's slots
#endif
    if (slot < 0) ok = load ? LoadState(m, name) : QuickSave(m, name);
    const char* done = load ? (ok ? " loaded \n\n" : " not loaded \n\n")
                            : (ok ? " saved \n\n" : " not saved \n\n");
    if (slot >= 0) {
        Show(m, Format("\n Slot ", std::to_string(slot), done));
        return true;
    }
    // The screen holds MessageColumns characters a line: a long name gives up its beginning
    // (the folder, most often) so that the verdict stays in sight (the space after it may go).
    constexpr const char* HEAD = "\n State ";
    const size_t room = MessageColumns - (std::strlen(HEAD) - 1) - (std::strlen(done) - 3);
    std::string shown = name;
    if (shown.size() > room) shown = "..." + shown.substr(shown.size() - (room - 3));
    Show(m, Format(HEAD, shown, done));
    return true;
}

namespace {

void StateCommand(Machine& m, bool load) {
    if (!m.settings.StateName) return;
    m.front.buttons.StateRequest = load ? Buttons::STATE_LOAD : Buttons::STATE_SAVE;
}

// The steps of the stick's eight buttons on the on-screen keyboard.
constexpr int STICK_DX[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Both tables run counterclockwise from up, in button order, with y growing downward: button 1,
// up-left, gives (-1, -1) and button 5, down-right, gives (1, 1).
constexpr int STICK_DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

uint8_t OskButton(int button) {
    return button == BUTTON_A ? OSK_BUTTON_A : OSK_BUTTON_B;
}

// While the on-screen keyboard is open the stick moves its highlight, A and B type, X closes
// it and every other press goes nowhere.
void PressedOnKeyboard(Machine& m, int button) {
    Buttons& b = m.front.buttons;
    if (button < 8)
        OskMove(b.Osk, STICK_DX[button], STICK_DY[button]);
    else if (button == BUTTON_A || button == BUTTON_B)
        OskPress(b.Osk, b.KeyShadow, OskButton(button), true);
    else if (button == BUTTON_X)
        OskClose(b.Osk, b.KeyShadow);
}

// The key a face or shoulder button presses alone when the game's mapping gives it one, or -1.
int MappedKey(const Buttons& b, int button) {
    for (int i = 0; i < MAPPED_BUTTONS; ++i)
        if (MAPPABLE[i] == button) return b.Mapped[i];
    return -1;
}

void OpenKeyboard(Buttons& b) {
    // What the stick and fire buttons held goes up: the game hears nothing while it is open.
    for (bool& held : b.DirectionHeld) held = false;
    // The flags cleared here reach the cursor keys or the joystick port at the next
    // UpdateJoystickPort. The later release of a button still held then just clears a flag that is
    // already false.
    b.TriggerHeld[0] = b.TriggerHeld[1] = false;
    b.Osk.Open = true;
}

void Pressed(Machine& m, int button) {
    Buttons& b = m.front.buttons;
    const int mapped = MappedKey(b, button);
    if (button == BUTTON_START) b.StartHeld = true;
    if (button == BUTTON_L) b.LHeld = true;
    if (button == BUTTON_R) b.RHeld = true;
    if (b.Osk.Open) {
        PressedOnKeyboard(m, button);
        return;
    }

    if (button < 8) {
        b.DirectionHeld[button] = true;
        return;
    }
    switch (button) {
    case BUTTON_START: Press(b, MSX_KEY_F1); break;
    case BUTTON_SELECT:
        if (b.StartHeld) {
            m.settings.StereoMode = m.settings.StereoMode ? 0 : 1;
            Show(m, m.settings.StereoMode ? "\n Stereo \n\n" : "\n Mono \n\n");
        } else if (b.SoundPaused) {
            Show(m, "\n Sound ON \n\n");
            PauseSound(m.sound, false);
            b.SoundPaused = false;
        } else {
            Show(m, "\n Sound OFF \n\n");
            PauseSound(m.sound, true);
            b.SoundPaused = true;
        }
        Press(b, MSX_KEY_TAB);
        break;
    case BUTTON_L:
        if (b.StartHeld && !b.RHeld)
            StepCpuClock(m, +1);
        else
            Press(b, mapped >= 0 ? mapped : KEY_1);
        break;
    case BUTTON_R:
        if (b.StartHeld && !b.LHeld)
            StepCpuClock(m, -1);
        else if (mapped >= 0)
            Press(b, mapped);
        break;
    case BUTTON_A:
    case BUTTON_B:
        if (b.RHeld)
            NextDisk(m, button == BUTTON_A ? 0 : 1);
        else if (mapped >= 0)
            Press(b, mapped);
        else if (m.settings.JoystickMode)
            b.TriggerHeld[button == BUTTON_A ? 0 : 1] = true;
        else
            Press(b, MSX_KEY_SPACE);
        break;
    case BUTTON_Y:
        if (b.LHeld && b.RHeld)
            StateCommand(m, true);
        else if (b.LHeld)
            StateCommand(m, false);
        else
            Press(b, mapped >= 0 ? mapped : KEY_M);
        break;
    case BUTTON_VOLUP:
    case BUTTON_VOLDOWN: {
        int delta = button == BUTTON_VOLUP ? +1 : -1;
        if (b.StartHeld)
            StepFilter(m, delta);
        else
            StepVolume(m, delta * VOLUME_STEP);
        break;
    }
    case BUTTON_CLICK:
        if (b.StartHeld) {
            m.ExitRequest = 1;
        } else if (b.RHeld) {
            m.settings.Autofire = m.settings.Autofire ? 0 : 1;
            Show(m, m.settings.Autofire ? "\n Autofire On \n\n" : "\n Autofire Off \n\n");
        } else {
#ifndef KIVO_LIBRETRO // the libretro front end has a menu of its own
            OpenMenu(m);
#endif
        }
        break;
    case BUTTON_X:
        if (b.StartHeld) {
            m.settings.JoystickMode = m.settings.JoystickMode ? 0 : 1;
            Show(m, m.settings.JoystickMode ? "\n Joystick On \n\n" : "\n Joystick Off \n\n");
        } else if (mapped >= 0) {
            Press(b, mapped);
        } else {
            OpenKeyboard(b);
        }
        break;
    default: break;
    }
}

// A release lets go of the key the button presses when used alone, also when its press was
// taken by a quick command.
void Released(Machine& m, int button) {
    Buttons& b = m.front.buttons;
    const int mapped = MappedKey(b, button);
    if (mapped >= 0) Release(b, mapped);
    if (button == BUTTON_A || button == BUTTON_B)
        OskPress(b.Osk, b.KeyShadow, OskButton(button), false);
    if (button < 8) {
        b.DirectionHeld[button] = false;
        return;
    }
    switch (button) {
    case BUTTON_START:
        b.StartHeld = false;
        Release(b, MSX_KEY_F1);
        break;
    case BUTTON_SELECT: Release(b, MSX_KEY_TAB); break;
    case BUTTON_L:
        b.LHeld = false;
        Release(b, KEY_1);
        break;
    case BUTTON_R: b.RHeld = false; break;
    case BUTTON_A:
    case BUTTON_B:
        Release(b, MSX_KEY_SPACE);
        b.TriggerHeld[button == BUTTON_A ? 0 : 1] = false;
        break;
    case BUTTON_Y: Release(b, KEY_M); break;
    default: break;
    }
}

} // namespace

const char* ButtonName(int button) {
    return button >= 0 && button < BUTTON_COUNT ? BUTTON_NAMES[button] : "";
}

int ButtonByName(const std::string& name) {
    for (int i = 0; i < BUTTON_COUNT; ++i)
        if (name == BUTTON_NAMES[i]) return i;
    return -1;
}

void ResetButtons(Buttons& b) {
    // All bits set means no key is held. The reset leaves the clock index, volume, sound pause and
    // scheduled events as they are.
    for (uint8_t& row : b.KeyShadow) row = 0xFF;
    for (bool& held : b.DirectionHeld) held = false;
    b.StartHeld = b.LHeld = b.RHeld = false;
    b.TriggerHeld[0] = b.TriggerHeld[1] = false;
    b.PadDirections = 0;
    b.StickKeys = 0;
    b.Osk = OnScreenKeyboard{};
    b.DiskIndexA = b.DiskIndexB = 0;
}

const char* CpuClockMessage(int cpuSpeedIndex) {
    static const char* const texts[3] = {"\n 133 MHz \n\n", "\n 166 MHz \n\n", "\n 200 MHz \n\n"};
    return texts[cpuSpeedIndex < 0 ? 0 : cpuSpeedIndex > 2 ? 2 : cpuSpeedIndex];
}

int CpuClockCode(int cpuSpeedIndex) {
    static const int codes[3] = {CPU_CLOCK_133, CPU_CLOCK_166, CPU_CLOCK_200};
    // Same order and same clamping as the texts in CpuClockMessage, so the speed shown and the
    // speed set agree for one index.
    return codes[cpuSpeedIndex < 0 ? 0 : cpuSpeedIndex > 2 ? 2 : cpuSpeedIndex];
}

std::string VolumeMessage(int mixerVolume) {
    // Integer division rounds down to a whole step: if the step were 10, a volume of 25 would read
    // 20, and anything under 10 would read as the minimum.
    int index = mixerVolume / VOLUME_STEP;
    if (index <= 0) return "\n Vol Min \n\n";
    if (index >= MAX_VOLUME / VOLUME_STEP) return "\n Vol Max \n\n";
    return "\n Vol " + std::to_string(index * VOLUME_STEP) + " \n\n";
}

namespace {

bool ParseNumber(const std::string& text, int64_t max, int64_t& out) {
    // Twelve digits cannot overflow 64 bits, so the limit can be checked after the loop. `out` is
    // written only on success, which lets callers preset a default.
    if (text.empty() || text.size() > 12) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

// Keeps the schedule sorted by frame, which PollButtons relies on when it looks only at the front
// entry.
void Insert(Buttons& b, int64_t frame, ButtonEvent e) {
    // After every entry due at the same frame or earlier, so that presses keep their order.
    auto at = b.Schedule.begin();
    while (at != b.Schedule.end() && at->frame <= frame) ++at;
    b.Schedule.insert(at, ScheduledButton{frame, e});
}

} // namespace

namespace {

// FRAME:NAME[+NAME...][:N], each name looked up by `lookup` (-1: unknown).
bool ScheduleText(Buttons& b, const char* text, bool msxKey, int (*lookup)(const std::string&)) {
    if (!text) return false;
    std::string s = text;
    size_t c1 = s.find(':');
    if (c1 == std::string::npos) return false;
    size_t c2 = s.find(':', c1 + 1);
    // For example "120:a+b:5" presses A and B at frame 120 and releases them at 125; without the
    // last field the release comes 2 frames after the press.
    int64_t frame = 0, frames = 2;
    if (!ParseNumber(s.substr(0, c1), 100000000, frame)) return false;
    std::string list = s.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (c2 != std::string::npos &&
        (!ParseNumber(s.substr(c2 + 1), 100000000, frames) || frames < 1))
        return false;
    // Every name is looked up before anything is inserted, so a text with one unknown name leaves
    // the schedule unchanged.
    std::vector<int> items;
    size_t start = 0;
    while (true) {
        size_t plus = list.find('+', start);
        int item = lookup(list.substr(start, plus == std::string::npos ? plus : plus - start));
        if (item < 0) return false;
        items.push_back(item);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    for (int item : items) Insert(b, frame, {static_cast<uint8_t>(item), true, msxKey});
    for (int item : items) Insert(b, frame + frames, {static_cast<uint8_t>(item), false, msxKey});
    return true;
}

int KeyByName(const std::string& name) {
    return MsxKeyByName(name.c_str());
}

} // namespace

bool SchedulePress(Buttons& b, const char* text) {
    return ScheduleText(b, text, false, ButtonByName);
}

bool ScheduleKeys(Buttons& b, const char* text) {
    return ScheduleText(b, text, true, KeyByName);
}

void PressMsxKey(Buttons& b, int key, bool down) {
    SetMsxKey(b.KeyShadow, key, down);
}

void HandleButton(Machine& m, int button, bool down) {
    if (button < 0 || button >= BUTTON_COUNT) return;
#ifndef KIVO_LIBRETRO
    // While the menu is open every button is the menu's.
    if (m.front.menu.Open) {
        if (down)
            MenuPress(m, button);
        else
            MenuRelease(m, button);
        return;
    }
#endif
    if (down)
        Pressed(m, button);
    else
        Released(m, button);
}

uint8_t StickDirections(const Buttons& b) {
    const bool* d = b.DirectionHeld;
    const bool u = d[BUTTON_UP], ul = d[BUTTON_UPLEFT], l = d[BUTTON_LEFT];
    const bool dl = d[BUTTON_DOWNLEFT], dn = d[BUTTON_DOWN], dr = d[BUTTON_DOWNRIGHT];
    const bool r = d[BUTTON_RIGHT], ur = d[BUTTON_UPRIGHT];
    // The low four bits come from the controller's axes and the high four from its hat; folding
    // them together lets either one hold a direction.
    uint8_t dirs = (b.PadDirections | b.PadDirections >> 4) & 0x0F;
    // A diagonal alone gives both its directions, but a straight button held beside it wins:
    // up-left alone is up and left, while up-left with left is left only.
    if (u || (ul && !l) || (ur && !r)) dirs |= STICK_UP;
    if (dn || (dl && !l) || (dr && !r)) dirs |= STICK_DOWN;
    if (l || (ul && !u) || (dl && !dn)) dirs |= STICK_LEFT;
    if (r || (ur && !u) || (dr && !dn)) dirs |= STICK_RIGHT;
    return dirs;
}

void UpdateCursorKeys(Buttons& b, uint8_t dirs) {
    // Only changes of the stick press or release cursor keys, so that a cursor key typed on a
    // keyboard is not let go at the next poll.
    static constexpr int KEYS[4] = {MSX_KEY_UP, MSX_KEY_DOWN, MSX_KEY_LEFT, MSX_KEY_RIGHT};
    // Going from up (1) to up and right (9) leaves 8 as the changed bit, so only the right key is
    // touched. KEYS must therefore follow the bit order of the STICK values.
    const uint8_t changed = dirs ^ b.StickKeys;
    for (int i = 0; i < 4; ++i)
        if (changed & (1 << i)) SetMsxKey(b.KeyShadow, KEYS[i], dirs & (1 << i));
    b.StickKeys = dirs;
}

void UpdateJoystickPort(Machine& m) {
    Buttons& b = m.front.buttons;
    if (!m.settings.JoystickMode) {
        UpdateCursorKeys(b, StickDirections(b));
        m.JoystickPort1 = 0x3F;
        return;
    }
    // Passing no directions lets go of cursor keys the stick was holding when joystick mode was
    // switched on.
    UpdateCursorKeys(b, 0);
    uint8_t lines = StickDirections(b);
    if (b.TriggerHeld[0]) lines |= 0x10;
    if (b.TriggerHeld[1]) lines |= 0x20;
    // The port lines are active low: up with the first trigger is 0x11, which becomes 0x2E, and
    // 0x3F means nothing is held.
    m.JoystickPort1 = static_cast<uint8_t>(~lines & 0x3F);
}

#ifndef KIVO_LIBRETRO
// What SDL's queue brings: host keys, a game controller, focus loss.
namespace {

void LetGoOfEverything(Machine& m) {
    Buttons& b = m.front.buttons;
    OskLetGo(b.Osk, b.KeyShadow);
    for (int button = 0; button < BUTTON_COUNT; ++button) HandleButton(m, button, false);
    for (uint8_t& row : b.KeyShadow) row = 0xFF;
    b.StickKeys = 0;
    b.PadDirections = 0;
}

// A host key types its MSX key, or stands in for its button; F12 switches between the two.
void HostKey(Machine& m, int key, bool down) {
    Buttons& b = m.front.buttons;
    if (key == MENU_KEY) {
        if (!down) return;
        if (m.front.menu.Open)
            CloseMenu(m);
        else
            OpenMenu(m);
    } else if (key == KEYS_SWITCH_KEY) {
        if (!down) return;
        LetGoOfEverything(m);
        b.KeysAreButtons = !b.KeysAreButtons;
        Show(m, b.KeysAreButtons ? "\n Keys: handheld buttons \n\n" : "\n Keys: MSX keyboard \n\n");
    } else if (m.front.menu.Open) {
        // The menu takes the keys as the buttons they stand in for, and Return and Escape as
        // a desktop user expects them.
        const int button = key == SDLK_RETURN   ? BUTTON_A
                           : key == SDLK_ESCAPE ? BUTTON_B
                                                : KeyToButton(key);
        HandleButton(m, button, down);
    } else if (b.KeysAreButtons) {
        HandleButton(m, KeyToButton(key), down);
    } else {
        PressMsxKey(b, HostKeyToMsxKey(key), down);
    }
}

// Joystick 0's buttons are the handheld's by number. A desktop game controller's first two
// are its fire buttons, though: in joystick mode they are the triggers.
void PadButton(Machine& m, int button, bool down) {
    Buttons& b = m.front.buttons;
    if (b.PadTriggers && button < 2) {
        // Done without asking for joystick mode, so a trigger does not stick when the mode is
        // switched off while it is held. The release then goes on to HandleButton as well.
        if (!down) b.TriggerHeld[button] = false;
        if (down && m.settings.JoystickMode) {
            b.TriggerHeld[button] = true;
            return;
        }
    }
    HandleButton(m, button, down);
}

#if !KIVO_HANDHELD
// A game controller's stick (axes 0 and 1) and hat move the stick like its buttons do; half
// way out counts as held.
constexpr int AXIS_THRESHOLD = 16384;

void PadAxis(Buttons& b, int axis, int value) {
    const uint8_t low = axis == 0 ? STICK_LEFT : STICK_UP;
    const uint8_t high = axis == 0 ? STICK_RIGHT : STICK_DOWN;
    // Both directions of the axis are cleared first, so a return to the centre or a swing straight
    // across drops the old one. The other axis and the hat keep their bits.
    b.PadDirections &= static_cast<uint8_t>(~(low | high));
    if (value <= -AXIS_THRESHOLD) b.PadDirections |= low;
    if (value >= AXIS_THRESHOLD) b.PadDirections |= high;
}

void PadHat(Buttons& b, int value) {
    uint8_t hat = 0;
    if (value & SDL_HAT_UP) hat |= STICK_UP;
    if (value & SDL_HAT_DOWN) hat |= STICK_DOWN;
    if (value & SDL_HAT_LEFT) hat |= STICK_LEFT;
    if (value & SDL_HAT_RIGHT) hat |= STICK_RIGHT;
    // The hat has its own four bits, so a centred stick reporting its axis does not cancel it: up
    // and right, 0x09, is stored as 0x90.
    b.PadDirections = static_cast<uint8_t>((b.PadDirections & 0x0F) | hat << 4);
}
#endif

} // namespace
#endif

void TakeButtonEvents(Machine& m) {
    Buttons& b = m.front.buttons;
    while (!b.Schedule.empty() && b.Schedule.front().frame <= m.FramesRun) {
        b.Script.push_back(b.Schedule.front().event);
        b.Schedule.pop_front();
    }
    while (!b.Script.empty()) {
        ButtonEvent e = b.Script.front();
        b.Script.pop_front();
        if (e.msxKey)
            PressMsxKey(b, e.button, e.down);
        else
            HandleButton(m, e.button, e.down);
    }
#ifndef KIVO_LIBRETRO
    if (b.ReadSdlEvents) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT: m.ExitRequest = 1; break;
            case SDL_JOYBUTTONDOWN:
            case SDL_JOYBUTTONUP:
                if (event.jbutton.which == 0)
                    PadButton(m, event.jbutton.button, event.type == SDL_JOYBUTTONDOWN);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (b.KeysStandIn) HostKey(m, event.key.keysym.sym, event.type == SDL_KEYDOWN);
                break;
#if !KIVO_HANDHELD
            // The handheld's stick is buttons; a desktop controller's is axes or a hat.
            case SDL_JOYAXISMOTION:
                if (event.jaxis.which == 0 && event.jaxis.axis < 2)
                    PadAxis(b, event.jaxis.axis, event.jaxis.value);
                break;
            case SDL_JOYHATMOTION:
                if (event.jhat.which == 0 && event.jhat.hat == 0) PadHat(b, event.jhat.value);
                break;
#endif
            case SDL_ACTIVEEVENT:
                // A window that loses the keyboard never hears of the keys let go meanwhile:
                // let go of every button and key then, so that none stays pressed.
                if (b.KeysStandIn && (event.active.state & SDL_APPINPUTFOCUS) && !event.active.gain)
                    LetGoOfEverything(m);
                break;
            default: break; // mouse; on the handheld, joystick axes
            }
        }
    }
#endif
}

void PollButtons(Machine& m) {
    Buttons& b = m.front.buttons;
    TakeButtonEvents(m);
    // The menu runs its own frames here, with the machine standing still in this poll.
#ifndef KIVO_LIBRETRO
    if (m.front.menu.Open || m.front.menu.BrowseWhenEmpty) RunMenu(m);
#endif
    UpdateJoystickPort(m);
    for (int row = 0; row < 16; ++row) m.ppi.KeyMatrix[row] = b.KeyShadow[row];
}
