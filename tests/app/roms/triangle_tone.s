; A steady triangle wave: the linear counter and the length counter held, a timer period of 126,
; so 1 789 773 / (32 x 127) = 440.4 Hz. Its 32 small steps a period make any cut in the sound
; stand out as a jump far larger than a step.
.include "nrom_header.inc"
.include "test_program.inc"

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$04            ; triangle on, before its length is loaded
    sta $4015
    lda #$FF            ; control flag (holds both counters), linear counter reload 127
    sta $4008
    lda #126            ; timer period, low byte
    sta $400A
    lda #$00            ; high bits 0; loads a length and the linear counter's reload
    sta $400B
forever:
    jmp forever

    plain_vectors
