; Sector 0 of a disk that boots a program of its own: the disk ROM loads it to 0C000h and calls
; offset 1Eh, with carry clear (the program returns at once) and then with carry set. The
; program leaves a signature at 0E000h for a RAM dump and prints a line through the BIOS, which
; the VRAM dump shows, then stays.
CHPUT:  equ 00A2h

        org 0C000h
        db 0EBh, 0FEh, 090h     ; a jump to itself, NOP
        db "KIVOBOOT"           ; the OEM name
        dw 512                  ; the 720 KB double-sided geometry (media 0F9h)
        db 2
        dw 1
        db 2
        dw 112
        dw 1440
        db 0F9h
        dw 3
        dw 9
        dw 2
        dw 0

boot:   ret nc
        ld hl, signature
        ld de, 0E000h
        ld bc, 8
        ldir
        ld hl, text
print:  ld a, (hl)
        or a
        jr z, stay
        call CHPUT
        inc hl
        jr print
stay:   jr stay

signature:
        db "KIVODBT!"
text:   db "Booted from drive A", 13, 10, 0

        ds 0C200h - $, 0
