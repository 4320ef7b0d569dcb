; GRAPHIC4 (MSX2, 212 lines) drawn by the command engine:
;  HMMV fills the screen with 0x11 (colour 1);
;  LMMV draws 15 rectangles 12 x 40 at x = 16n + 2, y = 10, colours 1..15;
;  LINE from (0, 60) 255 across, 100 down in colour 15 (X major);
;  LINE from (250, 60), 150 up... Y major, going left: 150 down, 30 left in colour 14;
;  LMMV XOR colour 15 over (16, 100) 80 x 30;
;  LMMM TIMP copies (0, 10) 128 x 40 to (128, 160) (colour-1 pixels are copied, nothing is 0);
;  HMMM copies (32, 10) 32 x 20 bytes-wide to (8, 180);
;  YMMM copies lines 10..17 from x = 200 to the right edge down to line 200;
;  PSET dots colour 12 at (4, 4), (6, 4), (8, 4).
; Sprite mode 2: one 16 x 16 sprite, colour 9, at (180, 120). Border colour 4.
        include "header.inc"
Main:   ld hl, Regs
        call SetRegs
        ld hl, CmdFill
        call Command
        ld hl, CmdRect          ; 15 rectangles from a RAM copy of the command
        ld de, 0xC000
        ld bc, 15
        ldir
        ld b, 15
Rect:   push bc
        ld hl, 0xC000
        call Command
        ld a, (0xC004)
        add a, 16
        ld (0xC004), a
        ld hl, 0xC00C
        inc (hl)
        pop bc
        djnz Rect
        ld hl, CmdLine1
        call Command
        ld hl, CmdLine2
        call Command
        ld hl, CmdXor
        call Command
        ld hl, CmdCopy
        call Command
        ld hl, CmdHmmm
        call Command
        ld hl, CmdYmmm
        call Command
        ld hl, CmdPset
        call Command
        ld hl, CmdPset2
        call Command
        ld hl, CmdPset3
        call Command
        xor a                   ; sprite: pattern 0 solid 16 x 16 at 0x7800
        ld hl, 0x7800
        call SetWrite
        ld bc, 32
        ld d, 0xFF
        call Fill
        xor a
        ld hl, 0x7400           ; colours of sprite 0
        call SetWrite
        ld bc, 16
        ld d, 9
        call Fill
        xor a
        ld hl, 0x7600
        call SetWrite
        ld hl, Attr
        ld bc, 8
        jp Copy

Regs:   db 0, 0x06, 1, 0x42, 2, 0x1F, 5, 0xEF, 11, 0x00, 6, 0x0F, 7, 0x04, 8, 0x08
        db 9, 0x80, 0xFF
;            SX      SY      DX      DY      NX      NY      CLR   ARG   CMD
CmdFill: dw 0,      0,      0,      0,      256,    212
        db 0x11, 0, 0xC0
CmdRect: dw 0,      0,      2,      10,     12,     40
        db 1, 0, 0x80
CmdLine1: dw 0,     0,      0,      60,     255,    100
        db 15, 0, 0x70
CmdLine2: dw 0,     0,      250,    60,     150,    30
        db 14, 0x05, 0x70
CmdXor: dw 0,       0,      16,     100,    80,     30
        db 15, 0, 0x83
CmdCopy: dw 0,      10,     128,    160,    128,    40
        db 0, 0, 0x98
CmdHmmm: dw 32,     10,     8,      180,    32,     20
        db 0, 0, 0xD0
CmdYmmm: dw 0,      10,     200,    200,    0,      8
        db 0, 0, 0xE0
CmdPset: dw 0,      0,      4,      4,      0,      0
        db 12, 0, 0x50
CmdPset2: dw 0,     0,      6,      4,      0,      0
        db 12, 0, 0x50
CmdPset3: dw 0,     0,      8,      4,      0,      0
        db 12, 0, 0x50
Attr:   db 119, 180, 0, 0
        db 216, 0, 0, 0
        include "footer.inc"
