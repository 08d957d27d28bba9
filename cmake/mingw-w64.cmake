# What both Windows cross builds share; the toolchain file of each bitness sets
# MACHCTL_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR and includes this file.
# The posix threading flavour gives std::thread and std::mutex; libstdc++, libgcc and
# winpthread are linked statically so that the DLLs and executables need no extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MACHCTL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MACHCTL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MACHCTL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MACHCTL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
