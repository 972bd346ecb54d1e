; Raster benchmark on MMC3: an interrupt every eight lines switches the CHR
; banks of the background, so each band of eight lines draws its tiles from
; another pair of banks. The bands shift every fourth frame and the picture
; scrolls sideways by a pixel a frame. Between interrupts the program runs its
; working loop of 200 backward jumps, over and over.

.include "console_boot.inc"
.include "raster.inc"

CTRL_NMI  = $88                 ; NMI on, background from $0000, sprites from $1000:
                                ; A12 rises once a line and clocks the IRQ counter
MASK_SHOW = $1E
BANK_SELECT = $8000
BANK_DATA   = $8001
MIRRORING   = $A000
IRQ_LATCH   = $C000
IRQ_RELOAD  = $C001
IRQ_OFF     = $E000
IRQ_ON      = $E001

.segment "HEADER"
    .byte "NES", $1A
    .byte 2                     ; 16 KB PRG blocks
    .byte 4                     ; 8 KB CHR blocks
    .byte $40                   ; mapper 4
    .byte $00
    .res 8, 0

.segment "ZEROPAGE"
frame:   .res 1
band:    .res 1                 ; band the next interrupt starts
work:    .res 1
scratch: .res 1

.segment "OAM"
oam: .res 256

.segment "CODE"

reset:
    boot_console
    clear_ram oam
    ldx #7                      ; R0-R5: CHR in order; R6, R7: PRG 0 and 1
@bank:
    stx BANK_SELECT
    lda banks,x
    sta BANK_DATA
    dex
    bpl @bank
    lda #1
    sta MIRRORING               ; horizontal
    lda #7
    sta IRQ_LATCH               ; every eighth line
    wait_vblank

    oam_dma oam                 ; every sprite below the picture
    ppu_copy $3F, $00, palette, 32
    fill_nametable $20, $FF, 0, scratch
    lda #CTRL_NMI
    sta $2000
    cli

main:
    busy_loop work
    jmp main

; Vertical blank: band 0's banks, the scroll, and the counter restarted: it
; reloads on the pre-render line, so the first interrupt comes at the end of
; line 6 and the next ones eight lines apart.
nmi:
    pha
    txa
    pha
    inc frame
    lda #0
    sta band
    jsr select_banks
    bit $2002
    lda frame
    sta $2005
    lda #0
    sta $2005
    lda #CTRL_NMI
    sta $2000
    lda #MASK_SHOW
    sta $2001
    sta IRQ_RELOAD
    sta IRQ_ON
    pla
    tax
    pla
    rti

irq:
    pha
    txa
    pha
    sta IRQ_OFF                 ; acknowledge, then count on
    sta IRQ_ON
    inc band
    jsr select_banks
    pla
    tax
    pla
    rti

; R0 and R1, the background's two 2 KB windows, get the banks of this band and
; frame: sixteen 2 KB banks, the second window eight banks on from the first.
select_banks:
    lda frame
    lsr a
    lsr a
    clc
    adc band
    asl a
    and #$1E
    tax
    lda #0
    sta BANK_SELECT
    stx BANK_DATA
    txa
    eor #$10
    tax
    lda #1
    sta BANK_SELECT
    stx BANK_DATA
    rts

.segment "RODATA"

banks:
    .byte 0, 2, 4, 5, 6, 7, 0, 1

palette:
    .byte $0F, $16, $27, $30, $0F, $11, $21, $31, $0F, $19, $29, $39, $0F, $14, $24, $34
    .byte $0F, $16, $27, $30, $0F, $11, $21, $31, $0F, $19, $29, $39, $0F, $14, $24, $34

.segment "VECTORS"
    .word nmi, reset, irq

; Sixteen 2 KB banks of 128 tiles. In bank b, tile t has a diagonal stripe
; that starts b pixels further right, over a plane of t's bits: each bank draws
; the same nametable differently.
.segment "CHARS"
    .repeat 16, b
        .repeat 128, t
            .repeat 8, r
                .byte <($C0C0 >> ((r + b) & 7))
            .endrepeat
            .repeat 8, r
                .byte ((t << (r & 3)) ^ (b * $11)) & $FF
            .endrepeat
        .endrepeat
    .endrepeat
