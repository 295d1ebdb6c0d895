#!/usr/bin/env bash
# What the window costs while it sits idle and disconnected: CPU and wake-ups
# (context switches of all its threads) over SECONDS, after a settling time.
#
#   bench/idle/idle-window.sh [PROGRAM] [SECONDS]
#       PROGRAM  the window (default build/bin/twr52update), SECONDS default 60
#
# The window runs on Qt's offscreen platform with a port map of its own (an
# empty link folder), so nothing else on the machine changes its port list.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$here/build/bin/twr52update}
seconds=${2:-60}
settle=3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/twr52-idle.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/config/twr52update/ports" "$tmp/runtime"
chmod 700 "$tmp/runtime"

# Sums over the process's threads: voluntary + involuntary switches, and the
# CPU time in clock ticks.
switches() {
  cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$pid"/stat; }

XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime QT_QPA_PLATFORM=offscreen \
  "$program" >"$tmp/out.log" 2>&1 &
pid=$!
sleep "$settle"
kill -0 "$pid" || { cat "$tmp/out.log" >&2; exit 1; }
s0=$(switches)
c0=$(cpu_ticks)
t0=$(date +%s.%N)
sleep "$seconds"
s1=$(switches)
c1=$(cpu_ticks)
t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
awk -v s0="$s0" -v s1="$s1" -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
  -v threads="$(ls /proc/"$pid"/task | wc -l)" 'BEGIN {
    span = t1 - t0
    printf "%.1f s, %d threads: %.2f wake-ups/s, %.3f %% of a core (%d ticks of 1/%d s)\n",
      span, threads, (s1 - s0) / span, 100 * (c1 - c0) / hz / span, c1 - c0, hz
  }'
