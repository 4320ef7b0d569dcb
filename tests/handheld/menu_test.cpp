// The menu: the settings file, the browser's folder lists, and whole C-BIOS runs driven by
// scripted presses through the menu's pages (golden screenshots of each page, loading a
// cartridge, state slots, a setting, the button mapping, the restart's shutdown writes).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/settings.h"
#include "core/startup.h"
#include "handheld/buttons.h"
#include "handheld/keyboard.h"
#include "handheld/menu.h"
#include "handheld/platform.h"
#include "handheld/settingsfile.h"
#include "media/clock.h"
#include "sound/opll/opll.h"
#include "sound/output/sound.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"
#include "tests/support/as_user.h"
#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What a program writes to standard error, caught in a temporary file.
struct Caught {
    FILE* f = std::tmpfile();
    ~Caught() { std::fclose(f); }
    std::string Read() {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
};

TEST(SettingsFile, KeepsCommentsUnknownAndDamagedLinesAndRewritesOnlyWhatItSets) {
    ScratchDir dir("kivo-cfg");
    const std::string path = dir.File("kivo.cfg");
    Put(path, "# my settings\n\nfilter = 2\ncolour = blue\nthis is damaged\n = 3\nfilter=4\r\n");
    SettingsFile file;
    Caught err;
    ReadSettingsFile(file, path.c_str(), "kivo", err.f);
    const std::string messages = err.Read();
    // One message for each damaged line, naming the line.
    EXPECT_NE(messages.find("kivo.cfg:5:"), std::string::npos) << messages;
    EXPECT_NE(messages.find("kivo.cfg:6:"), std::string::npos) << messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 2) << messages;

    std::string v;
    ASSERT_TRUE(SettingValue(file, "filter", v));
    EXPECT_EQ(v, "4"); // the last line that sets it
    EXPECT_FALSE(SettingValue(file, "volume", v));

    SetSettingValue(file, "filter", "1");
    SetSettingValue(file, "volume", "50");
    ASSERT_TRUE(WriteSettingsFile(file));
    EXPECT_EQ(Text(path), "# my settings\n\nfilter = 2\ncolour = blue\nthis is damaged\n = 3\n"
                          "filter = 1\nvolume = 50\n");
}

// Only the first 4096 lines are read: a longer file is left as it is rather than cut short by
// a rewrite, and the write says so. One line fewer is read whole and rewritten.
TEST(SettingsFile, AFileTooLongToReadWholeIsNeverRewritten) {
    ScratchDir dir("kivo-cfg");
    const std::string path = dir.File("kivo.cfg");
    for (const int lines : {4096, 4097}) {
        SCOPED_TRACE(lines);
        std::string text;
        for (int i = 0; i < lines; ++i) text += "# line " + std::to_string(i) + "\n";
        Put(path, text);
        SettingsFile file;
        ReadSettingsFile(file, path.c_str(), "kivo", nullptr);
        SetSettingValue(file, "filter", "1");
        EXPECT_EQ(WriteSettingsFile(file), lines == 4096);
        // Compared whole, not printed: the file is long.
        EXPECT_TRUE(Text(path) == (lines == 4096 ? text + "filter = 1\n" : text));
    }
}

// A value with a line break in it (a folder may be named so) is not taken: written out, the
// rest of it would come back as a line, and a setting, of its own.
TEST(SettingsFile, AValueWithALineBreakIsNotTaken) {
    for (const char* value : {"odd\nvolume = 0", "odd\rvolume = 0", "odd\n"}) {
        SCOPED_TRACE(value);
        SettingsFile file;
        file.Lines = {"folder = games"};
        EXPECT_FALSE(SetSettingValue(file, "folder", value));
        EXPECT_FALSE(SetSettingValue(file, "other", value));
        EXPECT_EQ(file.Lines, std::vector<std::string>{"folder = games"});
    }
}

