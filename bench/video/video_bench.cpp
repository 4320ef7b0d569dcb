// Cost of drawing a display line in GRAPHIC1, GRAPHIC4, GRAPHIC7 and TEXT2 (and the other
// modes), with VRAM full of varied data and, in the sprite modes, 32 sprites of 16 x 16 spread
// so that most lines carry the per-line maximum. The rows "G4 hs 37" and the like draw the bitmap
// modes with the horizontal scroll (R#26, R#27) at that many pixels, "hs2" with two pages (SP2).
//
//   kivo-bench-video [frames per mode, default 2000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "video/render.h"
#include "video/vdp.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ModeSetup {
    const char* name;
    uint8_t r0, r1, r2, r3, r4, r5, r25;
    uint8_t r26 = 0, r27 = 0; // horizontal scroll: 8 * (r26 & 63) - (r27 & 7) pixels
};

// Register values of each mode: names, colours, patterns and sprites in separate places.
const ModeSetup Modes[] = {
    {"TEXT1", 0x00, 0x50, 0x00, 0x00, 0x01, 0x00, 0x00},
    {"TEXT2", 0x04, 0x50, 0x03, 0x27, 0x02, 0x00, 0x00},
    {"GRAPHIC1", 0x00, 0x42, 0x06, 0x80, 0x00, 0x36, 0x00},
    {"GRAPHIC2", 0x02, 0x42, 0x06, 0xFF, 0x03, 0x36, 0x00},
    {"MULTICOLOR", 0x00, 0x4A, 0x02, 0x00, 0x00, 0x36, 0x00},
    {"GRAPHIC3", 0x04, 0x42, 0x06, 0xFF, 0x03, 0x3F, 0x00},
    {"GRAPHIC4", 0x06, 0x42, 0x1F, 0x00, 0x00, 0xEF, 0x00},
    {"GRAPHIC5", 0x08, 0x42, 0x1F, 0x00, 0x00, 0xEF, 0x00},
    {"GRAPHIC6", 0x0A, 0x42, 0x1F, 0x00, 0x00, 0xF7, 0x00},
    {"GRAPHIC7", 0x0E, 0x42, 0x1F, 0x00, 0x00, 0xF7, 0x00},
    {"YJK", 0x0E, 0x42, 0x1F, 0x00, 0x00, 0xF7, 0x08},
    {"YJK+YAE", 0x0E, 0x42, 0x1F, 0x00, 0x00, 0xF7, 0x18},
    {"G4 hs 37", 0x06, 0x42, 0x1F, 0x00, 0x00, 0xEF, 0x00, 0x05, 0x03},
    {"G4 hs2 166", 0x06, 0x42, 0x1F, 0x00, 0x00, 0xEF, 0x01, 0x15, 0x02},
    {"G5 hs 37", 0x08, 0x42, 0x1F, 0x00, 0x00, 0xEF, 0x00, 0x05, 0x03},
    {"G6 hs2 166", 0x0A, 0x42, 0x1F, 0x00, 0x00, 0xF7, 0x01, 0x15, 0x02},
    {"G7 hs 37", 0x0E, 0x42, 0x1F, 0x00, 0x00, 0xF7, 0x00, 0x05, 0x03},
    {"YJK hs 37", 0x0E, 0x42, 0x1F, 0x00, 0x00, 0xF7, 0x08, 0x05, 0x03},
};

// Call it after SelectScreenMode, since the addresses come from SprTab. It overwrites part of the
// VRAM that all modes share, so later modes draw over what earlier ones left.
void PlaceSprites(Vdp& vdp, bool mode2) {
    for (int n = 0; n < 32; ++n) {
        uint8_t* a = vdp.VRAM + ((vdp.SprTab + 4 * n) & vdp.VramMask);
        a[0] = static_cast<uint8_t>((n / 8) * 48 + (n % 4) * 4); // 8 sprites per 48-line band
        a[1] = static_cast<uint8_t>(n * 29);
        // A 16 x 16 sprite takes four consecutive patterns, so the numbers step by 4.
        a[2] = static_cast<uint8_t>(n * 4);
        a[3] = static_cast<uint8_t>(1 + n % 15);
        // Sprite mode 2 reads a colour byte per sprite row from the 512 bytes below the attribute
        // table.
        if (mode2)
            for (int r = 0; r < 16; ++r)
                vdp.VRAM[(vdp.SprTab - 512 + 16 * n + r) & vdp.VramMask] =
                    static_cast<uint8_t>(((n + r) % 15 + 1) | (r == 5 ? 0x40 : 0));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: kivo-bench-video [frames per mode]\n");
        return 2;
    }
    std::vector<uint8_t> vram(128 * 1024);
    uint32_t seed = 12345;
    for (uint8_t& b : vram) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    std::vector<Pixel> frame(ScreenWidth * ScreenHeight);
    long long checksum = 0;
    std::printf("%-11s %10s\n", "mode", "ns/line");
    for (const ModeSetup& m : Modes) {
        Vdp vdp;
        vdp.Chip = VDP_V9958; // YJK and the scroll registers
        vdp.VRAM = vram.data();
        vdp.VramPages = 8;
        vdp.VramMask = 0x1FFFF;
        for (int i = 0; i < 16; ++i)
            SetPaletteEntry(vdp, i, DEFAULT_PALETTE[i][0], DEFAULT_PALETTE[i][1],
                            DEFAULT_PALETTE[i][2]);
        vdp.VdpReg[0] = m.r0;
        vdp.VdpReg[1] = m.r1;
        vdp.VdpReg[2] = m.r2;
        vdp.VdpReg[3] = m.r3;
        vdp.VdpReg[4] = m.r4;
        vdp.VdpReg[5] = m.r5;
        vdp.VdpReg[6] = 0x0F;
        vdp.VdpReg[7] = 0xF4;
        vdp.VdpReg[25] = m.r25;
        vdp.VdpReg[26] = m.r26;
        vdp.VdpReg[27] = m.r27;
        vdp.BorderColor = 4;
        vdp.ForeColor = 15;
        SelectScreenMode(vdp);
        PlaceSprites(vdp, vdp.ScrMODE >= MODE_GRAPHIC3 && vdp.ScrMODE != MODE_TEXT2);
        Renderer r;
        r.FrameBuffer = frame.data();
        const auto t0 = Clock::now();
        for (int f = 0; f < frames; ++f) {
            vdp.VdpReg[23] = static_cast<uint8_t>(f); // scroll so the data varies per frame
            for (int line = 0; line < 192; ++line) RenderLine(vdp, r, line);
            checksum += frame[(f * 7919) % frame.size()];
        }
        const auto t1 = Clock::now();
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        std::printf("%-11s %10.1f\n", m.name, ns / (static_cast<double>(frames) * 192));
    }
    std::fprintf(stderr, "checksum %lld\n", checksum);
    return 0;
}
