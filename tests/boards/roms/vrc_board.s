; VRC2/VRC4 on the whole console: PRG banks and swap mode, CHR banks set in
; nibbles, mirroring as the PPU sees it, the internal RAM overlay, and the
; interrupt counter in scanline and in CPU-cycle mode counted against frames.
; Reports through $6000. The including file sets VRC_MAPPER and the register
; offsets REG1, REG2, REG3 (the address lines of register index 1, 2 and 3).
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"
.include "irq_count.inc"

banked_image VRC_MAPPER, 1

; Bank 14 only holds data here: the second-last bank.
.segment "CODE14"
    .res $1FFA, 14
.segment "VECTORS14"
    .res 6, 14

.segment "ZEROPAGE"
    irq_count_variables

.segment "CODE"
reset:
    start_program
    irq_count_clear

    ; Power-on: $8000 and $A000 show bank 0, $C000 the second-last bank.
    lda $8000
    expect 0, 1, "power-on $8000 is not bank 0"
    lda $DFFF
    expect 14, 2, "power-on $C000 is not the second-last bank"

    lda #3
    sta $8000
    lda $9FFF
    expect 3, 3, "$8000 register did not map bank 3"
    lda #5
    sta $A000 | REG3
    lda $A000
    expect 5, 4, "$A000 register did not map bank 5"

    ; Swap mode exchanges $8000 and $C000.
    lda #2
    sta $9000 | REG2
    lda $8000
    expect 14, 5, "swap mode did not put the second-last bank at $8000"
    lda $C000
    expect 3, 6, "swap mode did not move bank 3 to $C000"
    lda #0
    sta $9000 | REG2
    lda $8000
    expect 3, 7, "leaving swap mode did not bring bank 3 back"

    ; CHR: window 0 = $25 from two nibbles, window 3 = $13.
    lda #5
    sta $B000
    lda #2
    sta $B000 | REG1
    ppu_peek $0010
    expect $25, 8, "CHR window 0 is not bank $25"
    lda #3
    sta $C000 | REG2
    lda #1
    sta $C000 | REG3
    ppu_peek $0C20
    expect $13, 9, "CHR window 3 is not bank $13"
    ppu_peek $0820
    expect 0, 10, "CHR window 2 changed"

    ; Mirroring: vertical, then horizontal, then single-screen upper page.
    lda #0
    sta $9000
    ppu_poke $2000, $AA
    ppu_poke $2400, $BB
    ppu_peek $2800
    expect $AA, 11, "vertical mirroring: $2800 is not $2000"
    lda #1
    sta $9000
    ppu_peek $2400
    expect $AA, 12, "horizontal mirroring: $2400 is not $2000"
    ppu_peek $2800
    expect $BB, 13, "horizontal mirroring: $2800 is not the second page"
    lda #3
    sta $9000
    ppu_peek $2000
    expect $BB, 14, "single-screen mirroring does not show the second page"

    ; The 2 KB RAM over $6000-$6FFF, mirrored every 2 KB.
    lda #1
    sta $9000 | REG2
    lda #$5A
    sta $6800
    lda $6000
    tax
    lda #0
    sta $9000 | REG2
    txa
    expect $5A, 15, "internal RAM at $6000 does not mirror $6800"
    lda result_signature
    expect $DE, 16, "work RAM did not come back after the overlay"

    ; Scanline mode: latch $F6 overflows every 10 lines; ten frames of 262 lines give 262 interrupts.
    lda #$06
    sta $F000
    lda #$0F
    sta $F000 | REG1
    lda #$80
    sta $2000
    lda #$03
    sta $F000 | REG2
    cli
    jsr count_ten_frames
    expect_irq_count 262, 17, 18, "scanline mode: not 262 interrupts in ten frames"

    ; Cycle mode: latch 0 overflows every 256 CPU cycles, 1163.3 times in ten frames.
    lda #0
    sta $F000
    sta $F000 | REG1
    lda #$07
    sta $F000 | REG2
    jsr count_ten_frames
    expect_cycle_mode_count 19, 20

    ; Acknowledging with bit 0 clear stops the counter: one interrupt, then silence.
    sei
    lda irqs
    sta start
    lda #$06
    sta $F000 | REG2
    cli
    wait_frame frames
    wait_frame frames
    wait_frame frames
    sei
    lda irqs
    sec
    sbc start
    expect 1, 21, "the counter did not stop after its acknowledge"

    sei
    result_message "VRC banks, mirroring and interrupt counter"
    result_finish RESULT_PASS

    count_ten_frames_routine
    irq_count_handlers {$F000 | REG3}

.segment "VECTORS"
    .word nmi, reset, irq
