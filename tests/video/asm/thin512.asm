; Thin lines and text in a 512-pixel bitmap mode (MSX2): GRAPHIC6 when assembled with G6 = 1,
; GRAPHIC5 with G6 = 0. Each display pixel shows the mean colour of a pixel pair.
; Background: blue (GRAPHIC6 colour 4; GRAPHIC5 colour 1, the palette set below), foreground
; white (15; 3), a second colour red (8; 2). In 512-pixel coordinates:
;  vertical lines 1 pixel wide at x = 20 (left of a pair) and 31 (right of a pair), 2 pixels
;  wide at x = 40 (one pair) and 45 (across two pairs), lines 10..59;
;  a horizontal line 1 pixel high at line 70, x 0..511;
;  red lines from (100, 10): 100 right and 50 down (X major), and 20 right and 60 down
;  (Y major);
;  a block of alternate background and white pixels at x 200..263, lines 80..119;
;  two lines of text from the system ROM's font (8 x 8 cells) at lines 140 and 160.
        include "header.inc"
        if G6
BPC     equ 4                   ; VRAM bytes per 8-pixel cell
        else
BPC     equ 2
        endif
TextY   equ 0xC100
TextCol equ 0xC101
FontPtr equ 0xC102
StrPtr  equ 0xC104

Main:   ld hl, Regs
        call SetRegs
        if G6 = 0
        ld hl, Palette
        call SetPalette
        endif
        ld hl, CmdFill
        call Command
        ld hl, Lines
        ld b, 8
Cmds:   push bc
        push hl
        call Command
        pop hl
        ld bc, 15
        add hl, bc
        pop bc
        djnz Cmds
        ld a, 80                ; the block of alternate pixels
Block:  push af
        ld hl, TextCol
        ld (hl), 25             ; x = 200
        call RowAddr
        xor a
        call SetWrite
        ld b, 8 * BPC
        ld a, Stripe
Blk1:   out (0x98), a
        djnz Blk1
        pop af
        inc a
        cp 120
        jr nz, Block
        ld hl, Text1
        ld a, 140
        ld c, 1
        call DrawText
        ld hl, Text2
        ld a, 160
        ld c, 1
        jp DrawText

; Draws the 0-terminated string at HL on VRAM line A, from 8-pixel cell C on.
DrawText:
        ld (TextY), a
        ld a, c
        ld (TextCol), a
DT1:    ld a, (hl)
        or a
        ret z
        inc hl
        ld (StrPtr), hl
        ld l, a
        ld h, 0
        add hl, hl
        add hl, hl
        add hl, hl
        ld de, (0x0004)         ; the system ROM's font
        add hl, de
        ld (FontPtr), hl
        ld b, 0
DT2:    push bc
        ld a, (TextY)
        add a, b
        call RowAddr
        xor a
        call SetWrite
        pop bc
        push bc
        ld hl, (FontPtr)
        ld e, b
        ld d, 0
        add hl, de
        ld a, (hl)
        call PutBits
        pop bc
        inc b
        ld a, b
        cp 8
        jr nz, DT2
        ld hl, TextCol
        inc (hl)
        ld hl, (StrPtr)
        jr DT1

        if G6
; HL = the VRAM address of line A, cell (TextCol): 256 bytes per line.
RowAddr:
        ld h, a
        ld a, (TextCol)
        add a, a
        add a, a
        ld l, a
        ret

; Writes the 8 pixels of font byte A, two per VRAM byte.
PutBits:
        ld c, a
        ld b, 4
PB1:    ld a, c
        rlca
        rlca
        ld c, a
        and 3
        ld e, a
        ld d, 0
        ld hl, Pair
        add hl, de
        ld a, (hl)
        out (0x98), a
        djnz PB1
        ret

Regs:   db 0, 0x0A, 1, 0x40, 2, 0x1F, 7, 0x00, 8, 0x0A, 9, 0x00, 0xFF
Pair:   db 0x44, 0x4F, 0xF4, 0xFF
Stripe  equ 0x4F
FILL    equ 0x44
FG      equ 15
RED     equ 8
Text1:  db "SCREEN 7: 512 x 212, 16 colours", 0
        else
; HL = the VRAM address of line A, cell (TextCol): 128 bytes per line.
RowAddr:
        ld l, 0
        srl a
        ld h, a
        rr l
        ld a, (TextCol)
        add a, a
        or l
        ld l, a
        ret

; Writes the 8 pixels of font byte A, four per VRAM byte.
PutBits:
        ld c, a
        ld b, 2
PB1:    ld a, c
        rlca
        rlca
        rlca
        rlca
        ld c, a
        and 15
        ld e, a
        ld d, 0
        ld hl, Quad
        add hl, de
        ld a, (hl)
        out (0x98), a
        djnz PB1
        ret

Regs:   db 0, 0x08, 1, 0x40, 2, 0x1F, 7, 0x00, 8, 0x0A, 9, 0x00, 0xFF
Quad:   db 0x55, 0x57, 0x5D, 0x5F, 0x75, 0x77, 0x7D, 0x7F
        db 0xD5, 0xD7, 0xDD, 0xDF, 0xF5, 0xF7, 0xFD, 0xFF
Palette:                        ; black, blue, red, white, then the rest black
        db 0x00, 0x00, 0x05, 0x00, 0x70, 0x00, 0x77, 0x07
        ds 24, 0
Stripe  equ 0x77
FILL    equ 0x55
FG      equ 3
RED     equ 2
Text1:  db "SCREEN 6: 512 x 212, 4 colours", 0
        endif
Text2:  db "Thin lines stay: |||| iiii llll 0123456789", 0

;             SX  SY  DX   DY   NX   NY        CLR   ARG   CMD
CmdFill: dw   0,  0,  0,   0,   512, 212
        db FILL, 0, 0xC0
Lines:  dw    0,  0,  20,  10,  1,   50
        db FG, 0, 0x80
        dw    0,  0,  31,  10,  1,   50
        db FG, 0, 0x80
        dw    0,  0,  40,  10,  2,   50
        db FG, 0, 0x80
        dw    0,  0,  45,  10,  2,   50
        db FG, 0, 0x80
        dw    0,  0,  0,   70,  512, 1
        db FG, 0, 0x80
        dw    0,  0,  100, 10,  100, 50
        db RED, 0, 0x70
        dw    0,  0,  100, 10,  60,  20
        db RED, 1, 0x70
        dw    0,  0,  0,   0,   0,   0
        db 0, 0, 0x00            ; STOP: the eighth slot is empty
        include "footer.inc"
