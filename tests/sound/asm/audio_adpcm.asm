; A 16 KB cartridge that exercises MSX-AUDIO's ADPCM unit through the ports and
; leaves its findings in RAM after the signature "KIVOAUD!":
;   +0  the status port right after start-up
;   +1  +2  the two reads of register 0x0F that follow a register write
;   +3  the number of bytes read back that differ from those written
;   +4  the status while a one-shot playback runs
;   +5  the status once that playback has ended (end flag, bit 4)
;   +6  1 when the end flag never came (the wait timed out)
; Then it plays the same sample looped at delta-N 2000h and spins.
;
; The sample is 32 bytes, 64 nibbles: 32 of nibble 3 (up by 7/8 of the step
; size, which stays at its floor) and 32 of nibble 11 (down likewise), a
; triangle of one period per pass. Looped at delta-N 2000h the decoder runs at
; 2000h / 10000h x 3579545 / 72 nibbles per second, one period per 64.

AUDIO_ADDR: equ 0C0h
AUDIO_DATA: equ 0C1h
RESULT:     equ 0E000h
LENGTH:     equ 32

            org 4000h
            db "AB"
            dw init
            dw 0, 0, 0, 0, 0, 0

init:       di
            ld hl, signature
            ld de, RESULT
            ld bc, 8
            ldir
            ld ix, RESULT + 8
            ld (ix + 6), 0
            in a, (AUDIO_ADDR)
            ld (ix + 0), a

            ; Sample memory from address 0 to the end of unit 7 (byte 31).
            ld a, 09h
            ld e, 0
            call write
            ld a, 0Ah
            call write
            ld a, 0Bh
            ld e, LENGTH / 4 - 1
            call write
            ld a, 0Ch
            ld e, 0
            call write
            ld hl, sample
            ld b, LENGTH
store:      ld a, 0Fh
            ld e, (hl)
            call write
            inc hl
            djnz store

            ; Back to the start: the read position follows, after two dummy reads.
            ld a, 09h
            ld e, 0
            call write
            ld a, 0Fh
            out (AUDIO_ADDR), a
            in a, (AUDIO_DATA)
            ld (ix + 1), a
            in a, (AUDIO_DATA)
            ld (ix + 2), a
            ld hl, sample
            ld b, LENGTH
            ld c, 0
compare:    in a, (AUDIO_DATA)
            cp (hl)
            jr z, same
            inc c
same:       inc hl
            djnz compare
            ld (ix + 3), c

            ; One pass at the fastest rate, full volume, then wait for the end.
            ld a, 12h
            ld e, 0FFh
            call write
            ld a, 10h
            ld e, 0FFh
            call write
            ld a, 11h
            call write
            ld a, 07h
            ld e, 80h
            call write
            in a, (AUDIO_ADDR)
            ld (ix + 4), a
            ld d, 40                ; 40 x 65536 polls: several seconds
            ld bc, 0
wait:       in a, (AUDIO_ADDR)
            bit 4, a
            jr nz, ended
            dec bc
            ld a, b
            or c
            jr nz, wait
            dec d
            jr nz, wait
            ld (ix + 6), 1
ended:      ld (ix + 5), a

            ; The same sample looped at delta-N 2000h.
            ld a, 10h
            ld e, 00h
            call write
            ld a, 11h
            ld e, 20h
            call write
            ld a, 07h
            ld e, 90h
            call write
spin:       jr spin

; Register A gets the value E.
write:      out (AUDIO_ADDR), a
            ld a, e
            out (AUDIO_DATA), a
            ret

signature:  db "KIVOAUD!"
sample:     ds LENGTH / 2, 33h
            ds LENGTH / 2, 0BBh

            ds 8000h - $, 0FFh
