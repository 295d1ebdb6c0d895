#!/usr/bin/env bash
# Builds the receiving engine's libFuzzer target into build-fuzz/ (clang, with
# ASan + UBSan): build-fuzz/bin/twr52_fuzz_receiver. scripts/run-fuzz.sh runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTWR52_SANITIZE=fuzzer -DTWR52_WITH_QT=OFF >/dev/null
cmake --build "$build" --target twr52_fuzz_receiver
