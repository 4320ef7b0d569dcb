; A 32 KB cartridge that plays two steady tones and then spins:
; PSG channel A with tone period 254 at volume 15 (3579545 / (32 x 254) = 440.4 Hz)
; and SCC channel 1 with a square waveform at divider 99 (3579545 / (32 x 100) = 1118.6 Hz).

PSG_ADDR:   equ 0A0h
PSG_DATA:   equ 0A1h
PPI_SLOTS:  equ 0A8h

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ; The BIOS has put this cartridge's slot in page 1 only; the SCC
            ; registers at 9800h answer in page 2, so page 2 gets the same slot.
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

            ; SCC channel 1: 16 samples high, 16 low.
            ld hl, 9820h
            ld b, 16
wave_high:  ld (hl), 127
            inc hl
            djnz wave_high
            ld b, 16
wave_low:   ld (hl), 80h
            inc hl
            djnz wave_low
            ld a, 99
            ld (9882h), a
            xor a
            ld (9883h), a
            ld a, 15
            ld (988Bh), a
            ld a, 00000010b         ; channel 1 only
            ld (988Fh), a

spin:       jr spin

psg_table:  db 0, 254               ; tone A fine
            db 1, 0                 ; tone A coarse
            db 7, 10111110b         ; tone A only, no noise (bits 6, 7: port directions)
            db 8, 15                ; volume A
            db 9, 0
            db 10, 0
psg_table_end:

            ds 0C000h - $, 0FFh
