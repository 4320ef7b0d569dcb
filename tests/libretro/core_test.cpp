// The libretro core through a front end of the tests' own (frontend.h): the picture of a test
// cartridge against a checked golden image, the tone it plays measured in the sound handed
// over, states that resume exactly, keys and the RetroPad reaching the MSX, the core options,
// the system ROM folder, disks, and a second start of the same loaded core.
//
// KIVO_UPDATE_GOLDEN=1 in the environment writes the picture as the new golden image instead;
// a new image is accepted only after it was looked at and checked by hand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#include "handheld/keyboard.h"
#include "tests/libretro/frontend.h"
#include "tests/sound/measure.h"
#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/zip.h"
#include "video/pixel.h"
#include "video/png.h"

namespace fs = std::filesystem;

namespace {

const std::string CoreFile = std::string(KIVO_BINARY_DIR) + "/kivo_libretro.so";
const std::string Cart = std::string(KIVO_ASM_DIR) + "/libretro_retro_cart.bin";
const std::string KeysCart = std::string(KIVO_ASM_DIR) + "/front_keys_cart.bin";
const std::string ClockCart = std::string(KIVO_ASM_DIR) + "/media_clock_cart.bin";
const std::string CBios = "/usr/share/cbios/";

// The keys cartridge's picture of the current frame (keyboard rows 0 to 10, then joystick
// ports 1 and 2) lies 2000h after its log's signature; the test cartridge's frame counter 8
// bytes after its signature.
constexpr size_t KEYS_NOW = 0x2000;
constexpr size_t FRAME_COUNTER = 8;
// C-BIOS shows its logo for about 140 frames before it starts a cartridge.
constexpr int BOOT_FRAMES = 200;

class Core : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(CBios + "cbios_sub.rom")) GTEST_SKIP() << "cbios is not installed";
        ASSERT_TRUE(f.Open(CoreFile)) << f.error;
        f.systemDir = system.Path(); // empty: C-BIOS stands in
        f.Start();
    }
    void TearDown() override {
        if (f.api.handle) f.Stop();
    }

    const uint8_t* Ram() {
        return static_cast<const uint8_t*>(f.api.get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    }
    // Where a cartridge's signature is in the mapper RAM (the page that the BIOS maps at
    // 0C000h is its own choice); null when the cartridge has not written it.
    const uint8_t* Find(const char* signature) {
        const uint8_t* ram = Ram();
        const size_t size = f.api.get_memory_size(RETRO_MEMORY_SYSTEM_RAM);
        const uint8_t* end = ram + size - 8;
        const uint8_t* at = std::search(ram, end, signature, signature + 8);
        return at == end ? nullptr : at;
    }
    // Runs `frames` frames; returns their pictures, one after the other, and their sound.
    std::pair<std::vector<uint16_t>, std::vector<int16_t>> RunRecorded(int frames) {
        f.sound.clear();
        std::vector<uint16_t> pictures;
        for (int i = 0; i < frames; i++) {
            f.api.run();
            pictures.insert(pictures.end(), f.picture.begin(), f.picture.end());
        }
        return {pictures, f.sound};
    }
    // Loads `file`, which must be refused with "Kivo: cannot load <message>" in the log, and
    // returns what the core said on standard error meanwhile.
    std::string ExpectRefused(const std::string& file, const std::string& message) {
        f.log.clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(f.Load(file));
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string want = "Kivo: cannot load " + message + "\n";
        EXPECT_NE(std::find(f.log.begin(), f.log.end(), want), f.log.end())
            << (f.log.empty() ? "" : f.log.back());
        return said;
    }
    uint8_t KeyRow(int row) { return Find("KIVOKEYS")[KEYS_NOW + row]; }
    uint8_t Port1() { return Find("KIVOKEYS")[KEYS_NOW + 11]; }
    uint16_t Frames() {
        const uint8_t* at = Find("KIVOCART") + FRAME_COUNTER;
        return uint16_t(at[0] | at[1] << 8);
    }

    ScratchDir system{"kivo-retro"};
    TestFrontEnd f;
};

