; Raster benchmark on NROM: the palette and the scroll change on every line.
;
; The vertical-blank handler sets the top lines up. The main loop waits for
; the sprite 0 hit on line 8, the first one shown, and then runs a loop of
; 113 2/3 cycles a line: with
; rendering off for a moment it writes colour 1 of the background palette,
; then it points the PPU at the next row through $2006/$2005/$2005/$2006, with
; a horizontal offset from a sine table. Colours and wave move every frame.
; After the last line comes the working loop of 200 backward jumps.

.include "nrom_header.inc"
.include "../demo/chr.inc"
.include "console_boot.inc"
.include "raster.inc"

MASK_OFF  = $00
MASK_SHOW = $1E                 ; background and sprites, left column included
CTRL_NMI  = $80                 ; NMI on, everything from pattern table $0000
FIRST_LINE = 8
LAST_LINE  = 235                ; 228 lines; the loop ends before the NMI can cut in

; One line: 66 cycles of writes, the next line's indexes, 36 cycles of waiting
; and nops more nops. X is the line, Y the index into the colours and the wave.
.macro raster_line nops
    .local wait
    lda #MASK_OFF
    sta $2001
    lda #$3F
    sta $2006
    lda #$01
    sta $2006
    lda colours,y
    sta $2007
    lda coarse_high,x           ; nametable 0, bits 6-7 of the line
    sta $2006
    stx $2005                   ; fine and coarse Y: this line
    lda wave,y
    sta $2005
    lsr a
    lsr a
    lsr a
    ora coarse_low,x
    sta $2006
    lda #MASK_SHOW
    sta $2001
    inx
    iny
    lda #5
wait:
    sec
    sbc #1
    bne wait
    .repeat nops
        nop
    .endrepeat
.endmacro

.segment "ZEROPAGE"
frame:   .res 1
work:    .res 1
scratch: .res 1

.segment "OAM"
oam: .res 256

.segment "CODE"

reset:
    boot_console
    clear_ram oam
    wait_vblank

    oam_dma oam                 ; every sprite below the picture
    ppu_copy $3F, $00, palette, 32
    fill_nametable $20, 3, 1, scratch
    lda #CTRL_NMI
    sta $2000

main:
    bit $2002                   ; the hit flag from the last frame clears at the end of vblank
    bvs main
@hit:
    bit $2002
    bvc @hit

    ldx #FIRST_LINE
    lda frame
    clc
    adc #FIRST_LINE
    tay
lines:                          ; three lines are 341 cycles: 114, 114, 113
    raster_line 4
    raster_line 4
    raster_line 0
    cpx #LAST_LINE+1
    beq frame_done              ; too far back for a branch
    jmp lines
frame_done:

    inc frame
    busy_loop work
    jmp main

; Vertical blank: sprite 0, then the colour and scroll of the lines above it.
nmi:
    pha
    txa
    pha
    lda #0
    sta $2003
    ldx #0
@sprite:
    lda sprite0,x
    sta $2004
    inx
    cpx #4
    bne @sprite

    bit $2002
    lda #$3F
    sta $2006
    lda #$01
    sta $2006
    ldx frame
    lda colours,x
    sta $2007
    lda #CTRL_NMI               ; $2006 wrote the whole of t: set all of it again
    sta $2000
    lda wave,x
    sta $2005
    lda #0
    sta $2005
    lda #MASK_SHOW
    sta $2001
    pla
    tax
    pla
irq:
    rti

.segment "RODATA"

palette:
    .byte $0F, $16, $27, $30, $0F, $11, $21, $31, $0F, $19, $29, $39, $0F, $14, $24, $34
    .byte $0F, $30, $30, $30, $0F, $12, $22, $32, $0F, $19, $29, $39, $0F, $14, $24, $34

sprite0:
    .byte FIRST_LINE - 1, 0, 0, 124 ; on line 8, solid tile, palette 4, mid-screen

; The loop's tables start on page boundaries so that no indexed read takes an
; extra cycle for crossing one.
.segment "PAGES"

; Hues 1-12 in four brightnesses: never the blacker-than-black $0D.
colours:
    .repeat 256, i
        .byte (((i >> 5) & 3) << 4) | ((i >> 1) .mod 12 + 1)
    .endrepeat

.align 256
wave:
    .repeat 4
        .byte 40, 44, 47, 50, 54, 57, 60, 63, 65, 68, 70, 72, 73, 74, 75, 76
        .byte 76, 76, 75, 74, 73, 72, 70, 68, 65, 63, 60, 57, 54, 50, 47, 44
        .byte 40, 36, 33, 30, 26, 23, 20, 17, 15, 12, 10, 8, 7, 6, 5, 4
        .byte 4, 4, 5, 6, 7, 8, 10, 12, 15, 17, 20, 23, 26, 30, 33, 36
    .endrepeat

; The two $2006 bytes of line n's row with the horizontal part left out.
.align 256
coarse_high:
    .repeat LAST_LINE + 1, n
        .byte n >> 6
    .endrepeat
.align 256
coarse_low:
    .repeat LAST_LINE + 1, n
        .byte (n & $38) << 2
    .endrepeat

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    ; 0: solid, for sprite 0
    tile "33333333", "33333333", "33333333", "33333333", "33333333", "33333333", "33333333", "33333333"
    ; 1-3: opaque everywhere, so sprite 0 always hits
    tile "11111113", "22222223", "22222223", "33333333", "11131111", "22232222", "22232222", "33333333"
    tile "31222213", "31222213", "31222213", "31222213", "31222213", "31222213", "31222213", "31222213"
    tile "33333333", "12222221", "32222223", "33333333", "31222213", "31222213", "31222213", "31222213"
