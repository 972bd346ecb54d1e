; Interrupts as a program sees them: an IRQ is a line held until its source is
; acknowledged, so one raised while I is set comes once I clears; CLI, SEI and
; PLP change I one instruction late; turning the NMI on inside vertical blank
; raises it after the next instruction; an NMI during BRK takes BRK's vector; a
; $2002 read on the dot before vertical blank keeps that frame's flag off. The
; IRQ source is the APU frame interrupt. Reports through $6000.
.include "nrom_header.inc"
.include "test_result.inc"
.include "test_program.inc"

; Fails with `code` unless the byte at `address` = expected.
.macro expect_at address, expected, code, text
    .local ok
    lda address
    cmp #expected
    jeq ok
    result_fail code, text
ok:
.endmacro

; Fails with `code` unless the return address the last handler saw is `label`.
.macro expect_return label, code, text
    .local ok, bad
    lda saved_pcl
    cmp #<label
    bne bad
    lda saved_pch
    cmp #>label
    jeq ok
bad:
    result_fail code, text
ok:
.endmacro

; Waits long enough for the frame sequencer to raise its flag again (about 32 000 cycles).
.macro wait_for_frame_flag
    lda #25
    jsr delay
.endmacro

.segment "ZEROPAGE"
marker:       .res 1
saved_marker: .res 1
saved_pcl:    .res 1
saved_pch:    .res 1
irq_count:    .res 1
nmi_count:    .res 1
mode:         .res 1   ; what the NMI handler records: 0 nothing, 1 the marker, 2 the return address
brk_count:    .res 1
seen:         .res 2   ; vertical blanks a polling loop saw

.segment "CODE"
reset:
    start_test
    lda #0
    sta irq_count
    sta nmi_count
    sta mode
    sta brk_count
    sta $4017           ; frame interrupt allowed; the sequence starts over

    ; --- Held while I is set, acknowledged by a $4015 read: nothing is taken.
    wait_for_frame_flag
    lda $4015
    and #$40
    cmp #$40
    jeq flag_held
    result_fail 1, "no frame interrupt flag"
flag_held:
    cli
    nop
    nop
    sei
    expect_at irq_count, 0, 2, "an acknowledged interrupt was taken"

    ; --- Held while I is set: taken once I clears, one instruction after CLI.
    wait_for_frame_flag
    lda #0
    sta marker
    cli
    inc marker
after_first_inc:
    inc marker
    sei
    expect_at irq_count, 1, 3, "the held interrupt was not taken after CLI"
    expect_at saved_marker, 1, 4, "CLI took effect at once, not after the next instruction"
    expect_return after_first_inc, 5, "the interrupt came at the wrong place after CLI"

    ; --- CLI then SEI: SEI's poll still sees I clear, so the interrupt comes after it.
    wait_for_frame_flag
    cli
    sei
after_sei:
    nop
    expect_at irq_count, 2, 6, "no interrupt between SEI and the next instruction"
    expect_return after_sei, 7, "SEI took effect at once"

    ; --- PLP clearing I: one more instruction, then the interrupt.
    wait_for_frame_flag
    lda #$20            ; I clear
    pha
    plp
    nop
after_plp_nop:
    nop
    sei
    expect_at irq_count, 3, 8, "the held interrupt was not taken after PLP"
    expect_return after_plp_nop, 9, "PLP took effect at once"

    ; --- Turning the NMI on inside vertical blank raises it after the next instruction.
    lda #$40
    sta $4017           ; no more frame interrupts
    lda $4015
    lda #$80
    sta $2000
    jsr wait_nmi        ; now inside vertical blank, its flag unread
    lda #$00
    sta $2000
    sta marker
    lda #1
    sta mode
    lda nmi_count
    pha
    lda #$80
    sta $2000
    inc marker
    inc marker
    pla
    clc
    adc #1
    cmp nmi_count
    jeq one_more_nmi
    result_fail 10, "no NMI from turning it on inside vertical blank"
one_more_nmi:
    expect_at saved_marker, 1, 11, "the NMI did not come right after the next instruction"

    ; --- An NMI seen during BRK's pushes takes BRK's vector: the NMI handler sees
    ; BRK's return address and the IRQ handler never runs.
    jsr wait_nmi
    lda #$00
    sta $2000
    lda #2
    sta mode
    lda #$80
    sta $2000
    brk
    .byte $EA
after_brk:
    lda #$00
    sta $2000
    expect_at brk_count, 0, 12, "BRK went to its own vector despite the NMI"
    expect_return after_brk, 13, "the NMI handler did not come from BRK"

    ; --- A loop reading $2002 every 7 cycles (21 dots) meets the dot before the
    ; flag's once in 21 frames (a frame of 89 342 dots moves it on by 8), and then
    ; sees no vertical blank that frame. Timed by a DMC sample of 4 081 bytes at
    ; 3 424 cycles a byte: about 469 frames, so about 22 are missed.
    lda #$00
    sta seen
    sta seen+1
    sta $4015
    lda #$80            ; DMC interrupt, rate 0
    sta $4010
    lda #$00
    sta $4012
    lda #$FF
    sta $4013
    lda #$10
    sta $4015
race_poll:
    bit $2002
    bpl race_poll
    inc seen
    bne race_counted
    inc seen+1
race_counted:
    lda $4015
    bpl race_poll
    lda #$00
    sta $4015
    lda seen+1          ; 430-460 is $01AE-$01CC
    cmp #$01
    bne race_bad
    lda seen
    cmp #$AE
    bcc race_bad
    cmp #$CD
    bcs race_bad
    jmp race_ok
race_bad:
    result_fail 14, "a loop reading $2002 did not miss about one frame in 21"
race_ok:

    result_message "interrupts passed"
    result_finish RESULT_PASS

; Waits for the next NMI.
wait_nmi:
    lda nmi_count
@wait:
    cmp nmi_count
    beq @wait
    rts

delay_routine

; Stack after the two pushes below: P at $0103,X, the return address at $0104,X.
nmi:
    pha
    txa
    pha
    tsx
    lda mode
    beq @count
    cmp #1
    bne @address
    lda marker
    sta saved_marker
    jmp @recorded
@address:
    lda $0104,x
    sta saved_pcl
    lda $0105,x
    sta saved_pch
@recorded:
    lda #0
    sta mode
@count:
    inc nmi_count
    pla
    tax
    pla
    rti

irq:
    pha
    txa
    pha
    tsx
    lda $0104,x
    sta saved_pcl
    lda $0105,x
    sta saved_pch
    cmp #>after_brk
    bne @not_brk
    lda saved_pcl
    cmp #<after_brk
    bne @not_brk
    inc brk_count
@not_brk:
    lda marker
    sta saved_marker
    lda $4015           ; acknowledge
    inc irq_count
    pla
    tax
    pla
    rti

.segment "VECTORS"
    .word nmi, reset, irq
