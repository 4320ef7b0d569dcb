#include "handheld/desktop.h"

#include <SDL.h>

#include "handheld/buttons.h"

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

} // namespace

const KeyMapEntry* KeyMap(int* count) {
    *count = static_cast<int>(sizeof(KEY_MAP) / sizeof(KEY_MAP[0]));
    return KEY_MAP;
}

int KeyToButton(int key) {
    for (const KeyMapEntry& e : KEY_MAP)
        if (e.key == key) return e.button;
    return -1;
}
