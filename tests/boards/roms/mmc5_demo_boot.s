; Boot bank of the MMC5 demo image: from RAM (the switch moves the bank it
; runs from), select 32 KB PRG mode with the demo's image, 8 KB CHR mode with
; its patterns and vertical mirroring from the two VRAM pages, then enter the
; demo through its own reset vector.
.segment "MMC5HEADER"
    .byte "NES", $1A
    .byte 4                     ; 16 KB PRG blocks
    .byte 1                     ; 8 KB CHR blocks
    .byte $51                   ; mapper 5, vertical
    .byte $00
    .res 8, 0

stub_address = $0700

.segment "BOOT"
boot:
    sei
    cld
    ldx #$FF
    txs
    ldx #stub_end - stub
copy:
    lda stub - 1, x
    sta stub_address - 1, x
    dex
    bne copy
    jmp stub_address

; Position-independent: runs at stub_address.
stub:
    lda #0
    sta $5100                   ; PRG mode 0: one 32 KB window
    sta $5117                   ; ... showing the first 32 KB
    sta $5101                   ; CHR mode 0: one 8 KB window
    sta $5127                   ; ... showing the first 8 KB
    lda #$44
    sta $5105                   ; $2000/$2800 on page 0, $2400/$2C00 on page 1
    jmp ($FFFC)
stub_end:

.segment "BOOTVECTORS"
    .word boot, boot, boot
