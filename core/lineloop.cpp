#include "core/lineloop.h"

#include "core/battery.h"
#include "core/machine.h"
#include "handheld/buttons.h"
#include "handheld/platform.h"
#include "sound/output/sound.h"
#include "video/command.h"
#include "video/render.h"
#include "video/sprites.h"

// Indexed by R#9 bit 1 (50 Hz) and bit 7 (212 lines).
static const FrameLines LINE_TABLE[2][2] = {
    {{261, 192, 220, 235}, {261, 212, 230, 245}},
    {{312, 192, 244, 256}, {312, 212, 254, 256}},
};

static const FrameLines& LinesFor(uint8_t r9) {
    return LINE_TABLE[(r9 >> 1) & 1][(r9 >> 7) & 1];
}

FrameLines FrameLinesFor(uint8_t r9) {
    return LinesFor(r9);
}

// The text modes fetch less per line, which leaves the CPU more of the display half.
static int DisplayHalfFor(const Vdp& vdp) {
    return (vdp.ScrMODE == MODE_TEXT1 || vdp.ScrMODE == MODE_TEXT2) ? 160 : 170;
}

static uint16_t RaiseIrq(Machine& m, CpuState& cpu) {
    cpu.PendingIrq = m.vdp.VdpIrq ? IRQ_MASKABLE : IRQ_NONE;
    return cpu.PendingIrq;
}

uint16_t LineTick(Machine& m, CpuState& cpu) {
    Vdp& vdp = m.vdp;
    uint8_t* reg = vdp.VdpReg;
    uint8_t* st = vdp.VdpStatus;
    const FrameLines& lines = LinesFor(reg[9]);

    st[2] ^= 0x20;
    if (!(st[2] & 0x20)) {
        // Display half: a new line begins.
        bool frameStart = false;
        m.DisplayCycles = DisplayHalfFor(vdp);
        cpu.TickPeriod = m.DisplayCycles;
        // A line outside the frame (a state file of another frame length, or a damaged one)
        // starts a new frame, so the machine never runs on without a frame end.
        if (static_cast<unsigned>(m.ScanLine) >= static_cast<unsigned>(lines.LastLine)) {
            m.ScanLine = 0;
            st[2] &= static_cast<uint8_t>(~0x40);
            m.DisplayOn = 1;
            if (m.FrameSkipCount != 0) {
                m.FrameSkipCount--;
            } else {
                m.FrameSkipCount = m.settings.FrameSkip - 1;
                PresentMachineFrame(m);
            }
            BlinkStep(m.vdp, m.render);
            frameStart = true;
        } else {
            m.ScanLine++;
        }
        m.LinesRun++;

        if (m.ScanLine == lines.LineIrqLimit) {
            st[1] &= 0xFE;
            vdp.VdpIrq &= static_cast<uint8_t>(~2);
        } else if (m.ScanLine < lines.LineIrqLimit) {
            // The line interrupt comes two lines after the line whose scrolled number is R#19.
            if (((m.ScanLine + reg[23] - reg[19]) & 0xFF) == 2) {
                st[1] |= 1;
                if (reg[0] & 0x10) vdp.VdpIrq |= 2;
            } else if (!(reg[0] & 0x10)) {
                st[1] &= 0xFE;
            }
        }
        // The sprites meet as the line is drawn, in every frame whether it is shown or not;
        // once S#0 bit 5 is up, it stays until read.
        if (!(st[0] & 0x20) && m.ScanLine < lines.PictureEnd && vdp.ScrMODE >= 1 &&
            vdp.ScrMODE <= 12)
            CheckSpriteLine(vdp, m.render.SpriteList, m.ScanLine);
        const uint16_t irq = RaiseIrq(m, cpu);
        // A front end that runs the machine frame by frame gets the run back here, with the
        // request of this tick kept in PendingIrq for RunFrame to act on when it resumes.
        return frameStart && m.StopAtFrameStart ? static_cast<uint16_t>(IRQ_QUIT) : irq;
    }

    // Retrace half: the visible part of the line has ended. The line keeps its length even when
    // the program switched between text and graphics modes during the display half.
    cpu.TickPeriod = m.settings.LineCycles - m.DisplayCycles;
    if (m.ScanLine >= lines.LastLine) {
        const int64_t frameLength = static_cast<int64_t>(lines.LastLine + 1) * 228;
        if (m.settings.FrameCycles > frameLength)
            cpu.TickPeriod += static_cast<int32_t>(m.settings.FrameCycles - frameLength);
    }
    if (m.ScanLine == lines.PictureEnd) m.DisplayOn = 0;
    if (!m.DisplayOn && m.ScanLine == lines.FrameIrq) {
        st[0] |= 0x80;
        st[2] |= 0x40;
        if (reg[1] & 0x20) vdp.VdpIrq |= 1;
    }
    CommandStep(m.vdp);
    if (m.FrameSkipCount == 0 && m.DisplayOn && m.ScanLine <= 255)
        RenderLine(m.vdp, m.render, m.ScanLine);

    if (m.ScanLine == 192) {
        if (!(reg[8] & 0x02) && vdp.ScrMODE >= 1 && vdp.ScrMODE <= 12) CheckSprites(m.vdp);
        PollButtons(m);
#ifndef KIVO_LIBRETRO
        // A libretro front end keeps the battery-backed memories itself (save RAM and RTC).
        BatteryFrame(m);
#endif
        m.FramesRun++;
        SoundFrame(m.sound, FrameRateFor(m.vdp.VdpReg[9]));
        if (m.FrameLimit > 0 && m.FramesRun >= m.FrameLimit) m.ExitRequest = 1;
        if (m.ExitRequest) return IRQ_QUIT;
        m.AutofireCount = (m.AutofireCount + 1) & 7;
        if (m.AutofireCount >= 4 && m.settings.Autofire) {
            m.ppi.KeyMatrix[8] |= 0x01;
            if (m.settings.JoystickMode) m.JoystickPort1 |= 0x10; // trigger A
        }
        // A state command of the poll: the run stops for it with the tick's work done and the
        // tick's request in PendingIrq, the point between two ticks where a state file holds
        // the whole machine and from where the run goes on.
        if (m.front.buttons.StateRequest) {
            RaiseIrq(m, cpu);
            return IRQ_QUIT;
        }
    }
    return RaiseIrq(m, cpu);
}
