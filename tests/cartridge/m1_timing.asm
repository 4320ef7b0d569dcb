; Timing check cartridge (16 KB, no mapper): with interrupts off it counts the passes of a
; polling loop of known instructions between two frame flags of the VDP and leaves the count
; after the marker "KIVOM1" in RAM. One pass is IN A,(99h) 11, RLCA 4, JR NC 12 and INC HL 6
; T-states, 33 in all, and four M1 cycles.

RESULT  equ 0C000h

        org 4000h
        db "AB"
        dw start
        dw 0, 0, 0, 0, 0, 0

start:  di
        ld sp, 0F000h
        xor a            ; status register 0 for the reads of port 99h
        out (99h), a
        ld a, 8Fh
        out (99h), a
        in a, (99h)      ; drop a flag that is already up
wait1:  in a, (99h)
        rlca
        jr nc, wait1
        ld hl, 0
count:  inc hl
        in a, (99h)
        rlca
        jr nc, count
        ld (RESULT + 6), hl
        ld hl, marker
        ld de, RESULT
        ld bc, 6
        ldir
done:   jr done

marker: db "KIVOM1"

        ds 8000h - $, 0FFh
