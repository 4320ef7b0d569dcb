; A stand-in for a disk ROM: 16 KB with the "AB" header and the disk entry jump table. Every
; entry answers A = 77h with carry set unless start-up planted its trap over it, so a test can
; tell patched entries from untouched ones.

        ORG     4000h

        DB      "AB"
        DW      0, 0, 0, 0              ; no INIT, STATEMENT, DEVICE or TEXT
        DS      4010h - $

        JP      Untouched               ; 4010h DSKIO
        JP      Untouched               ; 4013h DSKCHG
        JP      Untouched               ; 4016h GETDPB
        JP      Untouched               ; 4019h CHOICE (never trapped)
        JP      Untouched               ; 401Ch DSKFMT
        JP      Untouched               ; 401Fh DRVOFF

Untouched:
        LD      A, 77h
        SCF
        RET

        DS      8000h - $, 0FFh
