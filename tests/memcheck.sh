#!/usr/bin/env bash
# tests/memcheck.sh [BUILD_DIR]: runs every test program of a build (default build/default) once under
# valgrind memcheck, several at a time, and fails on any memory error or leak. The programs are those
# listed in BUILD_DIR/memcheck-programs.txt, which CMake writes; build the tests first.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
list=$build/memcheck-programs.txt
if [ ! -f "$list" ]; then
  echo "no $list: configure and build $build first" >&2
  exit 2
fi
logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"

export logs
run_one() {
  local program=$1
  shift
  local log
  log=$logs/$(basename "$program").log
  # --error-exitcode turns any error, a leak included, into a failure of the program.
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --track-fds=no --quiet --log-file="$log" "$program" "$@" >"$log.out" 2>&1; then
    echo "ok      $(basename "$program")"
  else
    echo "FAILED  $(basename "$program") (see $log and $log.out)"
    return 1
  fi
}
export -f run_one

jobs=${MEMCHECK_JOBS:-$(nproc)}
status=0
# One line a program: the program, then its arguments.
xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ <"$list" || status=1
if [ "$status" -ne 0 ]; then
  for log in "$logs"/*.log; do
    if [ -s "$log" ]; then
      echo "== $log"
      head -40 "$log"
    fi
  done
fi
exit "$status"
