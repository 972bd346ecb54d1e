; Reports RESULT_CODE (given on the ca65 command line or defaulting to 0)
; through the $6000 convention after a few frames of running.
.include "nrom_header.inc"
.include "test_result.inc"

.ifndef RESULT_CODE
RESULT_CODE = 0
.endif

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs
    result_begin
    result_message "still working"
    ; About two frames of busy work first, so the runner sees $80 before the end.
    ldy #40
@outer:
    ldx #0
@inner:
    dex
    bne @inner
    dey
    bne @outer
.if RESULT_CODE = 0
    result_fail 0, "all good"
.else
    result_fail RESULT_CODE, "went wrong"
.endif

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
