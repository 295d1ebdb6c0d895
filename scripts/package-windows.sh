#!/usr/bin/env bash
# Builds the Windows release from this checkout: the installer
# twr52update-1.1-win64-setup.exe (NSIS, per-machine, Start-menu entry, an
# uninstaller in Apps & features) and the portable twr52update-1.1-win64.zip,
# both with the window and the two tools (stripped) and the licence texts, into
# BUILD_DIR/packages/ (default build-windows/, built by scripts/build-windows.sh
# with the window; the static Qt for Windows is needed: see the README).
#
#   scripts/package-windows.sh [--cert CERT.pem --key KEY.pem] [BUILD_DIR]
#
# With a certificate and its private key (PEM; the key unencrypted) every .exe
# inside both packages and the installer itself get an Authenticode signature
# (osslsigncode, SHA-256); $TWR52_SIGN_TIMESTAMP names a time-stamp server to
# ask (a signature without one ends with the certificate's validity).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fail() {
  echo "package-windows: FAILED: $*" >&2
  exit 1
}
usage() {
  echo "Usage: scripts/package-windows.sh [--cert CERT.pem --key KEY.pem] [BUILD_DIR]" >&2
  exit 2
}
cert=""
key=""
build=""
while [ $# -gt 0 ]; do
  case $1 in
    --cert) [ $# -ge 2 ] || usage; cert=$2; shift 2 ;;
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "package-windows: unknown option $1" >&2; usage ;;
    *) [ -z "$build" ] || usage; build=$1; shift ;;
  esac
done
if [ -n "$cert$key" ]; then
  if [ -z "$cert" ] || [ -z "$key" ]; then fail "--cert and --key go together"; fi
  [ -r "$cert" ] || fail "cannot read the certificate $cert"
  [ -r "$key" ] || fail "cannot read the key $key"
  cert=$(cd "$(dirname "$cert")" && pwd)/$(basename "$cert")
  key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")
fi
build=${build:-$here/build-windows}

"$here/scripts/build-windows.sh" "$build"
build=$(cd "$build" && pwd)
[ -f "$build/bin/twr52update.exe" ] ||
  fail "$build has no twr52update.exe: the release needs the Qt for Windows (README, section Windows)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer=$build/packages/twr52update-$version-win64-setup.exe
zip=$build/packages/twr52update-$version-win64.zip
rm -f "$installer" "$zip"
# The staged programs are signed by packaging/windows/TwSignStaged.cmake.
(
  cd "$build"
  TWR52_SIGN_CERT=$cert TWR52_SIGN_KEY=$key cpack -G "NSIS;ZIP" --config CPackConfig.cmake >cpack.log 2>&1
) || { cat "$build/cpack.log" >&2; fail "cpack failed (its output above)"; }
if [ ! -f "$installer" ] || [ ! -f "$zip" ]; then
  cat "$build/cpack.log" >&2
  fail "cpack made no $installer or $zip"
fi

if [ -n "$cert" ]; then
  timestamp=()
  if [ -n "${TWR52_SIGN_TIMESTAMP:-}" ]; then timestamp=(-ts "$TWR52_SIGN_TIMESTAMP"); fi
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "TwR52Update $version" \
    "${timestamp[@]}" -in "$installer" -out "$installer.signed" >/dev/null ||
    { rm -f "$installer.signed"; fail "cannot sign $installer"; }
  mv "$installer.signed" "$installer"
fi
echo "package-windows: $installer"
echo "package-windows: $zip"
