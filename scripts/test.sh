#!/usr/bin/env bash
# Builds and runs every test: the native build with the whole suite, the same
# under ASan and UBSan, and the 32- and 64-bit Windows DLLs with their checks
# under Wine; the native build again in each other build type (the whole
# suite on Release, the smoke set on RelWithDebInfo and MinSizeRel); then
# checks that each benchmark still takes the path it is meant to measure
# (nothing is timed), from the RelWithDebInfo build that the bench preset
# also makes; then runs the fuzz targets for a minute each (fuzz/run.sh;
# VCPB_FUZZ_SECONDS changes the time).
#
# Every build here is a unity build (cmake/build_speed.cmake); the dev
# preset itself compiles each file alone, as developers build it, so each
# file still includes what it uses. ccache and mold come with setup.sh
# and are used when present.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The desktop tests (Xvfb and openbox, which setup.sh installs) fail here
# when their desktop does not come up, instead of skipping.
export VCPB_REQUIRE_DESKTOP=1

jobs=$(nproc)
# Many tests spend their time waiting (for the DDC/CI waits, a desktop, a
# timer): twice as many at once as there are processors keeps them busy.
tests_at_once=$((jobs * 2))
passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Each part's header says when it started, so a slow run shows where.
part() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }
count() { passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log"))); }

# dev as a unity build, in a folder of its own: a developer's build/dev stays
# as the preset makes it.
part dev
cmake --preset dev -B build/dev-unity -DVCPB_UNITY_BUILD=ON >/dev/null
cmake --build build/dev-unity
ctest --test-dir build/dev-unity -j"$tests_at_once" --output-on-failure | tee "$log"
count

for preset in asan win32 win64; do
  part "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$tests_at_once" | tee "$log"
  count
done

# The other build types, configured as a packager would (no preset), with
# warnings as errors as everywhere in CI: -O3 and -Os warn where -O0 does not.
# Their folders are private to root, as mktemp -d makes one: no test may
# rely on other users reading the build folder.
for type in Release RelWithDebInfo MinSizeRel; do
  part "$type"
  dir=build/${type,,}
  mkdir -p "$dir" && chmod 700 "$dir"
  extra=()
  [[ $type == RelWithDebInfo ]] && extra=(-DVCPB_BUILD_BENCHMARKS=ON)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVCPB_WARNINGS_AS_ERRORS=ON -DVCPB_UNITY_BUILD=ON \
    "${extra[@]}" >/dev/null
  cmake --build "$dir"
  smoke=()
  [[ $type == Release ]] || smoke=(-L smoke)
  ctest --test-dir "$dir" -j"$tests_at_once" --output-on-failure "${smoke[@]}" | tee "$log"
  count
done

part "bench (checked, not timed)"
bench=build/relwithdebinfo/bench
$bench/vcpbridge_instructions --runs 1
$bench/vcpbridge_ddc_processes --runs 1
$bench/vcpbridge_load_processes --runs 1
$bench/vcpbridge_desktop_bench 20 1
$bench/vcpbridge_desktop_bench_emulated 20 1
$bench/vcpbridge_wake_replug --runs 1
/usr/bin/python3 bench/python_feature_read.py --library build/relwithdebinfo/libvcpbridge.so.1 --rounds 1 --calls 10 >/dev/null

part fuzz
bash fuzz/run.sh "${VCPB_FUZZ_SECONDS:-60}" | tee "$log"
passed=$((passed + $(grep -c '^fuzz .* ok:' "$log")))

# Each fuzz target counts as one test; any failure has stopped the script.
part done
echo "tests: $passed passed, 0 failed"
