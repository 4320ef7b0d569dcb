// The audio output: the machine's sound engines, the SDL audio device and the
// mix of the engines' samples into the device's stereo stream.
//
// There is no sample queue between emulation and output. SDL's audio thread
// pulls samples straight from the engines whenever the device wants data, and
// the emulation thread changes the engines' registers whenever the emulated
// program writes a sound port, so the engines run at the output rate, paced by
// the device. A register write takes effect from the next sample computed after
// it; its timing inside a buffer is lost.
//
// Threads: the engines are the only state both threads touch. SoundChips holds
// one mutex (the sound lock): MixAudio holds it while it fills a buffer, and
// every register access from the emulation thread (PsgPortWrite, SccAreaWrite,
// OpllPortWrite, AudioPortWrite, and AudioPortRead, since an ADPCM memory read
// moves the unit's read position) holds it around the single access, so an
// access never lands inside the computation of a sample. A process that has never started a
// second thread (the headless runner, which pulls the mix itself) has nobody to exclude, and
// the guard then leaves the mutex alone. The stereo flag lives
// in Settings, where the front end's quick command flips it as a plain word on
// the emulation thread; the audio thread never reads it there. Once per
// emulated frame, right after the quick commands have run, SoundFrame publishes
// it into SoundChips as a bit of an atomic word, which the mix reads on every
// output frame; MsxMusicOn and MsxAudioOn go the same way. While either is clear its
// engine is neither computed nor mixed (its registers still take writes).
#pragma once

#include <cstdint>
#include <mutex>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KIVO_KNOWS_SINGLE_THREADED 1
#endif

struct Settings;
struct PsgState;
struct SccState;
struct WavRecorder;
struct OpllState;
struct Y8950State;

// The output sample rate that platform start-up asks for.
constexpr int SoundRate = 22050;
// Every engine is clocked from the MSX's 3.579545 MHz master clock.
constexpr uint32_t SoundChipClock = 3579545;

// Gains of the chips in the mix.
constexpr float PSG_GAIN = 1.0f;
constexpr float SCC_GAIN = 1.0f;
constexpr float OPLL_GAIN = 1.0f;
constexpr float Y8950_GAIN = 0.25f;

// A mutex that a record can hold by value and still be copied: a copy gets a
// lock of its own.
struct SoundLock {
    std::mutex mutex;
    SoundLock() = default;
    SoundLock(const SoundLock&) {}
    SoundLock& operator=(const SoundLock&) { return *this; }
};

// The bits of SoundChips::mixFlags.
enum : int32_t { MIX_STEREO = 1, MIX_MUSIC = 2, MIX_AUDIO = 4 };

// Output frames of the fade in and out of a hold (about 12 ms at 22050 Hz).
constexpr int32_t FADE_FRAMES = 0x100;

struct SoundChips {
    OpllState* opll = nullptr;
    Y8950State* audio = nullptr;
    PsgState* psg = nullptr;
    SccState* scc = nullptr;
    // The settings whose sound fields SoundFrame publishes to the mix; none
    // means mono.
    Settings* settings = nullptr;
    int32_t rate = 0;       // the engines' output rate
    int32_t deviceOpen = 0; // the SDL audio device is open and owned by us
    // Settings' StereoMode, MsxMusicOn and MsxAudioOn as the audio thread sees
    // them, one bit each in one word (MIX_STEREO, MIX_MUSIC, MIX_AUDIO): written
    // by SoundFrame (and start-up) on the emulation thread, read by the mix for
    // every output frame, both atomically. The OPLL and the Y8950 are computed
    // and mixed only while their bit is set.
    int32_t mixFlags = MIX_MUSIC | MIX_AUDIO;
    // Without an audio device a run can record the mix instead: SoundFrame then
    // pulls each emulated frame's worth of output into this recording.
    WavRecorder* recorder = nullptr;
    // The fraction of an output frame that the emulated frames so far owe to the next one, in
    // 1/300 (OutputFramesOwed): where the output's sample grid lies on the emulated time line.
    // Front ends that take each frame's sound from the emulated frames (a recording, the
    // libretro core) count with it, and state files keep it, so that the output frames of a
    // resumed run fall where those of the saved run would have.
    uint32_t outputCarry = 0;
    // Sound is switched off (the front end's command): the device is paused, so
    // the engines stand still, and a recording gets silence in place of the mix.
    int32_t paused = 0;
    // The front end's menu holds the output: the mix fades out over FADE_FRAMES output frames
    // and then gives silence without computing the engines, which stand still until the hold
    // ends and the mix fades in again. held is written by the emulation thread (atomically);
    // fade, the gain in 1/FADE_FRAMES, belongs to the audio thread.
    int32_t held = 0;
    int32_t fade = FADE_FRAMES;
    SoundLock lock;
};

// Whether another thread may touch the engines: true once the process has started a second
// thread (the C library's flag never goes back), and always where the library cannot tell.
inline bool SoundLockNeeded() {
#ifdef KIVO_KNOWS_SINGLE_THREADED
    return !__libc_single_threaded;
#else
    return true;
#endif
}

// Holds the sound lock for one register write or one mixed buffer, once a second thread
// exists. No guarded access starts a thread, so the answer cannot change while one is held.
class SoundLockGuard {
  public:
    explicit SoundLockGuard(SoundChips& sound)
        : held_(SoundLockNeeded() ? &sound.lock.mutex : nullptr) {
        if (held_) held_->lock();
    }
    ~SoundLockGuard() {
        if (held_) held_->unlock();
    }
    SoundLockGuard(const SoundLockGuard&) = delete;
    SoundLockGuard& operator=(const SoundLockGuard&) = delete;

