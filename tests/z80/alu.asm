; 8-bit and 16-bit arithmetic and logic, INC/DEC, accumulator rotates, DAA, CPL, SCF, CCF,
; NEG, and the rule for flag bits 5 and 3 (copies of the result's bits, of A's for CPL, SCF,
; CCF and the A rotates, of the result's high byte for the 16-bit arithmetic).
        org 0x0100
        include "check.inc"
        ld sp,(6)

        SETAF 0x37FF
        xor a
        CHKAF 0x0044, "xor a"
        ld a,5
        sub a
        CHKAF 0x0042, "sub a"
        ld a,5
        cp a
        CHKAF 0x0542, "cp a"
        SETAF 0x3701
        sbc a,a
        CHKAF 0xFFBB, "sbc a a carry"
        SETAF 0x7F00
        add a,1
        CHKAF 0x8094, "add 7f+1"
        SETAF 0xFF00
        add a,1
        CHKAF 0x0051, "add ff+1"
        SETAF 0x0F01
        adc a,0
        CHKAF 0x1010, "adc 0f+0+c"
        SETAF 0x8000
        sub 1
        CHKAF 0x7F3E, "sub 80-1"
        SETAF 0x0000
        sub 1
        CHKAF 0xFFBB, "sub 00-1"
        SETAF 0x1001
        sbc a,0x0F
        CHKAF 0x0052, "sbc 10-0f-c"
        SETAF 0xF0FF
        and 0x0F
        CHKAF 0x0054, "and"
        SETAF 0x80FF
        or 1
        CHKAF 0x8184, "or"
        SETAF 0xFFFF
        xor 1
        CHKAF 0xFEA8, "xor"
        SETAF 0x1000
        cp 0x20
        CHKAF 0x10A3, "cp 10 20"
        SETAF 0x0500
        ld b,3
        add a,b
        CHKAF 0x0808, "add a b"
        SETAF 0x0500
        ld hl,value
        ld (hl),0x7B
        add a,(hl)
        CHKAF 0x8094, "add a (hl)"

        ; INC and DEC keep C
        SETAF 0x7F01
        inc a
        CHKAF 0x8095, "inc 7f"
        SETAF 0x8000
        dec a
        CHKAF 0x7F3E, "dec 80"
        SETAF 0x8001
        dec a
        CHKAF 0x7F3F, "dec 80 c"
        SETAF 0x0000
        ld de,0x0100
        dec d
        push de
        CHKAF 0x0042, "dec d flags"
        pop hl
        CHKHL 0x0000, "dec d value"
        ld hl,value
        ld (hl),0xFF
        SETAF 0x0000
        inc (hl)
        CHKAF 0x0050, "inc (hl) flags"
        CHKM value, 0x00, "inc (hl) value"
        ld hl,value
        ld (hl),0x10
        SETAF 0x0001
        dec (hl)
        CHKAF 0x001B, "dec (hl) flags"
        CHKM value, 0x0F, "dec (hl) value"

        ; bits 5 and 3: from A for CPL, SCF, CCF and the A rotates, never kept from F
        SETAF 0x1028
        cpl
        CHKAF 0xEF3A, "cpl 5 3 from a"
        SETAF 0xD700
        cpl
        CHKAF 0x283A, "cpl sets 5 3 from a"
        SETAF 0x2800
        scf
        CHKAF 0x2829, "scf sets 5 3 from a"
        SETAF 0x00FF
        cpl
        CHKAF 0xFFFF, "cpl f=ff"
        SETAF 0x1028
        scf
        CHKAF 0x1001, "scf"
        SETAF 0x00FE
        scf
        CHKAF 0x00C5, "scf clears h n"
        SETAF 0x1029
        ccf
        CHKAF 0x1010, "ccf c set"
        SETAF 0x1028
        ccf
        CHKAF 0x1001, "ccf c clear"
        SETAF 0x81FF
        rlca
        CHKAF 0x03C5, "rlca"
        SETAF 0x0128
        rrca
        CHKAF 0x8001, "rrca"
        SETAF 0x8000
        rla
        CHKAF 0x0001, "rla"
        SETAF 0x0101
        rra
        CHKAF 0x8001, "rra"
        SETAF 0x4001
        rla
        CHKAF 0x8100, "rla carry in"
        ld hl,0x0FFF
        ld de,0x0001
        SETAF 0x0028
        add hl,de
        CHKHLAF 0x1000, 0x0010, "add hl"
        ld hl,0xFFFF
        ld bc,0x0001
        SETAF 0x00C4
        add hl,bc
        CHKHLAF 0x0000, 0x00D5, "add hl carry"
        ld hl,0x4000
        SETAF 0x0000
        add hl,hl
        CHKHL 0x8000, "add hl hl"
        ld hl,0x1000
        ld sp,0x2000
        add hl,sp
        ld sp,(6)
        CHKHL 0x3000, "add hl sp"
        ; ... and cleared by the instructions that build F anew
        SETAF 0x0028
        inc a
        CHKAF 0x0100, "inc clears 5 3"
        SETAF 0x01FF
        add a,1
        CHKAF 0x0200, "add clears 5 3"
        SETAF 0x28FF
        or a
        CHKAF 0x282C, "or copies 5 3"

        ; DAA
        SETAF 0x1500
        add a,0x27
        daa
        CHKAF 0x4214, "daa add"
        SETAF 0x4200
        sub 0x15
        daa
        CHKAF 0x2726, "daa sub"
        SETAF 0x9900
        add a,1
        daa
        CHKAF 0x0055, "daa 99+1"
        SETAF 0x0802
        daa
        CHKAF 0x080A, "daa copies 3"
        SETAF 0x9A00
        daa
        CHKAF 0x0055, "daa 9a"
        SETAF 0x0012
        daa
        CHKAF 0xFABE, "daa 00 h n"

        ; NEG
        SETAF 0x8000
        neg
        CHKAF 0x8087, "neg 80"
        SETAF 0x0000
        neg
        CHKAF 0x0042, "neg 0"
        SETAF 0x0100
        neg
        CHKAF 0xFFBB, "neg 1"

        ; 16-bit ADC and SBC
        ld hl,0x8000
        ld de,0x0001
        SETAF 0x0000
        sbc hl,de
        CHKHLAF 0x7FFF, 0x003E, "sbc hl"
        ld hl,0x1234
        SETAF 0x0001
        sbc hl,hl
        CHKHLAF 0xFFFF, 0x00BB, "sbc hl hl c"
        ld hl,0x1234
        SETAF 0x00FE
        sbc hl,hl
        CHKAF 0x0042, "sbc hl hl zero"
        ld hl,0x7FFF
        ld bc,0x0000
        SETAF 0x0001
        adc hl,bc
        CHKHLAF 0x8000, 0x0094, "adc hl"
        ld hl,0xFFFF
        ld de,0x0001
        SETAF 0x0000
        adc hl,de
        CHKAF 0x0051, "adc hl wrap"
        ld hl,0x1000
        ld sp,0x0FFF
        SETAF 0x0000
        sbc hl,sp
        ld sp,(6)
        CHKHL 0x0001, "sbc hl sp"

        jp finish

value:  db 0
        include "checker.inc"
