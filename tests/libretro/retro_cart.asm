; The libretro core's test cartridge: a text screen of white letters on dark blue, and the PSG
; playing one steady tone on channel A with tone period 254 at volume 15
; (3579545 / (32 x 254) = 440.4 Hz). It then counts frames into RAM at 0E100h (16 bits), just
; after the signature "KIVOCART" at 0E0F8h, so that a state taken mid-run has a moving machine
; to restore and a test finds the counter in the mapper RAM.

CHGCLR:     equ 0062h
INITXT:     equ 006Ch
CHPUT:      equ 00A2h
FORCLR:     equ 0F3E9h
BAKCLR:     equ 0F3EAh
BDRCLR:     equ 0F3EBh
FRAMES:     equ 0E100h
SIGNATURE:  equ 0E0F8h

PSG_ADDR:   equ 0A0h
PSG_DATA:   equ 0A1h

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       ld a, 15
            ld (FORCLR), a
            ld a, 4
            ld (BAKCLR), a
            ld (BDRCLR), a
            call INITXT
            call CHGCLR
            ld hl, message
print:      ld a, (hl)
            or a
            jr z, sound
            call CHPUT
            inc hl
            jr print

sound:      di
            ld hl, psg_table
            ld b, (psg_table_end - psg_table) / 2
psg_loop:   ld a, (hl)
            out (PSG_ADDR), a
            inc hl
            ld a, (hl)
            out (PSG_DATA), a
            inc hl
            djnz psg_loop
            ld hl, signature
            ld de, SIGNATURE
            ld bc, 8
            ldir
            ld hl, 0
            ld (FRAMES), hl
            ei

frame:      halt
            ld hl, (FRAMES)
            inc hl
            ld (FRAMES), hl
            jr frame

signature:  db "KIVOCART"
message:    db "KIVO LIBRETRO", 13, 10, 10
            db "  The quick brown fox", 13, 10
            db "  jumps over the lazy dog.", 13, 10, 10
            db "  0123456789 !?#*", 0

psg_table:  db 0, 254               ; tone A fine
            db 1, 0                 ; tone A coarse
            db 7, 10111110b         ; tone A only, no noise (bits 6, 7: port directions)
            db 8, 15                ; volume A
            db 9, 0
            db 10, 0
psg_table_end:

            ds 8000h - $, 0FFh
