#include "handheld/platform.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/machine.h"
#include "handheld/desktop.h"
#include "sound/output/sound.h"
#include "video/png.h"
#include "video/render.h"

#include <unistd.h>

#if KIVO_HANDHELD
#include <fcntl.h>
#include <sys/ioctl.h>
#endif

namespace {

constexpr uint32_t SDL_PARTS = SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK; // 0x221
constexpr unsigned long CPU_CLOCK_REQUEST = 0x80047600;

void DrawKeyboardOverlay(const void* keyboard, uint16_t* pixels, int pitch) {
    DrawOnScreenKeyboard(*static_cast<const OnScreenKeyboard*>(keyboard), pixels, pitch);
}

} // namespace

void AttachPicture(Machine& m, uint16_t* frameBuffer, const SDL_PixelFormat* format) {
    Front& f = m.front;
    f.FrameBuffer = frameBuffer;
    f.present.FrameBuffer = frameBuffer;
    m.render.FrameBuffer = frameBuffer;
    f.present.Overlay = DrawKeyboardOverlay;
    f.present.OverlayContext = &f.buttons.Osk;
    // The palette pixels follow the surface: a 5-5-5 display would show 5-6-5 pixels with red
    // and green out of place. The colours already set are converted again.
    PixelFormat& pf = m.vdp.Format;
    pf.Rloss = format->Rloss;
    pf.Gloss = format->Gloss;
    pf.Bloss = format->Bloss;
    pf.Rshift = format->Rshift;
    pf.Gshift = format->Gshift;
    pf.Bshift = format->Bshift;
    pf.Amask = static_cast<uint16_t>(format->Amask);
    f.present.Mask = PairMask(pf);
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = m.vdp.Palette[i];
        SetPaletteEntry(m.vdp, i, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    }
    // GRAPHIC7 colour bytes hold green in bits 7-5, red in 4-2 and blue in 1-0. The screen
    // shows two bits of each, so the four bytes that differ only in the low bits of green and
    // red share one pixel.
    SDL_PixelFormat* fmt = const_cast<SDL_PixelFormat*>(format);
    for (int c = 0; c < 64; ++c) {
        int r = c >> 4, g = (c >> 2) & 3, b = c & 3;
        Pixel pixel =
            static_cast<Pixel>(SDL_MapRGB(fmt, static_cast<Uint8>(r * 85),
                                          static_cast<Uint8>(g * 85), static_cast<Uint8>(b * 85)));
        for (int low = 0; low < 4; ++low) {
            int byte = (g << 6) | ((low & 2) << 4) | (r << 3) | ((low & 1) << 2) | b;
            m.render.BytePixel[byte] = pixel;
        }
    }
}

namespace {

// The sound output starts after the screen, so that SDL's audio thread begins with a machine
// whose platform is complete; a machine without sound still runs, and says so once.
void StartPlatformAudio(Machine& m) {
    if (!StartAudio(m.sound, m.settings, SoundRate))
        std::fprintf(stderr, "%s: no sound device could be opened (%s): running without sound\n",
                     m.ProgramName, SDL_GetError());
}
void StopPlatformAudio(Machine& m) {
    StopAudio(m.sound);
}

void ResetMessage(Presenter& p) {
    p.HasMessage = false;
    p.MessageText.clear();
    p.MessageFrames = 0;
}

// Without a screen the program cannot run. A silent exit would tell the user nothing, so the
// desktop build says why on standard error.
bool NoScreen(const Machine& m) {
#if !KIVO_HANDHELD
    std::fprintf(stderr, "%s: no screen could be opened (%s)\n", m.ProgramName, SDL_GetError());
#else
    (void)m;
#endif
    return false;
}

#if !KIVO_HANDHELD
// SDL's drivers need an X display or a frame-buffer console unless the user names another one.
bool DisplayPossible() {
    return std::getenv("SDL_VIDEODRIVER") || std::getenv("DISPLAY") ||
           access("/dev/fb0", R_OK | W_OK) == 0;
}

// Without a display SDL falls back to drawing the picture as text in the terminal. That is no
// screen to play on, so it counts as none unless the user asked SDL for it by name.
bool RealScreen() {
    char name[32] = "";
    SDL_VideoDriverName(name, sizeof name);
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    bool textOnly = std::strcmp(name, "caca") == 0 || std::strcmp(name, "aalib") == 0;
    if (textOnly && !(asked && std::strcmp(asked, name) == 0)) {
        SDL_SetError("no display");
        return false;
    }
    return true;
}
#endif

} // namespace

