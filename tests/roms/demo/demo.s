; Kestrel demo: a landscape scrolling sideways across two nametables, 63
; sprites bouncing around the screen and one sprite that joypad 1 moves.
; Start pauses and resumes; A cycles the player's palette.
;
; It is organised like a game: the NMI handler does the vertical-blank work
; (OAM DMA, a nametable update, scroll and control registers), the main loop
; waits for it, reads the joypad and updates the world once per frame.

NROM_VERTICAL = 1               ; nametables side by side for horizontal scrolling
.include "nrom_header.inc"
.include "chr.inc"
.include "console_boot.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
JOYPAD1   = $4016

BUTTON_A      = $80
BUTTON_B      = $40
BUTTON_SELECT = $20
BUTTON_START  = $10
BUTTON_UP     = $08
BUTTON_DOWN   = $04
BUTTON_LEFT   = $02
BUTTON_RIGHT  = $01

CTRL_NMI  = $80                 ; NMI on, 8x8 sprites, all patterns from $0000
MASK_SHOW = $1E                 ; background and sprites, left column included

BALLS     = 63                  ; sprites that move by themselves
BALL_XMIN = 4
BALL_XMAX = 244
BALL_YMIN = 16
BALL_YMAX = 214
GROUND    = 22                  ; first row of the brick ground

TILE_BRICK  = 1
TILE_PILLAR = 2
TILE_TOP    = 3
TILE_STAR   = 4
TILE_BALL   = 5                 ; and 6, the second animation step
TILE_PLAYER = 7
TILE_DIGIT  = $10               ; $10-$1F: hexadecimal digits

.segment "ZEROPAGE"
nmi_count:  .res 1              ; counts vertical blanks; the main loop waits on it
mask_shadow: .res 1             ; PPUMASK value the NMI handler writes
scroll_x:   .res 2              ; 9-bit horizontal scroll: low byte, nametable bit
game_frame: .res 2              ; frames the world has advanced (stops while paused)
paused:     .res 1
pad:        .res 1              ; buttons held: A B Select Start Up Down Left Right
pad_prev:   .res 1
pad_new:    .res 1              ; pressed this frame
player_x:   .res 1
player_y:   .res 1
player_pal: .res 1
rng:        .res 1
temp:       .res 2
digits:     .res 4              ; tiles of game_frame in hexadecimal, for the NMI

.segment "OAM"
oam: .res 256

.segment "BSS"
ball_x:  .res BALLS
ball_y:  .res BALLS
ball_dx: .res BALLS
ball_dy: .res BALLS
ball_at: .res BALLS             ; attribute byte: palette and flips

.segment "CODE"

reset:
    boot_console
    clear_ram oam
    wait_vblank

    lda #$5A
    sta rng                     ; seed for the stars and the balls
    jsr load_palette
    lda #$20
    jsr fill_nametable
    lda #$24
    jsr fill_nametable
    jsr init_balls
    lda #120
    sta player_x
    lda #150
    sta player_y
    jsr update_digits
    jsr build_oam

    lda #MASK_SHOW
    sta mask_shadow
    lda #CTRL_NMI
    sta PPUCTRL

main:
    lda nmi_count
@wait:
    cmp nmi_count
    beq @wait

    jsr read_pad
    lda pad_new
    and #BUTTON_START
    beq @no_toggle
    lda paused
    eor #1
    sta paused
@no_toggle:
    lda paused
    bne main

    inc game_frame
    bne :+
    inc game_frame+1
:   inc scroll_x
    bne :+
    lda scroll_x+1
    eor #1
    sta scroll_x+1
:   jsr move_player
    jsr move_balls
    jsr update_digits
    jsr build_oam
    jmp main

; Vertical blank: sprites, the frame counter on the sign, then scroll.
nmi:
    pha
    txa
    pha
    tya
    pha

    lda #0
    sta OAMADDR
    lda #>oam
    sta OAMDMA

    bit PPUSTATUS
    lda #$20
    sta PPUADDR
    lda #$42                    ; row 2, column 2 of the left nametable
    sta PPUADDR
    ldx #0
@digit:
    lda digits,x
    sta PPUDATA
    inx
    cpx #4
    bne @digit

    lda scroll_x
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    lda scroll_x+1
    ora #CTRL_NMI
    sta PPUCTRL
    lda mask_shadow
    sta PPUMASK

    inc nmi_count
    pla
    tay
    pla
    tax
    pla
irq:
    rti

; Joypad 1 into pad; pad_new gets the buttons that went down since last frame.
read_pad:
    lda pad
    sta pad_prev
    lda #1
    sta JOYPAD1
    sta pad                     ; the 1 falls out into carry after eight reads
    lsr a
    sta JOYPAD1
@bit:
    lda JOYPAD1
    lsr a
    rol pad
    bcc @bit
    lda pad_prev
    eor #$FF
    and pad
    sta pad_new
    rts