TEST_F(Core, TellsWhatItIs) {
    retro_system_info info = {};
    f.api.get_system_info(&info);
    EXPECT_STREQ(info.library_name, "Kivo");
    EXPECT_STREQ(info.valid_extensions, "rom|mx1|mx2|dsk|cas|zip");
    EXPECT_EQ(f.api.api_version(), unsigned(RETRO_API_VERSION));
    std::vector<std::string> keys;
    for (const retro_variable& v : f.declaredOptions) keys.push_back(v.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kivo_model", "kivo_joystick", "kivo_mapper",
                                              "kivo_frameskip", "kivo_stereo"}));

    ASSERT_TRUE(f.Load(Cart));
    EXPECT_EQ(f.pixelFormat, unsigned(RETRO_PIXEL_FORMAT_RGB565));
    EXPECT_EQ(f.avInfo.geometry.base_width, 320u);
    EXPECT_EQ(f.avInfo.geometry.base_height, 240u);
    EXPECT_NEAR(f.avInfo.timing.fps, 59.94, 1e-9);
    // A frame's sound fills a frame's time.
    EXPECT_NEAR(f.avInfo.timing.sample_rate / f.avInfo.timing.fps, 22050.0 / 60, 1e-9);
    EXPECT_TRUE(f.haveDisks);
    EXPECT_NE(f.keyboard, nullptr);
}

TEST_F(Core, PictureMatchesTheGoldenImage) {
    ASSERT_TRUE(f.Load(Cart));
    f.Run(180);
    ASSERT_EQ(f.picture.size(), 320u * 240u);
    EXPECT_EQ(f.pictures, 180);
    EXPECT_EQ(f.repeats, 0);
    const fs::path golden = fs::path(KIVO_SOURCE_DIR) / "tests/libretro/golden/retro_cart.png";
    if (std::getenv("KIVO_UPDATE_GOLDEN")) {
        ASSERT_TRUE(WritePng(golden.c_str(), f.picture.data(), 320, 240));
        return;
    }
    const Image want = ReadPng(golden.string());
    ASSERT_EQ(want.width, 320) << "missing golden image " << golden;
    ASSERT_EQ(want.height, 240);
    int differ = 0, first = -1;
    for (size_t i = 0; i < f.picture.size(); i++) {
        const Pixel p = f.picture[i];
        const uint8_t* w = &want.rgb[3 * i];
        if (PixelRed(p) != w[0] || PixelGreen(p) != w[1] || PixelBlue(p) != w[2]) {
            if (first < 0) first = int(i);
            differ++;
        }
    }
    EXPECT_EQ(differ, 0) << "first difference at x " << first % 320 << ", y " << first / 320;
}

TEST_F(Core, SoundIsOneFrameOfTheToneEachRun) {
    ASSERT_TRUE(f.Load(Cart));
    f.Run(BOOT_FRAMES);
    EXPECT_EQ(f.singleSamples, 0);
    ASSERT_EQ(f.batches.size(), size_t(BOOT_FRAMES));
    // C-BIOS runs the MSX2 at 50 frames a second: the front end was told, and each frame hands
    // over 22050 / 50 = 441 sample frames, one call per frame.
    EXPECT_EQ(f.avChanges, 1);
    EXPECT_EQ(f.avInfo.timing.fps, 50.0);
    EXPECT_EQ(f.avInfo.timing.sample_rate, 22050.0);
    for (size_t i = 10; i < f.batches.size(); i++) EXPECT_EQ(f.batches[i], 441u) << i;
    // The last second, after start-up: the tone on both sides (mono) at 440.4 Hz.
    f.sound.erase(f.sound.begin(), f.sound.end() - 2 * 22050);
    std::vector<int32_t> left;
    for (size_t i = 0; i < f.sound.size(); i += 2) {
        EXPECT_EQ(f.sound[i], f.sound[i + 1]);
        left.push_back(f.sound[i]);
    }
    const auto [lo, hi] = std::minmax_element(left.begin(), left.end());
    EXPECT_GT(*hi - *lo, 1000);
    EXPECT_NEAR(MeasureFrequency(left, 22050), 3579545.0 / (32 * 254), 2.0);
}

TEST_F(Core, StereoOptionPutsThePsgOnTheRight) {
    f.options["kivo_stereo"] = "on";
    ASSERT_TRUE(f.Load(Cart));
    f.Run(BOOT_FRAMES);
    int32_t leftPeak = 0, rightPeak = 0;
    for (size_t i = f.sound.size() / 4 * 2; i < f.sound.size(); i += 2) {
        leftPeak = std::max<int32_t>(leftPeak, std::abs(f.sound[i]));
        rightPeak = std::max<int32_t>(rightPeak, std::abs(f.sound[i + 1]));
    }
    EXPECT_EQ(leftPeak, 0);
    EXPECT_GT(rightPeak, 500);
}

