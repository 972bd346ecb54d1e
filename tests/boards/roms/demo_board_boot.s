; Header and boot of the demo on the board MAPPER (defined when assembling). A
; board whose power-on state already shows the demo as NROM does gets the header
; alone (demo_board.cfg); the others (mmc3_demo.cfg, ntdec2722_demo.cfg) get a
; boot that writes the board's registers from a table in the stack page, where
; no bank switch can move it, and then enters the demo through its own vectors,
; which the link put at $FFE0. The boot of the CHR RAM boards, AxROM and the
; Quattro (axrom_demo.cfg, quattro_demo.cfg), copies the demo's patterns into CHR
; RAM instead.
.include "demo_boot.inc"

.if MAPPER = 40 || MAPPER = 232
    PRG_BLOCKS = 4              ; the demo in the last 32 KB, or first and last 16 KB
.else
    PRG_BLOCKS = 2
.endif
.if MAPPER = 7 || MAPPER = 232
    CHR_BLOCKS = 0              ; CHR RAM
.else
    CHR_BLOCKS = 1
.endif

.segment "BOARDHEADER"
    .byte "NES", $1A
    .byte PRG_BLOCKS
    .byte CHR_BLOCKS
    .byte ((MAPPER & $0F) << 4) | 1  ; vertical
    .byte MAPPER & $F0
    .res 8, 0

.if MAPPER = 2 || MAPPER = 3 || MAPPER = 11 || MAPPER = 66 || MAPPER = 78 || MAPPER = 87
    ; Header only.
.else

demo_nmi   = $FFE0
demo_reset = $FFE2
demo_irq   = $FFE4
stub_address = $0100
target = $00                    ; the demo clears its zero page

; The demo polls for vertical blank in a 7-cycle loop at power-on; started a multiple
; of 7 cycles late, its polls fall on cycles where those of the NROM original fall,
; and so they find the same frame. These NOPs make each board's boot such a multiple.
.if MAPPER = 40
    SYNC_NOPS = 4
.elseif MAPPER = 232 || MAPPER = 7
    SYNC_NOPS = 5
.elseif MAPPER = 118
    SYNC_NOPS = 3
.elseif MAPPER = 23 || MAPPER = 25 || MAPPER = 85 || MAPPER = 119 || MAPPER = 206
    SYNC_NOPS = 2
.else
    SYNC_NOPS = 0
.endif

.segment "BOOT"
boot:
    .repeat SYNC_NOPS
        nop
    .endrepeat
.if MAPPER = 7 || MAPPER = 232
    ; The 512 bytes of patterns the demo has into CHR RAM, from where the link put them.
    .import __CHARS_LOAD__
    sei
    cld
    lda #0
    sta $2006
    sta $2006
    tax
patterns:
    lda __CHARS_LOAD__, x
    sta $2007
    inx
    bne patterns
patterns2:
    lda __CHARS_LOAD__ + $100, x
    sta $2007
    inx
    bne patterns2
    jmp (demo_reset)
.else
    boot_from_ram stub, stub_end, stub_address
.endif

nmi:
    jmp (demo_nmi)
irq:
    jmp (demo_irq)

; Position-independent: runs at stub_address.
stub:
    ldx #0
write:
    lda writes - stub + stub_address, x
    sta target
    lda writes - stub + stub_address + 1, x
    sta target + 1
    lda writes - stub + stub_address + 2, x
    ldy #0
    sta (target), y
    inx
    inx
    inx
    cpx #writes_end - writes
    bne write
    jmp (demo_reset)

; Address and value of each register write, in order.
.macro register address, value
    .word address
    .byte value
.endmacro

; Bank register r of the MMC3 family, with the mode bits of $8000.
.macro bank modes, r, value
    register $8000, modes | r
    register $8001, value
.endmacro

writes:
.if MAPPER = 9 || MAPPER = 10
    ; MMC2, MMC4: both latches' banks of each 4 KB half the same, vertical.
    register $B000, 0
    register $C000, 0
    register $D000, 1
    register $E000, 1
    register $F000, 0
.elseif MAPPER = 23 || MAPPER = 25
    ; VRC2/VRC4: bank 1 at $A000, 1 KB CHR banks 0-7 (the low nibbles; the high
    ; ones are 0), vertical. Register 2 of a group is $x002 on mapper 23, $x001 on 25.
    .if MAPPER = 23
        LOW2 = 2
    .else
        LOW2 = 1
    .endif
    register $A000, 1
    .repeat 8, window
        register $B000 + (window >> 1) * $1000 + (window & 1) * LOW2, window
    .endrepeat
    register $9000, 0
.elseif MAPPER = 85
    ; VRC7: bank 1 at $A000, 1 KB CHR banks 0-7, vertical.
    register $8010, 1
    .repeat 8, window
        register $A000 + (window >> 1) * $1000 + (window & 1) * $10, window
    .endrepeat
    register $E000, 0
.elseif MAPPER = 118
    ; TxSROM: CHR mode 1, where each 1 KB window of $0000-$0FFF picks its nametable page
    ; with bit 7: R2-R5 give CHR 0-3 and pages 0, 1, 0, 1 (vertical), R0 and R1 CHR 4-7.
    bank $80, 0, 4
    bank $80, 1, 6
    bank $80, 2, $00
    bank $80, 3, $81
    bank $80, 4, $02
    bank $80, 5, $83
    bank $80, 6, 0
    bank $80, 7, 1
.elseif MAPPER = 40
    ; NTDEC 2722: the demo's bank 6 at $C000.
    register $E000, 6
.elseif MAPPER = 7 || MAPPER = 232
    ; Nothing: power-on shows the demo (and AxROM keeps the header's mirroring until written).
.else
    ; The MMC3 family: R0-R5 CHR 0-7 in order, R6 and R7 PRG 0 and 1, vertical.
    bank 0, 0, 0
    bank 0, 1, 2
    bank 0, 2, 4
    bank 0, 3, 5
    bank 0, 4, 6
    bank 0, 5, 7
    bank 0, 6, 0
    bank 0, 7, 1
    register $A000, 0
.endif
writes_end:
stub_end:

.segment "BOOTVECTORS"
    .word nmi, boot, irq
.endif
