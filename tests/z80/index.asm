; IX and IY: loads, (IX+d) operands with the real H and L, the IXh/IXl/IYh/IYl forms,
; DD CB / FD CB with the BIT aliases and the non-existent copying forms, the prefix rules
; (DD DD, DD FD, DD ED, prefixed opcodes that the prefix does not change); then loads,
; exchanges, the stack, jumps, calls, returns and RST.
        org 0x0100
        include "check.inc"
        ld sp,(6)

        ld ix,area
        ld (ix+2),0x5A
        ld a,(ix+2)
        ld l,a
        ld h,0
        CHKHL 0x005A, "ld (ix+d) n"
        ld ix,area+4
        ld (ix-1),0x33
        CHKM area+3, 0x33, "ix negative d"
        ld iy,area
        ld b,0x44
        ld (iy+5),b
        ld c,(iy+5)
        CHKRR bc, 0x4444, "iy load store"
        ld ix,area
        ld (ix+0),0x7F
        SETAF 0x0001
        inc (ix+0)
        CHKAF 0x0095, "inc (ix+d)"
        CHKM area, 0x80, "inc (ix+d) value"
        ld hl,0x1234
        ld ix,area
        ld (ix+1),0x99
        ld h,(ix+1)             ; the real H
        CHKHL 0x9934, "ld h (ix+d)"
        ld ix,area
        ld hl,0x5678
        ld (ix+6),l             ; the real L
        CHKM area+6, 0x78, "ld (ix+d) l"
        ld ix,area
        ld (ix+7),0x10
        SETAF 0x0500
        add a,(ix+7)
        CHKAF 0x1500, "add a (ix+d)"
        ld ix,0x1000
        ld bc,0x0234
        add ix,bc
        CHKRR ix, 0x1234, "add ix bc"
        ld ix,0x8000
        SETAF 0x0000
        add ix,ix
        CHKAF 0x0001, "add ix ix flags"
        CHKRR ix, 0x0000, "add ix ix"
        ld iy,0x1000
        ld sp,0x0100
        add iy,sp
        ld sp,(6)
        CHKRR iy, 0x1100, "add iy sp"

        ; index halves
        ld ix,0x1234
        db 0xDD, 0x26, 0xAB     ; LD IXh,n
        db 0xDD, 0x2E, 0xCD     ; LD IXl,n
        CHKRR ix, 0xABCD, "ld ixh ixl n"
        ld hl,0x0000
        db 0xDD, 0x7C           ; LD A,IXh
        ld l,a
        CHKHL 0x00AB, "ld a ixh"
        ld iy,0x0102
        ld b,0x77
        db 0xFD, 0x68           ; LD IYl,B
        db 0xFD, 0x24           ; INC IYh
        CHKRR iy, 0x0277, "iy halves"
        ld ix,0x7F05
        SETAF 0x1000
        db 0xDD, 0x85           ; ADD A,IXl
        CHKAF 0x1500, "add a ixl"
        SETAF 0x0000
        db 0xDD, 0x24           ; INC IXh
        CHKAF 0x0094, "inc ixh flags"
        CHKRR ix, 0x8005, "inc ixh"
        ld ix,0x1122
        db 0xDD, 0x65           ; LD IXh,IXl
        CHKRR ix, 0x2222, "ld ixh ixl"
        ld hl,0x3344
        ld ix,0x0000
        db 0xDD, 0xEB           ; EX DE,HL on the real HL
        CHKRR de, 0x3344, "dd ex de hl"

        ; DD CB / FD CB
        ld ix,area
        ld (ix+3),0x81
        SETAF 0x0000
        rlc (ix+3)
        CHKAF 0x0005, "rlc (ix+d)"
        CHKM area+3, 0x03, "rlc (ix+d) value"
        ld iy,area
        ld (iy+4),0x00
        set 6,(iy+4)
        res 6,(iy+4)
        set 1,(iy+4)
        CHKM area+4, 0x02, "set res (iy+d)"
        ld ix,area
        ld (ix+4),0x80
        SETAF 0x0001
        bit 7,(ix+4)
        CHKAF 0x0091, "bit 7 (ix+d)"
        SETAF 0x00FE
        db 0xDD, 0xCB, 0x04, 0x42 ; BIT 0,(IX+4) under another register code
        CHKAF 0x0054, "bit alias"
        ld ix,area
        ld (ix+5),0x01
        SETAF 0x7700
        db 0xDD, 0xCB, 0x05, 0x07 ; RLC (IX+5),A: the result in memory and in A
        db 0xDD, 0xCB, 0x05, 0xC7 ; SET 0,(IX+5),A
        CHKAF 0x0300, "dd cb copy forms af"
        CHKM area+5, 0x03, "dd cb copy forms mem"
        ld ix,area
        ld (ix+6),0x02
        SETAF 0x0000
        db 0xFD, 0xCB, 0x06, 0x36 ; SLL on (IY+6): IY still points at area
        CHKM area+6, 0x05, "sll (iy+d)"

        ; prefix rules
        ld ix,0
        ld iy,0
        db 0xDD, 0xDD, 0x21, 0x34, 0x12 ; LD IX,nn with a dropped DD
        CHKRR ix, 0x1234, "dd dd"
        db 0xDD, 0xFD, 0x21, 0x78, 0x56 ; LD IY,nn
        CHKRR iy, 0x5678, "dd fd iy"
        CHKRR ix, 0x1234, "dd fd ix"
        SETAF 0x0100
        db 0xDD, 0xED, 0x44     ; DD before ED is dropped: NEG
        CHKAF 0xFFBB, "dd ed"
        db 0xDD, 0x3E, 0x42     ; LD A,n under the prefix
        db 0xDD, 0x00           ; NOP under the prefix
        ld l,a
        ld h,0
        CHKHL 0x0042, "dd ld a n"

        ; index stack and jumps
        ld ix,0xBEEF
        push ix
        pop iy
        CHKRR iy, 0xBEEF, "push ix pop iy"
        ld hl,0x1111
        push hl
        ld ix,0x2222
        ex (sp),ix
        pop hl
        CHKHL 0x2222, "ex (sp) ix stack"
        CHKRR ix, 0x1111, "ex (sp) ix"
        ld ix,jpix
        jp (ix)
        CHKHL 0xFFFF, "jp (ix) missed"