// The frames after a state is taken and restored are the frames of the run that went on.
TEST_F(Core, StateResumesExactly) {
    ASSERT_TRUE(f.Load(Cart));
    f.Run(BOOT_FRAMES);
    ASSERT_NE(Find("KIVOCART"), nullptr);
    const uint16_t before = Frames();
    const std::vector<uint8_t> state = f.Serialize();
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(f.api.serialize_size(), state.size());

    const auto straight = RunRecorded(60);
    EXPECT_GE(Frames(), before + 59);

    ASSERT_TRUE(f.api.unserialize(state.data(), state.size()));
    EXPECT_EQ(RunRecorded(60), straight);

    // Into a freshly loaded machine too, as a save slot is used after a restart.
    f.api.unload_game();
    ASSERT_TRUE(f.Load(Cart));
    f.Run(7);
    ASSERT_TRUE(f.api.unserialize(state.data(), state.size()));
    EXPECT_EQ(RunRecorded(60), straight);

    // A short or foreign state changes nothing.
    std::vector<uint8_t> shortState(state.begin(), state.end() - 1);
    EXPECT_FALSE(f.api.unserialize(shortState.data(), shortState.size()));
    std::vector<uint8_t> foreign = state;
    foreign[7] ^= 0xFF; // the ROM checksum
    EXPECT_FALSE(f.api.unserialize(foreign.data(), foreign.size()));
    EXPECT_FALSE(f.api.unserialize(nullptr, state.size()));

    // Past the state file's image (1816 bytes, 128 KB of RAM, 128 KB of VRAM) lies what only
    // the core's states hold, closed by its CRC: damaged, it is refused and the machine runs on
    // from where it was.
    ASSERT_TRUE(f.api.unserialize(state.data(), state.size()));
    const size_t extension = 1816 + 2 * 131072;
    ASSERT_LT(extension + 8, state.size());
    for (size_t at : {extension, extension + 20, state.size() - 300, state.size() - 1}) {
        std::vector<uint8_t> damaged = state;
        damaged[at] ^= 0x40;
        EXPECT_FALSE(f.api.unserialize(damaged.data(), damaged.size())) << at;
    }
    EXPECT_EQ(RunRecorded(60), straight);
}

// A state of a mega-ROM whose window shows banks above 255 (ASCII 16 KB banks 128 to 255 of a
// 4 MB image), with autofire on and space held: the frames after it is restored are those of
// the run that went on. The cartridge shows the bank in the picture and the space key in the
// sound every frame, so a state that dropped the bank's high bits or the autofire phase differs.
TEST_F(Core, StateResumesExactlyWithHighBanksAndAutofire) {
    std::vector<uint8_t> img(4096 * 1024, 0);
    for (size_t bank = 0; bank < 256; bank++) img[bank * 0x4000 + 0x3FF0] = uint8_t(bank);
    const std::vector<uint8_t> code =
        ReadFile(std::string(KIVO_ASM_DIR) + "/libretro_bank_cart.bin");
    ASSERT_FALSE(code.empty());
    std::copy(code.begin(), code.end(), img.begin());
    const std::string game = system.File("banks.rom");
    WriteFile(game, img);
    f.options["kivo_mapper"] = "ASCII 16 KB";
    ASSERT_TRUE(f.Load(game));
    f.pad = 1u << RETRO_DEVICE_ID_JOYPAD_R2; // autofire on
    f.Run(1);
    f.pad = 1u << RETRO_DEVICE_ID_JOYPAD_X; // space held from here on
    f.Run(BOOT_FRAMES + 3);                 // not a multiple of the autofire's eight frames
    const std::vector<uint8_t> state = f.Serialize();
    ASSERT_FALSE(state.empty());

    const auto straight = RunRecorded(37); // nor here
    // The cartridge runs: the backdrop follows the banks, and the volume the autofire.
    std::vector<uint16_t> corners;
    for (size_t frame = 0; frame < 37; frame++)
        corners.push_back(straight.first[frame * 320 * 240]);
    std::sort(corners.begin(), corners.end());
    EXPECT_GT(std::unique(corners.begin(), corners.end()) - corners.begin(), 4);

    ASSERT_TRUE(f.api.unserialize(state.data(), state.size()));
    EXPECT_TRUE(RunRecorded(37) == straight);
}

