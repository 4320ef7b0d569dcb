; Magnified 8 x 8 sprites (16 x 16 on the screen) in sprite mode 2 on GRAPHIC4 (MSX2), over a
; black background (border colour 4). The pattern is a "D" with a dot. Sprites:
;  0 colour 2 at (60, 51); 1 colour 4 with CC at (68, 59): where they overlap colour 6;
;  2 colour 10 at X = 20, its pattern rows 0..3 (lines 101..108) with early clock at x = -12;
;  3 colour 11 with Y = 250: its lower 10 screen rows on lines 0..9 at x = 150;
;  4..12 colour 13 from line 151 at x = 0, 24, .. 192: the ninth (x = 192) is not shown;
;  entry 13 ends the table (Y = 216).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, CmdFill
        call Command
        xor a                   ; pattern 0 at 0x7800
        ld hl, 0x7800
        call SetWrite
        ld hl, Shape
        ld bc, 8
        call Copy
        xor a                   ; colour table at 0x7400, 16 bytes per sprite
        ld hl, 0x7400
        call SetWrite
        ld hl, Colours
Col:    ld c, (hl)              ; (count, colour) pairs up to a count of 0
        ld b, 0
        inc hl
        ld a, c
        or a
        jr z, Attrs
        ld d, (hl)
        inc hl
        push hl
        call Fill
        pop hl
        jr Col
Attrs:  xor a
        ld hl, 0x7600
        call SetWrite
        ld hl, Attr
        ld bc, 56
        jp Copy

Regs:   db 0, 0x06, 1, 0x41, 2, 0x1F, 5, 0xEF, 11, 0x00, 6, 0x0F, 7, 0x04, 8, 0x08
        db 9, 0x00, 0xFF
CmdFill: dw 0, 0, 0, 0, 256, 256
        db 0x11, 0, 0xC0
Shape:  db 0xF8, 0x84, 0xA2, 0x81, 0x81, 0x82, 0x84, 0xF8
Colours:
        db 16, 0x02, 16, 0x44, 4, 0x8A, 12, 0x0A, 16, 0x0B, 144, 0x0D, 0
Attr:   db 50, 60, 0, 0
        db 58, 68, 0, 0
        db 100, 20, 0, 0
        db 250, 150, 0, 0
        db 150, 0, 0, 0
        db 150, 24, 0, 0
        db 150, 48, 0, 0
        db 150, 72, 0, 0
        db 150, 96, 0, 0
        db 150, 120, 0, 0
        db 150, 144, 0, 0
        db 150, 168, 0, 0
        db 150, 192, 0, 0
        db 216, 0, 0, 0
        include "footer.inc"
