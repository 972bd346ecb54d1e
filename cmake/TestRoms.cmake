# Assembles 6502 programs with ca65/ld65 into .nes images at build time.
find_program(CA65 ca65 REQUIRED)
find_program(LD65 ld65 REQUIRED)

set(KESTREL_ROM_DIR "${CMAKE_BINARY_DIR}/roms")
file(MAKE_DIRECTORY "${KESTREL_ROM_DIR}")

# kestrel_add_rom(<name> CONFIG <ld65 config> SOURCES <asm files...> [DEFINES <symbol=value...>])
# Produces ${KESTREL_ROM_DIR}/<name>.nes and a target rom_<name>; all ROMs hang off the target `roms`.
if(NOT TARGET roms)
  add_custom_target(roms ALL)
endif()
function(kestrel_add_rom name)
  cmake_parse_arguments(ROM "" "CONFIG" "SOURCES;DEFINES" ${ARGN})
  set(defines "")
  foreach(define IN LISTS ROM_DEFINES)
    list(APPEND defines -D "${define}")
  endforeach()
  set(objects "")
  foreach(src IN LISTS ROM_SOURCES)
    get_filename_component(base "${src}" NAME_WE)
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(dir "${abs}" DIRECTORY)
    set(obj "${KESTREL_ROM_DIR}/${name}.${base}.o")
    # ca65 lists the files it included, so a changed include rebuilds every program using it.
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${CA65} -I "${dir}" -I "${CMAKE_SOURCE_DIR}/tests/roms/common" ${defines} --create-dep "${obj}.d"
              -o "${obj}" "${abs}"
      DEPENDS "${abs}"
      DEPFILE "${obj}.d"
      COMMENT "ca65 ${name}/${base}"
      VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()
  get_filename_component(cfg "${ROM_CONFIG}" ABSOLUTE)
  set(out "${KESTREL_ROM_DIR}/${name}.nes")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${LD65} -C "${cfg}" -o "${out}" ${objects}
    DEPENDS ${objects} "${cfg}"
    COMMENT "ld65 ${name}.nes"
    VERBATIM)
  add_custom_target(rom_${name} DEPENDS "${out}")
  add_dependencies(roms rom_${name})
endfunction()

# kestrel_add_rom_test(<rom name> [MAX_FRAMES n] [LABELS ...]): runs an assembled ROM
# with the headless runner until it reports its result through $6000.
function(kestrel_add_rom_test name)
  cmake_parse_arguments(RT "" "MAX_FRAMES" "LABELS" ${ARGN})
  if(NOT RT_MAX_FRAMES)
    set(RT_MAX_FRAMES 600)
  endif()
  if(NOT TARGET kestrel-run)
    message(WARNING "kestrel-run is not built; ROM test ${name} skipped")
    return()
  endif()
  add_test(NAME rom_${name}
    COMMAND kestrel-run "${KESTREL_ROM_DIR}/${name}.nes" --until-result --max-frames ${RT_MAX_FRAMES})
  set_tests_properties(rom_${name} PROPERTIES LABELS "rom;${RT_LABELS}" TIMEOUT 120)
endfunction()
