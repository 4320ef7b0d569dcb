; YJK (SCREEN 12, MSX2+): each group of 4 bytes carries one (J, K) pair and four luminances.
; Luminance Y = g / 2 for group g (0..63) rises to the right; (J, K) changes every 24 lines:
; (0,0) (16,0) (-16,0) (0,16) (0,-16) (12,-12) (-12,12) (-32,31). Horizontal scroll 16
; (R#26 = 2): the line starts 16 bytes in and wraps inside itself. Border byte 0 (black).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        xor a
        ld hl, 0
        call SetWrite
        ld ix, Chroma
        ld c, 8
Band:   ld e, 24
Line:   ld d, 0                 ; group
Group:  ld a, d
        and 0x3E
        rlca
        rlca                    ; (g / 2) << 3
        ld h, a
        ld a, (ix + 1)          ; K low 3 bits
        and 7
        or h
        out (0x98), a
        ld a, (ix + 1)
        rrca
        rrca
        rrca
        and 7
        or h
        out (0x98), a
        ld a, (ix + 0)          ; J
        and 7
        or h
        out (0x98), a
        ld a, (ix + 0)
        rrca
        rrca
        rrca
        and 7
        or h
        out (0x98), a
        inc d
        ld a, d
        cp 64
        jr nz, Group
        dec e
        jr nz, Line
        inc ix
        inc ix
        dec c
        jr nz, Band
        ret

Regs:   db 0, 0x0E, 1, 0x40, 2, 0x1F, 7, 0x00, 8, 0x0A, 9, 0x00, 25, 0x08, 26, 2, 27, 0
        db 0xFF
; (J, K) as 6-bit two's complement
Chroma: db 0, 0, 16, 0, 48, 0, 0, 16, 0, 48, 12, 52, 52, 12, 32, 31
        include "footer.inc"
