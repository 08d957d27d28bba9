# What a host outside this tree gets: `cmake --install` puts the public headers under
# include/machctl/<subsystem>/, both libraries with a versioned SONAME, the CMake package
# (find_package(machctl): machctl::machctl, machctl::support), machctl.pc and the tools; the
# same tree is what the Debian package holds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The subsystem folders whose headers are the exported interface. A host adds
# include/machctl to its include path, so the headers' own "machine/..." lines resolve.
set(MACHCTL_PUBLIC_HEADER_DIRS machine serial serial_machine sony timecode monitor capture device capi)
# A header of those folders that only the library's own sources include says "Internal." or
# "Internal:" in its opening comment, and is not installed.
set(MACHCTL_INTERNAL_HEADERS "")
set(MACHCTL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/machctl)
set(MACHCTL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/machctl)

set(MACHCTL_PUBLIC_HEADERS "")
foreach(dir IN LISTS MACHCTL_PUBLIC_HEADER_DIRS)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${dir}/*.h ${dir}/*.inc)
  foreach(header IN LISTS headers)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} marker LIMIT_INPUT 1024 REGEX "^//.*Internal[.:]")
    if(marker)
      list(APPEND MACHCTL_INTERNAL_HEADERS ${header})
    endif()
  endforeach()
  list(REMOVE_ITEM headers ${MACHCTL_INTERNAL_HEADERS})
  list(APPEND MACHCTL_PUBLIC_HEADERS ${headers})
  install(FILES ${headers} DESTINATION ${MACHCTL_INSTALL_INCLUDEDIR}/${dir})
endforeach()
# The same list, one header a line, for the Windows kit (packaging/windows/make-kit.sh).
list(JOIN MACHCTL_PUBLIC_HEADERS "\n" MACHCTL_PUBLIC_HEADER_LINES)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/machctl-public-headers.txt
  CONTENT "${MACHCTL_PUBLIC_HEADER_LINES}\n" @ONLY)

# libmachctl.so.0 -> libmachctl.so.0.1.0: the major version names the binary interface.
set_target_properties(machctl machctl_support PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(machctl_support PROPERTIES EXPORT_NAME support)
if(NOT WIN32)
  # The library finds the support library beside it, whatever the host's own search path.
  set_target_properties(machctl PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
foreach(library IN ITEMS machctl machctl_support)
  target_include_directories(${library} PUBLIC $<INSTALL_INTERFACE:${MACHCTL_INSTALL_INCLUDEDIR}>)
endforeach()
# The installed package's names, for a project that adds this tree with add_subdirectory.
add_library(machctl::machctl ALIAS machctl)
add_library(machctl::support ALIAS machctl_support)

install(TARGETS machctl machctl_support EXPORT machctlTargets)
install(EXPORT machctlTargets NAMESPACE machctl:: DESTINATION ${MACHCTL_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/machctlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/machctlConfig.cmake INSTALL_DESTINATION ${MACHCTL_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/machctlConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/machctlConfig.cmake
  ${PROJECT_BINARY_DIR}/machctlConfigVersion.cmake DESTINATION ${MACHCTL_INSTALL_CMAKEDIR})

# machctl.pc finds its prefix from its own place, so an unpacked tree works as well.
file(RELATIVE_PATH MACHCTL_PC_PREFIX_FROM_PCFILEDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MACHCTL_PC_PREFIX_FROM_PCFILEDIR "${MACHCTL_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(cmake/machctl.pc.in ${PROJECT_BINARY_DIR}/machctl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/machctl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(NOT WIN32)
  # The tools find the libraries beside them in the installed tree, wherever it lies.
  file(RELATIVE_PATH MACHCTL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(machctl-cli machctl-deck PROPERTIES INSTALL_RPATH "$ORIGIN/${MACHCTL_BIN_TO_LIB}")
endif()
# On Windows the tools go to bin/ beside the DLLs, as the libraries do.
install(TARGETS machctl-cli machctl-deck)
install(FILES docs/man/machctl.1 docs/man/machctl-deck.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# What `machctl --help` points to (the JSON schema) and what the library promises, beside the
# README: share/doc/machctl.
install(FILES README.md docs/machctl-json.md docs/reliability.md docs/reliability-figures.md docs/device.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(PROJECT_IS_TOP_LEVEL)
  # A project that adds this tree packages itself.
  include(cmake/Package.cmake)
endif()

# The API reference (target machctl_docs, ./run docs): Doxygen over exactly the installed headers.
set(MACHCTL_DOCS_DIR ${PROJECT_BINARY_DIR}/docs CACHE PATH "Where the API reference is written")
find_program(MACHCTL_DOXYGEN doxygen)
if(MACHCTL_DOXYGEN)
  list(TRANSFORM MACHCTL_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE MACHCTL_DOCS_INPUT)
  list(FILTER MACHCTL_DOCS_INPUT EXCLUDE REGEX "\\.inc$")
  list(JOIN MACHCTL_DOCS_INPUT " " MACHCTL_DOCS_INPUT)
  configure_file(docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(machctl_docs COMMAND ${MACHCTL_DOXYGEN} ${PROJECT_BINARY_DIR}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} COMMENT "API reference in ${MACHCTL_DOCS_DIR}/html" VERBATIM)
endif()
