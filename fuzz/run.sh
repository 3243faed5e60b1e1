#!/usr/bin/env bash
# fuzz/run.sh [SECONDS] [TARGET...]: builds the `fuzz` preset and runs each fuzz target (all of them
# when none is named) for SECONDS seconds (default 60), starting from its seed corpus. New inputs are
# kept in build/fuzz/corpus/<target>, so a later run continues from them; the committed seeds in
# fuzz/corpus are only read. A failing input is saved as build/fuzz/findings/<target>/crash-* and the
# script ends with an error. FUZZ_JOBS (default 1) fuzzes each target with that many processes
# (libFuzzer's fork mode).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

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

status=0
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
  else
    grep -E "^stat::number_of_executed_units|cov: " "$findings/log.txt" | tail -2 || true
  fi
done
exit "$status"
