; VRC7 on the whole console: three PRG registers at their exact addresses,
; writable pattern memory in 1 KB banks, mirroring, and the interrupt counter
; in scanline and in CPU-cycle mode counted against frames. Reports through $6000.
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"
.include "irq_count.inc"

banked_image 85, 0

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

    lda $8000
    expect 0, 1, "power-on $8000 is not bank 0"
    lda $C000
    expect 14, 2, "power-on $C000 is not the second-last bank"
    poke $8000, $43
    lda $8000
    expect 3, 3, "$8000 did not map bank 3 (6 bits)"
    poke $8010, 5
    lda $A000
    expect 5, 4, "$8010 did not map bank 5 at $A000"
    poke $8008, 6
    lda $A000
    expect 6, 5, "$8008 did not map bank 6 at $A000"
    poke $9000, 7
    lda $C000
    expect 7, 6, "$9000 did not map bank 7 at $C000"
    poke $8001, 2
    lda $8000
    expect 3, 7, "$8001 is not ignored"

    ; Pattern memory: 1 KB banks, and writable.
    poke $A000, 9
    ppu_peek $0020
    expect 9, 8, "$A000 did not map 1 KB bank 9"
    poke $D010, 100
    ppu_peek $1C20
    expect 100, 9, "$D010 did not map 1 KB bank 100 at $1C00"
    ppu_poke $0010, $5A
    poke $A008, 9
    ppu_peek $0410
    expect $5A, 10, "pattern memory did not keep a write"
    poke $B000, 200     ; beyond the ROM: the zero-filled pattern RAM
    ppu_peek $0800
    expect 0, 11, "bank 200 is not zero-filled pattern RAM"

    ; Mirroring through $E000, with the audio bit beside it.
    poke $E000, $40
    ppu_poke $2000, $AA
    ppu_poke $2400, $BB
    ppu_peek $2800
    expect $AA, 12, "vertical mirroring: $2800 is not $2000"
    poke $E000, $01
    ppu_peek $2400
    expect $AA, 13, "horizontal mirroring: $2400 is not $2000"

    ; Scanline mode: latch $F6 overflows every 10 lines, 262 times in ten frames.
    poke $E010, $F6
    poke $2000, $80
    poke $F000, $03
    cli
    jsr count_ten_frames
    expect_irq_count 262, 14, 15, "scanline mode: not 262 interrupts in ten frames"

    ; Cycle mode, latch 0: every 256 CPU cycles.
    poke $E008, 0
    poke $F000, $07
    jsr count_ten_frames
    expect_cycle_mode_count 16, 17

    sei
    result_message "VRC7 banks, pattern RAM and interrupt counter"
    result_finish RESULT_PASS

    count_ten_frames_routine
    irq_count_handlers $F010

.segment "VECTORS"
    .word nmi, reset, irq
