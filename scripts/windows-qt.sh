# shellcheck shell=bash
# Sourced by the Windows build scripts: the static Qt 6 for mingw-w64 that comes
# packed (qt6-win-static-6.4.2.tar.xz, see ../shared/windows-qt/README.md).
# $TWR52_QT_ARCHIVE names the archive, else it is looked for in shared/windows-qt/
# beside the checkout; it is unpacked once into ${XDG_CACHE_HOME:-~/.cache}/twr52update/.
# Expects $here (the checkout) and a function fail MESSAGE.
windows_qt_version=6.4.2
windows_qt_sha256=${TWR52_QT_SHA256:-542d4f620c3c3f4494cb4c8fc08c5ed1951a36b8bfc433c3b1c09a6cbc1d01e0}
windows_qt_archive=${TWR52_QT_ARCHIVE:-$here/../shared/windows-qt/qt6-win-static-$windows_qt_version.tar.xz}
windows_qt=${XDG_CACHE_HOME:-$HOME/.cache}/twr52update/qt6-win-static-$windows_qt_version

# True when the Qt for Windows is unpacked or its archive is there to unpack.
windows_qt_available() {
  [ -f "$windows_qt/.unpacked" ] || [ -f "$windows_qt_archive" ]
}

# Unpacks the archive into $windows_qt unless that was done before.
windows_qt_unpack() {
  [ -f "$windows_qt/.unpacked" ] && return 0
  [ -f "$windows_qt_archive" ] ||
    fail "no Qt for Windows at $windows_qt_archive: set TWR52_QT_ARCHIVE to qt6-win-static-$windows_qt_version.tar.xz"
  echo "$windows_qt_sha256  $windows_qt_archive" | sha256sum --check --quiet - ||
    fail "$windows_qt_archive is not the Qt $windows_qt_version archive (sha256)"
  local cache unpack
  cache=$(dirname "$windows_qt")
  mkdir -p "$cache"
  # Unpacked beside its final place and moved there whole, so that a run that
  # stops halfway leaves nothing that looks complete.
  unpack=$(mktemp -d "$cache/unpack.XXXXXX")
  tar -C "$unpack" -xJf "$windows_qt_archive"
  touch "$unpack/qt6-win-static/.unpacked"
  rm -rf "$windows_qt"
  mv "$unpack/qt6-win-static" "$windows_qt"
  rmdir "$unpack"
  echo "unpacked Qt $windows_qt_version for Windows into $windows_qt"
}

# The configure arguments of a cross build against it: Qt's toolchain file,
# which wraps ours (cmake/mingw-w64.cmake), and the host's Qt tools (moc).
windows_qt_cmake_args() {
  # shellcheck disable=SC2034 # read by the scripts that source this file
  windows_qt_args=(
    -DCMAKE_TOOLCHAIN_FILE="$windows_qt/lib/cmake/Qt6/qt.toolchain.cmake"
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake"
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DTWR52_WITH_QT=ON
  )
}

# Whether the build folder $1 was configured through a Qt's toolchain file (a
# folder's toolchain cannot change once configured).
windows_qt_configured() {
  grep -q '^CMAKE_TOOLCHAIN_FILE:[A-Z]*=.*/lib/cmake/Qt6/qt\.toolchain\.cmake$' "$1/CMakeCache.txt" 2>/dev/null
}
