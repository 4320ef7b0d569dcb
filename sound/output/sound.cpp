#include "sound/output/sound.h"

#ifndef KIVO_LIBRETRO
#include <SDL.h>
#endif
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/settings.h"
#include "sound/opll/opll.h"
#include "sound/output/wav.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"
#include "sound/y8950/y8950.h"

namespace {

// The OSS request that writes the PCM channel's volume.
constexpr unsigned long MIXER_WRITE_PCM = 0xC0044D04;

// A word that the mix reads on the audio thread while the emulation thread publishes it (the
// mix flags): read and written whole.
inline int32_t ReadFlag(const int32_t& flag) {
    return __atomic_load_n(&flag, __ATOMIC_RELAXED);
}
inline void WriteFlag(int32_t& flag, int32_t value) {
    __atomic_store_n(&flag, value, __ATOMIC_RELAXED);
}
// The mix flags for the settings' stereo, MSX-MUSIC and MSX-AUDIO flags (none: mono, both chips
// on).
void PublishFlags(SoundChips& sound, const Settings* s) {
    WriteFlag(sound.mixFlags, !s ? MIX_MUSIC | MIX_AUDIO
                                 : (s->StereoMode ? MIX_STEREO : 0) |
                                       (s->MsxMusicOn ? MIX_MUSIC : 0) |
                                       (s->MsxAudioOn ? MIX_AUDIO : 0));
}

// Every engine as the machine's power-on finds it: the OPLL with its built-in instruments and the
// PSG with the AY level table. Each reset touches its own record only, with the rates the engines
// were created at, so their order does not matter. The caller holds the sound lock if the
// engines may be playing.
void ResetEngines(SoundChips& sound) {
    if (sound.opll) {
        OpllResetChip(sound.opll);
        OpllLoadPatchSet(*sound.opll);
    }
    if (sound.audio) Y8950ResetChip(*sound.audio);
    if (sound.psg) {
        PsgResetChip(*sound.psg);
        PsgSelectVolumeTable(*sound.psg, 2);
    }
    SccResetChip(sound.scc);
}

} // namespace

int StartSoundEngines(SoundChips& sound, Settings* settings, int rate) {
    if (rate < 8192) rate = 22050;
    sound.settings = settings;
    sound.rate = rate;
    sound.outputCarry = 0;
    PublishFlags(sound, settings);
    OpllBuildTables(SoundChipClock, uint32_t(rate));
    sound.opll = OpllCreate();
    sound.audio = Y8950Create(Y8950_KIND, SoundChipClock, uint32_t(rate), Y8950_ADPCM_MEMORY_KB);
    PsgSetRates(SoundChipClock, uint32_t(rate));
    sound.psg = PsgCreate();
    SccSetRates(SoundChipClock, uint32_t(rate));
    sound.scc = SccCreate();
    ResetEngines(sound);
    return rate;
}

void SoundFrame(SoundChips& sound, uint32_t frameRate) {
    if (sound.settings) PublishFlags(sound, sound.settings);
    if (sound.recorder) WavAddEmulatedFrame(*sound.recorder, sound, frameRate);
}

uint32_t OutputFramesOwed(uint32_t rate, uint32_t frameRate, uint32_t& carry) {
    // The fraction is kept in 1/300 of an output frame, which both 50 and 60 Hz divide, so a
    // change of the frame rate mid-run loses nothing. The machine has no other frame rates.
    constexpr uint32_t CARRY_UNITS = 300;
    if (frameRate == 0 || CARRY_UNITS % frameRate != 0) return 0;
    const uint32_t owed = carry + rate * (CARRY_UNITS / frameRate);
    carry = owed % CARRY_UNITS;
    return owed / CARRY_UNITS;
}

void ResetSoundEngines(SoundChips& sound) {
    SoundLockGuard guard(sound);
    ResetEngines(sound);
}

void StopSoundEngines(SoundChips& sound) {
    SoundLockGuard guard(sound);
    OpllDestroy(sound.opll);
    sound.opll = nullptr;
    Y8950Destroy(sound.audio);
    sound.audio = nullptr;
    PsgDestroy(sound.psg);
    sound.psg = nullptr;
    SccDestroy(sound.scc);
    sound.scc = nullptr;
}

#ifndef KIVO_LIBRETRO
int StartAudio(SoundChips& sound, Settings& settings, int rate) {
    rate = StartSoundEngines(sound, &settings, rate);

    SDL_AudioSpec desired = {};
    SDL_AudioSpec obtained = {};
    desired.freq = rate;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.samples = uint16_t(settings.SoundBufferSamples);
    desired.callback = MixAudio;
    desired.userdata = &sound;
    if (SDL_OpenAudio(&desired, &obtained) < 0) return 0;
    sound.deviceOpen = 1;
    settings.SoundBufferSamples = obtained.samples;
    SDL_PauseAudio(0);
    return obtained.freq;
}

