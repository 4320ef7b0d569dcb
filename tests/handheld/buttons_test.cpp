// The button poll on a fresh machine: keys in the keyboard matrix, the stick's diagonals, every
// quick command with its message, and the limits of the clock, volume and filter commands.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "core/lineloop.h"
#include "core/machine.h"
#include "handheld/buttons.h"
#include "handheld/desktop.h"
#include "handheld/keyboard.h"
#include "handheld/platform.h"

namespace {

struct ButtonsFixture : ::testing::Test {
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    void SetUp() override { ASSERT_TRUE(StartHeadlessPlatform(*m)); }
    void TearDown() override { StopHeadlessPlatform(*m); }

    // One poll with these events, in order.
    void Poll(std::vector<std::pair<int, bool>> events) {
        for (auto [button, down] : events)
            m->front.buttons.Script.push_back({static_cast<uint8_t>(button), down});
        PollButtons(*m);
    }
    void Tap(std::vector<int> held, int button) {
        std::vector<std::pair<int, bool>> ev;
        for (int h : held) ev.push_back({h, true});
        ev.push_back({button, true});
        ev.push_back({button, false});
        for (auto it = held.rbegin(); it != held.rend(); ++it) ev.push_back({*it, false});
        Poll(ev);
    }
    bool KeyDown(int row, uint8_t mask) const { return (m->ppi.KeyMatrix[row] & mask) == 0; }
    const std::string& Message() const { return m->front.present.MessageText; }
    bool Cursor(uint8_t mask) const { return KeyDown(8, mask); }
};

constexpr uint8_t LEFT = 0x10, UP = 0x20, DOWN = 0x40, RIGHT = 0x80;

TEST_F(ButtonsFixture, ButtonsPressTheirKeysUntilReleased) {
    struct Case {
        int button, row;
        uint8_t mask;
    };
    for (Case c :
         {Case{BUTTON_START, 6, 0x20}, Case{BUTTON_SELECT, 7, 0x08}, Case{BUTTON_L, 0, 0x02},
          Case{BUTTON_A, 8, 0x01}, Case{BUTTON_B, 8, 0x01}, Case{BUTTON_Y, 4, 0x04}}) {
        Poll({{c.button, true}});
        EXPECT_TRUE(KeyDown(c.row, c.mask)) << ButtonName(c.button);
        Poll({});
        EXPECT_TRUE(KeyDown(c.row, c.mask)) << "held " << ButtonName(c.button);
        Poll({{c.button, false}});
        EXPECT_FALSE(KeyDown(c.row, c.mask)) << ButtonName(c.button);
    }
    for (int b : {BUTTON_X, BUTTON_R, BUTTON_CLICK}) {
        Poll({{b, true}});
        for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
        Poll({{b, false}});
    }
    // SELECT alone pauses the sound; undo that.
    Tap({}, BUTTON_SELECT);
}

TEST_F(ButtonsFixture, StickDiagonalsPressTwoCursorKeysUnlessAStraightNeighbourIsHeld) {
    struct Case {
        std::vector<int> held;
        uint8_t keys;
    };
    const std::vector<Case> cases = {
        {{BUTTON_UP}, UP},
        {{BUTTON_UPLEFT}, UP | LEFT},
        {{BUTTON_UPLEFT, BUTTON_LEFT}, LEFT},
        {{BUTTON_UPLEFT, BUTTON_UP}, UP},
        {{BUTTON_UPRIGHT}, UP | RIGHT},
        {{BUTTON_UPRIGHT, BUTTON_RIGHT}, RIGHT},
        {{BUTTON_DOWNLEFT}, DOWN | LEFT},
        {{BUTTON_DOWNLEFT, BUTTON_DOWN}, DOWN},
        {{BUTTON_DOWNRIGHT}, DOWN | RIGHT},
        {{BUTTON_DOWNRIGHT, BUTTON_DOWN}, DOWN},
        {{BUTTON_LEFT, BUTTON_RIGHT}, LEFT | RIGHT},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, bool>> down, up;
        for (int b : c.held) down.push_back({b, true}), up.push_back({b, false});
        Poll(down);
        EXPECT_EQ(static_cast<uint8_t>(~m->ppi.KeyMatrix[8]) & 0xF0, c.keys) << c.held.size();
        Poll(up);
        EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFF);
    }
}

