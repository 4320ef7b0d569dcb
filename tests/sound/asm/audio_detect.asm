; A 16 KB cartridge that looks for MSX-AUDIO the way homebrew sound libraries do, and leaves its
; findings in RAM after the signature "KIVODET!":
;   +0  1 when the status port answered like a chip at rest ((status | 06h) = 06h), else 0
;   +1  the status that it read
;   +2  the number of sample bytes whose buffer-ready wait timed out (a memory write with
;       register 07h at 60h, waiting for bit 3 before each byte)
;   +3  the status once the transfer is over and the flags are reset through register 04h
;   +4  1 when the chip is found again then, else 0

AUDIO_ADDR: equ 0C0h
AUDIO_DATA: equ 0C1h
RESULT:     equ 0E000h
LENGTH:     equ 16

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
            call detect
            ld (ix + 0), a
            ld (ix + 1), b

            ; Sample memory from address 0, set up for a memory write, then each byte after the
            ; buffer is ready.
            ld hl, setup
            ld b, (setup_end - setup) / 2
            call list
            ld (ix + 2), 0
            ld b, LENGTH
store:      ld de, 1000
ready:      in a, (AUDIO_ADDR)
            bit 3, a
            jr nz, go
            dec de
            ld a, d
            or e
            jr nz, ready
            inc (ix + 2)
go:         ld a, 0Fh
            out (AUDIO_ADDR), a
            ld a, b
            out (AUDIO_DATA), a
            djnz store

            ; The transfer over, the flags reset: the chip is at rest again.
            ld hl, done
            ld b, (done_end - done) / 2
            call list
            call detect
            ld (ix + 4), a
            ld (ix + 3), b
spin:       jr spin

; A = 1 when the status port answers like a chip at rest, else 0; B = the status read.
detect:     in a, (AUDIO_ADDR)
            ld b, a
            or 06h
            cp 06h
            ld a, 1
            ret z
            xor a
            ret

list:       ld a, (hl)
            out (AUDIO_ADDR), a
            inc hl
            ld a, (hl)
            out (AUDIO_DATA), a
            inc hl
            djnz list
            ret

setup:      db 04h, 80h             ; flags reset
            db 09h, 00h, 0Ah, 00h   ; start 0
            db 0Bh, 0FFh, 0Ch, 00h  ; end 1023
            db 07h, 60h             ; record into memory: the CPU writes the bytes
setup_end:
done:       db 07h, 00h
            db 04h, 80h
done_end:

signature:  db "KIVODET!"

            ds 8000h - $, 0FFh
