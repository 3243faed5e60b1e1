#!/usr/bin/env bash
# fuzz/run.sh [SECONDS] [TARGET...]: builds the `fuzz` preset and runs each fuzz target (all of them
# when none is named) for SECONDS seconds (default 60), starting from its seed corpus. Every input
# runs at every instruction-set level the processor has. New inputs are kept in
# build/fuzz/corpus/<target>, so a later run continues from them; the committed seeds in fuzz/corpus
# are only read. A failing input is saved as build/fuzz/findings/<target>/crash-* and the script
# ends with an error. At the end a table gives, per target, the inputs executed, the inputs a second
# and the coverage of the library's code (edges and features, as libFuzzer counts them). FUZZ_JOBS
# (default 1) fuzzes each target with that many processes (libFuzzer's fork mode).
#
# fuzz/run.sh --merge [TARGET...]: minimises the committed corpus of each target (all of them when
# none is named) with libFuzzer's -merge=1 over the committed seeds and the inputs kept in
# build/fuzz/corpus: only inputs that add coverage stay, and fuzz/corpus/<target> is replaced.
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
  seconds=0
else
  seconds=${1:-60}
  shift || true
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

programs=build/fuzz/fuzz
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for program in "$programs"/*_fuzz; do
    targets+=("$(basename "$program" _fuzz)")
  done
fi

jobs=${FUZZ_JOBS:-1}
parallel=()
if [ "$jobs" -gt 1 ]; then
  parallel=(-fork="$jobs")
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

if [ "$merge" -eq 1 ]; then
  for target in "${targets[@]}"; do
    merged=$(mktemp -d)
    mkdir -p "build/fuzz/corpus/$target"
    "$programs/${target}_fuzz" -merge=1 -timeout=20 -rss_limit_mb=2560 -max_len=8192 "$merged" \
      "fuzz/corpus/$target" "build/fuzz/corpus/$target" >"build/fuzz/merge-$target.txt" 2>&1
    rm -rf "fuzz/corpus/$target"
    mv "$merged" "fuzz/corpus/$target"
    echo "== $target: $(ls "fuzz/corpus/$target" | wc -l) inputs kept"
  done
  exit 0
fi

status=0
summary=()
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "== fuzzing $target for ${seconds}s"
  # -rss_limit_mb and -timeout turn runaway memory or time into findings instead of a stuck run.
  if ! "$programs/${target}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=8192 -len_control=10 \
      -print_final_stats=1 "${parallel[@]}" -artifact_prefix="$findings/" \
      "$corpus" "fuzz/corpus/$target" >"$findings/log.txt" 2>&1; then
    echo "!! $target found a failing input (see $findings):"
    grep -E "contract broken|ERROR|SUMMARY|runtime error|Test unit written" "$findings/log.txt" | head -20 || true
    status=1
  fi
  executed=$(grep -oE "^stat::number_of_executed_units: *[0-9]+" "$findings/log.txt" | grep -oE "[0-9]+$" || echo "-")
  rate=$(grep -oE "^stat::average_exec_per_sec: *[0-9]+" "$findings/log.txt" | grep -oE "[0-9]+$" || echo "-")
  last=$(grep -E "cov: [0-9]+" "$findings/log.txt" | tail -1)
  edges=$(echo "$last" | grep -oE "cov: [0-9]+" | grep -oE "[0-9]+" || echo "-")
  features=$(echo "$last" | grep -oE "ft: [0-9]+" | grep -oE "[0-9]+" || echo "-")
  summary+=("$(printf "%-11s %12s %8s %10s %9s" "$target" "${executed:--}" "${rate:--}" "${edges:--}" "${features:--}")")
done
echo
printf "%-11s %12s %8s %10s %9s\n" target executions exec/s "cov edges" features
printf "%s\n" "${summary[@]}"
exit "$status"
