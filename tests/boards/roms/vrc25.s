; The VRC test program on mapper 25: index bit 0 = A1 | A3, bit 1 = A0 | A2.
VRC_MAPPER = 25
REG1 = $0002
REG2 = $0001
REG3 = $0003
.include "vrc_board.s"
