; The latch rendering program on MMC2, judged by its picture.
LATCH_MAPPER = 9
.include "latch_render.s"
