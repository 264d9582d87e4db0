#!/usr/bin/env bash
# Sets up (installs missing packages, configures, builds) and runs the whole test suite.
#   ./run-tests.sh                      normal build in build/
#   KRV_SANITIZE=address ./run-tests.sh ASan+UBSan build in build-address/
set -euo pipefail
cd "$(dirname "$0")"
san=${KRV_SANITIZE:-}
build=${KRV_BUILD_DIR:-build${san:+-$san}}
scripts/setup.sh "$build" -DKRV_SANITIZE="$san"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}
# GLib's slice allocator reuses memory behind the sanitizers' backs
[ "$san" = thread ] && export G_SLICE=always-malloc
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
