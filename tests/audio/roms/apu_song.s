; Every channel playing something that changes each frame, from the NMI handler,
; while the main program waits in a loop. Every 16 frames a DMC sample starts at
; $FFC0, runs through the vectors and on from $8000, and raises its interrupt at
; the end on every other start; every 64 frames the sequencer changes mode. The
; IRQ handler acknowledges both interrupt flags.
.include "nrom_header.inc"

.segment "ZEROPAGE"
frame: .res 1

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$1F            ; every channel on
    sta $4015
    lda #$00            ; four steps, frame interrupt allowed
    sta $4017
    lda #$80            ; NMI at vertical blank
    sta $2000
    cli
forever:
    jmp forever

nmi:
    pha
    inc frame
    ; Pulse 1: duty from the frame, constant volume 8, period rising.
    lda frame
    and #$C0
    ora #$38
    sta $4000
    lda frame
    asl a
    asl a
    sta $4002
    lda frame
    and #$07
    bne :+
    lda #$01            ; length, and the phase starts over
    sta $4003
    ; Pulse 2: an envelope and a sweep down, started every 8 frames.
    lda #$86
    sta $4004
    lda #$AB
    sta $4005
    lda #$80
    sta $4006
    lda #$02
    sta $4007
:   ; Triangle: period from the frame, linear counter reloaded every 4 frames.
    lda #$40
    sta $4008
    lda frame
    sta $400A
    lda frame
    and #$03
    bne :+
    lda #$08
    sta $400B
:   ; Noise: both modes, periods from the frame.
    lda #$1A
    sta $400C
    lda frame
    and #$8F
    sta $400E
    lda #$18
    sta $400F
    ; The DMC, every 16 frames.
    lda frame
    and #$0F
    bne :+
    lda frame           ; interrupt on every other start, rate 15
    and #$10
    asl a
    asl a
    asl a
    ora #$0F
    sta $4010
    lda #$FF            ; $FFC0
    sta $4012
    lda #$05            ; 81 bytes
    sta $4013
    lda #$0F            ; stop, then start from the beginning
    sta $4015
    lda #$1F
    sta $4015
:   ; The sequencer's mode, every 64 frames.
    lda frame
    and #$3F
    bne :+
    lda frame
    and #$40
    asl a               ; $80 (five steps) or $00
    sta $4017
:   pla
    rti

irq:
    pha
    lda $4015           ; acknowledges the frame interrupt
    lda #$0F            ; acknowledges the DMC's
    sta $4010
    pla
    rti

.segment "VECTORS"
    .word nmi, reset, irq
