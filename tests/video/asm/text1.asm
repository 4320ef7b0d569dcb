; TEXT1 (MSX1): 40 x 24 characters of 6 x 8 pixels, white on blue (border 4). Character codes
; 1 to 4 run diagonally: 1 solid, 2 a box, 3 a checker, 4 only bits 1-0 set (never shown).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, 0x0800
        call SetWrite16
        ld bc, 0x0800
        ld d, 0
        call Fill
        ld hl, 0x0808
        call SetWrite16
        ld hl, Patterns
        ld bc, 32
        call Copy
        ld hl, 0x0000
        call SetWrite16
        ld c, 0                 ; row
Row:    ld a, c
        and 3
        ld d, a                 ; code - 1 of column 0
        ld b, 40
Col:    ld a, d
        inc a
        out (0x98), a
        ld a, d
        inc a
        and 3
        ld d, a
        djnz Col
        inc c
        ld a, c
        cp 24
        jr nz, Row
        ret

Regs:   db 0, 0x00, 1, 0x50, 2, 0x00, 4, 0x01, 7, 0xF4, 0xFF
Patterns:
        db 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC
        db 0xFC, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0xFC
        db 0xA8, 0x54, 0xA8, 0x54, 0xA8, 0x54, 0xA8, 0x54
        db 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03
        include "footer.inc"
