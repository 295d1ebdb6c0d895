#!/usr/bin/env bash
# CTest's emulator for the Windows test programs: runs one under Wine,
#   run-under-wine.sh WINE PROGRAM.exe [ARGUMENTS...]
# with its output passed through as it comes.
#
# Under load Wine now and then ends a program before its main has run: status 1
# within a hundredth of a second and not a byte of output, about once in 400 runs
# of tests that cannot fail on their own (pure logic, seen in CI and on a loaded
# 6-core run here). A GoogleTest program prints its first line as main starts,
# so a failed run that printed nothing never got there: it is started once
# more, and the event goes to $TWR52_WINE_RESTART_LOG (scripts/test-windows.sh
# reports it). A program that printed anything and failed has failed, and so has
# one that never starts twice.
set -u
wine=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/twr52-wine-out.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/twr52-wine-err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT

for attempt in 1 2; do
  # Standard output and standard error each pass through a copy of its own.
  ("$wine" "$@" 2>&1 1>&3 3>&- | tee "$err" >&2 3>&-; exit "${PIPESTATUS[0]}") 3>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    exit "$status"
  fi
  if [ "$attempt" -eq 1 ]; then
    [ -z "${TWR52_WINE_RESTART_LOG:-}" ] ||
      echo "$(basename "$1") ${*:2}: status $status before any output, started again" \
        >>"$TWR52_WINE_RESTART_LOG"
  fi
done
echo "run-under-wine: $1 ended with status $status twice without printing anything" >&2
exit "$status"