TEST_F(ButtonsFixture, StartSelectTogglesStereoAndHoldsF1AndTab) {
    Poll({{BUTTON_START, true}, {BUTTON_SELECT, true}});
    EXPECT_EQ(m->settings.StereoMode, 1);
    EXPECT_EQ(Message(), "\n Stereo \n\n");
    EXPECT_TRUE(KeyDown(6, 0x20));
    EXPECT_TRUE(KeyDown(7, 0x08));
    Poll({{BUTTON_SELECT, false}, {BUTTON_SELECT, true}});
    EXPECT_EQ(m->settings.StereoMode, 0);
    EXPECT_EQ(Message(), "\n Mono \n\n");
    Poll({{BUTTON_SELECT, false}, {BUTTON_START, false}});
    EXPECT_FALSE(KeyDown(6, 0x20));
    EXPECT_FALSE(KeyDown(7, 0x08));
    EXPECT_FALSE(m->front.buttons.SoundPaused);
}

TEST_F(ButtonsFixture, SelectAloneSwitchesTheSoundOffAndOn) {
    Tap({}, BUTTON_SELECT);
    EXPECT_TRUE(m->front.buttons.SoundPaused);
    EXPECT_EQ(Message(), "\n Sound OFF \n\n");
    Tap({}, BUTTON_SELECT);
    EXPECT_FALSE(m->front.buttons.SoundPaused);
    EXPECT_EQ(Message(), "\n Sound ON \n\n");
}

TEST_F(ButtonsFixture, CpuClockStepsWithinItsThreeSpeeds) {
    Front& f = m->front;
    Poll({{BUTTON_START, true}, {BUTTON_L, true}}); // already at 200 MHz: nothing sent
    EXPECT_EQ(Message(), "\n 200 MHz \n\n");
    EXPECT_EQ(f.CpuClockRequests, 0);
    EXPECT_FALSE(KeyDown(0, 0x02)); // the clock command took the press of "1"
    Poll({{BUTTON_L, false}, {BUTTON_START, false}});
    Tap({BUTTON_START}, BUTTON_R);
    EXPECT_EQ(Message(), "\n 166 MHz \n\n");
    EXPECT_EQ(f.LastCpuClockCode, 11);
    Tap({BUTTON_START}, BUTTON_R);
    EXPECT_EQ(Message(), "\n 133 MHz \n\n");
    EXPECT_EQ(f.LastCpuClockCode, 12);
    Tap({BUTTON_START}, BUTTON_R);
    EXPECT_EQ(Message(), "\n 133 MHz \n\n");
    EXPECT_EQ(f.CpuClockRequests, 2);
    Tap({BUTTON_START}, BUTTON_L);
    EXPECT_EQ(f.LastCpuClockCode, 11);
    EXPECT_EQ(f.buttons.CpuSpeedIndex, 1);

    // L held first: START + R only marks R as held.
    m->front.present.MessageText.clear();
    Poll({{BUTTON_L, true}, {BUTTON_START, true}, {BUTTON_R, true}});
    EXPECT_EQ(f.buttons.CpuSpeedIndex, 1);
    EXPECT_TRUE(m->front.buttons.RHeld);
    EXPECT_EQ(Message(), "");
    Poll({{BUTTON_R, false}, {BUTTON_START, false}, {BUTTON_L, false}});
    EXPECT_FALSE(KeyDown(0, 0x02));

    // R held first: START + L presses "1" and leaves the clock alone.
    const int requests = f.CpuClockRequests;
    Poll({{BUTTON_R, true}, {BUTTON_START, true}, {BUTTON_L, true}});
    EXPECT_EQ(f.buttons.CpuSpeedIndex, 1);
    EXPECT_EQ(f.CpuClockRequests, requests);
    EXPECT_EQ(Message(), "");
    EXPECT_TRUE(KeyDown(0, 0x02));
    Poll({{BUTTON_L, false}, {BUTTON_START, false}, {BUTTON_R, false}});
    EXPECT_FALSE(KeyDown(0, 0x02));
}

