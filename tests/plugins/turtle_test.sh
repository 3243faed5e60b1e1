#!/usr/bin/env bash
# turtle_test.sh BUNDLE_DIR: the bundle's Turtle against the LV2 schemas (lv2_validate, no error)
# and every plugin as lilv sees it (lv2info, nothing on stderr, where lilv reports some faults
# only), all sixteen plugins present.
set -euo pipefail
bundle=$1

fail() {
  echo "turtle test: $*" >&2
  exit 1
}
for tool in lv2_validate lv2ls lv2info; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool not found (bash tools/setup test installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tobremak-turtle.XXXXXX")
trap 'rm -rf "$work"' EXIT

lv2_validate "$bundle"/*.ttl >"$work/validate.log" 2>&1 || { cat "$work/validate.log"; fail "lv2_validate failed"; }
grep -q '^Found 0 errors' "$work/validate.log" || { cat "$work/validate.log"; fail "lv2_validate found errors"; }
if grep -E '^(error|warning):' "$work/validate.log"; then
  fail "lv2_validate reported the lines above"
fi

export LV2_PATH=$(dirname "$bundle")
mapfile -t uris < <(lv2ls | grep '^urn:tobremak:')
[ "${#uris[@]}" -eq 16 ] || fail "lilv finds ${#uris[@]} plugins, expected 16: ${uris[*]}"
for uri in "${uris[@]}"; do
  lv2info "$uri" >"$work/info.log" 2>"$work/info.err" || { cat "$work/info.err"; fail "lv2info $uri failed"; }
  [ ! -s "$work/info.err" ] || { cat "$work/info.err"; fail "lv2info $uri wrote to stderr"; }
  grep -q 'Has latency:       yes' "$work/info.log" || fail "$uri reports no latency port"
done
echo "turtle test: 0 errors, ${#uris[@]} plugins load cleanly"
