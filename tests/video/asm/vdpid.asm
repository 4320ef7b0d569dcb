; Tells the video chip apart the way MSX software does, and leaves the findings in RAM:
;  E000  VRAM byte 0 after writing 0xAA there and 0x55 at 0x4000 (R#14 = 1, address 0): a
;        V9938 or V9958 keeps 0xAA, a TMS9918A (14-bit address, no R#14) shows 0x55;
;  E001  the status byte read with R#15 = 1: S#1 on a V9938 (identification bits 1-5 = 0) or
;        V9958 (= 2), S#0 on a TMS9918A;
;  E002  0x5A once done.
        include "header.inc"
Main:   ld hl, 0
        call SetWrite16
        ld a, 0xAA
        out (0x98), a
        ld a, 1                 ; R#14 = 1 (R#6 on a TMS9918A)
        ld e, 14
        call WrReg
        ld hl, 0
        call SetWrite16
        ld a, 0x55
        out (0x98), a
        xor a
        ld e, 14
        call WrReg
        ld a, 0                 ; read from address 0
        out (0x99), a
        out (0x99), a
        in a, (0x98)
        ld (0xE000), a
        ld a, 1                 ; R#15 = 1 (R#7 on a TMS9918A)
        ld e, 15
        call WrReg
        in a, (0x99)
        ld (0xE001), a
        xor a
        ld e, 15
        call WrReg
        ld a, 0x5A
        ld (0xE002), a
        ret
        include "footer.inc"
