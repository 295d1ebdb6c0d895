#!/usr/bin/env bash
# The Windows programs over a real Windows serial port, under Wine: twr52ymodem.exe
# against lrzsz (rb, sb), twr52flash.exe against the Linux twr52-devsim, the port
# list and the open errors.
#
#   tests/windows/wine-serial-tests.sh WINDOWS_BUILD LINUX_BUILD [REPEATS]
#
# WINDOWS_BUILD has bin/twr52ymodem.exe and bin/twr52flash.exe
# (scripts/build-windows.sh), LINUX_BUILD bin/twr52-devsim (scripts/build.sh).
# Every case runs REPEATS times in a row (default 3): the faults these cases
# guard against came and went from run to run. The cases run side by side, each on
# a COM port of its own.
#
# A Wine prefix is made in a temporary folder; HKLM\Software\Wine\Ports maps each
# case's COMn to a fixed link path, which the case points at a new pseudo-terminal
# for every run (socat's, or the simulator's), so wineserver never restarts.
# Every process started here is ended by its id.
set -uo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
repeats=${3:-3}
ymodem=$win/bin/twr52ymodem.exe
flash=$win/bin/twr52flash.exe
devsim=$lin/bin/twr52-devsim
for f in "$ymodem" "$flash" "$devsim"; do
  [ -x "$f" ] || { echo "wine-serial-tests: $f is missing; build it first" >&2; exit 2; }
