#!/usr/bin/env bash
# Cross-builds the window for Windows: BUILD_DIR/bin/twr52update.exe (default
# build-windows-qt/), against the static Qt 6 for mingw-w64 that comes packed
# (qt6-win-static-6.4.2.tar.xz, see ../shared/windows-qt/README.md). $TWR52_QT_ARCHIVE
# names the archive, else it is looked for in shared/windows-qt/ beside the
# checkout; it is unpacked once into ${XDG_CACHE_HOME:-~/.cache}/twr52update/.
# Only the window and what it needs (the engine, the platform layer, the update
# sequence) are built; the tools and their tests come from scripts/build-windows.sh.
#   scripts/build-windows-window.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-windows-qt}
mkdir -p "$build"
build=$(cd "$build" && pwd)
"$here/scripts/install-deps.sh"

started=$SECONDS
step() { echo "build-windows-window: [$((SECONDS - started)) s] $*"; }
fail() {
  echo "build-windows-window: FAILED: $*" >&2
  exit 1
}

# --- Qt for Windows, unpacked once --------------------------------------------
qt_version=6.4.2
qt_sha256=542d4f620c3c3f4494cb4c8fc08c5ed1951a36b8bfc433c3b1c09a6cbc1d01e0
archive=${TWR52_QT_ARCHIVE:-$here/../shared/windows-qt/qt6-win-static-$qt_version.tar.xz}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/twr52update
qt=$cache/qt6-win-static-$qt_version
if [ ! -f "$qt/.unpacked" ]; then
  [ -f "$archive" ] || fail "no Qt for Windows at $archive: set TWR52_QT_ARCHIVE to qt6-win-static-$qt_version.tar.xz"
  echo "$qt_sha256  $archive" | sha256sum --check --quiet - || fail "$archive is not the Qt $qt_version archive (sha256)"
  mkdir -p "$cache"
  # Unpacked beside its final place and moved there whole, so that a run that
  # stops halfway leaves nothing that looks complete.
  unpack=$(mktemp -d "$cache/unpack.XXXXXX")
  tar -C "$unpack" -xJf "$archive"
  touch "$unpack/qt6-win-static/.unpacked"
  rm -rf "$qt"
  mv "$unpack/qt6-win-static" "$qt"
  rmdir "$unpack"
  step "unpacked Qt $qt_version for Windows into $qt"
fi

# --- The cross build ------------------------------------------------------------
# Only the window: it needs the engine and the platform layer, not the tools.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DTWR52_WITH_QT=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target twr52update --parallel "$(nproc)"
exe=$build/bin/twr52update.exe
step "built $exe"
# Linked statically: nothing but Windows' own DLLs may be needed beside it.
if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE "DLL Name: (lib|qt6)"; then
  fail "$exe needs the DLLs above: it must link statically"
fi
