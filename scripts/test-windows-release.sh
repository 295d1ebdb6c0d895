#!/usr/bin/env bash
# Checks the Windows release as a technician and an administrator get it. Signs
# with a throwaway self-signed certificate, packs (scripts/package-windows.sh),
# then in a fresh Wine prefix under Xvfb:
#   the programs' resources (icon, version) and signatures; the zip's contents,
#   its twr52flash.exe --version; the installer's silent install (/S): files,
#   Start-menu link, the uninstall entry with version and publisher, PATH left
#   alone; the installed window's 664 x 134 client area and its --help; the
#   installed twr52flash.exe updating the Linux simulator through a mapped COM
#   port; the silent uninstall leaving neither files nor registry entries.
# Every check is run and listed in a table at the end; the status is 1 when one failed.
#
#   scripts/test-windows-release.sh [BUILD_DIR]     (default: build-windows/)
# The simulator comes from the Linux build in build/ (built when missing).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-windows}
started=$SECONDS
step() { echo "test-windows-release: [$((SECONDS - started)) s] $*"; }
fail() {
  echo "test-windows-release: FAILED: $*" >&2
  exit 1
}
"$here/scripts/install-deps.sh" || fail "cannot install what the check needs"

caption="Tarnwell R-52 Update Program V1.1"
client_size=664x134
port=COM7
version=1.1
publisher="The TwR52Update developers"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TwR52Update'
vendor_key="HKLM\\Software\\$publisher"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twr52-wine-release.XXXXXX")
xvfb_pid=""
sim_pid=""
app_pid=""
prefix=$tmp/prefix
cleanup() {
  local status=$?
  for pid in $app_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# --- The table of checks ----------------------------------------------------------
results=()
failed=0
# check NAME COMMAND...: runs COMMAND, records NAME with its result; what it
# printed goes under the table when it failed.
check() {
  local name=$1
  shift
  if "$@" >"$tmp/check.out" 2>&1; then
    results+=("PASS  $name")
  else
    results+=("FAIL  $name")
    failed=1
    {
      echo "--- $name:"
      tail -n 20 "$tmp/check.out"
    } >>"$tmp/failures"
  fi
}
wait_for() { # SECONDS COMMAND...: polls COMMAND every 0.2 s
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# --- Sign and pack -------------------------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TwR52Update test signing" \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >"$tmp/openssl.log" 2>&1 ||
  fail "openssl could not make a test certificate: $(cat "$tmp/openssl.log")"
"$here/scripts/package-windows.sh" --cert "$tmp/cert.pem" --key "$tmp/key.pem" "$build" ||
  fail "scripts/package-windows.sh failed"
build=$(cd "$build" && pwd)
installer=$build/packages/twr52update-$version-win64-setup.exe
zip=$build/packages/twr52update-$version-win64.zip
step "packed: $(du -h "$installer" | cut -f1) installer, $(du -h "$zip" | cut -f1) zip"

# --- The zip ---------------------------------------------------------------------------
top=twr52update-$version-win64
expected_files="$top/LICENSE.txt
$top/README.txt
$top/bin/twr52flash.exe
$top/bin/twr52update.exe
$top/bin/twr52ymodem.exe
$top/licenses/QT-NOTICE.txt
$top/licenses/Qt-GPL-3.txt
$top/licenses/Qt-LGPL-3.txt
$top/licenses/Qt-copyright.txt
$top/licenses/mingw-w64-copyright.txt"
zip_lists_the_release() {
  local listed
  listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
  [ "$listed" = "$expected_files" ] || { diff <(echo "$expected_files") <(echo "$listed"); return 1; }
}
check "zip holds the programs, LICENSE, README and licences, nothing else" zip_lists_the_release
mkdir -p "$tmp/zip"
unzip -q "$zip" -d "$tmp/zip" || fail "cannot unpack $zip"
programs="twr52update twr52flash twr52ymodem"

# --- Resources, stripping, signatures ----------------------------------------------------
has_icon_and_version() { # EXE
  local exe=$1 strings
  wrestool -l "$exe" | grep -q -- '--type=14 ' || { echo "no icon group in $exe"; return 1; }
  wrestool -l "$exe" | grep -q -- '--type=3 ' || { echo "no icon images in $exe"; return 1; }
  strings=$(wrestool -x --raw --type=16 "$exe" | strings -e l -n 3)
  for want in ProductName TwR52Update ProductVersion "$version" FileVersion CompanyName \
    "$publisher" FileDescription LegalCopyright "OriginalFilename" "$(basename "$exe")"; do
    grep -qxF "$want" <<<"$strings" || { echo "VERSIONINFO of $exe lacks \"$want\": $strings"; return 1; }
  done
}
is_stripped() { ! x86_64-w64-mingw32-objdump -h "$1" | grep -q '\.debug_'; }
is_signed() { osslsigncode verify -CAfile "$tmp/cert.pem" -in "$1" >/dev/null; }
for p in $programs; do
  exe=$tmp/zip/$top/bin/$p.exe
  check "$p.exe has the icon and VERSIONINFO $version" has_icon_and_version "$exe"
  check "$p.exe is stripped" is_stripped "$exe"
  check "$p.exe is signed (osslsigncode verify)" is_signed "$exe"
done
check "the installer is signed (osslsigncode verify)" is_signed "$installer"
step "resources and signatures read back"

# --- A display, a fresh Wine prefix, the simulator on a mapped COM port ----------------------
# (Only now: the build above keeps its own prefix for its test programs.)
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for 30 test -s "$tmp/display" || fail "no Xvfb display"
DISPLAY=:$(head -n1 "$tmp/display")
export DISPLAY
# shellcheck source=scripts/wine-boot.sh
source "$here/scripts/wine-boot.sh"
wine_boot "$tmp/wineboot.log" || fail "cannot create the Wine prefix $WINEPREFIX"
wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$tmp/port7" /f >/dev/null
wineserver -k
wineserver -w
wineserver -p >"$tmp/wineserver.log" 2>&1
step "Wine prefix ready"

flash_version_runs() { # EXE
  local out
  out=$(wine "$1" --version | tr -d '\r')
  echo "$out"
  grep -q "^twr52flash (TwR52Update) $version" <<<"$out"
}
check "the zip's twr52flash.exe --version runs" flash_version_runs "$tmp/zip/$top/bin/twr52flash.exe"

# --- The silent install ---------------------------------------------------------------------
c=$WINEPREFIX/drive_c
installed=$c/Program\ Files/TwR52Update
start_menu=$c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/TwR52Update
# The installer does its work in its own process: wine returns when it is done.
wine "$installer" /S
installed_files() { (cd "$installed" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
install_has_the_release() {
  local want
  want=$(echo "${expected_files//$top\//}"; echo Uninstall.exe)
  want=$(echo "$want" | LC_ALL=C sort)
  [ "$(installed_files)" = "$want" ] || { diff <(echo "$want") <(installed_files); return 1; }
}
check "installed into Program Files\\TwR52Update: programs, licences, uninstaller" install_has_the_release
check "Start-menu link TwR52Update" test -f "$start_menu/TwR52Update.lnk"
no_desktop_link() { ! find "$c/users" -ipath '*/Desktop/TwR52Update.lnk' | grep -q .; }
check "no desktop link unless ticked" no_desktop_link
reg_value() { # KEY NAME: the value's data
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
uninstall_entry() {
  if [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] &&
    [ "$(reg_value "$uninstall_key" Publisher)" = "$publisher" ] &&
    [ "$(reg_value "$uninstall_key" DisplayName)" = "TwR52Update $version" ] &&
    reg_value "$uninstall_key" UninstallString | grep -qF 'TwR52Update\Uninstall.exe'; then
    return 0
  fi
  wine reg query "$uninstall_key"
  return 1
}
check "uninstall entry: TwR52Update $version, publisher, uninstaller" uninstall_entry
path_untouched() {
  ! wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
    grep -qi 'TwR52Update'
}
check "PATH left alone without the box ticked" path_untouched
step "installed silently"

# --- The installed window: --help, and its window under Xvfb ----------------------------------
help_reaches_the_console() {
  wine "$installed/bin/twr52update.exe" --help | tr -d '\r' | grep -q '^Usage: twr52update \[FILE\]'
}
check "installed twr52update.exe --help prints the usage" help_reaches_the_console
window_line() { xwininfo -root -tree | grep -F "\"$caption\": (\"twr52update.exe\""; }
window_shows() {
  wine "$installed/bin/twr52update.exe" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  wait_for 120 window_line || { echo "no window \"$caption\""; return 1; }
  local size
  size=$(window_line | awk '{ print $(NF-1) }')
  size=${size%%+*}
  [ "$size" = "$client_size" ] || { echo "client area $size, not $client_size"; return 1; }
}
check "installed twr52update.exe shows its $client_size window" window_shows
# The title bar's and the taskbar's icon (_NET_WM_ICON, which Wine fills from the
# window's icon) against the .exe's own 32 x 32 icon: the same picture.
window_has_the_icon() {
  local id
  id=$(window_line | awk '{ print $1 }')
  [ -n "$id" ] || { echo "no window"; return 1; }
  wrestool -x --type=group_icon "$installed/bin/twr52update.exe" >"$tmp/program.ico" || return 1
  # Its images are PNG streams (icotool extracts only bitmaps): the 32 x 32 one.
  python3 - "$tmp/program.ico" "$tmp/program-32.png" <<'PY' || return 1
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", data, 4)[0]
for i in range(count):
    w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    if (w, h) == (32, 32):
        open(sys.argv[2], "wb").write(data[offset:offset + size])
        sys.exit(0)
print("the program has no 32 x 32 icon")
sys.exit(1)
PY
  convert "$tmp/program-32.png" -depth 8 "RGBA:$tmp/program-32.rgba" || return 1
  xprop -id "$id" -notype -f _NET_WM_ICON 32c _NET_WM_ICON >"$tmp/window-icon.txt" || return 1
  python3 - "$tmp/window-icon.txt" "$tmp/program-32.rgba" <<'PY'
import re, sys
numbers = [int(x) for x in re.findall(r"\d+", open(sys.argv[1]).read().split("=", 1)[1])]
reference = open(sys.argv[2], "rb").read()
i = 0
while i + 2 <= len(numbers):
    w, h = numbers[i], numbers[i + 1]
    pixels = numbers[i + 2:i + 2 + w * h]
    i += 2 + w * h
    if (w, h) != (32, 32):
        continue
    # Opaque pixels of the program's icon, each colour within 16 of the window's.
    differ = [k for k, v in enumerate(pixels) if reference[4 * k + 3] >= 128 and any(
        abs(((v >> s) & 255) - reference[4 * k + c]) > 16 for c, s in ((0, 16), (1, 8), (2, 0)))]
    if not differ:
        sys.exit(0)
    print(f"{len(differ)} pixels of the window's 32 x 32 icon differ from the program's")
    sys.exit(1)
print("the window has no 32 x 32 icon")
sys.exit(1)
PY
}
check "the window's title bar and taskbar icon is the program's icon" window_has_the_icon
if [ -n "$app_pid" ]; then
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
fi

# --- The installed twr52flash.exe updates the simulator -----------------------------------------
sim=$here/build/bin/twr52-devsim
[ -x "$sim" ] || "$here/scripts/build.sh" "$here/build" >/dev/null || fail "cannot build the simulator"
mkdir -p "$tmp/received" "$tmp/config"
XDG_CONFIG_HOME=$tmp/config "$sim" --out "$tmp/received" --once >"$tmp/sim.log" 2>&1 &
sim_pid=$!
sim_device() { head -n1 "$tmp/sim.log" | sed -n 's|^COM[0-9]* \(/dev/.*\)$|\1|p'; }
wait_for 30 sh -c "head -n1 '$tmp/sim.log' | grep -q '^COM[0-9]* /dev/'" || fail "the simulator did not start"
ln -s "$(sim_device)" "$tmp/port7"
head -c 40000 /dev/urandom >"$tmp/firmware.bin"
image_sha256=$(sha256sum "$tmp/firmware.bin" | cut -d' ' -f1)
flash_updates_the_simulator() {
  (cd "$tmp" && timeout --kill-after=5 120 wine "$installed/bin/twr52flash.exe" --port "$port" firmware.bin) |
    tr -d '\r' | tee "$tmp/flash.log"
  grep -q "^$port: Download Completed" "$tmp/flash.log" || return 1
  wait_for 30 grep -q "^received 40000 $image_sha256 " "$tmp/sim.log" || { cat "$tmp/sim.log"; return 1; }
}
check "installed twr52flash.exe updates the simulator on $port" flash_updates_the_simulator
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=""

# --- The silent uninstall ----------------------------------------------------------------------
# What the uninstall must remove must have been there.
[ -f "$installed/Uninstall.exe" ] && was_installed=yes || was_installed=no
wine "$installed/Uninstall.exe" /S
# The uninstaller runs a copy of itself from the temporary folder, which does
# the work and removes the original; the first one ends at once. Its end is
# seen by what it leaves: nothing (the checks below say what, if anything, stayed).
uninstalled() {
  [ ! -e "$installed" ] && [ ! -e "$start_menu" ] && ! wine reg query "$vendor_key" >/dev/null 2>&1
}
wait_for 60 uninstalled || true
gone() {
  [ "$was_installed" = yes ] || return 1
  [ -e "$1" ] || return 0
  find "$1"
  return 1
}
check "uninstall leaves no files" gone "$installed"
check "uninstall leaves no Start-menu folder" gone "$start_menu"
no_key() { [ "$was_installed" = yes ] && ! wine reg query "$1" >/dev/null 2>&1; }
check "uninstall removes the uninstall entry" no_key "$uninstall_key"
check "uninstall removes HKLM\\Software\\$publisher" no_key "$vendor_key"

# --- The table ------------------------------------------------------------------------------
echo "test-windows-release: checks"
printf '  %s\n' "${results[@]}"
if [ "$failed" -ne 0 ]; then
  cat "$tmp/failures" >&2
  fail "the checks marked FAIL above"
fi
step "passed"
