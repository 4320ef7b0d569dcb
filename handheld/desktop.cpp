/*
 * Holds the two desktop key tables, one from host keys to handheld buttons and one from host keys
 * to MSX keys, and searches them in order for the first entry with the key asked for. The same key
 * may stand in both with different meanings: Tab is SELECT in the first and the MSX TAB key in the
 * second. The caller decides by its own mode which lookup to use. F11 and F12 stand in neither
 * table, so both lookups give -1 for them and they stay free for the menu and the mode switch.
 */
#include "handheld/desktop.h"

#include <SDL.h>

#include "handheld/buttons.h"
#include "handheld/keyboard.h"

namespace {

// Arrow keys give the four straight directions, and pressing two of them gives a diagonal the
// way the stick's two neighbouring contacts do; the keypad adds the diagonals as keys of their
// own. Letters carry the button's name where the button has one.
constexpr KeyMapEntry KEY_MAP[] = {
    {SDLK_UP, BUTTON_UP, "Up arrow, keypad 8"},
    {SDLK_KP8, BUTTON_UP, nullptr},
    {SDLK_KP7, BUTTON_UPLEFT, "Keypad 7, Home"},
    {SDLK_HOME, BUTTON_UPLEFT, nullptr},
    {SDLK_LEFT, BUTTON_LEFT, "Left arrow, keypad 4"},
    {SDLK_KP4, BUTTON_LEFT, nullptr},
    {SDLK_KP1, BUTTON_DOWNLEFT, "Keypad 1, End"},
    {SDLK_END, BUTTON_DOWNLEFT, nullptr},
    {SDLK_DOWN, BUTTON_DOWN, "Down arrow, keypad 2"},
    {SDLK_KP2, BUTTON_DOWN, nullptr},
    {SDLK_KP3, BUTTON_DOWNRIGHT, "Keypad 3, Page Down"},
    {SDLK_PAGEDOWN, BUTTON_DOWNRIGHT, nullptr},
    {SDLK_RIGHT, BUTTON_RIGHT, "Right arrow, keypad 6"},
    {SDLK_KP6, BUTTON_RIGHT, nullptr},
    {SDLK_KP9, BUTTON_UPRIGHT, "Keypad 9, Page Up"},
    {SDLK_PAGEUP, BUTTON_UPRIGHT, nullptr},
    {SDLK_RETURN, BUTTON_START, "Return"},
    {SDLK_TAB, BUTTON_SELECT, "Tab"},
    {SDLK_l, BUTTON_L, "L, left Shift"},
    {SDLK_LSHIFT, BUTTON_L, nullptr},
    {SDLK_r, BUTTON_R, "R, right Shift"},
    {SDLK_RSHIFT, BUTTON_R, nullptr},
    {SDLK_a, BUTTON_A, "A"},
    {SDLK_b, BUTTON_B, "B, Space"},
    {SDLK_SPACE, BUTTON_B, nullptr},
    {SDLK_x, BUTTON_X, "X"},
    {SDLK_y, BUTTON_Y, "Y"},
    {SDLK_EQUALS, BUTTON_VOLUP, "= (+), keypad +"},
    {SDLK_PLUS, BUTTON_VOLUP, nullptr},
    {SDLK_KP_PLUS, BUTTON_VOLUP, nullptr},
    {SDLK_MINUS, BUTTON_VOLDOWN, "-, keypad -"},
    {SDLK_KP_MINUS, BUTTON_VOLDOWN, nullptr},
    {SDLK_c, BUTTON_CLICK, "C, keypad 5"},
    {SDLK_KP5, BUTTON_CLICK, nullptr},
};

// The header writes these two keys as plain numbers so that it need not include SDL.h. Should
// SDL's numbers differ, the build stops here instead of the keys going dead.
static_assert(SDLK_F12 == KEYS_SWITCH_KEY);
static_assert(SDLK_F11 == MENU_KEY);

// A key's own name for the MSX keys a PC has too; Alt, AltGr and F7 to F10 for those it lacks.
constexpr HostKeyEntry HOST_KEY_MAP[] = {
    {SDLK_0, MSX_KEY_0, "0"},
    {SDLK_1, MSX_KEY_0 + 1, "1"},
    {SDLK_2, MSX_KEY_0 + 2, "2"},
    {SDLK_3, MSX_KEY_0 + 3, "3"},
    {SDLK_4, MSX_KEY_0 + 4, "4"},
    {SDLK_5, MSX_KEY_0 + 5, "5"},
    {SDLK_6, MSX_KEY_0 + 6, "6"},
    {SDLK_7, MSX_KEY_0 + 7, "7"},
    {SDLK_8, MSX_KEY_8, "8"},
    {SDLK_9, MSX_KEY_9, "9"},
    {SDLK_MINUS, MSX_KEY_MINUS, "-"},
    {SDLK_EQUALS, MSX_KEY_EQUALS, "="},
    {SDLK_BACKSLASH, MSX_KEY_BACKSLASH, "\\"},
    {SDLK_LEFTBRACKET, MSX_KEY_LBRACKET, "["},
    {SDLK_RIGHTBRACKET, MSX_KEY_RBRACKET, "]"},
    {SDLK_SEMICOLON, MSX_KEY_SEMICOLON, ";"},
    {SDLK_QUOTE, MSX_KEY_QUOTE, "'"},
    {SDLK_BACKQUOTE, MSX_KEY_BACKQUOTE, "`"},
    {SDLK_COMMA, MSX_KEY_COMMA, ","},
    {SDLK_PERIOD, MSX_KEY_PERIOD, "."},
    {SDLK_SLASH, MSX_KEY_SLASH, "/"},
    {SDLK_F9, MSX_KEY_DEAD, "F9"},
    {SDLK_LSHIFT, MSX_KEY_SHIFT, "Shift (both)"},
    {SDLK_RSHIFT, MSX_KEY_SHIFT, nullptr},
    {SDLK_LCTRL, MSX_KEY_CTRL, "Ctrl (both)"},
    {SDLK_RCTRL, MSX_KEY_CTRL, nullptr},
    {SDLK_LALT, MSX_KEY_GRAPH, "left Alt"},
    {SDLK_CAPSLOCK, MSX_KEY_CAPS, "Caps Lock"},
    {SDLK_RALT, MSX_KEY_CODE, "right Alt (AltGr)"},
    {SDLK_MODE, MSX_KEY_CODE, nullptr},
    {SDLK_F1, MSX_KEY_F1, "F1"},
    {SDLK_F2, MSX_KEY_F2, "F2"},
    {SDLK_F3, MSX_KEY_F3, "F3"},
    {SDLK_F4, MSX_KEY_F4, "F4"},
    {SDLK_F5, MSX_KEY_F5, "F5"},
    {SDLK_ESCAPE, MSX_KEY_ESC, "Escape"},
    {SDLK_TAB, MSX_KEY_TAB, "Tab"},
    {SDLK_F8, MSX_KEY_STOP, "F8, Pause"},
    {SDLK_PAUSE, MSX_KEY_STOP, nullptr},
    {SDLK_BACKSPACE, MSX_KEY_BS, "Backspace"},
    {SDLK_F7, MSX_KEY_SELECT, "F7"},
    {SDLK_RETURN, MSX_KEY_RETURN, "Return, keypad Enter"},
    {SDLK_KP_ENTER, MSX_KEY_RETURN, nullptr},
    {SDLK_SPACE, MSX_KEY_SPACE, "Space"},
    {SDLK_HOME, MSX_KEY_HOME, "Home"},
    {SDLK_INSERT, MSX_KEY_INS, "Insert"},
    {SDLK_DELETE, MSX_KEY_DEL, "Delete"},
    {SDLK_LEFT, MSX_KEY_LEFT, "Left arrow"},
    {SDLK_UP, MSX_KEY_UP, "Up arrow"},
    {SDLK_DOWN, MSX_KEY_DOWN, "Down arrow"},
    {SDLK_RIGHT, MSX_KEY_RIGHT, "Right arrow"},
    {SDLK_KP_MULTIPLY, MSX_KEY_KP_MULTIPLY, "keypad *"},
    {SDLK_KP_PLUS, MSX_KEY_KP_PLUS, "keypad +"},
    {SDLK_KP_DIVIDE, MSX_KEY_KP_DIVIDE, "keypad /"},
    {SDLK_KP0, MSX_KEY_KP_0, "keypad 0"},
    {SDLK_KP1, MSX_KEY_KP_0 + 1, "keypad 1"},
    {SDLK_KP2, MSX_KEY_KP_0 + 2, "keypad 2"},
    {SDLK_KP3, MSX_KEY_KP_0 + 3, "keypad 3"},
    {SDLK_KP4, MSX_KEY_KP_0 + 4, "keypad 4"},
    {SDLK_KP5, MSX_KEY_KP_0 + 5, "keypad 5"},
    {SDLK_KP6, MSX_KEY_KP_0 + 6, "keypad 6"},
    {SDLK_KP7, MSX_KEY_KP_0 + 7, "keypad 7"},
    {SDLK_KP8, MSX_KEY_KP_0 + 8, "keypad 8"},
    {SDLK_KP9, MSX_KEY_KP_0 + 9, "keypad 9"},
    {SDLK_KP_MINUS, MSX_KEY_KP_MINUS, "keypad -"},
    {SDLK_F10, MSX_KEY_KP_COMMA, "F10"},
    {SDLK_KP_PERIOD, MSX_KEY_KP_PERIOD, "keypad ."},
};

} // namespace

