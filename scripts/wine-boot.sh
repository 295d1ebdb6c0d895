# shellcheck shell=bash
# Sourced by the Windows scripts: creates (or brings up to date) the Wine prefix
# $WINEPREFIX and waits for its server to end, its output appended to LOG:
#   wine_boot LOG
# Under load Wine now and then ends a program as it starts (cmake/run-under-wine.sh
# says more); wineboot then fails at once and is run once more, which finishes a
# prefix the first run left half made. On a second failure LOG goes to standard
# error and the status is 1.
wine_boot() {
  local log=$1 attempt
  for attempt in 1 2; do
    if wine wineboot --init >>"$log" 2>&1 && wineserver --wait >>"$log" 2>&1; then
      return 0
    fi
    echo "wine-boot: wineboot failed (attempt $attempt of 2) for $WINEPREFIX" >&2
  done
  cat "$log" >&2
  return 1
}
