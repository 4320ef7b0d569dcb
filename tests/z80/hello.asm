; Prints a greeting through BDOS function 9 and warm-boots.
        org 0x0100
bdos    equ 0x0005

        ld de,greeting
        ld c,9
        call bdos
        jp 0

greeting:
        db "Hello from the Kivo Z80 core.", 13, 10, "$"
