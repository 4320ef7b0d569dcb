// Cost per output sample of the PSG, SCC and Y8950 engines and of the whole
// mix, with every channel busy (tones, noise, envelope, five SCC waveforms;
// for the Y8950 nine FM channels, then rhythm mode, then rhythm mode with ADPCM
// playing on top).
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
#include "sound/y8950/y8950.h"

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

void Audio(SoundChips& sound, uint8_t reg, uint8_t value) {
    AudioPortWrite(sound, 0, reg);
    AudioPortWrite(sound, 1, value);
}

// Nine FM channels keyed with vibrato, tremolo and feedback, all audible and
// held (sustained) so that no slot falls silent; optionally rhythm mode with
// the five drums keyed and a looped ADPCM sample.
void BusyAudio(SoundChips& sound, bool rhythm, bool adpcm) {
    Y8950ResetChip(*sound.audio);
    const uint8_t offsets[18] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
    for (uint8_t o : offsets) {
        Audio(sound, uint8_t(0x20 + o), uint8_t(0xE1 + (o & 3))); // tremolo, vibrato, sustained
        Audio(sound, uint8_t(0x40 + o), 0x08);
        Audio(sound, uint8_t(0x60 + o), 0xF2);
        Audio(sound, uint8_t(0x80 + o), 0x24);
    }
    for (int ch = 0; ch < 9; ch++) {
        Audio(sound, uint8_t(0xC0 + ch), uint8_t(ch << 1 & 0x0E));
        Audio(sound, uint8_t(0xA0 + ch), uint8_t(0x40 + 17 * ch));
        Audio(sound, uint8_t(0xB0 + ch), uint8_t(0x20 | (ch % 6 + 1) << 2 | 1));
    }
    Audio(sound, 0xBD, rhythm ? 0xFF : 0xC0);
    if (!adpcm) return;
    const uint8_t setup[][2] = {{0x09, 0}, {0x0A, 0}, {0x0B, 0xFF}, {0x0C, 0x03}};
    for (auto [reg, value] : setup) Audio(sound, reg, value);
    for (int i = 0; i < 4096; i++) Audio(sound, 0x0F, uint8_t(i * 37 + (i >> 5)));
    const uint8_t play[][2] = {{0x12, 0xC0}, {0x10, 0x00}, {0x11, 0x90}, {0x07, 0x90}};
    for (auto [reg, value] : play) Audio(sound, reg, value);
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
    double audio[3];
    const char* audioCase[3] = {"nine FM channels", "rhythm mode", "rhythm mode and ADPCM"};
    for (int c = 0; c < 3; c++) {
        BusyAudio(sound, c > 0, c > 1);
        auto a0 = Clock::now();
        for (long i = 0; i < n; i++) sink += Y8950NextSample(*sound.audio);
        audio[c] = NsPer(a0, Clock::now(), double(n));
        if (c == 2 && !sound.audio->adpcm.playing) printf("(ADPCM stopped early)\n");
    }
    auto t2b = Clock::now();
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
    double mix = NsPer(t2b, t3, double(buffers * 512));
    printf("samples per engine: %ld (%.0f s of audio at %d Hz)\n", n, seconds, rate);
    printf("PsgNextSample: %6.2f ns/sample\n", psg);
    printf("SccNextSample: %6.2f ns/sample\n", scc);
    for (int c = 0; c < 3; c++)
        printf("Y8950NextSample: %6.2f ns/sample (%s)\n", audio[c], audioCase[c]);
    printf("MixAudio:      %6.2f ns/frame (all engines busy, 512-frame buffers, lock per "
           "buffer)\n",
           mix);
    printf("audio thread load at %d Hz: %.3f %% of one core\n", rate, mix * rate / 1e7);
    printf("(checksum %d)\n", int(sink & 0xFF));
    StopSoundEngines(sound);
    return 0;
}
