/*
 * Keeps the key names in matrix order, so that a name's index is the key number itself, and sets
 * or clears single key bits in a matrix shadow that the caller owns. A name moved within the table
 * would name another key.
 */
#include "handheld/keyboard.h"

#include <cstring>
#include <strings.h>

namespace {

// By matrix position: one line per row, bits 0 to 7.
// clang-format off
constexpr const char* KEY_NAMES[MSX_KEY_COUNT] = {
    /*  0 */ "0", "1", "2", "3", "4", "5", "6", "7",
    /*  1 */ "8", "9", "minus", "equals", "backslash", "lbracket", "rbracket", "semicolon",
    /*  2 */ "quote", "backquote", "comma", "period", "slash", "dead", "a", "b",
    /*  3 */ "c", "d", "e", "f", "g", "h", "i", "j",
    /*  4 */ "k", "l", "m", "n", "o", "p", "q", "r",
    /*  5 */ "s", "t", "u", "v", "w", "x", "y", "z",
    /*  6 */ "shift", "ctrl", "graph", "caps", "code", "f1", "f2", "f3",
    /*  7 */ "f4", "f5", "esc", "tab", "stop", "bs", "select", "return",
    /*  8 */ "space", "home", "ins", "del", "left", "up", "down", "right",
    /*  9 */ "kpmultiply", "kpplus", "kpdivide", "kp0", "kp1", "kp2", "kp3", "kp4",
    /* 10 */ "kp5", "kp6", "kp7", "kp8", "kp9", "kpminus", "kpcomma", "kpperiod",
};
// clang-format on

} // namespace

const char* MsxKeyName(int key) {
    return key >= 0 && key < MSX_KEY_COUNT ? KEY_NAMES[key] : "";
}

// A linear search without regard to case; a null or unknown name gives -1, which SetMsxKey then
// ignores.
int MsxKeyByName(const char* name) {
    if (!name) return -1;
    for (int key = 0; key < MSX_KEY_COUNT; ++key)
        if (strcasecmp(name, KEY_NAMES[key]) == 0) return key;
    return -1;
}

void SetMsxKey(uint8_t* keyShadow, int key, bool down) {
    if (key < 0 || key >= MSX_KEY_COUNT) return;
    // Key 22 (A) is row 2, bit 6, mask 0x40: pressing it turns 0xFF into 0xBF, and releasing it
    // sets the bit again.
    uint8_t& row = keyShadow[MsxKeyRow(key)];
    row = down ? static_cast<uint8_t>(row & ~MsxKeyMask(key))
               : static_cast<uint8_t>(row | MsxKeyMask(key));
}
