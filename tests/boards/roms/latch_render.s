; MMC2/MMC4 latches tripped by the PPU's own background fetches. The lower
; pattern half shows an opaque bank through latch 0 and an empty one through
; latch 1; column LATCH_COLUMN (0 unless the including file sets it) of tile rows
; 0, 10 and 20 holds tiles $FD, $FE and $FD, so lines 0-79 and 160-239 draw
; opaque tiles and lines 80-159 draw nothing (but for the start of lines 0-7,
; 80-87 and 160-167 with a later column).
; Sprite zero (always opaque) is moved over each region and its hit flag read
; in the next vertical blank. Reports through $6000 (MMC4); on MMC2, whose
; work RAM is read-only, the same program is judged by its picture, which must
; equal the MMC4 build's. The including file sets LATCH_MAPPER.
.ifndef LATCH_COLUMN
LATCH_COLUMN = 0
.endif
.include "test_result.inc"
.include "board_program.inc"
.include "banked.inc"

banked_image LATCH_MAPPER, 1

.segment "CODE14"
    .res $1FFA, 14
.segment "VECTORS14"
    .res 6, 14

.segment "OAM"
oam: .res 256

.segment "ZEROPAGE"
frames:     .res 1
ppu_status: .res 1  ; $2002 as the NMI handler read it
hits:       .res 1  ; one bit per sprite position, first position in bit 0

.segment "CODE"
; Sprite zero's Y per check (it covers lines Y+1 to Y+8) and the expected hits.
sprite_y:   .byte 49, 99, 149, 179
EXPECTED_HITS = %1001

.segment "CODE"
reset:
    start_program
    lda #0
    sta frames
    sta hits

    ; Lower half: latch 0 -> 4 KB bank 31 (rows $7C-$7F: opaque), latch 1 -> bank 0 (empty).
    ; Upper half (sprites): bank 31 through both latches.
    lda #31
    sta $B000
    sta $D000
    sta $E000
    lda #0
    sta $C000
    sta $F000           ; vertical mirroring

    ; Nametable 0: tile 0 everywhere, attributes 0, the three latch tiles in one column.
    bit $2002
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ppu_fill_kilobyte
    ppu_poke $2000 + LATCH_COLUMN, $FD        ; row 0
    ppu_poke $2140 + LATCH_COLUMN, $FE        ; row 10
    ppu_poke $2280 + LATCH_COLUMN, $FD        ; row 20

    ; Palettes: black backdrop, white background pixels, red sprite pixels.
    bit $2002
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    ldx #0
palette:
    lda palettes, x
    sta $2007
    inx
    cpx #32
    bne palette

    ldx #0
    lda #$F0
hide:
    sta oam, x
    inx
    bne hide
    lda #0
    sta oam + 1
    sta oam + 2
    lda #100
    sta oam + 3

    bit $2002
    lda #0
    sta $2005
    sta $2005
    lda #$88            ; NMI on, sprites from $1000, background from $0000
    sta $2000
    wait_frame frames

    ldy #0
next_position:
    lda sprite_y, y
    sta oam
    lda #0
    sta $2003
    lda #>oam
    sta $4014
    lda #$1E
    sta $2001
    wait_frame frames   ; this frame draws the sprite at its new place
    lda ppu_status
    asl
    asl                 ; bit 6 into carry
    ror hits
    iny
    cpy #4
    bne next_position
    lda hits
    lsr
    lsr
    lsr
    lsr
    cmp #EXPECTED_HITS
    bne failed
    jmp passed
failed:
    tax
    result_message "sprite zero hits do not follow the latches (code $10 + hits)"
    txa
    ora #$10
    result_finish_a
passed:
    result_message "latches follow the background fetches"
    result_finish RESULT_PASS

nmi:
    pha
    lda $2002
    sta ppu_status
    ; Keep the scroll at 0 for the next frame.
    lda #0
    sta $2005
    sta $2005
    lda #$88
    sta $2000
    inc frames
    pla
    rti

irq:
    rti

palettes:
    .byte $0F, $30, $30, $30, $0F, $30, $30, $30, $0F, $30, $30, $30, $0F, $30, $30, $30
    .byte $0F, $16, $16, $16, $0F, $16, $16, $16, $0F, $16, $16, $16, $0F, $16, $16, $16

.segment "VECTORS"
    .word nmi, reset, irq
