; The audio unit as a program sees it on a machine with frame-counter-only
; stepping: the frame sequencer running from power-on, restarted by $4017, its
; modes and its interrupt flag in $4015; length counters, their halt bit and the
; $4015 write rules; the DMC's bytes and its interrupt. Reports through $6000.
.include "nrom_header.inc"
.include "test_result.inc"
.include "test_program.inc"

; Fails with `code` unless ($4015 AND mask) = expected. The read acknowledges
; the frame interrupt.
.macro expect_status mask, expected, code, text
    .local ok
    lda $4015
    and #mask
    cmp #expected
    jeq ok
    result_fail code, text
ok:
.endmacro

; Fails with `code` unless irq_count = expected.
.macro expect_irqs expected, code, text
    .local ok
    lda irq_count
    cmp #expected
    jeq ok
    result_fail code, text
ok:
.endmacro

; Waits `blocks` blocks of 1 284 cycles (plus a few).
.macro wait blocks
    lda #blocks
    jsr delay
.endmacro

.segment "ZEROPAGE"
irq_count: .res 1
irq_status: .res 1

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    result_begin
    lda #0
    sta irq_count

    ; --- From power-on the sequencer runs in four-step mode: lengths count down
    ; and the frame interrupt flag comes up (I is set, so nothing is taken).
    lda #$01
    sta $4015
    lda #$00            ; length counting, constant volume 0
    sta $4000
    lda #$18            ; length index 3: 2 half-frame clocks
    sta $4003
    expect_status $01, $01, 1, "length not loaded"
    wait 26             ; about 33 000 cycles: the whole first sequence
    lda $4015
    tax
    and #$01
    jne no_count
    txa
    and #$40
    jeq no_flag
    expect_status $40, $00, 4, "reading $4015 did not clear the frame interrupt"
    jmp power_on_ok
no_count:
    result_fail 2, "length did not count without a $4017 write"
no_flag:
    result_fail 3, "no frame interrupt flag from power-on"
power_on_ok:

    ; --- The flag held while I is set is taken as soon as I clears.
    wait 26
    expect_irqs 0, 5, "interrupt taken while I was set"
    cli
    nop
    nop
    sei
    expect_irqs 1, 6, "held frame interrupt not taken after CLI"
    lda irq_status
    and #$40
    jne held_seen
    result_fail 7, "the handler did not see the frame interrupt in $4015"
held_seen:

    ; --- Bit 6 set: the flag clears at once and never comes.
    wait 26
    lda #$40
    sta $4017
    nop
    expect_status $40, $00, 8, "$4017 bit 6 did not clear the frame interrupt"
    wait 52
    expect_status $40, $00, 9, "frame interrupt flag with bit 6 set"

    ; --- A write restarts the sequence: no flag for 29 828 cycles, then one.
    lda #$00
    sta $4017
    wait 22             ; about 28 300 cycles
    expect_status $40, $00, 10, "frame interrupt before a whole sequence after the write"
    wait 2              ; about 30 900 cycles
    expect_status $40, $40, 11, "no frame interrupt a sequence after the write"

    ; --- The halt bit stops a length counter.
    lda #$40
    sta $4017
    lda #$20
    sta $4000
    lda #$18
    sta $4003
    wait 32
    expect_status $01, $01, 12, "halted length counter counted"
    lda #$00
    sta $4000
    wait 32
    expect_status $01, $00, 13, "length counter did not resume after halt"

    ; --- Five-step mode: a write clocks a half frame at once, and there is no flag.
    lda #$18
    sta $4003
    lda #$C0
    sta $4017
    nop
    nop
    expect_status $01, $01, 14, "one immediate clock emptied a length of 2"
    lda #$80
    sta $4017
    nop
    nop
    expect_status $01, $00, 15, "$4017 bit 7 did not clock the length counter"
    wait 64
    expect_status $40, $00, 16, "frame interrupt flag in five-step mode"

    ; --- Status write: a cleared bit silences and empties its channel.
    lda #$40
    sta $4017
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
    expect_status $0F, $0F, 17, "four length counters loaded"
    lda #$05
    sta $4015
    expect_status $0F, $05, 18, "$4015 write did not clear pulse 2 and noise"

    ; --- A disabled channel takes no length; enabling it loads none either.
    lda #$08
    sta $400F
    expect_status $08, $00, 19, "length loaded while the channel was disabled"
    lda #$0D
    sta $4015
    expect_status $08, $00, 20, "enabling the channel loaded a length"
    lda #$08
    sta $400F
    expect_status $08, $08, 21, "length not loaded into the enabled channel"

    ; --- DMC: 17 bytes at the fastest rate (432 cycles a byte) run out on time.
    lda #$00
    sta $4015
    lda #$0F            ; no interrupt, no loop, rate 15
    sta $4010
    lda #$00
    sta $4012           ; $C000
    lda #$01
    sta $4013           ; 17 bytes
    lda #$10
    sta $4015
    expect_status $10, $10, 22, "DMC enable did not start the sample"
    wait 3              ; about 3 900 cycles: about 9 bytes read
    expect_status $10, $10, 23, "DMC bytes ran out too early"
    wait 5              ; about 10 300 cycles: all 17 read
    expect_status $90, $00, 24, "DMC bytes did not run out"

    ; --- The same sample with its interrupt: bit 7 comes up, held until taken.
    lda #$8F            ; interrupt, rate 15
    sta $4010
    lda #$10
    sta $4015
    wait 8
    expect_status $90, $80, 25, "no DMC interrupt flag at the end of the sample"
    expect_irqs 1, 26, "interrupt taken while I was set"
    cli
    nop
    nop
    sei
    expect_irqs 2, 27, "held DMC interrupt not taken after CLI"
    lda irq_status
    and #$80
    jne dmc_seen
    result_fail 28, "the handler did not see the DMC interrupt in $4015"
dmc_seen:
    expect_status $80, $00, 29, "writing $4010 did not acknowledge the DMC interrupt"

    ; --- A $4015 write acknowledges it too.
    lda #$8F
    sta $4010
    lda #$10
    sta $4015
    wait 8
    expect_status $80, $80, 30, "no DMC interrupt flag the second time"
    lda #$00
    sta $4015
    expect_status $80, $00, 31, "writing $4015 did not acknowledge the DMC interrupt"

    result_message "apu frame counter passed"
    result_finish RESULT_PASS

delay_routine

; Counts the interrupt and acknowledges both APU sources.
irq:
    pha
    inc irq_count
    lda $4015
    sta irq_status
    lda #$0F
    sta $4010
    pla
    rti

nmi:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
