#!/usr/bin/env bash
# Instructions per operation, counted by callgrind: the scenarios of
# bench/scenarios.cpp, each run N times by build/bench/bench/vcpbridge_instructions.
#
#   bench/instructions.sh [--runs N] [--no-build] [scenario ...]
#
# Two columns per scenario:
#   library   instructions executed in the library's own code (and the C
#             library functions it calls), from entering the export or the
#             notification handler to returning from it, with the seam's
#             backend functions and the host's callback left out;
#   +backend  the same with the minimal backend's functions counted in.
# Method: collection is off at start and toggled on entering an export or
# the handler, and toggled off again on entering a backend function or the
# host callback (callgrind's --toggle-collect switches on both entry and
# exit, so nested toggles cut the inner function out). The driver zeroes the
# counters after a scenario's set-up and dumps them after its N runs; a
# count is the dump's total divided by N.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1000
build=1
scenarios=()
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) scenarios+=("$1"); shift ;;
  esac
done

command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
if ((build)); then
  cmake --preset bench >/dev/null
  cmake --build --preset bench >/dev/null
fi
driver=build/bench/bench/vcpbridge_instructions

# The library's entry points: its exports and the foreground event handler.
entries=('Projector_*' 'ovri_*' 'Ovri_*' 'init_MCCS' 'init_AppSync' 'FreePhysicalMonitor' 'PJT_*'
         'GetCurrentDisplayConfig' 'vcpb::profiles::foreground_event*')
# What runs inside them but is not the library's.
backend='vcpb::platform::*'
host='bench_host_callback'

# Every scenario must take its intended path before it is counted.
"$driver" --runs 1 "${scenarios[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # label, then the toggles besides the entries
  local label=$1; shift
  local toggles=()
  for e in "${entries[@]}" "$@"; do toggles+=("--toggle-collect=$e"); done
  if ! LD_BIND_NOW=1 valgrind --tool=callgrind --collect-atstart=no "${toggles[@]}" \
         --callgrind-out-file="$work/$label" "$driver" --runs "$runs" "${scenarios[@]}" \
         >"$work/$label.log" 2>&1; then
    cat "$work/$label.log" >&2
    exit 1
  fi
  # One "name total" line per dump.
  for f in "$work/$label".*; do
    [[ $f == *.log ]] && continue
    awk '/^desc: Trigger: Client Request: /{name=$NF} /^summary: /{total=$2} END{print name, total}' "$f"
  done | sort >"$work/$label.counts"
}

count library "$backend" "$host"
count total "$host"

"$driver" --list >"$work/what"
awk -v runs="$runs" '
  FILENAME ~ /library.counts$/ { lib[$1] = $2 / runs; next }
  FILENAME ~ /total.counts$/ { tot[$1] = $2 / runs; next }
  FNR == 1 { printf "%-30s %9s %9s  %s\n", "instructions per operation", "library", "+backend", "scenario" }
  {
    split($0, f, "\t")
    if (!(f[1] in lib)) next
    printf "%-30s %9.1f %9.1f  %s\n", f[1], lib[f[1]], tot[f[1]], f[2]
    got[f[1]] = lib[f[1]]
  }
  END {
    names = 255; prefix = 240
    print ""
    if (("notify_255_none" in got) && ("notify_empty" in got))
      printf "per non-matching 12-character name, differing in the first character: %.1f\n", (got["notify_255_none"] - got["notify_empty"]) / names
    if (("notify_255_none_first_differs" in got) && ("notify_empty_long" in got))
      printf "per non-matching 247-character name, differing in the first character: %.1f\n", (got["notify_255_none_first_differs"] - got["notify_empty_long"]) / names
    if (("notify_255_none_prefix" in got) && ("notify_255_none_first_differs" in got))
      printf "per compared character (240 shared, then a difference): %.2f\n", (got["notify_255_none_prefix"] - got["notify_255_none_first_differs"]) / (names * prefix)
    print ""
    split("set_saturation get_saturation get_brightness get_vcp_code", feature, " ")
    for (i = 1; i <= 4; ++i) if (feature[i] in got)
      printf "target: %-26s < 100   %s\n", feature[i], got[feature[i]] < 100 ? "met" : "MISSED"
    if ("notify_255_none" in got)
      printf "target: %-26s < 4000  %s\n", "notify_255_none", got["notify_255_none"] < 4000 ? "met" : "MISSED"
    for (s in got) if (s ~ /^notify/ && got[s] == 0)
      printf "warning: %s counted 0 instructions: has the handler been renamed? (entries in bench/instructions.sh)\n", s
  }' "$work/library.counts" "$work/total.counts" "$work/what"
