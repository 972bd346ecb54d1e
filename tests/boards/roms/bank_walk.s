; A program for any board (MAPPER, defined when assembling): from RAM it writes random
; values to random board addresses in $6000-$FFFF and reads a random byte there
; after each write, with rendering on, so that banks, modes and mirroring keep
; changing under a drawn picture. NMI and IRQ stay off. Every 8 KB bank of PRG
; holds its own number up to the same boot code and vectors at its end, so power-on
; starts the program whatever bank the board shows at $E000.

.ifndef CHR_BLOCKS
    CHR_BLOCKS = 16             ; 8 KB blocks of CHR ROM, each 1 KB holding its number
.endif

.segment "HEADER"
    .byte "NES", $1A
    .byte 8                     ; 16 KB PRG blocks
    .byte CHR_BLOCKS
    .byte ((MAPPER & $0F) << 4) | 1
    .byte MAPPER & $F0
    .res 8, 0

.segment "CHARS"
    .repeat CHR_BLOCKS * 8, bank
        .res $0400, bank
    .endrepeat

.segment "ZEROPAGE"
seed:    .res 2
target:  .res 2
source:  .res 2
sum:     .res 1

WALK = $0300

.macro walk_bank number
    .local boot, vblank1, vblank2, palette, tables, tables_row, copy, walk_rom, walk, skip_low, next_byte, shift, no_tap, delay, walk_end
    .res $1F00, number
    .org $FF00
boot:
    sei
    cld
    ldx #$FF
    txs
    ldx #$40
    stx $4017                   ; no APU frame interrupt
    ldx #0
    stx $2000
    stx $2001
    stx $4010
vblank1:
    bit $2002
    bpl vblank1
vblank2:
    bit $2002
    bpl vblank2
    lda #$3F
    sta $2006
    ldx #0
    stx $2006
palette:
    stx $2007                   ; 32 different colours
    inx
    cpx #$20
    bne palette
    lda #$0C                    ; 1 KB of CHR RAM, where a board has it, and the nametables
    sta $2006
    ldy #0
    sty $2006
    ldy #$14
tables_row:
    ldx #0
tables:
    stx $2007
    inx
    bne tables
    dey
    bne tables_row
    lda #0
    sta $2005
    sta $2005
    lda #$1E
    sta $2001                   ; background and sprites on
    lda #$A7
    sta seed
    sta seed+1
    ldx #walk_end - walk
copy:
    lda walk_rom - 1, x
    sta WALK - 1, x
    dex
    bne copy
    jmp WALK
walk_rom:
    .org WALK
walk:
    jsr next_byte
    bmi skip_low                ; $80-$FF as it is
    and #$1F
    ora #$60                    ; else $6000-$7FFF
skip_low:
    sta target+1
    sta source+1
    jsr next_byte
    and #$1F                    ; the address lines the boards decode registers by
    sta target
    jsr next_byte
    sta source
    jsr next_byte
    ldy #0
    sta (target), y
    lda (source), y
    eor sum
    sta sum
    jsr next_byte
    tax
delay:
    dex
    bne delay
    jmp walk
; Eight steps of a 16-bit Galois shift register, the byte in A.
next_byte:
    ldx #8
shift:
    lsr seed+1
    ror seed
    bcc no_tap
    lda seed+1
    eor #$B4
    sta seed+1
no_tap:
    dex
    bne shift
    lda seed
    rts
walk_end:
    .org walk_rom + (walk_end - walk)
    .res $FFFA - *, $EA
    .word boot, boot, boot
    .reloc
.endmacro

.segment "BANKS"
.repeat 16, bank
    walk_bank bank
.endrepeat
