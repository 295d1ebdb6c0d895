#!/usr/bin/env bash
# Every test without Qt under AddressSanitizer + UndefinedBehaviorSanitizer (built
# with clang), then under ThreadSanitizer (built with GCC); not the two cases paced
# at the real line rate (label "paced"): the sanitizers' slowdown at times starves
# their simulated line, and the unpaced cases take the same code paths.
# Two compilers: each checks the code with its own instrumentation and warnings
# (the plain build is GCC's), and clang compiles the UBSan build in two thirds of
# GCC's time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Most end-to-end cases wait on timers, not on the CPU: twice as many as cores.
# (Not more: on 2 cores, 8 at once made ThreadSanitizer's run of sb's 128-byte
# blocks into the receiver miss its minute.)
jobs=$(($(nproc) * 2))

# CMake cannot change a folder's compiler: a build-asan/ of GCC's from before goes.
asan_cache=$here/build-asan/CMakeCache.txt
if [ -f "$asan_cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$asan_cache"; then
  rm -rf "$here/build-asan"
fi
"$here/scripts/build.sh" "$here/build-asan" -DTWR52_SANITIZE=address -DTWR52_WITH_QT=OFF \
  -DCMAKE_CXX_COMPILER=clang++

# The ThreadSanitizer build goes on while the ASan tests run, at the lowest
# priority: it takes the CPU their waits leave. A process group of its own, so
# that on any way out it ends with this script (the group's id is the build's).
tsan_log=$(mktemp "${TMPDIR:-/tmp}/twr52-tsan-build.XXXXXX")
set -m
nice -n 19 "$here/scripts/build.sh" "$here/build-tsan" -DTWR52_SANITIZE=thread -DTWR52_WITH_QT=OFF \
  >"$tsan_log" 2>&1 &
tsan_build=$!
set +m
trap 'kill -- "-$tsan_build" 2>/dev/null || true; wait "$tsan_build" 2>/dev/null || true
  rm -f "$tsan_log"' EXIT

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure --parallel "$jobs" --timeout 900 -LE 'qt|paced'

tsan_status=0
wait "$tsan_build" || tsan_status=$?
cat "$tsan_log"
[ "$tsan_status" -eq 0 ] || { echo "run-sanitizer-tests: the ThreadSanitizer build failed" >&2; exit 1; }
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$here/build-tsan" --output-on-failure --parallel "$jobs" --timeout 900 -LE 'qt|paced'
