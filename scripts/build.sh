#!/usr/bin/env bash
# Configures and builds into build/ (or $1), after installing what is missing. A new
# folder gets Ninja and RelWithDebInfo; one configured before keeps what it has.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build=${1:-$here/build}
shift || true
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
