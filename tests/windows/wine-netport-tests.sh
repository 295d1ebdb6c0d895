#!/usr/bin/env bash
# The Windows programs over network ports, under Wine: twr52flash.exe over
# rfc2217:// and socket:// to the Linux ser2net on 127.0.0.1, in front of the
# Linux twr52-devsim, also as a COMn of the user's ports file; and ser2net killed
# mid-update.
#
#   tests/windows/wine-netport-tests.sh WINDOWS_BUILD LINUX_BUILD
#
# WINDOWS_BUILD has bin/twr52flash.exe (scripts/build-windows.sh), LINUX_BUILD
# bin/twr52-devsim (scripts/build.sh). A Wine prefix is made in a temporary
# folder; every process started here is ended by its id.
set -uo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
flash=$win/bin/twr52flash.exe
devsim=$lin/bin/twr52-devsim
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
for f in "$flash" "$devsim" "$ser2net"; do
  [ -x "$f" ] || { echo "wine-netport-tests: $f is missing; build or install it first" >&2; exit 2; }
done
for tool in wine wineserver ss sha256sum timeout; do
  command -v "$tool" >/dev/null || { echo "wine-netport-tests: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/twr52-winenet-XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export XDG_CONFIG_HOME=$work/config # the simulator's port links

sim_pid=""
server_pid=""
flash_pid=""
wine_pid=""
stop() { # PID-VARIABLE
  local pid=${!1}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  printf -v "$1" ''
}
cleanup() {
  stop flash_pid
  stop server_pid
  stop sim_pid
  if [ -n "$wine_pid" ]; then
    wineserver --kill 2>/dev/null
    wait "$wine_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=scripts/wine-boot.sh
source "$(dirname "$0")/../../scripts/wine-boot.sh"
echo "wine-netport-tests: a Wine prefix in $work" >&2
wine_boot "$work/wineboot.log" || exit 1
wineserver --foreground --persistent >"$work/wineserver.log" 2>&1 &
wine_pid=$!
appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -n "$appdata" ] || { echo "wine-netport-tests: the prefix has no %APPDATA%" >&2; exit 1; }

fail() {
  echo "FAIL: $*"
  return 1
}

# Waits up to $limit s (default 10) for Command to succeed.
wait_for() { # COMMAND...
  local deadline=$((SECONDS + ${limit:-10}))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
listens() { ss -ltn | grep -q "127.0.0.1:$1 "; }

start_sim() { # OPTIONS...; sets $device
  "$devsim" --once --out "$dir/sim" "$@" >"$dir/sim.txt" 2>&1 &
  sim_pid=$!
  wait_for grep -q '^COM[0-9]* /dev/' "$dir/sim.txt" || { fail "the simulator did not start"; return 1; }
  device=$(head -1 "$dir/sim.txt" | cut -d' ' -f2)
}

# ser2net on a port that is free now; taken meanwhile, it is tried again.
start_server() { # ACCEPTER-PROTOCOL ("telnet(rfc2217)," or "")
  local attempt
  for attempt in 1 2 3; do
    port=$((20000 + RANDOM % 20000))
    listens "$port" && continue
    printf 'connection: &board\n  accepter: %stcp,127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n  options:\n    mdns: false\n' \
      "$1" "$port" "$device" >"$dir/ser2net.yaml"
    "$ser2net" -n -u -c "$dir/ser2net.yaml" -P "$dir/ser2net.pid" 2>>"$dir/ser2net.log" &
    server_pid=$!
    wait_for listens "$port" && return 0
    stop server_pid
  done
  fail "ser2net did not listen: $(cat "$dir/ser2net.log")"
}

case_flash() { # SCHEME ACCEPTER-PROTOCOL [COMn: named through the user's ports file]
  local image=$dir/fw.bin
  { head -c 60000 /dev/urandom; head -c 3000 /dev/zero | tr '\0' '\377'; } >"$image"
  start_sim || return 1
  start_server "$2" || return 1
  local name=$1://127.0.0.1:$port
  if [ $# -ge 3 ]; then
    # The chooser's and the tools' COMn for it, beside the user's settings.
    mkdir -p "$appdata/TwR52Update"
    printf '# station 3\n%s %s\n' "$3" "$name" >"$appdata/TwR52Update/ports.txt"
    (cd "$dir" && exec timeout --kill-after=5 60 wine "$flash" --list) >"$dir/list.txt" 2>&1
    sed -i 's/\r$//' "$dir/list.txt"
    grep -qxF "$3 ($name)" "$dir/list.txt" || fail "--list: $(cat "$dir/list.txt")" || return 1
    name=$3
  fi
  (cd "$dir" && exec timeout --kill-after=5 60 wine "$flash" --port "$name" fw.bin) \
    >"$dir/out.txt" 2>"$dir/err.txt"
  local status=$?
  sed -i 's/\r$//' "$dir/out.txt" "$dir/err.txt"
  [ "$status" -eq 0 ] || fail "twr52flash.exe ended with $status: $(cat "$dir/out.txt" "$dir/err.txt")" || return 1
  grep -qxF "$name: Download Completed" "$dir/out.txt" || fail "no result line" || return 1
  wait_for grep -q '^reset$' "$dir/sim.txt" || fail "no reset: $(cat "$dir/sim.txt")" || return 1
  local sha
  sha=$(sha256sum "$image" | cut -d' ' -f1)
  grep -q "^received 63000 $sha " "$dir/sim.txt" || fail "the image differs: $(cat "$dir/sim.txt")"
}

# The server dies once the upload has begun: the flash ends within 5 s with the
# line lost, and its status says the board failed.
case_killed() {
  head -c 200000 /dev/urandom >"$dir/fw.bin"
  start_sim --baud 115200 || return 1
  start_server "telnet(rfc2217)," || return 1
  local url=rfc2217://127.0.0.1:$port
  (cd "$dir" && exec timeout --kill-after=5 60 wine "$flash" --port "$url" fw.bin) \
    >"$dir/out.txt" 2>"$dir/err.txt" &
  flash_pid=$!
  limit=40 wait_for grep -q ": 25%" "$dir/err.txt" || fail "the upload did not begin: $(cat "$dir/err.txt")" || return 1
  kill -KILL "$server_pid"
  wait "$server_pid" 2>/dev/null
  server_pid=""
  local killed=$SECONDS deadline=$((SECONDS + 5))
  while kill -0 "$flash_pid" 2>/dev/null; do
    [ $SECONDS -le $deadline ] || fail "still running 5 s after ser2net died" || return 1
    sleep 0.05
  done
  wait "$flash_pid"
  local status=$?
  flash_pid=""
  sed -i 's/\r$//' "$dir/out.txt" "$dir/err.txt"
  [ "$status" -eq 1 ] || fail "ended with $status, not 1" || return 1
  grep -qxF "$url: the line was lost" "$dir/out.txt" ||
    fail "no lost line after $((SECONDS - killed)) s: $(cat "$dir/out.txt" "$dir/err.txt")"
}

failed=0
run_case() { # NAME FUNCTION ARGS...
  local name=$1
  shift
  dir=$work/$name
  mkdir -p "$dir"
  if "$@" >"$dir/result.txt" 2>&1; then
    echo "wine-netport-tests: $name passed"
  else
    echo "wine-netport-tests: $name FAILED"
    sed 's/^/  /' "$dir/result.txt"
    failed=1
  fi
  stop flash_pid
  stop server_pid
  stop sim_pid
}
run_case FlashRfc2217 case_flash rfc2217 "telnet(rfc2217),"
run_case FlashRawSocket case_flash socket ""
run_case FlashPortsFileCom case_flash rfc2217 "telnet(rfc2217)," COM40
run_case ServerKilledMidUpdate case_killed
exit "$failed"
