# Runs two builds of one program through kestrel-run with the same input and
# fails unless every sampled picture is the same (a board build of the demo
# must draw exactly what the NROM original draws, for example).
set(input_option "")
if(INPUT)
  set(input_option --input "${INPUT}")
endif()

function(frame_md5 rom frames out_var)
  execute_process(COMMAND "${RUNNER}" "${rom}" --frames ${frames} ${input_option} --frame-md5
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT output MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "kestrel-run ${rom} --frames ${frames} failed (${status}): ${output} ${errors}")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

foreach(frames 2 60 200 300)
  frame_md5("${REFERENCE}" ${frames} expected)
  frame_md5("${ROM}" ${frames} actual)
  if(NOT expected STREQUAL actual)
    message(FATAL_ERROR "after ${frames} frames ${ROM} drew ${actual}, the reference ${expected}")
  endif()
endforeach()
