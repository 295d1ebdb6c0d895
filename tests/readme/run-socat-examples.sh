#!/usr/bin/env bash
# Runs a README block (the sh block after the line that names the test, by
# default Readme.SocatExamplesRunAsWritten) as a user would: from a checkout
# whose build/ is BUILD, with set -e, so every transfer and every cmp must
# succeed. Ends the block's processes (socat, lrzsz, ser2net) if it stops early
# (a time-out of the test).
#   run-socat-examples.sh README BUILD [TEST-NAME]
set -euo pipefail
readme=$1
build=$2
marker=${3:-Readme.SocatExamplesRunAsWritten}

block=$(awk -v marker="$marker" '$0 ~ marker { found = 1; next }
             found && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$readme")
if [ -z "$block" ]; then
  echo "run-socat-examples: no block after $marker in $readme" >&2
  exit 1
fi

checkout=$(mktemp -d)
block_pid=
cleanup() {
  # timeout runs the block in a process group of its own (id: its pid), and ends
  # that group, socat and lrzsz included, when the block outlives its deadline.
  if [ -n "$block_pid" ]; then
    kill -- "-$block_pid" 2>/dev/null || true
  fi
  rm -rf "$checkout"
}
trap cleanup EXIT
ln -s "$build" "$checkout/build"
cd "$checkout"
# The block's scratch folder comes from mktemp: keep it under ours.
export TMPDIR=$checkout
printf '%s\n' "$block" >&2
timeout -k 5 100 bash -e -o pipefail -c "$block" &
block_pid=$!
wait "$block_pid"
block_pid=
echo "run-socat-examples: the README's block of $marker ran as written"
