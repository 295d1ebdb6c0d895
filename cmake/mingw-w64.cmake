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

# Test programs run under Wine, in a prefix of their own: $WINEPREFIX when the
# configure step sees one, else wine-prefix in the build folder
# (scripts/build-windows.sh creates it before the first test program runs).
# No debug channels, and no offer to install Mono or Gecko into a new prefix.
find_program(TWR52_WINE wine)
if(TWR52_WINE)
  if(DEFINED ENV{WINEPREFIX})
    set(TWR52_WINEPREFIX_DEFAULT $ENV{WINEPREFIX})
  else()
    set(TWR52_WINEPREFIX_DEFAULT ${CMAKE_BINARY_DIR}/wine-prefix)
  endif()
  set(TWR52_WINEPREFIX ${TWR52_WINEPREFIX_DEFAULT} CACHE PATH "Wine prefix of the test programs")
  # Through a wrapper that starts a program once more when Wine ended it before it
  # could print a thing (run-under-wine.sh says why).
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${TWR52_WINEPREFIX} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= TWR52_WINE_RESTART_LOG=${CMAKE_BINARY_DIR}/wine-restarts.log
      ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${TWR52_WINE})
endif()
