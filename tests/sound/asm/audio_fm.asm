; A 16 KB cartridge that plays one steady sine on MSX-AUDIO FM channel 0 and
; then spins: block 4, fnum 580, multiple 1, so the pitch is
; 580 x (3579545 / 72) x 2^(4 - 20) = 440.0 Hz.
; The modulator never attacks (AR 0) and is at TL 63, so only the carrier
; sounds: TL 0, AR 15, held at full level (sustained, SL 0, DR 0).

AUDIO_ADDR: equ 0C0h
AUDIO_DATA: equ 0C1h

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ld hl, fm_table
            ld b, (fm_table_end - fm_table) / 2
fm_loop:    ld a, (hl)
            out (AUDIO_ADDR), a
            inc hl
            ld a, (hl)
            out (AUDIO_DATA), a
            inc hl
            djnz fm_loop
spin:       jr spin

fm_table:   db 20h, 20h             ; modulator: sustained, multiple 1/2
            db 40h, 3Fh             ; modulator: TL 63
            db 60h, 00h             ; modulator: AR 0, DR 0 (never attacks)
            db 23h, 21h             ; carrier: sustained, multiple 1
            db 43h, 00h             ; carrier: TL 0
            db 63h, 0F0h            ; carrier: AR 15, DR 0
            db 83h, 00h             ; carrier: SL 0, RR 0
            db 0C0h, 00h            ; FM, no feedback
            db 0A0h, 580 & 0FFh     ; fnum low
            db 0B0h, 20h | (4 << 2) | (580 >> 8) ; key on, block 4, fnum high
fm_table_end:

            ds 8000h - $, 0FFh
