; The heavy cartridge: an MSX2 program that keeps every part of the machine busy at once, for
; measuring what a second of emulation costs. Assembled twice: MODE=8 (GRAPHIC7, SCREEN 8) and
; MODE=5 (GRAPHIC4, SCREEN 5).
;
; - a bitmap screen that the VDP command engine redraws all the time: as soon as one command
;   ends the next starts (fills, logical fills, copies and lines at moving places);
; - 32 sprites of 16 x 16 pixels (sprite mode 2, own colour per line) that move every frame;
; - PSG (three tones, noise, envelope), SCC (five channels), MSX-MUSIC (ports 0x7C/0x7D, nine
;   channels) and MSX-AUDIO (ports 0xC0/0xC1, nine FM channels) playing, with notes changed
;   and keyed again every few frames.
;
; A Konami SCC cartridge of 32 KB: run it with -rom 2. C-BIOS's frame interrupt (JIFFY) paces
; the frame work; the CPU never halts, it spends the rest of each frame polling the command
; engine. Variables live in page 3, since page 2 is switched to the cartridge for the SCC.
        org 0x4000
        db "AB"
        dw Entry
        dw 0, 0, 0, 0, 0, 0

JIFFY   equ 0xFC9E
VARS    equ 0xC000
LastJif equ VARS            ; JIFFY at the last frame step
Counter equ VARS + 1        ; commands issued (16 bits)
Frames  equ VARS + 3        ; frame steps done
Cmd     equ VARS + 4        ; the 15 command register bytes R#32..R#46 being built
Sprites equ VARS + 0x20     ; 32 x (Y, X, dY, dX)

 if MODE = 8
SAT     equ 0xFA00          ; sprite attributes; colours 512 bytes below
SPG     equ 0xF000          ; sprite patterns
 else
SAT     equ 0x7600
SPG     equ 0x7800
 endif

Entry:  di
        ld sp, 0xF000
        ; Page 2 to the cartridge's slot too (the one page 1 is in), for the SCC.
        in a, (0xA8)
        ld b, a
        and 0x0C
        rlca
        rlca
        ld c, a
        ld a, b
        and 0xCF
        or c
        out (0xA8), a
        ld hl, Regs
        call SetRegs
        ; The whole screen in one colour, then the sprites' patterns, colours and places.
        ld hl, ClearCmd
        call Command
        call WaitCE
        ld hl, SPG
        call SetWrite
        ld hl, Patterns
        ld bc, 4 * 32
        call Copy
        ld hl, SAT - 512
        call SetWrite
        ld e, 0                 ; sprite number
Colours:
        ld b, 16
ColLine:
        ld a, e
        add a, b
        and 15
        or 1                    ; never transparent
        out (0x98), a
        djnz ColLine
        inc e
        ld a, e
        cp 32
        jr nz, Colours
        ld hl, Sprites          ; Y = 6i, X = 8i, dY = 1 + i % 3, dX = 1 + i % 5 (odd ones back)
        ld e, 0
SprInit:
        ld a, e
        add a, a
        ld b, a
        add a, a
        add a, b                ; 6i
        ld (hl), a
        inc hl
        ld a, e
        add a, a
        add a, a
        add a, a                ; 8i
        ld (hl), a
        inc hl
        ld a, e
        ld b, 3
        call Modulo
        inc a
        ld (hl), a
        inc hl
        ld a, e
        ld b, 5
        call Modulo
        inc a
        bit 0, e
        jr z, SprDx
        neg
SprDx:  ld (hl), a
        inc hl
        inc e
        ld a, e
        cp 32
        jr nz, SprInit
        xor a
        ld (Counter), a
        ld (Counter + 1), a
        ld (Frames), a
        call SoundInit
        ld a, (JIFFY)
        ld (LastJif), a
        ei

Loop:   ld a, (JIFFY)
        ld hl, LastJif
        cp (hl)
        jr z, Busy
        ld (hl), a
        call FrameStep
Busy:   call TryCommand
        jr Loop

; Once per frame: the sprites move, the sound changes.
FrameStep:
        ld hl, Sprites
        ld b, 32
Move:   ld a, (hl)              ; Y += dY, kept within 0..191 (216 would end the list)
        inc hl
        inc hl
        add a, (hl)
        cp 192
        jr c, MoveY
        sub 192
MoveY:  dec hl
        dec hl
        ld (hl), a
        inc hl
        ld a, (hl)              ; X += dX, wrapping
        inc hl
        inc hl
        add a, (hl)
        dec hl
        dec hl
        ld (hl), a
        inc hl
        inc hl
        inc hl
        djnz Move
        di
        ld hl, SAT
        call SetWrite
        ld hl, Sprites
        ld e, 0
