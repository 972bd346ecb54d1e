; Boot code of the MMC3 demo image: from the stack page (bank writes briefly
; move the window it would run from), map the demo's 32 KB and 8 KB of CHR in
; order with vertical mirroring, then enter the demo through its own vectors,
; which the link put at $FFE0.
.include "demo_boot.inc"

demo_header "BOARDHEADER", 2, $41  ; mapper 4, vertical

demo_nmi   = $FFE0
demo_reset = $FFE2
demo_irq   = $FFE4
stub_address = $0100

.segment "BOOT"
boot:
    boot_from_ram stub, stub_end, stub_address

nmi:
    jmp (demo_nmi)
irq:
    jmp (demo_irq)

; Position-independent: runs at stub_address. R0-R5 give CHR 0-7 in order,
; R6 and R7 PRG banks 0 and 1 (the last two are fixed). The table is read
; through $8000, which shows bank 0 before and after R6 is written.
stub:
    ldx #7
bank:
    stx $8000
    lda banks, x
    sta $8001
    dex
    bpl bank
    lda #0
    sta $A000                   ; vertical
    jmp (demo_reset)
stub_end:

.segment "RODATA"
banks: .byte 0, 2, 4, 5, 6, 7, 0, 1

.segment "BOOTVECTORS"
    .word nmi, boot, irq
