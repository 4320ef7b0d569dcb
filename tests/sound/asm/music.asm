; A 32 KB cartridge that plays a tune that never stands still: every 8 frames the next of 8 notes
; on PSG channel A, on SCC channel 1, on MSX-AUDIO FM channel 0 and on MSX-MUSIC channel 0 (both
; keyed anew), MSX-MUSIC's bass drum on every other note, PSG channel B
; with tone, noise and a running envelope, a repeating ADPCM sample from the MSX-AUDIO's memory,
; and every 32 frames the envelope restarted and the noise period changed. The frames are
; counted by polling the VDP's frame flag, so the tune follows emulated time exactly.

PSG_ADDR:   equ 0A0h
PSG_DATA:   equ 0A1h
PPI_SLOTS:  equ 0A8h
VDP_STATUS: equ 099h
OPLL_ADDR:  equ 07Ch
OPLL_DATA:  equ 07Dh
AUDIO_ADDR: equ 0C0h
AUDIO_DATA: equ 0C1h
frames:     equ 0E000h
note:       equ 0E001h

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ; The SCC registers at 9800h answer in page 2: give it this cartridge's slot too.
            in a, (PPI_SLOTS)
            and 11001111b
            ld b, a
            in a, (PPI_SLOTS)
            and 00001100b
            add a, a
            add a, a
            or b
            out (PPI_SLOTS), a

            ld hl, psg_table
            ld b, (psg_table_end - psg_table) / 2
psg_loop:   ld a, (hl)
            out (PSG_ADDR), a
            inc hl
            ld a, (hl)
            out (PSG_DATA), a
            inc hl
            djnz psg_loop

            ; SCC channel 1: a ramp waveform, full volume.
            ld hl, 9820h
            ld b, 32
            ld a, 80h
wave:       ld (hl), a
            add a, 8
            inc hl
            djnz wave
            ld a, 15
            ld (988Bh), a
            ld a, 00000010b
            ld (988Fh), a
            ; MSX-AUDIO: an FM voice with feedback on channel 0, then 1 KB of sample memory
            ; filled with a pattern and played over and over.
            ld hl, audio_table
            ld b, (audio_table_end - audio_table) / 2
            call audio_list
            ld de, 1024
fill:       ld a, 0Fh
            out (AUDIO_ADDR), a
            ld a, e
            rrca
            xor d
            add a, e
            out (AUDIO_DATA), a
            dec de
            ld a, d
            or e
            jr nz, fill
            ld hl, adpcm_play
            ld b, (adpcm_play_end - adpcm_play) / 2
            call audio_list

            ld hl, opll_table
            ld b, (opll_table_end - opll_table) / 2
            call opll_list

            xor a
            ld (frames), a
            ld (note), a

main:       in a, (VDP_STATUS)     ; S#0: bit 7 is the frame flag, cleared by this read
            rlca
            jr nc, main
            ld a, (frames)
            inc a
            ld (frames), a
            and 7
            jp nz, main
            ld a, (note)
            inc a
            and 7
            ld (note), a
            add a, a
            ld e, a
            ld d, 0
            ld hl, notes
            add hl, de
            xor a
            out (PSG_ADDR), a
            ld a, (hl)
            out (PSG_DATA), a
            ld (9882h), a          ; the SCC plays the same divider, 8 times higher
            ld a, 0A0h             ; and the FM channel: the same low byte as its fnum, keyed anew
            out (AUDIO_ADDR), a
            ld a, (hl)
            out (AUDIO_DATA), a
            ld a, 0B0h
            out (AUDIO_ADDR), a
            ld a, 12h
            out (AUDIO_DATA), a
            ld a, 32h
            out (AUDIO_DATA), a
            ld a, 10h              ; MSX-MUSIC channel 0: the same low byte, keyed anew
            out (OPLL_ADDR), a
            ld a, (hl)
            out (OPLL_DATA), a
            ld a, 20h
            out (OPLL_ADDR), a
            ld a, 0Ch
            out (OPLL_DATA), a
            ld a, 1Ch
            out (OPLL_DATA), a
            ld a, 0Eh              ; the bass drum on odd notes: key on, else off
            out (OPLL_ADDR), a
            ld a, (note)
            and 1
            rlca
            rlca
            rlca
            rlca
            or 20h
            out (OPLL_DATA), a
            ld a, 1
            out (PSG_ADDR), a
            inc hl
            ld a, (hl)
            out (PSG_DATA), a
            ld a, (frames)
            and 31
            jp nz, main
            ld a, 13
            out (PSG_ADDR), a
            ld a, 0Eh              ; triangle, restarted
            out (PSG_DATA), a
            ld a, 6
            out (PSG_ADDR), a
            ld a, (note)
            add a, 3
            out (PSG_DATA), a
            jp main

audio_list: ld a, (hl)
            out (AUDIO_ADDR), a
            inc hl
            ld a, (hl)
            out (AUDIO_DATA), a
            inc hl
            djnz audio_list
            ret

opll_list:  ld a, (hl)
            out (OPLL_ADDR), a
            inc hl
            ld a, (hl)
            out (OPLL_DATA), a
            inc hl
            djnz opll_list
            ret

notes:      dw 254, 226, 202, 190, 170, 151, 135, 127

opll_table: db 30h, 30h             ; channel 0: instrument 3, full volume
            db 10h, 0FEh, 20h, 1Ch  ; key on, block 6
            db 0Eh, 20h             ; rhythm mode
            db 36h, 00h             ; bass drum at full volume
            db 16h, 20h, 26h, 05h   ; its frequency
opll_table_end:

audio_table:
            db 20h, 01h, 23h, 02h   ; multiples
            db 40h, 10h, 43h, 00h   ; levels
            db 60h, 0F4h, 63h, 0F4h ; attack 15, decay 4
            db 80h, 22h, 83h, 22h   ; sustain and release
            db 0C0h, 0Eh            ; feedback 7, FM
            db 0A0h, 80h, 0B0h, 32h ; key on, block 4
            db 07h, 01h             ; ADPCM reset
            db 09h, 00h, 0Ah, 00h   ; start 0
            db 0Bh, 0FFh, 0Ch, 00h  ; end 1023
audio_table_end:
adpcm_play: db 10h, 00h, 11h, 20h   ; delta-N
            db 12h, 0FFh            ; volume
            db 07h, 90h             ; start, repeat
adpcm_play_end:

psg_table:  db 0, 254               ; tone A
            db 1, 0
            db 2, 80h               ; tone B
            db 3, 1
            db 6, 5                 ; noise period
            db 7, 10101100b         ; tone A and B, noise on B (bits 6, 7: port directions)
            db 8, 12                ; volume A
            db 9, 16                ; B follows the envelope
            db 10, 0
            db 11, 0                ; envelope period 800h
            db 12, 8
            db 13, 0Eh
psg_table_end:

            ds 0C000h - $, 0FFh
