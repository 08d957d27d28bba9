# Cross-builds the 32-bit Windows DLLs and test executables with Debian's g++-mingw-w64-i686:
# 32-bit handles, pointers and long, the data model the exported classes were laid out for.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MACHCTL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
