; CPU rules as a program sees them: pointer and zero-page wraps, BRK and RTI
; stack frames, flag handling, binary-only arithmetic. Reports through $6000.
.include "nrom_header.inc"
.include "test_result.inc"
.include "test_program.inc"

.segment "ZEROPAGE"
brk_status:   .res 1
brk_return:   .res 2
irq_count:    .res 1

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs
    result_begin

    ; JMP ($02FF) takes its high byte from $0200, not $0300.
    lda #<jmp_ok
    sta $02FF
    lda #>jmp_ok
    sta $0200
    lda #>jmp_bad
    sta $0300
    .byte $6C, $FF, $02  ; jmp ($02FF), spelled out: the page wrap is the point
jmp_bad:
    result_fail 1, "JMP indirect did not wrap inside the page"
jmp_ok:

    ; zp,X wraps inside page 0.
    lda #$55
    sta $10
    lda #$AA
    sta $0110
    ldx #$20
    lda $F0,x
    cmp #$55
    jeq zpx_ok
    result_fail 2, "zero page,X left page 0"
zpx_ok:

    ; (zp,X) takes its pointer from $FF and $00.
    lda #$34
    sta $FF
    lda #$03
    sta $00
    lda #$77
    sta $0334
    ldx #0
    lda ($FF,x)
    cmp #$77
    jeq izx_ok
    result_fail 3, "(zp,X) pointer did not wrap"
izx_ok:

    ; ($FF),Y also wraps its pointer.
    ldy #1
    lda ($FF),y
    cmp $0335
    jeq izy_ok
    result_fail 4, "(zp),Y pointer did not wrap"
izy_ok:

    ; BRK pushes its address + 2 and the status with bits 4 and 5 set.
    lda #0
    sta irq_count
    clv
    clc
brk_at:
    brk
    .byte $EA           ; the padding byte BRK skips
    lda irq_count
    cmp #1
    jeq brk_ran
    result_fail 5, "BRK did not reach the IRQ vector once"
brk_ran:
    lda brk_status
    and #$30
    cmp #$30
    jeq brk_bits_ok
    result_fail 6, "BRK pushed status without bits 4 and 5"
brk_bits_ok:
    lda brk_return
    cmp #<(brk_at + 2)
    beq :+
    jmp brk_return_bad
:
    lda brk_return+1
    cmp #>(brk_at + 2)
    jeq brk_return_ok
brk_return_bad:
    result_fail 7, "BRK pushed the wrong return address"
brk_return_ok:

    ; PLP keeps bit 5 and drops bit 4: PHP then shows both set again.
    lda #$00
    pha
    plp
    php
    pla
    cmp #$30
    jeq plp_ok
    result_fail 8, "PLP/PHP flag bits wrong"
plp_ok:

    ; RTI restores the status and the exact return address.
    lda #>rti_ok
    pha
    lda #<rti_ok
    pha
    lda #$C3            ; N, V, Z and C set
    pha
    rti
    result_fail 9, "RTI returned to the wrong place"
rti_ok:
    php
    pla
    cmp #$F3            ; $C3 with bits 4 and 5 as PHP pushes them
    jeq rti_flags_ok
    result_fail 10, "RTI restored the wrong status"
rti_flags_ok:

    ; The decimal flag has no effect on ADC and SBC.
    sed
    clc
    lda #$09
    adc #$01
    cld
    cmp #$0A
    jeq decimal_ok
    result_fail 11, "ADC honoured decimal mode"
decimal_ok:

    result_message "cpu rules passed"
    result_finish RESULT_PASS

irq:
    ; BRK lands here: record the frame it pushed.
    inc irq_count
    tsx
    lda $0101,x
    sta brk_status
    lda $0102,x
    sta brk_return
    lda $0103,x
    sta brk_return+1
    rti

nmi:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
