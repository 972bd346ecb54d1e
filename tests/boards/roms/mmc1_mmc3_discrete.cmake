# Test programs of the MMC1, MMC3 and discrete-logic boards; included from CMakeLists.txt.

kestrel_add_rom(mmc1
  CONFIG prg128k_last16k.cfg
  SOURCES mmc1_board.s)
kestrel_add_rom_test(mmc1 LABELS boards)

# Read-modify-write instructions and their two writes, on MMC1 and PPUDATA.
kestrel_add_rom(mmc1_rmw
  CONFIG prg128k_last16k.cfg
  SOURCES mmc1_rmw.s)
kestrel_add_rom_test(mmc1_rmw LABELS boards)

kestrel_add_rom(mmc3
  CONFIG banked_128k.cfg
  SOURCES mmc3_board.s)
kestrel_add_rom_test(mmc3 LABELS boards)

# An interrupt asked for while I is set waits for CLI; one acknowledged first is gone.
kestrel_add_rom(mmc3_pending
  CONFIG banked_128k.cfg
  SOURCES mmc3_pending.s)
kestrel_add_rom_test(mmc3_pending LABELS boards)

# Boards without RAM at $6000 report through work RAM; board_programs_test runs them.
kestrel_add_rom(unrom
  CONFIG prg128k_last16k_chr_ram.cfg
  SOURCES unrom_board.s)
kestrel_add_rom(ntdec2722
  CONFIG prg64k_ntdec2722.cfg
  SOURCES ntdec2722_board.s)

# The demo on MMC1 and MMC3, for the benchmarks: each must draw what the NROM original draws.
foreach(board mmc1 mmc3)
  kestrel_add_rom(${board}_demo
    CONFIG ${board}_demo.cfg
    SOURCES "${CMAKE_SOURCE_DIR}/tests/roms/demo/demo.s" ${board}_demo_boot.s)
  if(TARGET kestrel-run)
    add_test(NAME rom_${board}_demo_same_picture
      COMMAND ${CMAKE_COMMAND}
        -DRUNNER=$<TARGET_FILE:kestrel-run>
        -DREFERENCE=${KESTREL_ROM_DIR}/demo.nes
        -DROM=${KESTREL_ROM_DIR}/${board}_demo.nes
        "-DINPUT=60:right,down 120: 150:a 151: 200:left,up 260:"
        -P "${CMAKE_CURRENT_SOURCE_DIR}/same_picture.cmake")
    set_tests_properties(rom_${board}_demo_same_picture PROPERTIES LABELS "rom;boards" TIMEOUT 120)
  endif()
endforeach()
