; The audio unit as a program sees it on a machine with frame-counter-only
; stepping: length counters and their halt bit, the $4015 status and its write
; rules, the frame sequencer's modes and its interrupt. Reports through $6000.
.include "nrom_header.inc"
.include "test_result.inc"

; Branches to a label out of short-branch range.
.macro jeq target
    .local skip
    bne skip
    jmp target
skip:
.endmacro
.macro jcs target
    .local skip
    bcc skip
    jmp target
skip:
.endmacro
.macro jcc target
    .local skip
    bcs skip
    jmp target
skip:
.endmacro

; Fails with `code` unless ($4015 AND mask) = expected.
.macro expect_status mask, expected, code, text
    .local ok
    lda $4015
    and #mask
    cmp #expected
    jeq ok
    result_fail code, text
ok:
.endmacro

.segment "ZEROPAGE"
irq_count: .res 1

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    result_begin
    lda #0
    sta irq_count

    ; --- Before any $4017 write the sequencer is idle: nothing counts down.
    lda #$01
    sta $4015
    lda #$00            ; length counting, constant volume 0
    sta $4000
    lda #$18            ; length index 3: 2 half-frame clocks
    sta $4003
    expect_status $01, $01, 1, "length not loaded"
    lda #48             ; about 61 000 cycles, eight sequencer intervals
    jsr delay
    expect_status $01, $01, 2, "length counted before the first $4017 write"
    cli
    lda #48
    jsr delay
    sei
    lda irq_count
    jeq no_early_irq
    result_fail 3, "frame interrupt before the first $4017 write"
no_early_irq:

    ; --- Four-step mode without interrupts: the counter runs out.
    lda #$40
    sta $4017
    lda #$18
    sta $4003
    expect_status $01, $01, 4, "length reload"
    lda #32             ; about 41 000 cycles: at least two half-frame clocks
    jsr delay
    expect_status $01, $00, 5, "length counter did not run out"

    ; --- The halt bit stops it.
    lda #$20
    sta $4000
    lda #$18
    sta $4003
    lda #32
    jsr delay
    expect_status $01, $01, 6, "halted length counter counted"
    lda #$00
    sta $4000
    lda #32
    jsr delay
    expect_status $01, $00, 7, "length counter did not resume after halt"

    ; --- Five-step mode: each $4017 write with bit 7 clocks a half frame at once.
    lda #$18
    sta $4003
    lda #$C0
    sta $4017
    expect_status $01, $01, 8, "one immediate clock emptied a length of 2"
    lda #$C0
    sta $4017
    expect_status $01, $00, 9, "$4017 bit 7 did not clock the length counter"

    ; --- Status write: a cleared bit silences and empties its channel.
    lda #$0F
    sta $4015
    lda #$00
    sta $4004
    sta $4008
    sta $400C
    lda #$08            ; length 254 for all four
    sta $4003
    sta $4007
    sta $400B
    sta $400F
    expect_status $0F, $0F, 10, "four length counters loaded"
    lda #$05
    sta $4015
    expect_status $0F, $05, 11, "$4015 write did not clear pulse 2 and noise"
    lda #$00
    sta $4015
    expect_status $0F, $00, 12, "$4015 write did not clear every length counter"

    ; --- A length loaded while the channel is disabled still counts and shows.
    lda #$08
    sta $400F
    expect_status $08, $08, 13, "length loaded while disabled not shown"

    ; --- DMC: bit 4 while bytes remain; this machine never plays them, so it stays.
    lda #$00
    sta $4015
    sta $4012
    sta $4013           ; one byte at $C000
    lda #$10
    sta $4015
    expect_status $10, $10, 14, "DMC enable did not start the sample"
    lda #16
    jsr delay
    expect_status $10, $10, 15, "DMC bytes ran out without full audio stepping"
    lda #$00
    sta $4015
    expect_status $10, $00, 16, "DMC disable kept bytes"

    ; --- Four-step mode with interrupts: one request per four steps.
    lda #0
    sta irq_count
    lda #$00
    sta $4017
    cli
    lda #93             ; about 119 000 cycles: four whole sequences
    jsr delay
    sei
    lda irq_count
    cmp #3
    jcs enough_irqs
    result_fail 17, "too few frame interrupts"
enough_irqs:
    cmp #6
    jcc not_too_many
    result_fail 18, "too many frame interrupts"
not_too_many:

    ; --- A request while I is set is lost, not kept for later.
    lda #0
    sta irq_count
    lda #36             ; more than one whole sequence with interrupts masked
    jsr delay
    cli
    nop
    nop
    sei
    lda irq_count
    jeq masked_lost
    result_fail 19, "masked frame interrupt was remembered"
masked_lost:

    ; --- Bit 6 set: no interrupts at all.
    lda #$40
    sta $4017
    cli
    lda #93
    jsr delay
    sei
    lda irq_count
    jeq inhibited
    result_fail 20, "frame interrupt with bit 6 set"
inhibited:

    ; --- Reading $4015 acknowledges nothing: interrupts keep coming after reads.
    lda #$00
    sta $4017
    cli
    lda #93
    jsr delay_reading_status
    sei
    lda irq_count
    cmp #3
    jcs reads_ok
    result_fail 21, "status reads stopped frame interrupts"
reads_ok:

    result_message "apu frame counter passed"
    result_finish RESULT_PASS

; Waits A blocks of about 1 280 cycles.
delay:
    tax
    ldy #0
@inner:
    dey
    bne @inner
    dex
    bne @inner
    rts

; A wait of A blocks of about 2 300 cycles, reading $4015 throughout.
delay_reading_status:
    tax
    ldy #0
@inner:
    bit $4015
    dey
    bne @inner
    dex
    bne @inner
    rts

irq:
    inc irq_count
    rti

nmi:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