SatOut: ld a, (hl)
        out (0x98), a
        inc hl
        ld a, (hl)
        out (0x98), a
        inc hl
        inc hl
        inc hl
        ld a, e
        and 3
        add a, a
        add a, a                ; pattern number (16 x 16: steps of 4)
        out (0x98), a
        out (0x98), a
        inc e
        ld a, e
        cp 32
        jr nz, SatOut
        ei
        ld a, (Frames)
        inc a
        ld (Frames), a
        jp SoundStep

; Starts the next command when the engine is idle.
TryCommand:
        di
        ld a, 2
        ld e, 15
        call WrReg
        in a, (0x99)
        ld d, a
        xor a
        ld e, 15
        call WrReg
        ei
        bit 0, d
        ret nz
        ; The next of the four command shapes, at a place that moves with the count.
        ld hl, (Counter)
        inc hl
        ld (Counter), hl
        ld a, l
        and 3
        ld e, a
        add a, a
        add a, a
        add a, a
        add a, a
        sub e                   ; 15 * shape
        add a, 0xFF & CmdShapes
        ld e, a
        ld a, 0
        adc a, CmdShapes >> 8
        ld d, a
        ex de, hl
        push de
        ld de, Cmd
        ld bc, 15
        ldir
        pop hl
        ld a, l                 ; DX = 37 * count mod 192, DY = 23 * count mod 160
        ld b, 37
        call Multiply
        and 0x7F
        ld e, a
        ld a, l
        rrca
        and 0x3F
        add a, e
        ld (Cmd + 4), a         ; DX low
        ld a, l
        ld b, 23
        call Multiply
        and 0x7F
        ld e, a
        ld a, l
        and 0x1F
        add a, e
        ld (Cmd + 6), a         ; DY low
        ld a, l                 ; colour from the count
        ld (Cmd + 12), a
        di
        ld a, 32
        ld e, 17
        call WrReg
        ld hl, Cmd
        ld bc, 0x0F9B
        otir
        ei
        ret

; A = A * B (low 8 bits).
Multiply:  ld c, a
        xor a
Multiply1: add a, c
        djnz Multiply1
        ret

; A = A mod B.
Modulo:    sub b
        jr nc, Modulo
        add a, b
        ret

SoundInit:
        ; PSG: tones on A, B and C, noise on C, A and B loud, C on the envelope.
        ld hl, PsgInit
PsgI:   ld a, (hl)
        cp 0xFF
        jr z, SccI
        out (0xA0), a
        inc hl
        ld a, (hl)
        out (0xA1), a
        inc hl
        jr PsgI
SccI:   ld a, 0x3F              ; SCC on in 0x9800..0x98FF
        ld (0x9000), a
        ld hl, 0x9800           ; five waves: ramps of different slopes
        ld c, 0
SccW:   ld a, l
        ld b, a
        and 0x1F
        ld e, a
        ld a, b
        rrca
        rrca
        rrca
        rrca
        rrca
        and 7
        inc a
        ld b, a
        ld a, e
        call Multiply
        sub 0x80
        ld (hl), a
        inc l
        ld a, l
        cp 0xA0
        jr nz, SccW
        ld hl, 0x988A           ; volumes, then all five channels on
        ld b, 5
SccV:   ld (hl), 0x0C
        inc hl
        djnz SccV
        ld (hl), 0x1F
        ; MSX-MUSIC: nine melodic channels, instruments 1..9, loud.
        ld b, 9
        ld c, 0
OpllI:  ld a, 0x30
        add a, c
        out (0x7C), a
        ld a, c
        inc a
        rlca
        rlca
        rlca
        rlca
        out (0x7D), a
        inc c
        djnz OpllI
        ; MSX-AUDIO: nine FM channels, each with its two operators set for a plain tone.
        ld hl, OplOps
        ld c, 0
OplI:   ld a, (hl)
        cp 0xFF
        jr z, OplC
        ld d, a                 ; operator offset
        ld ix, OplOpRegs
        ld b, 4
OplR:   ld a, (ix + 0)
        add a, d
        out (0xC0), a
        ld a, (ix + 4)
        out (0xC1), a
        inc ix
        djnz OplR
        inc hl
        jr OplI
OplC:   ld b, 9
        ld c, 0xC0
OplFb:  ld a, c
        out (0xC0), a
        ld a, 0x06
        out (0xC1), a
        inc c
        djnz OplFb
        ret

; Every frame a new PSG pitch; every eighth frame new notes keyed on the FM chips and the SCC.
SoundStep:
        ld a, (Frames)
        ld c, a
        di
        xor a
        out (0xA0), a
        ld a, c
        add a, a
        out (0xA1), a
        ld a, 2
        out (0xA0), a
        ld a, c
        cpl
        out (0xA1), a
        ei
        ld a, c
        and 7
        ret nz
        ld a, c                 ; SCC pitches
        ld (0x9880), a
        add a, 40
        ld (0x9882), a
        add a, 40
        ld (0x9884), a
        add a, 40
        ld (0x9886), a
        add a, 40
        ld (0x9888), a
        ld b, 9                 ; the FM channels: key off, new pitch, key on
        ld d, 0
