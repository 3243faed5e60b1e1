#!/usr/bin/env bash
# check_shipped.sh LIBRARY [INTERNAL...]: what must not be in the shipped library. No relocation names one of its own
# TOBREMA_ functions (an internal call through one would go through the PLT, where another library can
# interpose it), no thread-local storage (a library loaded with dlopen gets its TLS allocated on a
# thread's first access, which ends the process when memory is short), and none of the test seams.
# Each INTERNAL symbol must be in its symbol table as a local one: abi_dlopen_test checks that
# dlsym does not find these names, which proves nothing once a name no longer exists.
set -euo pipefail
library=$1
shift
readelf=${READELF:-readelf}
nm=${NM:-nm}

status=0
relocations=$("$readelf" -W -r "$library" | grep -E '\bTOBREMA_' || true)
if [ -n "$relocations" ]; then
  echo "relocations against the library's own TOBREMA_ symbols:"
  echo "$relocations"
  status=1
fi
if "$readelf" -W -l "$library" | grep -qE '^\s*TLS\b'; then
  echo "the library has a TLS segment"
  status=1
fi
seams=$("$nm" -C "$library" | grep -E 'forceSimdLevel|restoreSimdLevel|failAllocationsAfter|compareDoubles|drawRandom|seams::|testing::' || true)
if [ -n "$seams" ]; then
  echo "test-only symbols in the library:"
  echo "$seams"
  status=1
fi
for symbol in "$@"; do
  if ! "$nm" "$library" | awk -v name="$symbol" '$2 == "t" && $3 == name { found = 1 } END { exit !found }'; then
    echo "internal symbol $symbol is not a local symbol of the library (renamed?)"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "shipped library: no self-relocations, no TLS, no test seams"
exit "$status"
