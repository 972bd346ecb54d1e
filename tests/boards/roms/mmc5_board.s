; MMC5 on the whole console: PRG modes with RAM mapped into the ROM area,
; CHR modes and the second register set, nametable sources, expansion RAM,
; and the scanline interrupt timed against a sprite-zero hit while rendering.
; Reports through $6000.
;
; The program lives in bank 14 at $8000, which power-on mode 2 maps there and
; which no register written here moves; both banks 14 and 15 end in the vectors.
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"

banked_image 5, 0

.segment "OAM"
oam: .res 256

.segment "ZEROPAGE"
frames:     .res 1
irqs:       .res 1
irq_status: .res 1  ; $5204 as the handler read it
irq_ppu:    .res 1  ; $2002 as the handler read it

.segment "CODE"
.res $1FFA, 15

.segment "CODE14"
reset:
    start_program

    ; Power-on: mode 2 with the last 16 KB at $8000 and the last 8 KB at $C000 and $E000.
    lda $A000
    expect 15, 1, "power-on $A000 is not bank 15"
    lda $C000
    expect 15, 2, "power-on $C000 is not bank 15"

    ; Mode 2, $5116: ROM at $C000, then RAM page 2, also seen through $6000.
    poke $5116, $83
    lda $C000
    expect 3, 3, "mode 2: $5116 did not map ROM bank 3 at $C000"
    poke $5116, $02
    poke $C010, $77
    lda $C010
    expect $77, 4, "mode 2: RAM page 2 at $C000 did not keep a write"
    poke $5113, 2
    lda $6010
    tax
    poke $5113, 0
    txa
    expect $77, 5, "$5113 page 2 does not show what $C000 stored"
    lda result_signature
    expect $DE, 6, "$5113 page 0 did not come back"

    ; Mode 3: 8 KB windows. Window 3 starts on bank 14, so map bank 15 there first.
    poke $5100, 3
    poke $5117, $FF
    lda $E000
    expect 15, 7, "mode 3: $5117 did not map the last bank at $E000"
    poke $5115, $85
    lda $A000
    expect 5, 8, "mode 3: $5115 did not map ROM bank 5 at $A000"
    poke $A000, $12
    lda $A000
    expect 5, 9, "mode 3: a write changed ROM"
    poke $5115, $04
    poke $A123, $44
    lda $A123
    expect $44, 10, "mode 3: RAM page 4 at $A000 did not keep a write"
    poke $5116, $89
    lda $C000
    expect 9, 11, "mode 3: $5116 did not map ROM bank 9 at $C000"

    ; Back to mode 2 with the vectors' bank at $E000 again.
    poke $5100, 2
    poke $5117, $FF
    poke $5116, $83
    lda $FFF0
    expect 15, 12, "mode 2: $5117 did not map the last bank at $E000"

    ; CHR mode 3: the set written last is used with 8x8 sprites.
    poke $5120, 7
    ppu_peek $0010
    expect 7, 13, "CHR: $5120 did not map 1 KB bank 7"
    ppu_peek $1010
    expect 0, 14, "CHR: $1000 changed with $5120"
    poke $5128, 40
    poke $5129, 41
    poke $512A, 42
    poke $512B, 43
    ppu_peek $0010
    expect 40, 15, "CHR: the second set does not show at $0000"
    ppu_peek $1C10
    expect 43, 16, "CHR: the second set does not repeat at $1C00"
    ; 4 KB mode: $5127 maps 4 KB bank 3 at $1000.
    poke $5101, 1
    poke $5127, 3
    ppu_peek $1410
    expect 13, 17, "CHR mode 1: $5127 did not map 4 KB bank 3"
    poke $5101, 3

    ; Nametables: page 0, page 1, expansion RAM, fill mode.
    poke $5105, %11100100
    ppu_poke $2000, $A0
    ppu_poke $2400, $A1
    ppu_poke $2800, $A2
    ppu_poke $2C00, $A3
    ppu_peek $2000
    expect $A0, 18, "nametable $2000 is not VRAM page 0"
    ppu_peek $2400
    expect $A1, 19, "nametable $2400 is not VRAM page 1"
    ppu_peek $2800
    expect $A2, 20, "nametable $2800 is not expansion RAM"
    ppu_peek $2C00
    expect 0, 21, "a fill-mode nametable does not read 0"
    lda $5C00
    expect 0, 22, "expansion RAM readable by the CPU in mode 0"
    poke $5104, 2
    lda $5C00
    expect $A2, 23, "expansion RAM mode 2 does not show the nametable byte"
    ppu_peek $2800
    expect 0, 24, "expansion RAM mode 2 still serves as a nametable"
    poke $5104, 0
    poke $5105, 0

    ; Rendering: every pattern fetch through the second set shows bank 127,
    ; whose rows are $7F, so background and sprites are opaque nearly everywhere.
    poke $5128, 127
    poke $5129, 127
    poke $512A, 127
    poke $512B, 127
    ldx #0
    lda #$F0
hide_sprites:
    sta oam, x
    inx
    bne hide_sprites
    poke oam + 0, 50    ; sprite 0 covers lines 51-58
    poke oam + 1, 0
    poke oam + 2, 0
    poke oam + 3, 100
    poke $4014, >oam

    ; Line 30 comes before the sprite-zero hit.
    lda #0
    sta frames
    sta irqs
    poke $5203, 30
    poke $5204, $80
    poke $2000, $80
    poke $2001, $1E
    cli
    wait_frame frames
    wait_frame frames
    lda irq_status
    expect $C0, 25, "line 30: $5204 did not read pending and in frame"
    lda irq_ppu
    and #$40
    expect 0, 26, "line 30: the interrupt came after the sprite-zero hit"

    ; Line 100 comes after it; one interrupt per frame.
    poke $5203, 100
    wait_frame frames
    lda #0
    sta irqs
    ldx #10
ten_frames:
    wait_frame frames
    dex
    bne ten_frames
    lda irqs
    expect 10, 27, "not one scanline interrupt per frame"
    lda irq_ppu
    and #$40
    expect $40, 28, "line 100: the interrupt came before the sprite-zero hit"
    lda $5204
    expect 0, 29, "$5204 in vertical blank: not clear of pending and in-frame"

    sei
    poke $2001, 0
    poke $5204, 0
    result_message "MMC5 banks, nametables and scanline interrupt"
    result_finish RESULT_PASS

nmi:
    inc frames
    rti

irq:
    pha
    lda $5204
    sta irq_status
    lda $2002
    sta irq_ppu
    inc irqs
    pla
    rti

.segment "VECTORS14"
    .word nmi, reset, irq
.segment "VECTORS"
    .word nmi, reset, irq
