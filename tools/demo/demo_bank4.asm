; Block 4 of the Kivo demo cartridge: the key help, which the demo reads through the Konami
; SCC mapper with block 4 switched in at A000h-BFFFh.

        org 0A000h
keys1:  db "CURSOR KEYS MOVE, SPACE: MUSIC", 0
        ds 0A040h - $, 0
keys2:  db "HANDHELD: STICK AND B", 0

        ds 0C000h - $, 0FFh
