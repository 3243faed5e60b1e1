#!/usr/bin/env bash
# exports_test.sh LV2_BINARY LADSPA_BINARY: each plugin file exports its descriptor function alone
# (the library inside it stays hidden, so a host with another copy loaded cannot mix them up) and
# needs no shared TOBREMAK library.
set -euo pipefail

fail() {
  echo "exports test: $*" >&2
  exit 1
}
check() {
  local binary=$1 want=$2 exported needed
  exported=$(nm -D --defined-only "$binary" | awk '{print $3}' | sort)
  [ "$exported" = "$want" ] || fail "$binary exports: $(echo $exported)"
  needed=$(readelf -d "$binary" | awk '/NEEDED/ {print $5}')
  [[ $needed != *tobremak* ]] || fail "$binary needs $needed"
}
check "$1" lv2_descriptor
check "$2" ladspa_descriptor
echo "exports test: lv2_descriptor and ladspa_descriptor alone"