  private:
    std::mutex* held_;
};

// Steps 1 to 5 of StartAudio: a rate below 8192 becomes 22050; the engines'
// rates are set and the engines created and reset (the OPLL with its built-in
// instruments, the Y8950 with its 256 KB of ADPCM memory); the PSG uses the AY
// level table. No device is opened, so a headless run can mix by calling
// MixAudio itself. An engine that cannot be allocated stays absent and its
// samples are 0. Returns the rate the engines run at.
int StartSoundEngines(SoundChips& sound, Settings* settings, int rate);
// Frees the engines (the device must be closed).
void StopSoundEngines(SoundChips& sound);
// Puts every engine back as StartSoundEngines left it, as a machine switched off and on again
// finds its sound chips (the front end's restart with other software): no note of the previous
// run sounds on.
void ResetSoundEngines(SoundChips& sound);

// Once per emulated frame, on the emulation thread, after the quick commands
// have run (frameRate 50 or 60): publishes StereoMode to the audio thread and,
// while a recording is attached, mixes exactly the output frames that this
// emulated frame is worth into it, so the recording follows emulated time.
void SoundFrame(SoundChips& sound, uint32_t frameRate);

// The output frames that one emulated frame at frameRate (50 or 60) is worth at rate; the
// fraction of a frame left over is kept in carry (in 1/300 of an output frame, which both frame
// rates divide) and paid with a later frame. Runs that pull the mix themselves (a recording, a
// front end that takes each frame's sound) stay in step with emulated time this way.
uint32_t OutputFramesOwed(uint32_t rate, uint32_t frameRate, uint32_t& carry);

// Creates the engines as above, then opens the SDL audio device (signed 16-bit
// stereo at the rate, settings.SoundBufferSamples frames per buffer, MixAudio
// as the callback), stores the buffer size the device granted in
// settings.SoundBufferSamples and starts playback. Returns the frequency the
// device granted, or 0 when no device could be opened; the engines then stay
// in place, take register writes and are never played.
int StartAudio(SoundChips& sound, Settings& settings, int rate);
// Closes the device (after which no callback runs), then frees the engines.
void StopAudio(SoundChips& sound);

// The gains in quarters, for the integer mix: the handheld has no FPU, and every
// gain is a whole number of quarters, so a sum of quarters divided by 4 (C++
// division truncates toward zero) is exactly what the 32-bit floating-point sum
// gives when truncated: four 16-bit samples in quarters stay far below 2^24,
// where float would start rounding.
constexpr int32_t GainQuarters(float gain) {
    return int32_t(gain * 4);
}
static_assert(GainQuarters(PSG_GAIN) == PSG_GAIN * 4 && GainQuarters(SCC_GAIN) == SCC_GAIN * 4 &&
                  GainQuarters(OPLL_GAIN) == OPLL_GAIN * 4 &&
                  GainQuarters(Y8950_GAIN) == Y8950_GAIN * 4,
              "the integer mix needs gains in whole quarters");

// The frame that MixFrame stores, as the 32-bit value whose little-endian bytes it is: the left
// side in the low 16 bits, the right side in the high 16 bits.
inline uint32_t MixWord(int16_t p, int16_t s, int16_t o, int16_t y, int32_t stereo) {
    const int32_t qp = p * GainQuarters(PSG_GAIN), qs = s * GainQuarters(SCC_GAIN);
    const int32_t qo = o * GainQuarters(OPLL_GAIN), qy = y * GainQuarters(Y8950_GAIN);
    int32_t left, right;
    if (stereo) {
        left = (qs + qo) / 4;
        right = (qp + qy + qs) / 4;
    } else {
        left = right = (qp + qo + qy + qs) / 4;
    }
    return (uint32_t(left) & 0xFFFF) | (uint32_t(right) << 16);
}

// One output frame from the four chips' samples (p PSG, s SCC, o MSX-MUSIC,
// y MSX-AUDIO), with the chip gains. In stereo the SCC sits in the middle,
// MSX-MUSIC on the left, the PSG and MSX-AUDIO on the right; in mono both sides
// get the whole sum. Each side is truncated toward zero and its low 16 bits
// stored little-endian (left first): there is no saturation, a sum beyond the
// 16-bit range wraps. Integer arithmetic, sample for sample the same as the
// sum in 32-bit floating point.
inline void MixFrame(int16_t p, int16_t s, int16_t o, int16_t y, int32_t stereo, uint8_t* frame) {
    const uint32_t word = MixWord(p, s, o, y, stereo);
    frame[0] = uint8_t(word);
    frame[1] = uint8_t(word >> 8);
    frame[2] = uint8_t(word >> 16);
    frame[3] = uint8_t(word >> 24);
}

// Holds the output (the menu is open) or lets it go on.
void SetSoundHeld(SoundChips& sound, bool held);

// The SDL audio callback: fills length bytes (whole 4-byte frames, left then
// right, signed 16-bit little-endian) with the mix. userdata is the SoundChips.
void MixAudio(void* userdata, uint8_t* stream, int length);

// The value the OSS mixer request gets for the PCM volume: the percentages
// scaled to 80 %, left in the low byte, right in the next.
int MixerVolumeValue(int right, int left);
// Sets the hardware output volume through "/dev/mixer" when that device can be
// opened; otherwise does nothing. Returns whether the request was sent.
bool SetMixerVolume(int right, int left);
