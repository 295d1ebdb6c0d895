#!/usr/bin/env bash
# Installs the Debian packages of the named sets (all of them when none is named):
#   quick       build the programs and run the quick start (scripts/run.sh)
#   tests       build everything and run every test (scripts/build.sh,
#               scripts/run-tests.sh); includes quick and packaging
#   sanitizers  the ASan/UBSan, TSan and fuzzing builds (scripts/build-sanitizer.sh,
#               scripts/build-fuzz.sh); includes tests
#   windows     the Windows cross build and its checks under Wine
#               (scripts/build-windows*.sh, scripts/test-windows*.sh); includes tests
#   packaging   the manual pages, the Debian package and its check (packaging/)
#   all         every set (.ci/run)
# Each script asks for its own set. Idempotent and quick when everything is
# present; runs apt-get only when something is missing.
#   scripts/install-deps.sh [--list] [SET...]   (--list: print the packages, install nothing)
set -euo pipefail

quick=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # The window's layout is measured in Wine's Tahoma stand-in
  fonts-wine fonts-dejavu-core
)
packaging=(
  help2man desktop-file-utils dpkg-dev file lintian
)
tests=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-format
  lrzsz socat
  # Network serial ports (rfc2217://, socket://) are tested against a real server;
  # the README's example waits for it with ss
  ser2net iproute2
  xvfb xauth
)
sanitizers=(
  # The receiver's fuzz target (scripts/run-fuzz.sh): clang with libFuzzer
  clang libclang-rt-14-dev
)
windows=(
  # The Windows cross build (scripts/build-windows.sh) and its tests under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
  # The window for Windows, checked under Wine (scripts/test-windows-window.sh)
  x11-utils xdotool imagemagick tesseract-ocr tesseract-ocr-eng
  # The Windows release (scripts/package-windows.sh): the installer, its signature,
  # and the check that reads the programs' resources and lists the zip
  nsis osslsigncode icoutils unzip
)

list_only=no
sets=()
for arg in "$@"; do
  case $arg in
  --list) list_only=yes ;;
  quick | tests | sanitizers | windows | packaging | all) sets+=("$arg") ;;
  *)
    echo "install-deps: unknown set \"$arg\" (quick, tests, sanitizers, windows, packaging, all)" >&2
    exit 2
    ;;
  esac
done
[ ${#sets[@]} -gt 0 ] || sets=(all)

packages=()
for set in "${sets[@]}"; do
  case $set in
  quick) packages+=("${quick[@]}") ;;
  packaging) packages+=("${quick[@]}" "${packaging[@]}") ;;
  tests) packages+=("${quick[@]}" "${packaging[@]}" "${tests[@]}") ;;
  sanitizers | windows | all)
    packages+=("${quick[@]}" "${packaging[@]}" "${tests[@]}")
    [ "$set" = windows ] || packages+=("${sanitizers[@]}")
    [ "$set" = sanitizers ] || packages+=("${windows[@]}")
    ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if [ "$list_only" = yes ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
