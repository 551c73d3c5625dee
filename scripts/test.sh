#!/usr/bin/env bash
# Builds and runs every test: the native build, the same under ASan and
# UBSan, and the 32- and 64-bit Windows DLLs with their checks under Wine;
# the native build again in each other build type; then builds the
# benchmarks and checks that each measured operation still takes the path it
# is meant to measure (nothing is timed); then runs the fuzz targets for a
# minute each (fuzz/run.sh; VCPB_FUZZ_SECONDS changes the time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The desktop tests (Xvfb and openbox, which setup.sh installs) fail here
# when their desktop does not come up, instead of skipping.
export VCPB_REQUIRE_DESKTOP=1

passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

for preset in dev asan win32 win64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$(nproc)" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
done

# The other build types, configured as a packager would (no preset), with
# warnings as errors as everywhere in CI: -O3 and -Os warn where -O0 does not.
# Their folders are private to root, as mktemp -d makes one: no test may
# rely on other users reading the build folder.
for type in Release RelWithDebInfo MinSizeRel; do
  echo "== $type"
  mkdir -p "build/${type,,}" && chmod 700 "build/${type,,}"
  cmake -S . -B "build/${type,,}" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVCPB_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "build/${type,,}"
  ctest --test-dir "build/${type,,}" -j"$(nproc)" --output-on-failure | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
done

echo "== bench (built and checked, not timed)"
cmake --preset bench >/dev/null
cmake --build --preset bench
build/bench/bench/vcpbridge_instructions --runs 1
build/bench/bench/vcpbridge_ddc_processes --runs 1
build/bench/bench/vcpbridge_load_processes --runs 1
build/bench/bench/vcpbridge_desktop_bench 20 1
build/bench/bench/vcpbridge_desktop_bench_emulated 20 1
build/bench/bench/vcpbridge_wake_replug --runs 1
/usr/bin/python3 bench/python_feature_read.py --rounds 1 --calls 10 >/dev/null

echo "== fuzz"
bash fuzz/run.sh "${VCPB_FUZZ_SECONDS:-60}" | tee "$log"
passed=$((passed + $(grep -c '^fuzz .* ok:' "$log")))

# Each fuzz target counts as one test; any failure has stopped the script.
echo "tests: $passed passed, 0 failed"
