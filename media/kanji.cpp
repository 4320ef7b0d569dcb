#include "media/kanji.h"

void ResetKanji(Kanji& kanji) {
    kanji.KanjiAddress = 0;
    kanji.KanjiCounter = 0;
}

void KanjiWriteLow(Kanji& kanji, uint8_t value) {
    kanji.KanjiAddress = (kanji.KanjiAddress & 0x1F800) + (value & 0x3F) * 32u;
    kanji.KanjiCounter = 0;
}

void KanjiWriteHigh(Kanji& kanji, uint8_t value) {
    kanji.KanjiAddress = (kanji.KanjiAddress & 0x7E0) + (value & 0x3F) * 2048u;
    kanji.KanjiCounter = 0;
}

uint8_t KanjiRead(Kanji& kanji) {
    // Address and counter may come from a state file: keep the read inside the ROM.
    uint32_t at = (kanji.KanjiAddress + (kanji.KanjiCounter & 31u)) & (KANJI_ROM_SIZE - 1);
    uint8_t value = kanji.KanjiRom ? kanji.KanjiRom[at] : 0xFF;
    kanji.KanjiCounter = (kanji.KanjiCounter + 1) & 31;
    return value;
}
