#!/usr/bin/env bash
# package_install.sh PYTHON BUILD_DIR SOURCE_DIR
# Installs the Python package both documented ways and imports it from a fresh environment (no
# variables, another working directory): cmake --install into a temporary prefix that is then
# moved, and pip install --no-build-isolation into a virtual environment. Both must load the
# library they were installed with and give a working tobremak command. The package is the install
# component python, installed only when asked for.
set -euo pipefail
python=$1
build=$2
source=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tobremak-python.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package install test: $*" >&2
  exit 1
}

# check_import PYTHON SITE EXPECTED_DIR: imports tobremak with nothing but SITE added to sys.path
# (empty: the interpreter's own path), runs a filter and checks where the library came from.
check_import() {
  (cd / && env -i "$1" -c '
import sys
site, expected = sys.argv[1], sys.argv[2]
if site:
    sys.path.insert(0, site)
import os
import numpy as np
import tobremak
path = os.path.realpath(tobremak.library_path)
assert path.startswith(os.path.realpath(expected) + os.sep), (path, expected)
assert tobremak.__file__.startswith(site or expected), tobremak.__file__
with tobremak.FIRFilter.lowpass(1000.0, 11, 100.0) as lowpass:
    out = lowpass.process(np.ones(20))
    assert abs(out[-1] - sum(lowpass.coefficients)) < 1e-12
print("  imported", tobremak.__file__, "with", path)
' "$2" "$3")
}

echo "== cmake --install, then --component python, into a temporary prefix, then moved"
cmake --install "$build" --prefix "$work/stage" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
[ -z "$(find "$work/stage" -name tobremak -path '*/bin/*' -o -name '_location.py')" ] \
  || fail "cmake --install without --component python installed the package"
cmake --install "$build" --prefix "$work/stage" --component python >>"$work/install.log" \
  || { cat "$work/install.log"; exit 1; }
mv "$work/stage" "$work/prefix"
location=$(find "$work/prefix" -path '*/tobremak/_location.py')
[ -n "$location" ] || fail "cmake --install --component python left out the package"
site=$(dirname "$(dirname "$location")")
sources=$(find "$site/tobremak" -name '*.py' | wc -l)
compiled=$(find "$site/tobremak" -path '*/__pycache__/*.pyc' | wc -l)
[ "$compiled" -eq "$sources" ] \
  || fail "cmake --install --component python byte-compiled $compiled of $sources modules"
check_import "$python" "$site" "$work/prefix"
[ -x "$work/prefix/bin/tobremak" ] || fail "cmake --install left out the tobremak command"
(cd / && env -i "$work/prefix/bin/tobremak" --help >"$work/help.txt") \
  || fail "the installed tobremak command does not run"
grep -q "process" "$work/help.txt" || fail "the installed tobremak command printed no help"

echo "== pip install --no-build-isolation into a virtual environment"
# A copy of the checkout's python/ (and the top CMakeLists.txt that marks a checkout) beside a build
# tree named like the default one, so the build
# finds this build's library the way it does in a checkout, and leaves nothing in the sources.
mkdir -p "$work/checkout/build"
cp -r "$source/python" "$work/checkout/python"
cp "$source/CMakeLists.txt" "$work/checkout/"
rm -rf "$work/checkout/python/build" "$work/checkout/python/"*.egg-info
ln -s "$build" "$work/checkout/build/default"
"$python" -m venv --system-site-packages --without-pip "$work/venv"
(cd "$work/checkout" && env -u TOBREMAK_LIBRARY "$work/venv/bin/python" -m pip install \
   --no-build-isolation --no-index --no-deps --disable-pip-version-check --quiet ./python) \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
rm -rf "$work/checkout"
check_import "$work/venv/bin/python" "" "$work/venv"
[ -x "$work/venv/bin/tobremak" ] || fail "pip did not install the tobremak command"

echo "== package install test passed"