move_player:
    lda pad
    and #BUTTON_LEFT
    beq :+
    lda player_x
    cmp #BALL_XMIN+2
    bcc :+
    sbc #2
    sta player_x
:   lda pad
    and #BUTTON_RIGHT
    beq :+
    lda player_x
    cmp #BALL_XMAX-1
    bcs :+
    adc #2
    sta player_x
:   lda pad
    and #BUTTON_UP
    beq :+
    lda player_y
    cmp #BALL_YMIN+2
    bcc :+
    sbc #2
    sta player_y
:   lda pad
    and #BUTTON_DOWN
    beq :+
    lda player_y
    cmp #BALL_YMAX-1
    bcs :+
    adc #2
    sta player_y
:   lda pad_new
    and #BUTTON_A
    beq :+
    inc player_pal
:   rts

; Each ball moves by its velocity and bounces off the edges of its box.
move_balls:
    ldx #BALLS-1
@ball:
    lda ball_x,x
    clc
    adc ball_dx,x
    cmp #BALL_XMAX+1            ; a step below zero wraps high and lands here too
    bcs @bounce_x
    cmp #BALL_XMIN
    bcc @bounce_x
    sta ball_x,x
    jmp @vertical
@bounce_x:
    lda #0
    sec
    sbc ball_dx,x
    sta ball_dx,x
    lda ball_at,x
    eor #$40                    ; face the other way
    sta ball_at,x
@vertical:
    lda ball_y,x
    clc
    adc ball_dy,x
    cmp #BALL_YMAX+1
    bcs @bounce_y
    cmp #BALL_YMIN
    bcc @bounce_y
    sta ball_y,x
    jmp @next
@bounce_y:
    lda #0
    sec
    sbc ball_dy,x
    sta ball_dy,x
@next:
    dex
    bpl @ball
    rts

; OAM entry 0 is the player, entries 1-63 the balls.
build_oam:
    lda player_y
    sta oam+0
    lda #TILE_PLAYER
    sta oam+1
    lda player_pal
    and #3
    sta oam+2
    lda player_x
    sta oam+3

    lda game_frame
    lsr a
    lsr a
    lsr a
    and #1
    ora #TILE_BALL
    sta temp                    ; the balls spin every eight frames
    ldx #0
    ldy #4
@ball:
    lda ball_y,x
    sta oam,y
    lda temp
    sta oam+1,y
    lda ball_at,x
    sta oam+2,y
    lda ball_x,x
    sta oam+3,y
    iny
    iny
    iny
    iny
    inx
    cpx #BALLS
    bne @ball
    rts

update_digits:
    lda game_frame+1
    jsr hex_pair
    stx digits+0
    sta digits+1
    lda game_frame
    jsr hex_pair
    stx digits+2
    sta digits+3
    rts

; A = byte; returns the digit tiles of the high nibble in X, the low one in A.
hex_pair:
    pha
    lsr a
    lsr a
    lsr a
    lsr a
    ora #TILE_DIGIT
    tax
    pla
    and #$0F
    ora #TILE_DIGIT
    rts

; Eight-bit Galois LFSR, never zero.
random:
    lda rng
    asl a
    bcc :+
    eor #$1D
:   sta rng
    rts

init_balls:
    ldx #BALLS-1
@ball:
    jsr random
    and #$7F
    adc #60
    sta ball_x,x
    jsr random
    and #$7F
    adc #40
    sta ball_y,x
    jsr random
    and #3
    tay
    lda speeds,y
    sta ball_dx,x
    jsr random
    and #3
    tay
    lda speeds,y
    sta ball_dy,x
    jsr random
    and #$83                    ; palette and sometimes upside down
    sta ball_at,x
    dex
    bpl @ball
    rts

load_palette:
    ppu_copy $3F, $00, palette, 32
    rts

; A = high byte of the nametable ($20 or $24). Sky with stars, pillars of a
; height taken from the skyline table, brick ground, then the attributes.
fill_nametable:
    bit PPUSTATUS
    sta PPUADDR
    ldx #0
    stx PPUADDR
    and #$04                    ; right nametable uses the second half of the skyline
    asl a
    asl a
    asl a                       ; 0 or 32
    sta temp+1
    lda #0
    sta temp                    ; row
@row:
    ldy #0
@column:
    lda temp
    cmp #GROUND
    bcs @brick
    tya
    clc
    adc temp+1
    tax
    lda #GROUND
    sec
    sbc skyline,x               ; first row of this column's pillar
    cmp temp
    beq @top
    bcc @pillar
    jsr random
    and #$0F
    bne @sky
    lda #TILE_STAR
    bne @put
@sky:
    lda #0
    beq @put
@top:
    lda #TILE_TOP
    bne @put
@pillar:
    lda #TILE_PILLAR
    bne @put
@brick:
    lda #TILE_BRICK
