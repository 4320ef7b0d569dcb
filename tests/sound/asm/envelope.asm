; A 32 KB cartridge that sounds one one-shot envelope and then spins: PSG
; channel A with tone and noise off (so it adds its level steadily), volume in
; envelope mode, envelope period 1000 (each of the 32 positions lasts 1000 chip
; steps of 16 clocks) and shape 0 (fall once, then stay silent).

PSG_ADDR:   equ 0A0h
PSG_DATA:   equ 0A1h

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ld hl, psg_table
            ld b, (psg_table_end - psg_table) / 2
psg_loop:   ld a, (hl)
            out (PSG_ADDR), a
            inc hl
            ld a, (hl)
            out (PSG_DATA), a
            inc hl
            djnz psg_loop
spin:       jr spin

psg_table:  db 7, 10111111b         ; no tone, no noise on any channel
            db 9, 0
            db 10, 0
            db 11, 1000 & 0FFh      ; envelope period
            db 12, 1000 >> 8
            db 13, 0                ; shape 0
            db 8, 10h               ; envelope mode: starts the envelope
psg_table_end:

            ds 0C000h - $, 0FFh
