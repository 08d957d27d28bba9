# The tools' header libraries (CLI11, nlohmann-json, toml++, Boost.Asio and Beast) as one
# interface target, machctl_tool_dependencies.
#
# On Linux they are the host's packages. A Windows cross build takes the same headers from the
# host's /usr/include, but each library's folder alone: a folder of links in the build tree
# (MACHCTL_TOOL_INCLUDE) goes on the include path, never /usr/include as a whole, whose C library
# headers would hide mingw-w64's. Debian's toml++ is the compiled flavour; the cross build uses it
# header-only.
add_library(machctl_tool_dependencies INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(MACHCTL_TOOL_INCLUDE ${PROJECT_BINARY_DIR}/tool-include)
  file(MAKE_DIRECTORY ${MACHCTL_TOOL_INCLUDE})
  foreach(entry IN ITEMS "CLI|CLI/CLI.hpp" "nlohmann|nlohmann/json.hpp" "toml++|toml++/toml.h"
                         "boost|boost/asio.hpp" "boost|boost/beast.hpp")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 folder)
    list(GET entry 1 header)
    string(MAKE_C_IDENTIFIER "MACHCTL_HEADER_${header}" found)
    find_path(${found} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(CREATE_LINK ${${found}}/${folder} ${MACHCTL_TOOL_INCLUDE}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(machctl_tool_dependencies SYSTEM INTERFACE ${MACHCTL_TOOL_INCLUDE})
  target_compile_definitions(machctl_tool_dependencies INTERFACE TOML_HEADER_ONLY=1)
else()
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  find_package(tomlplusplus REQUIRED)
  target_link_libraries(machctl_tool_dependencies INTERFACE CLI11::CLI11
                        nlohmann_json::nlohmann_json Boost::headers tomlplusplus::tomlplusplus)
endif()
if(WIN32)
  # Asio's sockets want Windows 7's interface and Winsock with its extensions.
  target_compile_definitions(machctl_tool_dependencies INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(machctl_tool_dependencies INTERFACE ws2_32 mswsock)
endif()
