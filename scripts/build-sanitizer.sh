#!/usr/bin/env bash
# Builds one of the sanitizer builds, without Qt:
#   scripts/build-sanitizer.sh address    # build-asan/: ASan + UBSan, with clang
#   scripts/build-sanitizer.sh thread     # build-tsan/: TSan, with GCC
# Two compilers: each checks the code with its own instrumentation and warnings
# (the plain build is GCC's), and clang compiles the UBSan build in two thirds of
# GCC's time. scripts/run-sanitizer-tests.sh builds and runs them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export TWR52_DEPS=sanitizers
# The test programs list their cases when CTest starts, not at the end of their
# link: the build may then go on at the lowest priority beside other work
# without a discovery time-out (a sanitized program is slow to start).
discovery=-DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
case ${1:-} in
  address)
    # CMake cannot change a folder's compiler: a build-asan/ of GCC's from before goes.
    cache=$here/build-asan/CMakeCache.txt
    if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$cache"; then
      rm -rf "$here/build-asan"
    fi
    "$here/scripts/build.sh" "$here/build-asan" -DTWR52_SANITIZE=address -DTWR52_WITH_QT=OFF \
      -DCMAKE_CXX_COMPILER=clang++ "$discovery"
    ;;
  thread)
    "$here/scripts/build.sh" "$here/build-tsan" -DTWR52_SANITIZE=thread -DTWR52_WITH_QT=OFF "$discovery"
    ;;
  *)
    echo "usage: scripts/build-sanitizer.sh address|thread" >&2
    exit 2
    ;;
esac
