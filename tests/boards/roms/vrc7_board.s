; VRC7 on the whole console: three PRG registers at their exact addresses,
; writable pattern memory in 1 KB banks, mirroring, and the interrupt counter
; in scanline and in CPU-cycle mode counted against frames. Reports through $6000.
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"

banked_image 85, 0

.segment "CODE14"
    .res $1FFA, 14
.segment "VECTORS14"
    .res 6, 14

.segment "ZEROPAGE"
frames:     .res 1
irqs:       .res 2
snapshot:   .res 2
start:      .res 2

.segment "CODE"
reset:
    start_program
    lda #0
    sta frames
    sta irqs
    sta irqs+1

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
    lda start
    expect <262, 14, "scanline mode: not 262 interrupts in ten frames"
    lda start+1
    expect >262, 15, "scanline mode: not 262 interrupts in ten frames"

    ; Cycle mode, latch 0: every 256 CPU cycles.
    poke $E008, 0
    poke $F000, $07
    jsr count_ten_frames
    lda start+1
    expect >1163, 16, "cycle mode: not about 1163 interrupts in ten frames"
    lda start
    cmp #<1162
    bcc cycle_bad
    cmp #<1164 + 1
    bcs cycle_bad
    jmp cycle_ok
cycle_bad:
    result_fail 17, "cycle mode: not about 1163 interrupts in ten frames"
cycle_ok:

    sei
    result_message "VRC7 banks, pattern RAM and interrupt counter"
    result_finish RESULT_PASS

count_ten_frames:
    wait_frame frames
    lda snapshot
    sta start
    lda snapshot+1
    sta start+1
    ldx #10
count_next_frame:
    wait_frame frames
    dex
    bne count_next_frame
    sec
    lda snapshot
    sbc start
    sta start
    lda snapshot+1
    sbc start+1
    sta start+1
    rts

nmi:
    pha
    lda irqs
    sta snapshot
    lda irqs+1
    sta snapshot+1
    inc frames
    pla
    rti

irq:
    pha
    sta $F010
    inc irqs
    bne :+
    inc irqs+1
:   pla
    rti

.segment "VECTORS"
    .word nmi, reset, irq
