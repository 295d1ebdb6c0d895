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

# The build runs each test program once to list its cases. A wineserver of our
# own stays up meanwhile: one that exits between two programs (three seconds
# after its last client) can drop the next one ("recvmsg: Connection reset").
# When the prefix has a server already, this one ends at once and that one serves.
wineserver --foreground --persistent >/dev/null 2>&1 &
server=$!
# At the end the server ends the prefix's processes (Wine's background programs,
# whose ids only it knows), then itself.
trap 'wineserver --kill 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
# Wine's own background programs start with the first client and live as long as
# the server: started here, they hold no pipe of CMake's or CTest's open.
wine cmd /c exit </dev/null >/dev/null 2>&1

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DTWR52_WINEPREFIX="$WINEPREFIX" \
  -DTWR52_WITH_QT=OFF "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# The window, against the static Qt for Windows (its own folder: Qt's toolchain
# file wraps ours). Left out, with a note, where the archive is not to be had.
qt_archive=${TWR52_QT_ARCHIVE:-$here/../shared/windows-qt/qt6-win-static-6.4.2.tar.xz}
if [ -f "$qt_archive" ] || [ -f "${XDG_CACHE_HOME:-$HOME/.cache}/twr52update/qt6-win-static-6.4.2/.unpacked" ]; then
  "$here/scripts/build-windows-window.sh" "$(dirname "$build")/$(basename "$build")-qt"
else
  echo "build-windows: no Qt for Windows at $qt_archive (set TWR52_QT_ARCHIVE): the window is not built" >&2
fi
