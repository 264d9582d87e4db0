#!/usr/bin/env bash
# Installs what the build needs when it is missing, then configures and builds.
#   scripts/setup.sh BUILD_DIR [extra cmake arguments...]
#   scripts/setup.sh --packages     (only the packages)
# A build directory configured before is configured again when the arguments differ
# from last time's. Optional tools come only when asked for:
#   KRV_SETUP_FUZZ=1      clang and its fuzzer runtime (scripts/fuzz.sh)
#   KRV_SETUP_VALGRIND=1  valgrind (scripts/valgrind-tests.sh)
#   KRV_SETUP_DOCS=1      gi-docgen (-DKRV_BUILD_DOCS=ON)
#   KRV_SETUP_PERF=1      perf, for profiling the benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config libglib2.0-dev libglib2.0-bin
          libxml2-dev flex bison gettext libgtest-dev libgmock-dev libbenchmark-dev
          graphviz gobject-introspection libgirepository1.0-dev gir1.2-glib-2.0 python3-gi gjs)
[ "${KRV_SETUP_FUZZ:-}" = 1 ] && packages+=(clang libclang-rt-14-dev)
[ "${KRV_SETUP_VALGRIND:-}" = 1 ] && packages+=(valgrind)
[ "${KRV_SETUP_DOCS:-}" = 1 ] && packages+=(gi-docgen)
[ "${KRV_SETUP_PERF:-}" = 1 ] && packages+=(linux-perf)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

[ "${1:-}" = --packages ] && exit 0
build=${1:-build}; shift || true
stamp="$build/.krv-setup-args"
args="$*"
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$args" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  printf '%s' "$args" > "$stamp"
fi
cmake --build "$build" -j "${KRV_JOBS:-$(nproc)}"
