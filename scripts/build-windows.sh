#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64 into
# build-windows/ (or $1): bin/twr52flash.exe, bin/twr52ymodem.exe and the test
# programs, which CTest runs under Wine:
#   scripts/build-windows.sh && ctest --test-dir build-windows
# then the window, build-windows-qt/bin/twr52update.exe (scripts/build-windows-window.sh).
# The test programs use the Wine prefix build-windows/wine-prefix ($WINEPREFIX when
# set), created here. Further arguments go to CMake's configure step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build=${1:-$here/build-windows}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)

export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "build-windows: creating the Wine prefix $WINEPREFIX" >&2
  wine wineboot --init >/dev/null 2>&1
  wineserver --wait
fi

# The test programs list their cases when CTest starts (PRE_TEST), not at the
# end of their link: the build runs nothing under Wine, so it may run beside
# other work at a low priority without a discovery time-out.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DTWR52_WINEPREFIX="$WINEPREFIX" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -DTWR52_WITH_QT=OFF "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# The window, against the static Qt for Windows (its own folder: Qt's toolchain
# file wraps ours). Left out, with a note, where the archive is not to be had.
qt_archive=${TWR52_QT_ARCHIVE:-$here/../shared/windows-qt/qt6-win-static-6.4.2.tar.xz}
if [ -f "$qt_archive" ] || [ -f "${XDG_CACHE_HOME:-$HOME/.cache}/twr52update/qt6-win-static-6.4.2/.unpacked" ]; then
  "$here/scripts/build-windows-window.sh" "$(dirname "$build")/$(basename "$build")-qt"
else
  echo "build-windows: no Qt for Windows at $qt_archive (set TWR52_QT_ARCHIVE): the window is not built" >&2
fi
