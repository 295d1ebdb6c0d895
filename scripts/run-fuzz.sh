#!/usr/bin/env bash
# The engine's libFuzzer targets for SECONDS each (default 60): the receiver
# from the seed corpus and the regressions in tests/fuzz, then the sender from
# tests/fuzz/sender-corpus and sender-regressions, in a clang build of its own
# (build-fuzz/, scripts/build-fuzz.sh). The inputs they find go to a scratch
# copy, not into the checkout; a finding is written to build-fuzz/findings/ and
# ends the run with an error: copy it into the regressions folder once it is
# mended, so the normal build checks it from then on (CTest
# ReceiverFuzz.CorpusAndRegressions, SenderFuzz.CorpusAndRegressions).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$here/build-fuzz"
"$here/scripts/build-fuzz.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/findings"
# Runs target NAME over a scratch copy of the corpus and regressions folders.
fuzz() {
  local name=$1 corpus=$2 regressions=$3
  mkdir -p "$work/$name"
  cp "$corpus"/* "$work/$name"/
  find "$regressions" -type f ! -name '.*' -exec cp {} "$work/$name"/ \;
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/twr52_fuzz_$name" -max_total_time="$seconds" -max_len=4001 -timeout=120 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "$work/$name"
}
fuzz receiver "$here/tests/fuzz/corpus" "$here/tests/fuzz/regressions"
fuzz sender "$here/tests/fuzz/sender-corpus" "$here/tests/fuzz/sender-regressions"