TEST_F(ButtonsFixture, VolumeStepsByFiveBetweenMinAndMax) {
    EXPECT_EQ(m->front.buttons.MixerVolume, 70);
    Tap({}, BUTTON_VOLUP);
    EXPECT_EQ(Message(), "\n Vol 75 \n\n");
    for (int i = 0; i < 15; ++i) Tap({}, BUTTON_VOLDOWN);
    EXPECT_EQ(m->front.buttons.MixerVolume, 0);
    EXPECT_EQ(Message(), "\n Vol Min \n\n");
    Tap({}, BUTTON_VOLUP);
    EXPECT_EQ(Message(), "\n Vol 5 \n\n");
    for (int i = 0; i < 30; ++i) Tap({}, BUTTON_VOLUP);
    EXPECT_EQ(m->front.buttons.MixerVolume, 120);
    EXPECT_EQ(Message(), "\n Vol Max \n\n");
    EXPECT_EQ(VolumeMessage(115), "\n Vol 115 \n\n");
}

TEST_F(ButtonsFixture, FilterStepsWithStartAndVolumeAndClearsOddRows) {
    uint16_t* fb = m->front.FrameBuffer;
    for (int i = 0; i < PresentWidth * PresentHeight; ++i) fb[i] = 0x4321;
    Tap({BUTTON_START}, BUTTON_VOLDOWN);
    EXPECT_EQ(m->settings.LineFilter, 0u);
    EXPECT_EQ(Message(), "\n Full scanlines \n\n");
    EXPECT_EQ(fb[PresentWidth], 0); // row 1
    EXPECT_EQ(fb[0], 0x4321);       // row 0
    EXPECT_EQ(m->front.buttons.MixerVolume, 70);
    const char* names[] = {"Half scanlines", "Mix scanlines", "No scanlines",
                           "Half blur",      "Full blur",     "Full blur"};
    for (const char* name : names) {
        Tap({BUTTON_START}, BUTTON_VOLUP);
        EXPECT_EQ(Message(), std::string("\n ") + name + " \n\n");
    }
    EXPECT_EQ(m->settings.LineFilter, 5u);
    Tap({BUTTON_START}, BUTTON_VOLDOWN);
    EXPECT_EQ(m->settings.LineFilter, 4u);
}

TEST_F(ButtonsFixture, DiskSwapCyclesThroughTheDrivesList) {
    Tap({BUTTON_R}, BUTTON_A);
    EXPECT_EQ(Message(), "\n Disk A: DRIVEA.DSK \n\n");
    EXPECT_EQ(m->front.buttons.DiskIndexA, 0);
    EXPECT_FALSE(KeyDown(8, 0x01));

    const char* a = "a.dsk";
    const char* b = "b.dsk";
    m->settings.DiskListA[0] = a;
    m->settings.DiskListA[1] = b;
    for (const char* expect : {"b.dsk", "a.dsk", "b.dsk"}) {
        Tap({BUTTON_R}, BUTTON_A);
        EXPECT_EQ(Message(), std::string("\n Disk A: ") + expect + " \n\n");
    }
    Tap({BUTTON_R}, BUTTON_B);
    EXPECT_EQ(Message(), "\n Disk B: DRIVEB.DSK \n\n");

    // A full list of 32 wraps at 32.
    static std::vector<std::string> names;
    // Built by append: GCC 12 at -O3 gives a false -Wrestrict warning for "d" + string.
    for (int i = 0; i < MAX_DISKS; ++i)
        names.push_back(std::string("d").append(std::to_string(i)) + ".dsk");
    for (int i = 0; i < MAX_DISKS; ++i) m->settings.DiskListB[i] = names[i].c_str();
    m->front.buttons.DiskIndexB = 31;
    Tap({BUTTON_R}, BUTTON_B);
    EXPECT_EQ(m->front.buttons.DiskIndexB, 0);
    EXPECT_EQ(Message(), "\n Disk B: d0.dsk \n\n");
}

