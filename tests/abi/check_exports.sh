#!/usr/bin/env bash
# check_exports.sh HEADER LIBRARY: the defined dynamic symbols of LIBRARY must be exactly the functions
# that HEADER declares, and the library's SONAME must be its major version.
set -euo pipefail
header=$1
library=$2
nm=${NM:-nm}

declared=$(grep -oE 'TOBREMA_API[^;(]*\bTOBREMA_[A-Za-z0-9_]+\(' "$header" \
  | grep -oE 'TOBREMA_[A-Za-z0-9_]+\($' | tr -d '(' | sort -u)
exported=$("$nm" -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | sort -u)

status=0
if [ "$declared" != "$exported" ]; then
  echo "exported symbols differ from the header's functions (< header only, > library only):"
  diff <(echo "$declared") <(echo "$exported") || true
  status=1
fi
count=$(echo "$declared" | grep -c .)
if [ "$count" -ne 32 ]; then
  echo "the header declares $count functions, expected 32"
  status=1
fi
soname=$(objdump -p "$library" | awk '/SONAME/ {print $2}')
if [ "$soname" != "libtobremak.so.1" ]; then
  echo "SONAME is '$soname', expected libtobremak.so.1"
  status=1
fi
[ "$status" -eq 0 ] && echo "exports: $count functions, SONAME $soname"
exit "$status"