void StopAudio(SoundChips& sound) {
    if (sound.deviceOpen) {
        SDL_CloseAudio();
        sound.deviceOpen = 0;
    }
    StopSoundEngines(sound);
}

#endif

void SetSoundHeld(SoundChips& sound, bool held) {
    WriteFlag(sound.held, held ? 1 : 0);
}

namespace {

// The gain steps one 1/FADE_FRAMES per output frame towards full or silence, so that neither
// the hold nor its end cuts the wave with a click.
void Fade(SoundChips& sound, uint8_t* stream, int frames, bool held) {
    int32_t gain = sound.fade;
    for (int i = 0; i < frames; ++i, stream += 4) {
        gain += held ? (gain > 0 ? -1 : 0) : (gain < FADE_FRAMES ? 1 : 0);
        for (int side = 0; side < 2; ++side) {
            const int16_t v = static_cast<int16_t>(stream[2 * side] | stream[2 * side + 1] << 8);
            const int32_t faded = v * gain / FADE_FRAMES;
            stream[2 * side] = static_cast<uint8_t>(faded);
            stream[2 * side + 1] = static_cast<uint8_t>(faded >> 8);
        }
    }
    sound.fade = gain;
}

} // namespace

void MixAudio(void* userdata, uint8_t* stream, int length) {
    if (!userdata || length <= 0) return;
    SoundChips& sound = *static_cast<SoundChips*>(userdata);
    SoundLockGuard guard(sound);
    const bool held = ReadFlag(sound.held) != 0;
    if (held && sound.fade == 0) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    PsgState* psg = sound.psg;
    SccState* scc = sound.scc;
    // The PSG, the SCC, the MSX-AUDIO and the MSX-MUSIC fill a block of samples each; the engines
    // share nothing, so computing one engine's block before the next engine's gives the samples
    // they would give one output frame at a time.
    constexpr int BLOCK = 256;
    int16_t p[BLOCK], s[BLOCK], a[BLOCK], o[BLOCK];
    int frames = length / 4;
    const bool words = std::endian::native == std::endian::little &&
                       (reinterpret_cast<uintptr_t>(stream) & (alignof(uint32_t) - 1)) == 0;
    for (int done = 0; done < frames;) {
        // The flags are read anew for every frame: the emulation thread publishes them once per
        // emulated frame, also while a buffer is being mixed, and a change counts from the next
        // frame mixed. A block runs as far as they stay as they are at its first frame.
        const int most = frames - done < BLOCK ? frames - done : BLOCK;
        const int32_t now = ReadFlag(sound.mixFlags);
        int n = 1;
        while (n < most && ReadFlag(sound.mixFlags) == now) n++;
        // An engine whose flag is off does not advance at all; it and an absent engine give
        // silence.
        OpllState* opll = now & MIX_MUSIC ? sound.opll : nullptr;
        Y8950State* audio = now & MIX_AUDIO ? sound.audio : nullptr;
        const int32_t stereo = now & MIX_STEREO;
        auto render = [n](auto* chip, auto fill, int16_t* out) {
            if (chip)
                fill(*chip, out, n);
            else
                std::fill_n(out, n, int16_t(0));
        };
        render(psg, PsgRender, p);
        render(scc, SccRender, s);
        render(audio, Y8950Render, a);
        render(opll, OpllRender, o);
        uint8_t* frame = stream + 4 * done;
        if (words) {
            // A whole frame per store: on a little-endian machine the word's bytes are the
            // frame's.
            uint8_t* aligned = static_cast<uint8_t*>(__builtin_assume_aligned(frame, 4));
            for (int i = 0; i < n; i++) {
                const uint32_t word = MixWord(p[i], s[i], o[i], a[i], stereo);
                std::memcpy(aligned + 4 * i, &word, 4);
            }
        } else {
            for (int i = 0; i < n; i++, frame += 4) {
                MixFrame(p[i], s[i], o[i], a[i], stereo, frame);
            }
        }
        done += n;
    }
    if (held || sound.fade < FADE_FRAMES) Fade(sound, stream, frames, held);
}

int MixerVolumeValue(int right, int left) {
    return (left * 80 / 100) + (right * 80 / 100) * 256;
}

bool SetMixerVolume(int right, int left) {
    int fd = open("/dev/mixer", O_RDWR);
    if (fd < 0) return false;
    int value = MixerVolumeValue(right, left);
    bool sent = ioctl(fd, MIXER_WRITE_PCM, &value) >= 0;
    close(fd);
    return sent;
}
