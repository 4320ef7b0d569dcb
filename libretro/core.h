// Kivo as a libretro core (kivo_libretro.so): the same Machine and machine loop as the SDL
// front end and kivo-headless, behind the libretro API, so that RetroArch and every other
// libretro front end runs MSX software with its own menus, controller mapping, shaders, save
// slots, rewind and netplay.
//
// How it is driven: retro_run is one emulated frame. It applies the input the front end polled
// (RetroPad and keyboard) to the button and key state, runs the machine with RunFrame from one
// frame start to the next, hands over the picture composed at that frame start (or asks the
// front end to repeat the last one when the frame skip left it out) and exactly the sound that
// the frame is worth, mixed from the engines after the frame.
//
// Files: the system ROMs come from the front end's system folder under their usual names
// ("msx2.rom", "msx2ext.rom", ...); when the model's ROMs are not there, Debian's C-BIOS
// (KIVO_CBIOS_DIR) stands in. Optional ROMs (disk.rom, kanji.rom, fmpac.rom...) and cmos.rom
// are read from the system folder too. Nothing is written there or next to the game: the
// Game Master 2 SRAM and the clock chip's CMOS are the front end's save RAM and RTC memory,
// states are the front end's, printer output is dropped. The game is a cartridge (.rom, .mx1,
// .mx2), a disk image (.dsk, drive A, which needs a disk.rom) or a tape image (.cas); without
// content the core runs its own demo cartridge. The memory map is the mapper RAM.
//
// Controllers (port 1, RetroPad): the D-pad is the stick, which presses the cursor keys, or
// moves joystick port 1 in joystick mode; B and A press space (triggers A and B in joystick
// mode); X presses space in both modes; Y presses M, START F1, SELECT TAB, L the key 1 (the
// handheld's keys); R inserts the next disk of drive A, L2 that of drive B, R2 toggles autofire
// (the handheld's quick commands, with their messages). The keyboard types MSX keys by the
// table of handheld/keyboard.h.
//
// Known gaps: the disk-control interface swaps the images of drive A only.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/machine.h"
#include "core/settings.h"
#include "handheld/buttons.h"

// The callbacks that the front end hands over; they arrive before retro_init and stay valid
// until retro_deinit.
struct RetroCallbacks {
    retro_environment_t Environment = nullptr;
    retro_video_refresh_t Video = nullptr;
    retro_audio_sample_t AudioSample = nullptr;
    retro_audio_sample_batch_t AudioBatch = nullptr;
    retro_input_poll_t InputPoll = nullptr;
    retro_input_state_t InputState = nullptr;
    retro_log_printf_t Log = nullptr;
};

// The RetroPad buttons the core reads, in the order of PadInputs (core.cpp).
constexpr int PAD_INPUTS = 13;

// The choices of the core options, as they apply to the next start (model, mapper) or at once.
struct RetroOptions {
    uint8_t Model = 1; // 0 MSX1, 1 MSX2, 2 MSX2+
    uint8_t Mapper = MAPPER_UNKNOWN;
    uint8_t FrameSkip = 1; // frames per drawn picture (the option gives the frames left out)
    bool Joystick = false;
    bool Stereo = false;
};

struct RetroCore {
    std::unique_ptr<Machine> machine; // null while no game is loaded
    RetroOptions options;
    std::string gamePath;
    std::string systemDir;
    std::string mainRom, extRom; // C-BIOS stand-ins for the model's system ROMs ("" = none)
    std::string romsWanted;      // which system ROMs were looked for where, for the log
    // Drive A's images for the disk-control interface (the names that DiskListA points at).
    std::string diskNames[MAX_DISKS];
    int diskCount = 0;
    bool diskEjected = false;
    bool padHeld[PAD_INPUTS] = {};
    bool autofireHeld = false;
    uint32_t presented = 0;   // the presenter's count at the last picture handed over
    int64_t clockBase = 0;    // host time (seconds) at which the game's emulated time began
    int frameRate = 60;       // what the front end was told
    bool canDupe = false;     // the front end repeats a picture on a null frame
    bool havePicture = false; // a picture was handed over since the game was loaded
    int demoFile = -1;        // the demo cartridge's in-memory file, once made
};
