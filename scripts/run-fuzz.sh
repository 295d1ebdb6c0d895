#!/usr/bin/env bash
# The receiving engine's libFuzzer target for SECONDS (default 60) from the seed
# corpus and the regressions in tests/fuzz, in a clang build of its own
# (build-fuzz/, scripts/build-fuzz.sh). The inputs it finds go to a scratch copy,
# not into the checkout; a finding is written to build-fuzz/findings/ and ends
# the run with an error: copy it into tests/fuzz/regressions/ once it is mended,
# so the normal build checks it from then on (CTest ReceiverFuzz.CorpusAndRegressions).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$here/build-fuzz"
"$here/scripts/build-fuzz.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/tests/fuzz/corpus/* "$work"/
find "$here/tests/fuzz/regressions" -type f ! -name '.*' -exec cp {} "$work"/ \;
mkdir -p "$build/findings"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/bin/twr52_fuzz_receiver" -max_total_time="$seconds" -max_len=4001 -timeout=120 \
    -print_final_stats=1 -artifact_prefix="$build/findings/" "$work"
