// Bodies of the device seam. Each device replaces its own bodies with the call into its code.
#include "core/devices.h"

#include "core/bus.h"
#include "core/machine.h"
#include "handheld/buttons.h"
#include "handheld/platform.h"
#include "media/traps.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"
#include "video/command.h"
#include "video/render.h"
#include "video/sprites.h"

// Passes each device call from the machine core on to the subsystem that does the work, handing
// over just the part of Machine it needs, or the whole record for presentation and buttons. The
// functions keep no state of their own; what lasts between calls lives in Machine.
void DeviceRenderLine(Machine& m, int line) {
    RenderLine(m.vdp, m.render, line);
}
void DeviceCheckSprites(Machine& m) {
    CheckSprites(m.vdp);
}
void DeviceCommandStep(Machine& m) {
    CommandStep(m.vdp);
}
void DeviceBlinkStep(Machine& m) {
    BlinkStep(m.vdp, m.render);
}
void DevicePresentFrame(Machine& m) {
    PresentMachineFrame(m);
}

void DevicePollButtons(Machine& m) {
    PollButtons(m);
}

uint8_t DevicePsgRead(Machine& m, uint8_t reg) {
    return PsgPortRead(m.sound, reg);
}
void DevicePsgWrite(Machine& m, uint8_t reg, uint8_t value) {
    PsgPortWrite(m.sound, reg, value);
}
// Nothing is stored for the FM chips, so a value written here cannot be read back: DeviceAudioRead
// gives 0xFF for either port.
void DeviceOpllWrite(Machine&, uint8_t, uint8_t) {}
uint8_t DeviceAudioRead(Machine&, int) {
    return 0xFF;
}
void DeviceAudioWrite(Machine&, int, uint8_t) {}
void DeviceSccAreaWrite(Machine& m, uint16_t addr, uint8_t value) {
    SccAreaWrite(m.sound, addr, value);
}
void DeviceSoundFrame(Machine& m) {
    // The rate is worked out from R#9 on every call, so a program that switches between 50 and 60
    // Hz changes it from the next sound frame.
    SoundFrame(m.sound, FrameRateFor(m.vdp.VdpReg[9]));
}

void DeviceBiosTrap(Machine& m, CpuState& cpu) {
    // The bus lives only for this call, so nothing may hold on to it afterwards.
    MsxBus bus(m);
    BiosTrap(cpu, m.disks, m.tape, bus);
}
void DeviceChangeDisk(Machine& m, int drive, const char* name) {
    ChangeDisk(m.disks, drive, name);
}
void DeviceOpenTape(Machine& m, const char* name) {
    TapeOpen(m.tape, name);
}
void DeviceCloseTape(Machine& m) {
    TapeClose(m.tape);
}

void DeviceClockLoad(Machine& m) {
    CmosLoad(m.clock);
}
void DeviceClockReset(Machine& m) {
    ResetClock(m.clock);
}
void DeviceClockSave(Machine& m) {
    // A failed save leaves CmosDirty as it was, so the change still counts as unsaved.
    if (CmosSave(m.clock)) m.clock.CmosDirty = false;
}
void DeviceClockSelect(Machine& m, uint8_t value) {
    ClockWriteIndex(m.clock, value);
}
uint8_t DeviceClockRead(Machine& m) {
    return ClockReadData(m.clock);
}
void DeviceClockWrite(Machine& m, uint8_t value) {
    ClockWriteData(m.clock, value);
}

void DevicePrinterStart(Machine& m) {
    m.printer.PrinterFile = stdout;
}
void DevicePrinterStop(Machine& m) {
    PrinterFlush(m.printer); // nothing printed may be lost when the launcher replaces the process
}
uint8_t DevicePrinterStatus(Machine& m) {
    return PrinterReadStatus(m.printer);
}
void DevicePrinterWrite(Machine& m, uint8_t value) {
    PrinterWriteData(m.printer, value);
}

void DeviceKanjiWrite(Machine& m, int port, uint8_t value) {
    // The port is an index, not an I/O address: passing 0xD8 itself would reach KanjiWriteHigh.
    if (port == 0)
        KanjiWriteLow(m.kanji, value);
    else
        KanjiWriteHigh(m.kanji, value);
}
uint8_t DeviceKanjiRead(Machine& m) {
    return KanjiRead(m.kanji);
}
