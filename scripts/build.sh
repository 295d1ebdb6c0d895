#!/usr/bin/env bash
# Configures and builds into build/ (or $1), after installing what is missing (the
# "tests" set of scripts/install-deps.sh, or the sets named in TWR52_DEPS). A new
# folder gets Ninja and RelWithDebInfo; one configured before keeps what it has.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck disable=SC2086 # TWR52_DEPS may name several sets
"$here/scripts/install-deps.sh" ${TWR52_DEPS:-tests}
build=${1:-$here/build}
shift || true
# This script builds everything: a folder that scripts/run.sh configured for the
# programs alone gets its tests and benchmarks now, unless the caller says otherwise.
if [ -f "$build/CMakeCache.txt" ] && grep -q '^BUILD_TESTING:BOOL=OFF$' "$build/CMakeCache.txt" &&
  [[ " $* " != *" -DBUILD_TESTING="* ]]; then
  set -- "$@" -DBUILD_TESTING=ON
fi
if [ -f "$build/CMakeCache.txt" ]; then
  # A folder configured before keeps its generator and settings (it may be a
  # plain "cmake -S . -B out" folder with Makefiles); new -D options still apply.
  if [ $# -gt 0 ]; then
    cmake -S "$here" -B "$build" "$@" >/dev/null
  fi
else
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)"
