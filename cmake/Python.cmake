# tobremak_find_python(<result> <module>...): the first Python 3 that can import every module, or
# an empty result. Tried in order: TOBREMAK_PYTHON when it is set, else the system's python3 (the
# one Debian's python3-numpy, python3-scipy, ... belong to), then the python3 found on PATH.
set(TOBREMAK_PYTHON "" CACHE FILEPATH
  "Python 3 for the binding's tests and the plots (empty: search)")

function(tobremak_find_python result)
  set(candidates ${TOBREMAK_PYTHON})
  if(NOT candidates)
    find_program(TOBREMAK_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
    find_program(TOBREMAK_PATH_PYTHON python3)
    mark_as_advanced(TOBREMAK_SYSTEM_PYTHON TOBREMAK_PATH_PYTHON)
    set(candidates ${TOBREMAK_SYSTEM_PYTHON} ${TOBREMAK_PATH_PYTHON})
  endif()
  list(JOIN ARGN ", " modules)
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND ${candidate} -c "import ${modules}"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(${result} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()