TEST_F(ButtonsFixture, StateSaveAndLoadByLYAndLRY) {
    Tap({BUTTON_L}, BUTTON_Y); // no state file name: nothing at all
    EXPECT_FALSE(ServeStateCommand(*m));
    EXPECT_EQ(Message(), "");
    EXPECT_FALSE(KeyDown(4, 0x04));
    // This machine was never started, so there is nothing to save and no file to load: the
    // commands say so (OnCbios.StateSaveAndLoadThroughTheButtons shows them succeeding).
    m->settings.StateName = "CARTA.sta";
    // The command waits for the end of the poll's line, where the run serves it.
    Tap({BUTTON_L}, BUTTON_Y);
    EXPECT_EQ(Message(), "");
    EXPECT_TRUE(ServeStateCommand(*m));
    EXPECT_EQ(Message(), "\n State CARTA.sta not saved \n\n");
    Tap({BUTTON_L, BUTTON_R}, BUTTON_Y);
    ServeStateCommand(*m);
    EXPECT_EQ(Message(), "\n State CARTA.sta not loaded \n\n");
    Tap({BUTTON_R, BUTTON_L}, BUTTON_Y);
    ServeStateCommand(*m);
    EXPECT_EQ(Message(), "\n State CARTA.sta not loaded \n\n");
    // A name too long for the screen's 40 columns gives up its beginning, never the verdict.
    m->settings.StateName = "saves/Metal Gear 2 - Solid Snake (English).sta";
    Tap({BUTTON_L}, BUTTON_Y);
    ServeStateCommand(*m);
    EXPECT_EQ(Message(), "\n State ... Snake (English).sta not saved \n\n");
    Tap({BUTTON_L, BUTTON_R}, BUTTON_Y);
    ServeStateCommand(*m);
    EXPECT_EQ(Message(), "\n State ...Snake (English).sta not loaded \n\n");
    EXPECT_EQ(Message().find(" \n"), size_t(1 + MessageColumns)); // only the last space is cut
}

TEST_F(ButtonsFixture, StickPressTogglesAutofireWithRAndQuitsWithStart) {
    Tap({BUTTON_R}, BUTTON_CLICK);
    EXPECT_EQ(m->settings.Autofire, 1);
    EXPECT_EQ(Message(), "\n Autofire On \n\n");
    Tap({BUTTON_R}, BUTTON_CLICK);
    EXPECT_EQ(m->settings.Autofire, 0);
    EXPECT_EQ(Message(), "\n Autofire Off \n\n");
    // Alone it opens the menu, and again closes it.
    Tap({}, BUTTON_CLICK);
    EXPECT_EQ(m->ExitRequest, 0);
    EXPECT_TRUE(m->front.menu.Open);
    Tap({}, BUTTON_CLICK);
    EXPECT_FALSE(m->front.menu.Open);
    Tap({BUTTON_START}, BUTTON_CLICK);
    EXPECT_EQ(m->ExitRequest, 1);
}

// START + X switches joystick mode: the stick and A, B then set port 1's lines instead of the
// cursor keys and space; a stick direction held across the switch lets go of its cursor key.
TEST_F(ButtonsFixture, StartXSwitchesJoystickMode) {
    Poll({{BUTTON_UP, true}});
    EXPECT_TRUE(Cursor(UP));
    Tap({BUTTON_START}, BUTTON_X);
    EXPECT_EQ(m->settings.JoystickMode, 1);
    EXPECT_EQ(Message(), "\n Joystick On \n\n");
    EXPECT_FALSE(Cursor(UP));
    EXPECT_EQ(m->JoystickPort1, 0x3E);
    Poll({{BUTTON_UP, false}, {BUTTON_B, true}, {BUTTON_DOWNLEFT, true}});
    EXPECT_EQ(m->JoystickPort1, 0x3F & ~(0x20 | 0x02 | 0x04));
    EXPECT_FALSE(KeyDown(8, 0x01));
    Poll({{BUTTON_B, false}, {BUTTON_DOWNLEFT, false}});
    EXPECT_EQ(m->JoystickPort1, 0x3F);
    Tap({BUTTON_R}, BUTTON_A); // still the disk command
    EXPECT_EQ(Message(), "\n Disk A: DRIVEA.DSK \n\n");
    EXPECT_EQ(m->JoystickPort1, 0x3F);
    Tap({BUTTON_START}, BUTTON_X);
    EXPECT_EQ(m->settings.JoystickMode, 0);
    EXPECT_EQ(Message(), "\n Joystick Off \n\n");
    Poll({{BUTTON_A, true}});
    EXPECT_TRUE(KeyDown(8, 0x01));
    EXPECT_EQ(m->JoystickPort1, 0x3F);
}

