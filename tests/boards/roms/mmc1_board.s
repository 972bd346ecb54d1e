; MMC1 on the whole console: the serial port and its reset bit, PRG modes 0-3
; (the 32 KB and first-bank-fixed modes run from work RAM, because they move
; the program's own bank), CHR banks in 4 KB and 8 KB mode, the four
; mirrorings and PRG RAM. Reports through $6000.
;
; The standard board, whose PRG RAM is never disabled. The mmc1 stores are six
; CPU cycles apart, far beyond the board's write filter.
.include "test_result.inc"
.include "board_program.inc"
.include "board_checks.inc"
.include "mmc1_128k.inc"

.import __RAMCODE_LOAD__, __RAMCODE_RUN__, __RAMCODE_SIZE__

.segment "ZEROPAGE"
seen: .res 8            ; what the work-RAM routine read

.segment "RAMCODE"
; Runs from work RAM: each of these layouts moves $C000 away from bank 7.
banks_from_ram:
    mmc1 $E000, $02     ; mode 3 (power-on reset): $8000 = bank 2
    mmc1 $8000, $00     ; mode 0: banks 2 and 3 as one 32 KB bank
    lda $8000
    sta seen+0
    lda $C000
    sta seen+1
    mmc1 $E000, $05     ; mode 0 drops bit 0: banks 4 and 5
    lda $BFFF
    sta seen+2
    lda $FFF0
    sta seen+3
    mmc1 $8000, $08     ; mode 2: $8000 fixed to bank 0, $C000 keeps bank 7
    lda $8000
    sta seen+4
    mmc1 $E000, $03     ; mode 2: $C000 = bank 3
    lda $C000
    sta seen+5
    lda #$80            ; reset bit: control | $0C, mode 3 brings bank 7 back
    sta $8000
    lda $C000
    sta seen+6
    rts

.segment "RODATA"
all_ones: .byte $FF     ; INC writes it back ($FF, a reset), then $00 on the next cycle, which is dropped

.segment "CODE"
reset:
    start_program

    ; Power-on: bank 0 at $8000, the last bank at $C000.
    lda $8000
    expect 0, 1, "power-on $8000 is not bank 0"

    ; Mode 3 through a full control write, then the PRG register.
    mmc1 $8000, $0E
    mmc1 $E000, $05
    lda $8000
    expect 5, 2, "mode 3: PRG 5 not at $8000"
    lda $BFFF
    expect 5, 3, "mode 3: $BFFF not in bank 5"
    mmc1 $FFFF, $1D     ; bank numbers are masked to the last bank index; bit 4 does nothing
    lda $8000
    expect 5, 4, "PRG $1D did not select bank 5"

    ; A reset written by a read-modify-write instruction empties a half-filled shift register.
    lda #1
    sta $E000
    sta $E000
    inc all_ones
    mmc1 $E000, $04
    lda $8000
    expect 4, 5, "reset bit did not empty the shift register"

    ; The 32 KB and first-bank-fixed modes, from work RAM.
    ldx #0
copy:
    lda __RAMCODE_LOAD__,x
    sta __RAMCODE_RUN__,x
    inx
    cpx #<__RAMCODE_SIZE__
    bne copy
    jsr banks_from_ram
    lda seen+0
    expect 2, 6, "mode 0: $8000 not bank 2"
    lda seen+1
    expect 3, 7, "mode 0: $C000 not bank 3"
    lda seen+2
    expect 4, 8, "mode 0: PRG 5 did not give bank 4 at $8000"
    lda seen+3
    expect 5, 9, "mode 0: PRG 5 did not give bank 5 at $C000"
    lda seen+4
    expect 0, 10, "mode 2: $8000 not bank 0"
    lda seen+5
    expect 3, 11, "mode 2: PRG 3 not at $C000"
    lda $8000
    expect 0, 12, "after the reset bit: $8000 not bank 0"

    ; CHR in 4 KB mode: each half on its own.
    mmc1 $8000, $1E
    mmc1 $A000, $05
    mmc1 $C000, $02
    ppu_peek $0000
    expect 20, 13, "4 KB mode: CHR 0 = 5 does not show kilobyte 20 at $0000"
    ppu_peek $0FFF
    expect 23, 14, "4 KB mode: $0FFF is not kilobyte 23"
    ppu_peek $1000
    expect 8, 15, "4 KB mode: CHR 1 = 2 does not show kilobyte 8 at $1000"

    ; 8 KB mode: the control write pairs CHR 0 with its odd neighbour.
    mmc1 $8000, $0E
    ppu_peek $0000
    expect 16, 16, "8 KB mode: $0000 is not kilobyte 16"
    ppu_peek $1000
    expect 20, 17, "8 KB mode: $1000 is not kilobyte 20 (CHR 0 | 1 = 5)"
    mmc1 $A000, $03
    mmc1 $C000, $07     ; ignored in 8 KB mode
    ppu_peek $0000
    expect 8, 18, "8 KB mode: CHR 0 = 3 does not show kilobyte 8"
    ppu_peek $1000
    expect 12, 19, "8 KB mode: CHR 1 was not ignored"

    ; Mirroring: horizontal, vertical, then the two single screens.
    mmc1 $8000, $0F
    ppu_poke $2000, $11
    ppu_poke $2C00, $22
    ppu_peek $2400
    expect $11, 20, "horizontal: $2400 is not $2000"
    ppu_peek $2800
    expect $22, 21, "horizontal: $2800 is not $2C00"
    mmc1 $8000, $0E
    ppu_poke $2000, $11
    ppu_poke $2C00, $22
    ppu_peek $2400
    expect $22, 22, "vertical: $2400 is not $2C00"
    ppu_peek $2800
    expect $11, 23, "vertical: $2800 is not $2000"
    mmc1 $8000, $0C
    ppu_poke $2000, $33
    ppu_peek $2C00
    expect $33, 24, "single screen 0: $2C00 is not $2000"
    mmc1 $8000, $0D
    ppu_poke $2400, $44
    ppu_peek $2800
    expect $44, 25, "single screen 1: $2800 is not $2400"
    mmc1 $8000, $0C
    ppu_peek $2000
    expect $33, 26, "single screen 0 and 1 share a page"

    ; PRG RAM beside the result area.
    lda #$5A
    sta $7F00
    lda $7F00
    expect $5A, 27, "PRG RAM at $7F00 did not keep a write"

    result_message "MMC1 banks, modes, CHR and mirroring"
    result_finish 0

plain_vectors
