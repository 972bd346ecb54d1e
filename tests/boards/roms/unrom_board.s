; UNROM on the whole console: the switchable 16 KB at $8000 with bank numbers
; reduced modulo the bank count, the last bank fixed at $C000, writes taken as
; written whatever ROM byte is at the address, and the 8 KB of CHR RAM.
; The board has nothing at $6000, so the result goes to work RAM (ram_result.inc).
;
; 128 KB PRG (bank n of 0-6 holds n in every byte, bank 7 the program), no CHR ROM.
.include "ram_result.inc"
.include "board_program.inc"
.include "board_checks.inc"

.segment "HEADER"
    .byte "NES", $1A
    .byte 8             ; 16 KB PRG blocks
    .byte 0             ; CHR RAM
    .byte $21           ; mapper 2, vertical
    .byte $00
    .res 8, 0

.segment "BANKS"
    .repeat 7, bank
        .res $4000, bank
    .endrepeat

.segment "RODATA"
marker: .byte $A7

.segment "CODE"
reset:
    start_program

    lda $8000
    expect 0, 1, "power-on $8000 is not bank 0"
    lda #5
    sta $8000
    lda $8000
    expect 5, 2, "bank 5 not at $8000"
    lda $BFFF
    expect 5, 3, "$BFFF not in bank 5"
    lda #13             ; 13 mod 8
    sta $FFFF           ; the ROM byte there is the IRQ vector: no bus conflict
    lda $A000
    expect 5, 4, "bank 13 did not fold onto bank 5"
    lda #2
    sta $6000           ; below $8000: nothing
    lda $8000
    expect 5, 5, "a write to $6000 switched banks"
    lda $6000
    expect 0, 6, "$6000 does not read 0"
    lda #7
    sta marker
    lda marker - $4000
    expect $A7, 7, "bank 7 at $8000 does not show the last bank"

    ; CHR RAM: both pattern tables keep what they are given.
    ppu_poke $0010, $5C
    ppu_poke $1FF0, $C5
    ppu_peek $0010
    expect $5C, 8, "CHR RAM at $0010 did not keep a write"
    ppu_peek $1FF0
    expect $C5, 9, "CHR RAM at $1FF0 did not keep a write"

    result_message "UNROM banks and CHR RAM"
    result_finish 0

plain_vectors
