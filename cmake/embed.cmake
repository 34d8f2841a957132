# quorvi_embed(target output.cpp output.h  name1 file1  name2 file2 ... [INCLUDED file ...]
#              [FILLED name [TEMPLATE_AS name]])
# INCLUDED names the files that pages pull in (see embedfiles.cmake), so editing them
# rebuilds the pages too. FILLED names a page that is carried with the base files put
# in (see embedfiles.cmake); TEMPLATE_AS carries it as it was too, under that name.
# Turns files into `extern const std::string_view name` definitions (and a header
# declaring them) at build time,
# so nothing generated is committed and editing a page rebuilds only this file.
function(quorvi_embed target output header)
  cmake_parse_arguments(E "" "FILLED;TEMPLATE_AS" "INCLUDED" ${ARGN})
  set(args ${E_UNPARSED_ARGUMENTS})
  set(files)
  set(pairs)
  foreach(file ${E_INCLUDED})
    list(APPEND files ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  while(args)
    list(POP_FRONT args name file)
    list(APPEND files ${CMAKE_SOURCE_DIR}/${file})
    list(APPEND pairs "${name}=${CMAKE_SOURCE_DIR}/${file}")
  endwhile()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(OUTPUT ${output} ${header}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${output}" "-DHEADER=${header}" "-DPAIRS=${pairs_arg}" "-DSITE_URL=${QUORVI_SITE_URL}" "-DFILLED=${E_FILLED}" "-DTEMPLATE_AS=${E_TEMPLATE_AS}" -P ${CMAKE_SOURCE_DIR}/cmake/embedfiles.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embedfiles.cmake ${CMAKE_BINARY_DIR}/generated/buildinfo.h
    COMMENT "Embedding web files"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output} ${header})
endfunction()
