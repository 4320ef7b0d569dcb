; A 32 KB cartridge that plays one MSX-MUSIC note and lets it go: channel 0 on
; the user instrument, set up as a plain sine (the modulator never leaves its
; attack, so it stays silent; the carrier attacks at once and holds full
; level), at fnum 416, block 3, multiple 2 (the carrier's ML). The note is held
; for 90 frames, then keyed off and released at RR 5; then the program spins.
; Frames are counted on the VDP's frame flag, with interrupts off.

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            call wait_frame
            ld hl, note_on
            call opll_table
            ld b, 90
            call wait_frames
            ld hl, note_off
            call opll_table
spin:       jr spin

            include "opll_io.inc"

note_on:    db 00h, 20h             ; modulator: sustained, ML 0
            db 01h, 22h             ; carrier: sustained, ML 2
            db 02h, 3Fh             ; modulator TL 63
            db 03h, 00h             ; full sines, no feedback
            db 04h, 00h             ; modulator AR 0: never sounds
            db 05h, 0F0h            ; carrier AR 15, DR 0
            db 06h, 00h
            db 07h, 05h             ; carrier SL 0, RR 5
            db 30h, 00h             ; user instrument, volume 0 (loudest)
            db 10h, 416 & 0FFh
            db 20h, 10h | (3 << 1) | (416 >> 8)
            db 0FFh
note_off:   db 20h, (3 << 1) | (416 >> 8)
            db 0FFh

            ds 0C000h - $, 0FFh
