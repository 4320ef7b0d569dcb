; State file check cartridge (KONAMI4 mapper): keeps every part of the machine moving so that a
; state saved while it runs differs from the state a little later. Each frame it counts in RAM,
; switches the bank at 0x8000 to the count, copies what that bank holds into RAM, writes a
; byte of VRAM through the data port and changes the border colour.

COUNT   equ 0C000h

        org 4000h
        db "AB"
        dw start
        dw 0, 0, 0, 0, 0, 0

start:  di
        ; Quarter 2 shows this cartridge's slot as well.
        in a, (0A8h)
        ld b, a
        and 0Ch
        rlca
        rlca
        ld c, a
        ld a, b
        and 0CFh
        or c
        out (0A8h), a
        ld sp, 0F000h
        xor a
        ld (COUNT), a
        ei

frame:  halt
        ld a, (COUNT)
        inc a
        ld (COUNT), a
        and 15
        ld (8000h), a    ; bank register of 0x8000-0x9FFF
        ld a, (9FF0h)    ; the bank's own number
        ld (COUNT + 1), a
        ; VRAM address (COUNT) for writing, then one byte.
        ld a, (COUNT)
        out (99h), a
        ld a, 40h
        out (99h), a
        ld a, (COUNT)
        out (98h), a
        ; Border colour in R#7.
        and 0Fh
        out (99h), a
        ld a, 87h
        out (99h), a
        jr frame
