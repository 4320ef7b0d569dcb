; A 32 KB cartridge that sounds PSG channel A at a steady full level while the space key is
; down and is silent while it is up: tone and noise are off, so the channel adds its fixed
; level, and the program keeps copying the key's state into the volume register.

PSG_ADDR:   equ 0A0h
PSG_DATA:   equ 0A1h
PPI_KEYS:   equ 0A9h
PPI_ROW:    equ 0AAh

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ld a, 7
            out (PSG_ADDR), a
            ld a, 10111111b         ; no tone, no noise on any channel
            out (PSG_DATA), a
            ld a, 8
            out (PSG_ADDR), a       ; the latch stays on volume A from here on

poll:       in a, (PPI_ROW)
            and 0F0h
            or 8                    ; keyboard row 8: space is bit 0, 0 while pressed
            out (PPI_ROW), a
            in a, (PPI_KEYS)
            and 1
            ld a, 15
            jr z, down
            xor a
down:       out (PSG_DATA), a
            jr poll

            ds 0C000h - $, 0FFh
