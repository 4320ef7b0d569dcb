// Recording the mixed stream of a run without an audio device.
//
// With no audio thread nothing paces the engines, so the runner pulls the mix
// itself: after every emulated frame exactly rate / frameRate output frames go
// through MixAudio, the fraction carried to the next frame, so the recording
// is deterministic and its length matches the emulated time. The file is a
// 16-bit stereo PCM WAV at the engines' rate.
#pragma once

#include <cstdint>
#include <cstdio>

struct SoundChips;

struct WavRecorder {
    FILE* file = nullptr;
    uint32_t rate = 0;
    uint64_t framesWritten = 0;
    bool failed = false;
};

// Creates the file and writes a header for an empty recording.
bool WavOpen(WavRecorder& wav, const char* path, uint32_t rate);
// Mixes and appends exactly the frames that one emulated frame at frameRate
// (50 or 60) is worth; silence while the sound is switched off.
void WavAddEmulatedFrame(WavRecorder& wav, SoundChips& sound, uint32_t frameRate);
// Mixes and appends a given number of frames.
void WavAddFrames(WavRecorder& wav, SoundChips& sound, uint32_t frames);
// Completes the header with the final sizes and closes the file. Returns false
// when any write failed.
bool WavClose(WavRecorder& wav);
