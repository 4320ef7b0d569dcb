// A VDP on its own: 128 KB of in-memory VRAM, the default palette, a frame buffer, and register
// writes that decode the screen mode the way the control port does.
#pragma once

#include <cstdint>
#include <vector>

#include "video/command.h"
#include "video/pixel.h"
#include "video/render.h"
#include "video/sprites.h"
#include "video/vdp.h"

enum class Mode {
    Text1,
    Graphic1,
    Graphic2,
    Multicolor,
    Graphic3,
    Graphic4,
    Graphic5,
    Graphic6,
    Graphic7,
    Text2
};

struct VdpFixture {
    std::vector<uint8_t> vram;
    std::vector<Pixel> fb;
    Vdp vdp;
    Renderer r;

    explicit VdpFixture(int vramKb = 128) : vram(vramKb * 1024), fb(ScreenWidth * ScreenHeight) {
        vdp.Chip = VDP_V9958; // every register there is
        vdp.VRAM = vram.data();
        vdp.VramPages = vramKb / 16;
        vdp.VramMask = vramKb * 1024 - 1;
        for (int i = 0; i < 16; ++i)
            SetPaletteEntry(vdp, i, DEFAULT_PALETTE[i][0], DEFAULT_PALETTE[i][1],
                            DEFAULT_PALETTE[i][2]);
        vdp.PalPixel[0] = vdp.PalPixel0;
        r.FrameBuffer = fb.data();
    }

    // Stores a register and brings the derived state up to date.
    void Reg(int n, uint8_t v) {
        vdp.VdpReg[n] = v;
        if (n == 7) {
            vdp.BorderColor = v & 15;
            vdp.ForeColor = v >> 4;
        }
        SelectScreenMode(vdp);
    }

    // Selects a screen mode with the display enabled (R#1 bit 6) and `r1` ORed into R#1.
    void SetMode(Mode m, uint8_t r1 = 0) {
        static const uint8_t r0s[] = {0x00, 0x00, 0x02, 0x00, 0x04, 0x06, 0x08, 0x0A, 0x0E, 0x04};
        static const uint8_t r1s[] = {0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
        vdp.VdpReg[0] = r0s[int(m)];
        Reg(1, 0x40 | r1s[int(m)] | r1);
    }

    // A distinct pixel for palette entry i as the palette programs it.
    Pixel Pal(int i) const {
        return MapPixel(DEFAULT_PALETTE[i][0], DEFAULT_PALETTE[i][1], DEFAULT_PALETTE[i][2]);
    }
    void SetPalette(int i, int r8, int g8, int b8) { SetPaletteEntry(vdp, i, r8, g8, b8); }

    void Line(int line) { RenderLine(vdp, r, line); }
    void Frame() {
        const int last = (vdp.VdpReg[9] & 0x80) ? 211 : 191;
        for (int l = 0; l <= last; ++l) Line(l);
    }

    Pixel At(int x, int y) const { return fb[y * ScreenWidth + x]; }
    // Display pixel x of display line `line` (after the line was drawn).
    Pixel Display(int line, int x) const {
        const int h = ((vdp.VdpReg[18] & 0x0F) ^ 8) - 8;
        return At(32 - h + x, r.TopLine + line);
    }

    void Poke(uint32_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) vram[addr++ & (vram.size() - 1)] = b;
    }
    void Fill(uint32_t addr, size_t n, uint8_t v) {
        for (size_t i = 0; i < n; ++i) vram[(addr + i) & (vram.size() - 1)] = v;
    }
};
