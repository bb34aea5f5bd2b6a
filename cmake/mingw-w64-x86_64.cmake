# Cross build for 64-bit Windows with Debian's MinGW-w64, run under Wine:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DZZ_DEVICE_ONLY=ON
#
# The POSIX thread model compilers: the win32 variant (which the plain
# x86_64-w64-mingw32-g++ points to) has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZZ_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZZ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static everything: otherwise libstdc++, libgcc and winpthread DLLs must lie
# beside each program.  zlib is taken static too (ZLIB_USE_STATIC_LIBS in the
# top level).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest (and GoogleTest's test discovery) run the programs through Wine.
find_program(ZZ_WINE NAMES wine wine64 wine-stable REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZZ_WINE})
