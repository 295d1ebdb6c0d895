# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so that
# std::thread and std::mutex are available), static runtime, tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TWR52_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TWR52_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TWR52_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TWR52_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TWR52_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only system DLLs at run time: no libgcc_s, libstdc++ or libwinpthread beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine. The prefix is chosen by the caller (WINEPREFIX);
# scripts/build-windows.sh creates one of its own.
find_program(TWR52_WINE wine)
if(TWR52_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TWR52_WINE})
endif()
