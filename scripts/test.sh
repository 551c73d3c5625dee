#!/usr/bin/env bash
# Builds and runs every test: the native build, the same under ASan and
# UBSan, and the 32-bit Windows DLL with its checks under Wine; then builds
# the benchmarks and checks that each measured operation still takes the
# path it is meant to measure (nothing is timed); then runs the fuzz
# targets for a minute each (fuzz/run.sh; VCPB_FUZZ_SECONDS changes the
# time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

for preset in dev asan win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$(nproc)"
done

echo "== bench (built and checked, not timed)"
cmake --preset bench >/dev/null
cmake --build --preset bench
build/bench/bench/vcpbridge_instructions --runs 1

echo "== fuzz"
bash fuzz/run.sh "${VCPB_FUZZ_SECONDS:-60}"
