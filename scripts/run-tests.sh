#!/usr/bin/env bash
# Sets up, builds and runs every test (the Qt window on the offscreen platform).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh" "$here/build"
export QT_QPA_PLATFORM=offscreen
# Most end-to-end cases wait on the update sequence's timers, not on the CPU:
# twice as many at once as there are cores. (Not more: on 2 cores, 8 at once
# slowed the round trips of lrzsz's 128-byte blocks fourfold.)
jobs=$(($(nproc) * 2))
ctest --test-dir "$here/build" --output-on-failure --parallel "$jobs" --timeout 600
