#include "core/battery.h"

#include "core/cartridge.h"
#include "core/machine.h"
#include "media/clock.h"
#include "video/vdp.h"

namespace {

// Whether the memory is due to be saved this frame.
bool Due(BatterySave& w, bool dirty, uint32_t writes, int frameRate) {
    if (!dirty) {
        w.SeenWrites = writes;
        w.QuietFrames = w.UnsavedFrames = 0;
        return false;
    }
    if (writes != w.SeenWrites) {
        w.SeenWrites = writes;
        w.QuietFrames = 0;
    } else {
        w.QuietFrames++;
    }
    w.UnsavedFrames++;
    if (w.QuietFrames < BATTERY_QUIET_SECONDS * frameRate &&
        w.UnsavedFrames < BATTERY_LONGEST_SECONDS * frameRate)
        return false;
    // Saved or not, the next try waits as long again.
    w.QuietFrames = w.UnsavedFrames = 0;
    return true;
}

} // namespace

void BatteryFrame(Machine& m) {
    const int rate = FrameRateFor(m.vdp.VdpReg[9]);
    const char* dir = m.settings.SystemDir ? m.settings.SystemDir : "";
    if (Due(m.battery.Cmos, m.clock.CmosDirty, m.clock.CmosWrites, rate) && CmosSave(m.clock, dir))
        m.clock.CmosDirty = false;
    if (Due(m.battery.Sram, m.GmSramDirty && m.GmSram, m.GmSramWrites, rate))
        GmSramSave(m, dir); // clears GmSramDirty once the file holds the SRAM
}
