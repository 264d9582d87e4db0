#!/usr/bin/env bash
# Sets up (installs missing packages, configures, builds) and runs the demo in examples/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
exec build/examples/krv-demo "$@"