// X opens the on-screen keyboard: the stick moves the highlight instead of pressing cursor
// keys, A holds the highlighted key down while A is held, other buttons reach nothing, and
// X closes it again.
TEST_F(ButtonsFixture, OnScreenKeyboardTypesTheHighlightedKey) {
    const OnScreenKeyboard& osk = m->front.buttons.Osk;
    Poll({{BUTTON_RIGHT, true}});
    EXPECT_TRUE(Cursor(RIGHT));
    Poll({{BUTTON_X, true}, {BUTTON_X, false}});
    ASSERT_TRUE(osk.Open);
    EXPECT_FALSE(Cursor(RIGHT)); // the held stick no longer reaches the game
    EXPECT_EQ(OskKeyAt(osk.Row, osk.Column), MSX_KEY_A + ('q' - 'a'));
    Poll({{BUTTON_RIGHT, false},
          {BUTTON_DOWN, true},
          {BUTTON_DOWN, false},
          {BUTTON_RIGHT, true},
          {BUTTON_RIGHT, false}});
    EXPECT_EQ(OskKeyAt(osk.Row, osk.Column), MSX_KEY_A + ('s' - 'a'));
    for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
    Poll({{BUTTON_A, true}});
    EXPECT_TRUE(KeyDown(MsxKeyRow(MSX_KEY_A + 18), MsxKeyMask(MSX_KEY_A + 18)));
    Poll({});
    EXPECT_TRUE(KeyDown(MsxKeyRow(MSX_KEY_A + 18), MsxKeyMask(MSX_KEY_A + 18)));
    Poll({{BUTTON_A, false}});
    for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
    // Moves wrap around the rows and along them.
    Poll({{BUTTON_LEFT, true}, {BUTTON_LEFT, true}, {BUTTON_LEFT, true}});
    EXPECT_EQ(OskKeyAt(osk.Row, osk.Column), MSX_KEY_DEAD);
    Poll({{BUTTON_UP, true}, {BUTTON_UP, true}, {BUTTON_UP, true}, {BUTTON_UP, true}});
    EXPECT_EQ(osk.Row, OSK_ROWS - 1);
    // START, SELECT, L and Y would press keys; here they press nothing.
    Poll({{BUTTON_START, true}, {BUTTON_SELECT, true}, {BUTTON_L, true}, {BUTTON_Y, true}});
    for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
    Poll({{BUTTON_START, false}, {BUTTON_SELECT, false}, {BUTTON_L, false}, {BUTTON_Y, false}});
    Poll({{BUTTON_X, true}, {BUTTON_X, false}, {BUTTON_LEFT, true}});
    EXPECT_FALSE(osk.Open);
    EXPECT_TRUE(Cursor(LEFT));
}

// SHIFT, CTRL, GRAPH and CODE latch on the keyboard: the next key goes down together with
// them, and letting it go lets go of all and clears the latches.
TEST_F(ButtonsFixture, OnScreenModifiersLatchUntilTheNextKey) {
    Buttons& b = m->front.buttons;
    Poll({{BUTTON_X, true}});
    b.Osk.Row = 4; // SHF
    b.Osk.Column = 0;
    Poll({{BUTTON_A, true}, {BUTTON_A, false}});
    b.Osk.Row = 5; // GRP
    Poll({{BUTTON_B, true}, {BUTTON_B, false}});
    EXPECT_EQ(m->ppi.KeyMatrix[6], 0xFF); // latched, not pressed
    EXPECT_EQ(b.Osk.Latched, 0x05);
    b.Osk.Column = 2; // SPACE
    Poll({{BUTTON_A, true}});
    EXPECT_EQ(m->ppi.KeyMatrix[6], 0xFA);
    EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFE);
    EXPECT_EQ(b.Osk.Latched, 0);
    Poll({{BUTTON_A, false}});
    EXPECT_EQ(m->ppi.KeyMatrix[6], 0xFF);
    EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFF);
    Poll({{BUTTON_A, true}}); // no latch left: SPACE alone
    EXPECT_EQ(m->ppi.KeyMatrix[6], 0xFF);
    EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFE);
    Poll({{BUTTON_X, true}}); // closing lets go of the held key
    EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFF);
    EXPECT_FALSE(b.Osk.Open);
}

