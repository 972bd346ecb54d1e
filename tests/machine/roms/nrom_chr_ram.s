; NROM without CHR ROM: the board's 8 KB of CHR RAM keeps what PPUDATA writes
; into both pattern tables, and rendering draws from it. A tile uploaded as a
; solid block, used by the background and by sprite 0 at the same place, makes
; sprite 0 hit. Reports through $6000.
.include "test_result.inc"
.include "test_program.inc"

.segment "HEADER"
    .byte "NES", $1A
    .byte 2             ; 16 KB PRG blocks
    .byte 0             ; no CHR ROM
    .byte $00           ; mapper 0, horizontal
    .byte $00
    .res 8, 0

.segment "OAM"
oam: .res 256

.segment "CODE"
reset:
    start_test

    ; Two vertical blanks: the PPU is ready.
    ldx #2
warm_up:
    bit $2002
    bpl warm_up
    dex
    bne warm_up

    ; Every byte of both pattern tables is written, then samples read back.
    ppu_address $0000
    ldy #$20            ; 32 pages of 256 bytes
    ldx #0
fill:
    txa
    eor #$A5
    sta $2007
    inx
    bne fill
    dey
    bne fill
    ppu_peek $0000
    expect $A5, 1, "CHR RAM $0000 did not keep its write"
    ppu_peek $0F3C
    expect $3C ^ $A5, 2, "CHR RAM $0F3C did not keep its write"
    ppu_peek $1FFF
    expect $FF ^ $A5, 3, "CHR RAM $1FFF did not keep its write"

    ; Tile 0 (all nametable entries): blank. Tile 1: solid, both planes.
    ppu_address $0000
    lda #0
    ldx #16
blank:
    sta $2007
    dex
    bne blank
    lda #$FF
    ldx #16
solid:
    sta $2007
    dex
    bne solid
    ; The nametable at $2000 blank but for tile 1 at row 4, column 4 (x 32, y 32).
    ppu_address $2000
    lda #0
    ppu_fill_kilobyte
    ppu_address $2084
    lda #1
    sta $2007
    lda #$3F            ; a backdrop and a colour for each kind of pixel
    sta $2006
    lda #$00
    sta $2006
    ldx #32
palette:
    txa
    sta $2007
    dex
    bne palette

    ; Sprite 0 on the solid tile, every other sprite below the screen.
    ldx #0
    lda #$F0
hide:
    sta oam,x
    inx
    bne hide
    lda #31             ; y + 1 is the first line
    sta oam+0
    lda #1
    sta oam+1
    lda #0
    sta oam+2
    lda #32
    sta oam+3
    lda #>oam
    sta $4014

    ; Background and sprites from pattern table 0, shown everywhere.
wait_blank:
    bit $2002
    bpl wait_blank
    show_picture
    ; Sprite 0 hits well before the next blank; wait for the blank after it.
    ldx #0
    ldy #0
watch:
    bit $2002
    bvs hit
    dex
    bne watch
    dey
    bne watch
    jmp no_hit
hit:
    lda #0
    sta $2001
    result_message "NROM CHR RAM"
    result_finish 0
no_hit:
    result_fail 4, "no sprite 0 hit on a tile drawn from CHR RAM"

plain_vectors
