; GRAPHIC1 with sprite mode 1 (MSX1): 8 bands of 32 pixels, band g with foreground colour
; 8 + g on background g (band 0: colour 0, which shows the border colour 5). Even character
; rows are solid (code 8g), odd rows vertical stripes 0xAA (code 8g + 1). Sprites: a white 8x8
; box at (120, 96) above a red box at (124, 100), a yellow one with early clock at x = 4 on
; line 150, and the end marker in entry 3 hides a fourth.
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, 0x0000           ; patterns: code 8g solid, 8g + 1 stripes, others empty
        call SetWrite16
        ld bc, 0x0800
        ld d, 0
        call Fill
        ld b, 4
        ld hl, 0
Pat:    push bc
        push hl
        call SetWrite16
        ld bc, 8
        ld d, 0xFF
        call Fill
        ld bc, 8
        ld d, 0xAA
        call Fill
        pop hl
        ld de, 64
        add hl, de
        pop bc
        djnz Pat
        ; codes 32..63 use the same patterns as 0..31 (bands 4..7)
        ld hl, 0x0100
        call SetWrite16
        ld b, 4
Pat2:   push bc
        ld bc, 8
        ld d, 0xFF
        call Fill
        ld bc, 8
        ld d, 0xAA
        call Fill
        ld bc, 48
        ld d, 0
        call Fill
        pop bc
        djnz Pat2
        ld hl, 0x2000           ; colours: group g = (8 + g) << 4 | g
        call SetWrite16
        ld hl, Colours
        ld bc, 8
        call Copy
        ld hl, 0x1800           ; names
        call SetWrite16
        ld c, 24
Row:    ld b, 32
        ld a, 24
        sub c
        and 1
        ld d, a                 ; 0 on even rows, 1 on odd rows
        ld e, 0                 ; column
Col:    ld a, e
        and 0x1C
        add a, a                ; (column >> 2) * 8
        or d
        out (0x98), a
        inc e
        djnz Col
        dec c
        jr nz, Row
        ld hl, 0x3800           ; sprite patterns: 0 = box
        call SetWrite16
        ld hl, Box
        ld bc, 8
        call Copy
        ld hl, 0x1B00           ; attributes
        call SetWrite16
        ld hl, Attr
        ld bc, 16
        jp Copy

Regs:   db 0, 0x00, 1, 0x60, 2, 0x06, 3, 0x80, 4, 0x00, 5, 0x36, 6, 0x07, 7, 0xF5, 0xFF
Colours:
        db 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7
Box:    db 0xFF, 0x81, 0x81, 0x99, 0x99, 0x81, 0x81, 0xFF
Attr:   db 95, 120, 0, 15
        db 99, 124, 0, 8
        db 149, 36, 0, 0x8A
        db 208, 0, 0, 15
        include "footer.inc"
