#!/usr/bin/env bash
# Builds the Debian package of a build folder (BUILD, default build/), unpacks it
# into a temporary root and runs what it installed: the programs, their manual
# pages against their --help (and their EXIT STATUS, FILES and SEE ALSO), the
# desktop entry and its icons, the package's dependencies, its copyright file and
# changelog, the hardening of its programs; then lintian, which must report no
# error and no warning but the ones listed below (the README explains each). In
# CI as root (CI set) it also installs the package with apt-get, runs the
# installed program and removes the package again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"
[ -n "$release" ] || fail "no CPACK_DEBIAN_PACKAGE_RELEASE in $build/CPackConfig.cmake"
command -v lintian >/dev/null || fail "lintian is missing: scripts/install-deps.sh packaging installs it"

# The package of what the folder holds, built as it is: for a Makefiles folder
# cpack would first run its "preinstall" build, relinking programs that other
# tests may be running. Ninja has no such step; named as the generator, it sends
# cpack straight to the folder's install scripts, which are the same for both.
if ! (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" \
  -D CPACK_CMAKE_GENERATOR=Ninja) >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
deb=$work/out/twr52update_${version}-${release}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# Dependencies as dpkg-shlibdeps computed them: the C library and Qt at least.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=" $(sed -E 's/ \([^)]*\)//g; s/,//g' <<<"$depends") "
for lib in libc6 libstdc++6 libqt6widgets6 fonts-wine; do
  [[ $names == *" $lib "* ]] || fail "Depends lacks $lib"
done

root=$work/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
for program in twr52update twr52flash twr52ymodem twr52-devsim; do
  [ -x "$bin/$program" ] || fail "the package lacks /usr/bin/$program"
done

first=$("$bin/twr52flash" --version | head -n 1)
[ "$first" = "twr52flash (TwR52Update) $version" ] || fail "twr52flash --version says \"$first\""
echo "$first"
"$bin/twr52-devsim" --help >"$work/devsim-help" || fail "twr52-devsim --help failed"
grep -q '^Usage: twr52-devsim' "$work/devsim-help" || fail "twr52-devsim --help printed no usage"
# The window answers without a display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/twr52update" --help >/dev/null ||
  fail "twr52update --help failed without a display"

# Each manual page names every option its program's --help names, and has the
# sections a manual page is read for.
for program in twr52update twr52flash twr52ymodem twr52-devsim; do
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "the package lacks the manual page $program.1.gz"
  text=$(gzip -dc "$page" | sed 's/\\-/-/g')
  for option in $(env -u DISPLAY "$bin/$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "the manual page of $program lacks $option"
  done
  for section in "EXIT STATUS" FILES "SEE ALSO"; do
    grep -qx "\.SH \"\?$section\"\?" <<<"$text" || fail "the manual page of $program has no $section"
  done
  grep -qF "twr52update/ports" <<<"$text" || fail "the manual page of $program does not name the port map"
done

# Debian's documentation: the machine-readable copyright file naming the
# licence, and a changelog whose newest entry is this package's version.
doc=$root/usr/share/doc/twr52update
[ -f "$doc/copyright" ] || fail "the package lacks /usr/share/doc/twr52update/copyright"
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
[ -f "$doc/changelog.Debian.gz" ] || fail "the package lacks /usr/share/doc/twr52update/changelog.Debian.gz"
newest=$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)
[[ $newest == "twr52update ($version-$release) "* ]] ||
  fail "the changelog's newest entry is \"$newest\", not version $version-$release"
homepage=$(dpkg-deb -f "$deb" Homepage)
[ -n "$homepage" ] || fail "the package has no Homepage"

# The hardening of Debian's builds in every program (PIE, stack protector,
# fortified functions, RELRO, immediate binding), as hardening-check (devscripts)
# reads it where it is installed; lintian below reads the same. Not the control
# flow protection of -fcf-protection: Debian 12's builds do not use it either.
if command -v hardening-check >/dev/null; then
  for program in twr52update twr52flash twr52ymodem twr52-devsim; do
    hardening-check --quiet --nocfprotection "$bin/$program" >"$work/hardening" 2>&1 || {
      cat "$work/hardening" >&2
      fail "hardening-check refuses $program"
    }
  done
  echo "hardening-check: every program is hardened"
fi

# lintian: no error, and no warning but these (the README's "Install" section
# says why each stays):
#   initial-upload-closes-no-bugs: a first upload to Debian's archive closes the
#     bug that announced it; this package is Tarnwell's own, never uploaded there.
allowed_warnings=(
  initial-upload-closes-no-bugs
)
lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
if grep -q '^E: ' "$work/lintian"; then
  fail "lintian reports errors"
fi
while read -r line; do
  tag=$(awk '{print $3}' <<<"$line")
  allowed=no
  for a in "${allowed_warnings[@]}"; do
    [ "$tag" = "$a" ] && allowed=yes
  done
  [ "$allowed" = yes ] || fail "lintian warns: $line"
done < <(grep '^W: ' "$work/lintian" || true)
# Hardening shows as information, not as a warning: it must not be missing.
if grep -E '^[IW]: .* hardening-no-' "$work/lintian"; then
  fail "lintian finds a program without hardening"
fi

desktop=$root/usr/share/applications/twr52update.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
grep -qx 'Exec=twr52update' "$desktop" || fail "the desktop entry does not start twr52update"
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/twr52update.png
  [ -f "$icon" ] || fail "the package lacks $icon"
  # A PNG's width and height are the 32-bit numbers at bytes 16 and 20.
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$icon")
  [ "$w $h" = "$size $size" ] || fail "$icon is ${w}x$h"
done

if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ]; then
  # As the README installs it; waiting for the package lock rather than failing
  # when something else holds it.
  apt-get install -y -qq -o DPkg::Lock::Timeout=120 "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get install $(basename "$deb") failed"
  }
  trap 'dpkg -r twr52update >/dev/null || true; rm -rf "$work"' EXIT
  first=$(/usr/bin/twr52flash --version | head -n 1)
  [ "$first" = "twr52flash (TwR52Update) $version" ] || fail "installed twr52flash --version says \"$first\""
  echo "installed: $first"
fi
echo "check-package: $(basename "$deb") builds, unpacks and runs"
