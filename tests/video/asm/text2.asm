; TEXT2 (MSX2): 80 x 24 characters, each 6 pixels shown as 3, a pixel pair as its mean colour
; (half foreground where one pixel of the pair is set). Codes 1 to 6 run diagonally:
; 1 = 0xC0 (first pixel), 2 = 0x30 (second), 3 = 0x0C (third), 4 = 0x03 (none), 5 = 0xFC (all),
; 6 = 0x84 (first and third). White on blue; blinking cells (attribute rows cycling 0x00, 0xF0,
; 0x0F, 0xFF) show red on yellow: R#13 = 0xF0 keeps the alternate colours once shown.
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, 0x1000
        call SetWrite16
        ld bc, 0x0800
        ld d, 0
        call Fill
        ld hl, 0x1008
        call SetWrite16
        ld hl, Patterns
        ld bc, 48
        call Copy
        ld hl, 0x0800           ; blink attributes: 10 bytes per row
        call SetWrite16
        ld c, 0
Blink:  ld a, c
        and 3
        ld e, a
        ld d, 0
        ld hl, Attrs
        add hl, de
        ld d, (hl)
        push bc
        ld bc, 10
        call Fill
        pop bc
        inc c
        ld a, c
        cp 27
        jr nz, Blink
        ld hl, 0x0000
        call SetWrite16
        ld c, 0
Row:    ld a, c
        ld d, 0
Mod6:   cp 6
        jr c, Mod6a
        sub 6
        jr Mod6
Mod6a:  ld d, a
        ld b, 80
Col:    ld a, d
        inc a
        out (0x98), a
        ld a, d
        inc a
        cp 6
        jr c, Col1
        xor a
Col1:   ld d, a
        djnz Col
        inc c
        ld a, c
        cp 24
        jr nz, Row
        ret

Regs:   db 0, 0x04, 1, 0x50, 2, 0x03, 3, 0x27, 10, 0x00, 4, 0x02, 7, 0xF4
        db 8, 0x00, 9, 0x00, 12, 0x6B, 13, 0xF0, 0xFF
Attrs:  db 0x00, 0xF0, 0x0F, 0xFF
Patterns:
        db 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0
        db 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30
        db 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C
        db 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03
        db 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC
        db 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84
        include "footer.inc"
