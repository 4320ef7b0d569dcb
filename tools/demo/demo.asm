; Kivo demo cartridge: what the run command starts when no cartridge is given.
;
; An MSX2 program on a 40 KB Konami SCC mega-ROM (the loader pads it to 64 KB): a title and a
; city skyline drawn on the bitmap screen of GRAPHIC4 (SCREEN 5) with the VDP's fill command,
; seven sprites moving over it (one of them steered with the cursor keys), and a tune of four
; bars on the PSG (bass, hi-hat), the SCC (lead, arpeggio), MSX-MUSIC (chords on ports 7Ch/7Dh)
; and MSX-AUDIO (a counter-melody on ports C0h/C1h). SPACE switches the music off and on. The
; key help text lives in ROM block 4 and is read through the mapper.
;
; Blocks 0-3 of the image come from this file (the code runs at 4000h-7FFFh, the tables sit in
; block 3 at A000h-BFFFh); block 4 comes from demo_bank4.asm. Interrupts stay off: the main
; loop waits for the VDP's frame flag itself.

CGTABL  equ 0004h        ; BIOS: address of the 8x8 font
MSXVER  equ 002Dh        ; BIOS: 0 on an MSX1
INITXT  equ 006Ch        ; BIOS: text mode
CHPUT   equ 00A2h        ; BIOS: print character A
RG9SAV  equ 0FFE8h       ; BIOS: copy of VDP R#9 (bit 1: 50 Hz)

BANK4_KEYS1 equ 0A000h   ; the two key help lines in ROM block 4 (demo_bank4.asm)
BANK4_KEYS2 equ 0A040h

STEP_FRAMES equ 7        ; frames per eighth note

; Variables in RAM.
frame   equ 0C000h
step    equ 0C001h
tick    equ 0C002h
music   equ 0C003h
keyprev equ 0C004h
shipx   equ 0C005h
shipy   equ 0C006h
envbass equ 0C008h       ; software envelopes: PSG A, PSG C (noise), SCC 0, SCC 1
envhat  equ 0C009h
envlead equ 0C00Ah
envarp  equ 0C00Bh
fghi    equ 0C010h       ; text colours: fg << 4, bg << 4, fg, bg, fg * 17, bg * 17
bghi    equ 0C011h
fglo    equ 0C012h
bglo    equ 0C013h
fgb     equ 0C014h
bgb     equ 0C015h
balls   equ 0C020h       ; 6 x (speed, phase, base y, x)

        org 4000h
        db "AB"
        dw start
        dw 0, 0, 0, 0, 0, 0

start:  di
        ld sp, 0F000h
        ld a, (MSXVER)   ; an MSX1 has no bitmap screen: say so in text mode
        or a
        jr nz, msx2
        call INITXT
        ld hl, needmsx2
nm1:    ld a, (hl)
        or a
        jr z, $
        call CHPUT
        inc hl
        jr nm1
msx2:
        ; Quarter 2 shows this cartridge's slot as well: the SCC answers there.
        in a, (0A8h)
        ld b, a
        and 0Ch
        rlca
        rlca
        ld c, a
        ld a, b
        and 0CFh
        or c
        out (0A8h), a
        ; Konami SCC banks: code in blocks 0 and 1, the SCC at 9000h-9FFFh, tables in block 3.
        xor a
        ld (5000h), a
        inc a
        ld (7000h), a
        ld a, 3Fh
        ld (9000h), a
        ld a, 3
        ld (0B000h), a

        call vdpinit
        call drawscene
        call sprinit
        call soundinit

        ld a, 120
        ld (shipx), a
        ld a, 150
        ld (shipy), a
        ld hl, ballinit
        ld de, balls
        ld bc, 24
        ldir
        xor a
        ld (frame), a
        ld (keyprev), a
        inc a
        ld (music), a
        call musicrestart

        ld a, 42h        ; display on, 16x16 sprites
        ld b, 1
        call wrvdp

