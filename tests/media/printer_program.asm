; Prints "AB", CR, LF through the BIOS entry LPTOUT (00A5h), as MSX software does.
LPTOUT  EQU     00A5h

        ORG     0C000h

        LD      SP, 0F000h
        ; The BIOS calls its hooks on the way; nobody has booted the machine, so make every
        ; hook a plain RET as the BIOS's own start-up would.
        LD      HL, 0FD9Ah
        LD      DE, 0FD9Bh
        LD      BC, 0FFCAh - 0FD9Ah - 1
        LD      (HL), 0C9h
        LDIR
        LD      HL, Text
Next:   LD      A, (HL)
        OR      A
        JR      Z, Direct
        PUSH    HL
        CALL    LPTOUT
        POP     HL
        INC     HL
        JR      Next

; Then the same bytes straight to the ports, the way the BIOS drives them: wait until the
; printer is ready, put the byte on the data port, pulse the strobe.
Direct: LD      HL, Text
Byte:   LD      A, (HL)
        OR      A
        JR      Z, Done
Busy:   IN      A, (90h)
        AND     2
        JR      NZ, Busy
        LD      A, (HL)
        OUT     (91h), A
        XOR     A
        OUT     (90h), A                ; strobe low
        DEC     A
        OUT     (90h), A                ; strobe high
        INC     HL
        JR      Byte

Done:   LD      A, 0A5h
        LD      (0D7FFh), A
        DI
        HALT

Text:   DB      "AB", 13, 10, 0
