#!/usr/bin/env bash
# Sets up (installs missing packages, configures, builds), copies a file through a
# krv-launch pipeline (filesrc ! queue ! filesink) and checks the copy, then runs the
# demo in examples/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build

# The build tree's own plugins and a registry of its own, never the user's.
export KRV_PLUGIN_PATH="$PWD/build/plugins"
export KRV_PLUGIN_SYSTEM_PATH="$PWD/build/no-system-plugins"
export KRV_REGISTRY="$PWD/build/demo-registry.bin"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 1048576 /dev/urandom > "$work/in.dat"
build/tools/krv-launch filesrc location="$work/in.dat" ! queue ! filesink location="$work/out.dat"
if cmp -s "$work/in.dat" "$work/out.dat"; then
  echo "krv-launch copied $(stat -c %s "$work/out.dat") bytes through a queue: the copy is identical"
else
  echo "krv-launch: the copy differs from the original" >&2
  exit 1
fi

build/examples/krv-demo "$@"
