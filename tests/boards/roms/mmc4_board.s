; MMC4 on the whole console: 16 KB PRG banks beside the fixed last 16 KB,
; the CHR latches tripped by pattern fetches (here the fetches of PPUDATA
; reads), mirroring as the PPU sees it and writable work RAM. Reports through $6000.
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"

banked_image 10, 0

; Banks 14 and 15 are the fixed 16 KB at $C000; 14 only holds data.
.segment "CODE14"
    .res $1FFA, 14
.segment "VECTORS14"
    .res 6, 14

.segment "CODE"
reset:
    start_program

    lda $8000
    expect 0, 1, "power-on $8000 is not bank 0"
    lda $C000
    expect 14, 2, "the fixed area at $C000 is not the last 16 KB"
    poke $A000, 3
    lda $8000
    expect 6, 3, "$A000 = 3 did not map 16 KB bank 3"
    lda $BFFF
    expect 7, 4, "$A000 = 3 did not map 16 KB bank 3 through $BFFF"
    poke $AFFF, $09
    lda $8000
    expect 2, 5, "the PRG mask of eight blocks did not reduce bank 9 to 1"

    ; Pattern banks, 4 KB each (bytes name 1 KB banks: 4 KB bank b shows 4b).
    poke $B000, 2
    poke $C000, 3
    poke $D000, 4
    poke $E000, 5
    ppu_peek $0010
    expect 12, 6, "power-on latch of $0000 does not select $C000"
    ppu_peek $1010
    expect 20, 7, "power-on latch of $1000 does not select $E000"

    ; Tile $FD rows trip latch 0, tile $FE rows latch 1; the whole row counts on MMC4.
    ppu_peek $0FD8
    ppu_peek $0010
    expect 8, 8, "fetching $0FD8 did not select $B000"
    ppu_peek $0FE8
    ppu_peek $0010
    expect 12, 9, "fetching $0FE8 did not select $C000"
    ppu_peek $0FDD
    ppu_peek $0010
    expect 8, 10, "fetching $0FDD did not select $B000"
    ppu_peek $0FF0
    ppu_peek $0010
    expect 8, 11, "fetching $0FF0 moved the latch"
    ppu_peek $1FDE
    ppu_peek $1010
    expect 16, 12, "fetching $1FDE did not select $D000"
    ppu_peek $1FE9
    ppu_peek $1010
    expect 20, 13, "fetching $1FE9 did not select $E000"
    ; A bank register written while its latch selects it takes effect at once.
    poke $E000, 7
    ppu_peek $1010
    expect 28, 14, "$E000 did not remap the selected bank"

    ; Mirroring: vertical, then horizontal.
    poke $F000, 0
    ppu_poke $2000, $AA
    ppu_poke $2400, $BB
    ppu_peek $2800
    expect $AA, 15, "vertical mirroring: $2800 is not $2000"
    poke $F000, 1
    ppu_peek $2400
    expect $AA, 16, "horizontal mirroring: $2400 is not $2000"

    result_message "MMC4 banks, latches and mirroring"
    result_finish RESULT_PASS

plain_vectors
