#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent and quick when everything is present; runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-format
  # The receiver's fuzz target (scripts/run-fuzz.sh): clang with libFuzzer
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  lrzsz socat
  # Network serial ports (rfc2217://, socket://) are tested against a real server;
  # the README's example waits for it with ss
  ser2net iproute2
  xvfb xauth fonts-wine fonts-dejavu-core
  # The Windows cross build (scripts/build-windows.sh) and its tests under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
  # The manual pages, the Debian package and its check (packaging/)
  help2man desktop-file-utils dpkg-dev file
  # The window for Windows, checked under Wine (scripts/test-windows-window.sh)
  x11-utils xdotool imagemagick tesseract-ocr tesseract-ocr-eng
)

# A package whose triggers are still to run (another apt-get or dpkg is installing
# something that triggers it, such as a desktop entry) is installed all the same.
missing=()
for p in "${packages[@]}"; do
  case $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) in
    installed | triggers-pending | triggers-awaited) ;;
    *) missing+=("$p") ;;
  esac
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get or dpkg may hold the package lock: wait for it rather than fail.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