done
for tool in wine wineserver socat rb sb sha256sum timeout; do
  command -v "$tool" >/dev/null || { echo "wine-serial-tests: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/twr52-wine-XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export XDG_CONFIG_HOME=$work/config # the simulator's port links
mkdir -p "$XDG_CONFIG_HOME"

server_pid=""
case_pids=()
cleanup() {
  for pid in "${case_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null # each case runs in a process group of its own
  done
  if [ -n "$server_pid" ]; then
    # The server ends the prefix's processes, Wine's own background programs
    # among them (only the server knows their ids; killed with it they would
    # live on), then itself.
    wineserver --kill 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------------------
# The cases. One line each: KIND NAME ARGUMENTS...
#   send NAME SIZE FILE          twr52ymodem.exe send FILE of SIZE bytes -> rb
#   receive NAME SIZE FILE       sb -k FILE -> twr52ymodem.exe receive
#   flash NAME RESULT [OPTIONS]  twr52flash.exe -> twr52-devsim OPTIONS; the result
#                                line; when completed the simulator's SHA-256 and
#                                its reset ("X")
#   hangup NAME                  the receiver asks, takes a few blocks and hangs up:
#                                the send must end with a failure, promptly
#   gone NAME                    the simulator goes once the upload has begun: the
#                                flash ends promptly, "the line was lost"
#   interrupt NAME               Ctrl+C (Wine turns SIGINT into the console's
#                                event) ends twr52flash.exe: "Interrupted", 130
#   idle NAME                    a receive waiting on a silent line costs little CPU
#   list NAME                    twr52flash.exe --list names the case's port
#   openerror NAME PORT TEXT     twr52flash.exe --port PORT fails with TEXT
# PORT may be @plain (a COM port Wine maps to a plain file) or @absent.
cases=$(
  cat <<'EOF'
send     SendEmpty        0        empty.bin
send     SendOneByte      1        one.bin
send     Send3000         3000     a3000.bin
send     Send1MB          1048576  big.bin
send     SendUtf8Name     3000     fü-名.bin
receive  ReceiveEmpty     0        empty.bin
receive  ReceiveOneByte   1        one.bin
receive  Receive3000      3000     a3000.bin
receive  Receive1MB       1048576  big.bin
receive  ReceiveUtf8Name  3000     fü-名.bin
flash    FlashSuccess     Download_Completed
flash    FlashUtf8Image   Download_Completed  @image=prüfung.bin
flash    FlashNakBlock    Download_Completed  --nak-block 2
flash    FlashCancel      Download_Error_(-4) --cancel-after 1
flash    FlashSilent      Download_Timeout    --silent
hangup   SendToHangUp
interrupt FlashInterrupted
gone     FlashDeviceGone
idle     IdleReceive
list     PortList
openerror NotInTheList    COM9                COM9 is not in the port list.
openerror NoSuchDevice    \\.\COM99           Specified device not found (\\.\COM99).
openerror PlainFile       @plain              Error initializing buffers (6), Invalid handle.
EOF
)
# PlainFile: Wine opens a plain file as a port and then refuses SetupComm with
# ERROR_INVALID_HANDLE, in Wine's words for it (Windows refuses a file with
# error 1, "Incorrect function").

# ---------------------------------------------------------------------------
# The prefix and its ports: case N gets COM(20+N) -> $work/portN.
echo "wine-serial-tests: a Wine prefix in $work" >&2
# shellcheck source=scripts/wine-boot.sh
source "$(dirname "$0")/../../scripts/wine-boot.sh"
wine_boot "$work/wineboot.log" || exit 1
{
  echo 'REGEDIT4'
  echo
  echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
  n=0
  while read -r _; do
    echo "\"COM$((20 + n))\"=\"$work/port$n\""
    n=$((n + 1))
  done <<<"$cases"
  echo "\"COM8\"=\"$work/plain-port\""
} >"$work/ports.reg"
echo "not a serial port" >"$work/plain-port"
wine regedit /S "$work/ports.reg" >>"$work/wineboot.log" 2>&1
wineserver --wait # the ports are read when Wine starts
wineserver --foreground --persistent >"$work/wineserver.log" 2>&1 &
server_pid=$!

# ---------------------------------------------------------------------------
# Helpers for one case. $dir: the case's folder; $com, $link: its port.

fail() {
  echo "FAIL: $*"
  return 1
}

make_file() { # PATH SIZE
  head -c "$2" /dev/urandom >"$1"
}

# Waits (up to 10 s) until the link points at a terminal.
wait_for_link() {
  local deadline=$((SECONDS + 10))
  until [ -c "$link" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

peer_pid=""
start_peer() { # COMMAND (run by socat on a new pseudo-terminal at $link)
  rm -f "$link"
  # A session of its own, so that socat and the program it runs end together.
  (cd "$dir/peer" && exec setsid socat pty,raw,echo=0,link="$link" exec:"$1" 2>>"$dir/peer.log") &
  peer_pid=$!
  wait_for_link || fail "the peer's pseudo-terminal did not appear"
}
stop_peer() {
  [ -n "$peer_pid" ] || return 0
  kill -- "-$peer_pid" 2>/dev/null || kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  peer_pid=""
}

sim_pid=""
start_sim() { # OPTIONS... (twr52-devsim --once on a new pseudo-terminal at $link)
  "$devsim" --once --out "$dir/sim" "$@" >"$dir/sim.txt" 2>&1 &
  sim_pid=$!
  # Its first line, once whole: "COMn DEVICE".
  local deadline=$((SECONDS + 10)) device=""
  while [ -z "$device" ]; do
    [ $SECONDS -lt $deadline ] || { stop_sim; fail "the simulator did not start"; return 1; }
    sleep 0.05
    [ "$(wc -l <"$dir/sim.txt" 2>/dev/null || echo 0)" -ge 1 ] || continue
    device=$(head -1 "$dir/sim.txt" | sed -n 's|^COM[0-9]* \(/dev/.*\)$|\1|p')
  done
  ln -sfn "$device" "$link"
}
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}

# Runs a Windows program in FOLDER with a time-out; its status in $status, its
# output in out.txt and err.txt (line ends made Unix ones).
run_exe() { # FOLDER TIMEOUT_S EXE ARGS...
  local folder=$1 limit=$2
  shift 2
  (cd "$folder" && exec timeout --kill-after=5 "$limit" wine "$@") >"$dir/out.txt" 2>"$dir/err.txt"
  status=$?
  sed -i 's/\r$//' "$dir/out.txt" "$dir/err.txt"
}

case_send() { # SIZE FILE
  rm -rf "$dir/peer" && mkdir -p "$dir/peer" "$dir/files"
  make_file "$dir/files/$2" "$1"
  start_peer rb || return 1
  run_exe "$dir/files" 120 "$ymodem" send --port "$com" "$2"
  stop_peer
  [ "$status" -eq 0 ] || fail "twr52ymodem.exe send ended with $status" || return 1
  cmp "$dir/files/$2" "$dir/peer/$2" || fail "rb received something else"
}

case_receive() { # SIZE FILE
  rm -rf "$dir/peer" "$dir/rx" && mkdir -p "$dir/peer" "$dir/rx"
  make_file "$dir/peer/$2" "$1"
  start_peer "sb -k $2" || return 1
  run_exe "$dir" 120 "$ymodem" receive --port "$com" --dir rx
  stop_peer
  [ "$status" -eq 0 ] || fail "twr52ymodem.exe receive ended with $status" || return 1
  cmp "$dir/peer/$2" "$dir/rx/$2" || fail "received something else" || return 1
  # The stored path, as Windows writes it: one backslash between folder and name.
  grep -qxF "rx\\$2" "$dir/out.txt" || fail "printed $(cat "$dir/out.txt"), not rx\\$2"
}

case_flash() { # RESULT [@image=NAME] [OPTIONS...]
  local result=${1//_/ } image=firmware.bin
  shift
  if [ $# -gt 0 ] && [ "$1" != "${1#@image=}" ]; then
    image=${1#@image=}
    shift
  fi
  rm -rf "$dir/sim" && mkdir -p "$dir/sim"
  make_file "$dir/$image" 20000
  start_sim "$@" || return 1
  run_exe "$dir" 120 "$flash" --port "$com" "$image"
  stop_sim
  # The result line: the status text, perhaps followed by ": " and its reason.
  local line
  line=$(grep -F "$com: " "$dir/out.txt" | head -1)
  [[ "$line" == "$com: $result" || "$line" == "$com: $result: "* ]] ||
    fail "result \"$line\", not \"$result\"" || return 1
  if [ "$result" = "Download Completed" ]; then
    [ "$status" -eq 0 ] || fail "twr52flash.exe ended with $status" || return 1
    local sum
    sum=$(sha256sum <"$dir/$image" | cut -d' ' -f1)
    grep -q "^received 20000 $sum " "$dir/sim.txt" || fail "the simulator's SHA-256 differs" ||
      return 1
    # The reset after the upload: the last command must reach the device.
    sed -n '/^received /,$p' "$dir/sim.txt" | grep -qx reset ||
      fail "the device never got the reset" || return 1
  else
    [ "$status" -eq 1 ] || fail "twr52flash.exe ended with $status" || return 1
  fi
}

case_hangup() {
  rm -rf "$dir/peer" && mkdir -p "$dir/peer" "$dir/files"
  make_file "$dir/files/big.bin" 1048576
  cat >"$dir/peer/hangup.sh" <<'EOF'
#!/bin/sh
# asks for the batch, takes about three blocks, then hangs up
(while printf C; do sleep 0.3; done) &
asker=$!
head -c 3000 >/dev/null
kill $asker
EOF
  chmod +x "$dir/peer/hangup.sh"
  start_peer "$dir/peer/hangup.sh" || return 1
  run_exe "$dir/files" 60 "$ymodem" send --port "$com" big.bin
  stop_peer
  [ "$status" -eq 1 ] || fail "twr52ymodem.exe ended with $status (124: it hung)" || return 1
  grep -q '^exit code -' "$dir/out.txt" "$dir/err.txt" || fail "no failure code named"
}

case_interrupt() {
  rm -rf "$dir/sim" && mkdir -p "$dir/sim"
  make_file "$dir/firmware.bin" 20000
  start_sim --silent || return 1
  (cd "$dir" && exec wine "$flash" --port "$com" firmware.bin) >"$dir/out.txt" 2>"$dir/err.txt" &
  local tool=$!
  # Once the sequence runs (its pings reach the simulator), Ctrl+C.
  local deadline=$((SECONDS + 30))
  until grep -qx ping "$dir/sim.txt"; do
    [ $SECONDS -lt $deadline ] || break
    sleep 0.05
  done
  kill -INT "$tool"
  deadline=$((SECONDS + 30))
  while kill -0 "$tool" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.05
  done
  kill -KILL "$tool" 2>/dev/null
  wait "$tool"
  status=$?
  stop_sim
  sed -i 's/\r$//' "$dir/out.txt" "$dir/err.txt"
  [ "$status" -eq 130 ] || fail "twr52flash.exe ended with $status, not 130" || return 1
  grep -qx "$com: Interrupted" "$dir/out.txt" || fail "no \"$com: Interrupted\""
}

case_gone() {
  rm -rf "$dir/sim" && mkdir -p "$dir/sim"
  make_file "$dir/firmware.bin" 200000
  start_sim --baud 115200 || return 1 # paced, so that the upload lasts
  (cd "$dir" && exec timeout --kill-after=5 60 wine "$flash" --port "$com" firmware.bin) \
    >"$dir/out.txt" 2>"$dir/err.txt" &
  local tool=$!
  local deadline=$((SECONDS + 30))
  until grep -q '^file ' "$dir/sim.txt"; do
    [ $SECONDS -lt $deadline ] || break
    sleep 0.05
  done
  stop_sim # the line hangs up in the middle of the upload
  wait "$tool"
  status=$?
  sed -i 's/\r$//' "$dir/out.txt" "$dir/err.txt"
  [ "$status" -eq 1 ] || fail "twr52flash.exe ended with $status (124: it hung)" || return 1
  grep -qx "$com: the line was lost" "$dir/out.txt" || fail "no \"$com: the line was lost\""
}

case_idle() {
  rm -rf "$dir/peer" "$dir/rx" && mkdir -p "$dir/peer" "$dir/rx"
  start_peer "sleep 60" || return 1
  # bash's time: the CPU of the program and everything it waited for
  local TIMEFORMAT='%R %U %S'
  local times
  times=$({ time (cd "$dir" && timeout 5 wine "$ymodem" receive --port "$com" --dir rx \
    >/dev/null 2>&1); } 2>&1)
  stop_peer
  read -r real user sys <<<"$times"
  # Re-arming the wait each time Wine aborts it (within milliseconds on a
  # pseudo-terminal) took about 10 % of a core here, and as much again in
  # wineserver; polling takes under 2 %.
  awk -v r="$real" -v u="$user" -v s="$sys" 'BEGIN { exit !((u + s) < 0.05 * r) }' ||
    fail "waiting on a silent line took ${user}s user and ${sys}s system CPU in ${real}s"
}

case_list() {
  rm -f "$link"
  ln -sfn /dev/null "$link"
  run_exe "$dir" 30 "$flash" --list
  [ "$status" -eq 0 ] || fail "--list ended with $status" || return 1
  grep -qx "$com" "$dir/out.txt" || fail "--list did not name $com: $(cat "$dir/out.txt")"
}

case_openerror() { # PORT TEXT
  local port=$1 text=$2
  [ "$port" = "@plain" ] && port='\\.\COM8'
  make_file "$dir/firmware.bin" 100
  run_exe "$dir" 30 "$flash" --port "$port" firmware.bin
  [ "$status" -eq 3 ] || fail "twr52flash.exe ended with $status, not 3 (no port)" || return 1
  grep -qxF "$port: ${text%.}." "$dir/out.txt" || fail "result $(cat "$dir/out.txt"), not $port: $text"
}

# One case, REPEATS times in a row; its log in $work/NAME.log.
run_case() { # N KIND NAME ARGS...
  local n=$1 kind=$2 name=$3
  shift 3
  dir=$work/$name
  com=COM$((20 + n))
  link=$work/port$n
  mkdir -p "$dir"
  local run
  for run in $(seq "$repeats"); do
    echo "== run $run"
    if ! "case_$kind" "$@"; then
      for f in out.txt err.txt sim.txt peer.log; do
        [ -f "$dir/$f" ] && sed "s/^/  $f: /" "$dir/$f" | tail -20
      done
      return 1
    fi
  done
}

started=$SECONDS
n=0
names=()
while read -r kind name rest; do
  # The open-error text is one argument; every other kind splits its arguments.
  if [ "$kind" = openerror ]; then
    read -r port text <<<"$rest"
    set -m
    run_case "$n" "$kind" "$name" "$port" "$text" >"$work/$name.log" 2>&1 &
  else
    # shellcheck disable=SC2086
    set -m
    run_case "$n" "$kind" "$name" $rest >"$work/$name.log" 2>&1 &
  fi
  set +m
  case_pids+=($!)
  names+=("$name")
  n=$((n + 1))
done <<<"$cases"

failed=0
for i in "${!case_pids[@]}"; do
  if wait "${case_pids[$i]}"; then
    echo "PASS ${names[$i]} (x$repeats)"
  else
    echo "FAIL ${names[$i]}"
    sed 's/^/  /' "$work/${names[$i]}.log"
    failed=1
  fi
done
case_pids=()
echo "wine-serial-tests: $((SECONDS - started)) s, every case $repeats times" >&2
exit $failed
