// Cost per output sample of the PSG, SCC, MSX-MUSIC and Y8950 engines and of
// the whole mix, with every channel busy (tones, noise, envelope, five SCC
// waveforms; for the OPLL nine FM channels keyed, then six FM channels and the
// five rhythm voices; for the Y8950 nine FM channels, then rhythm mode, then
// rhythm mode with ADPCM playing on top).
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
    double melodic = NsPer(t4, t5, double(n)), rhythm = NsPer(t6, t7, double(n));
    printf("samples per engine: %ld (%.0f s of audio at %d Hz)\n", n, seconds, rate);
    printf("PsgNextSample: %6.2f ns/sample\n", psg);
    printf("SccNextSample: %6.2f ns/sample\n", scc);
    printf("OpllNextSample: %5.2f ns/sample (nine melodic channels keyed)\n", melodic);
    printf("OpllNextSample: %5.2f ns/sample (rhythm mode: six channels, five voices; %d of 18 "
           "slots finished at the end)\n",
           rhythm, finished);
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
