/*
 * Runs ParseCommandLine on made-up argument lists and compares both the settings and the exact
 * message text it leaves. The tests go through Parse, which collects the messages in memory, so an
 * empty string means that nothing was reported. Parsing checks one value at a time. Fitting the
 * memory sizes to the machine model is a separate, later step in ValidateSettings, which the first
 * and last tests call themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/settings.h"

namespace {

// What one call of the parser left behind: the settings, and the text of its messages in the order
// they were written.
struct Parsed {
    Settings s;
    std::string out;
};

// Parses the arguments after a program name "kivo" and returns the settings and messages.
Parsed Parse(std::vector<std::string> args) {
    // Element 0 stands for the program name, as in main. The parser puts it in front of its
    // messages, hence the "kivo: " in the expected texts.
    std::vector<std::string> store = {"kivo"};
    store.insert(store.end(), args.begin(), args.end());
    // The settings point into these strings and are read after Parse has returned, so the strings
    // must outlive the call. When keep grows, its inner vectors are moved, not copied, so the
    // string objects stay where they are and earlier results remain valid.
    static std::vector<std::vector<std::string>> keep; // lists hold the argument strings
    keep.push_back(store);
    std::vector<char*> argv;
    // The pointers must come from the kept copy, not from store, which ends with this call. No
    // null pointer closes the list, so the parser has to go by the count.
    for (auto& a : keep.back()) argv.push_back(a.data());
    Parsed p;
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    ParseCommandLine(p.s, int(argv.size()), argv.data(), out);
    // The stream sets buf and len for good when it is closed, so the close must come before the
    // text is copied. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    p.out.assign(buf, len);
    std::free(buf);
    return p;
}

TEST(Settings, DefaultsWithoutArguments) {
    Parsed p = Parse({});
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.s.MachineModel, 1);
    EXPECT_STREQ(p.s.CartNameA, "CARTA.ROM");
    EXPECT_STREQ(p.s.CartNameB, "CARTB.ROM");
    EXPECT_STREQ(p.s.DiskNameA, "DRIVEA.DSK");
    EXPECT_STREQ(p.s.DiskListB[0], "DRIVEB.DSK");
    EXPECT_EQ(p.s.DiskListA[1], nullptr);
    EXPECT_STREQ(p.s.TapeName, "DEFAULT.CAS");
    // Null means that no name was given. Machine set-up later builds one from the cartridge name.
    EXPECT_EQ(p.s.StateName, nullptr);
    EXPECT_EQ(p.s.RomMapperA, 7);
    EXPECT_EQ(p.s.RomMapperB, 7);
    EXPECT_EQ(p.s.RAMPages, 4);
    EXPECT_EQ(p.s.VRAMPages, 2);
    // The parser's defaults of 4 and 2 pages are not final: for model 1 the validation raises both
    // to 8.
    ValidateSettings(p.s);
    EXPECT_EQ(p.s.RAMPages, 8);
    EXPECT_EQ(p.s.VRAMPages, 8);
}

// The first -rom sets both slots and the second replaces slot B alone, so "3" gives 3 and 3, while
// "3" then "5" gives 3 and 5. A third use changes neither slot.
TEST(Settings, RomOptionCountsItsUses) {
    Parsed a = Parse({"-rom", "3", "-rom", "5"});
    EXPECT_EQ(a.s.RomMapperA, 3);
    EXPECT_EQ(a.s.RomMapperB, 5);
    Parsed b = Parse({"-rom", "3"});
    EXPECT_EQ(b.s.RomMapperA, 3);
    EXPECT_EQ(b.s.RomMapperB, 3);
    Parsed c = Parse({"-rom", "3", "-rom", "5", "-rom", "1", "x.rom"});
    EXPECT_EQ(c.out, "kivo: Excessive -rom option\n");
    EXPECT_EQ(c.s.RomMapperA, 3);
    EXPECT_EQ(c.s.RomMapperB, 5);
    EXPECT_STREQ(c.s.CartNameA, "x.rom"); // the third value was consumed
}

// The parser cannot know whether an unknown word wanted a value, so it skips just the word. The
// "3" after -fast therefore becomes the first cartridge name.
TEST(Settings, UnknownOptionTakesNoValue) {
    Parsed p = Parse({"-fast", "3", "game.rom"});
    EXPECT_EQ(p.out, "kivo: Wrong option '-fast'\n");
    EXPECT_STREQ(p.s.CartNameA, "3");
    EXPECT_STREQ(p.s.CartNameB, "game.rom");
    // A third cartridge name is reported and dropped. Option words must match in letter case, so
    // -MSX1 is refused and the model stays 1.
    Parsed q = Parse({"a", "b", "c", "-MSX1"});
    EXPECT_EQ(q.out, "kivo: Excessive filename 'c'\nkivo: Wrong option '-MSX1'\n");
    EXPECT_EQ(q.s.MachineModel, 1);
}

// The first disk named takes the place of the default in entry 0 and later ones are appended, with
// a null after the last. DiskNameA follows entry 0, and the other drive keeps its default.
TEST(Settings, DiskListsReplaceTheDefault) {
    Parsed p = Parse({"-diska", "a.dsk", "-diska", "b.dsk"});
    EXPECT_STREQ(p.s.DiskListA[0], "a.dsk");
    EXPECT_STREQ(p.s.DiskListA[1], "b.dsk");
    EXPECT_EQ(p.s.DiskListA[2], nullptr);
    EXPECT_STREQ(p.s.DiskNameA, "a.dsk");
    EXPECT_STREQ(p.s.DiskNameB, "DRIVEB.DSK");

    for (char drive : {'A', 'B'}) {
        std::vector<std::string> many;
        const std::string word = drive == 'A' ? "-diska" : "-diskb";
        // The list takes 32 names, d0 to d31. The names d32 and d33 bring one message each, which
        // is why the message is expected twice, and entry 32 must still be the closing null.
        for (int i = 0; i < 34; i++) {
            std::string name = "d";
            name += std::to_string(i);
            many.insert(many.end(), {word, name});
        }
        Parsed q = Parse(many);
        const std::string msg = std::string("kivo: Too many disks for drive ") + drive + "\n";
        EXPECT_EQ(q.out, msg + msg);
        const char* const* list = drive == 'A' ? q.s.DiskListA : q.s.DiskListB;
        EXPECT_STREQ(list[31], "d31");
        EXPECT_EQ(list[32], nullptr);
        EXPECT_STREQ(drive == 'A' ? q.s.DiskNameA : q.s.DiskNameB, "d0");
        EXPECT_STREQ(q.s.CartNameA, "CARTA.ROM"); // extra names were consumed, not file names
    }
}

TEST(Settings, FilterRange) {
    struct Case {
        const char* value;
        unsigned filter;
        bool message;
    } cases[] = {{"5", 5, false}, {"0", 0, false}, {"6", 0, true}, {"-1", 0, true}};
    for (const Case& c : cases) {
        // The earlier 3 shows that a refused value goes back to 0 and does not keep what was set
        // before. The accepted "0" gives the same number, so there only the message tells the two
        // apart.
        Parsed p = Parse({"-filter", "3", "-filter", c.value});
        EXPECT_EQ(p.s.LineFilter, c.filter) << c.value;
        EXPECT_EQ(p.out, c.message ? "kivo: Invalid filter mode supplied\n" : "") << c.value;
    }
    // Unlike the options in MissingArgumentMessages, -filter at the end of the line is silent and
    // leaves 0.
    Parsed alone = Parse({"-filter"});
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.s.LineFilter, 0u);
}

// -frameskip N leaves N frames out between drawn ones; a value outside 0 to 9 keeps the default.
TEST(Settings, FrameSkipRange) {
    // The stored value is N + 1: "0" gives 1 and "9" gives 10. A refused value gives the default
    // 2, not the 4 that the earlier "3" had set.
    struct Case {
        const char* value;
        unsigned frameSkip;
        bool message;
    } cases[] = {{"0", 1, false}, {"1", 2, false}, {"9", 10, false},
                 {"10", 2, true}, {"-1", 2, true}, {"x", 2, true}};
    for (const Case& c : cases) {
        Parsed p = Parse({"-frameskip", "3", "-frameskip", c.value});
        EXPECT_EQ(p.s.FrameSkip, c.frameSkip) << c.value;
        EXPECT_EQ(p.out, c.message ? "kivo: Invalid frame skip supplied\n" : "") << c.value;
    }
    EXPECT_EQ(Parse({}).s.FrameSkip, 2u);
}

// Each word stands last on the line, so there is nothing left to take as its value.
TEST(Settings, MissingArgumentMessages) {
    struct Case {
        const char* word;
        const char* message;
    } cases[] = {
        {"-diska", "kivo: No file for drive A\n"},
        {"-diskb", "kivo: No file for drive B\n"},
        {"-tape", "kivo: No file for the tape\n"},
        {"-state", "kivo: No file to save emulation state\n"},
        {"-ram", "kivo: No number of RAM pages supplied\n"},
        {"-vram", "kivo: No number of VRAM pages supplied\n"},
        {"-rom", "kivo: No ROM mapper type supplied\n"},
        {"-buffer", "kivo: No buffer size supplied\n"},
        {"-frameskip", "kivo: No frame skip supplied\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse({c.word}).out, c.message) << c.word;
}

// An option that needs a value takes the next word whatever it looks like: -msx1 becomes the tape
// name and does not touch the model, which -msx2+ sets to 2. The number in " +1024" may have a
// leading space and a plus sign.
TEST(Settings, ValuesAreNeverOptions) {
    Parsed p = Parse({"-tape", "-msx1", "-state", "s.sta", "-ram", "16", "-buffer", " +1024",
                      "-msx2+", "-auto", "-stereo", "-vram", "3"});
    EXPECT_EQ(p.out, "");
    EXPECT_STREQ(p.s.TapeName, "-msx1");
    EXPECT_STREQ(p.s.StateName, "s.sta");
    EXPECT_EQ(p.s.MachineModel, 2);
    EXPECT_EQ(p.s.RAMPages, 16);
    EXPECT_EQ(p.s.SoundBufferSamples, 1024);
    EXPECT_EQ(p.s.Autofire, 1);
    EXPECT_EQ(p.s.StereoMode, 1);
    EXPECT_EQ(p.s.VRAMPages, 3);
    // Of two opposite switches the later one wins.
    EXPECT_EQ(Parse({"-auto", "-noauto"}).s.Autofire, 0);
    EXPECT_EQ(Parse({}).s.JoystickMode, 0);
    EXPECT_EQ(Parse({"-joy"}).s.JoystickMode, 1);
}

// The setting that a numeric option word sets.
int32_t NumberOf(const Settings& s, const std::string& word) {
    if (word == "-rom") return s.RomMapperB; // of the last use
    if (word == "-ram") return s.RAMPages;
    if (word == "-vram") return s.VRAMPages;
    if (word == "-buffer") return s.SoundBufferSamples;
    // Among the words used in the cases below, only -filter gets here.
    return int32_t(s.LineFilter);
}

// A number outside its option's range, or no number at all, is reported in one line and the
// setting falls back to its default, whatever an earlier use of the option gave.
TEST(Settings, NumbersOutsideTheirRangeAreReported) {
    // The whole word must be a number, so "16k" is refused although atoi would read 16 from it.
    // The largest and smallest values around a limit come in pairs, such as 256 and 257 RAM pages.
    struct Case {
        const char* word;
        const char* value;
        const char* message; // null: accepted
    } cases[] = {
        {"-rom", "9", "kivo: Invalid ROM mapper type supplied\n"},
        {"-rom", "300", "kivo: Invalid ROM mapper type supplied\n"},
        {"-rom", "-1", "kivo: Invalid ROM mapper type supplied\n"},
        {"-rom", "7", nullptr},
        {"-ram", "abc", "kivo: Invalid number of RAM pages supplied\n"},
        {"-ram", "0", "kivo: Invalid number of RAM pages supplied\n"},
        {"-ram", "257", "kivo: Invalid number of RAM pages supplied\n"},
        {"-ram", "99999999999999", "kivo: Invalid number of RAM pages supplied\n"},
        {"-ram", "16k", "kivo: Invalid number of RAM pages supplied\n"},
        {"-ram", "256", nullptr},
        {"-vram", "9", "kivo: Invalid number of VRAM pages supplied\n"},
        {"-vram", "1", "kivo: Invalid number of VRAM pages supplied\n"},
        {"-vram", "8", nullptr},
        {"-buffer", "0", "kivo: Invalid buffer size supplied\n"},
        {"-buffer", "100000", "kivo: Invalid buffer size supplied\n"},
        {"-buffer", "16", nullptr},
        {"-filter", "7", "kivo: Invalid filter mode supplied\n"},
        {"-filter", "x", "kivo: Invalid filter mode supplied\n"},
    };
    const Settings defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.value);
        // A good value first: a refused one must not leave it standing.
        Parsed p = Parse({c.word, std::string(c.word) == "-buffer" ? "64" : "5", c.word, c.value});
        EXPECT_EQ(p.out, c.message ? c.message : "");
        // For -rom the good value 5 goes to slot A and the tested one to slot B, the one NumberOf
        // reads. An accepted "7" equals the default there, so the message check above is what
        // separates it from a refusal.
        EXPECT_EQ(NumberOf(p.s, c.word), c.message ? NumberOf(defaults, c.word) : atoi(c.value));
    }
}

// Disk and tape images named without their options go where the options would put them, by
// their extension in any letter case; everything else is a cartridge.
TEST(Settings, ImagesNamedAloneGoByTheirExtension) {
    // Bare disk names and -diska fill the same list in the order given. Only the last extension
    // counts, so c.dsk.rom is a cartridge, and being the third one it is refused.
    Parsed p = Parse({"game.rom", "one.DSK", "-diska", "two.dsk", "dir.dsk/three.Dsk", "x.Cas",
                      "b.mx2", "c.dsk.rom"});
    EXPECT_EQ(p.out, "kivo: Excessive filename 'c.dsk.rom'\n");
    EXPECT_STREQ(p.s.CartNameA, "game.rom");
    EXPECT_STREQ(p.s.CartNameB, "b.mx2");
    EXPECT_STREQ(p.s.DiskListA[0], "one.DSK");
    EXPECT_STREQ(p.s.DiskListA[1], "two.dsk");
    EXPECT_STREQ(p.s.DiskListA[2], "dir.dsk/three.Dsk");
    EXPECT_EQ(p.s.DiskListA[3], nullptr);
    EXPECT_STREQ(p.s.DiskNameA, "one.DSK");
    EXPECT_STREQ(p.s.TapeName, "x.Cas");
    EXPECT_STREQ(p.s.DiskNameB, "DRIVEB.DSK");
    // A folder's dot is no extension.
    EXPECT_EQ(MediaKindOf("games.dsk/run"), MEDIA_CARTRIDGE);
    // A name that consists of nothing but the extension still counts as having it.
    EXPECT_EQ(MediaKindOf(".cas"), MEDIA_TAPE);
}

// The parser just sets ShowHelp and prints nothing, so showing the help is left to the caller.
TEST(Settings, HelpIsAskedForByEitherSpelling) {
    for (const char* word : {"-h", "--help"}) {
        Parsed p = Parse({"-msx1", word});
        EXPECT_EQ(p.out, "") << word;
        EXPECT_TRUE(p.s.ShowHelp) << word;
    }
    EXPECT_FALSE(Parse({"-tape", "-h"}).s.ShowHelp); // a value, not the option
    EXPECT_FALSE(Parse({}).s.ShowHelp);
}

// RAM is rounded up to a power of two (5 to 8, 12 to 16), while 300 falls back to the model's own
// size, 4 for model 0 and 8 for model 1. Model 0 keeps 2, 4 or 8 VRAM pages, with 3 becoming 4 and
// 9 becoming 2; models 1 and 2 end with 8.
TEST(Settings, ValidationPerModel) {
    struct Case {
        int model, ram, vram;
        int wantRam, wantVram;
    } cases[] = {
        {1, 5, 3, 8, 8}, {1, 12, 8, 16, 8},   {1, 300, 1, 8, 8}, {0, 300, 3, 4, 4}, {0, 5, 2, 8, 2},
        {0, 0, 9, 4, 2}, {2, 256, 2, 256, 8}, {7, 8, 8, 8, 8},   {0, 4, 8, 4, 8},   {0, 3, 1, 4, 2},
    };
    for (const Case& c : cases) {
        Settings s;
        s.MachineModel = uint8_t(c.model);
        s.RAMPages = c.ram;
        s.VRAMPages = c.vram;
        // Both values lie below their lower limits and must come back as 1 and 228 for every
        // model.
        s.FrameSkip = 0;
        s.LineCycles = 100;
        ValidateSettings(s);
        EXPECT_EQ(s.RAMPages, c.wantRam) << c.model << " " << c.ram;
        EXPECT_EQ(s.VRAMPages, c.wantVram) << c.model << " " << c.vram;
        EXPECT_LE(s.MachineModel, 2);
        EXPECT_EQ(s.FrameSkip, 1);
        EXPECT_EQ(s.LineCycles, 228);
    }
    EXPECT_STREQ(MapperName(3), "KONAMI4/8kB");
    // A type number without a name gives a fixed text.
    EXPECT_STREQ(MapperName(200), "UNKNOWN");
}

} // namespace
