; Read-modify-write instructions on registers, on MMC1 and on the whole console.
; Each writes the value it read back to the address, then the result on the next
; cycle. MMC1 takes the first of those two writes and drops the second (they come
; one CPU cycle apart); PPUDATA takes both and advances twice. Reports through $6000.
.setcpu "6502X"
.include "test_result.inc"
.include "board_program.inc"
.include "board_checks.inc"
.include "mmc1_128k.inc"

; Two serial writes of bit 1, leaving the shift register half full.
.macro two_ones address
    lda #1
    sta address
    sta address
.endmacro

; The last four of five serial writes, bits 1-4 of value, bit 1 first.
.macro last_four address, value
    lda #(value) >> 1
    .repeat 4
        sta address
        lsr a
    .endrepeat
.endmacro

.segment "RODATA"
; ROM bytes the instructions below read and "write back". Where their writes land
; does not matter: only the fifth write of a sequence picks the register.
all_ones:  .byte $FF    ; INC: $FF (reset), then $00
all_zeros: .byte $00    ; DEC: $00 (bit 0 = 0), then $FF (a reset, if it counted)
top_bit:   .byte $80    ; ASL: $80 (reset), then $00
bit_one:   .byte $01    ; LSR: $01 (bit 0 = 1), then $00

.segment "CODE"
reset:
    start_program
    mmc1 $8000, $0E     ; PRG mode 3: bank n at $8000 shows n

    ; INC: the unmodified $FF resets the half-full shift register, the $00 after it is dropped.
    two_ones $E000
    inc all_ones
    mmc1 $E000, $04
    lda $8000
    expect 4, 1, "INC of $FF: the shift register was not emptied by the first write"

    ; DEC: the unmodified $00 is the first bit of a sequence; the $FF after it is dropped.
    lda #$80
    sta $8000
    dec all_zeros
    last_four $E000, $06
    lda $8000
    expect 6, 2, "DEC of $00: bit 0 did not come from the first write, or the second counted"

    ; ASL, absolute,X: the unmodified $80 resets, the $00 is dropped.
    two_ones $E000
    ldx #0
    asl top_bit,x
    mmc1 $E000, $03
    lda $8000
    expect 3, 3, "ASL of $80: the first write was not the unmodified value"

    ; LSR: the unmodified $01 shifts in a 1.
    lda #$80
    sta $8000
    lsr bit_one
    last_four $E000, $05
    lda $8000
    expect 5, 4, "LSR of $01: bit 0 did not come from the first write"

    ; The unofficial relatives write the same way: ISC, DCP and SLO through (zp),Y.
    two_ones $E000
    isc all_ones
    mmc1 $E000, $02
    lda $8000
    expect 2, 5, "ISC of $FF: the shift register was not emptied by the first write"
    lda #$80
    sta $8000
    dcp all_zeros
    last_four $E000, $04
    lda $8000
    expect 4, 6, "DCP of $00: bit 0 did not come from the first write"
    lda #<top_bit
    sta $00
    lda #>top_bit
    sta $01
    two_ones $E000
    ldy #0
    slo ($00),y
    mmc1 $E000, $01
    lda $8000
    expect 1, 7, "SLO of $80: the shift register was not emptied by the first write"

    ; PPUDATA: INC reads through the buffer (one step), writes the value read at
    ; $2002 and the result at $2003, two more steps.
    ppu_poke $2000, $10
    ppu_poke $2001, $20
    ppu_poke $2002, $30
    ppu_poke $2003, $40
    ppu_poke $2004, $50
    bit $2002
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    lda $2007           ; the buffer takes $2000, the address moves to $2001
    inc $2007           ; reads $10 (buffer takes $2001), writes $10 at $2002, $11 at $2003
    lda $2007           ; $20 from the buffer, which takes the byte at the address
    lda $2007
    expect $50, 8, "INC $2007 did not move the address by three"
    ppu_peek $2002
    expect $10, 9, "INC $2007: the unmodified value was not written first"
    ppu_peek $2003
    expect $11, 10, "INC $2007: the result did not follow at the next address"
    ppu_peek $2004
    expect $50, 11, "INC $2007 wrote more than twice"

    result_message "read-modify-write writes twice"
    result_finish 0

plain_vectors