// The sound engines travel in a state as the state files' sound block, through the engines'
// checked loaders: a state whose MSX-AUDIO image is nonsense (with a CRC that matches) loads and
// plays on with every value in range, and a block whose framing is broken is refused.
TEST_F(Core, StateEnginesGoThroughTheirCheckedLoaders) {
    ASSERT_TRUE(f.Load(Cart));
    f.Run(BOOT_FRAMES);
    const std::vector<uint8_t> state = f.Serialize();
    const char mark[4] = {'S', 'N', 'D', 0x1A}, tag[4] = {'Y', '8', '9', '5'};
    const auto block = std::search(state.begin() + 1816 + 2 * 131072, state.end(), mark, mark + 4);
    ASSERT_NE(block, state.end());
    const size_t at = size_t(block - state.begin());
    const auto audio = std::search(block, state.end(), tag, tag + 4);
    ASSERT_NE(audio, state.end());
    const size_t image = size_t(audio - state.begin()) + 12;
    // The extension's CRC-32 closes the state; a damaged copy gets a matching one.
    auto resealed = [&](std::vector<uint8_t> s) {
        const size_t body = s.size() - 4 - (1816 + 2 * 131072);
        const uint32_t crc = uint32_t(crc32(0, s.data() + 1816 + 2 * 131072, uInt(body)));
        std::memcpy(s.data() + s.size() - 4, &crc, 4);
        return s;
    };

    std::vector<uint8_t> nonsense = state;
    std::fill(nonsense.begin() + long(image), nonsense.begin() + long(image) + 600, 0xFF);
    nonsense = resealed(nonsense);
    ASSERT_TRUE(f.api.unserialize(nonsense.data(), nonsense.size()));
    f.Run(30); // the sanitizers' builds catch a table read out of range here

    std::vector<uint8_t> broken = state;
    broken[at + 8] ^= 0x01; // the block's length no longer fits its sections
    broken = resealed(broken);
    ASSERT_TRUE(f.api.unserialize(state.data(), state.size()));
    const uint16_t before = Frames();
    EXPECT_FALSE(f.api.unserialize(broken.data(), broken.size()));
    EXPECT_EQ(Frames(), before);
}

// The clock chip tells emulated time: a replay from a state reads the same time of day as the
// first run, even when the host's clock has moved on meanwhile.
TEST_F(Core, ClockReadsTheSameTimeOnReplay) {
    ASSERT_TRUE(f.Load(ClockCart));
    f.Run(1);
    const std::vector<uint8_t> state = f.Serialize();
    auto readClock = [&] {
        f.Run(BOOT_FRAMES);
        const uint8_t* at = Find("KIVOCLK!");
        return at ? std::vector<uint8_t>(at + 8, at + 8 + 13) : std::vector<uint8_t>();
    };
    const std::vector<uint8_t> first = readClock();
    ASSERT_EQ(first.size(), 13u) << "the cartridge did not run";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(f.api.unserialize(state.data(), state.size()));
    ASSERT_EQ(Find("KIVOCLK!"), nullptr); // the state is from before the cartridge ran
    EXPECT_EQ(readClock(), first);
}

