; Counts presses of Start on joypad 1: once per frame, after the vertical-blank interrupt, it reads
; the joypad and adds one to `presses` when Start is down and was up the frame before. The host
; reads the count and the last joypad byte from RAM.
.include "nrom_header.inc"

.segment "ZEROPAGE"
presses:  .res 1        ; $00
buttons:  .res 1        ; $01: this frame's joypad, A in bit 7 ... Right in bit 0
previous: .res 1        ; $02
nmi_seen: .res 1        ; $03

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #0
    sta presses
    sta buttons
    sta previous
    sta nmi_seen
    sta $2001           ; no rendering
    lda #$80
    sta $2000           ; interrupt at every vertical blank

frame:
    lda nmi_seen
    beq frame
    lda #0
    sta nmi_seen

    lda #1              ; strobe, then eight serial reads
    sta $4016
    lda #0
    sta $4016
    ldx #8
read:
    lda $4016
    lsr a
    rol buttons
    dex
    bne read

    lda buttons
    and #$10            ; Start
    beq remember
    lda previous
    and #$10
    bne remember
    inc presses
remember:
    lda buttons
    sta previous
    jmp frame

nmi:
    inc nmi_seen
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
