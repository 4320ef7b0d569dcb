; Magnified 16 x 16 sprites (32 x 32 on the screen) in sprite mode 1 on GRAPHIC1 (MSX1), over
; a plain dark blue background. The pattern is a box with a diagonal and a dot in its upper
; left quarter. Sprites:
;  0 white at (40, 81), on top of 1 red at (56, 97);
;  2 yellow with Y = 240: its lower 16 screen rows show on lines 0..15 at x = 120;
;  3 green with early clock at X = 20 (x = -12): 20 columns show from line 141;
;  4, 5, 6 magenta from line 151 at x = 70, 110, 150, and 7 cyan at (190, 161): on lines
;  161..172 sprite 7 is the fifth on the line and is not shown, below it is;
;  entry 8 ends the table.
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, 0x0000           ; pattern 0 empty (and all others)
        call SetWrite16
        ld bc, 0x0800
        ld d, 0
        call Fill
        ld hl, 0x2000           ; colours: foreground 1, background 4
        call SetWrite16
        ld bc, 32
        ld d, 0x14
        call Fill
        ld hl, 0x1800           ; names: all 0
        call SetWrite16
        ld bc, 768
        ld d, 0
        call Fill
        ld hl, 0x3800           ; sprite pattern 0 (names 0..3)
        call SetWrite16
        ld hl, Shape
        ld bc, 32
        call Copy
        ld hl, 0x1B00           ; attributes
        call SetWrite16
        ld hl, Attr
        ld bc, 36
        jp Copy

Regs:   db 0, 0x00, 1, 0x43, 2, 0x06, 3, 0x80, 4, 0x00, 5, 0x36, 6, 0x07, 7, 0xF4, 0xFF
Shape:  db 0xFF, 0xC0, 0xA0, 0x96, 0x96, 0x84, 0x82, 0x81 ; left half, rows 0..15
        db 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFF
        db 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01 ; right half
        db 0x81, 0x41, 0x21, 0x11, 0x09, 0x05, 0x03, 0xFF
Attr:   db 80, 40, 0, 15
        db 96, 56, 0, 8
        db 240, 120, 0, 10
        db 140, 20, 0, 0x83
        db 150, 70, 0, 13
        db 150, 110, 0, 13
        db 150, 150, 0, 13
        db 160, 190, 0, 7
        db 208, 0, 0, 15
        include "footer.inc"