// Gives the table for listing, with its length in count, which must not be null. Letters are not
// in it, since HostKeyToMsxKey works them out, so a list made from it has to add them. An entry
// with a null name is a second key for the MSX key of an entry before it, whose name already
// covers both.
const HostKeyEntry* HostKeyMap(int* count) {
    *count = static_cast<int>(sizeof(HOST_KEY_MAP) / sizeof(HOST_KEY_MAP[0]));
    return HOST_KEY_MAP;
}

// Works because both SDL and MsxKeyId number the letters without gaps: SDLK_c gives 22 + 2 = 24,
// the MSX key C. A new entry for a letter in HOST_KEY_MAP would have no effect, as the range test
// answers first.
int HostKeyToMsxKey(int key) {
    // Letters are SDL's lower-case ASCII codes.
    if (key >= SDLK_a && key <= SDLK_z) return MSX_KEY_A + (key - SDLK_a);
    for (const HostKeyEntry& e : HOST_KEY_MAP)
        if (e.key == key) return e.msxKey;
    return -1;
}

// Several entries may share one button. The first of them carries the text for the documentation
// and the others a null name, so a reader of the table has to skip null names.
const KeyMapEntry* KeyMap(int* count) {
    *count = static_cast<int>(sizeof(KEY_MAP) / sizeof(KEY_MAP[0]));
    return KEY_MAP;
}

// The result is a button number from 0 up, BUTTON_UP being 0, so callers must test for -1 or for a
// negative value and not for zero.
int KeyToButton(int key) {
    for (const KeyMapEntry& e : KEY_MAP)
        if (e.key == key) return e.button;
    return -1;
}
