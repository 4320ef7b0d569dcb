; A 16 KB cartridge that changes the clock chip's battery-backed memory and then idles, so that
; a run of the real program has a CMOS to write back when it is ended.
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
        ei
idle:   halt
        jr idle
        ds 8000h - $, 0FFh
