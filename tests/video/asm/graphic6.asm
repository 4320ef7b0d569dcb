; GRAPHIC6 (MSX2): 512 pixels of 4 bits per line, each pair (one byte) shown as its mean
; colour. Byte b of every line is (b & 0xF0) | 0x0F, so the display shows 16 bands of 16 pixels
; in the means of colours 0..15 with colour 15 (colour 0 shows the border colour 5). The fill goes
; through the data port across the 16 KB pages. LMMV colour 12 covers (256, 120) 100 x 30
; (display x 128..177).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        xor a
        ld hl, 0
        call SetWrite
        ld c, 192
Line:   ld b, 0
        ld d, 0
Byte:   ld a, d
        and 0xF0
        or 0x0F
        out (0x98), a
        inc d
        djnz Byte
        dec c
        jr nz, Line
        ld hl, CmdRect
        jp Command

Regs:   db 0, 0x0A, 1, 0x40, 2, 0x1F, 7, 0x05, 8, 0x0A, 9, 0x00, 0xFF
CmdRect: dw 0, 0, 256, 120, 100, 30
        db 12, 0, 0x80
        include "footer.inc"
