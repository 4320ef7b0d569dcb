; Horizontal scroll (MSX2+, V9958), GRAPHIC4, 192 lines. Both pages hold vertical stripes:
; every pixel x with x % 8 = 0 is white (15), the others take colour base + (x / 8) % 4, with
; base 2 in page 0 and 8 in page 1, and black marks that number each 32-pixel block. A column of four 16 x 16 sprites (colour 6) stands at
; x = 120 across the bands. The program polls the line interrupt flag (IE1 on, interrupts off)
; and sets R#25, R#26 and R#27 at every split, 20 lines apart, so the bands show:
;   band 0: not scrolled     band 3: left 8          band 6: SP2, left 200
;   band 1: left 1           band 4: left 9          band 7: SP2, left 300
;   band 2: left 7           band 5: left 9, MSK     band 8: left 300 without SP2 (44)
; On an MSX2 (V9938) the registers do not exist and every band shows page 0 unscrolled.
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld e, 2                 ; page 0
        call MakeLine
        xor a
        ld hl, 0
        call SetWrite
        call FillPage
        ld e, 8                 ; page 1
        call MakeLine
        xor a
        ld hl, 0x8000
        call SetWrite
        call FillPage
        xor a                   ; sprite pattern 0: solid 16 x 16
        ld hl, 0x7800
        call SetWrite
        ld bc, 32
        ld d, 0xFF
        call Fill
        xor a                   ; colours of sprites 0..3
        ld hl, 0x7400
        call SetWrite
        ld bc, 64
        ld d, 6
        call Fill
        xor a
        ld hl, 0x7600
        call SetWrite
        ld hl, Attr
        ld bc, 17
        call Copy
Frame:  xor a                   ; wait for the frame flag in S#0
        ld e, 15
        call WrReg
        in a, (0x99)            ; drop the flag of the frame that went by during the splits
Vblank: in a, (0x99)
        and a
        jp p, Vblank
        ld hl, Bands
        call Band               ; band 0 and the first split line
        ld a, 1
        ld e, 15
        call WrReg
        in a, (0x99)            ; drop a flag left from the last frame
        ld b, 8
Split:  in a, (0x99)            ; S#1: FH
        rrca
        jr nc, Split
        call Band
        djnz Split
        jr Frame

; Write R#25, R#26, R#27 and R#19 from the four bytes at HL, HL moves past them.
Band:   ld a, (hl)
        ld e, 25
        call WrReg
        inc hl
        ld a, (hl)
        ld e, 26
        call WrReg
        inc hl
        ld a, (hl)
        ld e, 27
        call WrReg
        inc hl
        ld a, (hl)
        ld e, 19
        call WrReg
        inc hl
        ret

; The 128 bytes of a stripe line with base colour E at 0xC000. Pixels 1, 2 and 3 of each
; 8-pixel group are black (1) where bits 0, 1 and 2 of the group's 32-pixel block number are set,
; so that every scroll of the 256 pixels gives a picture of its own.
MakeLine:
        ld hl, 0xC000
        ld b, 0                 ; byte i: pixels 2i and 2i + 1
Make1:  ld a, b
        rrca
        rrca
        and 3
        add a, e
        ld d, a                 ; left pixel
        ld c, a                 ; right pixel
        ld a, b
        and 3
        jr z, Group0
        dec a
        jr nz, Store
        bit 5, b                ; pixels 2 and 3: block bits 1 and 2
        jr z, Group1
        ld d, 1
Group1: bit 6, b
        jr z, Store
        ld c, 1
        jr Store
Group0: ld d, 15                ; pixel 0: white; pixel 1: block bit 0
        bit 4, b
        jr z, Store
        ld c, 1
Store:  ld a, d
        rlca
        rlca
        rlca
        rlca
        or c
        ld (hl), a
        inc hl
        inc b
        bit 7, b
        jr z, Make1
        ret

; The line at 0xC000 into 256 lines from the write address on.
FillPage:
        ld c, 0
Fill1:  push bc
        ld hl, 0xC000
        ld bc, 128
        call Copy
        pop bc
        dec c
        jr nz, Fill1
        ret

;            R#25  R#26  R#27  R#19 (next split - 2)
Bands:  db 0x00, 0, 0, 18
        db 0x00, 1, 7, 38
        db 0x00, 1, 1, 58
        db 0x00, 1, 0, 78
        db 0x00, 2, 7, 98
        db 0x02, 2, 7, 118
        db 0x01, 25, 0, 138
        db 0x01, 38, 4, 158
        db 0x00, 38, 4, 250

; GRAPHIC4, 16 x 16 sprites, IE1 on, picture at page 0, sprite tables at 0x7400..0x7800.
Regs:   db 0, 0x16, 1, 0x42, 2, 0x1F, 5, 0xEF, 11, 0x00, 6, 0x0F, 7, 0x04, 8, 0x08
        db 9, 0x00, 23, 0, 0xFF
Attr:   db 14, 120, 0, 0
        db 54, 120, 0, 0
        db 94, 120, 0, 0
        db 134, 120, 0, 0
        db 216
        include "footer.inc"
