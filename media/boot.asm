; Boot sector written by the disk format entry (sector 0 of a fresh image).
;
; The disk ROM loads sector 0 to 0C000h and calls offset 01Eh twice: first with carry clear
; (the program returns at once), then with carry set. On the second call it receives
;   DE = a routine that its disk error handler must call,
;   A  = 0 when BASIC may be started instead of MSX-DOS,
;   HL = where to store the address of its disk error handler.
; It then loads the file "MSXDOS  SYS" to 0100h through the BDOS and jumps there.
;
; The header fields from 003h to 01Dh are rewritten by every format; the values below are those
; of a double-sided 720 KB disk (media 0F9h).

BDOS    EQU     0F37Dh
TPA     EQU     0100h
BASIC   EQU     4022h

F_CONIN EQU     07h             ; wait for a key, no echo
F_PRINT EQU     09h             ; print a string ending in "$"
F_OPEN  EQU     0Fh
F_SETDTA EQU    1Ah
F_RDBLK EQU     27h             ; random block read

        ORG     0C000h

        DB      0EBh, 0FEh, 090h        ; JR $ / NOP: never executed
        DB      "Kivodisk"              ; OEM name
        DW      512                     ; bytes per sector
        DB      2                       ; sectors per cluster
        DW      1                       ; reserved sectors
        DB      2                       ; number of FATs
        DW      112                     ; root-directory entries
        DW      1440                    ; total sectors
        DB      0F9h                    ; media descriptor
        DW      3                       ; sectors per FAT
        DW      9                       ; sectors per track
        DW      2                       ; sides
        DW      0                       ; hidden sectors

        IF      $ - 0C01Eh
        .ERROR  boot program must start at offset 01Eh
        ENDIF

Boot:   RET     NC                      ; the first call only probes
        LD      (HandlerCall + 1), DE
        LD      (KeptA + 1), A
        LD      (HL), LOW Handler
        INC     HL
        LD      (HL), HIGH Handler

Retry:  LD      SP, 0F51Fh
        LD      DE, Fcb
        LD      C, F_OPEN
        CALL    BDOS
        INC     A                       ; 0FFh: no such file
        JR      Z, NoSystem
        LD      DE, TPA
        LD      C, F_SETDTA
        CALL    BDOS
        LD      HL, 1
        LD      (Fcb + 14), HL          ; record size: one byte
        LD      HL, 3F00h               ; records to read: all of 0100h-3FFFh
        LD      DE, Fcb
        LD      C, F_RDBLK
        CALL    BDOS
        JP      TPA

        IF      $ - 0C055h
        .ERROR  the error handler must start at offset 055h
        ENDIF

; Disk error handler. With the zero flag clear the error is left to the caller; otherwise the
; routine handed over in DE runs first, then a "not ready" class error (C = 2 or 3) is treated
; like a missing system file, and anything else asks for a retry.
Handler:
        LD      D, A
        RET     NZ
HandlerCall:
        CALL    0                       ; target stored at boot
        LD      A, C
        AND     0FEh
        CP      2
        JR      NZ, Message

NoSystem:
KeptA:  LD      A, 0                    ; the A passed at boot
        OR      A
        JP      Z, BASIC

Message:
        LD      DE, Text
        LD      C, F_PRINT
        CALL    BDOS
        LD      C, F_CONIN
        CALL    BDOS
        JR      Retry

        DS      0C077h - $              ; unused, zero

Text:   DB      "Boot error", 13, 10, "Press any key for retry", 13, 10, "$"

        DS      0C09Dh - $              ; unused, zero

Fcb:    DB      0                       ; default drive
        DB      "MSXDOS  SYS"
        DS      25                      ; rest of the FCB, zero

        DS      0C200h - $              ; the rest of the sector is zero
