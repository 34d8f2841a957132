# quorvi_embed(target output.cpp output.h  name1 file1  name2 file2 ...)
# Turns files into `extern const std::string_view name` definitions (and a header
# declaring them) at build time,
# so nothing generated is committed and editing a page rebuilds only this file.
function(quorvi_embed target output header)
  set(args ${ARGN})
  set(files)
  set(pairs)
  while(args)
    list(POP_FRONT args name file)
    list(APPEND files ${CMAKE_SOURCE_DIR}/${file})
    list(APPEND pairs "${name}=${CMAKE_SOURCE_DIR}/${file}")
  endwhile()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(OUTPUT ${output} ${header}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${output}" "-DHEADER=${header}" "-DPAIRS=${pairs_arg}" "-DSITE_URL=${QUORVI_SITE_URL}" -P ${CMAKE_SOURCE_DIR}/cmake/embedfiles.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embedfiles.cmake ${CMAKE_BINARY_DIR}/generated/buildinfo.h
    COMMENT "Embedding web files"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output} ${header})
endfunction()
