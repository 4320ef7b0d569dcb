; TEXT2 (MSX2) with the system ROM's font: 80 columns of 6 pixels, each pixel pair shown as
; its mean colour. White on blue, no blinking. Rows: a sentence, a row of '|', a row of 'I',
; a row of 'l' and '.', and digits and signs.
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, 0x1000           ; patterns: the font
        call SetWrite16
        ld hl, (0x0004)
        ld bc, 2048
        call Copy
        ld hl, 0x0800           ; blink attributes: none
        call SetWrite16
        ld bc, 270
        ld d, 0
        call Fill
        ld hl, 0x0000           ; names: spaces
        call SetWrite16
        ld bc, 80 * 27
        ld d, ' '
        call Fill
        ld hl, Rows
Next:   ld e, (hl)              ; (name address, 0-terminated text) up to an address of 0xFFFF
        inc hl
        ld d, (hl)
        inc hl
        ld a, e
        and d
        inc a
        ret z
        ex de, hl
        call SetWrite16
        ex de, hl
Put:    ld a, (hl)
        inc hl
        or a
        jr z, Next
        out (0x98), a
        jr Put

Regs:   db 0, 0x04, 1, 0x50, 2, 0x03, 3, 0x27, 10, 0x00, 4, 0x02, 7, 0xF4
        db 8, 0x00, 9, 0x00, 12, 0x00, 13, 0x00, 0xFF
Rows:   dw 0 * 80
        db "The quick brown fox jumps over the lazy dog. THE QUICK BROWN FOX, 80 COLUMNS.", 0
        dw 2 * 80
        db "||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||", 0
        dw 4 * 80
        db "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII", 0
        dw 6 * 80
        db "l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.l.", 0
        dw 8 * 80
        db "0123456789 !?#$%&*()[]{}<>+-=/\:;,'_ abcdefghijklmnopqrstuvwxyz", 0
        dw 23 * 80
        db "Last row: mean colours keep thin strokes readable.", 0
        dw 0xFFFF
        include "footer.inc"
