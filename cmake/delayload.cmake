# Delay-loaded Windows DLLs. A DLL in the static import table that is not one of the
# system's KnownDLLs is looked for first in the executable's own folder, before the
# program's first line runs: a file of that name planted beside a downloaded copy
# would be loaded. Linked delay-loaded instead, such a DLL is loaded on its first
# call, after the entry point has restricted the search to System32.
#
# quorvi_delay_import_libs(<out-var> dll...) makes one delay-import library per DLL
# from the functions that MinGW's own import library lists, and sets <out-var> to
# their paths, to be linked in place of the plain import libraries.
function(quorvi_delay_import_libs out)
  find_program(QUORVI_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
  find_program(QUORVI_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${dir})
  set(libs "")
  foreach(dll ${ARGN})
    find_library(QUORVI_IMPLIB_${dll} NAMES lib${dll}.a REQUIRED)
    set(implib ${QUORVI_IMPLIB_${dll}})
    set(lib ${dir}/lib${dll}-delay.a)
    if(NOT EXISTS ${lib} OR ${implib} IS_NEWER_THAN ${lib})
      # Functions have a code thunk ("T"); data exports, which cannot be delay-loaded, do not.
      execute_process(COMMAND ${QUORVI_NM} ${implib} OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "${symbols}")
      set(names "")
      foreach(t ${thunks})
        string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${t}")
        list(APPEND names ${name})
      endforeach()
      list(REMOVE_DUPLICATES names)
      list(SORT names)
      if(NOT names)
        message(FATAL_ERROR "no functions found in ${implib}")
      endif()
      list(JOIN names "\n" body)
      file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${body}\n")
      execute_process(COMMAND ${QUORVI_DLLTOOL} -m i386:x86-64 --input-def ${dir}/${dll}.def
                              --dllname ${dll}.dll --output-delaylib ${lib}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND libs ${lib})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
