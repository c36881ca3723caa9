# Cross-builds confK58 for 64-bit Windows with Debian's mingw-w64 (posix threads):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(K58_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${K58_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${K58_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${K58_MINGW_TRIPLE}-windres)
set(CMAKE_STRIP ${K58_MINGW_TRIPLE}-strip)

# Libraries and packages come from the mingw tree only; the header-only libraries of the build
# machine are staged by cmake/windows.cmake (the build machine's /usr/include must never come
# before mingw's own C headers).
set(CMAKE_FIND_ROOT_PATH /usr/${K58_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine (ctest and test discovery alike); WINEPREFIX and WINEDEBUG come
# from the environment (scripts/windows.sh sets them).
find_program(K58_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(K58_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${K58_WINE})
endif()
