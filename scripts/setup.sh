#!/usr/bin/env bash
# Installs what the build needs when it is missing, then configures and builds.
#   scripts/setup.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config libglib2.0-dev libglib2.0-bin
          libxml2-dev flex bison gettext libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev valgrind graphviz)
# Profiling the benchmarks: KRV_SETUP_PERF=1 adds the perf tool.
if [ "${KRV_SETUP_PERF:-}" = 1 ]; then
  packages+=(linux-perf)
fi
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

build=${1:-build}; shift || true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$build" -j "${KRV_JOBS:-$(nproc)}"