mainloop:
        in a, (99h)      ; S#0: wait for the frame flag
        rlca
        jr nc, mainloop
        call sprites
        call keys
        call musictick
        ld hl, frame
        inc (hl)
        jr mainloop

; ---- VDP ----------------------------------------------------------------------------------

; Writes A into VDP register B.
wrvdp:  out (99h), a
        ld a, b
        or 80h
        out (99h), a
        ret

; Sets the VRAM write address DE (below 64 KB). Changes A only.
setwr:  ld a, d
        rlca
        rlca
        and 3
        out (99h), a
        ld a, 8Eh        ; R#14: address bits 14-16
        out (99h), a
        ld a, e
        out (99h), a
        ld a, d
        and 3Fh
        or 40h
        out (99h), a
        ret

; DE += 128, one line of GRAPHIC4. Changes A.
nextline:
        ld a, e
        add a, 80h
        ld e, a
        ret nc
        inc d
        ret

; Waits until the command engine is idle (S#2 bit 0), then selects S#0 again.
waitce: ld a, 2
        ld b, 15
        call wrvdp
        in a, (99h)
        ld c, a
        xor a
        call wrvdp
        rr c
        jr c, waitce
        ret

vdpinit:
        ld hl, vdpregs
vi1:    ld b, (hl)
        inc hl
        ld a, b
        cp 0FFh
        jr z, vi2
        ld a, (hl)
        inc hl
        call wrvdp
        jr vi1
vi2:    ld a, (RG9SAV)   ; keep the frame rate the BIOS chose, 212 lines
        and 02h
        or 80h
        ld b, 9
        call wrvdp
        xor a            ; palette from colour 0
        ld b, 16
        call wrvdp
        ld hl, palette
        ld bc, 32 * 256 + 9Ah
        otir
        ret

; HMMV: fill the rectangle of the 9-byte record at HL (DX, DY, NX, NY as words, colour byte).
hmmv:   push hl
        call waitce
        pop hl
        ld a, 36         ; R#17: indirect from R#36, auto-increment
        ld b, 17
        call wrvdp
        ld bc, 9 * 256 + 9Bh
        otir
        xor a
        out (9Bh), a     ; ARG
        ld a, 0C0h
        out (9Bh), a     ; CMD: HMMV
        ret

; Fills with colour byte A at x = B, y = C, width D, height E (all below 256).
fillrect:
        ld hl, rect
        ld (hl), b
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), c
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), d
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), e
        inc hl
        ld (hl), 0
        inc hl
        ld (hl), a
        ld hl, rect
        jp hmmv
rect    equ 0C040h

drawscene:
        ld hl, bands
ds1:    ld a, (hl)
        cp 0FFh
        jr z, ds2
        push hl
        call hmmv
        pop hl
        ld de, 9
        add hl, de
        jr ds1
        ; The skyline: each building, then its lit windows.
ds2:    ld ix, buildings
ds3:    ld a, (ix + 0)
        cp 0FFh
        jr z, ds7
        ld b, a          ; x
        ld c, (ix + 2)   ; top
        ld d, (ix + 1)   ; width
        ld a, 176
        sub c
        ld e, a          ; height
        ld a, 88h
        call fillrect
        ld a, (ix + 2)
        add a, 6
ds4:    cp 166           ; rows of windows
        jr nc, ds6
        push af
        ld c, a
        ld a, (ix + 0)
        add a, 4
        ld b, a
ds5:    ld a, (ix + 0)   ; columns while x + 6 fits in the building
        add a, (ix + 1)
        sub 6
        cp b
        jr c, ds5e
        push bc
        ld de, 2 * 256 + 3
        ld a, 0AAh
        call fillrect
        pop bc
        ld a, b
        add a, 8
        ld b, a
        jr ds5
ds5e:   pop af
        add a, 9
        jr ds4
ds6:    ld de, 3
        add ix, de
        jr ds3
