; CPU-bound workload for the Z80 core: an instruction mix of loads, 8- and 16-bit
; arithmetic, memory operands, stack, calls, bit operations, index registers and jumps,
; repeated OUTER * 256 * INNER times. Run under "kivo-cpm --stats".
        org 0x0100

        if defined OUTER
        else
OUTER   equ 1200
        endif
INNER   equ 100

        ld sp,(6)
        ld ix,buffer
        ld iy,buffer+16
        ld hl,OUTER
        ld (outer),hl
loop0:  ld b,0
loop1:  push bc
        ld b,INNER
        ld hl,buffer
        ld de,0x1234
loop2:  ld a,(hl)               ; memory load
        add a,e
        ld (hl),a
        inc l
        xor d
        ld c,a
        rlca
        and 0x3F
        or c
        cp 0x40
        jr c,skip1
        sub 0x20
skip1:  ld e,a
        adc a,(hl)
        push de
        ex de,hl
        add hl,de
        ex de,hl
        pop de
        inc de
        dec c
        bit 3,a
        jr z,skip2
        rl c
skip2:  ld a,(ix+2)
        add a,(iy+1)
        ld (ix+3),a
        call sub1
        sbc hl,de
        add hl,de
        djnz loop2
        pop bc
        djnz loop1
        ld hl,(outer)
        dec hl
        ld (outer),hl
        ld a,h
        or l
        jr nz,loop0
        ld de,done
        ld c,9
        call 5
        jp 0

sub1:   ld a,c
        srl a
        res 0,e
        set 1,d
        ret

done:   db "mix done", 13, 10, "$"
outer:  dw 0
        org 0x1000
buffer: ds 256
