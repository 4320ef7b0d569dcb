; MULTICOLOR (MSX1): every name row holds codes 0..31; byte j of code k is (k & 15) << 4 |
; (8 + j), so each 8-pixel column shows colour k & 15 on its left 4 pixels and, on its right
; 4 pixels, colours 8..15 stacked in 4-line steps (two of the eight per name row, moving down
; with the row: name row r uses bytes 2(r & 3) and 2(r & 3) + 1). Border 5; colour 0 shows
; the border. A white 8 x 8 sprite at (60, 50).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, 0x0000
        call SetWrite16
        ld c, 0                 ; code
Code:   ld a, c
        and 15
        rlca
        rlca
        rlca
        rlca
        or 8
        ld b, 8
Byte:   out (0x98), a
        inc a
        djnz Byte
        inc c
        ld a, c
        cp 32
        jr nz, Code
        ld hl, 0x0800
        call SetWrite16
        ld c, 24
Row:    ld b, 32
        xor a
Col:    out (0x98), a
        inc a
        djnz Col
        dec c
        jr nz, Row
        ld hl, 0x3800
        call SetWrite16
        ld bc, 8
        ld d, 0xFF
        call Fill
        ld hl, 0x1B00
        call SetWrite16
        ld hl, Attr
        ld bc, 8
        jp Copy

Regs:   db 0, 0x00, 1, 0x48, 2, 0x02, 4, 0x00, 5, 0x36, 6, 0x07, 7, 0x05, 0xFF
Attr:   db 49, 60, 0, 15
        db 208, 0, 0, 0
        include "footer.inc"
