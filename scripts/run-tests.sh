#!/usr/bin/env bash
# Sets up, builds and runs every test (the Qt window on the offscreen platform).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh" "$here/build"
export QT_QPA_PLATFORM=offscreen
# Most end-to-end cases wait on the update sequence's timers, not on the CPU:
# twice as many at once as there are cores, and at least 8 on a small machine.
jobs=$(($(nproc) * 2))
[ "$jobs" -ge 8 ] || jobs=8
ctest --test-dir "$here/build" --output-on-failure --parallel "$jobs" --timeout 600
