#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64 into
# build-windows/ (or $1): bin/twr52flash.exe, bin/twr52ymodem.exe and the test
# programs, which CTest runs under Wine:
#   scripts/build-windows.sh && ctest --test-dir build-windows
# and, where the static Qt for Windows is to be had (scripts/windows-qt.sh), the
# window beside them, bin/twr52update.exe: the folder is then configured through
# Qt's toolchain file, which wraps ours, so that the engine, the platform layer
# and the update sequence compile once for the tools and the window.
# The test programs use the Wine prefix build-windows/wine-prefix ($WINEPREFIX when
# set), created here. Further arguments go to CMake's configure step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" windows
build=${1:-$here/build-windows}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
fail() {
  echo "build-windows: FAILED: $*" >&2
  exit 1
}

# shellcheck source=scripts/windows-qt.sh
source "$here/scripts/windows-qt.sh"
if windows_qt_available; then
  windows_qt_unpack
  windows_qt_cmake_args
  toolchain_args=("${windows_qt_args[@]}")
  with_window=yes
else
  echo "build-windows: no Qt for Windows at $windows_qt_archive (set TWR52_QT_ARCHIVE): the window is not built" >&2
  toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DTWR52_WITH_QT=OFF)
  with_window=no
fi
# A folder's toolchain cannot change once configured: one configured the other
# way before (with or without the Qt for Windows) starts again, its Wine prefix kept.
if [ -f "$build/CMakeCache.txt" ]; then
  configured=no
  if windows_qt_configured "$build"; then configured=yes; fi
  if [ "$configured" != "$with_window" ]; then
    if [ "$configured" = yes ]; then
      echo "build-windows: $build was configured with a Qt for Windows, now missing: configuring it again without the window" >&2
    else
      echo "build-windows: $build was configured without the Qt for Windows: configuring it again with the window" >&2
    fi
    find "$build" -mindepth 1 -maxdepth 1 ! -name wine-prefix -exec rm -rf {} +
  fi
fi

export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "build-windows: creating the Wine prefix $WINEPREFIX" >&2
  # shellcheck source=scripts/wine-boot.sh
  source "$here/scripts/wine-boot.sh"
  mkdir -p "$WINEPREFIX"
  wine_boot "$build/wineboot.log" || fail "cannot create the Wine prefix $WINEPREFIX"
fi

# The test programs list their cases when CTest starts (PRE_TEST), not at the
# end of their link: the build runs nothing under Wine, so it may run beside
# other work at a low priority without a discovery time-out.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain_args[@]}" \
  -DTWR52_WINEPREFIX="$WINEPREFIX" -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# The window's own checks on what was just built (it links statically).
if [ "$with_window" = yes ]; then
  "$here/scripts/build-windows-window.sh" "$build"
fi
