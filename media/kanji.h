// The Kanji font ROM on ports 0xD8/0xD9: 32-byte character bitmaps read one byte after the
// other once a character has been selected by its row and column numbers.
#pragma once

#include <cstdint>

enum : uint32_t { KANJI_ROM_SIZE = 0x20000 };

struct Kanji {
    const uint8_t* KanjiRom = nullptr; // KANJI_ROM_SIZE bytes, or none (reads give 0xFF)
    uint32_t KanjiAddress = 0;         // 17-bit address of the character, a multiple of 32
    uint8_t KanjiCounter = 0;          // 0-31, the next byte within the character
};

void ResetKanji(Kanji& kanji);
void KanjiWriteLow(Kanji& kanji, uint8_t value);  // port 0xD8: address bits 5-10
void KanjiWriteHigh(Kanji& kanji, uint8_t value); // port 0xD9: address bits 11-16
uint8_t KanjiRead(Kanji& kanji);                  // port 0xD9
