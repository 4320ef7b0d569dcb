; Exercises the trapped disk and cassette entries and the clock, Kanji and printer ports on the
; running machine. Loaded at 0C000h in the main RAM, with the slots set up by the test:
; quarter 0 the main ROM (slot 0), quarter 1 the disk ROM (slot 3-1), quarter 2 slot 0 (nothing
; there: the disk transfers must reach the RAM anyway), quarter 3 the RAM (slot 3-2).
;
; After each call Save appends the registers (F, A, C, B, E, D, L, H) to the record list at
; 0D000h. The parameter blocks go to 0D800h (DSKCHG) and 0D900h (GETDPB).

DSKIO   EQU     4010h
DSKCHG  EQU     4013h
GETDPB  EQU     4016h
CHOICE  EQU     4019h
DSKFMT  EQU     401Ch
DRVOFF  EQU     401Fh
TAPION  EQU     00E1h
TAPIN   EQU     00E4h
TAPIOF  EQU     00E7h
TAPOON  EQU     00EAh
TAPOUT  EQU     00EDh
TAPOOF  EQU     00F0h
RECORDS EQU     0D000h
DONE    EQU     0D7FFh

        ORG     0C000h

        LD      SP, 0F000h
        LD      IX, RECORDS

        ; 0: read sectors 5-6 of drive A to 8000h
        XOR     A                       ; drive A, carry clear: read
        LD      BC, 02F9h
        LD      DE, 5
        LD      HL, 8000h
        CALL    DSKIO
        CALL    Save
        ; 1: write 8000h (what was just read) back as sector 20
        XOR     A
        SCF
        LD      BC, 01F9h
        LD      DE, 20
        LD      HL, 8000h
        CALL    DSKIO
        CALL    Save
        ; 2: three sectors to 0FC00h: only two fit below the top of memory
        XOR     A
        LD      BC, 03F9h
        LD      DE, 5
        LD      HL, 0FC00h
        CALL    DSKIO
        CALL    Save
        ; 3: a drive that does not exist
        LD      A, 2
        LD      BC, 01F9h
        LD      DE, 0
        LD      HL, 8000h
        CALL    DSKIO
        CALL    Save
        ; 4: DSKCHG
        XOR     A
        LD      B, 0FFh
        LD      HL, 0D800h
        CALL    DSKCHG
        CALL    Save
        ; 5: GETDPB
        XOR     A
        LD      HL, 0D900h
        CALL    GETDPB
        CALL    Save
        ; 6: format drive B as a 360 KB disk
        LD      A, 2
        LD      D, 1
        CALL    DSKFMT
        CALL    Save
        ; 7: DRVOFF
        CALL    DRVOFF
        CALL    Save
        ; 8: CHOICE is the disk ROM's own
        CALL    CHOICE
        CALL    Save

        ; 9-10: save a block of three bytes to tape
        CALL    TAPOON
        CALL    Save
        LD      B, 3
        LD      A, 'X'
PutByte: PUSH    BC
        PUSH    AF
        CALL    TAPOUT
        POP     AF
        INC     A
        POP     BC
        DJNZ    PutByte
        CALL    TAPOOF
        CALL    Save
        ; 11-12: the first search fails at the end of the tape and rewinds, the second finds it
        CALL    TAPION
        CALL    Save
        CALL    TAPION
        CALL    Save
        ; 13-15: the bytes come back
        CALL    TAPIN
        CALL    Save
        CALL    TAPIN
        CALL    Save
        CALL    TAPIN
        CALL    Save
        CALL    TAPIOF

        ; 16: clock: block 2 register 6 = 3Ah, then the time: hours tens, year tens
        LD      A, 13
        OUT     (0B4h), A
        LD      A, 2
        OUT     (0B5h), A
        LD      A, 6
        OUT     (0B4h), A
        LD      A, 3Ah
        OUT     (0B5h), A
        IN      A, (0B5h)
        LD      B, A
        LD      A, 13
        OUT     (0B4h), A
        XOR     A
        OUT     (0B5h), A
        LD      A, 5
        OUT     (0B4h), A
        IN      A, (0B5h)
        LD      C, A
        LD      A, 12
        OUT     (0B4h), A
        IN      A, (0B5h)
        LD      D, A
        CALL    Save
        ; 17: Kanji: character 1020h, its first two bytes
        LD      A, 1
        OUT     (0D8h), A
        LD      A, 2
        OUT     (0D9h), A
        IN      A, (0D9h)
        LD      B, A
        IN      A, (0D9h)
        LD      C, A
        IN      A, (0D8h)
        LD      D, A
        CALL    Save

        ; An entry that nothing owns
Stray:  DB      0EDh, 0FEh

        LD      A, 0A5h
        LD      (DONE), A
        DI
        HALT

Save:   PUSH    AF
        LD      (IX+2), C
        LD      (IX+3), B
        LD      (IX+4), E
        LD      (IX+5), D
        LD      (IX+6), L
        LD      (IX+7), H
        POP     BC
        LD      (IX+0), C
        LD      (IX+1), B
        LD      BC, 8
        ADD     IX, BC
        RET
