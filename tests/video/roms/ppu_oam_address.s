; The OAM address while rendering: the sprite fetches after the visible dots of
; every rendered line leave it at 0, so a frame with rendering on undoes a $2003
; write and a program may upload sprite 0 through $2004 alone. With rendering off
; the address stays. Reports through $6000.
.include "nrom_header.inc"
.include "test_result.inc"
.include "test_program.inc"

; Reads OAM byte `index` into A.
.macro peek_oam index
    lda #index
    sta $2003
    lda $2004
.endmacro

.segment "CODE"
reset:
    start_test
    jsr wait_vblank
    jsr wait_vblank

    ; OAM byte i holds i + $40 (every sprite below line $40, off the rows checked).
    lda #0
    sta $2003
    ldx #0
fill:
    txa
    clc
    adc #$40
    sta $2004
    inx
    bne fill

    ; --- Rendering off: a frame leaves the address where it was.
    lda #5
    sta $2003
    jsr wait_vblank
    jsr wait_vblank
    lda $2004
    expect $45, 1, "address moved with rendering off"

    ; --- Background on: after a frame the address is 0.
    lda #$08
    jsr frame_from_address_5
    expect $40, 2, "address kept through a frame with background on"

    ; --- Sprites alone are enough.
    lda #$10
    jsr frame_from_address_5
    expect $40, 3, "address kept through a frame with sprites on"

    ; --- Sprite 0 uploaded through $2004 without $2003 lands at OAM 0, wherever
    ; the address was before the frame.
    jsr wait_vblank
    lda #$20
    sta $2003
    lda #$18
    sta $2001
    jsr wait_vblank
    lda #$91
    sta $2004
    lda #$92
    sta $2004
    lda #$93
    sta $2004
    lda #$94
    sta $2004
    lda #0
    sta $2001
    peek_oam 0
    expect $91, 4, "sprite 0 upload did not start at OAM 0"
    peek_oam 3
    expect $94, 4, "sprite 0 upload did not start at OAM 0"
    peek_oam $20
    expect $60, 5, "upload landed at the old address"
    peek_oam 4
    expect $44, 5, "sprite 1 overwritten"

    result_message "oam address ok"
    result_finish RESULT_PASS

; With PPUMASK = A from the next vertical blank: sets the address to 5 there, lets
; one whole frame render, turns rendering off in the following vertical blank and
; returns the OAM byte at the address then.
frame_from_address_5:
    tax
    jsr wait_vblank
    stx $2001
    lda #5
    sta $2003
    jsr wait_vblank
    lda #0
    sta $2001
    lda $2004
    rts

wait_vblank_routine

plain_vectors

.segment "CHARS"
    .res 16, 0
