// Cost per output sample of the PSG, SCC and MSX-MUSIC engines and of the whole
// mix, with every channel busy (tones, noise, envelope, five SCC waveforms; nine
// FM channels keyed, then six FM channels and the five rhythm voices).
//
//   kivo-bench-sound [seconds of audio, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/settings.h"
#include "sound/opll/opll.h"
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

// Nine FM channels on sustained built-in instruments (vibrato and tremolo
// among them), so that none of them ever finishes and is skipped.
void BusyMelodic(SoundChips& sound) {
    const uint8_t instruments[9] = {1, 4, 5, 7, 8, 9, 10, 11, 12};
    for (uint8_t ch = 0; ch < 9; ch++) {
        OpllPortWrite(sound, uint8_t(0x30 + ch), uint8_t(instruments[ch] << 4 | ch));
        OpllPortWrite(sound, uint8_t(0x10 + ch), uint8_t(0x40 + 23 * ch));
        OpllPortWrite(sound, uint8_t(0x20 + ch), uint8_t(0x10 | (2 + ch % 5) << 1 | 1));
    }
}

// Rhythm mode with all five voices struck; Strike restarts them (their
// channels' key bits are clear), as a drum track does.
void Strike(SoundChips& sound) {
    OpllPortWrite(sound, 0x0E, 0x20);
    OpllPortWrite(sound, 0x0E, 0x3F);
}
void BusyRhythm(SoundChips& sound) {
    const uint8_t fnum[3] = {0xC0, 0x50, 0xC0};
    for (uint8_t i = 0; i < 3; i++) {
        OpllPortWrite(sound, uint8_t(0x16 + i), fnum[i]);
        OpllPortWrite(sound, uint8_t(0x26 + i), 0x05);
        OpllPortWrite(sound, uint8_t(0x36 + i), 0x11);
    }
    Strike(sound);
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
    OpllState& opll = *sound.opll;
    BusyMelodic(sound);
    auto t4 = Clock::now();
    for (long i = 0; i < n; i++) sink += OpllNextSample(opll);
    auto t5 = Clock::now();
    BusyRhythm(sound);
    auto t6 = Clock::now();
    for (long i = 0; i < n; i++) {
        if ((i & 2047) == 0) Strike(sound);
        sink += OpllNextSample(opll);
    }
    auto t7 = Clock::now();
    int finished = 0;
    for (const OpllSlot& slot : opll.slots) finished += slot.envelopeState == EG_FINISH;
    // The whole mix with the OPLL back on nine melodic channels.
    OpllPortWrite(sound, 0x0E, 0x00);
    BusyMelodic(sound);
    t2 = Clock::now();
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
    double melodic = NsPer(t4, t5, double(n)), rhythm = NsPer(t6, t7, double(n));
    printf("samples per engine: %ld (%.0f s of audio at %d Hz)\n", n, seconds, rate);
    printf("PsgNextSample: %6.2f ns/sample\n", psg);
    printf("SccNextSample: %6.2f ns/sample\n", scc);
    printf("OpllNextSample: %5.2f ns/sample (nine melodic channels keyed)\n", melodic);
    printf("OpllNextSample: %5.2f ns/sample (rhythm mode: six channels, five voices; %d of 18 "
           "slots finished at the end)\n",
           rhythm, finished);
    printf("MixAudio:      %6.2f ns/frame (three engines, 512-frame buffers, lock per buffer)\n",
           mix);
    printf("audio thread load at %d Hz: %.3f %% of one core\n", rate, mix * rate / 1e7);
    printf("(checksum %d)\n", int(sink & 0xFF));
    StopSoundEngines(sound);
    return 0;
}
