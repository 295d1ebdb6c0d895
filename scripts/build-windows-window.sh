#!/usr/bin/env bash
# Cross-builds the window for Windows: BUILD_DIR/bin/twr52update.exe (default
# build-windows-qt/), against the static Qt 6 for mingw-w64 that comes packed
# (qt6-win-static-6.4.2.tar.xz, see ../shared/windows-qt/README.md). $TWR52_QT_ARCHIVE
# names the archive, else it is looked for in shared/windows-qt/ beside the
# checkout; it is unpacked once into ${XDG_CACHE_HOME:-~/.cache}/twr52update/.
# In a folder of its own only the window and what it needs (the engine, the
# platform layer, the update sequence) are built; scripts/build-windows.sh builds
# it beside the tools and their tests in build-windows/.
#   scripts/build-windows-window.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-windows-qt}
mkdir -p "$build"
build=$(cd "$build" && pwd)
"$here/scripts/install-deps.sh" windows

started=$SECONDS
step() { echo "build-windows-window: [$((SECONDS - started)) s] $*"; }
fail() {
  echo "build-windows-window: FAILED: $*" >&2
  exit 1
}

# shellcheck source=scripts/windows-qt.sh
source "$here/scripts/windows-qt.sh"
windows_qt_unpack

# --- The cross build ------------------------------------------------------------
# A folder of its own gets only the window: it needs the engine and the platform
# layer, not the tools. A folder configured against this Qt before (the tools'
# build-windows/ of scripts/build-windows.sh, which builds the window beside
# them) keeps what it has.
if ! windows_qt_configured "$build"; then
  [ ! -f "$build/CMakeCache.txt" ] ||
    fail "$build was configured without the Qt for Windows: remove it, or give another folder"
  windows_qt_cmake_args
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${windows_qt_args[@]}" \
    -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target twr52update --parallel "$(nproc)"
exe=$build/bin/twr52update.exe
step "built $exe"
# Linked statically: nothing but Windows' own DLLs may be needed beside it.
if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE "DLL Name: (lib|qt6)"; then
  fail "$exe needs the DLLs above: it must link statically"
fi
