# What `cmake --install` puts under the prefix, and the Debian package made
# of the same files (`cpack -G DEB`):
#
#   lib/libkova.so.X.Y.Z, its SONAME link libkova.so.X and libkova.so
#   include/kova/*.h                      the public headers
#   lib/cmake/kova/                       find_package(kova) -> kova::kova
#   lib/pkgconfig/kova.pc                 pkg-config --cflags --libs kova
#   bin/kova-sql, bin/kova-server, bin/kova-block
#
# (lib, include and bin as GNUInstallDirs names them for the prefix). The
# static layers and kova_core serve this tree's tests and programs only and
# are not installed. Every installed file names its neighbours relative to
# itself, so the tree may be moved, installed with --prefix or DESTDIR, or
# packed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KOVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kova)

install(TARGETS kova EXPORT kovaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kova DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
foreach(program kova-sql kova-server kova-block)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The CMake package. zlib, Snappy and the threads library are linked into
# libkova.so privately, so a host needs none of them to link.
install(EXPORT kovaTargets NAMESPACE kova:: DESTINATION ${KOVA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kovaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kovaConfig.cmake INSTALL_DESTINATION ${KOVA_CMAKE_DIR})
# Releases of one major number share the SONAME, so they satisfy each other.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kovaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kovaConfig.cmake ${PROJECT_BINARY_DIR}/kovaConfigVersion.cmake
  DESTINATION ${KOVA_CMAKE_DIR})

# kova.pc finds the prefix from its own folder (${pcfiledir}), which holds
# after --prefix, DESTDIR and packing alike; absolute folders stay as given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KOVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KOVA_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" KOVA_PC_UP "${KOVA_PC_UP}")
  set(KOVA_PC_PREFIX "\${pcfiledir}/${KOVA_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KOVA_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KOVA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kova.pc.in ${PROJECT_BINARY_DIR}/kova.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kova.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package, from the top-level project only (CPack's settings
# belong to the project that packs).
if(KOVA_TOP_LEVEL)
  set(KOVA_DEB_MAINTAINER "kova maintainers <maintainers@kova.invalid>"
      CACHE STRING "Maintainer field of the Debian package")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kova)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOVA_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # A shlibs file for packages built against libkova.so (any release from
  # this one on keeps the SONAME), and ldconfig on install and removal.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  find_program(KOVA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(KOVA_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # What libkova.so and the two programs link on Debian 12.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libc6, libgcc-s1, libstdc++6, zlib1g, libsnappy1v5, libsqlite3-0, libedit2")
  endif()
  include(CPack)
endif()
