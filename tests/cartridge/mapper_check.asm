; Mapper check cartridge: block 0 of a mega-ROM whose other blocks are filled with their own
; block number (and whose byte 0x1FF0 of every block, block 0 included, holds that number).
;
; The BIOS starts it through the "AB" header. It selects its own slot in 0x8000-0xBFFF too,
; copies the check loop and the table of checks into RAM (the loop may switch away the page it
; came from) and runs each check: write a value to an address, read a byte back, and note what
; was read next to what was expected. The notes land in RAM after the signature "KIVOCART":
;   count, then (read, expected) per check, then 0xD0 once all checks ran.
;
; TYPE selects the table: the mapper type number (0-6), or 7 for an image without mapper whose
; pages 0x4000, 0x6000, 0x8000, 0xA000 show the blocks E0, E1, E2, E3 and stay so whatever is
; written. RUN2 = 1 selects the Game Master 2 check of the SRAM kept from a previous run.

RESULTS equ 0C800h ; count byte; the signature stands just before it
RAMCODE equ 0C100h

        org 4000h
        db "AB"
        dw start
        dw 0, 0, 0, 0, 0, 0

start:  di
        ; Quarter 2 shows this cartridge's slot as well (slots 1 and 2 are not expanded).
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

        ld hl, signature
        ld de, RESULTS - 8
        ld bc, 8
        ldir
        ld a, (table)
        ld (de), a
        inc de
        push de
        ld hl, ramcode
        ld de, RAMCODE
        ld bc, ramend - ramcode
        ldir
        pop de
        ld ix, RAMCODE + (table - ramcode)
        jp RAMCODE

signature:
        db "KIVOCART"

; Runs from RAM, so only relative jumps. IX = table, DE = where the notes go.
ramcode:
        ld b, (ix + 0)
        inc ix
check:  ld l, (ix + 0)
        ld h, (ix + 1)
        ld a, (ix + 2)
        ld (hl), a
        ld l, (ix + 3)
        ld h, (ix + 4)
        ld a, (hl)
        ld (de), a
        inc de
        ld a, (ix + 5)
        ld (de), a
        inc de
        inc ix
        inc ix
        inc ix
        inc ix
        inc ix
        inc ix
        djnz check
        ld a, 0D0h
        ld (de), a
stop:   jr stop

