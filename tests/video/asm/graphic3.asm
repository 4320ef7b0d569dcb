; GRAPHIC3 (MSX2) with sprite mode 2: a background of grey-on-black stripes (pattern 0xAA,
; colour 0xE1) in every third. Ten solid 8 x 8 sprites on line 50 at x = 10 + 20n, colours
; 2..11: only the first eight show. Sprites 10 (colour 2 at x 100) and 11 (colour 4 at x 104,
; CC on every row) on lines 100..107 overlap in colour 6. Sprite 12 at x 40, lines 150..157,
; has early clock on its even rows (moved 32 pixels left). Entry 13 holds the end marker 216.
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        xor a
        ld hl, 0x0000
        call SetWrite
        ld bc, 0x1800
        ld d, 0xAA
        call Fill
        xor a
        ld hl, 0x2000
        call SetWrite
        ld bc, 0x1800
        ld d, 0xE1
        call Fill
        xor a
        ld hl, 0x1800
        call SetWrite
        ld bc, 768
        ld d, 0
        call Fill
        xor a
        ld hl, 0x3800
        call SetWrite
        ld bc, 8
        ld d, 0xFF
        call Fill
        xor a                   ; sprite colours: 16 bytes per sprite
        ld hl, 0x1C00
        call SetWrite
        ld c, 2
SprCol: ld d, c
        push bc
        ld bc, 16
        call Fill
        pop bc
        inc c
        ld a, c
        cp 12
        jr nz, SprCol
        ld bc, 16
        ld d, 0x02
        call Fill
        ld bc, 16
        ld d, 0x44
        call Fill
        ld b, 8
EcRows: ld a, 0x8F
        out (0x98), a
        ld a, 0x0F
        out (0x98), a
        djnz EcRows
        xor a                   ; attributes
        ld hl, 0x1E00
        call SetWrite
        ld c, 10
        ld e, 10
Row50:  ld a, 49
        out (0x98), a
        ld a, e
        out (0x98), a
        xor a
        out (0x98), a
        out (0x98), a
        ld a, e
        add a, 20
        ld e, a
        dec c
        jr nz, Row50
        ld hl, Attr
        ld bc, 16
        jp Copy

Regs:   db 0, 0x04, 1, 0x40, 2, 0x06, 3, 0xFF, 10, 0x00, 4, 0x03, 5, 0x3F, 11, 0x00
        db 6, 0x07, 7, 0x01, 8, 0x08, 9, 0x00, 0xFF
Attr:   db 99, 100, 0, 0
        db 99, 104, 0, 0
        db 149, 40, 0, 0
        db 216, 0, 0, 0
        include "footer.inc"
