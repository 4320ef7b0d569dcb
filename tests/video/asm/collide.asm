; Sprite collisions as a program sees them line by line (MSX2). For each case the program sets
; up the VDP, waits for the frame flag, then follows the display lines of the next frame with
; the line interrupt flag: for line n it sets R#19 = n - 2, waits for FH (S#1 bit 0) and reads
; S#0, whose bit 5 tells whether two sprites met since the read on the line before (the read
; clears it). Interrupts stay off throughout.
;  C000 + 256 * k  case k: S#0 as read on display lines 0..191
;  E000            0x5A once done
; Sprite 0 is solid (pattern 0) at (100, 49); sprite 1 (pattern 4: single pixels at the left
; on some rows) lies on it, so the two meet on exactly the lines of those rows:
;  0  GRAPHIC1, 8 x 8: rows 0, 3 and 7 (lines 50, 53, 57)
;  1  GRAPHIC1, 16 x 16 magnified: rows 0, 7 and 15 (lines 50-51, 64-65, 80-81)
;  2  GRAPHIC3, 16 x 16: rows 0, 8, 12 and 15, row 12 with IC (lines 50, 58, 65)
;  3  GRAPHIC3, 8 x 8 magnified: rows 0, 3 and 7 (lines 50-51, 56-57, 64-65)
; The sprite-mode-2 cases keep the fourth attribute byte 0 (the colour table holds colour 15),
; and park two more sprites on each other at Y = 216, where the table ends.
        include "header.inc"
Main:   ld hl, Cases
        ld de, 0xC000
Next:   ld c, (hl)              ; register table, 0 at the end of the list
        inc hl
        ld b, (hl)
        inc hl
        ld a, b
        or c
        jr z, Finish
        push de
        push hl
        ld h, b
        ld l, c
        call SetRegs
        pop hl
        ld c, (hl)              ; VRAM runs
        inc hl
        ld b, (hl)
        inc hl
        push hl
        ld h, b
        ld l, c
        call Runs
        pop hl
        pop de
        push hl
        push de
        ex de, hl
        call Record
        pop de
        pop hl
        inc d
        jr Next
Finish: ld a, 0x5A
        ld (0xE000), a
        ret

; Write VRAM runs from HL up to an address of 0xFFFF: an address word, then a count byte n;
; n < 128: n bytes follow, copied; n >= 128: one byte follows, written n - 128 times.
Runs:   ld e, (hl)
        inc hl
        ld d, (hl)
        inc hl
        ld a, d
        and e
        inc a
        ret z
        push hl
        ex de, hl
        xor a
        call SetWrite
        pop hl
        ld b, (hl)
        inc hl
        bit 7, b
        jr nz, Repeat
Copy1:  ld a, (hl)
        out (0x98), a
        inc hl
        djnz Copy1
        jr Runs
Repeat: res 7, b
        ld a, (hl)
        inc hl
Rep1:   out (0x98), a
        djnz Rep1
        jr Runs

; S#0 on the next frame's display lines 0..191 into the 192 bytes at HL. R#15 is 0 on entry and
; on return.
Record: in a, (0x99)            ; the frame flag comes after the display lines; every read
        and 0x80                ; also clears the collision flag
        jr z, Record
        ld c, 254               ; R#19 for line 0
        ld a, 1
        out (0x99), a
        ld a, 0x8F
        out (0x99), a
        in a, (0x99)            ; FH clear
        ld b, 192
Line:   ld a, c
        out (0x99), a
        ld a, 0x80 | 19
        out (0x99), a
Wait:   in a, (0x99)
        rrca
        jr nc, Wait
        xor a                   ; S#0
        out (0x99), a
        ld a, 0x8F
        out (0x99), a
        in a, (0x99)
        ld (hl), a
        inc hl
        ld a, 1                 ; back to S#1
        out (0x99), a
        ld a, 0x8F
        out (0x99), a
        inc c
        djnz Line
        xor a
        ld e, 15
        jp WrReg

Cases:  dw G1Regs, G1Small
        dw G1BigRegs, G1Big
        dw G3BigRegs, G3Big
        dw G3MagRegs, G3Small
        dw 0

; GRAPHIC1: attributes at 0x1B00, patterns at 0x3800.
G1Regs: db 0, 0x00, 1, 0x40, 2, 0x06, 3, 0x80, 4, 0x00, 5, 0x36, 6, 0x07, 7, 0x01
        db 8, 0x08, 9, 0x00, 10, 0, 11, 0, 14, 0, 15, 0, 19, 0, 23, 0, 0xFF
G1BigRegs:
        db 0, 0x00, 1, 0x43, 0xFF
; GRAPHIC3: colours at 0x1C00, attributes at 0x1E00, patterns at 0x3800.
G3BigRegs:
        db 0, 0x04, 1, 0x42, 5, 0x3F, 0xFF
G3MagRegs:
        db 0, 0x04, 1, 0x41, 5, 0x3F, 0xFF

G1Small:
        dw 0x3800               ; pattern 0 solid, pattern 4 rows 0, 3 and 7
        db 128 + 32, 0xFF
        dw 0x3820
        db 128 + 32, 0
        dw 0x3820
        db 8, 0x80, 0, 0, 0x80, 0, 0, 0, 0x80
        dw 0x1B00
        db 9, 49, 100, 0, 15, 49, 100, 4, 15, 208
        dw 0xFFFF
G1Big:  dw 0x3820               ; pattern 4 rows 0, 7 and 15
        db 16, 0x80, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x80
        dw 0xFFFF
G3Big:  dw 0x3820               ; pattern 4 rows 0, 8, 12 and 15; row 12 of sprite 1 with IC
        db 16, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0x80
        dw 0x1C00
        db 128 + 64, 0x0F
        dw 0x1C1C
        db 1, 0x2F
        dw 0x1E00
        db 16, 49, 100, 0, 0, 49, 100, 4, 0, 216, 100, 0, 0, 216, 100, 0, 0
        dw 0xFFFF
G3Small:
        dw 0x3820               ; pattern 4 rows 0, 3 and 7
        db 16, 0x80, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0
        dw 0xFFFF
        include "footer.inc"