// A and B both hold the key down: it goes up when the last of them is let go, in either order,
// whatever the highlight moved to meanwhile.
TEST_F(ButtonsFixture, OnScreenKeyGoesUpWhenNoButtonHoldsIt) {
    Buttons& b = m->front.buttons;
    const int s = MSX_KEY_A + ('s' - 'a');
    Poll({{BUTTON_X, true}, {BUTTON_X, false}});
    for (auto [first, second] : {std::pair{BUTTON_A, BUTTON_B}, std::pair{BUTTON_B, BUTTON_A}}) {
        SCOPED_TRACE(first == BUTTON_A ? "A first" : "B first");
        b.Osk.Row = 3; // the row of S
        b.Osk.Column = 2;
        Poll({{first, true}});
        Poll({{BUTTON_RIGHT, true}, {BUTTON_RIGHT, false}, {second, true}});
        EXPECT_TRUE(KeyDown(MsxKeyRow(s), MsxKeyMask(s)));
        Poll({{second, false}});
        EXPECT_TRUE(KeyDown(MsxKeyRow(s), MsxKeyMask(s))) << "the first button still holds it";
        Poll({{first, false}});
        for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
    }
    // Both held, the keyboard closed: nothing stays down.
    Poll({{BUTTON_A, true}, {BUTTON_B, true}, {BUTTON_X, true}});
    for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
    Poll({{BUTTON_A, false}, {BUTTON_B, false}, {BUTTON_X, false}});
}

TEST_F(ButtonsFixture, MessagesAreCopiesThatOutliveTheirSource) {
    std::string name = "x.dsk";
    m->settings.DiskListA[0] = name.c_str();
    Tap({BUTTON_R}, BUTTON_A);
    name = "changed";
    EXPECT_EQ(Message(), "\n Disk A: x.dsk \n\n");
    m->settings.DiskListA[0] = "DRIVEA.DSK";
}

TEST(ButtonNames, ScriptNamesMatchTheButtonNumbers) {
    const char* names[] = {"up",      "upleft", "left",   "downleft", "down", "downright", "right",
                           "upright", "start",  "select", "l",        "r",    "a",         "b",
                           "x",       "y",      "volup",  "voldown",  "click"};
    for (int i = 0; i < BUTTON_COUNT; ++i) {
        EXPECT_EQ(ButtonByName(names[i]), i);
        EXPECT_STREQ(ButtonName(i), names[i]);
    }
    EXPECT_EQ(ButtonByName("Start"), -1);
    EXPECT_EQ(ButtonByName(""), -1);
}

TEST(KeyMap, EveryButtonHasAHostKeyAndNoKeyTwoButtons) {
    int count = 0;
    const KeyMapEntry* map = KeyMap(&count);
    bool covered[BUTTON_COUNT] = {};
    for (int i = 0; i < count; ++i) {
        ASSERT_LT(map[i].button, BUTTON_COUNT);
        if (map[i].name) covered[map[i].button] = true;
        EXPECT_EQ(KeyToButton(map[i].key), map[i].button);
        for (int j = i + 1; j < count; ++j) EXPECT_NE(map[i].key, map[j].key);
    }
    for (int b = 0; b < BUTTON_COUNT; ++b) EXPECT_TRUE(covered[b]) << ButtonName(b);
    EXPECT_EQ(KeyToButton(-5), -1);
}

} // namespace

namespace {

// Events through SDL's own queue, as the desktop delivers them: host keys standing in for the
// buttons, joystick 0 buttons, focus loss and the quit event.
struct SdlQueueFixture : ButtonsFixture {
    void SetUp() override {
        ButtonsFixture::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE), nullptr);
        m->front.buttons.ReadSdlEvents = true;
        m->front.buttons.KeysStandIn = true;
    }
    void TearDown() override {
        SDL_Quit();
        ButtonsFixture::TearDown();
    }
    void Key(SDLKey key, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    void Joy(int which, int button, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
        e.jbutton.which = static_cast<Uint8>(which);
        e.jbutton.button = static_cast<Uint8>(button);
        e.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
};

TEST_F(SdlQueueFixture, HostKeysStandInForTheButtons) {
    m->front.buttons.KeysAreButtons = true;
    Key(SDLK_UP, true);
    Key(SDLK_LEFT, true);
    Key(SDLK_SPACE, true);
    PollButtons(*m);
    EXPECT_TRUE(Cursor(UP));
    EXPECT_TRUE(Cursor(LEFT));
    EXPECT_TRUE(KeyDown(8, 0x01));
    Key(SDLK_UP, false);
    Key(SDLK_LEFT, false);
    Key(SDLK_SPACE, false);
    Key(SDLK_KP9, true); // up-right on the keypad
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[8], static_cast<uint8_t>(~(UP | RIGHT)));
    Key(SDLK_KP9, false);
    Key(SDLK_RETURN, true); // START + volume up: the filter command
    Key(SDLK_EQUALS, true);
    PollButtons(*m);
    EXPECT_EQ(Message(), "\n Half scanlines \n\n");
    EXPECT_TRUE(KeyDown(6, 0x20)); // START still holds F1
    Key(SDLK_F5, true);            // a key standing in for nothing
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFF);
}

