; Boot bank of the MMC1 demo image: from the stack page (the switch moves the
; bank it runs from), select 32 KB PRG mode on the demo's image with 8 KB CHR
; and vertical mirroring, then enter the demo through its own reset vector.
.include "demo_boot.inc"

demo_header "BOARDHEADER", 3, $11  ; mapper 1, vertical

stub_address = $0100

.segment "BOOT"
boot:
    boot_from_ram stub, stub_end, stub_address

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
