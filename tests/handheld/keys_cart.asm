; A cartridge that watches the whole keyboard and both joystick ports. Once a frame (after the
; frame interrupt) it reads keyboard rows 0 to 10 through the PPI and PSG register 14 with port
; 1 and then port 2 selected by register 15 bit 6, and whenever that picture differs from the
; last one it appends it to a log in RAM: the signature "KIVOKEYS", a 16-bit entry count, six
; spare bytes, then 16-byte entries (rows 0-10, port 1, port 2, three zero bytes).
        ORG     4000h

        DB      "AB"
        DW      Init
        DW      0, 0, 0
        DS      4010h - $

LOG     EQU     0C000h
COUNT   EQU     LOG + 8
ENTRIES EQU     LOG + 16
NOW     EQU     0E000h                  ; the picture of this frame
MAXLOG  EQU     500

Init:   DI
        LD      HL, Signature
        LD      DE, LOG
        LD      BC, 8
        LDIR
        LD      HL, 0
        LD      (COUNT), HL
        LD      HL, NOW                 ; no picture yet: the first one is always logged
        LD      B, 16
Clear:  LD      (HL), 0
        INC     HL
        DJNZ    Clear
        LD      DE, ENTRIES

Frame:  EI
        HALT
        DI
        ; Rows 0 to 10: port C selects the row (keeping its upper bits), port B reads it.
        LD      HL, NOW
        LD      C, 0
Row:    IN      A, (0AAh)
        AND     0F0h
        OR      C
        OUT     (0AAh), A
        IN      A, (0A9h)
        LD      (HL), A
        INC     HL
        INC     C
        LD      A, C
        CP      11
        JR      NZ, Row
        ; Joystick port 1 (register 15 bit 6 = 0), then port 2 (bit 6 = 1).
        LD      A, 15
        OUT     (0A0h), A
        LD      A, 0Fh
        OUT     (0A1h), A
        LD      A, 14
        OUT     (0A0h), A
        IN      A, (0A2h)
        LD      (HL), A
        INC     HL
        LD      A, 15
        OUT     (0A0h), A
        LD      A, 4Fh
        OUT     (0A1h), A
        LD      A, 14
        OUT     (0A0h), A
        IN      A, (0A2h)
        LD      (HL), A
        ; Same as the last entry? Then nothing to log.
        LD      HL, (COUNT)
        LD      A, H
        OR      L
        JR      Z, Append
        PUSH    DE
        LD      HL, -16
        ADD     HL, DE                  ; the last entry
        LD      DE, NOW
        LD      B, 13
Same:   LD      A, (DE)
        CP      (HL)
        JR      NZ, Differs
        INC     HL
        INC     DE
        DJNZ    Same
        POP     DE
        JR      Frame
Differs:
        POP     DE
Append: LD      HL, (COUNT)
        LD      BC, MAXLOG
        OR      A
        SBC     HL, BC
        JR      NC, Frame               ; the log is full
        LD      HL, NOW
        LD      BC, 16
        LDIR
        LD      HL, (COUNT)
        INC     HL
        LD      (COUNT), HL
        JR      Frame

Signature:
        DB      "KIVOKEYS"

        DS      8000h - $, 0FFh
