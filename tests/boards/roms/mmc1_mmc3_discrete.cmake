# Test programs of the MMC1, MMC3 and discrete-logic boards; included from CMakeLists.txt.

kestrel_add_rom(mmc1
  CONFIG prg128k_last16k.cfg
  SOURCES mmc1_board.s
  INCLUDES "${here}/board_checks.inc" "${common}/test_result.inc")
kestrel_add_rom_test(mmc1 LABELS boards)

kestrel_add_rom(mmc3
  CONFIG banked_128k.cfg
  SOURCES mmc3_board.s
  INCLUDES "${here}/banked.inc" "${here}/board_checks.inc" "${common}/test_result.inc")
kestrel_add_rom_test(mmc3 LABELS boards)

# Boards without RAM at $6000 report through work RAM; board_programs_test runs them.
kestrel_add_rom(unrom
  CONFIG prg128k_last16k_chr_ram.cfg
  SOURCES unrom_board.s
  INCLUDES "${here}/board_checks.inc" "${here}/ram_result.inc")
kestrel_add_rom(ntdec2722
  CONFIG prg64k_ntdec2722.cfg
  SOURCES ntdec2722_board.s
  INCLUDES "${here}/board_checks.inc" "${here}/ram_result.inc")
