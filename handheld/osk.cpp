#include "handheld/osk.h"

#include <cstdlib>
#include <cstring>

#include "handheld/keyboard.h"
#include "video/present.h"

namespace {

constexpr int END = -1;
constexpr int MAX_ROW_KEYS = 16;

// clang-format off
constexpr int LAYOUT[OSK_ROWS][MAX_ROW_KEYS + 1] = {
    {MSX_KEY_F1, MSX_KEY_F2, MSX_KEY_F3, MSX_KEY_F4, MSX_KEY_F5, MSX_KEY_ESC, MSX_KEY_STOP,
     MSX_KEY_SELECT, MSX_KEY_HOME, MSX_KEY_INS, MSX_KEY_DEL, END},
    {MSX_KEY_BACKQUOTE, MSX_KEY_0 + 1, MSX_KEY_0 + 2, MSX_KEY_0 + 3, MSX_KEY_0 + 4,
     MSX_KEY_0 + 5, MSX_KEY_0 + 6, MSX_KEY_0 + 7, MSX_KEY_8, MSX_KEY_9, MSX_KEY_0, MSX_KEY_MINUS,
     MSX_KEY_EQUALS, MSX_KEY_BACKSLASH, MSX_KEY_BS, END},
    {MSX_KEY_TAB, MSX_KEY_A + 16, MSX_KEY_A + 22, MSX_KEY_A + 4, MSX_KEY_A + 17, MSX_KEY_A + 19,
     MSX_KEY_A + 24, MSX_KEY_A + 20, MSX_KEY_A + 8, MSX_KEY_A + 14, MSX_KEY_A + 15,
     MSX_KEY_LBRACKET, MSX_KEY_RBRACKET, MSX_KEY_RETURN, END},
    {MSX_KEY_CTRL, MSX_KEY_A, MSX_KEY_A + 18, MSX_KEY_A + 3, MSX_KEY_A + 5, MSX_KEY_A + 6,
     MSX_KEY_A + 7, MSX_KEY_A + 9, MSX_KEY_A + 10, MSX_KEY_A + 11, MSX_KEY_SEMICOLON,
     MSX_KEY_QUOTE, MSX_KEY_DEAD, END},
    {MSX_KEY_SHIFT, MSX_KEY_A + 25, MSX_KEY_A + 23, MSX_KEY_A + 2, MSX_KEY_A + 21, MSX_KEY_A + 1,
     MSX_KEY_A + 13, MSX_KEY_A + 12, MSX_KEY_COMMA, MSX_KEY_PERIOD, MSX_KEY_SLASH, MSX_KEY_CAPS,
     END},
    {MSX_KEY_GRAPH, MSX_KEY_CODE, MSX_KEY_SPACE, MSX_KEY_LEFT, MSX_KEY_UP, MSX_KEY_DOWN,
     MSX_KEY_RIGHT, END},
    {MSX_KEY_KP_0 + 7, MSX_KEY_KP_0 + 8, MSX_KEY_KP_0 + 9, MSX_KEY_KP_DIVIDE, MSX_KEY_KP_0 + 4,
     MSX_KEY_KP_0 + 5, MSX_KEY_KP_0 + 6, MSX_KEY_KP_MULTIPLY, MSX_KEY_KP_0 + 1, MSX_KEY_KP_0 + 2,
     MSX_KEY_KP_0 + 3, MSX_KEY_KP_MINUS, MSX_KEY_KP_0, MSX_KEY_KP_COMMA, MSX_KEY_KP_PERIOD,
     MSX_KEY_KP_PLUS, END},
};
// clang-format on

// The keypad row begins with this title, which is no key.
constexpr const char* KEYPAD_TITLE = "PAD";
constexpr int LEFT_CELL = 1; // the rows start one text cell in from the screen's left edge

// Each key's label by matrix position: the keycap's letter or sign, or a short name.
// clang-format off
constexpr const char* LABELS[MSX_KEY_COUNT] = {
    /*  0 */ "0", "1", "2", "3", "4", "5", "6", "7",
    /*  1 */ "8", "9", "-", "=", "\\", "[", "]", ";",
    /*  2 */ "'", "`", ",", ".", "/", "DK", "A", "B",
    /*  3 */ "C", "D", "E", "F", "G", "H", "I", "J",
    /*  4 */ "K", "L", "M", "N", "O", "P", "Q", "R",
    /*  5 */ "S", "T", "U", "V", "W", "X", "Y", "Z",
    /*  6 */ "SHF", "CTL", "GRP", "CAP", "COD", "F1", "F2", "F3",
    /*  7 */ "F4", "F5", "ESC", "TAB", "STP", "BS", "SEL", "RET",
    /*  8 */ "SPACE", "HOM", "INS", "DEL", "<", "^", "v", ">",
    /*  9 */ "*", "+", "/", "0", "1", "2", "3", "4",
    /* 10 */ "5", "6", "7", "8", "9", "-", ",", ".",
};
// clang-format on

// The modifiers that latch, as their bits in matrix row 6.
constexpr uint8_t LATCHING = MsxKeyMask(MSX_KEY_SHIFT) | MsxKeyMask(MSX_KEY_CTRL) |
                             MsxKeyMask(MSX_KEY_GRAPH) | MsxKeyMask(MSX_KEY_CODE);
constexpr int MODIFIER_ROW = MsxKeyRow(MSX_KEY_SHIFT);

bool Latches(int key) {
    return MsxKeyRow(key) == MODIFIER_ROW && (MsxKeyMask(key) & LATCHING);
}

// The text cell where a key's label starts, and its width in cells.
int FirstCell(int row) {
    return LEFT_CELL + (row == OSK_ROWS - 1 ? static_cast<int>(std::strlen(KEYPAD_TITLE)) + 1 : 0);
}
int CellOf(int row, int column) {
    int cell = FirstCell(row);
    for (int c = 0; c < column; ++c)
        cell += static_cast<int>(std::strlen(LABELS[LAYOUT[row][c]])) + 1;
    return cell;
}
int Width(int key) {
    return static_cast<int>(std::strlen(LABELS[key]));
}

void SetModifiers(uint8_t* keyShadow, uint8_t bits, bool down) {
    if (down)
        keyShadow[MODIFIER_ROW] &= static_cast<uint8_t>(~bits);
    else
        keyShadow[MODIFIER_ROW] |= bits;
}

// One row is a band of ROW_PITCH pixels: a spacer line, then the eight glyph rows, of which
// the font leaves the last empty. A highlighted key is a white box over its whole band with
// two pixels to either side; a marked one is underlined in the glyphs' empty row.
void DrawKey(uint16_t* pixels, int pitch, int cell, int top, const char* text, bool highlighted,
             bool marked) {
    const int len = static_cast<int>(std::strlen(text));
    const uint16_t ink = highlighted ? 0x0000 : 0xFFFF;
    if (highlighted)
        for (int y = top; y < top + ROW_PITCH; ++y)
            for (int x = cell * 8 - 2; x < (cell + len) * 8; ++x)
                if (x >= 0 && x < PresentWidth) pixels[y * pitch + x] = 0xFFFF;
    const uint8_t* font = MessageFont();
    for (int i = 0; i < len; ++i) {
        const uint8_t* glyph = font + static_cast<uint8_t>(text[i]) * 8;
        for (int gy = 0; gy < 8; ++gy) {
            uint8_t bits = glyph[gy];
            if (marked && gy == 7) bits = i + 1 < len ? 0xFF : 0xFC;
            uint16_t* out = pixels + (top + 1 + gy) * pitch + (cell + i) * 8;
            for (int gx = 0; gx < 8; ++gx)
                if (bits & (0x80 >> gx)) out[gx] = ink;
        }
    }
}

} // namespace

