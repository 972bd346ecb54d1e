; Asks for a reset and passes once it has been reset: the boot count lives in
; cartridge RAM, which a reset leaves alone.
.include "nrom_header.inc"
.include "test_result.inc"

boots = $6100

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs
    lda result_signature
    cmp #$DE
    beq @again
    lda #0
    sta boots
@again:
    inc boots
    lda boots
    cmp #2
    beq @passed
    result_begin
    result_message "waiting for reset"
    result_request_reset
@spin:
    jmp @spin
@passed:
    result_fail 0, "reset seen"

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
