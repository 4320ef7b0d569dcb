; The CPU transfers of the command engine through the ports (MSX2, GRAPHIC4), every byte
; handed over on TR (S#2 bit 7): HMMC draws a 32 x 32 rectangle at (16, 16) from bytes the
; program computes, (c << 4) | (r >> 1) for byte column c (0..15) of row r, so even pixels
; show colour c and odd pixels colour r / 2; LMCM reads its 1024 pixels back through S#7; LMMC
; writes them to (80, 16); LMMV paints (144, 16) white and LMMC with TIMP writes the pixels
; over it, where colour 0 leaves the white showing. Colour 0 elsewhere shows border colour 4.
        include "header.inc"
Data:   equ 0xC000              ; 512 HMMC bytes
Pixels: equ 0xC800              ; 1024 pixels read by LMCM
Block:  equ 0xD000              ; a command block patched with its first pixel

Main:   ld hl, Regs
        call SetRegs
        ld hl, CmdClear
        call Command
        ld hl, Data             ; the HMMC bytes
        ld d, 0                 ; row
Build1: ld e, 0                 ; byte column
Build2: ld a, e
        rlca
        rlca
        rlca
        rlca
        ld b, a
        ld a, d
        srl a
        or b
        ld (hl), a
        inc hl
        inc e
        ld a, e
        cp 16
        jr nz, Build2
        inc d
        ld a, d
        cp 32
        jr nz, Build1
        ld hl, CmdHmmc          ; the first byte travels in R#44 with the command
        call StartCmd
        ld hl, Data + 1
        ld bc, 511
        call Send
        call WaitCE
        call ClearTR            ; the last HMMC byte left TR set
        ld hl, CmdLmcm
        call StartCmd
        ld hl, Pixels
        ld bc, 1024
        call Receive
        call WaitCE
        ld hl, CmdLmmc
        call LmmcBlock
        ld hl, CmdWhite
        call Command
        ld hl, CmdTimp
        jp LmmcBlock

; Load R#32..R#46 from the 15 bytes at HL and return at once.
StartCmd:
        call WaitCE
        ld a, 32
        ld e, 17
        call WrReg
        ld bc, 0x0F9B
        otir
        ret

; Send BC bytes from HL through R#44, each when TR is set.
Send:   ld a, 2
        ld e, 15
        call WrReg
Send1:  in a, (0x99)
        rlca
        jr nc, Send1
        ld a, (hl)
        out (0x99), a
        ld a, 0x80 | 44
        out (0x99), a
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, Send1
        xor a
        ld e, 15
        jp WrReg

; Receive BC pixels into HL through S#7, each when TR is set.
Receive:
        ld a, 2
        ld e, 15
        call WrReg
        in a, (0x99)
        rlca
        jr nc, Receive
        ld a, 7
        ld e, 15
        call WrReg
        in a, (0x99)
        ld (hl), a
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, Receive
        xor a
        ld e, 15
        jp WrReg

; Read S#7 once, which clears TR.
ClearTR:
        ld a, 7
        ld e, 15
        call WrReg
        in a, (0x99)
        xor a
        ld e, 15
        jp WrReg

; Run the LMMC block at HL with the pixels read by LMCM, the first one in R#44.
LmmcBlock:
        ld de, Block
        ld bc, 15
        ldir
        ld a, (Pixels)
        ld (Block + 12), a
        ld hl, Block
        call StartCmd
        ld hl, Pixels + 1
        ld bc, 1023
        call Send
        jp WaitCE

Regs:   db 0, 0x06, 1, 0x40, 2, 0x1F, 7, 0x04, 8, 0x0A, 9, 0x00, 0xFF
CmdClear: dw 0, 0, 0, 0, 256, 212
        db 0x00, 0, 0xC0
CmdHmmc: dw 0, 0, 16, 16, 32, 32
        db 0x00, 0, 0xF0
CmdLmcm: dw 16, 16, 0, 0, 32, 32
        db 0, 0, 0xA0
CmdLmmc: dw 0, 0, 80, 16, 32, 32
        db 0, 0, 0xB0
CmdWhite: dw 0, 0, 144, 16, 32, 32
        db 15, 0, 0x80
CmdTimp: dw 0, 0, 144, 16, 32, 32
        db 0, 0, 0xB8
        include "footer.inc"
