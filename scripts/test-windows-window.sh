#!/usr/bin/env bash
# Builds the window for Windows (twr52update.exe, static Qt for mingw-w64) and
# checks it under Wine, in a Wine prefix of its own:
#   1. on Qt's offscreen platform it starts, shows its window and stays up, and
#      loads no font file of the host (the Tahoma fallback is for Linux only);
#   2. under Xvfb on Qt's windows platform its window has the caption
#      "Tarnwell R-52 Update Program V1.1" and a 664 x 134 client area, and its
#      port chooser, opened with a click, lists exactly the ports of Windows'
#      device map, among them COM7, which Wine maps to the pseudo-terminal of
#      the Linux simulator twr52-devsim;
#   3. driven by its own --demo (File Open, the chooser, Connect, Download with
#      the window's buttons) it updates the simulator through Windows' serial
#      API: "Download Completed", read whole off the screen with OCR, and the
#      simulator received the image whole.
# The open chooser is read with OCR (tesseract): Qt draws its controls itself,
# so there is no native control to ask for its text.
#
#   scripts/test-windows-window.sh [BUILD_DIR]     (default: build-windows-qt/)
# BUILD_DIR may be build-windows/ of scripts/build-windows.sh, which builds the
# window beside the tools (what .ci/run checks); a folder of its own gets the
# window alone.
#
# The Qt for Windows comes packed (qt6-win-static-6.4.2.tar.xz, see
# ../shared/windows-qt/README.md); $TWR52_QT_ARCHIVE names it, else it is looked
# for in shared/windows-qt/ beside the checkout. It is unpacked once into
# ${XDG_CACHE_HOME:-~/.cache}/twr52update/. The screenshot of the window with
# its open chooser is written to BUILD_DIR/screenshots/windows-wine.png. The
# simulator comes from the Linux build in build/ (built when missing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-windows-qt}
mkdir -p "$build"
build=$(cd "$build" && pwd)
"$here/scripts/install-deps.sh" windows

caption="Tarnwell R-52 Update Program V1.1"
client_size=664x134
port=COM7
# The chooser's centre in the window's client area (the bottom panel at y 100,
# the chooser at 205,6 in it, 75 x 21).
chooser_x=242
chooser_y=116

started=$SECONDS
step() { echo "test-windows-window: [$((SECONDS - started)) s] $*"; }
fail() {
  echo "test-windows-window: FAILED: $*" >&2
  exit 1
}

# --- The window for Windows ------------------------------------------------------
"$here/scripts/build-windows-window.sh" "$build"
exe=$build/bin/twr52update.exe

# --- A private Wine prefix, a display and a pseudo-terminal -----------------------
tmp=$(mktemp -d "${TMPDIR:-/tmp}/twr52-wine-window.XXXXXX")
xvfb_pid=""
sim_pid=""
app_pid=""
export WINEPREFIX=$tmp/prefix
# -all also keeps Debian's wine script from printing its wine32 hint.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  local status=$?
  for pid in $app_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ] && [ -f "$tmp/app.log" ]; then
    echo "--- the program's output:" >&2
    tail -n 40 "$tmp/app.log" >&2
    echo "--- the simulator's output:" >&2
    tail -n 20 "$tmp/sim.log" >&2
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT

# Polls COMMAND every 0.2 s until it succeeds; fails after SECONDS. Generous
# deadlines: Wine starts slowly on a busy 2-core machine.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $seconds s"
    sleep 0.2
  done
}
app_running() { kill -0 "$app_pid" 2>/dev/null || fail "twr52update.exe ended early"; }

# Every Wine process below talks to this display; one started without it would
# set the prefix's desktop up without a graphics driver.
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for 30 "Xvfb display" test -s "$tmp/display"
export DISPLAY=:$(head -n1 "$tmp/display")

# The device: the simulator on a pseudo-terminal, reached through a link that
# Wine's COM7 points at. Its own port list goes to a folder of this run.
sim=$here/build/bin/twr52-devsim
if [ ! -x "$sim" ]; then
  "$here/scripts/build.sh" "$here/build"
fi
mkdir -p "$tmp/received" "$tmp/config"
XDG_CONFIG_HOME=$tmp/config "$sim" --out "$tmp/received" --once >"$tmp/sim.log" 2>&1 &
sim_pid=$!
sim_ready() {
  kill -0 "$sim_pid" 2>/dev/null || fail "twr52-devsim ended early"
  [ -n "$(head -n1 "$tmp/sim.log" | awk '{ print $2 }')" ]
}
wait_for 30 "simulator's port" sim_ready
ln -s "$(head -n1 "$tmp/sim.log" | awk '{ print $2 }')" "$tmp/port7"

