; Boot bank of the MMC1 demo image: from the stack page (the switch moves the
; bank it runs from), select 32 KB PRG mode on the demo's image with 8 KB CHR
; and vertical mirroring, then enter the demo through its own reset vector.
.segment "BOARDHEADER"
    .byte "NES", $1A
    .byte 3                     ; 16 KB PRG blocks
    .byte 1                     ; 8 KB CHR blocks
    .byte $11                   ; mapper 1, vertical
    .byte $00
    .res 8, 0

stub_address = $0100

.segment "BOOT"
boot:
    sei
    cld
    ldx #$FF
    txs
    ldx #stub_end - stub
copy:
    lda stub - 1, x
    sta a:stub_address - 1, x  ; absolute: the stub goes to the stack page, not page zero
    dex
    bne copy
    jmp stub_address

; Position-independent: runs at stub_address.
stub:
    lda #$80
    sta $8000                   ; empty the shift register
    lda #$02                    ; vertical, 32 KB PRG (banks 0 and 1), 8 KB CHR
    .repeat 5
        sta $8000
        lsr a
    .endrepeat
    jmp ($FFFC)
stub_end:

.segment "BOOTVECTORS"
    .word boot, boot, boot
