; The picture unit as a program sees it: the status flag and its read side
; effects, the PPUDATA read buffer, palette and nametable mirroring, OAM
; attribute reads, sprite-zero hits (never at x = 255), sprite overflow, and
; the NMI (one per frame, and one more from turning the output on again during
; vertical blank). Reports through $6000.
.include "nrom_header.inc"
.include "test_result.inc"
.include "test_program.inc"

.segment "ZEROPAGE"
nmi_count: .res 1

.segment "OAM"
oam: .res 256

.segment "CODE"
reset:
    start_test
    lda #0
    sta nmi_count
    jsr wait_vblank
    jsr wait_vblank

    ; --- Reading the status clears the vertical-blank flag.
    jsr wait_vblank
    lda $2002
    and #$80
    expect $00, 1, "status read did not clear vblank"

    ; --- PPUDATA reads below the palette come through the buffer.
    ppu_address $2108
    lda #$AB
    sta $2007
    lda #$CD
    sta $2007
    ppu_address $2108
    lda $2007               ; the old buffer
    lda $2007
    expect $AB, 2, "buffered read of $2108"
    lda $2007
    expect $CD, 2, "buffered read of $2109"

    ; --- $3F10 is $3F00; palette reads are direct.
    ppu_address $3F10
    lda #$2A
    sta $2007
    ppu_address $3F00
    lda $2007
    expect $2A, 3, "palette $3F10 not mirrored at $3F00"

    ; --- Horizontal mirroring: $2400 is $2000, $2800 is not.
    ppu_address $2000
    lda #$55
    sta $2007
    ppu_address $2800
    lda #$66
    sta $2007
    ppu_address $2400
    lda $2007
    lda $2007
    expect $55, 4, "$2400 is not $2000"
    ppu_address $2000
    lda $2007
    lda $2007
    expect $55, 5, "$2800 overwrote $2000"

    ; --- OAM attribute bytes read without bits 2-4.
    lda #2
    sta $2003
    lda #$FF
    sta $2004
    lda #2
    sta $2003
    lda $2004
    expect $E3, 6, "OAM attribute read not masked"

    ; --- A picture: every tile solid, sprite 0 over it.
    ppu_address $2000
    lda #1
    ppu_fill_kilobyte       ; tiles and attributes alike
    ppu_address $3F00
    lda #$0F
    sta $2007
    lda #$30
    sta $2007
    ldx #0
    lda #$FF
hide:
    sta oam,x               ; every sprite below the picture
    inx
    bne hide
    lda #100
    ldx #100
    jsr place_sprite_zero
    bit $2002
    show_picture

    ; --- Sprite 0 hits during the picture; the flag clears at the next frame's start.
    jsr wait_vblank
    jsr wait_vblank
    and #$40
    expect $40, 7, "no sprite 0 hit"
wait_clear:
    bit $2002
    bvs wait_clear
wait_hit:
    lda $2002
    and #$C0
    beq wait_hit
    expect $40, 8, "sprite 0 hit not before vblank"

    ; --- Not in the last column.
    lda #100
    ldx #255
    jsr place_sprite_zero
    jsr wait_vblank
    jsr wait_vblank
    and #$40
    expect $00, 9, "sprite 0 hit at x = 255"

    ; --- Nine sprites on a line overflow, eight do not.
    ldx #4
    lda #150
stack:
    sta oam,x               ; sprites 1-9 share lines 151-158
    inx
    inx
    inx
    inx
    cpx #40
    bne stack
    jsr wait_vblank
    jsr copy_oam
    jsr wait_vblank
    and #$20
    expect $20, 10, "nine sprites did not overflow"
    lda #$FF
    sta oam+36
    jsr copy_oam
    jsr wait_vblank
    jsr wait_vblank
    and #$20
    expect $00, 11, "eight sprites overflowed"

    ; --- One NMI per frame once enabled.
    lda #$80
    sta $2000
    jsr wait_nmi
    jsr wait_nmi
    jsr wait_nmi

    ; --- Output turned on again inside vertical blank, vblank flag still set: one more NMI.
    jsr wait_nmi
    lda #$00
    sta $2000
    lda #$80
    sta $2000
    lda nmi_count
    ldx #200
delay:
    dex                     ; about 1 000 cycles, still inside vertical blank
    bne delay
    sec
    sbc nmi_count
    expect $FF, 12, "not one NMI from turning the output on in vblank"
    jsr wait_nmi

    result_message "ppu ok"
    result_finish RESULT_PASS

; Polls the status until vertical blank starts; returns the status that showed it.
wait_vblank:
    lda $2002
    bpl wait_vblank
    rts

wait_nmi:
    lda nmi_count
:   cmp nmi_count
    beq :-
    rts

; Sprite 0 at Y = A, X = X, tile 1, copied to OAM by DMA in the next vertical blank.
place_sprite_zero:
    sta oam
    stx oam+3
    lda #1
    sta oam+1
    lda #0
    sta oam+2
    jsr wait_vblank
    jsr copy_oam
    rts

; OAM DMA from page $02 to OAM address 0.
copy_oam:
    lda #0
    sta $2003
    lda #$02
    sta $4014
    rts

nmi:
    inc nmi_count
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, 0
    .res 8, $FF             ; tile 1: colour 1 everywhere
    .res 8, $00
