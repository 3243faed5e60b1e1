# Debian packages of the library, built by CPack from a release build configured for /usr (the
# `deb` presets: cmake --workflow --preset deb):
#   libtobremak1     the versioned shared library and its SONAME link, with a shlibs and a symbols
#                    file, so a program built against it depends on libtobremak1 (>= 1.0.0)
#   libtobremak-dev  the header, the libtobremak.so link, the CMake package and the pkg-config file;
#                    it depends on libtobremak1 of exactly its own version
#   tobremak-plugins the LV2 bundle in /usr/lib/lv2 and the LADSPA library in /usr/lib/ladspa; each
#                    carries its own copy of the library, so it needs no libtobremak1
# The install components runtime, development (cmake/Install.cmake) and plugins (plugins/) are the
# packages.
set(TOBREMAK_DEB_MAINTAINER "TOBREMAK developers <tobremak-devel@example.org>" CACHE STRING
  "Maintainer of the Debian packages: name <address>")
set(TOBREMAK_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(TOBREMAK_DEB_VERSION ${PROJECT_VERSION}-${TOBREMAK_DEB_RELEASE})

set(deb_files ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${deb_files})

# The Debian changelog, compressed as Debian wants it (gzip -9n: no name or time in the header); its
# date honours SOURCE_DATE_EPOCH, so a rebuild can give the same packages.
string(TIMESTAMP TOBREMAK_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${deb_files}/changelog @ONLY)
execute_process(COMMAND gzip -9nc
  INPUT_FILE ${deb_files}/changelog OUTPUT_FILE ${deb_files}/changelog.Debian.gz
  RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the Debian changelog")
endif()

# Each package carries its copyright and changelog in /usr/share/doc/<package>; a plain
# cmake --install leaves them out (EXCLUDE_FROM_ALL), CPack's installation of each component has them.
set(deb_components runtime development)
set(deb_packages libtobremak1 libtobremak-dev)
if(TOBREMAK_PLUGINS_BUILT)
  list(APPEND deb_components plugins)
  list(APPEND deb_packages tobremak-plugins)
endif()
foreach(component package IN ZIP_LISTS deb_components deb_packages)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${deb_files}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The symbols file: every function the header declares, present since 1.0.0.
file(READ ${PROJECT_SOURCE_DIR}/include/tobremak.h header)
string(REGEX MATCHALL "TOBREMA_API[^;(]*TOBREMA_[A-Za-z0-9_]+\\(" declarations "${header}")
set(symbols "libtobremak.so.${PROJECT_VERSION_MAJOR} libtobremak1 #MINVER#\n")
string(APPEND symbols "* Build-Depends-Package: libtobremak-dev\n")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "TOBREMA_[A-Za-z0-9_]+\\($" name "${declaration}")
  string(REPLACE "(" "" name "${name}")
  string(APPEND symbols " ${name}@Base 1.0.0\n")
endforeach()
file(WRITE ${deb_files}/symbols "${symbols}")
# The shlibs file, for tools that read no symbols file: any 1.x from 1.0.0 on.
file(WRITE ${deb_files}/shlibs
  "libtobremak ${PROJECT_VERSION_MAJOR} libtobremak1 (>= ${PROJECT_VERSION})\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tobremak)
set(CPACK_PACKAGE_VENDOR "The TOBREMAK developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOBREMAK_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOBREMAK_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE tobremak)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtobremak1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# A cross build for 64-bit ARM (cmake/toolchains/aarch64-linux-gnu.cmake) packages for arm64. The
# build machine's dpkg-shlibdeps knows no arm64 libraries, so the runtime package names the C
# library it needs itself (its newest symbol version, GLIBC_2.29, is libm's).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= 2.29)")
endif()
# The ldconfig trigger Debian asks of a shared library package. CPack also writes a postinst and a
# postrm that call ldconfig themselves, for any package with a shared object under /usr/lib (the
# plugins' too); cmake/debian/drop-ldconfig-scripts.cmake takes them out of the built packages, so
# ldconfig runs from the trigger alone.
file(WRITE ${deb_files}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${deb_files}/shlibs ${deb_files}/symbols ${deb_files}/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/drop-ldconfig-scripts.cmake)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"double-precision signal-processing library
TOBREMAK is a small library of double-precision signal-processing routines
for audio and measurement programs, called through a plain C interface:
windowed-sinc and rank FIR filters, an equaliser channel, a Hartley-transform
spectrum analyser, oscillators, white and pink noise, pulse trains and fades.
Results are reproducible bit for bit, whatever the block sizes.

This package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtobremak-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtobremak1 (= ${TOBREMAK_DEB_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"double-precision signal-processing library - development files
TOBREMAK is a small library of double-precision signal-processing routines
for audio and measurement programs, called through a plain C interface.

This package contains the C header, the CMake package (tobremak::tobremak)
and the pkg-config file needed to build programs against the library.")

set(CPACK_DEBIAN_PLUGINS_PACKAGE_NAME tobremak-plugins)
set(CPACK_DEBIAN_PLUGINS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PLUGINS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PLUGINS_DESCRIPTION
"TOBREMAK filters as LV2 and LADSPA audio plugins
Low-pass, high-pass, band-pass and band-stop windowed-sinc filters, median,
minimum and maximum (rank) filters and a linear-phase band equaliser, each in
mono and stereo, for every host that loads LV2 or LADSPA plugins. The output
does not depend on the host's block size and equals that of the tobremak
command sample for sample; the latency is reported to the host.

This package contains the LV2 bundle tobremak.lv2 and the LADSPA library.")

include(CPack)
