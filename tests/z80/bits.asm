; CB rotates, shifts (SLL included), BIT, SET and RES on registers and (HL), and the
; ED group: IN/OUT, RRD/RLD, LD A,I, the block moves, compares, inputs and outputs with
; their repeating forms, and the undefined ED forms as no-operations.
; kivo-cpm's ports read 0xFF and ignore writes.
        org 0x0100
        include "check.inc"
        ld sp,(6)

        ld b,0x80
        SETAF 0x0000
        sll b
        CHKHLAF 0x0000, 0x0001, "sll flags"
        ld a,b
        ld h,a
        ld l,0
        CHKHL 0x0100, "sll b value"
        ld c,0x80
        SETAF 0x0028
        rlc c
        push bc
        CHKAF 0x0001, "rlc c"
        pop hl
        CHKHL 0x0101, "rlc c value"
        ld de,0x0100
        SETAF 0x0000
        rrc d
        push de
        CHKAF 0x0081, "rrc d"
        pop hl
        CHKHL 0x8000, "rrc d value"
        ld de,0x0000
        SETAF 0x0001
        rl e
        push de
        CHKAF 0x0000, "rl e"
        pop hl
        CHKHL 0x0001, "rl e value"
        ld hl,0x0100
        SETAF 0x0000
        rr h
        CHKHLAF 0x0000, 0x0045, "rr h"
        ld hl,0x00C0
        SETAF 0x0000
        sla l
        CHKHLAF 0x0080, 0x0081, "sla l"
        SETAF 0x8100
        sra a
        CHKAF 0xC085, "sra a"
        ld hl,value
        ld (hl),0x01
        SETAF 0x00FF
        srl (hl)
        CHKAF 0x0045, "srl (hl)"
        CHKM value, 0x00, "srl (hl) value"
        ld hl,value
        ld (hl),0x81
        SETAF 0x0001
        rr (hl)
        CHKM value, 0xC0, "rr (hl) value"

        SETAF 0x8000
        bit 7,a
        CHKAF 0x8090, "bit 7 a"
        SETAF 0x8001
        bit 7,a
        CHKAF 0x8091, "bit 7 a c"
        SETAF 0x00FE
        bit 0,a
        CHKAF 0x0054, "bit 0 a"
        ; BIT on each register reads that register: B..L each hold one bit that no other
        ; register (nor A = 0) has
