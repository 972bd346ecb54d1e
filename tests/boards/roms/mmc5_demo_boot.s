; Boot bank of the MMC5 demo image: from RAM (the switch moves the bank it
; runs from), select 32 KB PRG mode with the demo's image, 8 KB CHR mode with
; its patterns and vertical mirroring from the two VRAM pages, then enter the
; demo through its own reset vector.
.include "demo_boot.inc"

demo_header "MMC5HEADER", 4, $51  ; mapper 5, vertical

stub_address = $0700

.segment "BOOT"
boot:
    boot_from_ram stub, stub_end, stub_address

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
