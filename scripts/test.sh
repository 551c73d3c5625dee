#!/usr/bin/env bash
# Builds and runs every test: the native build, the same under ASan and
# UBSan, then the fuzz targets for a minute each (fuzz/run.sh;
# VCPB_FUZZ_SECONDS changes the time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

for preset in dev asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$(nproc)"
done

echo "== fuzz"
bash fuzz/run.sh "${VCPB_FUZZ_SECONDS:-60}"