TEST(SettingsFile, CommandLineWinsAndBadValuesAreNamed) {
    ScratchCwd dir("kivo-cfg");
    Put("kivo.cfg", "filter = 4\nautofire = 1\nvolume = 300\nframeskip = 0\ncpuclock = 166\n");
    auto m = std::make_unique<Machine>();
    Caught err;
    // LoadMenuSettings names bad values on standard error: catch it there.
    const int saved = dup(2);
    dup2(fileno(err.f), 2);
    LoadMenuSettings(*m);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_NE(err.Read().find("'300' is not a value for volume"), std::string::npos);
    char a0[] = "kivo", a1[] = "-filter", a2[] = "2";
    char* argv[] = {a0, a1, a2};
    ParseCommandLine(m->settings, 3, argv);
    EXPECT_EQ(m->settings.LineFilter, 2u); // the command line's
    EXPECT_EQ(m->settings.Autofire, 1);    // the file's
    EXPECT_EQ(m->settings.FrameSkip, 1);   // "frameskip = 0": every frame drawn
    EXPECT_EQ(m->front.buttons.MixerVolume, 70);
    EXPECT_EQ(m->front.buttons.CpuSpeedIndex, 1);
}

TEST(Browser, ListsFoldersFirstThenKnownFilesSortedAndSurvivesOddNames) {
    ScratchDir dir("kivo-browse");
    for (const char* sub : {"zeta", "Alpha"}) fs::create_directory(dir.File(sub));
    const std::string odd = std::string("b\xff\xfe-name.rom"); // not UTF-8
    for (const std::string& f :
         {std::string("game.ROM"), std::string("notes.txt"), std::string("a.dsk.gz"), odd,
          std::string(".hidden.rom"), std::string("tape.cas"), std::string("arc.zip")})
        Put(dir.File(f), "x");
    std::vector<BrowserEntry> e;
    ASSERT_TRUE(ListFolder(dir.Path(), e));
    std::vector<std::string> names;
    for (const auto& x : e) names.push_back(x.Name + (x.Folder ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"../", "Alpha/", "zeta/", "a.dsk.gz", "arc.zip", odd,
                                               "game.ROM", "tape.cas"}));

    // A folder that is gone: only the way up.
    EXPECT_FALSE(ListFolder(dir.File("gone"), e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Name, "..");
    ListFolder("/", e);
    EXPECT_TRUE(e.empty() || e[0].Name != "..");
}

TEST(Browser, ShortNamesKeepTheirEnd) {
    const struct {
        const char* name;
        size_t cells;
        const char* shown;
    } cases[] = {
        {"short.rom", 20, "short.rom"},
        {"Very Long Game Name (Disk 2).dsk", 20, "Very L~ (Disk 2).dsk"},
        {"\x01\xffname.rom", 20, "??name.rom"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortName(c.name, c.cells), c.shown) << c.name;
    EXPECT_LE(ShortName(std::string(5000, 'x') + ".rom", 36).size(), 36u);
}

TEST(Browser, ThousandsOfFilesAndAnUnreadableFolder) {
    ScratchDir dir("kivo-many");
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "g%d.rom", 10000 + i);
        Put(dir.File(name), "");
    }
    std::vector<BrowserEntry> e;
    ASSERT_TRUE(ListFolder(dir.Path(), e));
    ASSERT_EQ(e.size(), 3001u);
    EXPECT_EQ(e[1].Name, "g10000.rom");
    EXPECT_EQ(e[3000].Name, "g12999.rom");

    // L and R page through them a screenful at a time; the last page ends at the last file.
    auto m = std::make_unique<Machine>();
    Menu& menu = m->front.menu;
    menu.Open = true;
    menu.Page = PAGE_BROWSER;
    menu.Entries = e;
    MenuPress(*m, BUTTON_R);
    MenuPress(*m, BUTTON_R);
    EXPECT_EQ(menu.Cursor, 2 * MENU_ROWS);
    for (int i = 0; i < 200; ++i) MenuPress(*m, BUTTON_R);
    EXPECT_EQ(menu.Cursor, 3000);
    EXPECT_EQ(menu.Top, 3001 - MENU_ROWS);
    MenuPress(*m, BUTTON_DOWN); // wraps to the top
    EXPECT_EQ(menu.Cursor, 0);
    EXPECT_EQ(menu.Top, 0);
    std::vector<uint16_t> picture(PresentWidth * PresentHeight);
    DrawMenu(*m, picture.data());

    fs::create_directory(dir.File("locked"));
    chmod(dir.File("locked").c_str(), 0);
    const UserRun r = RunAsOrdinaryUser(dir.Path(), [&] {
        std::vector<BrowserEntry> locked;
        USER_CHECK(!ListFolder(dir.File("locked"), locked));
        USER_CHECK(locked.size() == 1);
        return 0;
    });
    chmod(dir.File("locked").c_str(), 0700);
    if (r == UserRun::NO_USER) GTEST_SKIP() << "no ordinary user to run as";
    EXPECT_EQ(r, UserRun::PASSED);
}