; Checks: write address, value, read address, expected byte. Writes to 0x0000 reach the main
; ROM and change nothing.
table:
 if TYPE = 0
        db 9
        dw 0000h  ; the BIOS's search for RAM writes 0x8000-0xBFFF, which switches there
        db 0
        dw 5FF0h
        db 0
        dw 0000h
        db 0
        dw 7FF0h
        db 1
        dw 6000h
        db 5
        dw 7FF0h
        db 5
        dw 8000h
        db 6
        dw 9FF0h
        db 6
        dw 0A000h
        db 7
        dw 0BFF0h
        db 7
        dw 4000h
        db 3
        dw 5FF0h
        db 3
        dw 9800h  ; the SCC window is no bank register
        db 9
        dw 9FF0h
        db 6
        dw 0BFFFh ; masked to the 16 blocks
        db 1Fh
        dw 0BFF0h
        db 15
        dw 0BFFFh
        db 1Fh
        dw 0BFF0h
        db 15
 endif
 if TYPE = 1
        db 6
        dw 0000h  ; start banks: the first and the last 16 KB
        db 0
        dw 7FF0h
        db 1
        dw 0000h
        db 0
        dw 5FF0h
        db 0
        dw 8000h
        db 3
        dw 9FF0h
        db 6
        dw 0A000h
        db 3
        dw 0BFF0h
        db 7
        dw 4000h
        db 2
        dw 5FF0h
        db 4
        dw 7FFFh
        db 2
        dw 7FF0h
        db 5
 endif
 if TYPE = 2
        db 7
        dw 5000h
        db 4
        dw 5FF0h
        db 4
        dw 7000h
        db 5
        dw 7FF0h
        db 5
        dw 9000h
        db 6
        dw 9FF0h
        db 6
        dw 0B000h
        db 7
        dw 0BFF0h
        db 7
        dw 5001h
        db 9
        dw 5FF0h
        db 4
        dw 9800h
        db 9
        dw 9FF0h
        db 6
        dw 6000h
        db 9
        dw 7FF0h
        db 5
 endif
 if TYPE = 3
        db 6
        dw 4000h  ; no register: 0x4000 stays on block 0
        db 9
        dw 5FF0h
        db 0
        dw 6000h
        db 3
        dw 7FF0h
        db 3
        dw 8000h
        db 4
        dw 9FF0h
        db 4
        dw 0A000h
        db 5
        dw 0BFF0h
        db 5
        dw 6001h
        db 9
        dw 7FF0h
        db 3
        dw 5000h
        db 9
        dw 5FF0h
        db 0
 endif
 if TYPE = 4
        db 6
        dw 6000h
        db 4
        dw 5FF0h
        db 4
        dw 6800h
        db 5
        dw 7FF0h
        db 5
        dw 7000h
        db 6
        dw 9FF0h
        db 6
        dw 7FFFh
        db 7
        dw 0BFF0h
        db 7
        dw 8000h
        db 9
        dw 9FF0h
        db 6
        dw 5FFFh
        db 9
        dw 5FF0h
        db 4
 endif
 if TYPE = 5
        db 6
        dw 6000h
        db 2
        dw 5FF0h
        db 4
        dw 0000h
        db 0
        dw 7FF0h
        db 5
        dw 7000h
        db 3
        dw 9FF0h
        db 6
        dw 0000h
        db 0
        dw 0BFF0h
        db 7
        dw 77FFh
        db 1
        dw 9FF0h
        db 2
        dw 8000h
        db 5
        dw 9FF0h
        db 2
 endif
 if TYPE = 6
  if RUN2 = 0
        db 11
        dw 6000h
        db 3
        dw 7FF0h
        db 3
        dw 8000h
        db 4
        dw 9FF0h
        db 4
        dw 0A000h
        db 5
        dw 0BFF0h
        db 5
        dw 0A000h ; SRAM bank 1, as never written
        db 30h
        dw 0A010h
        db 0FFh
        dw 0B010h ; written through the upper window
        db 5Ah
        dw 0A010h
        db 5Ah
        dw 0000h
        db 0
        dw 0B010h
        db 5Ah
        dw 0B850h ; the SCC window of other cartridges is SRAM here
        db 66h
        dw 0A850h
        db 66h
        dw 8000h  ; SRAM bank 0 through another register
        db 10h
        dw 0A010h
        db 0FFh
        dw 0BFFFh
        db 0A5h
        dw 0AFFFh
        db 0A5h
        dw 0A000h ; ROM again
        db 5
        dw 0BFF0h
        db 5
        dw 0B010h ; writes nothing now
        db 77h
        dw 0BFF0h
        db 5
  else
        db 3
        dw 0A000h ; the SRAM kept from the previous run
        db 30h
        dw 0A010h
        db 5Ah
        dw 8000h
        db 10h
        dw 0AFFFh
        db 0A5h
        dw 0A000h
        db 6
        dw 0BFF0h
        db 6
  endif
 endif
 if TYPE = 7
        db 5
        dw 0000h
        db 0
        dw 5FF0h
        db E0
        dw 6000h
        db 5
        dw 7FF0h
        db E1
        dw 8000h
        db 3
        dw 9FF0h
        db E2
        dw 0A000h
        db 3
        dw 0BFF0h
        db E3
        dw 9800h
        db 1
        dw 9FF0h
        db E2
 endif
ramend:

; Never run: bank register stores typical of each mapper, which start-up's guess counts.
hints:
 if TYPE = 2
        ld (5000h), a
        ld (7000h), a
        ld (9000h), a
        ld (0B000h), a
 endif
 if TYPE = 3
        ld (6000h), a
        ld (8000h), a
        ld (0A000h), a
 endif
 if TYPE = 4
        ld (6000h), a
        ld (6800h), a
        ld (7000h), a
        ld (7800h), a
 endif
 if TYPE = 5
        ld (6000h), a
        ld (7000h), a
        ld (77FFh), a
 endif
        ret
