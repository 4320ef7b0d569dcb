// The platform under the machine: SDL with its timer, video and joystick parts, the screen,
// the buttons, the picture buffer and the sound output; the handheld's CPU clock; the return
// to the handheld's launcher when the program ends.
//
// On the handheld (built with KIVO_HANDHELD) the screen is the full-screen 320 x 240 surface,
// the buttons are joystick 0, the clock is set through "/dev/GPIO" and the program ends by
// becoming the launcher. The desktop build puts a window in the screen's place, scaled up by a
// whole factor, lets host keys stand in for the buttons (next to joystick 0, if any), and ends
// with an exit status (see handheld/desktop.h).
#pragma once

#include <cstdint>

#include "handheld/buttons.h"
#include "handheld/desktop.h"
#include "handheld/menu.h"
#include "video/present.h"

struct Machine;
struct SoundChips;
struct _SDL_Joystick;
struct SDL_PixelFormat;

// CPU clock codes of the handheld's clock control.
enum : int {
    CPU_CLOCK_133 = 12,
    CPU_CLOCK_166 = 11,
    CPU_CLOCK_200 = 10,
};

struct Front {
    Presenter present;
    Buttons buttons;
    Menu menu;
    _SDL_Joystick* ButtonJoystick = nullptr;
    uint16_t* FrameBuffer = nullptr;        // the picture buffer, owned here
    int LastCpuClockCode = 0;               // the code last sent by SetCpuClock (0: none yet)
    int CpuClockRequests = 0;               // how many codes were sent
    int WindowScale = DEFAULT_WINDOW_SCALE; // desktop window zoom, a whole factor
    bool SdlStarted = false;
    uint32_t VirtualNow = 0; // clock of a run without a display (headless, tests)
};

// Opens SDL, the screen, the buttons, the picture buffer and the sound output. False when the
// program cannot run (no SDL, no screen, no memory); the desktop build then also says on
// standard error that no screen could be opened.
bool PlatformStart(Machine& m);
// Releases the buttons, the picture buffer and the sound output.
void PlatformStop(Machine& m);
// Hands control to the launcher; does not return. The desktop build has no launcher and
// exits with `status`.
[[noreturn]] void ReturnToLauncher(int status);

// The platform of a run without a display: a picture buffer and a plain 320 x 240 surface to
// present into, a clock that only moves when the pacing waits, no SDL events and no sound
// device. The headless runner and the tests run on it. False when memory runs out.
bool StartHeadlessPlatform(Machine& m);
void StopHeadlessPlatform(Machine& m);
// Gives the renderers and the presentation the picture buffer, and converts the colour tables
// (palette and GRAPHIC7 pixels) into the screen surface's pixel format.
void AttachPicture(Machine& m, uint16_t* frameBuffer, const SDL_PixelFormat* format);

// Writes the picture last presented (filter and message included) as a PNG file.
bool WritePresentedPicture(const Front& f, const char* path);

// Sets the handheld's CPU clock to one of the codes above. The desktop build has no such
// control and only notes the code.
void SetCpuClock(Front& f, int code);

// The sound commands' reach into the audio side: pausing stops the audio callback, so the
// engines stand still (a recording of a run without a device gets silence instead of the mix);
// the volume goes to the handheld's mixer (the desktop build leaves the host's mixer alone).
void PauseSound(SoundChips& sound, bool paused);
void ApplyMixerVolume(int percent);
// While the menu is open the sound fades out and the engines stand still; it fades in again
// from where it stopped. Only a device that plays is held (a recording simply gets no frames).
void HoldSound(SoundChips& sound, bool held);

// The presentation as the scanline loop calls it: the filter of the settings, the frame
// skip, and R#9 for the next frame rate. A screen that cannot be locked ends the run.
void PresentMachineFrame(Machine& m);