ds7:    call waitce
        ; The title, the list of chips, and the key help read from ROM block 4.
        ld bc, 0F01h
        call setcol
        ld hl, title
        ld de, 6 * 128 + 16 / 2
        call print2
        ld bc, 0B01h
        call setcol
        ld hl, chips
        ld de, 26 * 128 + 20 / 2
        call print1
        ld a, 4
        ld (0B000h), a
        ld bc, 0F01h
        call setcol
        ld hl, BANK4_KEYS1
        ld de, 194 * 128 + 8 / 2
        call print1
        ld bc, 0E01h
        call setcol
        ld hl, BANK4_KEYS2
        ld de, 203 * 128 + 44 / 2
        call print1
        ld a, 3
        ld (0B000h), a
        ret

; ---- text -----------------------------------------------------------------------------------

; Text colours: B = foreground, C = background.
setcol: ld a, b
        ld (fglo), a
        rlca
        rlca
        rlca
        rlca
        ld (fghi), a
        or b
        ld (fgb), a
        ld a, c
        ld (bglo), a
        rlca
        rlca
        rlca
        rlca
        ld (bghi), a
        or c
        ld (bgb), a
        ret

; HL = the font's 8 bytes of character A.
glyph:  ld l, a
        ld h, 0
        add hl, hl
        add hl, hl
        add hl, hl
        push de
        ld de, (CGTABL)
        add hl, de
        pop de
        ret

; One font row A as 8 pixels, two to a byte.
exp1:   push de
        ld c, a
        ld b, 4
e1l:    sla c
        ld a, (bghi)
        jr nc, e1a
        ld a, (fghi)
e1a:    ld e, a
        sla c
        ld a, (bglo)
        jr nc, e1b
        ld a, (fglo)
e1b:    or e
        out (98h), a
        djnz e1l
        pop de
        ret

; One font row A as 16 pixels: every dot twice as wide.
exp2:   ld c, a
        ld b, 8
e2l:    sla c
        ld a, (bgb)
        jr nc, e2a
        ld a, (fgb)
e2a:    out (98h), a
        djnz e2l
        ret

; Prints the zero-ended text at HL to VRAM address DE in 8x8 characters.
print1: ld a, (hl)
        or a
        ret z
        inc hl
        push hl
        push de
        call glyph
        ld b, 8
p1r:    call setwr
        ld a, (hl)
        inc hl
        push bc
        call exp1
        pop bc
        call nextline
        djnz p1r
        pop de
        ld a, e
        add a, 4
        ld e, a
        jr nc, p1n
        inc d
p1n:    pop hl
        jr print1

; The same in 16x16 characters.
print2: ld a, (hl)
        or a
        ret z
        inc hl
        push hl
        push de
        call glyph
        ld b, 8
p2r:    push bc
        call setwr
        ld a, (hl)
        call exp2
        call nextline
        call setwr
        ld a, (hl)
        call exp2
        call nextline
        inc hl
        pop bc
        djnz p2r
        pop de
        ld a, e
        add a, 8
        ld e, a
        jr nc, p2n
        inc d
p2n:    pop hl
        jr print2

; ---- sprites ------------------------------------------------------------------------------

sprinit:
        ld de, 7800h     ; pattern generator: the ship, then the ball
        call setwr
        ld hl, sprpat
        ld bc, 64 * 256 + 98h
        otir
        ld de, 7400h     ; colour table of sprite mode 2: 16 lines per sprite
        call setwr
        ld hl, sprcol
        ld b, 7
sc1:    ld a, (hl)
        inc hl
        push bc
        ld b, 16
sc2:    out (98h), a
        djnz sc2
        pop bc
        djnz sc1
        ld de, 7400h + 12  ; the ship's flame
        call setwr
        ld a, 0Ch
        out (98h), a
        out (98h), a
        out (98h), a
        ret

; The attribute table for this frame: the ship, six balls on their sine paths, the end mark.
sprites:
        ld de, 7600h
        call setwr
        ld a, (shipy)
        out (98h), a
        ld a, (shipx)
        out (98h), a
        xor a
        out (98h), a
        out (98h), a
        ld ix, balls
        ld b, 6
