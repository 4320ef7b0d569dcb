; A stand-in system ROM (32 KB, slot 0) that exercises the machine from the CPU's side:
; PPI slot selection, the secondary slot register, RAM writes, the VDP data port and the
; frame and line interrupts. Results are left in RAM at 0xC000 (mapper page 0 in quarter 3):
;   C000  the byte read at 0xFFFF after selecting subslot 2 for quarters 2 and 3 (0x5F)
;   C001  16-bit count of frame interrupts taken (S#0 bit 7 seen)
;   C003  the byte read back from VRAM 0x0001 through the data port ('I')
;   C005  16-bit count of line interrupts taken (S#1 bit 0 seen)
; and "KIVO" is written to VRAM 0x0000.

        org     0x0000
        di
        jp      start

        org     0x0038
irq:    push    af
        push    hl
        ld      a, 1            ; R#15 = 1: read S#1, which acknowledges the line interrupt
        out     (0x99), a
        ld      a, 0x8F
        out     (0x99), a
        in      a, (0x99)
        rrca
        jr      nc, nofh
        ld      hl, (0xC005)
        inc     hl
        ld      (0xC005), hl
nofh:   xor     a               ; R#15 = 0: read S#0, which acknowledges the frame interrupt
        out     (0x99), a
        ld      a, 0x8F
        out     (0x99), a
        in      a, (0x99)
        rlca
        jr      nc, nof
        ld      hl, (0xC001)
        inc     hl
        ld      (0xC001), hl
nof:    pop     hl
        pop     af
        ei
        ret

        org     0x0100
start:  ld      a, 0x82         ; PPI: A output, B input, C output
        out     (0xAB), a
        ld      a, 0xF0         ; quarters 0-1 slot 0 (this ROM), 2-3 slot 3
        out     (0xA8), a
        ld      a, 0xA0         ; slot 3: quarters 2-3 subslot 2 (RAM)
        ld      (0xFFFF), a
        ld      sp, 0xF000
        ld      a, (0xFFFF)
        ld      (0xC000), a
        ld      hl, 0
        ld      (0xC001), hl
        ld      (0xC005), hl

        xor     a               ; VRAM address 0 for writing
        out     (0x99), a
        ld      a, 0x40
        out     (0x99), a
        ld      hl, text
        ld      bc, 0x0498      ; 4 bytes to port 0x98
        otir
        ld      a, 1            ; VRAM address 1 for reading
        out     (0x99), a
        xor     a
        out     (0x99), a
        in      a, (0x98)
        ld      (0xC003), a

        ld      a, 0x20         ; R#1: frame interrupt on
        out     (0x99), a
        ld      a, 0x81
        out     (0x99), a
        ld      a, 100          ; R#19: line interrupt two lines after line 100
        out     (0x99), a
        ld      a, 0x93
        out     (0x99), a
        ld      a, 0x10         ; R#0: line interrupt on
        out     (0x99), a
        ld      a, 0x80
        out     (0x99), a
        im      1
        ei
wait:   halt
        jr      wait

text:   db      "KIVO"

        org     0x7FFF
        db      0
