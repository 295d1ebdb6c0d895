#!/usr/bin/env bash
# The quick start: sets up what is missing, builds the programs, starts a simulated R-52
# (twr52-devsim) on a pseudo-terminal registered as a COMn port, writes a sample
# firmware image, and runs an update on it:
#   with a display ($DISPLAY or $WAYLAND_DISPLAY): the window, with the simulated
#     port in its chooser; choose the image, Connect, Download;
#   with a display and --demo: the window drives itself through the update
#     (twr52update --demo) and closes; for Xvfb: xvfb-run -a scripts/run.sh --demo;
#   without one: the same update with twr52flash.
# Then the simulator's SHA-256 of what it received beside the image's; with --demo
# or without a display, exit status 0 only when they match.
# TWR52_BUILD_DIR names another build folder (default: build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TWR52_BUILD_DIR:-$here/build}
bin=$build/bin

demo=no
case ${1:-} in
"") ;;
--demo) demo=yes ;;
-h | --help)
  echo "Usage: scripts/run.sh [--demo]   (TWR52_BUILD_DIR: the build folder, default build/)"
  exit 0
  ;;
*)
  echo "Usage: scripts/run.sh [--demo]" >&2
  exit 2
  ;;
esac
if [ "$demo" = yes ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: --demo shows the window and needs a display; without one: xvfb-run -a scripts/run.sh --demo" >&2
  exit 2
fi

# Only what the quick start needs: the packages of the quick set, and the
# programs it runs (twr52_programs), without the tests and benchmarks. A folder
# configured before (by scripts/build.sh, say) keeps what it has.
"$here/scripts/install-deps.sh" quick >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target twr52_programs --parallel "$(nproc)" >&2

# Qt warns on every start when a root shell or a container has no runtime folder:
# give it one of its own, as a login session would.
own_runtime=
sim_pid=
trap '[ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true; [ -z "$own_runtime" ] || rm -rf "$own_runtime"' EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  own_runtime=$(mktemp -d "${TMPDIR:-/tmp}/twr52-runtime.XXXXXX")
  export XDG_RUNTIME_DIR=$own_runtime
fi

work=$build/quickstart
rm -rf "$work"
mkdir -p "$work/received"
image=$work/r52-sample.bin
# 64 KiB: 64 blocks of 1024 bytes, about six seconds at 115200 bit/s.
head -c 65536 /dev/urandom >"$image"

display=no
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/twr52update" ]; then
  display=yes
fi
if [ "$demo" = yes ] && [ "$display" = no ]; then
  echo "run.sh: --demo needs the window, and $bin/twr52update was not built (Qt 6 missing?)" >&2
  exit 2
fi

sim_args=(--out "$work/received" --baud 115200)
if [ "$display" = no ] || [ "$demo" = yes ]; then
  sim_args+=(--once)
fi
coproc DEVSIM { exec "$bin/twr52-devsim" "${sim_args[@]}" 2>&1; }
sim_pid=$DEVSIM_PID
exec {sim_out}<&"${DEVSIM[0]}"

if ! read -r -t 10 -u "$sim_out" port device; then
  echo "run.sh: the simulator did not start" >&2
  exit 1
fi
echo "Simulated R-52 on $port ($device); sample image $image" >&2

# Reads the simulator's lines until it reports the image ("received") or a failure.
sim_sha=
await_result() {
  local line
  while read -r -t "$1" -u "$sim_out" line; do
    case $line in
    received\ *)
      read -r _ _ sim_sha sim_path <<<"$line"
      return 0
      ;;
    failed\ *)
      echo "Simulator: $line" >&2
      return 1
      ;;
    esac
  done
  return 1
}

if [ "$demo" = yes ]; then
  status=0
  "$bin/twr52update" --demo "$port" "$image" || status=$?
  if ! await_result 10; then
    echo "run.sh: the simulator received no image (twr52update --demo status $status)" >&2
    exit 1
  fi
elif [ "$display" = yes ]; then
  echo "In the window: File Open, choose $image; pick $port in the port list;" \
    "Connect; Download. Close the window when done." >&2
  "$bin/twr52update" || true
  # The window is closed; the last image the simulator received counts.
  while await_result 1; do
    last_sha=$sim_sha last_path=$sim_path
  done
  sim_sha=${last_sha:-} sim_path=${last_path:-}
else
  status=0
  "$bin/twr52flash" --port "$port" "$image" || status=$?
  if ! await_result 10; then
    echo "run.sh: the simulator received no image (twr52flash status $status)" >&2
    exit 1
  fi
fi

image_sha=$(sha256sum "$image" | cut -d' ' -f1)
if [ -z "$sim_sha" ]; then
  echo "No image arrived at the simulator." >&2
  exit 1
fi
printf 'SHA-256 image:     %s  %s\n' "$image_sha" "$image"
printf 'SHA-256 simulator: %s  %s\n' "$sim_sha" "$sim_path"
if [ "$sim_sha" = "$image_sha" ]; then
  echo "Match: the simulated R-52 holds the image."
  exit 0
fi
echo "MISMATCH: the simulated R-52 holds something else." >&2
exit 1