spl:    ld a, (frame)
        add a, (ix + 1)
        and 63
        ld e, a
        ld d, 0
        ld hl, sine
        add hl, de
        ld a, (hl)
        add a, (ix + 2)
        out (98h), a
        ld a, (ix + 3)
        add a, (ix + 0)
        ld (ix + 3), a
        out (98h), a
        ld a, 4
        out (98h), a
        out (98h), a
        ld de, 4
        add ix, de
        djnz spl
        ld a, 216
        out (98h), a
        ret

; ---- keys ---------------------------------------------------------------------------------

; Keyboard row 8: bit 0 SPACE, 4 left, 5 up, 6 down, 7 right (0 = pressed).
keys:   in a, (0AAh)
        and 0F0h
        or 8
        out (0AAh), a
        in a, (0A9h)
        cpl
        ld c, a
        ld a, (keyprev)
        cpl
        and c            ; keys that went down this frame
        ld b, a
        ld a, c
        ld (keyprev), a
        bit 0, b
        call nz, togglemusic
        ld hl, shipx
        bit 4, c
        jr z, k1
        ld a, (hl)
        cp 2
        jr c, k1
        sub 2
        ld (hl), a
k1:     bit 7, c
        jr z, k2
        ld a, (hl)
        cp 238
        jr nc, k2
        add a, 2
        ld (hl), a
k2:     ld hl, shipy
        bit 5, c
        jr z, k3
        ld a, (hl)
        cp 42
        jr c, k3
        sub 2
        ld (hl), a
k3:     bit 6, c
        ret z
        ld a, (hl)
        cp 176
        ret nc
        add a, 2
        ld (hl), a
        ret

togglemusic:
        push bc
        ld a, (music)
        xor 1
        ld (music), a
        jr z, tm1
        call musicrestart
        pop bc
        ret
tm1:    call silence
        pop bc
        ret

; ---- sound --------------------------------------------------------------------------------

; PSG register B = A.
psg:    push af
        ld a, b
        out (0A0h), a
        pop af
        out (0A1h), a
        ret

; MSX-MUSIC register B = A.
opll:   push af
        ld a, b
        out (7Ch), a
        pop af
        out (7Dh), a
        ret

; MSX-AUDIO register B = A.
audio:  push af
        ld a, b
        out (0C0h), a
        pop af
        out (0C1h), a
        ret

; Register and value pairs from HL for the writer in IX, up to the register 0FFh.
regtable:
        ld b, (hl)
        inc hl
        ld a, b
        cp 0FFh
        ret z
        ld a, (hl)
        inc hl
        call callix
        jr regtable
callix: jp (ix)

soundinit:
        ld hl, psginit
        ld ix, psg
        call regtable
        ld hl, audioinit
        ld ix, audio
        call regtable
        ; SCC: waveforms of channels 0 and 1, both on, silent until the first note.
        ld hl, wavelead
        ld de, 9800h
        ld bc, 64
        ldir
        xor a
        ld (988Ah), a
        ld (988Bh), a
        ld a, 03h
        ld (988Fh), a
        ret

silence:
        xor a
        ld (envbass), a
        ld (envhat), a
        ld (envlead), a
        ld (envarp), a
        call envout
        ld b, 20h        ; MSX-MUSIC chords off
        xor a
        call opll
        inc b
        call opll
        inc b
        call opll
        ld b, 0B0h       ; MSX-AUDIO off
        call audio
        ; The FM voices fade out at their own release rates: turning them down as well lets
        ; the music stop at once.
        ld a, 8Fh
        ld c, 3Fh
        jr fmlevels

musicrestart:
        xor a
        ld (step), a
        inc a
        ld (tick), a
        ld a, 85h        ; MSX-MUSIC channels 0-2: organ, 15 dB down
        ld c, 04h        ; MSX-AUDIO carrier level
fmlevels:
        ld b, 30h
        call opll
        inc b
        call opll
        inc b
        call opll
        ld a, c
        ld b, 43h
        jp audio

; Splits the note A (MIDI numbering, 24 and up) into B = A / 12 and A = 2 * (A mod 12).
split:  ld b, 0FFh
spl1:   inc b
        sub 12
        jr nc, spl1
        add a, 12
        add a, a
        ret

