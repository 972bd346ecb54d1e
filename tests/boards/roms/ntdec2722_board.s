; NTDEC 2722 on the whole console: the fixed windows (ROM at $6000 included),
; the switchable 8 KB at $C000, and the interrupt every 4096 CPU cycles: running
; from power-on, restarted by $A000, repeating, stopped by $8000, which also lets
; go of the interrupt line (the handler writes it, then $A000). The board puts
; ROM at $6000, so the result goes to work RAM (ram_result.inc).
;
; 64 KB PRG: bank n of 0-6 holds n in every byte, bank 7 the program.
.include "ram_result.inc"
.include "board_program.inc"
.include "board_checks.inc"

.segment "HEADER"
    .byte "NES", $1A
    .byte 4             ; 16 KB PRG blocks
    .byte 1             ; 8 KB CHR blocks
    .byte $80           ; mapper 40, horizontal
    .byte $20
    .res 8, 0

.segment "BANKS"
    .repeat 7, bank
        .res $2000, bank
    .endrepeat

.segment "CHARS"
    .res $2000, $3C

.segment "ZEROPAGE"
irqs: .res 1

; About hundreds x 101 CPU cycles.
.macro delay hundreds
    ldx #(hundreds)
    jsr delay_x
.endmacro

.macro expect_irqs count, code, text
    lda irqs
    expect count, code, text
.endmacro

.segment "CODE"
delay_x:
    ldy #19
inner:
    dey
    bne inner
    dex
    bne delay_x
    rts

reset:
    cld
    ldx #$FF
    txs
    lda #0
    sta irqs
    sta $2000
    sta $2001
    lda #$40            ; no APU frame interrupt
    sta $4017
    result_begin
    cli

    ; The counter runs from power-on: one interrupt within the first 4096 cycles.
    delay 45
    expect_irqs 1, 1, "no interrupt in the first 4545 cycles after power-on"
    sta $8000           ; stop

    lda $6000
    expect 6, 2, "$6000 is not bank 6"
    lda $8000
    expect 4, 3, "$8000 is not bank 4"
    lda $BFFF
    expect 5, 4, "$BFFF is not bank 5"
    lda $C000
    expect 0, 5, "power-on $C000 is not bank 0"
    lda #3
    sta $E000
    lda $DFFF
    expect 3, 6, "$E000 = 3 did not map bank 3 at $C000"
    lda #6
    sta $C000           ; not a register
    lda $C000
    expect 3, 7, "a write to $C000 switched banks"
    ppu_peek $1234
    expect $3C, 8, "CHR ROM not at $1234"

    ; Restarted from zero: nothing before 4096 cycles, one soon after, a second
    ; 4096 cycles later.
    lda #0
    sta irqs
    sta $A000
    delay 38
    expect_irqs 0, 9, "interrupt earlier than 3838 cycles"
    delay 5
    expect_irqs 1, 10, "no interrupt by 4350 cycles"
    delay 35
    expect_irqs 1, 11, "second interrupt earlier than 8000 cycles"
    delay 5
    expect_irqs 2, 12, "no second interrupt by 8500 cycles"

    ; Stopped: nothing more.
    sta $9FFF
    delay 255
    expect_irqs 2, 13, "interrupt after the counter was stopped"

    result_message "NTDEC 2722 windows and cycle interrupt"
    result_finish 0

nmi:
    rti

irq:
    inc irqs
    sta $8000           ; acknowledge; the counter starts over from $A000
    sta $A000
    rti

.segment "VECTORS"
    .word nmi, reset, irq
