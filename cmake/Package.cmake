# The Debian package (cpack -G DEB in the build directory; ./run deb packs a Release build): the
# installed tree under /usr, stripped, with Debian's copyright and changelog.
if(WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME machctl)
set(CPACK_PACKAGE_VENDOR machctl)
# A placeholder until the project has a public address (.invalid: never delivered).
set(CPACK_PACKAGE_CONTACT "machctl developers <machctl@machctl.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "machine control of video tape machines over RS-422 (Sony 9-pin protocol)")
# Debian shows the description as it is: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
  "A C++ library that drives professional video tape machines over a serial line
with the Sony 9-pin protocol, its timecode support library, their headers,
CMake package and pkg-config file, the machctl command and the machctl-deck
deck emulator, and machctl serve with its systemd unit: the decks on the
network for HyperDeck-protocol clients, HTTP, WebSocket and a browser panel.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps turns the binaries' needs into Depends (libc6, libstdc++6, libgcc-s1).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The libraries are in the loader's directories: dpkg's ldconfig trigger refreshes its cache.
# machctl serve's service: its config is a conffile (kept as the admin edited it), and the
# maintainer scripts create the machctl user (adduser) and stop the service at removal.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/conffiles CONTENT "${MACHCTL_SERVE_CONFIG}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
  ${PROJECT_BINARY_DIR}/debian/conffiles ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
# Scripts 0755, the other control files 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Beside what dpkg-shlibdeps finds: the postinst's adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
# Symbols stripped from the tools and libraries. No dbgsym package: CPack's (.ddeb) leaves its
# files out of its md5sums.
set(CPACK_STRIP_FILES ON)
# Debian's additions to the staged tree (copyright, changelog, compressed man pages).
set(CPACK_MACHCTL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStaging.cmake)
include(CPack)
