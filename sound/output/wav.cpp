/*
 * Records the engines' mix as a 16-bit stereo WAV file, paced by emulated frames instead of an
 * audio device. Opening writes a header for zero samples, each emulated frame then pulls its share
 * of the mix and appends it, and closing rewrites the header with the final length. A failed
 * sample write does not stop the recording; it shows in the result of closing.
 */
#include "sound/output/wav.h"

#include "sound/output/sound.h"

#include <cstring>

namespace {

void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Overwrites the 44 bytes at the start, then seeks back to the end so that samples are appended
// behind them. One second at 22050 Hz gives 88200 data bytes and a RIFF size of 88236.
bool WriteHeader(WavRecorder& wav) {
    uint64_t bytes = wav.framesWritten * 4;
    uint32_t data = bytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(bytes);
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    Put32(h + 4, 36 + data);
    Put32(h + 16, 16);           // format chunk size
    Put16(h + 20, 1);            // PCM
    Put16(h + 22, 2);            // channels
    Put32(h + 24, wav.rate);     // frames per second
    Put32(h + 28, wav.rate * 4); // bytes per second
    Put16(h + 32, 4);            // bytes per frame
    Put16(h + 34, 16);           // bits per sample
    h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
    Put32(h + 40, data);
    return fseek(wav.file, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, wav.file) == sizeof h &&
           fseek(wav.file, 0, SEEK_END) == 0;
}

} // namespace

bool WavOpen(WavRecorder& wav, const char* path, uint32_t rate) {
    wav = WavRecorder{};
    wav.rate = rate;
    wav.file = fopen(path, "wb");
    if (!wav.file) return false;
    if (!WriteHeader(wav)) {
        fclose(wav.file);
        wav.file = nullptr;
        return false;
    }
    return true;
}

void WavAddFrames(WavRecorder& wav, SoundChips& sound, uint32_t frames) {
    if (!wav.file) return;
    alignas(uint32_t) uint8_t buffer[4 * 512]; // aligned: the mix then stores whole frames
    while (frames > 0) {
        uint32_t n = frames < 512 ? frames : 512;
        // Sound off: the device would not call the mix, so the engines stand still.
        if (sound.paused)
            std::memset(buffer, 0, 4 * n);
        else
            MixAudio(&sound, buffer, int(4 * n));
        if (fwrite(buffer, 4, n, wav.file) != n) wav.failed = true;
        wav.framesWritten += n;
        frames -= n;
    }
}

// At 22050 Hz and 60 frames per second a frame is worth 367.5 output frames, so calls alternate
// between 367 and 368. The carry advances even when no file is open.
void WavAddEmulatedFrame(WavRecorder& wav, SoundChips& sound, uint32_t frameRate) {
    WavAddFrames(wav, sound, OutputFramesOwed(wav.rate, frameRate, sound.outputCarry));
}

bool WavClose(WavRecorder& wav) {
    if (!wav.file) return false;
    // After a failed write the header keeps its zero length. The file is closed either way, and an
    // error while flushing also gives false.
    bool ok = !wav.failed && WriteHeader(wav);
    if (fclose(wav.file) != 0) ok = false;
    wav.file = nullptr;
    return ok;
}
