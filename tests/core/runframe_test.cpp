// The frame-by-frame run of a front end that drives the machine one frame at a time (the
// libretro core): stopping at every frame start and resuming is the same run as one that never
// stopped, even when an interrupt request stands at the moment of the stop.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/machine.h"
#include "core/startup.h"
#include "handheld/platform.h"
#include "tempdir.h"

namespace {

struct Started {
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    Started() {
        EXPECT_TRUE(StartHeadlessPlatform(*m));
        EXPECT_TRUE(SetUpMachine(*m));
    }
    ~Started() {
        StopMachine(*m);
        StopHeadlessPlatform(*m);
    }
    uint16_t Count(size_t at) const { // RAM at 0C000h is the first mapper page
        return uint16_t(m->mem.RamBuffer[at] | m->mem.RamBuffer[at + 1] << 8);
    }
};

TEST(RunFrame, StopsAtEveryFrameStartAndResumesTheSameRun) {
    TempDir tmp;
    WriteFile("msx2.rom", ReadFile(KIVO_ASM_DIR "/core_irq_storm_rom.bin"));
    WriteFile("msx2ext.rom", std::vector<uint8_t>(16384, 0xFF));
    constexpr int FRAMES = 40;

    Started straight;
    straight.m->FrameLimit = FRAMES;
    RunMachine(*straight.m);

    Started stepped;
    for (int i = 0; i < FRAMES - 1; i++) {
        RunFrame(*stepped.m);
        ASSERT_EQ(stepped.m->ScanLine, 0) << "frame " << i;
        ASSERT_EQ(stepped.m->FramesRun, i + 1);
    }
    // The interrupt request of the frame start was standing when the run stopped.
    EXPECT_NE(stepped.m->cpu.PendingIrq, IRQ_NONE);
    stepped.m->FrameLimit = FRAMES; // the last frame ends like the straight run, at line 192
    RunFrame(*stepped.m);

    const Machine& a = *straight.m;
    const Machine& b = *stepped.m;
    EXPECT_EQ(a.ScanLine, b.ScanLine);
    EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0);
    EXPECT_EQ(std::memcmp(a.mem.RamBuffer, b.mem.RamBuffer, size_t(a.settings.RAMPages) * 16384),
              0);
    EXPECT_EQ(std::memcmp(a.vdp.VdpStatus, b.vdp.VdpStatus, sizeof a.vdp.VdpStatus), 0);
    EXPECT_GT(straight.Count(0), 100);
    EXPECT_GT(straight.Count(2), 1000);
}

} // namespace