TEST_F(Core, KeyboardAndPadReachTheMsx) {
    ASSERT_TRUE(f.Load(KeysCart));
    f.Run(BOOT_FRAMES);
    ASSERT_NE(Find("KIVOKEYS"), nullptr);
    for (int row = 0; row <= 10; row++) EXPECT_EQ(KeyRow(row), 0xFF) << "row " << row;
    EXPECT_EQ(Port1(), 0x7F); // nothing attached

    struct Case {
        const char* what;
        unsigned retroKey; // 0: a pad button instead
        int padButton;
        int row;
        uint8_t mask;
    };
    const Case cases[] = {
        {"keyboard a", RETROK_a, -1, 2, 0x40},
        {"keyboard return", RETROK_RETURN, -1, 7, 0x80},
        {"keyboard f5", RETROK_F5, -1, 7, 0x02},
        {"keyboard left shift", RETROK_LSHIFT, -1, 6, 0x01},
        {"keyboard keypad 7", RETROK_KP7, -1, 10, 0x04},
        {"keyboard up", RETROK_UP, -1, 8, 0x20},
        {"keyboard right alt: CODE", RETROK_RALT, -1, 6, 0x10},
        {"keyboard page up: keypad comma", RETROK_PAGEUP, -1, 10, 0x40},
        {"keyboard keypad =: keypad comma", RETROK_KP_EQUALS, -1, 10, 0x40},
        {"pad B: space", 0, RETRO_DEVICE_ID_JOYPAD_B, 8, 0x01},
        {"pad A: space", 0, RETRO_DEVICE_ID_JOYPAD_A, 8, 0x01},
        {"pad right: cursor right", 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, 8, 0x80},
        {"pad up: cursor up", 0, RETRO_DEVICE_ID_JOYPAD_UP, 8, 0x20},
        {"pad start: F1", 0, RETRO_DEVICE_ID_JOYPAD_START, 6, 0x20},
        {"pad select: TAB", 0, RETRO_DEVICE_ID_JOYPAD_SELECT, 7, 0x08},
        {"pad L: 1", 0, RETRO_DEVICE_ID_JOYPAD_L, 0, 0x02},
        {"pad Y: M", 0, RETRO_DEVICE_ID_JOYPAD_Y, 4, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.retroKey)
            f.keyboard(true, c.retroKey, 0, 0);
        else
            f.pad = uint16_t(1u << c.padButton);
        f.Run(3);
        for (int row = 0; row <= 10; row++)
            EXPECT_EQ(KeyRow(row), row == c.row ? uint8_t(0xFF & ~c.mask) : 0xFF) << "row " << row;
        if (c.retroKey)
            f.keyboard(false, c.retroKey, 0, 0);
        else
            f.pad = 0;
        f.Run(3);
        EXPECT_EQ(KeyRow(c.row), 0xFF);
    }
}

TEST_F(Core, JoystickModeMovesPortOne) {
    f.options["kivo_joystick"] = "on";
    ASSERT_TRUE(f.Load(KeysCart));
    f.Run(BOOT_FRAMES);
    f.pad = 1u << RETRO_DEVICE_ID_JOYPAD_RIGHT | 1u << RETRO_DEVICE_ID_JOYPAD_B;
    f.Run(3);
    EXPECT_EQ(Port1(), 0x7F & ~0x08 & ~0x10); // right, trigger A
    EXPECT_EQ(KeyRow(8), 0xFF);               // no cursor key, no space
    f.pad = 0;
    f.Run(3);
    EXPECT_EQ(Port1(), 0x7F);

    // The option changes while the game runs.
    f.options["kivo_joystick"] = "off";
    f.optionsChanged = true;
    f.pad = 1u << RETRO_DEVICE_ID_JOYPAD_RIGHT;
    f.Run(3);
    EXPECT_EQ(Port1(), 0x7F);
    EXPECT_EQ(KeyRow(8), 0x7F);
}

TEST_F(Core, FrameSkipRepeatsThePicture) {
    f.options["kivo_frameskip"] = "1";
    ASSERT_TRUE(f.Load(Cart));
    f.Run(100);
    // The first run hands over a picture whatever the skip says, as a repeat needs one to
    // repeat; after it every second run brings a new one.
    EXPECT_EQ(f.pictures, 51);
    EXPECT_EQ(f.repeats, 49);
    EXPECT_EQ(f.batches.size(), 100u);
}

TEST_F(Core, ModelOptionChoosesTheSystemRoms) {
    f.options["kivo_model"] = "MSX1";
    ASSERT_TRUE(f.Load(Cart));
    EXPECT_EQ(f.api.get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 4u * 16384);
    EXPECT_EQ(f.api.get_memory_size(RETRO_MEMORY_VIDEO_RAM), 2u * 16384);
    // The model changes at the next reset.
    f.options["kivo_model"] = "MSX2+";
    f.optionsChanged = true;
    f.Run(1);
    EXPECT_EQ(f.api.get_memory_size(RETRO_MEMORY_VIDEO_RAM), 2u * 16384);
    f.api.reset();
    EXPECT_EQ(f.api.get_memory_size(RETRO_MEMORY_VIDEO_RAM), 8u * 16384);
    f.Run(60);
    EXPECT_EQ(f.pictures, 61);
}

TEST_F(Core, SystemRomsComeFromTheSystemFolder) {
    // The usual names in the system folder are taken before C-BIOS: a damaged set fails the
    // load and says why in the log, rather than falling back.
    WriteFile(system.File("msx2.rom"), std::vector<uint8_t>(100, 0));
    WriteFile(system.File("msx2ext.rom"), std::vector<uint8_t>(16384, 0));
    EXPECT_FALSE(f.Load(Cart));
    ASSERT_FALSE(f.log.empty());
    EXPECT_NE(f.log.back().find("msx2.rom"), std::string::npos) << f.log.back();

    fs::copy_file(CBios + "cbios_main_msx2.rom", system.File("msx2.rom"),
                  fs::copy_options::overwrite_existing);
    f.log.clear();
    ASSERT_TRUE(f.Load(Cart));
    for (const std::string& line : f.log) EXPECT_EQ(line.find("C-BIOS"), std::string::npos);
    f.Run(10);
    EXPECT_EQ(f.pictures, 10);
}

// The battery-backed memories are the front end's to keep: the Game Master 2 SRAM as save RAM
// (only with that mapper), the clock chip's CMOS as RTC memory. A reset keeps both.
TEST_F(Core, BatteryMemoriesAreTheFrontEndsSaveRamAndRtc) {
    const std::string plain = system.File("plain.rom");
    std::vector<uint8_t> image(131072, 0xC9);
    image[0] = 'A';
    image[1] = 'B';
    WriteFile(plain, image);
    ASSERT_TRUE(f.Load(plain));
    EXPECT_EQ(f.api.get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
    EXPECT_EQ(f.api.get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u);
    EXPECT_EQ(f.api.get_memory_size(RETRO_MEMORY_RTC), 52u);
    f.api.unload_game();

    f.options["kivo_mapper"] = "Game Master 2";
    ASSERT_TRUE(f.Load(plain));
    ASSERT_EQ(f.api.get_memory_size(RETRO_MEMORY_SAVE_RAM), 16384u);
    auto* sram = static_cast<uint8_t*>(f.api.get_memory_data(RETRO_MEMORY_SAVE_RAM));
    ASSERT_NE(sram, nullptr);
    EXPECT_EQ(sram[0], 0xFF); // a fresh SRAM, as no file was read
    sram[0x10] = 0x5A;        // what the front end loads from its .srm
    auto* cmos = static_cast<uint8_t*>(f.api.get_memory_data(RETRO_MEMORY_RTC));
    cmos[40] = 0x03;
    f.Run(5);
    f.api.reset();
    sram = static_cast<uint8_t*>(f.api.get_memory_data(RETRO_MEMORY_SAVE_RAM));
    cmos = static_cast<uint8_t*>(f.api.get_memory_data(RETRO_MEMORY_RTC));
    EXPECT_EQ(sram[0x10], 0x5A);
    EXPECT_EQ(cmos[40], 0x03);
    f.api.unload_game();
    // Nothing was written beside the game or into the system folder.
    EXPECT_EQ(system.List(), std::vector<std::string>{"plain.rom"});
}

// Without content (no game information at all) the core runs C-BIOS with its own demo
// cartridge: the same picture and sound as the demo's image loaded as a game. Game information
// without a file name is still refused.
TEST_F(Core, WithoutContentRunsTheDemo) {
    EXPECT_TRUE(f.noGame);
    f.api.run(); // nothing loaded: nothing happens
    EXPECT_EQ(f.pictures, 0);
    EXPECT_EQ(f.api.serialize_size(), 0u);
    EXPECT_EQ(f.api.get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
    retro_game_info nameless = {nullptr, nullptr, 0, nullptr};
    EXPECT_FALSE(f.LoadInfo(&nameless));

    ASSERT_TRUE(f.LoadNoContent());
    f.Run(400);
    const std::vector<uint16_t> picture = f.picture;
    const std::vector<int16_t> sound = f.sound;
    // A tune on the title screen: the last second is not silent.
    EXPECT_GT(*std::max_element(sound.end() - 2 * 22050, sound.end()), 1000);
    f.Stop();
    f.picture.clear();
    f.sound.clear();
    f.Start();
    ASSERT_TRUE(f.Load(KIVO_ASM_DIR "/kivo_demo.rom"));
    f.Run(400);
    EXPECT_EQ(f.picture, picture);
    EXPECT_EQ(f.sound, sound);
    // Nothing was written into the system folder.
    EXPECT_TRUE(system.List().empty());
}

// Cheats and achievements find the MSX RAM in the memory map: the mapper RAM, from address 0,
// the same bytes as RETRO_MEMORY_SYSTEM_RAM. A reset sets the machine up anew, with the RAM of
// the model chosen then, and the map follows.
TEST_F(Core, MemoryMapIsTheMapperRam) {
    ASSERT_TRUE(f.Load(Cart));
    f.Run(BOOT_FRAMES);
    auto expectMap = [&](size_t size) {
        ASSERT_EQ(f.memoryMap.size(), 1u);
        const retro_memory_descriptor& d = f.memoryMap[0];
        EXPECT_TRUE(d.flags & RETRO_MEMDESC_SYSTEM_RAM);
        EXPECT_EQ(d.start, 0u);
        EXPECT_EQ(d.offset, 0u);
        EXPECT_EQ(d.ptr, f.api.get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
        EXPECT_EQ(d.len, size);
        EXPECT_EQ(f.api.get_memory_size(RETRO_MEMORY_SYSTEM_RAM), size);
    };
    expectMap(8u * 16384);
    // The cartridge's signature, through the map.
    const auto* ram = static_cast<const uint8_t*>(f.memoryMap[0].ptr);
    const char* sig = "KIVOCART";
    EXPECT_NE(std::search(ram, ram + f.memoryMap[0].len, sig, sig + 8), ram + f.memoryMap[0].len);

    const int sent = f.memoryMaps;
    f.options["kivo_model"] = "MSX1";
    f.api.reset();
    EXPECT_EQ(f.memoryMaps, sent + 1);
    expectMap(4u * 16384);
}

// Content that cannot be loaded (a cartridge that is no ROM image, a disk or tape image that is
// not there) is refused, and the front end's log says why.
TEST_F(Core, BadContentIsRefusedWithTheReason) {
    WriteFile(system.File("empty.rom"), {});
    std::vector<uint8_t> random(40000);
    for (size_t i = 0; i < random.size(); i++) random[i] = uint8_t(i * 131 + (i >> 7));
    WriteFile(system.File("random.mx2"), random);
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {system.File("missing.rom"),
         "the cartridge '" + system.File("missing.rom") + "': not found"},
        {system.File("empty.rom"),
         "the cartridge '" + system.File("empty.rom") + "': not a ROM image"},
        {system.File("random.mx2"),
         "the cartridge '" + system.File("random.mx2") + "': not a ROM image"},
        {system.File("missing.dsk"),
         "the disk image '" + system.File("missing.dsk") + "': not found"},
        {system.File("missing.CAS"),
         "the tape image '" + system.File("missing.CAS") + "': not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectRefused(c.file, c.message);
        f.api.run(); // nothing loaded: nothing happens
        EXPECT_EQ(f.api.serialize_size(), 0u);
    }
    EXPECT_TRUE(f.Load(Cart)); // and a good one after them loads
}

TEST_F(Core, DiskControlSwapsDriveA) {
    const std::string a = system.File("a.dsk"), b = system.File("b.dsk");
    WriteFile(a, std::vector<uint8_t>(737280, 0xE5));
    WriteFile(b, std::vector<uint8_t>(737280, 0xE5));
    ASSERT_TRUE(f.Load(a));
    EXPECT_EQ(f.disks.get_num_images(), 1u);
    EXPECT_FALSE(f.disks.set_image_index(0)); // only with the drive open
    ASSERT_TRUE(f.disks.set_eject_state(true));
    EXPECT_TRUE(f.disks.get_eject_state());
    ASSERT_TRUE(f.disks.add_image_index());
    retro_game_info info = {b.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(f.disks.replace_image_index(1, &info));
    EXPECT_EQ(f.disks.get_num_images(), 2u);
    ASSERT_TRUE(f.disks.set_image_index(1));
    ASSERT_TRUE(f.disks.set_eject_state(false));
    EXPECT_EQ(f.disks.get_image_index(), 1u);
    f.Run(5);
    // The pad's R is the handheld's next-disk command: back to the first image.
    f.pad = 1u << RETRO_DEVICE_ID_JOYPAD_R;
    f.Run(1);
    f.pad = 0;
    EXPECT_EQ(f.disks.get_image_index(), 0u);
    EXPECT_FALSE(f.disks.get_eject_state());
    // Removing the first image keeps the second one chosen where it now stands.
    ASSERT_TRUE(f.disks.set_eject_state(true));
    ASSERT_TRUE(f.disks.set_image_index(1));
    ASSERT_TRUE(f.disks.replace_image_index(0, nullptr));
    EXPECT_EQ(f.disks.get_num_images(), 1u);
    EXPECT_EQ(f.disks.get_image_index(), 0u);
    // One past the list is "no disk"; beyond it nothing.
    EXPECT_TRUE(f.disks.set_image_index(1));
    EXPECT_FALSE(f.disks.set_image_index(2));
    ASSERT_TRUE(f.disks.set_eject_state(false));
    f.Run(2);
}

// ZIP content opens as the image it holds: a cartridge runs, a disk goes into drive A.
TEST_F(Core, ZipContentOpensAsTheImageItHolds) {
    const std::string cart = system.File("clock.zip"), disk = system.File("disk.zip");
    ASSERT_TRUE(WriteZip(cart, {{"CLOCK.ROM", ReadFile(ClockCart)}}));
    ASSERT_TRUE(WriteZip(disk, {{"game.dsk", std::vector<uint8_t>(737280, 0xE5)}}));
    ASSERT_TRUE(f.Load(cart));
    f.Run(BOOT_FRAMES);
    EXPECT_NE(Find("KIVOCLK!"), nullptr) << "the cartridge did not run";
    f.api.unload_game();
    ASSERT_TRUE(f.Load(disk));
    EXPECT_EQ(f.disks.get_num_images(), 1u);
    EXPECT_FALSE(f.disks.get_eject_state());
    f.Run(2);
    f.api.unload_game();
}

// An archive that yields no usable image is refused, and the log says so (the archive's own
// line, on standard error, tells the details): a damaged disk or tape in it too, which the
// machine would otherwise start without. So are a folder given as a disk and a FIFO given as a
// cartridge.
TEST_F(Core, UnusableArchivesAndImagesAreRefusedWithTheReason) {
    WriteFile(system.File("bad.zip"), std::vector<uint8_t>(3000, 0x5A));
    ASSERT_TRUE(WriteZip(system.File("notes.zip"), {{"notes.txt", {'n', 'o'}}}));
    std::filesystem::create_directory(system.File("folder.dsk"));
    ASSERT_EQ(mkfifo(system.File("fifo.rom").c_str(), 0600), 0);
    // Images stored as they are, one byte changed: the checksum no longer matches.
    for (const auto& [zip, entry, size] :
         {std::tuple{"disk.zip", "game.dsk", 737280}, std::tuple{"tape.zip", "game.cas", 4096}}) {
        ASSERT_TRUE(WriteZip(system.File(zip), {{entry, std::vector<uint8_t>(size, 0xE5)}}, true));
        std::vector<uint8_t> bytes = ReadFile(system.File(zip));
        bytes[30 + std::strlen(entry) + 1000] ^= 0xFF; // past the local header and the name
        WriteFile(system.File(zip), bytes);
    }
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {system.File("bad.zip"),
         "the cartridge '" + system.File("bad.zip") + "': not a usable ZIP archive"},
        {system.File("notes.zip"),
         "the cartridge '" + system.File("notes.zip") + "': not a usable ZIP archive"},
        {system.File("missing.zip"),
         "the cartridge '" + system.File("missing.zip") + "': not a usable ZIP archive"},
        {system.File("disk.zip"),
         "the disk image '" + system.File("disk.zip") + "': not a usable image"},
        {system.File("tape.zip"),
         "the tape image '" + system.File("tape.zip") + "': not a usable image"},
        {system.File("folder.dsk"),
         "the disk image '" + system.File("folder.dsk") + "': not a file"},
        {system.File("fifo.rom"),
         "the cartridge '" + system.File("fifo.rom") + "': not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string said = ExpectRefused(c.file, c.message);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(f.api.serialize_size(), 0u);
    }
}

// The loaded core starts again from nothing after retro_deinit: the same cartridge gives the
// same picture and the same sound.
TEST_F(Core, SecondInitRunsTheSame) {
    ASSERT_TRUE(f.Load(Cart));
    f.Run(90);
    const std::vector<uint16_t> picture = f.picture;
    const std::vector<int16_t> sound = f.sound;
    f.Stop();
    f.picture.clear();
    f.sound.clear();
    f.Start();
    ASSERT_TRUE(f.Load(Cart));
    f.Run(90);
    EXPECT_EQ(f.picture, picture);
    EXPECT_EQ(f.sound, sound);
}

} // namespace
