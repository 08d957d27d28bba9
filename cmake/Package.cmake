# The Debian package (cpack -G DEB in the build directory): the installed tree under /usr.
if(WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME machctl)
set(CPACK_PACKAGE_VENDOR machctl)
set(CPACK_PACKAGE_CONTACT "machctl developers <machctl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "machine control of video tape machines over RS-422 (Sony 9-pin protocol)")
set(CPACK_PACKAGE_DESCRIPTION
  "A C++ library that drives professional video tape machines over a serial line with the \
Sony 9-pin protocol, its timecode support library, their headers, CMake package and \
pkg-config file, the machctl command and the machctl-deck deck emulator.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps turns the binaries' needs into Depends (libc6, libstdc++6, libgcc-s1).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
