#!/usr/bin/env bash
# setup_test.sh SETUP: runs tools/setup against stand-ins for dpkg-query, apt-get and id, so a fresh
# machine's behaviour shows without touching this one's packages: only the missing packages of a
# profile are installed, after one `apt-get update`; nothing runs and nothing prints when none is
# missing; without root the exact install line is printed and nothing is installed.
set -euo pipefail
setup=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/tobremak-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin"

# dpkg-query -W -f=FORMAT PACKAGE...: "name ii " for the packages listed in $work/installed, an error
# for the others, as dpkg-query reports packages it has never seen.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
status=0
for argument in "$@"; do
  case $argument in -*) continue ;; esac
  if grep -qx -- "$argument" "$STUB_DIR/installed"; then
    echo "$argument ii "
  else
    echo "dpkg-query: no packages found matching $argument" >&2
    status=1
  fi
done
exit "$status"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$STUB_DIR/apt-get.log"
STUB
cat >"$work/bin/id" <<'STUB'
#!/usr/bin/env bash
echo "$STUB_UID"
STUB
chmod 755 "$work/bin"/*

fail() {
  echo "setup test: $*" >&2
  exit 1
}

# Every package of every profile: the ci profile holds the others.
mapfile -t every < <(bash "$setup" --list ci)
[ "$(bash "$setup" --list demo)" = $'cmake\ng++\nmake' ] || fail "the demo profile is not cmake, g++, make"

# run UID PROFILE [MISSING...]: tools/setup with every package installed but MISSING; its stdout,
# stderr, exit status and apt-get calls are left in $work.
run() {
  local uid=$1 profile=$2
  shift 2
  printf '%s\n' "${every[@]}" | grep -vxF -f <(printf '%s\n' "$@" zzz-none) >"$work/installed" || true
  rm -f "$work/apt-get.log"
  touch "$work/apt-get.log"
  status=0
  STUB_DIR=$work STUB_UID=$uid PATH="$work/bin:$PATH" bash "$setup" "$profile" \
    >"$work/out" 2>"$work/err" || status=$?
}

echo "== nothing missing: silent, no apt-get"
for profile in demo test ci; do
  run 0 "$profile"
  [ "$status" -eq 0 ] || fail "$profile: exit $status with nothing missing"
  [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "$profile printed with nothing missing: $(cat "$work/out" "$work/err")"
  [ ! -s "$work/apt-get.log" ] || fail "$profile ran apt-get with nothing missing: $(cat "$work/apt-get.log")"
done

echo "== only the profile's missing packages, after one update"
# Each case: profile, then the missing packages; the expected install is those of the profile.
cases=(
  "demo | g++ valgrind python3-numpy | g++"
  "demo | valgrind libgtest-dev | "
  "test | cmake python3-scipy python3-pytest lintian clang | cmake python3-scipy python3-pytest lintian"
  "ci | make sox hyperfine libclang-rt-14-dev | make sox libclang-rt-14-dev hyperfine"
)
for case in "${cases[@]}"; do
  IFS='|' read -r profile missing expected <<<"$case"
  read -r profile <<<"$profile"
  read -ra missing <<<"$missing"
  read -ra expected <<<"$expected"
  run 0 "$profile" "${missing[@]}"
  [ "$status" -eq 0 ] || fail "$profile: exit $status: $(cat "$work/err")"
  if [ "${#expected[@]}" -eq 0 ]; then
    [ ! -s "$work/apt-get.log" ] && [ ! -s "$work/out" ] \
      || fail "$profile installed what it does not need: $(cat "$work/apt-get.log")"
    continue
  fi
  want=$(printf '%s\n' "-o DPkg::Lock::Timeout=600 update -qq [DEBIAN_FRONTEND=noninteractive]" \
    "-o DPkg::Lock::Timeout=600 install -y -qq ${expected[*]} [DEBIAN_FRONTEND=noninteractive]")
  [ "$(cat "$work/apt-get.log")" = "$want" ] \
    || fail "$profile with ${missing[*]} missing ran apt-get as:"$'\n'"$(cat "$work/apt-get.log")"
  grep -qxF "tools/setup: installing ${expected[*]}" "$work/out" \
    || fail "$profile did not say what it installs: $(cat "$work/out")"
done

echo "== not root: the install line to run, non-zero exit, no apt-get"
run 1000 test python3-numpy file
[ "$status" -ne 0 ] || fail "a user without root got exit 0"
grep -qxF "  apt-get update && apt-get install -y python3-numpy file" "$work/err" \
  || fail "no exact install line for a user without root: $(cat "$work/err")"
[ ! -s "$work/apt-get.log" ] || fail "apt-get ran without root"

echo "== unknown profile"
run 0 tests
[ "$status" -eq 2 ] && grep -q "unknown profile 'tests'" "$work/err" || fail "an unknown profile gave exit $status"

# As a real unprivileged user (the stand-in id left out), when this test itself runs as root.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  echo "== as the user nobody"
  rm "$work/bin/id"
  printf '%s\n' "${every[@]}" | grep -vx make >"$work/installed"
  rm -f "$work/apt-get.log"
  cp "$setup" "$work/setup"
  chmod 644 "$work/setup" "$work/installed"
  status=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups env STUB_DIR="$work" PATH="$work/bin:$PATH" \
    bash "$work/setup" demo >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] || fail "nobody got exit $status: $(cat "$work/err")"
  grep -qxF "  apt-get update && apt-get install -y make" "$work/err" \
    || fail "nobody was not told the install line: $(cat "$work/err")"
  [ ! -e "$work/apt-get.log" ] || fail "apt-get ran as nobody"
fi

echo "== setup test passed"