jpix:   ld iy,0x3000
        ld hl,0
        add hl,sp
        ld sp,iy
        ld ix,0
        add ix,sp
        ld sp,hl
        CHKRR ix, 0x3000, "ld sp iy"

        ; loads and exchanges
        ld a,0x5C
        ld (area+8),a
        ld a,0
        ld a,(area+8)
        ld l,a
        ld h,0
        CHKHL 0x005C, "ld (nn) a"
        ld hl,0xA1B2
        ld (area+10),hl
        ld de,(area+10)
        CHKRR de, 0xA1B2, "ld (nn) hl"
        ld bc,0xC3D4
        ld (area+12),bc
        ld hl,(area+12)
        CHKHL 0xC3D4, "ld (nn) bc"
        ld bc,area+14
        ld a,0x66
        ld (bc),a
        ld de,area+14
        ld a,0
        ld a,(de)
        ld l,a
        CHKM area+14, 0x66, "ld (bc) a"
        SETAF 0x1234
        ex af,af'
        SETAF 0x5678
        ex af,af'
        CHKAF 0x1234, "ex af af"
        ld bc,0x0102
        ld de,0x0304
        ld hl,0x0506
        exx
        ld bc,0x1112
        ld hl,0x1516
        exx
        CHKHL 0x0506, "exx hl"
        CHKRR bc, 0x0102, "exx bc"
        exx
        CHKRR bc, 0x1112, "exx alt bc"
        exx
        ld hl,0x7788
        push hl
        ld hl,0x99AA
        ex (sp),hl
        pop de
        CHKHL 0x7788, "ex (sp) hl"
        CHKRR de, 0x99AA, "ex (sp) hl stack"

        ; jumps, calls, returns
        ld b,5
        ld a,0
djloop: inc a
        djnz djloop
        ld l,a
        ld h,b
        CHKHL 0x0005, "djnz"
        SETAF 0x0040
        jr nz,bad1
        jr z,ok1
bad1:   CHKHL 0xFFFF, "jr z"
ok1:    SETAF 0x0001
        jp nc,bad2
        jp c,ok2
bad2:   CHKHL 0xFFFF, "jp c"
ok2:    SETAF 0x0004
        call po,bad3
        call pe,sub1
        CHKHL 0x4321, "call pe"
        SETAF 0x0080
        ld hl,0
        call p,sub1
        call m,subret
        inc hl
        CHKHL 0x0001, "call m ret cc"
        ld a,0xC9               ; RET at 0x0038 for RST 38h
        ld (0x0038),a
        ld hl,0
        rst 0x38
        CHKHL 0x0000, "rst 38"
        ld hl,retaddr
        push hl
        ret
        CHKHL 0xFFFF, "ret missed"
retaddr:
        ld hl,jphl
        jp (hl)
        CHKHL 0xFFFF, "jp (hl) missed"
jphl:   ld hl,0x0123
        CHKHL 0x0123, "jp (hl)"
        jp finish

bad3:   pop hl
        CHKHL 0xFFFF, "call po"
        jp finish
sub1:   ld hl,0x4321
        ret
subret: ld hl,0
        ret nz                  ; F has no Z: returns
        ld hl,0xFFFF
        ret

area:   ds 16
        include "checker.inc"