int OskRowLength(int row) {
    if (row < 0 || row >= OSK_ROWS) return 0;
    int n = 0;
    while (LAYOUT[row][n] != END) ++n;
    return n;
}

int OskKeyAt(int row, int column) {
    return column >= 0 && column < OskRowLength(row) ? LAYOUT[row][column] : -1;
}

void OskMove(OnScreenKeyboard& k, int dx, int dy) {
    if (dx) {
        const int n = OskRowLength(k.Row);
        k.Column = ((k.Column + dx) % n + n) % n;
    }
    if (dy) {
        const int key = OskKeyAt(k.Row, k.Column);
        const int centre = 2 * CellOf(k.Row, k.Column) + Width(key); // in half cells
        k.Row = ((k.Row + dy) % OSK_ROWS + OSK_ROWS) % OSK_ROWS;
        int best = 0, bestDistance = 1 << 20;
        for (int c = 0; c < OskRowLength(k.Row); ++c) {
            const int d = std::abs(2 * CellOf(k.Row, c) + Width(LAYOUT[k.Row][c]) - centre);
            if (d < bestDistance) {
                best = c;
                bestDistance = d;
            }
        }
        k.Column = best;
    }
}

void OskLetGo(OnScreenKeyboard& k, uint8_t* keyShadow) {
    if (k.HeldKey < 0) return;
    SetMsxKey(keyShadow, k.HeldKey, false);
    SetModifiers(keyShadow, k.HeldLatched, false);
    k.HeldKey = -1;
    k.HeldLatched = 0;
    k.HeldBy = 0;
}

