# Installation: the public header, the versioned shared library with its SONAME links, a CMake package
# (tobremak::tobremak) and a pkg-config file. Everything is placed by GNUInstallDirs relative to the
# prefix, and both package files locate the installation from where they lie, so the tree can be
# installed under any prefix (cmake --install <build> --prefix <dir>) and moved afterwards. Two
# components: runtime (the versioned library and its SONAME link) and development (everything a
# program needs to build against it), the split of the Debian packages (cmake/Packaging.cmake).
include(CMakePackageConfigHelpers)

set(TOBREMAK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tobremak)

install(TARGETS tobremak EXPORT tobremakTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/tobremak.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

install(EXPORT tobremakTargets
  NAMESPACE tobremak::
  DESTINATION ${TOBREMAK_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tobremakConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tobremakConfig.cmake
  INSTALL_DESTINATION ${TOBREMAK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tobremakConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tobremakConfig.cmake
  ${PROJECT_BINARY_DIR}/tobremakConfigVersion.cmake
  DESTINATION ${TOBREMAK_CMAKE_DIR}
  COMPONENT development)

# pkg-config: with relative install directories outside /usr the prefix is found from the .pc file's own place
# (${pcfiledir}), so the file stays right for whatever prefix the tree is installed under; absolute
# directories given at configure time are written as they are.
set(TOBREMAK_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Installed under /usr (the Debian packages), the file names the system directories as they are,
# so pkg-config leaves them out of the flags (its own list of system directories is absolute).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
    AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TOBREMAK_PC_PREFIX "/usr")
  set(TOBREMAK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TOBREMAK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
elseif(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TOBREMAK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TOBREMAK_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TOBREMAK_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${TOBREMAK_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(TOBREMAK_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(TOBREMAK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TOBREMAK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tobremak.pc.in ${PROJECT_BINARY_DIR}/tobremak.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tobremak.pc DESTINATION ${TOBREMAK_PC_DIR} COMPONENT development)
