// The desktop stand-in for what only the handheld has: the host keyboard, which types MSX keys
// or, switched with F12, stands in for the buttons, and the window that replaces the
// full-screen surface.
#pragma once

#include <cstdint>

// The whole-number zoom of the desktop window over the 320 x 240 picture (a build may choose
// another with -DKIVO_WINDOW_SCALE=n).
#ifdef KIVO_WINDOW_SCALE
constexpr int DEFAULT_WINDOW_SCALE = KIVO_WINDOW_SCALE;
#else
constexpr int DEFAULT_WINDOW_SCALE = 2;
#endif

// One host key standing in for a button.
struct KeyMapEntry {
    int key;          // SDL 1.2 key symbol (SDLK_...)
    uint8_t button;   // Button number, 0 to 18
    const char* name; // how the key is written in the user's documentation
};

// The key map: every key that stands in for a button, one table for the program and the
// README alike.
const KeyMapEntry* KeyMap(int* count);

// The button a host key stands in for, or -1.
int KeyToButton(int key);

// One host key typing an MSX key (handheld/keyboard.h).
struct HostKeyEntry {
    int key;          // SDL 1.2 key symbol (SDLK_...)
    uint8_t msxKey;   // MsxKeyId
    const char* name; // the host key as the user's documentation writes it
};

// The host keyboard as the MSX keyboard: letters, digits and punctuation by their place on a
// US layout, the keys of the same name, and the chosen keys for the MSX keys a PC lacks.
const HostKeyEntry* HostKeyMap(int* count);

// The MSX key a host key types, or -1.
int HostKeyToMsxKey(int key);

// The host key that switches the keyboard between typing MSX keys and standing in for the
// handheld's buttons.
constexpr int KEYS_SWITCH_KEY = 293; // SDLK_F12
// The host key that opens and closes the menu, as the stick press does; no MSX key uses it.
constexpr int MENU_KEY = 292; // SDLK_F11