# shellcheck source=scripts/wine-boot.sh
source "$here/scripts/wine-boot.sh"
wine_boot "$tmp/wineboot.log" || fail "cannot create the Wine prefix $WINEPREFIX"
wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$tmp/port7" /f >/dev/null
# Wine builds its device map of serial ports when the prefix starts: restart.
wineserver -k
wineserver -w
# The server runs until the end (-p), its output in a file of its own: it opens
# the pseudo-terminal as its controlling terminal, and when the simulator
# closes the line the hang-up makes it print every object it holds.
wineserver -p >"$tmp/wineserver.log" 2>&1
device_map=$(wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | tr -d '\r' |
  awk '$2 == "REG_SZ" { print $3 }' | LC_ALL=C sort -f)
echo "$device_map" | grep -qx "$port" || fail "Wine did not map $port (device map: $device_map)"
step "Wine prefix ready, serial ports: $(echo $device_map)"

# --- 1. Offscreen: starts and stays up --------------------------------------------
# Wine hands no QT_* variable to a Windows program; WINE-prefixed ones arrive
# without the prefix.
WINEQT_FORCE_STDERR_LOGGING=1 \
  WINEQT_LOGGING_RULES="qt.qpa.plugin=true;qt.qpa.backingstore=true;qt.text.font.db=true" \
  wine "$exe" -platform offscreen >"$tmp/app.log" 2>&1 &
app_pid=$!
offscreen_window_shown() {
  app_running
  # A missing plugin is fatal, but the program may then wait in an abort box.
  if grep -q 'Could not find the Qt platform plugin' "$tmp/app.log"; then
    fail "Qt found no offscreen platform plugin in the program"
  fi
  grep -q 'Successfully loaded Qt platform plugin "offscreen"' "$tmp/app.log" &&
    grep -q '^qt.qpa.backingstore' "$tmp/app.log"
}
wait_for 120 "window on the offscreen platform" offscreen_window_shown
# Up means up for a while after the window appeared: three seconds of its
# timers (the port rescan runs every 200 ms).
hold_until=$((SECONDS + 3))
while [ "$SECONDS" -lt "$hold_until" ]; do
  app_running
  sleep 0.2
done
if xwininfo -root -tree | grep -qF "\"$caption\""; then
  fail "the offscreen run opened a window on the display"
fi
if grep '^qt.text.font.db: Adding font' "$tmp/app.log"; then
  fail "the Windows build loaded a font file of its own (the Tahoma fallback is for Linux)"
fi
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
step "offscreen: started, showed its window, stayed up"

# --- 2. The windows platform under Xvfb ---------------------------------------------
WINEQT_FORCE_STDERR_LOGGING=1 wine "$exe" >"$tmp/app.log" 2>&1 &
app_pid=$!
window_line() { xwininfo -root -tree | grep -F "\"$caption\": (\"twr52update.exe\""; }
window_listed() {
  app_running
  window_line >/dev/null
}
wait_for 120 "window \"$caption\"" window_listed
read -r window_id window_geometry < <(window_line | awk '{ print $1, $(NF-1) }')
# Without a window manager Wine's X window is the client area.
size=${window_geometry%%+*}
[ "$size" = "$client_size" ] || fail "client area $size, expected $client_size"
step "window \"$caption\", client area $size"

# Qt paints after mapping: wait for the controls, not a blank rectangle.
window_painted() {
  app_running
  import -window "$window_id" "$tmp/window.png" 2>/dev/null &&
    [ "$(convert "$tmp/window.png" -format %k info:)" -gt 32 ]
}
wait_for 60 "painted window" window_painted

popup_id() {
  xwininfo -root -tree | grep -F '("twr52update.exe" "twr52update.exe")' |
    grep -vF -e "\"$caption\"" -e '"Default IME"' | awk '{ print $1 }' |
    while read -r id; do
      if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
        echo "$id"
      fi
    done | head -n1
}
chooser_open() {
  app_running
  [ -n "$(popup_id)" ]
}
# A click that arrives before the window takes input is lost: click again
# until the list opens.
open_chooser() {
  xdotool mousemove --sync --window "$window_id" "$chooser_x" "$chooser_y" click 1
  local deadline=$((SECONDS + 5))
  while [ "$SECONDS" -lt "$deadline" ]; do
    chooser_open && return 0
    sleep 0.2
  done
  return 1
}
wait_for 60 "open port chooser" open_chooser
popup=$(popup_id)

# Reads the open list with OCR. The current entry sits on the highlight
# colour: each row is divided by its own mean (inverted first where the row is
# dark), so that every row reads dark on white; without the frame, upscaled,
# on a white margin, letters of port names only.
chooser_lines() {
  import -window "$popup" "$tmp/chooser.png" 2>/dev/null || return 0
  local height
  height=$(identify -format %h "$tmp/chooser.png")
  convert "$tmp/chooser.png" -shave 2x2 -colorspace Gray \( +clone -resize "1x$((height - 4))!" \) \
    -fx 'v.p{0,j} < 0.5 ? min(1, (1 - u) / (1 - v.p{0,j})) : min(1, u / v.p{0,j})' \
    -resize 400% -bordercolor white -border 20 "$tmp/chooser-ocr.png"
  tesseract "$tmp/chooser-ocr.png" - --psm 6 -c tessedit_char_whitelist=COM0123456789 2>/dev/null |
    tr -d ' ' | sed '/^$/d' | LC_ALL=C sort -f
}
chooser_lists_map() {
  app_running
  chooser_lines >"$tmp/chooser.txt"
  [ "$(cat "$tmp/chooser.txt")" = "$device_map" ]
}
if ! (wait_for 30 "chooser listing the device map" chooser_lists_map); then
  mkdir -p "$build/screenshots"
  cp "$tmp/chooser.png" "$build/screenshots/windows-chooser-failed.png" 2>/dev/null || true
  fail "the chooser lists: $(echo $(cat "$tmp/chooser.txt")); the device map: $(echo $device_map)"
