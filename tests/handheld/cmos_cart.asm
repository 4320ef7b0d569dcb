; A 16 KB cartridge that changes the clock chip's battery-backed memory, then prints 16 KB to
; the printer port (the program's standard output, so a watcher sees that the cartridge has
; run once the output buffer overflows) and idles.
        org 4000h
        db "AB"
        dw start
        dw 0, 0, 0, 0, 0, 0
start:  ld a, 13            ; mode register
        out (0B4h), a
        ld a, 0Ah           ; timer on, block 2 (battery-backed)
        out (0B5h), a
        xor a               ; register 0 of block 2
        out (0B4h), a
        ld a, 5
        out (0B5h), a
        ld hl, 16384
print:  ld a, '.'
        out (91h), a
        dec hl
        ld a, h
        or l
        jr nz, print
        ei
idle:   halt
        jr idle
        ds 8000h - $, 0FFh