TEST_F(SdlQueueFixture, LosingTheKeyboardLetsGoOfEveryButton) {
    m->front.buttons.KeysAreButtons = true;
    Key(SDLK_RETURN, true);
    Key(SDLK_RIGHT, true);
    PollButtons(*m);
    EXPECT_TRUE(m->front.buttons.StartHeld);
    SDL_Event e = {};
    e.type = SDL_ACTIVEEVENT;
    e.active.gain = 0;
    e.active.state = SDL_APPINPUTFOCUS;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    PollButtons(*m);
    EXPECT_FALSE(m->front.buttons.StartHeld);
    for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
}

// Out of the box the host keyboard is the MSX keyboard: every host key of the map and every
// letter types its MSX key, and only that one, through SDL's queue; keys held together show
// together.
TEST_F(SdlQueueFixture, HostKeysTypeTheirMsxKeys) {
    int count = 0;
    const HostKeyEntry* map = HostKeyMap(&count);
    std::vector<std::pair<int, int>> keys; // host key, MSX key
    for (int i = 0; i < count; ++i) keys.push_back({map[i].key, map[i].msxKey});
    for (int c = 0; c < 26; ++c) keys.push_back({SDLK_a + c, MSX_KEY_A + c});
    bool typed[MSX_KEY_COUNT] = {};
    for (auto [host, msx] : keys) {
        Key(static_cast<SDLKey>(host), true);
        PollButtons(*m);
        for (int row = 0; row < 16; ++row)
            EXPECT_EQ(m->ppi.KeyMatrix[row], row == MsxKeyRow(msx) ? 0xFF & ~MsxKeyMask(msx) : 0xFF)
                << SDL_GetKeyName(static_cast<SDLKey>(host)) << " row " << row;
        Key(static_cast<SDLKey>(host), false);
        PollButtons(*m);
        EXPECT_EQ(m->ppi.KeyMatrix[MsxKeyRow(msx)], 0xFF)
            << SDL_GetKeyName(static_cast<SDLKey>(host));
        typed[msx] = true;
    }
    for (int k = 0; k < MSX_KEY_COUNT; ++k)
        EXPECT_TRUE(typed[k]) << "no host key for " << MsxKeyName(k);

    Key(SDLK_LSHIFT, true);
    Key(SDLK_a, true);
    Key(SDLK_RCTRL, true);
    Key(SDLK_F8, true); // STOP
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[6], 0xFC); // SHIFT, CTRL
    EXPECT_EQ(m->ppi.KeyMatrix[2], 0xBF); // A
    EXPECT_EQ(m->ppi.KeyMatrix[7], 0xEF); // STOP
    Key(SDLK_a, false);
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[2], 0xFF);
    EXPECT_EQ(m->ppi.KeyMatrix[6], 0xFC);
}

// F12 switches the keyboard to the handheld's buttons, where every quick command is, and back;
// each switch says so and lets go of whatever was held.
TEST_F(SdlQueueFixture, F12SwitchesBetweenMsxKeysAndButtons) {
    Key(SDLK_RETURN, true);
    PollButtons(*m);
    EXPECT_TRUE(KeyDown(7, 0x80)); // RETURN
    Key(SDLK_F12, true);
    Key(SDLK_F12, false);
    PollButtons(*m);
    EXPECT_EQ(Message(), "\n Keys: handheld buttons \n\n");
    EXPECT_FALSE(KeyDown(7, 0x80));
    Key(SDLK_RETURN, false);
    Key(SDLK_RETURN, true); // now START: F1, and with volume up the filter command
    Key(SDLK_EQUALS, true);
    PollButtons(*m);
    EXPECT_TRUE(KeyDown(6, 0x20));
    EXPECT_EQ(Message(), "\n Half scanlines \n\n");
    Key(SDLK_F12, true);
    PollButtons(*m);
    EXPECT_EQ(Message(), "\n Keys: MSX keyboard \n\n");
    EXPECT_FALSE(m->front.buttons.StartHeld);
    for (int row = 0; row < 16; ++row) EXPECT_EQ(m->ppi.KeyMatrix[row], 0xFF) << row;
}

