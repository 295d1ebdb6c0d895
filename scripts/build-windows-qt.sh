#!/usr/bin/env bash
# Builds the Qt for Windows that scripts/build-windows.sh links into twr52update.exe:
# a minimal static Qt 6.4.2 (Core, Gui, Widgets; windows and offscreen platform plugins)
# for x86_64-w64-mingw32 from Debian 12's own qtbase source package (qt6-base
# 6.4.2+dfsg-10) with Debian's four security patches, packed as
# WORKDIR/qt6-win-static-6.4.2.tar.xz. The host Qt (qt6-base-dev-tools, same version)
# provides moc, rcc and uic. About 4-6 minutes on 15 cores, 20 on 2. Then:
#   TWR52_QT_ARCHIVE=WORKDIR/qt6-win-static-6.4.2.tar.xz scripts/build-windows.sh
# A Qt changed on purpose (the LGPL's relinking) is built the same way from the
# changed source in WORKDIR/qtbase-everywhere-src-6.4.2; its archive's checksum then
# differs, so give TWR52_QT_SHA256 too.
#
#   scripts/build-windows-qt.sh WORKDIR [PREFIX]     (PREFIX defaults to WORKDIR/qt6-win-static)
set -euo pipefail
work=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=${2:-$work/qt6-win-static}
export DEBIAN_FRONTEND=noninteractive
need=(qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
      mingw-w64-tools cmake ninja-build dpkg-dev xz-utils)
missing=()
for p in "${need[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then apt-get update -qq && apt-get install -y -qq "${missing[@]}"; fi

# Debian's source package, through a private deb-src list (the system's lists stay as they are).
cd "$work"
if [[ ! -d qtbase-everywhere-src-6.4.2 ]]; then
  mkdir -p apt/lists/partial
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >apt/src.sources
  opts=(-o Dir::Etc::sourcelist="$work/apt/src.sources" -o Dir::Etc::sourceparts=/dev/null
        -o Dir::State::Lists="$work/apt/lists")
  apt-get "${opts[@]}" update -qq
  apt-get "${opts[@]}" source --download-only qt6-base=6.4.2+dfsg-10
  tar xf qt6-base_6.4.2+dfsg.orig.tar.xz
  # Debian's security fixes (the rest of its patches are for its own packaging).
  mkdir -p debian-src && tar -C debian-src -xJf qt6-base_6.4.2+dfsg-10.debian.tar.xz
  for p in cve-2023-32762.diff cve-2023-32763.diff cve-2023-33285.diff cve-2023-24607.patch; do
    patch -d qtbase-everywhere-src-6.4.2 -p1 --forward --quiet <"debian-src/debian/patches/$p"
  done
fi

cat >mingw-posix.cmake <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)
set(CMAKE_AR     /usr/bin/x86_64-w64-mingw32-ar)
set(CMAKE_RANLIB /usr/bin/x86_64-w64-mingw32-ranlib)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC

rm -rf build && mkdir build && cd build
../qtbase-everywhere-src-6.4.2/configure -prefix "$prefix" -release -static -static-runtime -qt-host-path /usr \
  -nomake examples -nomake tests -no-dbus -no-opengl -no-icu \
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent -no-feature-testlib \
  -no-feature-printsupport -no-feature-tabletevent -no-feature-vulkan -no-feature-direct2d1_1 \
  -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz \
  -- -DCMAKE_TOOLCHAIN_FILE="$work/mingw-posix.cmake" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build . --parallel "$(nproc)"
cmake --install .
tar -C "$(dirname "$prefix")" -cJf "$work/qt6-win-static-6.4.2.tar.xz" "$(basename "$prefix")"
echo "$work/qt6-win-static-6.4.2.tar.xz"
