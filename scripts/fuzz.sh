#!/usr/bin/env bash
# Builds every libFuzzer target in tests/fuzz/ with clang and runs each for a while on
# its seed corpus; fails on any crash, leak, timeout or out-of-memory.
#   scripts/fuzz.sh [seconds per target, default 60]
# Target tests/fuzz/fuzz_<name>.cpp runs on tests/fuzz/corpus/<name>/ (copied to a
# temporary directory first, so the run does not write into the repository).
# KRV_FUZZ_BUILD_DIR picks the build directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${KRV_FUZZ_BUILD_DIR:-build-fuzz}

KRV_SETUP_FUZZ=1 scripts/setup.sh --packages

names=()
for src in tests/fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  names+=("$(basename "$src" .cpp)")
done
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz.sh: no targets in tests/fuzz/" >&2
  exit 1
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKRV_BUILD_FUZZ=ON >/dev/null
fi
# only the fuzz targets (and the library they link), not the test suites
cmake --build "$build" -j "$(nproc)" --target "${names[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# libFuzzer brings libstdc++ in ahead of the shared ASan runtime; neither defines
# malloc, so ASan's still comes first where it matters and the order check can go.
# Leaks are checked per input (libFuzzer reruns an input that allocated more than it
# freed under LeakSanitizer); the check at exit would only find the quark tables
# GLib discards as they grow with the names read, which it keeps for good by design.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}:verify_asan_link_order=0:leak_check_at_exit=0

failed=()
for target in "${names[@]}"; do
  name=${target#fuzz_}
  corpus="$work/corpus/$name"
  mkdir -p "$corpus" "$work/artifacts"
  if [ -d "tests/fuzz/corpus/$name" ]; then
    cp -R "tests/fuzz/corpus/$name/." "$corpus/"
  fi
  seeds=$(find "$corpus" -type f | wc -l)
  echo "== $target: ${seconds}s from $seeds seed(s)"
  log="$work/$name.log"
  if "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" "$corpus" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -n 2 || true
  else
    echo "!! $target failed; the end of its log:"
    tail -n 60 "$log"
    for a in "$work/artifacts/$name-"*; do
      [ -e "$a" ] || continue
      echo "!! reproducer $(basename "$a") (base64, for tests/fuzz/corpus/$name/):"
      base64 "$a"
    done
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: faults found by ${failed[*]}"
  exit 1
fi
echo "fuzz.sh: ${#names[@]} fuzz targets ran ${seconds}s each without a fault"
