#!/usr/bin/env bash
# Builds the native library and runs vcpctl's tour of its simulated
# platform: every command, and what reaches the monitor.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev
./build/dev/vcpctl demo
