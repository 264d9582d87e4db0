#!/usr/bin/env bash
# Sets up (installs missing packages, configures, builds) and runs the whole test suite.
#   ./run-tests.sh                      normal build in build/
#   KRV_SANITIZE=address ./run-tests.sh ASan+UBSan build in build-address/
#   KRV_SANITIZE=thread ./run-tests.sh  ThreadSanitizer build in build-thread/; any report
#                                       fails its test (tests/tsan.supp lists GLib internals)
set -euo pipefail
cd "$(dirname "$0")"
san=${KRV_SANITIZE:-}
build=${KRV_BUILD_DIR:-build${san:+-$san}}
scripts/setup.sh "$build" -DKRV_SANITIZE="$san"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
# GLib's slice allocator reuses memory behind the sanitizers' backs
[ "$san" = thread ] && export G_SLICE=always-malloc
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
