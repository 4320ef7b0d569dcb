; 4 MB ASCII 16 KB check cartridge: switches the bank at 0x8000-0xBFFF to the banks 242, 253
; and 255 near the end of the image, through 0x7000 alone as ASCII 16 KB games do, and notes
; the bank number each bank holds at its offset 0x3FF0 after the marker "KIVO4M" in RAM.

RESULT  equ 0C000h

        org 4000h
        db "AB"
        dw start
        dw 0, 0, 0, 0, 0, 0

start:  di
        ld sp, 0F000h
        ; Quarter 2 shows this cartridge's slot as well.
        in a, (0A8h)
        ld b, a
        and 0Ch
        rlca
        rlca
        ld c, a
        ld a, b
        and 0CFh
        or c
        out (0A8h), a
        ld a, 242
        ld (7000h), a
        ld a, (0BFF0h)
        ld (RESULT + 6), a
        ld a, 253
        ld (7000h), a
        ld a, (0BFF0h)
        ld (RESULT + 7), a
        ld a, 255
        ld (7000h), a
        ld a, (0BFF0h)
        ld (RESULT + 8), a
        ld hl, marker
        ld de, RESULT
        ld bc, 6
        ldir
done:   jr done

marker: db "KIVO4M"
