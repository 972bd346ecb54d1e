; The latch rendering program on MMC4, judged through $6000, with the latch tiles
; in the middle of their rows: fetched where no pixel is seen on a frame that is
; not drawn, yet the latch must follow them there too.
LATCH_MAPPER = 10
LATCH_COLUMN = 16
.include "latch_render.s"
