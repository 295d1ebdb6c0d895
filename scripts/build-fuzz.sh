#!/usr/bin/env bash
# Builds the engine's libFuzzer targets into build-fuzz/ (clang, with ASan +
# UBSan): build-fuzz/bin/twr52_fuzz_receiver and twr52_fuzz_sender.
# scripts/run-fuzz.sh runs them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
"$here/scripts/install-deps.sh" sanitizers
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTWR52_SANITIZE=fuzzer -DTWR52_WITH_QT=OFF >/dev/null
cmake --build "$build" --target twr52_fuzz_receiver twr52_fuzz_sender