fi
step "the chooser lists $(echo $(cat "$tmp/chooser.txt")): the device map, $port among them"

# The window with its open chooser, as the README shows it.
read -r wx wy < <(xwininfo -id "$window_id" | awk '/Absolute upper-left X/ { x = $NF }
  /Absolute upper-left Y/ { y = $NF } END { print x, y }')
read -r px py pw ph < <(xwininfo -id "$popup" | awk '/Absolute upper-left X/ { x = $NF }
  /Absolute upper-left Y/ { y = $NF } /Width/ { w = $NF } /Height/ { h = $NF }
  END { print x, y, w, h }')
bottom=$((py + ph > wy + 134 ? py + ph : wy + 134))
mkdir -p "$build/screenshots"
# The list hangs below the window: the screen beside it is painted white.
import -window root -crop "664x$((bottom - wy))+$wx+$wy" "$tmp/screen.png"
convert "$tmp/screen.png" +repage -fill white -draw "rectangle 0,134 $((px - wx - 1)),$((bottom - wy))" \
  -draw "rectangle $((px - wx + pw)),134 663,$((bottom - wy))" "$build/screenshots/windows-wine.png"
step "screenshot: $build/screenshots/windows-wine.png"

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# --- 3. An update through the window's buttons ------------------------------------------
# A name outside the ANSI code page: the window's manifest makes argv UTF-8.
head -c 65536 /dev/urandom >"$tmp/firmware-ü.bin"
image_sha256=$(sha256sum "$tmp/firmware-ü.bin" | awk '{ print $1 }')
WINEQT_FORCE_STDERR_LOGGING=1 wine "$exe" --demo "$port" "$(winepath -w "$tmp/firmware-ü.bin")" \
  >"$tmp/app.log" 2>&1 &
app_pid=$!
# The demo ends itself: the window closes after the sequence, or after its own
# deadline of 120 s.
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
# The status line as the screen shows it, read with OCR while the window
# reports "Download Completed" (for about 4 s, until the reset and the
# disconnect): a text cut at the label's edge, or running past it into the
# file name, reads short ("Download Complete"). The label sits at 18,35 in
# the middle panel (y 38), 116 x 15.
status_reported() {
  tr -d '\r' <"$tmp/app.log" | grep -qx 'twr52update --demo: status: Download Completed'
}
completed_or_ended() { status_reported || app_ended; }
wait_for 180 "\"Download Completed\" or the end of the update" completed_or_ended
status_text=""
if status_reported; then
  read -r status_window _ < <(window_line | awk '{ print $1 }')
  for _ in 1 2 3 4; do
    import -window "$status_window" -crop 116x15+18+73 +repage "$tmp/status.png" 2>/dev/null || break
    convert "$tmp/status.png" -colorspace Gray -resize 400% -bordercolor white -border 20 \
      "$tmp/status-ocr.png"
    status_text=$(tesseract "$tmp/status-ocr.png" - --psm 7 2>/dev/null | tr -d '\f' |
      sed 's/[[:space:]]*$//' | sed '/^$/d')
    [ "$status_text" != "Download Completed" ] || break
  done
  if [ "$status_text" != "Download Completed" ]; then
    mkdir -p "$build/screenshots"
    cp "$tmp/status.png" "$build/screenshots/windows-status-failed.png" 2>/dev/null || true
    fail "the status line reads \"$status_text\" on the screen, not \"Download Completed\" whole"
  fi
  step "the status line reads \"$status_text\" on the screen, whole"
fi
wait_for 180 "end of the update through the window" app_ended
app_status=0
wait "$app_pid" || app_status=$?
app_pid=""
tr -d '\r' <"$tmp/app.log" | grep -qx 'twr52update --demo: status: Download Completed' ||
  fail "the window did not show \"Download Completed\""
[ "$app_status" -eq 0 ] || fail "twr52update.exe --demo ended with status $app_status"
sim_ended() { ! kill -0 "$sim_pid" 2>/dev/null; }
wait_for 30 "end of the simulator after the reset" sim_ended
sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""
grep -qx "received 65536 $image_sha256 $tmp/received/firmware-ü.bin" "$tmp/sim.log" ||
  fail "the simulator did not receive firmware-ü.bin whole (sha256 $image_sha256)"
[ "$sim_status" -eq 0 ] || fail "twr52-devsim ended with status $sim_status"
step "update through the window: Download Completed, the simulator received firmware-ü.bin, sha256 $image_sha256"
step "passed"
