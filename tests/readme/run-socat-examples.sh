#!/usr/bin/env bash
# Runs the README's socat block (the sh block after the line that names this
# test) as a user would: from a checkout whose build/ is BUILD, with set -e, so
# every transfer and every cmp must succeed. Ends the block's socat processes if
# it stops early (a time-out of the test).
set -euo pipefail
readme=$1
build=$2

block=$(awk '/Readme.SocatExamplesRunAsWritten/ { found = 1; next }
             found && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$readme")
if [ -z "$block" ]; then
  echo "run-socat-examples: no socat block in $readme" >&2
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
echo "run-socat-examples: the README's socat block ran as written"
