// The platform under the machine when a libretro front end owns the screen, the sound device
// and the input: the presentation composes the picture that retro_run hands over, pacing is
// the front end's, and the handheld's clock, mixer and sound pause have nothing to act on
// (a paused sound is silence in the frame's sound, see libretro/core.cpp).
#include "handheld/platform.h"
#include "core/machine.h"
#include "sound/output/sound.h"
#include "video/present.h"
#include "video/vdp.h"

void PresentMachineFrame(Machine& m) {
    Presenter& p = m.front.present;
    uint16_t* picture =
        p.Composed.size() == size_t(PresentWidth * PresentHeight) ? p.Composed.data() : nullptr;
    ComposeFrame(p, m.settings.LineFilter, picture, PresentWidth);
    p.FrameRate = FrameRateFor(m.vdp.VdpReg[9]);
}

void SetCpuClock(Front& f, int code) {
    f.LastCpuClockCode = code;
    ++f.CpuClockRequests;
}

void PauseSound(SoundChips& sound, bool paused) {
    sound.paused = paused ? 1 : 0;
}

void ApplyMixerVolume(int) {}