bool HaveCbios() {
    return fs::exists("/usr/share/cbios/cbios_main_msx2.rom");
}

constexpr int64_t FIXED_TIME = 946684800 + 3600 * 12 + 60 * 34; // 2000-01-01 12:34 UTC
constexpr int OPEN = 30; // the frame the scripts open the menu at

// C-BIOS with the keyboard cartridge as CARTA.ROM, a second cartridge and a disk image in
// games/, and the machine driven by scripted presses through the menu.
struct MenuRun : ::testing::Test {
    std::unique_ptr<ScratchCwd> dir;
    std::unique_ptr<Machine> m;
    void SetUp() override {
        if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
        setenv("TZ", "UTC", 1);
        tzset();
        dir = std::make_unique<ScratchCwd>("kivo-menu");
        fs::copy_file("/usr/share/cbios/cbios_main_msx2.rom", "msx2.rom");
        fs::copy_file("/usr/share/cbios/cbios_sub.rom", "msx2ext.rom");
        fs::copy_file("/usr/share/cbios/cbios_main_msx1.rom", "msx.rom");
        fs::copy_file(KIVO_ASM_DIR "/front_keys_cart.bin", "CARTA.ROM");
        fs::create_directories("games/more");
        fs::copy_file(KIVO_ASM_DIR "/front_keys_cart.bin", "games/second.rom");
        Put("games/data.dsk", std::string(737280, '\0'));
        Put("games/readme.txt", "not a game");
        Put("kivo.cfg", "# kept\nfolder = games\n");
    }
    void TearDown() override {
        if (m) {
            StopMachine(*m);
            StopHeadlessPlatform(*m);
        }
    }
    // Sets the machine up (and the menu's settings file) as the program does.
    void Start(std::vector<const char*> args = {}) {
        m = std::make_unique<Machine>();
        ASSERT_TRUE(StartHeadlessPlatform(*m));
        ClockFixTime(m->clock, FIXED_TIME);
        LoadMenuSettings(*m);
        args.insert(args.begin(), "kivo");
        ParseCommandLine(m->settings, static_cast<int>(args.size()),
                         const_cast<char**>(args.data()));
        ASSERT_TRUE(SetUpMachine(*m));
    }
    // Presses written "n:buttons[:frames]" at OPEN + n, then a run up to OPEN + frames.
    void Run(const std::string& presses, int frames) {
        std::istringstream words(presses);
        for (std::string w; words >> w;) {
            const size_t colon = w.find(':');
            const std::string at = std::to_string(OPEN + std::stoi(w.substr(0, colon)));
            ASSERT_TRUE(SchedulePress(m->front.buttons, (at + w.substr(colon)).c_str())) << w;
        }
        m->FrameLimit = OPEN + frames;
        m->ExitRequest = 0; // the end of the previous run
        ASSERT_TRUE(RunWithRestarts(*m));
    }
    // Moves the browser's cursor to the entry `name` and chooses it.
    void Choose(const std::string& name) {
        Menu& menu = m->front.menu;
        const auto entry = std::find_if(menu.Entries.begin(), menu.Entries.end(),
                                        [&name](const BrowserEntry& e) { return e.Name == name; });
        ASSERT_NE(entry, menu.Entries.end()) << name;
        menu.Cursor = static_cast<int>(entry - menu.Entries.begin());
        MenuPress(*m, BUTTON_A);
    }
    std::string Page() const {
        static const char* const names[] = {"main",     "software", "browser", "machine",
                                            "model",    "ram",      "states",  "slot",
                                            "settings", "buttons",  "keys",    "help"};
        return m->front.menu.Open ? names[m->front.menu.Page] : "closed";
    }
};

