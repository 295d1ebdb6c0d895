#!/usr/bin/env bash
# Every test without Qt under AddressSanitizer + UndefinedBehaviorSanitizer (built
# with clang), then under ThreadSanitizer (built with GCC); not the two cases paced
# at the real line rate (label "paced"): the sanitizers' slowdown at times starves
# their simulated line, and the unpaced cases take the same code paths.
#   scripts/run-sanitizer-tests.sh            # both (scripts/build-sanitizer.sh builds them)
#   scripts/run-sanitizer-tests.sh address    # only ASan + UBSan
#   scripts/run-sanitizer-tests.sh thread     # only TSan
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-both}
case $which in
  both | address | thread) ;;
  *)
    echo "usage: scripts/run-sanitizer-tests.sh [address|thread]" >&2
    exit 2
    ;;
esac
# Most end-to-end cases wait on timers, not on the CPU: twice as many as cores.
# (Not more: on 2 cores, 8 at once made ThreadSanitizer's run of sb's 128-byte
# blocks into the receiver miss its minute.)
jobs=$(($(nproc) * 2))

asan_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$here/build-asan" --output-on-failure --parallel "$jobs" --timeout 900 -LE 'qt|paced'
}
tsan_tests() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$here/build-tsan" --output-on-failure --parallel "$jobs" --timeout 900 -LE 'qt|paced'
}

case $which in
  address)
    "$here/scripts/build-sanitizer.sh" address
    asan_tests
    exit
    ;;
  thread)
    "$here/scripts/build-sanitizer.sh" thread
    tsan_tests
    exit
    ;;
esac

"$here/scripts/build-sanitizer.sh" address
# The ThreadSanitizer build goes on while the ASan tests run, at the lowest
# priority: it takes the CPU their waits leave. A process group of its own, so
# that on any way out it ends with this script (the group's id is the build's).
tsan_log=$(mktemp "${TMPDIR:-/tmp}/twr52-tsan-build.XXXXXX")
set -m
nice -n 19 "$here/scripts/build-sanitizer.sh" thread >"$tsan_log" 2>&1 &
tsan_build=$!
set +m
trap 'kill -- "-$tsan_build" 2>/dev/null || true; wait "$tsan_build" 2>/dev/null || true
  rm -f "$tsan_log"' EXIT

asan_tests

tsan_status=0
wait "$tsan_build" || tsan_status=$?
cat "$tsan_log"
[ "$tsan_status" -eq 0 ] || { echo "run-sanitizer-tests: the ThreadSanitizer build failed" >&2; exit 1; }
tsan_tests
