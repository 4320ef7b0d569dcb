// The desktop stand-in for what only the handheld has: host keys in place of the buttons and
// the window that replaces the full-screen surface.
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
