; PPUMASK scenes for a test that looks at the pictures: tiles, rendering off
; (the backdrop, or the palette entry the VRAM address points at), grayscale,
; emphasis, and rendering turned off halfway down the picture. Each scene is
; shown for eight frames, with its number (1-7) at `scene_shown`; the program
; then reports through $6000.
.include "nrom_header.inc"
.include "test_result.inc"
.include "test_program.inc"

scene_shown = $6100

SCENES = 7

.segment "ZEROPAGE"
scene: .res 1
frames: .res 1

.segment "OAM"
oam: .res 256

.segment "CODE"
reset:
    start_test
    lda #0
    sta scene_shown
    jsr wait_vblank
    jsr wait_vblank

    ; Nametable 0: columns of tile 1 and tile 2 by turns, attributes 0.
    ppu_address $2000
    ldy #30
row:
    ldx #16
pair:
    lda #1
    sta $2007
    lda #2
    sta $2007
    dex
    bne pair
    dey
    bne row
    ldx #64
    lda #0
attributes:
    sta $2007
    dex
    bne attributes

    ppu_address $3F00
    ldx #0
palette_copy:
    lda palette,x
    sta $2007
    inx
    cpx #32
    bne palette_copy

    ; Sprite 0: one pixel at (200, 101) over tile 2, for the split scene; the rest hidden.
    ldx #0
    lda #$FF
hide:
    sta oam,x
    inx
    bne hide
    lda #100
    sta oam
    lda #3
    sta oam+1
    lda #0
    sta oam+2
    lda #200
    sta oam+3
    lda #0
    sta $2003
    lda #>oam
    sta $4014

    lda #0
    sta scene
next_scene:
    lda #8
    sta frames
show:
    jsr wait_vblank
    ldx scene
    ; v from the table; then t back to the top left for the scenes that render.
    bit $2002
    lda address_high,x
    sta $2006
    lda address_low,x
    sta $2006
    lda #0
    sta $2005
    sta $2005
    sta $2000
    lda masks,x
    sta $2001
    inx
    stx scene_shown
    dex
    lda splits,x
    beq shown
    ; Rendering off from sprite 0's hit on line 101 down.
clear:
    bit $2002
    bvs clear
hit:
    bit $2002
    bvc hit
    lda #0
    sta $2001
shown:
    dec frames
    bne show
    inc scene
    lda scene
    cmp #SCENES
    bne next_scene

    result_message "mask pictures shown"
    result_finish RESULT_PASS

wait_vblank_routine

nmi:
irq:
    rti

.segment "RODATA"
;                  tiles  off    $3F05  gray   R+B    off+gray+RGB  split
masks:        .byte $0A,   $00,   $00,   $0B,   $AA,   $E1,          $1E
address_high: .byte $20,   $20,   $3F,   $20,   $20,   $20,          $20
address_low:  .byte $00,   $00,   $05,   $00,   $00,   $00,          $00
splits:       .byte 0,     0,     0,     0,     0,     0,            1

palette:
    .byte $21, $16, $2A, $0F,  $0F, $27, $0F, $0F,  $0F, $0F, $0F, $0F,  $0F, $0F, $0F, $0F
    .byte $21, $14, $14, $14,  $0F, $0F, $0F, $0F,  $0F, $0F, $0F, $0F,  $0F, $0F, $0F, $0F

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, 0              ; tile 0: blank
    .res 8, $FF             ; tile 1: colour 1 everywhere
    .res 8, $00
    .res 8, $00             ; tile 2: colour 2 everywhere
    .res 8, $FF
    .byte $80, 0, 0, 0, 0, 0, 0, 0  ; tile 3: colour 3 at its top left pixel
    .byte $80, 0, 0, 0, 0, 0, 0, 0
