// The machine's side of the sound: the PSG and MSX-MUSIC ports and the SCC area reaching the
// engines, and the front end's sound quick commands acting on the output.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/machine.h"
#include "core/ports.h"
#include "handheld/buttons.h"
#include "sound/opll/opll.h"
#include "sound/output/sound.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"
#include "sound/y8950/y8950.h"

namespace {

struct SoundMachine : ::testing::Test {
    std::unique_ptr<Machine> owner = std::make_unique<Machine>();
    Machine& m = *owner;
    void TearDown() override { StopAudio(m.sound); }
    void Psg(uint8_t reg, uint8_t value) {
        PortOut(m, 0xA0, reg);
        PortOut(m, 0xA1, value);
    }
    // Left and right of the first frame of a freshly mixed buffer.
    std::pair<int, int> Frame() {
        uint8_t b[4 * 16];
        MixAudio(&m.sound, b, sizeof b);
        return {int16_t(b[0] | b[1] << 8), int16_t(b[2] | b[3] << 8)};
    }
    void Click(int button) {
        HandleButton(m, button, true);
        HandleButton(m, button, false);
    }
};

TEST_F(SoundMachine, PortsAndCartridgeAreaReachTheEngines) {
    StartSoundEngines(m.sound, &m.settings, SoundRate);
    Psg(7, 0xFF);
    Psg(8, 15);
    PortOut(m, 0xA0, 8);
    EXPECT_EQ(PortIn(m, 0xA2), 15);
    Psg(15, 0x3F); // register 15 reaches the chip too
    EXPECT_EQ(PsgReadRegister(*m.sound.psg, 15), 0x3F);
    EXPECT_EQ(Frame(), std::make_pair(4080, 4080));
    for (int i = 0; i < 32; i++) SccAreaWrite(m.sound, uint16_t(0x9800 + i), 64);
    SccAreaWrite(m.sound, 0x988A, 8);
    EXPECT_EQ(Frame(), std::make_pair(4080 + 512, 4080 + 512));
    // MSX-MUSIC: the data port writes the register last latched, register 0
    // before any latch.
    PortOut(m, 0x7D, 0x21);
    EXPECT_EQ(m.sound.opll->registers[0], 0x21);
    EXPECT_EQ(m.sound.opll->instruments[0][0].ML, 1);
    PortOut(m, 0x7C, 0x30);
    PortOut(m, 0x7D, 0x5A);
    PortOut(m, 0x7D, 0x5B); // the latch stays
    EXPECT_EQ(m.sound.opll->registers[0x30], 0x5B);
    EXPECT_EQ(m.sound.opll->channels[0].instrument, 5u);
    EXPECT_EQ(m.sound.opll->slots[1].volume, 44u);
}

// MSX-AUDIO answers on 0xC0/0xC1: the status, and ADPCM memory written and
// read back through register 0x0F. With the unit switched off the ports read
// like empty ones, while writes still reach the chip.
TEST_F(SoundMachine, MsxAudioPorts) {
    StartSoundEngines(m.sound, &m.settings, SoundRate);
    auto audio = [&](uint8_t reg, uint8_t value) {
        PortOut(m, 0xC0, reg);
        PortOut(m, 0xC1, value);
    };
    EXPECT_EQ(PortIn(m, 0xC0), 0x06);
    audio(0x09, 0x10);
    audio(0x0A, 0x00);
    audio(0x0B, 0x10);
    audio(0x0C, 0x00);
    for (int i = 0; i < 4; i++) audio(0x0F, uint8_t(0xA0 + i));
    EXPECT_EQ(m.sound.audio->adpcm.memory[0x40 + 3], 0xA3);
    audio(0x09, 0x10);
    PortOut(m, 0xC0, 0x0F);
    EXPECT_EQ(PortIn(m, 0xC1), 0); // two dummy reads
    EXPECT_EQ(PortIn(m, 0xC1), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(PortIn(m, 0xC1), 0xA0 + i);
    m.settings.MsxAudioOn = 0;
    EXPECT_EQ(PortIn(m, 0xC0), 0xFF);
    EXPECT_EQ(PortIn(m, 0xC1), 0xFF);
    EXPECT_EQ(m.sound.audio->adpcm.readPosition, 4u); // the off reads touched nothing
    audio(0x12, 0x40);
    EXPECT_EQ(m.sound.audio->adpcm.volume, 0x40 * 8);
}

TEST_F(SoundMachine, StereoCommandMovesThePsgToTheRight) {
    StartSoundEngines(m.sound, &m.settings, SoundRate);
    Psg(7, 0xFF);
    Psg(8, 15);
    EXPECT_EQ(Frame(), std::make_pair(4080, 4080));
    HandleButton(m, BUTTON_START, true);
    Click(BUTTON_SELECT);
    HandleButton(m, BUTTON_START, false);
    EXPECT_EQ(m.settings.StereoMode, 1);
    SoundFrame(
        m.sound,
        FrameRateFor(m.vdp.VdpReg[9])); // the end of the frame in which the buttons were polled
    EXPECT_EQ(Frame(), std::make_pair(0, 4080));
    HandleButton(m, BUTTON_START, true);
    Click(BUTTON_SELECT);
    HandleButton(m, BUTTON_START, false);
    SoundFrame(m.sound, FrameRateFor(m.vdp.VdpReg[9]));
    EXPECT_EQ(Frame(), std::make_pair(4080, 4080));
}

// On SDL's dummy audio driver: sound off pauses the device, so no callback
// runs and the engines stand still; sound on lets them run again.
TEST_F(SoundMachine, SoundOffStopsTheCallback) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (StartAudio(m.sound, m.settings, SoundRate) == 0) GTEST_SKIP() << "no SDL audio device";
    auto position = [&] {
        SoundLockGuard guard(m.sound);
        return m.sound.psg->noiseShift ^ m.sound.psg->stepAccumulator;
    };
    auto advances = [&] {
        uint32_t before = position();
        for (int i = 0; i < 100 && position() == before; i++) SDL_Delay(5);
        return position() != before;
    };
    EXPECT_TRUE(advances());
    Click(BUTTON_SELECT); // sound off
    EXPECT_TRUE(m.front.buttons.SoundPaused);
    SDL_Delay(50); // a callback already under way ends
    EXPECT_FALSE(advances());
    Click(BUTTON_SELECT); // sound on
    EXPECT_TRUE(advances());
    StopAudio(m.sound);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace
