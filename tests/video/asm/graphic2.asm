; GRAPHIC2 (MSX1): names count 0..255 in each screen third. Third 0 patterns are solid, third 1
; 0xF0 (left half), third 2 a diagonal (0x80 >> row). Colours per pixel row p: foreground
; 8 + p on black (thirds 0, 1) or on blue (third 2). A 16 x 16 magenta sprite at (200, 80) and
; a grey early-clock one at (176, 90).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, 0x0000           ; third 0 patterns
        call SetWrite16
        ld bc, 0x0800
        ld d, 0xFF
        call Fill
        ld bc, 0x0800           ; third 1
        ld d, 0xF0
        call Fill
        ld b, 0                 ; third 2: 256 diagonals
Diag:   push bc
        ld hl, Diagonal
        ld bc, 8
        call Copy
        pop bc
        djnz Diag
        ld hl, 0x2000           ; colours
        call SetWrite16
        ld c, 3
Third:  ld b, 0
Code:   push bc
        ld hl, Colours
        ld a, c
        cp 1
        jr nz, Code1
        ld hl, Colours2
Code1:  ld bc, 8
        call Copy
        pop bc
        djnz Code
        dec c
        jr nz, Third
        ld hl, 0x1800           ; names
        call SetWrite16
        ld bc, 768
        ld d, 0
Names:  ld a, d
        out (0x98), a
        inc d
        dec bc
        ld a, b
        or c
        jr nz, Names
        ld hl, 0x3800           ; sprite pattern 0: solid 16 x 16
        call SetWrite16
        ld bc, 32
        ld d, 0xFF
        call Fill
        ld hl, 0x1B00
        call SetWrite16
        ld hl, Attr
        ld bc, 12
        jp Copy

Regs:   db 0, 0x02, 1, 0x42, 2, 0x06, 3, 0xFF, 4, 0x03, 5, 0x36, 6, 0x07, 7, 0x01, 0xFF
Diagonal:
        db 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01
Colours:
        db 0x81, 0x91, 0xA1, 0xB1, 0xC1, 0xD1, 0xE1, 0xF1
Colours2:
        db 0x84, 0x94, 0xA4, 0xB4, 0xC4, 0xD4, 0xE4, 0xF4
Attr:   db 79, 200, 0, 13
        db 89, 208, 0, 0x8E
        db 208, 0, 0, 0
        include "footer.inc"