bool PlatformStart(Machine& m) {
    Front& f = m.front;
    ResetButtons(f.buttons);
#if !KIVO_HANDHELD
    if (!DisplayPossible()) {
        SDL_SetError("no display");
        return NoScreen(m);
    }
#endif
#if !KIVO_HANDHELD
    // Caps Lock types the MSX's CAPS key: SDL would otherwise report it held from one press to
    // the next. A value the user set is kept.
    setenv("SDL_DISABLE_LOCK_KEYS", "1", 0);
#endif
    if (SDL_Init(SDL_PARTS) < 0) return NoScreen(m);
    f.SdlStarted = true;
    std::atexit(SDL_Quit);
#if !KIVO_HANDHELD
    if (!RealScreen()) return NoScreen(m);
#endif

#if KIVO_HANDHELD
    f.WindowScale = 1;
    SDL_Surface* screen =
        SDL_SetVideoMode(PresentWidth, PresentHeight, 16, SDL_SWSURFACE | SDL_FULLSCREEN);
#else
    if (f.WindowScale < 1) f.WindowScale = 1;
    SDL_WM_SetCaption("Kivo", "Kivo");
    SDL_Surface* screen = SDL_SetVideoMode(PresentWidth * f.WindowScale,
                                           PresentHeight * f.WindowScale, 16, SDL_SWSURFACE);
#endif
    if (!screen) return NoScreen(m);
    SDL_ShowCursor(SDL_DISABLE);
    f.ButtonJoystick = SDL_JoystickOpen(0);
    SDL_JoystickEventState(SDL_ENABLE);
#if !KIVO_HANDHELD
    // The keys work whether or not there is a joystick 0: on a desktop that may be a gamepad
    // whose stick SDL reports as axes, or a laptop's accelerometer, neither of which can stand
    // in for the handheld's buttons on its own.
    f.buttons.KeysStandIn = true;
    // A controller with a stick or hat of its own has its fire buttons first.
    f.buttons.PadTriggers = f.ButtonJoystick && (SDL_JoystickNumAxes(f.ButtonJoystick) > 0 ||
                                                 SDL_JoystickNumHats(f.ButtonJoystick) > 0);
#endif
    f.buttons.ReadSdlEvents = true;

    auto* frameBuffer =
        static_cast<uint16_t*>(std::calloc(PresentWidth * PresentHeight, sizeof(uint16_t)));
    if (!frameBuffer) return false;
    f.present.Screen = screen;
    f.present.Scale = f.WindowScale;
    f.present.Clock = PresentClock{};
    f.present.FrameRate = 60;
    f.present.LastPresentTick = 0;
    AttachPicture(m, frameBuffer, screen->format);

    StartPlatformAudio(m);
    ResetMessage(f.present);
    return true;
}

void PlatformStop(Machine& m) {
    Front& f = m.front;
    if (f.ButtonJoystick) SDL_JoystickClose(f.ButtonJoystick);
    f.ButtonJoystick = nullptr;
    f.buttons.ReadSdlEvents = false;
    std::free(f.FrameBuffer);
    f.FrameBuffer = nullptr;
    f.present.FrameBuffer = nullptr;
    m.render.FrameBuffer = nullptr;
    StopPlatformAudio(m);
}

void ReturnToLauncher(int status) {
#if KIVO_HANDHELD
    (void)status;
    execl("./Kivo2x.gpe", "./Kivo2x.gpe", static_cast<char*>(nullptr));
    std::exit(0);
#else
    // The desktop has no launcher to return to: the exit status tells whether the run started.
    std::exit(status);
#endif
}

bool StartHeadlessPlatform(Machine& m) {
    Front& f = m.front;
    ResetButtons(f.buttons);
    f.buttons.ReadSdlEvents = false;
    f.buttons.KeysStandIn = false;
    auto* frameBuffer =
        static_cast<uint16_t*>(std::calloc(PresentWidth * PresentHeight, sizeof(uint16_t)));
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, PresentWidth, PresentHeight, 16,
                                                0xF800, 0x07E0, 0x001F, 0);
    if (!frameBuffer || !surface) {
        std::free(frameBuffer);
        if (surface) SDL_FreeSurface(surface);
        return false;
    }
    f.present.Screen = surface;
    f.present.Scale = 1;
    f.VirtualNow = 0;
    f.present.Clock = VirtualPresentClock(&f.VirtualNow);
    f.present.FrameRate = 60;
    f.present.LastPresentTick = 0;
    AttachPicture(m, frameBuffer, surface->format);
    ResetMessage(f.present);
    return true;
}

void StopHeadlessPlatform(Machine& m) {
    Front& f = m.front;
    if (f.present.Screen) SDL_FreeSurface(f.present.Screen);
    f.present.Screen = nullptr;
    std::free(f.FrameBuffer);
    f.FrameBuffer = nullptr;
    f.present.FrameBuffer = nullptr;
    m.render.FrameBuffer = nullptr;
}

bool WritePresentedPicture(const Front& f, const char* path) {
    const SDL_Surface* screen = f.present.Screen;
    if (!screen || !screen->pixels) return false;
    std::vector<uint16_t> picture(PresentWidth * PresentHeight);
    if (f.present.Scale > 1 && f.present.Composed.size() == picture.size()) {
        picture = f.present.Composed;
    } else {
        const auto* pixels = static_cast<const uint8_t*>(screen->pixels);
        for (int y = 0; y < PresentHeight; ++y)
            std::memcpy(&picture[y * PresentWidth], pixels + y * screen->pitch,
                        PresentWidth * sizeof(uint16_t));
    }
    return WritePng(path, picture.data(), PresentWidth, PresentHeight);
}

void SetCpuClock(Front& f, int code) {
    f.LastCpuClockCode = code;
    ++f.CpuClockRequests;
#if KIVO_HANDHELD
    // The button device that the handheld's joystick driver keeps open also carries the clock
    // control; the result is not checked.
    int fd = open("/dev/GPIO", O_RDWR);
    if (fd >= 0) {
        ioctl(fd, CPU_CLOCK_REQUEST, &code);
        close(fd);
    }
#else
    (void)CPU_CLOCK_REQUEST;
#endif
}

void PauseSound(SoundChips& sound, bool paused) {
    sound.paused = paused ? 1 : 0;
    SDL_PauseAudio(paused ? 1 : 0);
}

void HoldSound(SoundChips& sound, bool held) {
    if (sound.deviceOpen) SetSoundHeld(sound, held);
}

void ApplyMixerVolume(int percent) {
#if KIVO_HANDHELD
    SetMixerVolume(percent, percent);
#else
    (void)percent;
#endif
}

void PresentMachineFrame(Machine& m) {
    if (!PresentFrame(m.front.present, m.settings.LineFilter, m.settings.FrameSkip,
                      m.vdp.VdpReg[9]))
        m.ExitRequest = 1;
}
