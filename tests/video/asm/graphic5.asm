; GRAPHIC5 (MSX2): 512 pixels of 2 bits per line, each pair shown as its mean colour. Each line
; holds the bytes 0xE4 (pixels 3 2 1 0), 0x1B (0 1 2 3), 0xCC (3 0 3 0) and 0x33 (0 3 0 3), 32
; of each, so the display shows 64-pixel bands alternating the means of 3+2 and 1+0, then of
; 0+1 and 2+3, then the mean of 3+0 and of 0+3 throughout. R#7 = 0x0E: the border
; is colour 14 & 3 = 2 while colour 0 shows colour 14. HMMV fills (256, 100) 256 pixels (64
; bytes) wide x 40 with 0x55 (display x 128..255 in colour 1); LMMV colour 2 covers (0, 150)
; 100 x 20 (display x 0..49).
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        xor a
        ld hl, 0
        call SetWrite
        ld c, 192
Line:   ld hl, Bytes
        ld e, 4
Quarter:
        ld b, 32
        ld a, (hl)
Q1:     out (0x98), a
        djnz Q1
        inc hl
        dec e
        jr nz, Quarter
        dec c
        jr nz, Line
        ld hl, CmdFill
        call Command
        ld hl, CmdRect
        jp Command

Regs:   db 0, 0x08, 1, 0x40, 2, 0x1F, 7, 0x0E, 8, 0x0A, 9, 0x00, 0xFF
Bytes:  db 0xE4, 0x1B, 0xCC, 0x33
CmdFill: dw 0, 0, 256, 100, 256, 40
        db 0x55, 0, 0xC0
CmdRect: dw 0, 0, 0, 150, 100, 20
        db 2, 0, 0x80
        include "footer.inc"
