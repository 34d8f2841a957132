# quorvi_embed(target output.cpp output.h  name1 file1  name2 file2 ... [INCLUDED file ...] [SHELL name page])
# INCLUDED names the files that pages pull in (see embedfiles.cmake), so editing them
# rebuilds the pages too.
# Turns files into `extern const std::string_view name` definitions (and a header
# declaring them) at build time,
# so nothing generated is committed and editing a page rebuilds only this file.
function(quorvi_embed target output header)
  set(args ${ARGN})
  set(files)
  set(pairs)
  set(included)
  set(shell "")
  list(FIND args SHELL at)
  if(at GREATER -1)
    math(EXPR from "${at} + 1")
    list(SUBLIST args ${from} 2 shellArgs)
    list(JOIN shellArgs "=" shell)
    list(SUBLIST args 0 ${at} args)
  endif()
  list(FIND args INCLUDED at)
  if(at GREATER -1)
    math(EXPR from "${at} + 1")
    list(SUBLIST args ${from} -1 included)
    list(SUBLIST args 0 ${at} args)
  endif()
  foreach(file ${included})
    list(APPEND files ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  while(args)
    list(POP_FRONT args name file)
    list(APPEND files ${CMAKE_SOURCE_DIR}/${file})
    list(APPEND pairs "${name}=${CMAKE_SOURCE_DIR}/${file}")
  endwhile()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(OUTPUT ${output} ${header}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${output}" "-DHEADER=${header}" "-DPAIRS=${pairs_arg}" "-DSITE_URL=${QUORVI_SITE_URL}" "-DSHELL=${shell}" -P ${CMAKE_SOURCE_DIR}/cmake/embedfiles.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embedfiles.cmake ${CMAKE_BINARY_DIR}/generated/buildinfo.h
    COMMENT "Embedding web files"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output} ${header})
endfunction()