void OskPress(OnScreenKeyboard& k, uint8_t* keyShadow, uint8_t button, bool down) {
    if (!down) {
        if (!(k.HeldBy & button)) return;
        k.HeldBy = static_cast<uint8_t>(k.HeldBy & ~button);
        if (!k.HeldBy) OskLetGo(k, keyShadow);
        return;
    }
    if (k.HeldKey >= 0) {
        k.HeldBy |= button;
        return;
    }
    const int key = OskKeyAt(k.Row, k.Column);
    if (key < 0) return;
    if (Latches(key)) {
        k.Latched ^= MsxKeyMask(key);
        return;
    }
    // The modifiers go down in the same poll as the key: the matrix is copied once per poll,
    // so the MSX sees them together.
    SetModifiers(keyShadow, k.Latched, true);
    SetMsxKey(keyShadow, key, true);
    k.HeldKey = key;
    k.HeldLatched = k.Latched;
    k.HeldBy = button;
    k.Latched = 0;
}

void OskClose(OnScreenKeyboard& k, uint8_t* keyShadow) {
    OskLetGo(k, keyShadow);
    k.Latched = 0;
    k.Open = false;
}

void DrawOnScreenKeyboard(const OnScreenKeyboard& k, uint16_t* pixels, int pitch) {
    if (!k.Open || !pixels) return;
    const int top = PresentHeight - OSK_HEIGHT;
    for (int y = top; y < PresentHeight; ++y)
        std::memset(pixels + y * pitch, 0, PresentWidth * sizeof(uint16_t));
    for (int row = 0; row < OSK_ROWS; ++row) {
        const int y = top + 1 + row * ROW_PITCH;
        if (row == OSK_ROWS - 1) DrawKey(pixels, pitch, LEFT_CELL, y, KEYPAD_TITLE, false, false);
        for (int c = 0; c < OskRowLength(row); ++c) {
            const int key = LAYOUT[row][c];
            const bool marked = key == k.HeldKey ||
                                (Latches(key) && ((k.Latched | k.HeldLatched) & MsxKeyMask(key)));
            DrawKey(pixels, pitch, CellOf(row, c), y, LABELS[key], row == k.Row && c == k.Column,
                    marked);
        }
    }
}
