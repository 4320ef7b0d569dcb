/*
 * Checks the Kanji font port and the printer port by calling their functions directly, with no
 * machine around them. The two Kanji address writes choose a 32-byte character and reset the
 * counter, and reads then step through it. The printer tests send bytes to a temporary stream and
 * to standard output, then compare exactly what arrived.
 */
#include "media/kanji.h"
#include "media/printer.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<uint8_t> PatternRom() {
    std::vector<uint8_t> rom(KANJI_ROM_SIZE);
    // Neighbouring bytes differ by 7, so a read one place off fails within a character.
    for (uint32_t i = 0; i < KANJI_ROM_SIZE; ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return rom;
}

TEST(KanjiTest, SelectsAndWrapsWithinTheCharacter) {
    std::vector<uint8_t> rom = PatternRom();
    Kanji kanji;
    kanji.KanjiRom = rom.data();
    KanjiWriteLow(kanji, 0x01);
    KanjiWriteHigh(kanji, 0x02);
    // The low write gives 1 * 32 = 0x20, the high write 2 * 2048 = 0x1000.
    EXPECT_EQ(kanji.KanjiAddress, 0x1020u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(KanjiRead(kanji), rom[0x1020 + i]) << i;
    EXPECT_EQ(KanjiRead(kanji), rom[0x1020]); // the 33rd read starts the character again
    EXPECT_EQ(kanji.KanjiCounter, 1);

    // Either address write restarts the character and keeps the other half of the address.
    KanjiWriteLow(kanji, 0xFF); // only the low six bits count
    EXPECT_EQ(kanji.KanjiAddress, 0x1000u + 0x3F * 32);
    EXPECT_EQ(kanji.KanjiCounter, 0);
    KanjiWriteHigh(kanji, 0xC3);
    EXPECT_EQ(kanji.KanjiAddress, 0x3 * 2048u + 0x3F * 32);
    EXPECT_EQ(KanjiRead(kanji), rom[0x3 * 2048 + 0x3F * 32]);
}

TEST(KanjiTest, WithoutRomReadsAllOnesAndStillCounts) {
    Kanji kanji;
    KanjiWriteLow(kanji, 0x01);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(KanjiRead(kanji), 0xFF);
    EXPECT_EQ(kanji.KanjiCounter, 1);
}

TEST(KanjiTest, AddressFromAStateFileStaysInsideTheRom) {
    std::vector<uint8_t> rom = PatternRom();
    Kanji kanji;
    kanji.KanjiRom = rom.data();
    kanji.KanjiAddress = 0xFFFFFFE0; // as a damaged state file might hold
    kanji.KanjiCounter = 200;
    // The address wraps to 0x1FFE0 in the 0x20000-byte ROM and the counter 200 to 8, so byte
    // 0x1FFE8 is read.
    EXPECT_EQ(KanjiRead(kanji), rom[0x1FFE0 + (200 & 31)]);
    EXPECT_LT(kanji.KanjiCounter, 32);
}

TEST(PrinterTest, BytesGoToTheStreamUnchanged) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Printer printer;
    printer.PrinterFile = out;
    EXPECT_EQ(PrinterReadStatus(printer), 0xFD); // busy bit clear: always ready
    for (uint8_t b : {0x41, 0x42, 0x0D, 0x0A, 0x00, 0xFF}) PrinterWriteData(printer, b);
    PrinterFlush(printer);
    std::rewind(out);
    uint8_t got[8] = {};
    // Asking for eight bytes and getting six shows that nothing was added, such as a newline
    // translation.
    ASSERT_EQ(std::fread(got, 1, sizeof got, out), 6u);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6),
              (std::vector<uint8_t>{0x41, 0x42, 0x0D, 0x0A, 0x00, 0xFF}));
    std::fclose(out);
}

TEST(PrinterTest, StandardOutputByDefault) {
    Printer printer;
    ::testing::internal::CaptureStdout();
    for (uint8_t b : {0x41, 0x42, 0x0D, 0x0A}) PrinterWriteData(printer, b);
    PrinterFlush(printer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AB\r\n");
}

} // namespace