FmKey:  ld a, 0x20
        add a, d
        out (0x7C), a
        xor a
        out (0x7D), a
        ld a, 0x10
        add a, d
        out (0x7C), a
        ld a, c
        add a, d
        add a, d
        add a, d
        out (0x7D), a
        ld a, 0x20
        add a, d
        out (0x7C), a
        ld a, 0x18
        out (0x7D), a           ; key on, block 4
        ld a, 0xB0
        add a, d
        out (0xC0), a
        xor a
        out (0xC1), a
        ld a, 0xA0
        add a, d
        out (0xC0), a
        ld a, c
        add a, d
        add a, d
        out (0xC1), a
        ld a, 0xB0
        add a, d
        out (0xC0), a
        ld a, 0x31
        out (0xC1), a           ; key on, block 4
        inc d
        djnz FmKey
        ret

; Write A to register E.
WrReg:  out (0x99), a
        ld a, e
        or 0x80
        out (0x99), a
        ret

; Write the (register, value) pairs at HL, up to a register number 0xFF.
SetRegs:
        ld a, (hl)
        cp 0xFF
        ret z
        ld e, a
        inc hl
        ld a, (hl)
        inc hl
        call WrReg
        jr SetRegs

; Set the VRAM write address to HL (first 64 KB).
SetWrite:
        ld a, h
        rlca
        rlca
        and 3
        ld e, 14
        call WrReg
        ld a, l
        out (0x99), a
        ld a, h
        and 0x3F
        or 0x40
        out (0x99), a
        ret

; Copy BC bytes from HL to VRAM.
Copy:   ld a, (hl)
        out (0x98), a
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, Copy
        ret

; Wait until the command engine is idle (S#2 bit 0), leaving R#15 at 0.
WaitCE: ld a, 2
        ld e, 15
        call WrReg
WaitCE1:
        in a, (0x99)
        rrca
        jr c, WaitCE1
        xor a
        ld e, 15
        jp WrReg

; Start a command: the 15 bytes at HL go to R#32..R#46.
Command:
        ld a, 32
        ld e, 17
        call WrReg
        ld bc, 0x0F9B
        otir
        ret

 if MODE = 8
Regs:   db 0, 0x0E, 1, 0x62, 2, 0x1F, 5, 0xF7, 11, 0x01, 6, 0x1E, 7, 0x1C, 8, 0x08, 9, 0x00
        db 0xFF
 else
Regs:   db 0, 0x06, 1, 0x62, 2, 0x1F, 5, 0xEF, 11, 0x00, 6, 0x0F, 7, 0x04, 8, 0x08, 9, 0x00
        db 0xFF
 endif

; HMMV over the whole screen.
ClearCmd:
        dw 0, 0, 0, 0, 256, 212
        db 0x49, 0, 0xC0

; The four command shapes (R#32..R#46); DX, DY and the colour are filled in per use.
CmdShapes:
        dw 0, 0, 0, 0, 64, 40           ; HMMV fill
        db 0, 0, 0xC0
        dw 0, 0, 0, 0, 48, 32           ; LMMV, XOR
        db 0, 0, 0x83
        dw 16, 8, 0, 0, 56, 36          ; HMMM copy from near the top left
        db 0, 0, 0xD0
        dw 0, 0, 0, 0, 60, 20           ; LINE, long side 60
        db 0, 0, 0x70

; Four 16 x 16 patterns (the four 8 x 8 quarters in the order top left, bottom left, top right,
; bottom right): a solid block, a frame, a cross and a checkerboard.
Patterns:
        ds 32, 0xFF
        db 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFF
        db 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF
        db 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01
        db 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80
        db 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55
        db 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55

PsgInit:
        db 0, 0x40, 1, 0x01, 2, 0x80, 3, 0x00, 4, 0x20, 5, 0x01, 6, 0x10
        db 7, 0x98, 8, 0x0F, 9, 0x0D, 10, 0x10, 11, 0x00, 12, 0x08, 13, 0x0E
        db 0xFF

; MSX-AUDIO operator offsets: modulator and carrier of each of the nine channels.
OplOps: db 0x00, 0x03, 0x01, 0x04, 0x02, 0x05, 0x08, 0x0B, 0x09, 0x0C, 0x0A, 0x0D
        db 0x10, 0x13, 0x11, 0x14, 0x12, 0x15, 0xFF
; Registers (0x20, 0x40, 0x60, 0x80 + operator) and their values: multiple 1, level, attack 15
; with decay 4, sustain 4 with release 4.
OplOpRegs:
        db 0x20, 0x40, 0x60, 0x80
        db 0x01, 0x08, 0xF4, 0x44

        ds 0xC000 - $, 0xFF
