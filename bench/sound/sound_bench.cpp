// Cost per output sample of the PSG and SCC engines and of the whole mix, with
// every channel busy (tones, noise, envelope, five SCC waveforms).
//
//   kivo-bench-sound [seconds of audio, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/settings.h"
#include "sound/output/sound.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsPer(Clock::time_point t0, Clock::time_point t1, double n) {
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

void Busy(SoundChips& sound) {
    const uint8_t psg[14] = {0xFE, 0, 0x7F, 1, 0x55, 0, 7, 0x00, 15, 0x10, 12, 0x40, 0, 0x0E};
    for (int r = 0; r < 14; r++) PsgPortWrite(sound, uint8_t(r), psg[r]);
    for (int ch = 0; ch < 5; ch++) {
        for (int i = 0; i < 32; i++)
            SccAreaWrite(sound, uint16_t(0xB800 + 32 * ch + i), uint8_t(i * 8 - 128 + ch));
        SccAreaWrite(sound, uint16_t(0xB8A0 + 2 * ch), uint8_t(100 + 37 * ch));
        SccAreaWrite(sound, uint16_t(0xB8AA + ch), 15);
    }
    SccAreaWrite(sound, 0x98C0, 0x40); // rotation on: the costliest path
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 200;
    Settings settings;
    SoundChips sound;
    int rate = StartSoundEngines(sound, &settings, SoundRate);
    Busy(sound);
    const long n = long(seconds * rate);

    int32_t sink = 0;
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) sink += PsgNextSample(*sound.psg);
    auto t1 = Clock::now();
    for (long i = 0; i < n; i++) sink += SccNextSample(*sound.scc);
    auto t2 = Clock::now();
    std::vector<uint8_t> buffer(4 * 512);
    long buffers = n / 512;
    for (long b = 0; b < buffers; b++) {
        settings.StereoMode = int32_t(b & 1);
        SoundFrame(sound, 60);
        MixAudio(&sound, buffer.data(), int(buffer.size()));
        sink += buffer[b & 2047];
    }
    auto t3 = Clock::now();

    double psg = NsPer(t0, t1, double(n)), scc = NsPer(t1, t2, double(n));
    double mix = NsPer(t2, t3, double(buffers * 512));
    printf("samples per engine: %ld (%.0f s of audio at %d Hz)\n", n, seconds, rate);
    printf("PsgNextSample: %6.2f ns/sample\n", psg);
    printf("SccNextSample: %6.2f ns/sample\n", scc);
    printf("MixAudio:      %6.2f ns/frame (both engines, 512-frame buffers, lock per buffer)\n",
           mix);
    printf("audio thread load at %d Hz: %.3f %% of one core\n", rate, mix * rate / 1e7);
    printf("(checksum %d)\n", int(sink & 0xFF));
    StopSoundEngines(sound);
    return 0;
}
