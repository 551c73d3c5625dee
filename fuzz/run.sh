#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan, UBSan) and
# runs each for a bounded time, starting from its committed seed corpus.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#
# New inputs go to build/fuzz/runs/<target>/corpus (the seeds stay as they
# are); a failing input is saved next to it as crash-*, and the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(capabilities selection profiles environment capabilities_parser loader sway_ipc dump_file vcp_file rules kept_values tray_settings)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The targets run side by side, each for the given time.
for t in "${targets[@]}"; do
  runs=build/fuzz/runs/$t
  mkdir -p "$runs/corpus"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$runs/")
  [[ -f fuzz/$t.dict ]] && args+=(-dict="fuzz/$t.dict")
  # The loader checks the heap an input takes per byte: inputs up to 1 MiB,
  # not the default 4 KiB, and a process limit far below what an entry that
  # cost more than its share would take.
  [[ $t == loader ]] && args+=(-max_len=1048576 -rss_limit_mb=1024)
  # The rule file's own bound is 1 MiB, and its lines 4 KiB.
  [[ $t == rules ]] && args+=(-max_len=65536)
  (
    if build/fuzz/fuzz/fuzz_"$t" "${args[@]}" "$runs/corpus" "fuzz/corpus/$t" >"$runs/log" 2>&1; then
      echo ok >"$runs/result"
    else
      echo FAILED >"$runs/result"
    fi
  ) &
done
wait

status=0
for t in "${targets[@]}"; do
  runs=build/fuzz/runs/$t
  result=$(cat "$runs/result")
  [[ $result == ok ]] || status=1
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$runs/log")
  printf 'fuzz %-13s %s: %s executions in %ss (%s/s); log %s\n' "$t" "$result" "${executions:-?}" "$seconds" \
    "${rate:-?}" "$runs/log"
  if [[ $result == FAILED ]]; then
    grep -E 'fuzz check failed|ERROR|SUMMARY|Test unit written' "$runs/log" | head -20 || true
  fi
done
exit $status
