; A cartridge that reads the clock chip's time block as soon as the BIOS starts it, and leaves
; a signature followed by the 13 digits in RAM at 0E000h for a RAM dump to find.
        ORG     4000h

        DB      "AB"
        DW      Init
        DW      0, 0, 0
        DS      4010h - $

Init:   DI
        LD      HL, Signature
        LD      DE, 0E000h
        LD      BC, 8
        LDIR
        LD      A, 13
        OUT     (0B4h), A
        XOR     A
        OUT     (0B5h), A               ; block 0: the time
        LD      B, 13
        LD      C, 0
Digit:  LD      A, C
        OUT     (0B4h), A
        IN      A, (0B5h)
        LD      (DE), A
        INC     DE
        INC     C
        DJNZ    Digit
Stay:   JR      Stay

Signature:
        DB      "KIVOCLK!"

        DS      8000h - $, 0FFh
