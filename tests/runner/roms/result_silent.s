; Writes 0 to $6000 but never the signature: no runner may take this for a pass.
.include "nrom_header.inc"

.segment "CODE"
reset:
    sei
    lda #0
    sta $6000
@spin:
    jmp @spin

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
