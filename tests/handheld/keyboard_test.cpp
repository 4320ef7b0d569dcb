// The MSX key table: names and matrix positions, the shadow writes, and scripted key presses.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "handheld/buttons.h"
#include "handheld/keyboard.h"

namespace {

// Names and key numbers are checked in both directions: the set catches two keys sharing a name,
// and the lookup catches a name that leads to another key.
TEST(MsxKeys, EveryKeyHasOneNameThatFindsIt) {
    std::set<std::string> seen;
    for (int key = 0; key < MSX_KEY_COUNT; ++key) {
        const std::string name = MsxKeyName(key);
        ASSERT_FALSE(name.empty()) << key;
        EXPECT_TRUE(seen.insert(name).second) << name;
        EXPECT_EQ(MsxKeyByName(name.c_str()), key) << name;
    }
    // Near misses: a name has to match whole, so a bare "kp", a trailing blank or a longer word
    // finds nothing.
    for (const char* bad : {"", "f6", "kp", "space ", "enter", "spacebar"})
        EXPECT_EQ(MsxKeyByName(bad), -1) << bad;
    // Any letter case names the key.
    const std::pair<const char*, int> anyCase[] = {
        {"SPACE", MSX_KEY_SPACE},  {"Return", MSX_KEY_RETURN}, {"A", MSX_KEY_A},
        {"KP5", MSX_KEY_KP_0 + 5}, {"F1", MSX_KEY_F1},         {"kpComma", MSX_KEY_KP_COMMA}};
    for (auto [name, key] : anyCase) EXPECT_EQ(MsxKeyByName(name), key) << name;
    EXPECT_EQ(MsxKeyByName(nullptr), -1);
    EXPECT_STREQ(MsxKeyName(MSX_KEY_COUNT), "");
    EXPECT_STREQ(MsxKeyName(-1), "");
}

TEST(MsxKeys, LettersDigitsAndKeypadRunInOrder) {
    // Callers compute keys from this order, as in MSX_KEY_A + 18 for S.
    for (char c = 'a'; c <= 'z'; ++c)
        EXPECT_EQ(MsxKeyByName(std::string(1, c).c_str()), MSX_KEY_A + (c - 'a'));
    for (int d = 0; d <= 9; ++d) {
        EXPECT_EQ(MsxKeyByName(std::to_string(d).c_str()), MSX_KEY_0 + d);
        EXPECT_EQ(MsxKeyByName(("kp" + std::to_string(d)).c_str()), MSX_KEY_KP_0 + d);
    }
    EXPECT_EQ(MSX_KEY_Z, MSX_KEY_A + 25);
}

TEST(MsxKeys, SetMsxKeyClearsAndSetsOnlyItsBit) {
    uint8_t shadow[16];
    // A 0 bit means pressed, so all ones is a keyboard at rest.
    for (uint8_t& row : shadow) row = 0xFF;
    SetMsxKey(shadow, MSX_KEY_RETURN, true);
    SetMsxKey(shadow, MSX_KEY_SHIFT, true);
    // RETURN is bit 7 of row 7: 0xFF without 0x80 leaves 0x7F.
    EXPECT_EQ(shadow[7], 0x7F);
    EXPECT_EQ(shadow[6], 0xFE);
    SetMsxKey(shadow, MSX_KEY_RETURN, false);
    EXPECT_EQ(shadow[7], 0xFF);
    // Releasing RETURN leaves SHIFT held in the other row.
    EXPECT_EQ(shadow[6], 0xFE);
    SetMsxKey(shadow, MSX_KEY_COUNT, true); // outside the table
    SetMsxKey(shadow, -1, true);
    for (int row = 0; row < 16; ++row) EXPECT_EQ(shadow[row], row == 6 ? 0xFE : 0xFF) << row;
}

TEST(ScheduleKeys, NamesKeysAndRejectsUnknownOnes) {
    Buttons b;
    for (const char* bad : {"5:enter", "5:a+", "x:a", "5:shift+jump:3", "5:up:0"})
        EXPECT_FALSE(ScheduleKeys(b, bad)) << bad;
    // "5:shift+jump:3" starts with a valid key, yet queues nothing: a script is taken whole or not
    // at all.
    EXPECT_TRUE(b.Schedule.empty());
    ASSERT_TRUE(ScheduleKeys(b, "4:SHIFT+a:3"));
    // Two keys, each with a press and a release.
    ASSERT_EQ(b.Schedule.size(), 4u);
    EXPECT_TRUE(b.Schedule[0].event.msxKey);
    EXPECT_EQ(b.Schedule[0].event.button, MSX_KEY_SHIFT);
    EXPECT_EQ(b.Schedule[1].event.button, MSX_KEY_A);
    // Pressed at frame 4 and held for 3, so released at 4 + 3 = 7.
    EXPECT_EQ(b.Schedule[3].frame, 7);
    EXPECT_FALSE(b.Schedule[3].event.down);
}

} // namespace