BITREG  MACRO bitno, regname, want, name
        ld bc,0x0102
        ld de,0x0408
        ld hl,0x1020
        SETAF 0x0000
        bit bitno,regname
        CHKAF want, name
        ENDM
        BITREG 0, b, 0x0010, "bit 0 b"
        BITREG 1, c, 0x0010, "bit 1 c"
        BITREG 2, d, 0x0010, "bit 2 d"
        BITREG 3, e, 0x0018, "bit 3 e"
        BITREG 4, h, 0x0010, "bit 4 h"
        BITREG 5, l, 0x0030, "bit 5 l"
        BITREG 0, c, 0x0054, "bit 0 c"
        ld b,0x80
        SETAF 0x0001
        bit 7,b
        CHKAF 0x0091, "bit 7 b c"
        ld hl,value
        ld (hl),0x08
        SETAF 0x00FF
        bit 3,(hl)
        CHKAF 0x0019, "bit 3 (hl)"
        ld hl,value
        ld (hl),0x00
        set 7,(hl)
        set 0,(hl)
        res 0,(hl)
        CHKM value, 0x80, "set res (hl)"
        ld b,0xFF
        res 3,b
        ld c,0
        set 6,c
        CHKRR bc, 0xF740, "set res regs"

        ; ED group
        SETAF 0x0001
        ld bc,0x0010
        in a,(c)
        CHKAF 0xFFAD, "in a (c)"
        SETAF 0x1200
        db 0xED, 0x70           ; IN F,(C)
        CHKAF 0x12AC, "in f (c)"
        SETAF 0x1200
        in a,(0x10)
        CHKAF 0xFF00, "in a (n)"
        ld hl,value
        ld (hl),0x34
        SETAF 0x1201
        rrd
        CHKAF 0x1405, "rrd"
        CHKM value, 0x23, "rrd mem"
        ld hl,value
        ld (hl),0x34
        SETAF 0x1200
        rld
        CHKAF 0x1300, "rld"
        CHKM value, 0x42, "rld mem"
        ld a,0x80
        ld i,a
        SETAF 0x00FF
        ld a,i
        CHKAF 0x8081, "ld a i"
        ld a,0x55
        ld r,a
        SETAF 0x0000
        ld i,a
        ld a,i
        CHKAF 0x0040, "ld r a no-op"

        ; block moves
        ld hl,src
        ld de,dst
        ld bc,2
        SETAF 0x00FF
        ldi
        CHKHLAF src+1, 0x00C5, "ldi"
        CHKRR de, dst+1, "ldi de"
        CHKRR bc, 1, "ldi bc"
        ld hl,src+4
        ld de,dst+4
        ld bc,1
        SETAF 0x0000
        ldd
        CHKHLAF src+3, 0x0000, "ldd"
        CHKM dst+4, 0x15, "ldd byte"
        ld hl,src
        ld de,dst
        ld bc,5
        SETAF 0x00FF
        ldir
        CHKHLAF src+5, 0x00C1, "ldir"
        CHKRR bc, 0, "ldir bc"
        CHKM dst+3, 0x14, "ldir byte"
        ld hl,dst+4
        ld de,dst+5
        ld bc,3
        SETAF 0x0000
        lddr
        CHKRR de, dst+2, "lddr de"
        CHKM dst+5, 0x15, "lddr 5"
        CHKM dst+3, 0x13, "lddr 3"

        ; compares
        ld hl,src
        ld bc,2
        SETAF 0x1101
        cpi
        CHKHLAF src+1, 0x1147, "cpi"
        ld hl,src
        ld bc,5
        SETAF 0x1300
        cpir
        CHKHLAF src+3, 0x1346, "cpir match"
        CHKRR bc, 2, "cpir bc"
        ld hl,src
        ld bc,3
        SETAF 0xFF00
        cpir
        CHKHLAF src+3, 0xFF8A, "cpir no match"
        CHKRR bc, 0, "cpir no match bc"
        ld hl,src+4
        ld bc,5
        SETAF 0x1100
        cpdr
        CHKHLAF src-1, 0x1142, "cpdr match last"
        ld hl,src+4
        ld bc,2
        SETAF 0x1100
        cpd
        CHKHLAF src+3, 0x11BE, "cpd"

        ; port blocks
        ld hl,dst
        ld bc,0x0310
        SETAF 0x0000
        inir
        CHKHLAF dst+3, 0x0057, "inir"
        CHKM dst+2, 0xFF, "inir byte"
        ld hl,dst
        ld bc,0x0110
        ini
        CHKF 0x0057, "ini last"
        ld hl,dst
        ld bc,0x0210
        ind
        CHKHL dst-1, "ind"
        CHKF 0x0013, "ind f"
        ld hl,outsrc
        ld bc,0x0210
        otir
        CHKHL outsrc+2, "otir hl"
        CHKF 0x0053, "otir h c"
        ld hl,outsrc
        ld bc,0x0110
        outi
        CHKF 0x0040, "outi"
        ld hl,outsrc+1
        ld bc,0x0210
        outd
        CHKF 0x0017, "outd h c"
        ld bc,0x0110
        ld a,0x42
        out (c),a
        out (0x10),a

        ; ED mirrors, and the undefined ED forms do nothing
        SETAF 0x0500
        db 0xED, 0x4C           ; NEG at a mirror
        CHKAF 0xFBBB, "neg mirror"
        SETAF 0x0500
        db 0xED, 0x77
        db 0xED, 0x00
        db 0xED, 0x80
        db 0xED, 0xBC
        CHKAF 0x0500, "ed no-ops"
        SETAF 0x0500
        db 0xED, 0xED, 0x3C     ; ED ED is one no-operation: then INC A
        CHKAF 0x0600, "ed ed inc a"

        jp finish

value:  db 0
src:    db 0x11, 0x12, 0x13, 0x14, 0x15
dst:    ds 8
        org 0x2080
outsrc: db 0x01, 0xFF
        include "checker.inc"
