; A steady tone: pulse 1 at half duty, full constant volume, its length counter held, with a
; timer period of 253, so 1 789 773 / (16 x 254) = 440.4 Hz. Nothing else sounds.
.include "nrom_header.inc"
.include "test_program.inc"

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$01            ; pulse 1 on, before its length is loaded
    sta $4015
    lda #$BF            ; duty 2 (half), length held, constant volume 15
    sta $4000
    lda #$00            ; no sweep
    sta $4001
    lda #253            ; timer period, low byte
    sta $4002
    lda #$00            ; high bits 0; loads a length, which the hold keeps
    sta $4003
forever:
    jmp forever

    plain_vectors
