#!/usr/bin/env bash
# Builds and runs every test: the native build with the whole suite, the same
# under ASan and UBSan, and the 32- and 64-bit Windows DLLs with their checks
# under Wine; the native build again in each other build type (the whole
# suite on Release, the smoke set on RelWithDebInfo and MinSizeRel, which
# build only its test programs besides the product); then
# checks that each benchmark still takes the path it is meant to measure
# (nothing is timed), from the RelWithDebInfo build that the bench preset
# also makes; then runs the fuzz targets for a minute each (fuzz/run.sh;
# VCPB_FUZZ_SECONDS changes the time).
#
# Every build here is a unity build (cmake/build_speed.cmake); the dev
# preset itself compiles each file alone, as developers build it, so each
# file still includes what it uses. ccache and mold come with setup.sh
# and are used when present.
#
# While a suite runs, the next build compiles beside it at the lowest
# priority: the suites spend much of their time waiting (for Wine, a
# desktop, the DDC/CI waits), and the build takes only what they leave, so
# no suite waits for it. The Windows suites, which wait most, run side by
# side while the other build types compile.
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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each part's header says when it started, so a slow run shows where.
part() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }
count() { passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$1"))); }

# A job in the background, its output kept until it is joined; `beside`
# starts one at the lowest priority.
declare -A job_pid
start_job() {
  local name=$1
  shift
  ("$@") >"$work/$name.out" 2>&1 &
  job_pid[$name]=$!
}
beside() {
  local name=$1
  shift
  start_job "$name" lowest "$@"
}
lowest() { (renice -n 19 -p "$BASHPID" >/dev/null && "$@"); }
join_job() {
  local name=$1 status=0
  wait "${job_pid[$name]}" || status=$?
  cat "$work/$name.out"
  if ((status != 0)); then
    echo "$name failed (exit $status)"
    exit 1
  fi
}

build_preset() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }
test_preset() { ctest --preset "$1" -j"$tests_at_once" | tee "$work/$1.log"; }

# The other build types, configured as a packager would (no preset), with
# warnings as errors as everywhere in CI: -O3 and -Os warn where -O0 does not.
# Their folders are private to root, as mktemp -d makes one: no test may
# rely on other users reading the build folder.
build_type() {
  local type=$1 dir=build/${1,,} extra=()
  mkdir -p "$dir" && chmod 700 "$dir"
  # Those that run the smoke set alone build only its test programs.
  [[ $type == Release ]] || extra=(-DVCPB_SMOKE_TESTS_ONLY=ON)
  [[ $type == RelWithDebInfo ]] && extra+=(-DVCPB_BUILD_BENCHMARKS=ON)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVCPB_WARNINGS_AS_ERRORS=ON -DVCPB_UNITY_BUILD=ON \
    "${extra[@]}" >/dev/null
  cmake --build "$dir"
}
test_type() {
  local type=$1 smoke=()
  [[ $type == Release ]] || smoke=(-L smoke)
  ctest --test-dir "build/${type,,}" -j"$tests_at_once" --output-on-failure "${smoke[@]}" | tee "$work/$type.log"
}

# dev as a unity build, in a folder of its own: a developer's build/dev stays
# as the preset makes it.
part dev
cmake --preset dev -B build/dev-unity -DVCPB_UNITY_BUILD=ON >/dev/null
cmake --build build/dev-unity
beside asan-build build_preset asan
ctest --test-dir build/dev-unity -j"$tests_at_once" --output-on-failure | tee "$work/dev.log"
count "$work/dev.log"

part asan
join_job asan-build
beside windows-builds eval 'build_preset win32 && build_preset win64'
test_preset asan
count "$work/asan.log"

part "win32 and win64, side by side, while Release compiles"
join_job windows-builds
start_job win32-tests test_preset win32
start_job win64-tests test_preset win64
lowest build_type Release
join_job win32-tests
join_job win64-tests
count "$work/win32.log"
count "$work/win64.log"

part Release
beside relwithdebinfo-build build_type RelWithDebInfo
test_type Release
count "$work/Release.log"

part RelWithDebInfo
join_job relwithdebinfo-build
beside minsizerel-build build_type MinSizeRel
test_type RelWithDebInfo
count "$work/RelWithDebInfo.log"

part "bench (checked, not timed)"
bench=build/relwithdebinfo/bench
$bench/vcpbridge_instructions --runs 1
$bench/vcpbridge_ddc_processes --runs 1
$bench/vcpbridge_load_processes --runs 1
$bench/vcpbridge_desktop_bench 20 1
$bench/vcpbridge_desktop_bench_emulated 20 1
$bench/vcpbridge_wake_replug --runs 1
/usr/bin/python3 bench/python_feature_read.py --library build/relwithdebinfo/libvcpbridge.so.1 --rounds 1 --calls 10 >/dev/null

part MinSizeRel
join_job minsizerel-build
beside fuzz-build build_preset fuzz
test_type MinSizeRel
count "$work/MinSizeRel.log"

part fuzz
join_job fuzz-build
bash fuzz/run.sh "${VCPB_FUZZ_SECONDS:-60}" | tee "$work/fuzz.log"
passed=$((passed + $(grep -c '^fuzz .* ok:' "$work/fuzz.log")))

# Each fuzz target counts as one test; any failure has stopped the script.
part done
echo "tests: $passed passed, 0 failed"
