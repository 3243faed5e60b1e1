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

# tobremak_python_test_environment(<result>): the environment of a test that runs the package from
# the source tree against the library just built. In an AddressSanitizer build the sanitizer runtime
# is loaded first, since the interpreter is not instrumented, and the interpreter's own allocations
# at exit are not reported as this library's leaks.
function(tobremak_python_test_environment result)
  set(environment
    "TOBREMAK_LIBRARY=set:$<TARGET_FILE:tobremak>"
    "PYTHONPATH=path_list_prepend:${PROJECT_SOURCE_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=set:1")
  if(TOBREMAK_SANITIZE MATCHES "address")
    if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
      set(runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    else()
      set(runtime_name libasan.so)
    endif()
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${runtime_name}
      OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment
      "LD_PRELOAD=set:${runtime}"
      "ASAN_OPTIONS=set:detect_leaks=0:abort_on_error=1")
  endif()
  set(${result} "${environment}" PARENT_SCOPE)
endfunction()
