; MMC3 holds its interrupt line from the clock that asks until a write to $E000
; acknowledges it: an interrupt asked for while I is set is taken once I clears,
; one acknowledged before is not, and one never acknowledged comes back after
; every RTI. Reports through $6000.
;
; 128 KB PRG and 128 KB CHR as in banked_128k.cfg; the program lives in bank
; 15, which MMC3 keeps at $E000.
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"
.include "board_checks.inc"

banked_image 4, 0

.segment "CODE14"
    .res $1FFA, 14

.segment "ZEROPAGE"
frames:    .res 1
irqs:      .res 1       ; interrupts taken so far
acks_left: .res 1       ; the handler acknowledges when this counts down to 0

; A frame and more with the background on, I set: the counter reaches 0 many
; times. Then rendering goes off, so that no clock comes meanwhile.
.macro clocks_with_i_set
    lda #$08
    sta $2001
    wait_frame frames
    wait_frame frames
    lda #0
    sta $2001
.endmacro

.segment "CODE"
reset:
    start_program
    lda #$80            ; NMI on, to count frames
    sta $2000
    lda #10             ; an interrupt every eleventh clock
    sta $C000
    sta $C001
    sta $E001

    lda #1
    sta acks_left
    clocks_with_i_set
    lda irqs
    expect 0, 1, "an interrupt was taken while I was set"
    cli
    nop
    sei
    lda irqs
    expect 1, 2, "the interrupt asked for while I was set was not taken when I cleared"

    ; Acknowledged while I is set: enabling again does not bring it back.
    sta $E001
    lda #1
    sta acks_left
    clocks_with_i_set
    sta $E000
    sta $E001
    cli
    nop
    nop
    sei
    lda irqs
    expect 1, 3, "an acknowledged interrupt was still taken"

    ; Not acknowledged: taken again after each RTI until the third handler acknowledges.
    lda #3
    sta acks_left
    clocks_with_i_set
    cli
    nop
    sei
    lda irqs
    expect 4, 4, "the held line did not interrupt again until acknowledged"

    result_message "MMC3 holds its interrupt until acknowledged"
    result_finish 0

nmi:
    inc frames
    rti

irq:
    inc irqs
    dec acks_left
    bne held
    sta $E000
held:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
