; YJK with YAE (SCREEN 10/11, MSX2+): the left half of each line is YJK with even luminance
; (bit 3 clear): Y = (g / 2) & 0x1E for group g, J = 16, K = -16 on lines 0..95 and
; J = K = 0 below. The right half holds palette bytes (c << 4) | 0x08 with c = (x / 8) & 15,
; so it shows 8-pixel bands of palette colours. Border byte 0x03 (blue).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        xor a
        ld hl, 0
        call SetWrite
        ld c, 192
Line:   ld d, 0                 ; group 0..31: YJK
        ld a, c
        cp 97
        ld ix, ChromaLow
        jr c, Left
        ld ix, ChromaHigh
Left:   ld a, d
        and 0x3C
        rlca
        rlca                    ; ((g / 2) & 0x1E) << 3
        ld h, a
        ld a, (ix + 0)
        or h
        out (0x98), a
        ld a, (ix + 1)
        or h
        out (0x98), a
        ld a, (ix + 2)
        or h
        out (0x98), a
        ld a, (ix + 3)
        or h
        out (0x98), a
        inc d
        ld a, d
        cp 32
        jr nz, Left
        ld b, 128               ; bytes 128..255: palette colours
        ld d, 128
Right:  ld a, d
        rrca
        rrca
        rrca
        and 15
        rlca
        rlca
        rlca
        rlca
        or 0x08
        out (0x98), a
        inc d
        djnz Right
        dec c
        jr nz, Line
        ret

Regs:   db 0, 0x0E, 1, 0x40, 2, 0x1F, 7, 0x03, 8, 0x0A, 9, 0x00, 25, 0x18
        db 0xFF
; the four low-bit groups (K low, K high, J low, J high) for J = 16, K = -16 and for 0, 0
ChromaHigh:
        db 0, 6, 0, 2
ChromaLow:
        db 0, 0, 0, 0
        include "footer.inc"
