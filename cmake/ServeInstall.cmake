# machctl serve's files beside the machctl command: the panel's static files, the sample
# config (as the system's config and as an example), docs/serve.md, and the systemd unit with
# the machctl user's maintainer scripts (packaging/debian, used by cmake/Package.cmake).
include(GNUInstallDirs)

# Where the panel's files are installed, and so the config's default `panel`.
set(MACHCTL_PANEL_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/machctl/panel)
set(MACHCTL_PANEL_DIR ${CMAKE_INSTALL_FULL_DATADIR}/machctl/panel)
# The config the service reads: /etc/machctl/serve.toml in the Debian package, which is built
# with CMAKE_INSTALL_SYSCONFDIR=/etc (an absolute directory, as Debian's own CMake builds do).
set(MACHCTL_SERVE_CONFIG ${CMAKE_INSTALL_FULL_SYSCONFDIR}/machctl/serve.toml)

install(DIRECTORY tools/serve/panel/ DESTINATION ${MACHCTL_PANEL_INSTALL_DIR})
install(FILES tools/serve/serve.toml DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/machctl)
install(FILES tools/serve/serve.toml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES docs/serve.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_file(packaging/debian/machctl-serve.service.in
  ${PROJECT_BINARY_DIR}/machctl-serve.service @ONLY)
# Units of the system's manager: /usr/lib/systemd/system in the package.
install(FILES ${PROJECT_BINARY_DIR}/machctl-serve.service DESTINATION lib/systemd/system)
