# The install component python, installed only when asked for (cmake --install BUILD --component
# python, after the library's own cmake --install): python/tobremak into the site directory the
# interpreter uses for the install prefix (Debian's python3: lib/python3/dist-packages, or
# lib/python3.X/dist-packages under /usr/local), with a generated tobremak/_location.py that says
# where the library went, relative to the package (so a moved prefix still works) and absolute, and
# the tobremak command in bin/, which finds the package relative to itself.
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
tobremak_find_python(TOBREMAK_INSTALL_PYTHON_INTERPRETER sysconfig)

if(TOBREMAK_INSTALL_PYTHON_INTERPRETER)
  set(python_found ON)
else()
  set(python_found OFF)
endif()
option(TOBREMAK_INSTALL_PYTHON "Install the Python package with the library" ${python_found})
if(NOT TOBREMAK_INSTALL_PYTHON)
  return()
endif()
if(NOT TOBREMAK_INSTALL_PYTHON_INTERPRETER)
  message(FATAL_ERROR "TOBREMAK_INSTALL_PYTHON is ON but no python3 was found; set TOBREMAK_PYTHON")
endif()

# The site directory relative to the prefix, as the interpreter would choose it for that prefix.
set(site_script [=[
import os, sys, sysconfig
prefix = sys.argv[1]
if "deb_system" in sysconfig.get_scheme_names():
    if prefix == "/usr/local":
        path = sysconfig.get_path("purelib", "posix_local", vars={"base": "/usr"})
    else:
        path = sysconfig.get_path("purelib", "deb_system", vars={"base": prefix})
else:
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix})
print(os.path.relpath(path, prefix))
]=])
execute_process(
  COMMAND ${TOBREMAK_INSTALL_PYTHON_INTERPRETER} -c "${site_script}" ${CMAKE_INSTALL_PREFIX}
  OUTPUT_VARIABLE site_dir OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(TOBREMAK_INSTALL_PYTHONDIR "" CACHE STRING
  "Where the Python package is installed, relative to the prefix (empty: the interpreter's choice)")
set(python_dir "${TOBREMAK_INSTALL_PYTHONDIR}")
if(NOT python_dir)
  set(python_dir "${site_dir}")
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tobremak
  DESTINATION ${python_dir}
  COMPONENT python EXCLUDE_FROM_ALL
  PATTERN __pycache__ EXCLUDE
  PATTERN "*.pyc" EXCLUDE
  PATTERN "_location.py" EXCLUDE
  PATTERN "libtobremak.so*" EXCLUDE)

set(library_name libtobremak.so.${PROJECT_VERSION_MAJOR})
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${python_dir}")
  set(library_relative "")
else()
  file(RELATIVE_PATH library_relative /prefix/${python_dir}/tobremak
    /prefix/${CMAKE_INSTALL_LIBDIR}/${library_name})
endif()
# Written at install time by the package's own library search (tobremak/_search.py), so the
# absolute path is the prefix given to cmake --install (without DESTDIR, which only stages the files).
install(CODE "
  set(package_dir \"${python_dir}\")
  set(library_dir \"${CMAKE_INSTALL_LIBDIR}\")
  if(NOT IS_ABSOLUTE \"\${package_dir}\")
    set(package_dir \"\${CMAKE_INSTALL_PREFIX}/\${package_dir}\")
  endif()
  if(NOT IS_ABSOLUTE \"\${library_dir}\")
    set(library_dir \"\${CMAKE_INSTALL_PREFIX}/\${library_dir}\")
  endif()
  set(location \"\$ENV{DESTDIR}\${package_dir}/tobremak/_location.py\")
  execute_process(COMMAND \"${TOBREMAK_INSTALL_PYTHON_INTERPRETER}\"
    \"${PROJECT_SOURCE_DIR}/python/tobremak/_search.py\" write-location \"\${location}\"
    \"${library_relative}\" \"\${library_dir}/${library_name}\"
    COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS \"Installing: \${location}\")
  # Byte-compiled here, so a user who cannot write the package's __pycache__ does not compile every
  # module on every start; the files name the installed paths, without DESTDIR.
  set(strip)
  if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
    set(strip -s \"\$ENV{DESTDIR}\" -p /)
  endif()
  execute_process(COMMAND \"${TOBREMAK_INSTALL_PYTHON_INTERPRETER}\" -m compileall -q \${strip}
    \"\$ENV{DESTDIR}\${package_dir}/tobremak\"
    COMMAND_ERROR_IS_FATAL ANY)
" COMPONENT python EXCLUDE_FROM_ALL)

# The command: the interpreter found above, the package found from the script's own place, so a
# moved prefix still works.
if(IS_ABSOLUTE "${python_dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(TOBREMAK_COMMAND_SITE "${python_dir}")
else()
  file(RELATIVE_PATH TOBREMAK_COMMAND_SITE /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${python_dir})
endif()
set(TOBREMAK_COMMAND_PYTHON "${TOBREMAK_INSTALL_PYTHON_INTERPRETER}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tobremak-command.in ${PROJECT_BINARY_DIR}/tobremak-command
  @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/tobremak-command
  DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME tobremak
  COMPONENT python EXCLUDE_FROM_ALL)
