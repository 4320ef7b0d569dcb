// The on-screen keyboard of the handheld, which has no keyboard of its own: X opens and closes
// it over the bottom of the picture; the stick moves a highlight over the MSX keys, A or B
// holds the highlighted key down for as long as the button is held, and SHIFT, CTRL, GRAPH
// and CODE latch until the next key, which is then typed with them. While it is open the
// stick and buttons reach only the keyboard, not the game.
//
// Seven rows in the program's own font, one text cell per letter of a key's label and one
// between keys: the function and editing keys, the digit row, three letter rows with the
// modifiers at their ends, the space row with the cursor keys, and the numeric keypad.
#pragma once

#include <cstdint>

constexpr int OSK_ROWS = 7;
constexpr int ROW_PITCH = 9;                         // pixels from one row to the next
constexpr int OSK_HEIGHT = OSK_ROWS * ROW_PITCH + 2; // pixels, at the bottom of the screen

struct OnScreenKeyboard {
    bool Open = false;
    int Row = 2, Column = 1; // the highlighted key (Q at first)
    uint8_t Latched = 0;     // latched modifiers, as their bits in keyboard matrix row 6
    int HeldKey = -1;        // MsxKeyId the face buttons hold down, -1 for none
    uint8_t HeldLatched = 0; // the modifiers typed with it
    uint8_t HeldBy = 0;      // the face buttons holding it, as their OSK_BUTTON_* bits
};

// The keys of a row, left to right: the row's length, and the MsxKeyId at a column (-1
// outside the row).
int OskRowLength(int row);
int OskKeyAt(int row, int column);

// Moves the highlight by dx keys along the row and dy rows, both wrapping around; a move to
// another row lands on the key nearest below or above the highlighted one.
void OskMove(OnScreenKeyboard& k, int dx, int dy);

// The face buttons that type, as bits.
constexpr uint8_t OSK_BUTTON_A = 1, OSK_BUTTON_B = 2;

// A face button (OSK_BUTTON_A or OSK_BUTTON_B) on the highlighted key: a modifier toggles its
// latch; any other key goes down with the latched modifiers until the button is let go, which
// lets go of all of them and clears the latches. A button pressed while a key is down holds
// that key too: the key goes up only once no button holds it.
void OskPress(OnScreenKeyboard& k, uint8_t* keyShadow, uint8_t button, bool down);

// Lets go of the key held down, whichever buttons hold it.
void OskLetGo(OnScreenKeyboard& k, uint8_t* keyShadow);

// Closes the keyboard, letting go of the key it holds; the latches clear.
void OskClose(OnScreenKeyboard& k, uint8_t* keyShadow);

// Draws the open keyboard into a PresentWidth x PresentHeight picture whose rows are pitch
// pixels apart: white labels on black, the highlighted key inverted, latched modifiers and
// the held key underlined. Nothing while closed.
void DrawOnScreenKeyboard(const OnScreenKeyboard& k, uint16_t* pixels, int pitch);
