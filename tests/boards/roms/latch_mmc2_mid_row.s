; The latch rendering program on MMC2, judged by its picture, with the latch tiles
; in the middle of their rows: fetched where no pixel is seen on a frame that is
; not drawn, yet the latch must follow them there too.
LATCH_MAPPER = 9
LATCH_COLUMN = 16
.include "latch_render.s"
