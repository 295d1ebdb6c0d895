#!/usr/bin/env bash
# The Windows build's checks under Wine, every case three times in a row (the
# faults they guard against came and went from run to run):
#   1. the test programs of build-windows/ through CTest;
#   2. tests/windows/wine-serial-tests.sh: the tools over a Windows COM port,
#      against lrzsz and the Linux simulator of build/;
#   3. tests/windows/wine-netport-tests.sh, once: twr52flash.exe over
#      rfc2217:// and socket:// to ser2net in front of that simulator.
# Builds what is missing first (scripts/build-windows.sh, scripts/build.sh).
#   scripts/test-windows.sh [REPEATS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-3}
"$here/scripts/build-windows.sh" "$here/build-windows"
[ -x "$here/build/bin/twr52-devsim" ] || "$here/scripts/build.sh" "$here/build"

# One wineserver for all of CTest's runs: one that exits between two test
# programs (three seconds after its last client) can drop the next one.
export WINEPREFIX=$here/build-windows/wine-prefix WINEDEBUG=-all
wineserver --foreground --persistent >/dev/null 2>&1 &
server=$!
# At the end the server ends the prefix's processes (Wine's background programs,
# whose ids only it knows), then itself.
trap 'wineserver --kill 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
# Wine's own background programs start with the first client and live as long as
# the server: started here, they hold no pipe of CMake's or CTest's open.
wine cmd /c exit </dev/null >/dev/null 2>&1
# Programs Wine ended before they started are started again by the test emulator
# (cmake/run-under-wine.sh); this says how often that happened.
restarts=$here/build-windows/wine-restarts.log
rm -f "$restarts"
report_restarts() {
  [ -s "$restarts" ] || return 0
  echo "test-windows: Wine ended $(wc -l <"$restarts") test program(s) before they started; each was started again:" >&2
  sed 's/^/  /' "$restarts" >&2
}
ctest_status=0
ctest --test-dir "$here/build-windows" --output-on-failure --parallel "$(nproc)" --timeout 300 \
  --repeat until-fail:"$repeats" || ctest_status=$?
report_restarts
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"

"$here/tests/windows/wine-serial-tests.sh" "$here/build-windows" "$here/build" "$repeats"
# Network ports (rfc2217://, socket://) to the Linux ser2net, once: about 50 s.
"$here/tests/windows/wine-netport-tests.sh" "$here/build-windows" "$here/build"
