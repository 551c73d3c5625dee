#!/usr/bin/env bash
# Builds the native library on the simulated platform and runs the demo host.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev
./build/dev/examples/demo
