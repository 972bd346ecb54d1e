; The latch rendering program on MMC4, judged through $6000.
LATCH_MAPPER = 10
.include "latch_render.s"