@put:
    sta PPUDATA
    iny
    cpy #32
    bne @column
    inc temp
    lda temp
    cmp #30
    bne @row

    ldx #0
@attribute:
    lda attributes,x
    sta PPUDATA
    inx
    cpx #64
    bne @attribute
    rts

.segment "RODATA"

speeds:
    .byte $01, $02, $FF, $FE

palette:
    .byte $11, $30, $27, $0F    ; sky: stars and digits
    .byte $11, $1A, $2A, $0A    ; pillars
    .byte $11, $17, $27, $07    ; bricks
    .byte $11, $16, $26, $36
    .byte $11, $16, $27, $30    ; sprites
    .byte $11, $12, $22, $32
    .byte $11, $19, $29, $39
    .byte $11, $14, $24, $34

; Pillar height in tiles for each of the 64 columns of the two nametables.
skyline:
    .byte 0, 0, 3, 3, 3, 0, 1, 1, 6, 6, 0, 0, 2, 4, 4, 2
    .byte 0, 0, 0, 8, 8, 8, 0, 1, 2, 3, 4, 5, 0, 0, 3, 0
    .byte 0, 5, 5, 0, 0, 2, 2, 2, 0, 7, 7, 7, 7, 0, 1, 0
    .byte 4, 3, 2, 1, 0, 0, 9, 9, 0, 0, 2, 6, 2, 0, 0, 0

; Sky rows use palette 0, the pillar band palette 1, the ground palettes 2 and 3.
attributes:
    .byte $00, $00, $00, $00, $00, $00, $00, $00
    .byte $00, $00, $00, $00, $00, $00, $00, $00
    .byte $00, $00, $00, $00, $00, $00, $00, $00
    .byte $40, $40, $50, $50, $40, $40, $50, $50
    .byte $55, $55, $55, $55, $55, $55, $55, $55
    .byte $A5, $A5, $F5, $A5, $A5, $F5, $A5, $A5
    .byte $AA, $FA, $AA, $AA, $FA, $AA, $AA, $FA
    .byte $0A, $0F, $0A, $0A, $0F, $0A, $0A, $0F

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    ; 0: empty sky
    tile "00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000"
    ; 1: brick
    tile "11111113", "22222223", "22222223", "33333333", "11131111", "22232222", "22232222", "33333333"
    ; 2: pillar
    tile "31222213", "31222213", "31222213", "31222213", "31222213", "31222213", "31222213", "31222213"
    ; 3: pillar top
    tile "33333333", "12222221", "32222223", "33333333", "31222213", "31222213", "31222213", "31222213"
    ; 4: star
    tile "00000000", "00010000", "00010000", "01121100", "00010000", "00010000", "00000000", "00000000"
    ; 5, 6: ball, two steps of its spin
    tile "00111100", "01122110", "11222311", "12223321", "12233321", "11233311", "01133110", "00111100"
    tile "00111100", "01133110", "11333211", "13332221", "13322221", "11322211", "01122110", "00111100"
    ; 7: player
    tile "00033000", "00322300", "03211230", "33111133", "03211230", "00322300", "03300330", "33000033"
    .res 8 * 16, 0
    ; $10-$1F: digits 0-F
    tile "01111100", "11000110", "11001110", "11011110", "11110110", "11100110", "01111100", "00000000"
    tile "00011000", "00111000", "00011000", "00011000", "00011000", "00011000", "01111110", "00000000"
    tile "01111100", "11000110", "00001110", "00111100", "01111000", "11100000", "11111110", "00000000"
    tile "01111110", "00001100", "00011000", "00111100", "00000110", "11000110", "01111100", "00000000"
    tile "00011100", "00111100", "01101100", "11001100", "11111110", "00001100", "00001100", "00000000"
    tile "11111100", "11000000", "11111100", "00000110", "00000110", "11000110", "01111100", "00000000"
    tile "00111100", "01100000", "11000000", "11111100", "11000110", "11000110", "01111100", "00000000"
    tile "11111110", "11000110", "00001100", "00011000", "00110000", "00110000", "00110000", "00000000"
    tile "01111100", "11000110", "11000110", "01111100", "11000110", "11000110", "01111100", "00000000"
    tile "01111100", "11000110", "11000110", "01111110", "00000110", "00001100", "01111000", "00000000"
    tile "00111000", "01101100", "11000110", "11000110", "11111110", "11000110", "11000110", "00000000"
    tile "11111100", "11000110", "11000110", "11111100", "11000110", "11000110", "11111100", "00000000"
    tile "00111100", "01100110", "11000000", "11000000", "11000000", "01100110", "00111100", "00000000"
    tile "11111000", "11001100", "11000110", "11000110", "11000110", "11001100", "11111000", "00000000"
    tile "11111110", "11000000", "11000000", "11111100", "11000000", "11000000", "11111110", "00000000"
    tile "11111110", "11000000", "11000000", "11111100", "11000000", "11000000", "11000000", "00000000"