// Each page of the menu, as the presses reach it, in a golden screenshot. KIVO_UPDATE_GOLDEN=1
// writes new golden images instead, to be checked by eye.
TEST_F(MenuRun, EveryPageInGoldenScreenshots) {
    const struct {
        const char* golden;
        const char* presses;
        const char* page;
    } cases[] = {
        {"menu_main", "0:click", "main"},
        {"menu_software", "0:click 2:down 4:a", "software"},
        {"menu_browser", "0:click 2:down 4:a 6:a", "browser"},
        {"menu_machine", "0:click 2:down 4:down 6:a", "machine"},
        // Slot 1 saved first (the menu closes for it), then the states page opened again: its
        // picture and time show beside the list.
        {"menu_states",
         "0:click 2:down 4:down 6:down 8:a 10:down 12:a 14:a 16:click 18:down 20:down 22:down 24:a "
         "26:down",
         "states"},
        {"menu_settings", "0:click 2:up 4:up 6:up 8:a 10:a 12:down 14:down", "settings"},
        {"menu_buttons", "0:click 2:up 4:up 6:up 8:a 10:up 12:a", "buttons"},
        {"menu_keys", "0:click 2:up 4:up 6:up 8:a 10:up 12:a 14:a 16:r", "keys"},
        {"menu_help", "0:click 2:up 4:up 6:a 8:down 10:down", "help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        fs::remove("CARTA.1.sta");
        Start();
        Run(c.presses, 30);
        EXPECT_EQ(Page(), c.page);
        ASSERT_TRUE(WritePresentedPicture(m->front, "shot.png"));
        const fs::path golden =
            fs::path(KIVO_SOURCE_DIR) / "tests/handheld/golden" / (std::string(c.golden) + ".png");
        StopMachine(*m);
        StopHeadlessPlatform(*m);
        m.reset();
        if (std::getenv("KIVO_UPDATE_GOLDEN")) {
            fs::copy_file("shot.png", golden, fs::copy_options::overwrite_existing);
            continue;
        }
        const Image want = ReadPng(golden.string());
        ASSERT_EQ(want.width, 320) << "missing golden image " << golden;
        int first = -1;
        EXPECT_EQ(PixelsDiffering(ReadPng("shot.png"), want, first), 0)
            << "first difference at x " << first % 320 << ", y " << first / 320;
    }
}

// Software: the browser starts in the folder last used, walks into and out of a folder,
// skips what Kivo cannot open, and the chosen cartridge restarts the machine with it; the
// frame count goes on, and the menu is closed after the restart.
TEST_F(MenuRun, BrowserLoadsACartridgeAndInsertsADisk) {
    Start();
    const uint8_t* before = m->cart.Slot[0].CartRom;
    ASSERT_NE(before, nullptr);
    // games/: .., more/, data.dsk, second.rom
    Run("0:click 2:down 4:a 6:a 8:down 10:a 12:a 14:down 16:down 18:down 20:a", 40);
    EXPECT_STREQ(m->settings.CartNameA, (fs::current_path() / "games/second.rom").c_str());
    EXPECT_STREQ(m->settings.StateName,
                 (fs::current_path() / "games/second.sta").c_str()); // named after the new game
    EXPECT_EQ(m->FramesRun, OPEN + 40);
    EXPECT_EQ(Page(), "closed");
    EXPECT_NE(m->cart.Slot[0].CartRom, nullptr);
    EXPECT_NE(Text("kivo.cfg").find("# kept\n"), std::string::npos);

    // Disk A goes in at once and joins the drive's list; the menu stays on the software page.
    m->front.present.MessageText.clear();
    Run("50:click 52:down 54:a 56:down 58:down 60:a 62:down 64:down 66:a", 70);
    EXPECT_TRUE(DiskPresent(m->disks, 0));
    EXPECT_EQ(m->front.present.MessageText, "\n Disk A: data.dsk \n\n");
    EXPECT_STREQ(m->settings.DiskListA[m->front.buttons.DiskIndexA], m->settings.DiskNameA);
    EXPECT_EQ(Page(), "software");
}

// A file that vanishes between the listing and the choice is reported and nothing changes.
TEST_F(MenuRun, AVanishedFileIsReported) {
    Start();
    const char* cart = m->settings.CartNameA;
    Run("0:click 2:down 4:a 6:a", 10);
    ASSERT_EQ(Page(), "browser");
    fs::remove("games/second.rom");
    Run("12:down 14:down 16:down 18:a", 20);
    EXPECT_EQ(m->front.present.MessageText, "\n Cannot open second.rom \n\n");
    EXPECT_EQ(m->settings.CartNameA, cart);
    EXPECT_EQ(m->RestartRequest, 0);
    EXPECT_EQ(Page(), "browser");
}

// A FIFO where the menu looks for a file (the settings, a slot's picture, a game chosen in the
// browser, another model's system ROM, the cartridge a restart could not load) is taken for no
// file: none holds the menu until a writer comes. An alarm ends a test that would hang.
TEST_F(MenuRun, AFifoNeverHoldsTheMenu) {
    Start();
    Menu& menu = m->front.menu;
    alarm(60);
    ASSERT_EQ(mkfifo("fifo.cfg", 0600), 0);
    SettingsFile file;
    ReadSettingsFile(file, "fifo.cfg", "kivo", nullptr);
    EXPECT_TRUE(file.Lines.empty());

    Put("CARTA.2.sta", "state");
    ASSERT_EQ(mkfifo("CARTA.2.thm", 0600), 0);
    SlotInfo info;
    EXPECT_TRUE(ReadSlot(*m, 2, info));
    EXPECT_TRUE(info.Thumbnail.empty());

    ASSERT_EQ(mkfifo("games/fifo.rom", 0600), 0);
    OpenBrowser(*m, BROWSE_CART_A);
    Choose("fifo.rom");
    EXPECT_EQ(m->front.present.MessageText, "\n Cannot open fifo.rom \n\n");
    EXPECT_EQ(Page(), "browser");
    EXPECT_EQ(m->RestartRequest, 0);
    CloseMenu(*m);

    fs::remove("msx.rom");
    ASSERT_EQ(mkfifo("msx.rom", 0600), 0);
    OpenMenu(*m);
    menu.Cursor = 2; // Machine
    MenuPress(*m, BUTTON_A);
    MenuPress(*m, BUTTON_A); // Model
    menu.Cursor = 0;         // MSX1
    MenuPress(*m, BUTTON_A);
    EXPECT_EQ(m->front.present.MessageText, "\n No system ROMs for the MSX1 \n\n");
    EXPECT_EQ(m->RestartRequest, 0);
    CloseMenu(*m);

    m->front.present.MessageText.clear();
    m->settings.CartNameA = "games/fifo.rom";
    m->RestartRequest = 1;
    ASSERT_TRUE(RunWithRestarts(*m, [](Machine&) {}));
    EXPECT_EQ(m->cart.Slot[0].CartRom, nullptr);
    EXPECT_EQ(m->front.present.MessageText, "");
    alarm(0);
}

// A game chosen in a folder whose name holds a line break: the folder is not written to the
// settings file, which says so, and the game is taken all the same.
TEST_F(MenuRun, AFolderNameWithALineBreakIsNotWritten) {
    fs::create_directories("games/odd\nvolume = 0");
    fs::copy_file(KIVO_ASM_DIR "/front_keys_cart.bin", "games/odd\nvolume = 0/game.rom");
    Start();
    OpenBrowser(*m, BROWSE_CART_A);
    const std::string before = Text("kivo.cfg");
    Choose("odd\nvolume = 0");
    Choose("game.rom");
    EXPECT_EQ(m->front.present.MessageText, "\n kivo.cfg not saved \n\n");
    EXPECT_EQ(Text("kivo.cfg"), before);
    EXPECT_EQ(m->RestartRequest, 1);
    EXPECT_NE(std::string(m->settings.CartNameA).find("game.rom"), std::string::npos);
}

// States: save into slot 4 with its picture and the clock's time, change the machine, load
// slot 4 back; slot 0 is the quick commands' file.
TEST_F(MenuRun, SaveAndLoadASlot) {
    Start();
    // The main page: Resume, Software, Machine, States; the slot page: Save, Load.
    Run("0:click 2:down 4:down 6:down 8:a 10:down 12:down 14:down 16:down 18:a 20:a", 24);
    EXPECT_EQ(Page(), "closed"); // the menu closes for the save
    EXPECT_EQ(m->front.present.MessageText, "\n Slot 4 saved \n\n");
    ASSERT_TRUE(fs::exists("CARTA.4.sta"));
    SlotInfo info;
    ASSERT_TRUE(ReadSlot(*m, 4, info));
    EXPECT_EQ(info.Time, FIXED_TIME);
    EXPECT_EQ(info.Thumbnail.size(), size_t(THUMB_WIDTH * THUMB_HEIGHT));
    EXPECT_FALSE(ReadSlot(*m, 3, info));
    EXPECT_EQ(SlotStateFile(*m, 0), "CARTA.sta");

    uint8_t& marker = m->mem.RamBuffer[size_t(m->settings.RAMPages) * 16384 - 1];
    const uint8_t saved = marker;
    marker = static_cast<uint8_t>(saved ^ 0x5A);
    Run("30:click 32:down 34:down 36:down 38:a 40:down 42:down 44:down 46:down 48:a 50:down 52:a",
        56);
    EXPECT_EQ(m->front.present.MessageText, "\n Slot 4 loaded \n\n");
    EXPECT_EQ(Page(), "closed");
    EXPECT_EQ(marker, saved);
}

// Settings: a change takes effect at once and goes to the settings file, which keeps the rest.
TEST_F(MenuRun, ASettingChangesAndIsWritten) {
    Start();
    // Up from Resume wraps to Quit, then Help, then Settings.
    Run("0:click 2:up 4:up 6:up 8:a 10:a 12:down 14:down 16:down 18:a", 24);
    EXPECT_EQ(Page(), "settings");
    EXPECT_EQ(m->settings.LineFilter, 1u);
    EXPECT_EQ(m->settings.StereoMode, 1);
    const std::string cfg = Text("kivo.cfg");
    EXPECT_NE(cfg.find("# kept\nfolder = games\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("filter = 1\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("stereo = 1\n"), std::string::npos) << cfg;
    // The clock goes down a step from 200 MHz, and the file holds its figure.
    m->front.menu.Cursor = 6; // CPU clock
    MenuPress(*m, BUTTON_LEFT);
    EXPECT_EQ(m->front.buttons.CpuSpeedIndex, 1);
    EXPECT_NE(Text("kivo.cfg").find("cpuclock = 166\n"), std::string::npos);
}

// Button mapping: RETURN on A for this game, in its own file, read again at the next start;
// A then presses RETURN in the matrix instead of space.
TEST_F(MenuRun, ButtonMappingIsKeptForTheGame) {
    Start();
    Menu& menu = m->front.menu;
    OpenMenu(*m);
    menu.Cursor = 4; // Settings
    MenuPress(*m, BUTTON_A);
    menu.Cursor = 7; // Button mapping
    MenuPress(*m, BUTTON_A);
    MenuPress(*m, BUTTON_A); // A
    ASSERT_EQ(Page(), "keys");
    for (int i = 0; i < 3; ++i) MenuPress(*m, BUTTON_R); // a page of 18 rows each
    EXPECT_EQ(menu.Cursor, 54);
    menu.Cursor = 1 + MSX_KEY_RETURN;
    MenuPress(*m, BUTTON_A);
    EXPECT_EQ(Page(), "buttons");
    EXPECT_EQ(m->front.buttons.Mapped[0], MSX_KEY_RETURN);
    EXPECT_NE(Text("CARTA.keys").find("a = return\n"), std::string::npos);
    CloseMenu(*m);

    m->front.buttons.Mapped[0] = -1;
    LoadMapping(*m);
    EXPECT_EQ(m->front.buttons.Mapped[0], MSX_KEY_RETURN);
    HandleButton(*m, BUTTON_A, true);
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[7] & 0x80, 0);    // RETURN
    EXPECT_EQ(m->ppi.KeyMatrix[8] & 0x01, 0x01); // not space
    HandleButton(*m, BUTTON_A, false);
    PollButtons(*m);
    EXPECT_EQ(m->ppi.KeyMatrix[7] & 0x80, 0x80);
}

// Machine: Reset restarts with the same media after shutdown's writes (the cartridge changed
// the CMOS, which the restart writes to CMOS.ROM); another model restarts as that model.
TEST_F(MenuRun, ResetAndModelRestartAfterShutdownWrites) {
    fs::copy_file(KIVO_ASM_DIR "/front_cmos_cart.bin", "CARTA.ROM",
                  fs::copy_options::overwrite_existing);
    Start();
    StartSoundEngines(m->sound, &m->settings, SoundRate);
    Run("", 200);
    // The running machine wrote the cartridge's change to CMOS.ROM a second after it; one more
    // change is left for the restart to write.
    ASSERT_TRUE(fs::exists("CMOS.ROM"));
    fs::remove("CMOS.ROM");
    m->clock.CmosDirty = true;
    // A tone the machine left on the SCC and the MSX-MUSIC (which C-BIOS never sets): the
    // restart's chips are silent.
    SccResetChip(m->sound.scc);
    const uint8_t channelsAtReset = m->sound.scc->channelEnable;
    m->sound.scc->channelEnable = 0x05;
    OpllPortWrite(m->sound, 0x30, 0x00);
    ASSERT_FALSE(fs::exists("CMOS.ROM"));
    Run("200:click 202:down 204:down 206:a 208:down 210:down 212:a", 220);
    EXPECT_TRUE(fs::exists("CMOS.ROM"));
    EXPECT_EQ(Page(), "closed");
    EXPECT_EQ(m->sound.scc->channelEnable, channelsAtReset);
    EXPECT_EQ(m->sound.opll->registers[0x30], 0);
    Run("230:click 232:down 234:down 236:a 238:a 240:up 242:a", 250);
    EXPECT_EQ(m->settings.MachineModel, 0);
    EXPECT_EQ(m->roms.ExtRom, nullptr); // an MSX1 has no sub ROM
    StopSoundEngines(m->sound);
}

// Started with nothing to run, the program opens the browser at the first frame; until the
// menu has been opened once, it says how to open it.
TEST_F(MenuRun, NothingInsertedOpensTheBrowser) {
    fs::remove("CARTA.ROM");
    Start();
    StartFrontEnd(*m);
#if KIVO_HANDHELD
    EXPECT_EQ(m->front.present.MessageText, "\n Menu: stick press \n\n");
#else
    EXPECT_EQ(m->front.present.MessageText, "\n Menu: stick press or F11 \n\n");
#endif
    Run("", 5);
    EXPECT_EQ(Page(), "browser");
    EXPECT_EQ(m->front.menu.Target, BROWSE_CART_A);
    EXPECT_NE(Text("kivo.cfg").find("menu = seen\n"), std::string::npos);

    CloseMenu(*m);
    m->front.present.MessageText.clear();
    LoadMenuSettings(*m);
    StartFrontEnd(*m);
    EXPECT_EQ(m->front.present.MessageText, "");
}

// With a cartridge, the first frame runs the game.
TEST_F(MenuRun, ACartridgeStartsWithoutTheBrowser) {
    Start();
    StartFrontEnd(*m);
    Run("", 5);
    EXPECT_EQ(Page(), "closed");
}

// The sound while the menu is open: a PSG square wave at full volume fades out over
// FADE_FRAMES output frames rather than stopping dead, then silence without the engine moving,
// then it fades in from where it stood.
TEST(MenuSound, HoldFadesOutStandsStillAndFadesIn) {
    Settings settings;
    SoundChips sound;
    StartSoundEngines(sound, &settings, SoundRate);
    PsgPortWrite(sound, 0, 0x40); // channel A, a low tone
    PsgPortWrite(sound, 7, 0x3E);
    PsgPortWrite(sound, 8, 0x0F);
    auto mix = [&](int frames) {
        std::vector<int16_t> out(2 * frames);
        MixAudio(&sound, reinterpret_cast<uint8_t*>(out.data()), 4 * frames);
        std::vector<int16_t> left;
        for (int i = 0; i < frames; ++i) left.push_back(out[2 * i]);
        return left;
    };
    const std::vector<int16_t> playing = mix(512);
    // The loudest sample of a stretch.
    auto loudest = [](const std::vector<int16_t>& v, size_t from, size_t to) {
        int most = 0;
        for (size_t i = from; i < to && i < v.size(); ++i)
            most = std::max(most, std::abs(int(v[i])));
        return most;
    };
    const int peak = loudest(playing, 0, playing.size());
    ASSERT_GT(peak, 1000);

    SetSoundHeld(sound, true);
    const std::vector<int16_t> fading = mix(FADE_FRAMES + 64);
    EXPECT_GT(loudest(fading, 0, 64), peak * 3 / 4); // not cut off
    EXPECT_LT(loudest(fading, FADE_FRAMES - 64, FADE_FRAMES), peak / 4);
    EXPECT_EQ(loudest(fading, FADE_FRAMES, fading.size()), 0);
    const uint32_t counter = sound.psg->toneCounter[0];
    EXPECT_EQ(loudest(mix(1000), 0, 1000), 0);
    EXPECT_EQ(sound.psg->toneCounter[0], counter); // the engine stood still

    SetSoundHeld(sound, false);
    const std::vector<int16_t> back = mix(FADE_FRAMES + 512);
    EXPECT_LT(loudest(back, 0, 32), peak / 4); // not switched on at full volume
    EXPECT_EQ(loudest(back, FADE_FRAMES, back.size()), peak);
    StopSoundEngines(sound);
}

bool OnPath(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The real program in a real SDL window on an Xvfb display, typed at through X: F11 opens the
// menu, the arrows and Return walk to Settings and step the filter, Escape goes back, and Quit
// ends the program through its normal shutdown with status 0; the filter is in the file.
TEST(KivoWindow, MenuThroughTheKeyboardChangesTheFilterAndQuits) {
#ifdef KIVO_CROSS_BUILD
    GTEST_SKIP() << "the program is built for another processor than the host's X server";
#endif
    if (!OnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (Debian: xvfb)";
    if (!HaveCbios()) GTEST_SKIP() << "cbios not installed";
    ScratchDir dir("kivo-window");
    fs::copy_file("/usr/share/cbios/cbios_main_msx2.rom", dir.File("msx2.rom"));
    fs::copy_file("/usr/share/cbios/cbios_sub.rom", dir.File("msx2ext.rom"));
    fs::copy_file(KIVO_ASM_DIR "/front_keys_cart.bin", dir.File("CARTA.ROM"));
    // Under the sanitizers: the X library keeps a few strings SDL's window driver never frees.
    Put(dir.File("lsan.supp"), "leak:libX11.so\n");
    const std::string command =
        "cd '" + dir.Path() +
        "' && env -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=lsan.supp "
        "timeout 90 " +
        VirtualDisplayRun("-screen 0 800x600x16") +
        "sh -c '" KIVO_BINARY_DIR "/kivo & k=$!; " KIVO_BINARY_DIR
        "/tests/kivo_xkeys f11 up up up return return escape down down return; wait $k' "
        ">kivo.log 2>&1";
    const int rc = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << Text(dir.File("kivo.log"));
    const std::string cfg = Text(dir.File("kivo.cfg"));
    EXPECT_NE(cfg.find("filter = 1\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("menu = seen\n"), std::string::npos) << cfg;
}

} // namespace
