// The MSX keyboard: every key of the international layout with its place in the keyboard
// matrix, and the names by which scripts and front ends call the keys.
//
// The matrix has one byte per row, a 0 bit for a pressed key. Rows 0 to 10 hold all 88 keys,
// eight to a row, so a key is known by its matrix position: key = row x 8 + bit. Row 0 holds
// the digits 0-7; row 1 8, 9, - = \ [ ] ;; row 2 ' ` , . / the dead key, A and B; rows 3-5 C
// to Z; row 6 SHIFT, CTRL, GRAPH, CAPS, CODE, F1-F3; row 7 F4, F5, ESC, TAB, STOP, BS, SELECT,
// RETURN; row 8 SPACE, HOME, INS, DEL and the cursor keys; rows 9 and 10 the numeric keypad.
//
// Every source of key presses (host keyboard, on-screen keyboard, scripts, other front ends)
// writes a 16-byte shadow of the matrix through SetMsxKey; the button poll copies the shadow
// into the matrix once per frame, so the MSX never sees a row change in mid-scan. Nothing here
// depends on SDL.
#pragma once

#include <cstdint>

enum MsxKeyId : uint8_t {
    MSX_KEY_0 = 0, // row 0: the digits 0-7 in bits 0-7
    MSX_KEY_8 = 8,
    MSX_KEY_9 = 9,
    MSX_KEY_MINUS = 10,
    MSX_KEY_EQUALS = 11,
    MSX_KEY_BACKSLASH = 12,
    MSX_KEY_LBRACKET = 13,
    MSX_KEY_RBRACKET = 14,
    MSX_KEY_SEMICOLON = 15,
    MSX_KEY_QUOTE = 16,
    MSX_KEY_BACKQUOTE = 17,
    MSX_KEY_COMMA = 18,
    MSX_KEY_PERIOD = 19,
    MSX_KEY_SLASH = 20,
    MSX_KEY_DEAD = 21,
    MSX_KEY_A = 22, // A to Z follow one another: MSX_KEY_A + n is the n-th letter
    MSX_KEY_Z = 47,
    MSX_KEY_SHIFT = 48,
    MSX_KEY_CTRL = 49,
    MSX_KEY_GRAPH = 50,
    MSX_KEY_CAPS = 51,
    MSX_KEY_CODE = 52,
    MSX_KEY_F1 = 53,
    MSX_KEY_F2 = 54,
    MSX_KEY_F3 = 55,
    MSX_KEY_F4 = 56,
    MSX_KEY_F5 = 57,
    MSX_KEY_ESC = 58,
    MSX_KEY_TAB = 59,
    MSX_KEY_STOP = 60,
    MSX_KEY_BS = 61,
    MSX_KEY_SELECT = 62,
    MSX_KEY_RETURN = 63,
    MSX_KEY_SPACE = 64,
    MSX_KEY_HOME = 65,
    MSX_KEY_INS = 66,
    MSX_KEY_DEL = 67,
    MSX_KEY_LEFT = 68,
    MSX_KEY_UP = 69,
    MSX_KEY_DOWN = 70,
    MSX_KEY_RIGHT = 71,
    MSX_KEY_KP_MULTIPLY = 72, // row 9: keypad * + / and 0-4
    MSX_KEY_KP_PLUS = 73,
    MSX_KEY_KP_DIVIDE = 74,
    MSX_KEY_KP_0 = 75,     // keypad 0-9 follow one another
    MSX_KEY_KP_MINUS = 85, // row 10: keypad 5-9, - , .
    MSX_KEY_KP_COMMA = 86,
    MSX_KEY_KP_PERIOD = 87,
    MSX_KEY_COUNT = 88,
};

constexpr int MsxKeyRow(int key) {
    return key >> 3;
}
constexpr uint8_t MsxKeyMask(int key) {
    return static_cast<uint8_t>(1u << (key & 7));
}

// The key's name as scripts write it: the letter or digit itself ("a", "7"), "f1" to "f5",
// "return", "esc", "tab", "space", "bs", "del", "ins", "home", "select", "stop", "shift",
// "ctrl", "graph", "code", "caps", "up", "down", "left", "right", the punctuation as words
// ("minus", "equals", "backslash", "lbracket", "rbracket", "semicolon", "quote", "backquote",
// "comma", "period", "slash", "dead") and the keypad as "kp0" to "kp9", "kpmultiply",
// "kpplus", "kpdivide", "kpminus", "kpcomma", "kpperiod". Empty for a key outside the table.
const char* MsxKeyName(int key);

// The key of a name as above, in any letter case ("space", "SPACE", "Return"), or -1 for an
// unknown name.
int MsxKeyByName(const char* name);

// Presses (down) or releases one key in a 16-byte shadow of the keyboard matrix. Keys outside
// the table change nothing.
void SetMsxKey(uint8_t* keyShadow, int key, bool down);
