#include "core/ports.h"

#include "core/machine.h"
#include "media/clock.h"
#include "media/kanji.h"
#include "media/ppi.h"
#include "media/printer.h"
#include "sound/opll/opll.h"
#include "sound/psg/psg.h"
#include "sound/y8950/y8950.h"
#include "video/vdp.h"

// The keyboard row selected by port C is presented on port B before every PPI read.
static uint8_t PpiPortIn(Machine& m, uint8_t port) {
    PpiState& ppi = m.ppi.State;
    ppi.Input[1] = m.ppi.KeyMatrix[ppi.Output[2] & 0x0F];
    return PpiRead(ppi, port - 0xA8);
}

static void PpiPortOut(Machine& m, uint8_t port, uint8_t value) {
    PpiState& ppi = m.ppi.State;
    PpiWrite(ppi, port - 0xA8, value);
    m.ppi.RememberedPortC = ppi.Output[2];
    SetPrimarySlots(m.mem, ppi.Output[0]); // does nothing while port A is unchanged
}

uint8_t PortIn(Machine& m, uint8_t port) {
    // The VDP's status port first: programs poll it in loops. Handled before the switch it is
    // a plain tail call.
    if (port == 0x99) return VdpReadStatus(m);
    switch (port) {
    case 0x98: return VdpReadData(m);
    case 0x99: return VdpReadStatus(m);
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB: return PpiPortIn(m, port);
    case 0xA2:
        // Register 14 is joystick port input, every line high except bit 7 while nothing is
        // attached. In joystick mode port 1, selected by register 15 bit 6 = 0, carries the
        // stick and triggers; port 2 stays empty. Register 15 reads back the output bits that
        // were written.
        if (m.PsgLatch == 14)
            return m.settings.JoystickMode && !(m.PsgR15Copy & 0x40) ? 0x40 | m.JoystickPort1
                                                                     : 0x7F;
        if (m.PsgLatch == 15) return m.PsgR15Copy & 0xF0;
        return PsgPortRead(m.sound, m.PsgLatch);
    case 0x04: return m.settings.MsxAudioOn ? 2 : 0xFF;
    case 0x05: return m.settings.MsxAudioOn ? 0 : 0xFF;
    case 0x90: return PrinterReadStatus(m.printer);
    case 0xB5: return ClockReadData(m.clock);
    case 0xC0:
    case 0xC1: return m.settings.MsxAudioOn ? AudioPortRead(m.sound, port & 1) : 0xFF;
    case 0xD9: return KanjiRead(m.kanji);
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF: return RamMapperRead(m.mem, port - 0xFC);
    default: return 0xFF;
    }
}

void PortOut(Machine& m, uint8_t port, uint8_t value) {
    // The VDP's ports first, the busiest by far (two writes per register, a stream of data
    // bytes); handled before the switch they are plain tail calls.
    if (port == 0x99) return VdpWriteControl(m, value);
    if (port == 0x98) return VdpWriteData(m, value);
    switch (port) {
    case 0x98: VdpWriteData(m, value); return;
    case 0x99: VdpWriteControl(m, value); return;
    case 0x9A: VdpWritePalette(m, value); return;
    case 0x9B: VdpWriteIndirect(m, value); return;
    case 0xA0: m.PsgLatch = value; return;
    case 0xA1:
        if (m.PsgLatch == 15) m.PsgR15Copy = value;
        PsgPortWrite(m.sound, m.PsgLatch, value);
        return;
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB: PpiPortOut(m, port, value); return;
    case 0x7C: m.OpllLatch = value; return;
    case 0x7D: OpllPortWrite(m.sound, m.OpllLatch, value); return;
    case 0x91: PrinterWriteData(m.printer, value); return;
    case 0xB4: ClockWriteIndex(m.clock, value); return;
    case 0xB5: ClockWriteData(m.clock, value); return;
    case 0xC0:
    case 0xC1: AudioPortWrite(m.sound, port & 1, value); return;
    case 0xD8:
    case 0xD9:
        if (port == 0xD8)
            KanjiWriteLow(m.kanji, value);
        else
            KanjiWriteHigh(m.kanji, value);
        return;
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF: RamMapperWrite(m.mem, port - 0xFC, value); return;
    default: return;
    }
}
