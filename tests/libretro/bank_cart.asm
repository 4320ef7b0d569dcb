; A 4 MB ASCII 16 KB cartridge for the core's state test. Every frame it reads the number of the
; bank shown at 8000h-0BFFFh (each bank holds it at offset 3FF0h), shows it as the backdrop
; colour and plays it as channel A's tone period, then switches that window to the next bank;
; the banks run from 128 to 255, whose 8 KB blocks are all above 255. The space key, read from
; the keyboard matrix each frame, sets channel A's volume. So a state that lost the bank's high
; bits, or the autofire phase that lets go of space in four of every eight frames, looks and
; sounds different from the run it was taken from.

PSG_ADDR:   equ 0A0h
PSG_DATA:   equ 0A1h
PPI_B:      equ 0A9h
PPI_C:      equ 0AAh
SLOTS:      equ 0A8h
VDP_CTRL:   equ 099h

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ld sp, 0F000h
            ; Quarter 2 shows this cartridge's slot as well.
            in a, (SLOTS)
            ld b, a
            and 0Ch
            rlca
            rlca
            ld c, a
            ld a, b
            and 0CFh
            or c
            out (SLOTS), a
            ld a, 128
            ld (7000h), a
            ld a, 7             ; mixer: tone A only
            out (PSG_ADDR), a
            ld a, 0BEh
            out (PSG_DATA), a
            ld a, 1
            out (PSG_ADDR), a
            xor a
            out (PSG_DATA), a
            ei

frame:      halt
            ld a, (0BFF0h)      ; the bank now shown
            ld b, a
            and 0Fh             ; backdrop colour: R#7
            out (VDP_CTRL), a
            ld a, 87h
            out (VDP_CTRL), a
            xor a               ; tone period of channel A
            out (PSG_ADDR), a
            ld a, b
            out (PSG_DATA), a
            in a, (PPI_C)       ; keyboard row 8: bit 0 is space
            and 0F0h
            or 8
            out (PPI_C), a
            in a, (PPI_B)
            and 1
            ld a, 15
            jr z, volume        ; space pressed: full volume
            ld a, 6
volume:     ld c, a
            ld a, 8
            out (PSG_ADDR), a
            ld a, c
            out (PSG_DATA), a
            ld a, b             ; the next bank, 128 to 255
            inc a
            or 80h
            ld (7000h), a
            jr frame