// A game controller's stick and hat move the stick: cursor keys, or joystick port 1 in
// joystick mode, where its buttons 12 and 13 (A, B) are the triggers.
TEST_F(SdlQueueFixture, ControllerStickAndHatDriveTheStick) {
#if KIVO_HANDHELD
    GTEST_SKIP() << "the handheld reads no controller axes or hat: its stick is its buttons";
#endif
    SDL_Event e = {};
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.axis = 0;
    e.jaxis.value = -30000;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    e.jaxis.axis = 1;
    e.jaxis.value = 2000; // inside the dead zone
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[8], static_cast<uint8_t>(~LEFT));
    e.jaxis.axis = 0;
    e.jaxis.value = 0;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    SDL_Event hat = {};
    hat.type = SDL_JOYHATMOTION;
    hat.jhat.value = SDL_HAT_RIGHTDOWN;
    ASSERT_EQ(SDL_PushEvent(&hat), 0);
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[8], static_cast<uint8_t>(~(RIGHT | DOWN)));

    m->settings.JoystickMode = 1;
    Joy(0, BUTTON_A, true);
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFF);
    EXPECT_EQ(m->JoystickPort1, 0x3F & ~(0x08 | 0x02 | 0x10));
    hat.jhat.value = SDL_HAT_CENTERED;
    ASSERT_EQ(SDL_PushEvent(&hat), 0);
    Joy(0, BUTTON_A, false);
    PollButtons(*m);
    EXPECT_EQ(m->JoystickPort1, 0x3F);

    // A controller's own fire buttons 0 and 1 are the triggers in joystick mode, and the stick
    // directions of their numbers otherwise.
    m->front.buttons.PadTriggers = true;
    Joy(0, 1, true);
    PollButtons(*m);
    EXPECT_EQ(m->JoystickPort1, 0x1F);
    m->settings.JoystickMode = 0;
    Joy(0, 1, false);
    Joy(0, 0, true);
    PollButtons(*m);
    EXPECT_TRUE(Cursor(UP));
    m->settings.JoystickMode = 1;
    Joy(0, 0, false);
    PollButtons(*m);
    EXPECT_EQ(m->JoystickPort1, 0x3F);
    m->settings.JoystickMode = 0;
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[8], 0xFF);
}

// The sound command reaches the audio side only through the device's pause: SELECT pauses
// the open device and resumes it; START + SELECT reaches the mix as its stereo flag.
TEST_F(SdlQueueFixture, SoundCommandsPauseTheDeviceAndSwitchTheMixToStereo) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_GT(StartAudio(m->sound, m->settings, SoundRate), 0) << SDL_GetError();
    ASSERT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
    Tap({}, BUTTON_SELECT);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
    Tap({}, BUTTON_SELECT);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
    Tap({BUTTON_START}, BUTTON_SELECT);
    SoundFrame(m->sound, 60); // the scanline loop's step right after the poll
    EXPECT_EQ(m->sound.mixFlags & MIX_STEREO, MIX_STEREO);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
    StopAudio(m->sound);
}

TEST_F(SdlQueueFixture, JoystickZeroButtonsAndTheQuitEvent) {
    m->front.buttons.KeysStandIn = false; // a joystick is there: keys are not buttons
    Key(SDLK_SPACE, true);
    Joy(1, BUTTON_Y, true); // another joystick: not the handheld's buttons
    Joy(0, BUTTON_A, true);
    PollButtons(*m);
    EXPECT_TRUE(KeyDown(8, 0x01));
    EXPECT_FALSE(KeyDown(4, 0x04));
    Joy(0, BUTTON_A, false);
    PollButtons(*m);
    EXPECT_FALSE(KeyDown(8, 0x01));
    EXPECT_EQ(m->ExitRequest, 0);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 0);
    PollButtons(*m);
    EXPECT_EQ(m->ExitRequest, 1);
}

} // namespace
