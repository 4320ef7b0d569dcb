// Drives the FM engines alone for instruction counts under qemu-arm and for
// sample-exact comparisons between two builds:  MODE N [samples.raw]
// (modes: see build.sh)
#include "sound/opll/opll.h"
#include "sound/y8950/y8950.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
// Only one of the two instances exists in a run: main creates o for the modes where fm is true and
// y for the others. W and A dereference them unchecked, so a new mode may call W only when fm is
// true and A only when it is false.
static OpllState* o;
static Y8950State* y;
static void W(unsigned r, unsigned v) {
    OpllWriteRegister(*o, r, uint8_t(v));
}
// Port 0 selects the register and port 1 stores into it, so the two writes must stay in this
// order.
static void A(unsigned r, unsigned v) {
    Y8950WritePort(*y, 0, uint8_t(r));
    Y8950WritePort(*y, 1, uint8_t(v));
}
static void Melodic() {
    const uint8_t ins[9] = {1, 4, 5, 7, 8, 9, 10, 11, 12};
    for (unsigned ch = 0; ch < 9; ch++) {
        W(0x30 + ch, ins[ch] << 4 | ch);
        W(0x10 + ch, 0x40 + 23 * ch);
        // The shift binds tighter than the ors: channel 4 gets 0x10 | 6 << 1 | 1 = 0x1D. Channels
        // 5 to 8 reuse the first four of the five shifted values.
        W(0x20 + ch, 0x10 | (2 + ch % 5) << 1 | 1);
    }
}
// Clearing the low five bits before setting them gives each call a fresh key-on edge; repeating
// 0x3F alone would change nothing and the voices would not restart.
static void Strike() {
    W(0x0E, 0x20);
    W(0x0E, 0x3F);
}
static void Rhythm() {
    const uint8_t f[3] = {0xC0, 0x50, 0xC0};
    for (unsigned i = 0; i < 3; i++) {
        W(0x16 + i, f[i]);
        W(0x26 + i, 5);
        W(0x36 + i, 0x11);
    }
    Strike();
}
static void Audio(bool rhythm, bool adpcm) {
    // The slot register offsets have holes at 6, 7, 14 and 15, hence a table instead of a plain
    // count to 18.
    const uint8_t off[18] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
    for (uint8_t q : off) {
        A(0x20 + q, 0xE1 + (q & 3));
        A(0x40 + q, 8);
        A(0x60 + q, 0xF2);
        A(0x80 + q, 0x24);
    }
    for (unsigned ch = 0; ch < 9; ch++) {
        A(0xC0 + ch, ch << 1 & 0x0E);
        A(0xA0 + ch, 0x40 + 17 * ch);
        A(0xB0 + ch, 0x20 | (ch % 6 + 1) << 2 | 1);
    }
    A(0xBD, rhythm ? 0xFF : 0xC0);
    if (!adpcm) return;
    A(9, 0);
    A(10, 0);
    A(11, 0xFF);
    A(12, 3);
    // i * 37 alone repeats every 256 bytes; i >> 5 adds 8 per repeat, so byte 0 is 0 and byte 256
    // is 8. The whole sample goes in before the last write, to register 7, starts playback.
    for (int i = 0; i < 4096; i++) A(0x0F, uint8_t(i * 37 + (i >> 5)));
    A(0x12, 0xC0);
    A(0x10, 0);
    A(0x11, 0x90);
    A(7, 0x90);
}
// The heavy cartridge's MSX-AUDIO part: nine FM channels on one plain tone with feedback,
// keyed again on new notes every 2940 samples (eight frames).
static void HeavySetup() {
    const uint8_t off[18] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
    for (uint8_t q : off) {
        A(0x20 + q, 0x01);
        A(0x40 + q, 0x08);
        A(0x60 + q, 0xF4);
        A(0x80 + q, 0x44);
    }
    // No channel is keyed here: the notes begin with the HeavyKey call at sample 0 of main's loop,
    // after the warm-up.
    for (unsigned ch = 0; ch < 9; ch++) A(0xC0 + ch, 0x06);
}
static void HeavyKey(unsigned frame) {
    for (unsigned ch = 0; ch < 9; ch++) {
        // The key bit (0x20 within 0x31) has to drop before it is set again, or a channel still
        // held would not start a new note.
        A(0xB0 + ch, 0);
        A(0xA0 + ch, (frame + 2 * ch) & 0xFF);
        A(0xB0 + ch, 0x31);
    }
}
// The heavy cartridge's MSX-MUSIC pattern: every eighth frame each channel keyed off, given a new
// pitch and keyed on again, block 4.
static void Rekey(unsigned frame) {
    for (unsigned ch = 0; ch < 9; ch++) {
        W(0x20 + ch, 0);
        W(0x10 + ch, (frame + 3 * ch) & 0xFF);
        W(0x20 + ch, 0x18);
    }
}
// The seed is fixed, so repeated runs of one binary replay the same register writes. An extra Rnd
// call anywhere shifts all the later draws.
static uint32_t seed = 12345;
static unsigned Rnd() {
    seed = seed * 1103515245u + 12345u;
    // The upper half is returned because the low bits of such a generator repeat after short
    // periods.
    return seed >> 16;
}
// A random program: many register writes, key-ons and -offs, rhythm toggles.
static void RandomOpll() {
    // Out of 16 draws, on average 2 go to registers 0 to 7, 1 to 0x0E, 4 to the 0x10 group, 5 to
    // the 0x20 group and 4 to the 0x30 group.
    unsigned k = Rnd() % 16;
    if (k < 2)
        W(Rnd() % 8, Rnd());
    else if (k < 3)
        W(0x0E, Rnd() & 0x3F);
    else if (k < 7)
        W(0x10 + Rnd() % 9, Rnd());
    else if (k < 12)
        W(0x20 + Rnd() % 9, Rnd() & 0x3F);
    else
        W(0x30 + Rnd() % 9, Rnd());
}
static void RandomAudio() {
    unsigned k = Rnd() % 16;
    static const uint8_t base[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    if (k < 6)
        A(base[Rnd() % 5] + Rnd() % 22, Rnd());
    else if (k < 8)
        A(0xA0 + Rnd() % 9, Rnd());
    else if (k < 12)
        A(0xB0 + Rnd() % 9, Rnd() & 0x3F);
    else if (k < 13)
        A(0xBD, Rnd());
    else if (k < 14)
        A(0xC0 + Rnd() % 9, Rnd());
    else if (k < 15)
        A(0x07, Rnd() & 0xF9);
    else
        A(0x08 + Rnd() % 11, Rnd());
}
int main(int argc, char** argv) {
    int mode = atoi(argv[1]);
    long n = atol(argv[2]);
    // 14 and 15: modes 12 and 13 rendered in blocks of 256 as the mix takes them (OpllRender,
    // the writes coming between blocks); 16 and 17: modes 10 and 11 the same way (Y8950Render,
    // the writes taking effect at the next block).
    const bool opllBlocks = mode == 14 || mode == 15;
    // The block flags are taken before mode is folded back, so 14 becomes 12 and 17 becomes 11 and
    // the setup below needs no cases of its own.
    if (opllBlocks) mode -= 2;
    const bool audioBlocks = mode == 16 || mode == 17;
    if (audioBlocks) mode -= 6;
    int16_t block[256];
    FILE* out = argc > 3 ? fopen(argv[3], "wb") : nullptr;
    // Modes 8 and 12 write no registers after creation, which gives the cost of an engine with
    // nothing keyed.
    bool fm = mode <= 1 || mode == 5 || mode == 12 || mode == 13;
    if (fm) {
        OpllBuildTables(3579545, 22050);
        o = OpllCreate();
        OpllResetChip(o);
        OpllLoadPatchSet(*o);
    } else
        y = Y8950Create(Y8950_KIND, 3579545, 22050, 256);
    if (mode == 0) Melodic();
    if (mode == 13)
        for (unsigned ch = 0; ch < 9; ch++) W(0x30 + ch, (ch + 1) << 4);
    if (mode == 1) Rhythm();
    // Mode 2 is melodic, 3 adds rhythm and 4 adds ADPCM as well; 7 starts like 4 and then has its
    // ADPCM registers disturbed in the loop.
    if (mode >= 2 && mode <= 4) Audio(mode > 2, mode > 3);
    if (mode == 7) Audio(true, true);
    if (mode == 10 || mode == 11) HeavySetup();
    if (mode == 11) A(0xBD, 0x20);
    int32_t sink = 0;
    // These 500 samples enter the sum but not the output file.
    for (long i = 0; i < 500; i++) sink += fm ? OpllNextSample(*o) : Y8950NextSample(*y);
    for (long i = 0; i < n; i++) {
        int16_t s;
        if (opllBlocks) {
            if (i % 256 == 0) {
                // The last block may be short: with n = 600 the blocks are 256, 256 and 88. The
                // rekey test rounds i up to a multiple of 2940: for the block at 2816 that is
                // 2940, below 3072, so Rekey(8) runs 124 samples early.
                const long len = n - i < 256 ? n - i : 256;
                // A rekey that falls within the block comes before it.
                if (mode == 13 && (i + 2939) / 2940 * 2940 < i + len)
                    Rekey(unsigned((i + 2939) / 2940 * 8));
                OpllRender(*o, block, int(len));
            }
            s = block[i % 256];
            sink += s;
            if (out) fwrite(&s, 2, 1, out);
            continue;
        }
        if (mode == 5) {
            // One draw is spent on every sample; about one sample in 64 gets a burst of one to six
            // writes.
            if ((Rnd() & 63) == 0) {
                int c = Rnd() % 6 + 1;
                while (c--) RandomOpll();
            }
        }
        if (mode == 6) {
            if ((Rnd() & 63) == 0) {
                int c = Rnd() % 6 + 1;
                while (c--) RandomAudio();
            }
        }
        if (mode == 1 && (i & 2047) == 0) Strike();
        if (mode == 10 && i % 2940 == 0) HeavyKey(unsigned(i / 2940 * 8));
        if (mode == 11 && i % 2940 == 0) {
            HeavyKey(unsigned(i / 2940 * 8));
            A(0xBD, 0x20);
            A(0xBD, 0x3F);
        }
        // Melodic and rhythm setups alternate: melodic at 0, rhythm at 30000, melodic at 60000.
        // Each is keyed off 6000 samples in, leaving 24000 samples for the release and what
        // follows it.
        if (mode == 9 && i % 30000 == 0) Audio(i % 60000 != 0, false);
        if (mode == 9 && i % 30000 == 6000) {
            for (unsigned ch = 0; ch < 9; ch++) A(0xB0 + ch, 0);
            A(0xBD, 0xC0);
        }
        if (mode == 13 && i % 2940 == 0) Rekey(unsigned(i / 2940 * 8));
        if (mode == 7 && (i & 1023) == 0) {
            A(0x10, Rnd());
            A(0x11, Rnd());
            if (Rnd() & 1) A(0x12, Rnd());
            if ((Rnd() & 7) == 0) A(7, 0xB0);
        }
        if (audioBlocks) {
            // The writes above come first, so a key at 0 is heard at once, while one at 2940 waits
            // for the block at 3072.
            if (i % 256 == 0) Y8950Render(*y, block, 256);
            s = block[i % 256];
        } else {
            s = fm ? OpllNextSample(*o) : Y8950NextSample(*y);
        }
        sink += s;
        if (out) fwrite(&s, 2, 1, out);
    }
    if (out) fclose(out);
    // Printing the sum keeps the rendering from being optimised away and gives a quick value to
    // compare between runs.
    printf("%d\n", int(sink));
    return 0;
}
