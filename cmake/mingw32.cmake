# Cross build for the 32-bit Windows plug-in with Debian's mingw-w64. The -posix variant is the one whose
# libstdc++ has std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZS_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZS_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Test executables run under Wine through this wrapper (it keeps the Wine prefix out of the developer's home).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
