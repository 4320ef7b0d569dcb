; A 32 KB cartridge that plays a percussive built-in MSX-MUSIC instrument and
; then two rhythm voices, at fixed frames after the first note:
;   frame 0    channel 1, instrument 3 (percussive), keyed and held: it decays
;   frame 60   channel 1 keyed off: a short release into silence
;   frame 90   rhythm mode on, the bass drum struck (the other voices at the
;              lowest volume)
;   frame 120  the snare drum struck (its volume raised first)
; then the program spins. Frames are counted on the VDP's frame flag, with
; interrupts off.

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            call wait_frame
            ld hl, piano_on
            call opll_table
            ld b, 60
            call wait_frames
            ld hl, piano_off
            call opll_table
            ld b, 30
            call wait_frames
            ld hl, bass_drum
            call opll_table
            ld b, 30
            call wait_frames
            ld hl, snare_drum
            call opll_table
spin:       jr spin

            include "opll_io.inc"

piano_on:   db 31h, 30h             ; instrument 3, volume 0
            db 11h, 288 & 0FFh
            db 21h, 10h | (4 << 1) | (288 >> 8)
            db 0FFh
piano_off:  db 21h, (4 << 1) | (288 >> 8)
            db 0FFh
bass_drum:  db 0Eh, 20h             ; rhythm mode, no voice struck
            db 36h, 00h             ; bass drum volume 0
            db 37h, 0FFh            ; hi-hat and snare drum at volume 15
            db 38h, 0FFh            ; tom-tom and top cymbal at volume 15
            db 16h, 0C0h            ; bass drum: fnum 448, block 2
            db 26h, (2 << 1) | 1
            db 17h, 50h             ; hi-hat and snare drum: fnum 336, block 2
            db 27h, (2 << 1) | 1
            db 18h, 0C0h            ; tom-tom and top cymbal: fnum 448, block 2
            db 28h, (2 << 1) | 1
            db 0Eh, 30h             ; the bass drum
            db 0FFh
snare_drum: db 37h, 0F0h            ; snare drum volume 0
            db 0Eh, 28h             ; the snare drum (the bass drum's bit cleared)
            db 0FFh

            ds 0C000h - $, 0FFh
