#!/usr/bin/env bash
# Every test without Qt under AddressSanitizer + UndefinedBehaviorSanitizer, then
# under ThreadSanitizer; not the two cases paced at the real line rate (label
# "paced"): the sanitizers' slowdown at times starves their simulated line, and the
# unpaced cases take the same code paths.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Most end-to-end cases wait on timers, not on the CPU: twice as many as cores.
jobs=$(( $(nproc) * 2 ))

"$here/scripts/build.sh" "$here/build-asan" -DTWR52_SANITIZE=address -DTWR52_WITH_QT=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure --parallel "$jobs" --timeout 900 -LE 'qt|paced'

"$here/scripts/build.sh" "$here/build-tsan" -DTWR52_SANITIZE=thread -DTWR52_WITH_QT=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$here/build-tsan" --output-on-failure --parallel "$jobs" --timeout 900 -LE 'qt|paced'
