; The VRC test program on mapper 23: index bit 0 = A0 | A2, bit 1 = A1 | A3.
VRC_MAPPER = 23
REG1 = $0004
REG2 = $0008
REG3 = $000C
.include "vrc_board.s"
