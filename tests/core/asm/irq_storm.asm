; A stand-in system ROM (32 KB, slot 0) whose frame interrupt is never acknowledged: the handler
; counts and returns with interrupts on, without reading S#0, so the request stays up and is
; taken again at the end of every slice from the frame interrupt on. The main loop counts too.
; Counts in RAM: C000 main loop passes, C002 interrupts taken (16 bits each).

        org     0x0000
        di
        jp      start

        org     0x0038
irq:    push    hl
        ld      hl, (0xC002)
        inc     hl
        ld      (0xC002), hl
        pop     hl
        ei
        ret

start:  ld      a, 0xC0         ; quarter 3 in slot 3, the RAM's subslot 2
        out     (0xA8), a
        ld      a, 0x80
        ld      (0xFFFF), a
        ld      sp, 0xF000
        ld      hl, 0
        ld      (0xC000), hl
        ld      (0xC002), hl
        im      1
        ld      a, 0x20         ; R#1 = 20h: the frame interrupt on
        out     (0x99), a
        ld      a, 0x81
        out     (0x99), a
        ei
loop:   ld      hl, (0xC000)
        inc     hl
        ld      (0xC000), hl
        jr      loop

        ds      0x8000 - $, 0xFF
