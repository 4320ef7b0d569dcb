; GRAPHIC7 (MSX2): the 256 colour bytes as a 16 x 16 grid, byte (y / 12) * 16 + x / 16, written
; through the data port across the 16 KB pages. Border byte 0x1C (red). Sprites of mode 2: a
; 16 x 16 one of colour 15 (byte 0xDB, white) at (120, 90), one of colour 3 (0x12) at (200, 150).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        xor a
        ld hl, 0
        call SetWrite
        ld c, 0                 ; band << 4
Band:   ld e, 12
Line:   ld b, 0
        ld d, 0
Byte:   ld a, d
        rrca
        rrca
        rrca
        rrca
        and 15
        or c
        out (0x98), a
        inc d
        djnz Byte
        dec e
        jr nz, Line
        ld a, c
        add a, 16
        ld c, a
        jr nz, Band
        ld a, 1                 ; sprite patterns at 0x1F000
        ld hl, 0xF000
        call SetWrite
        ld bc, 32
        ld d, 0xFF
        call Fill
        ld a, 1                 ; colours at 0x1FA00 - 512
        ld hl, 0xF800
        call SetWrite
        ld bc, 16
        ld d, 15
        call Fill
        ld bc, 16
        ld d, 3
        call Fill
        ld a, 1
        ld hl, 0xFA00
        call SetWrite
        ld hl, Attr
        ld bc, 12
        jp Copy

Regs:   db 0, 0x0E, 1, 0x42, 2, 0x1F, 5, 0xF7, 11, 0x03, 6, 0x3E, 7, 0x1C, 8, 0x08
        db 9, 0x00, 25, 0x00, 0xFF
Attr:   db 89, 120, 0, 0
        db 149, 200, 0, 0
        db 216, 0, 0, 0
        include "footer.inc"
