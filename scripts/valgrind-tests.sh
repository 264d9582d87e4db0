#!/usr/bin/env bash
# The whole suite under valgrind's memcheck: 0 errors and 0 definite leaks, or the
# test fails. Slow (every thread runs serialised and tens of times slower), so not
# part of CI. Extra arguments go to ctest, e.g. -R Playback or -j 6.
#   scripts/valgrind-tests.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRV_BUILD_DIR:-build-valgrind}
KRV_SETUP_VALGRIND=1 scripts/setup.sh "$build" -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/valgrind-run" \
  -DKRV_TEST_TIMEOUT=3600
ctest --test-dir "$build" --output-on-failure "$@"
