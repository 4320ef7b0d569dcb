// Presentation of finished pictures: the line filter, the copy to the screen surface, the
// on-screen message of the quick commands, and the pacing wait that holds the shown pictures to
// the machine's frame rate.
//
// The renderers build each picture in FrameBuffer, which has exactly the screen's size and
// 16-bit pixel format, so presenting is a filter pass and one block copy. On the desktop the
// window is a whole-number multiple of the handheld screen: the picture is then composed in a
// buffer of the handheld's size and zoomed into the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Surface;

constexpr int PresentWidth = 320; // the handheld screen, in pixels
constexpr int PresentHeight = 240;
constexpr int MessageColumns = PresentWidth / 8; // characters of the message font a line
constexpr int MessageShowFrames = 50; // presentations after the first one that shows a message

// Pacing reads the time and sleeps through these two functions, so that a test can run the
// presentation against a clock of its own.
struct PresentClock {
    uint32_t (*Ticks)(void* context) = nullptr; // milliseconds, wrapping at 32 bits
    void (*Sleep)(void* context, uint32_t ms) = nullptr;
    void* Context = nullptr;
};

// A clock that only moves when slept on: pacing against it costs no real time (the headless
// runner, tests). now is the clock's reading in milliseconds.
PresentClock VirtualPresentClock(uint32_t* now);

struct Presenter {
    SDL_Surface* Screen = nullptr;   // the display surface (the window on the desktop)
    uint16_t* FrameBuffer = nullptr; // PresentWidth x PresentHeight, rows without gaps
    int Scale = 1;                   // whole-number zoom from the picture to Screen
    std::vector<uint16_t> Composed;  // picture plus message before the zoom (Scale > 1), or
                                     // the picture handed to a front end without SDL
    uint16_t Mask = 0xF7DE;          // clears the lowest bit of every colour field
    int FrameRate = 60;
    uint32_t LastPresentTick = 0;
    // Drawn over the picture after the message (the front end's on-screen keyboard), into a
    // PresentWidth x PresentHeight target whose rows are pitch pixels apart.
    void (*Overlay)(const void* context, uint16_t* pixels, int pitch) = nullptr;
    const void* OverlayContext = nullptr;
    bool HasMessage = false;
    std::string MessageText;
    int MessageFrames = 0;
    PresentClock Clock;     // empty: SDL's clock
    uint32_t Presented = 0; // pictures composed so far
};

// The filter passes and their table. The filters work on whole 16-bit pixels: halving or
// averaging after clearing each field's lowest bit (the mask: PairMask of the surface's format)
// keeps carries out of the neighbouring field.
void FilterHalfScanlines(uint16_t* fb, uint16_t mask);
void FilterMixScanlines(uint16_t* fb, uint16_t mask);
void FilterCopyLines(uint16_t* fb);
void FilterBlur(uint16_t* fb, uint16_t mask);
void ApplyLineFilter(uint16_t* fb, unsigned lineFilter, uint16_t mask);
void ClearOddLines(uint16_t* fb);

// The message text that selects each filter, 0 to 5.
const char* FilterMessage(unsigned lineFilter);

// The message font: 256 glyphs of 8 rows, bit 7 the leftmost pixel.
const uint8_t* MessageFont();

// Draws text as white letters in a black box centred on a PresentWidth x PresentHeight picture
// whose rows are pitch pixels apart.
void DrawMessage(uint16_t* pixels, int pitch, const std::string& text);

// Puts text on screen for the next 51 presentations, replacing any message still showing.
void ShowMessage(Presenter& p, std::string text);

// The part of a presentation that needs no screen: the filter pass on FrameBuffer, the copy into
// target (rows pitch pixels apart; none when target is null), the message over it, whose
// count of presentations goes down either way, and the overlay over both.
void ComposeFrame(Presenter& p, unsigned lineFilter, uint16_t* target, int pitch);

// Shows the picture in FrameBuffer: filter, copy, message, pacing wait, display update.
// r9 is the VDP's R#9, whose bit 1 (50 Hz) sets the pace from the next presentation on.
// Returns false when the screen could not be locked; the picture is then not shown and the
// caller ends the run.
bool PresentFrame(Presenter& p, unsigned lineFilter, int frameSkip, uint8_t r9);

// The pacing wait alone: sleeps until period x frameSkip milliseconds have passed since the
// previous wait was due to end (at once when emulation is already late), then notes the time
// this wait was due to end; after a late frame or a stall, the time it ended.
void PaceFrame(Presenter& p, int frameSkip);
