; MMC3 on the whole console: PRG modes, the signed bank reduction, CHR modes,
; mirroring, and the scanline counter with rendering on. The interrupt's
; scanline is judged against a sprite-zero hit: sprite 0 starting on the
; interrupt's line has hit before the handler runs, one line lower it has not.
; Interrupts per frame are counted for two reload values, for reload 0 (one
; on every clock) and with rendering off. Reports through $6000.
;
; 128 KB PRG and 128 KB CHR as in banked_128k.cfg; the program lives in bank
; 15, which MMC3 keeps at $E000 in both PRG modes.
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"
.include "board_checks.inc"

banked_image 4, 0

.segment "CODE14"
    .res $1FFA, 14

.segment "OAM"
oam: .res 256

.segment "ZEROPAGE"
frames:       .res 1
irqs:         .res 1    ; interrupts so far in this frame
first_status: .res 1    ; $2002 at this frame's first interrupt, bit 0 set once one came
last_irqs:    .res 1    ; the previous frame's two values, copied at its end
last_status:  .res 1
reload:       .res 1    ; armed at every vertical blank
mask:         .res 1    ; PPUMASK for the next frame

; Bank register r = value, with the given mode bits in the select write.
.macro bank modes, r, value
    lda #((modes) | (r))
    sta $8000
    lda #(value)
    sta $8001
.endmacro

; Waits until the NMI handler has finished two more frames: the settings made
; now apply to the whole of the second one.
.macro settle
    .local wait1, wait2
    lda frames
wait1:
    cmp frames
    beq wait1
    lda frames
wait2:
    cmp frames
    beq wait2
.endmacro

.segment "CODE"
reset:
    start_program

    ; Power-on layout.
    lda $8000
    expect 0, 1, "power-on $8000 is not bank 0"
    lda $A000
    expect 1, 2, "power-on $A000 is not bank 1"
    lda $C000
    expect 14, 3, "power-on $C000 is not the second-last bank"

    ; PRG mode 0, then mode 1 swapping $8000 and $C000.
    bank $00, 6, 3
    bank $00, 7, 5
    lda $8000
    expect 3, 4, "mode 0: R6 = 3 not at $8000"
    lda $BFFF
    expect 5, 5, "mode 0: R7 = 5 not at $A000"
    bank $00, 6, $85    ; -123 mod 16
    lda $9FFF
    expect 5, 6, "R6 = $85 did not reduce to bank 5"
    bank $40, 6, $13    ; 19 mod 16
    lda $C000
    expect 3, 7, "mode 1: R6 not at $C000"
    lda $8000
    expect 14, 8, "mode 1: $8000 is not the second-last bank"

    ; CHR mode 0: two 2 KB then four 1 KB windows; mode 1 swaps the halves.
    bank $00, 0, 4
    bank $00, 1, $0B
    bank $00, 2, 33
    bank $00, 3, 34
    bank $00, 4, 35
    bank $00, 5, 36
    ppu_peek $0000
    expect 4, 9, "CHR mode 0: $0000 is not kilobyte 4"
    ppu_peek $07FF
    expect 5, 10, "CHR mode 0: $07FF is not kilobyte 5"
    ppu_peek $0800
    expect 10, 11, "CHR mode 0: R1 = $0B did not map kilobyte 10"
    ppu_peek $1000
    expect 33, 12, "CHR mode 0: $1000 is not R2"
    ppu_peek $1C00
    expect 36, 13, "CHR mode 0: $1C00 is not R5"
    lda #$80
    sta $8000
    ppu_peek $0000
    expect 33, 14, "CHR mode 1: $0000 is not R2"
    ppu_peek $1400
    expect 5, 15, "CHR mode 1: $1400 is not kilobyte 5"

    ; Mirroring register.
    lda #0
    sta $A000
    ppu_poke $2000, $11
    ppu_poke $2400, $22
    ppu_peek $2800
    expect $11, 16, "vertical: $2800 is not $2000"
    lda #1
    sta $A000
    ppu_poke $2000, $33
    ppu_poke $2800, $44
    ppu_peek $2400
    expect $33, 17, "horizontal: $2400 is not $2000"

    ; Rendering set-up: background tile 0 is kilobyte 126 ($7E rows), sprite
    ; tile 0 kilobyte 127 ($7F rows); both overlap from x + 1 on.
    bank $00, 0, 126
    bank $00, 2, 127
    bit $2002
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ppu_fill_kilobyte
    lda #$FF
    ldx #0
hide:
    sta oam,x
    inx
    bne hide
    lda #0
    sta oam+1           ; tile 0
    sta oam+2           ; attributes
    lda #16
    sta oam+3           ; x

    ; Reload 100: interrupts on lines 99 and 200. Sprite 0 from line 99 on.
    lda #98
    sta oam+0
    lda #100
    sta reload
    lda #$1E
    sta mask
    lda #$88
    sta $2000
    cli
    settle
    settle
    lda last_irqs
    expect 2, 18, "reload 100: not two interrupts per frame"
    lda last_status
    and #$41
    expect $41, 19, "sprite 0 from the interrupt's line on had not hit when it came"

    ; Sprite 0 one line lower: no hit yet when the interrupt comes.
    lda #99
    sta oam+0
    settle
    lda last_status
    and #$41
    expect $01, 20, "sprite 0 one line below the interrupt had already hit"

    ; Reload 50: lines 49, 100, 151 and 202.
    lda #50
    sta reload
    settle
    lda last_irqs
    expect 4, 21, "reload 50: not four interrupts per frame"

    ; Reload 0 interrupts on every clock: the pre-render line and lines 0-239.
    lda #0
    sta reload
    settle
    lda last_irqs
    expect 241, 22, "reload 0: not an interrupt on every clock"

    ; Without rendering the counter is not clocked.
    lda #50
    sta reload
    lda #0
    sta mask
    settle
    lda last_irqs
    expect 0, 23, "the counter ran with rendering off"

    sei
    lda #0
    sta $2000
    result_message "MMC3 banks, mirroring and scanline interrupts"
    result_finish 0

nmi:
    pha
    lda #>oam
    sta $4014
    lda irqs
    sta last_irqs
    lda first_status
    sta last_status
    lda #0
    sta irqs
    sta first_status
    sta $2005
    sta $2005
    lda mask
    sta $2001
    ; Writing $C001 empties the counter: the pre-render line reloads it.
    lda reload
    sta $C000
    sta $C001
    sta $E001
    inc frames
    pla
    rti

irq:
    pha
    txa
    pha
    lda $2002
    ora #$01
    ldx irqs
    bne counted
    sta first_status
counted:
    inc irqs
    sta $E000           ; acknowledge: disable, then enable again
    sta $E001
    pla
    tax
    pla
    rti

.segment "VECTORS"
    .word nmi, reset, irq