; HL = PSG tone period of note A (the SCC's period is one less).
period: call split
        ld e, a
        ld d, 0
        ld hl, ptable
        add hl, de
        ld a, (hl)
        inc hl
        ld h, (hl)
        ld l, a
        ld a, b
        sub 2
        ret z
        ld b, a
per1:   srl h
        rr l
        djnz per1
        ret

; HL = fnum (9 bits, the MSX-MUSIC scale) and B = block of note A.
fnum:   call split
        ld e, a
        ld d, 0
        ld hl, ftable
        add hl, de
        ld a, (hl)
        inc hl
        ld h, (hl)
        ld l, a
        dec b
        ret

; SCC channel C plays note A.
sccnote:
        call period
        dec hl
        ld a, c
        add a, a
        ld e, a
        ld d, 98h
        ld a, e
        add a, 80h
        ld e, a
        ld a, l
        ld (de), a
        inc de
        ld a, h
        ld (de), a
        ret

; MSX-MUSIC channel C plays note A: key off, then the new pitch keyed on.
opllnote:
        call fnum
        ld a, b
        add a, a
        or h
        or 10h           ; key on
        ld d, a
        ld a, 20h
        add a, c
        ld b, a
        xor a
        call opll        ; key off
        ld a, 10h
        add a, c
        ld b, a
        ld a, l
        call opll
        ld a, 20h
        add a, c
        ld b, a
        ld a, d
        jp opll

; MSX-AUDIO channel 0 plays note A (its fnum is twice the MSX-MUSIC one, 10 bits).
audionote:
        call fnum
        add hl, hl
        ld a, b
        add a, a
        add a, a
        or h
        or 20h           ; key on
        ld d, a
        ld b, 0B0h
        xor a
        call audio       ; key off
        ld b, 0A0h
        ld a, l
        call audio
        ld b, 0B0h
        ld a, d
        jp audio

; Once per frame: a new step every STEP_FRAMES frames, the envelopes every frame.
musictick:
        ld a, (music)
        or a
        ret z
        ld hl, tick
        dec (hl)
        jp nz, envelopes
        ld (hl), STEP_FRAMES
        ld a, (step)
        ld e, a
        ld d, 0
        ; SCC lead
        ld hl, lead
        add hl, de
        ld a, (hl)
        or a
        jr z, mt1
        ld c, 0
        push de
        call sccnote
        pop de
        ld a, 15
        ld (envlead), a
mt1:    ld hl, arp       ; SCC arpeggio
        add hl, de
        ld a, (hl)
        ld c, 1
        push de
        call sccnote
        pop de
        ld a, 12
        ld (envarp), a
        ld hl, bass      ; PSG bass
        add hl, de
        ld a, (hl)
        push de
        call period
        ld a, l
        ld b, 0
        call psg
        ld a, h
        inc b
        call psg
        pop de
        ld a, 14
        ld (envbass), a
        ld a, e          ; PSG hi-hat
        and 7
        ld c, a
        ld b, 0
        ld hl, hats
        add hl, bc
        ld a, (hl)
        ld (envhat), a
        ld a, e          ; MSX-MUSIC chord on the first step of a bar
        and 7
        jr nz, mt2
        ld a, e
        rrca
        rrca
        rrca
        ld c, a
        add a, a
        add a, c         ; bar * 3
        ld c, a
        ld b, 0
        ld hl, chords
        add hl, bc
        ld c, 0
mtc:    ld a, (hl)
        inc hl
        push hl
        push bc
        push de
        call opllnote
        pop de
        pop bc
        pop hl
        inc c
        ld a, c
        cp 3
        jr c, mtc
mt2:    ld a, e          ; MSX-AUDIO note every half bar
        and 3
        jr nz, mt3
        ld a, e
        rrca
        rrca
        ld c, a
        ld b, 0
        ld hl, counter
        add hl, bc
        ld a, (hl)
        push de
        call audionote
        pop de
mt3:    ld a, e
        inc a
        and 31
        ld (step), a

; Plucked and struck voices fade a little every frame.
envelopes:
        ld hl, envbass
        ld a, (hl)
        cp 9
        jr c, ev1
        dec (hl)
ev1:    inc hl           ; hi-hat: quick
        ld a, (hl)
        sub 3
        jr nc, ev2
        xor a
ev2:    ld (hl), a
        inc hl           ; lead: down to a held level
        ld a, (hl)
        cp 11
        jr c, ev3
        dec (hl)
ev3:    inc hl           ; arpeggio: fades out
        ld a, (hl)
        or a
        jr z, envout
        dec (hl)

envout: ld a, (envbass)
        ld b, 8
        call psg
        ld a, (envhat)
        ld b, 10
        call psg
        ld a, (envlead)
        ld (988Ah), a
        ld a, (envarp)
        ld (988Bh), a
        ret

title:  db "KIVO  MSX2 DEMO", 0
needmsx2:
        db "This Kivo demo needs an MSX2.", 13, 10
        db "Start Kivo without -msx1.", 0
chips:  db "PSG SCC MSX-MUSIC MSX-AUDIO", 0

        ds 8000h - $, 0FFh     ; end of blocks 0 and 1
        ds 0A000h - $, 0FFh    ; block 2: the SCC's window, unused

; ---- block 3: tables ------------------------------------------------------------------------

vdpregs:
        db 0, 06h        ; GRAPHIC4
        db 1, 02h        ; display off while drawing, 16x16 sprites
        db 2, 1Fh        ; bitmap page 0
        db 5, 0EFh       ; sprite attributes at 7600h, colours at 7400h
        db 11, 00h
        db 6, 0Fh        ; sprite patterns at 7800h
        db 7, 01h        ; border
        db 8, 08h        ; sprites on
        db 10, 00h
        db 14, 00h
        db 15, 00h
        db 0FFh

palette:                 ; 0RRR0BBB, 00000GGG
        db 00h, 0        ; 0 black
        db 02h, 0        ; 1 night blue
        db 13h, 0        ; 2 sky, top
        db 24h, 1
        db 35h, 1
        db 55h, 2
        db 64h, 3        ; 6 sky, horizon
        db 11h, 2        ; 7 hills
        db 12h, 1        ; 8 buildings
        db 01h, 3        ; 9 ground
        db 72h, 6        ; 10 windows
        db 37h, 6        ; 11 light cyan
        db 71h, 3        ; 12 orange
        db 66h, 1        ; 13 magenta
        db 23h, 7        ; 14 light green
        db 77h, 7        ; 15 white

bands:  ; DX, DY, NX, NY (words), colour byte
        dw 0, 0, 256, 40
        db 11h
        dw 0, 40, 256, 20
        db 22h
        dw 0, 60, 256, 20
        db 33h
        dw 0, 80, 256, 20
        db 44h
        dw 0, 100, 256, 20
        db 55h
        dw 0, 120, 256, 20
        db 66h
        dw 0, 140, 256, 36
        db 77h
        dw 0, 176, 256, 16
        db 99h
        dw 0, 192, 256, 20
        db 11h
        db 0FFh

buildings:  ; x, width, top
        db 0, 24, 120
        db 24, 32, 100
        db 56, 16, 130
        db 72, 40, 90
        db 112, 24, 115
        db 136, 32, 95
        db 168, 16, 125
        db 184, 40, 105
        db 224, 32, 118
        db 0FFh

sprpat:
        ; the ship
        db 001h, 003h, 003h, 007h, 006h, 00Fh, 01Fh, 03Fh
        db 07Fh, 0FFh, 0F7h, 0E3h, 0C1h, 001h, 003h, 000h
        db 080h, 0C0h, 0C0h, 0E0h, 060h, 0F0h, 0F8h, 0FCh
        db 0FEh, 0FFh, 0EFh, 0C7h, 083h, 080h, 0C0h, 000h
        ; the ball
        db 000h, 007h, 01Fh, 03Fh, 03Fh, 07Fh, 07Fh, 07Fh
        db 07Fh, 07Fh, 07Fh, 03Fh, 03Fh, 01Fh, 007h, 000h
        db 000h, 0E0h, 0F8h, 0FCh, 0FCh, 0FEh, 0FEh, 0FEh
        db 0FEh, 0FEh, 0FEh, 0FCh, 0FCh, 0F8h, 0E0h, 000h

sprcol: db 15, 10, 12, 13, 14, 11, 15

ballinit:  ; speed, phase, base y, x
        db 1, 0, 50, 0
        db 2, 10, 70, 40
        db 1, 21, 60, 90
        db 3, 32, 80, 130
        db 2, 42, 55, 170
        db 1, 53, 75, 210

sine:
        db 20, 22, 24, 26, 28, 29, 31, 33, 34, 35, 37, 38, 38, 39, 40, 40
        db 40, 40, 40, 39, 38, 38, 37, 35, 34, 33, 31, 29, 28, 26, 24, 22
        db 20, 18, 16, 14, 12, 11, 9, 7, 6, 5, 3, 2, 2, 1, 0, 0
        db 0, 0, 0, 1, 2, 2, 3, 5, 6, 7, 9, 11, 12, 14, 16, 18

; PSG tone periods of C1 to B1 (clock / 32 / frequency); each octave up halves them.
ptable: dw 3420, 3229, 3047, 2876, 2715, 2562, 2419, 2283, 2155, 2034, 1920, 1812
; MSX-MUSIC fnums of C to B: block 4 is the octave of middle C.
ftable: dw 172, 183, 194, 205, 217, 230, 244, 258, 274, 290, 307, 326

psginit:
        db 7, 9Eh        ; tone on A, noise on C; port A in, port B out
        db 6, 01h        ; high noise
        db 8, 0, 9, 0, 10, 0
        db 0FFh

audioinit:               ; channel 0: a two-operator bell-like voice
        db 20h, 22h      ; modulator: sustained, multiple 2
        db 23h, 21h      ; carrier: sustained, multiple 1
        db 40h, 1Ah      ; modulator level
        db 43h, 04h      ; carrier level
        db 60h, 0F3h     ; attack, decay
        db 63h, 0F2h
        db 80h, 35h      ; sustain level, release
        db 83h, 45h
        db 0C0h, 06h     ; feedback 3, FM
        db 0FFh

wavelead:                ; a soft sawtooth
        db 0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120
        db -128, -120, -112, -104, -96, -88, -80, -72, -64, -56, -48, -40, -32, -24, -16, -8
wavearp:                 ; a square with rounded edges
        db 40, 80, 96, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 96, 80
        db -40, -80, -96, -100, -100, -100, -100, -100, -100, -100, -100, -100, -100, -100, -96, -80

; The tune: four bars of eight eighth notes, C, A minor, F, G. 0 = hold the note.
lead:   db 76, 0, 79, 0, 84, 0, 83, 81
        db 81, 0, 76, 0, 72, 0, 74, 76
        db 77, 0, 81, 0, 84, 0, 81, 77
        db 79, 0, 83, 0, 86, 0, 84, 83
arp:    db 60, 64, 67, 72, 67, 64, 60, 64
        db 57, 60, 64, 69, 64, 60, 57, 60
        db 53, 57, 60, 65, 60, 57, 53, 57
        db 55, 59, 62, 67, 62, 59, 55, 59
bass:   db 36, 36, 48, 36, 36, 36, 48, 36
        db 33, 33, 45, 33, 33, 33, 45, 33
        db 41, 41, 53, 41, 41, 41, 53, 41
        db 43, 43, 55, 43, 43, 43, 55, 43
hats:   db 12, 5, 9, 5, 12, 5, 9, 7
chords: db 60, 64, 67
        db 57, 60, 64
        db 53, 57, 60
        db 55, 59, 62
counter:
        db 72, 67, 69, 64, 65, 69, 67, 71

        ds 0C000h - $, 0FFh
