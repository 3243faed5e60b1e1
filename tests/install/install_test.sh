#!/usr/bin/env bash
# install_test.sh BUILD_DIR CONSUMER_DIR LIBDIR C_COMPILER GENERATOR [SANITIZE]
# Installs the built tree into a fresh temporary prefix, moves the installation elsewhere (both
# package files must find it from where they lie), then builds and runs the consumer program twice,
# once through the CMake package and once through pkg-config.
set -euo pipefail
build=$1
consumer=$2
libdir=$3
cc=$4
generator=$5
sanitize=${6:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/tobremak-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

sanitize_flags=()
if [ -n "$sanitize" ]; then
  sanitize_flags=("-fsanitize=$sanitize")
fi

fail() {
  echo "install test: $*" >&2
  exit 1
}

echo "== install into a temporary prefix"
cmake --install "$build" --prefix "$work/stage" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
mv "$work/stage" "$work/prefix"
prefix=$work/prefix

echo "== installed layout"
[ -f "$prefix/include/tobremak.h" ] || fail "header missing"
[ -f "$prefix/$libdir/libtobremak.so.1.0.0" ] && [ ! -L "$prefix/$libdir/libtobremak.so.1.0.0" ] \
  || fail "libtobremak.so.1.0.0 missing or not a file"
[ "$(readlink "$prefix/$libdir/libtobremak.so.1")" = libtobremak.so.1.0.0 ] \
  || fail "libtobremak.so.1 does not point to libtobremak.so.1.0.0"
[ "$(readlink "$prefix/$libdir/libtobremak.so")" = libtobremak.so.1 ] \
  || fail "libtobremak.so does not point to libtobremak.so.1"
for file in tobremakConfig.cmake tobremakConfigVersion.cmake tobremakTargets.cmake; do
  [ -f "$prefix/$libdir/cmake/tobremak/$file" ] || fail "$file missing"
done
[ -f "$prefix/$libdir/pkgconfig/tobremak.pc" ] || fail "tobremak.pc missing"
# The plugins, when built: the LV2 bundle and the LADSPA library under <prefix>/lib, whatever the
# library directory, found there by lilv.
if [ -d "$build/lv2/tobremak.lv2" ]; then
  for file in lib/lv2/tobremak.lv2/tobremak.so lib/lv2/tobremak.lv2/manifest.ttl \
    lib/lv2/tobremak.lv2/tobremak.ttl lib/ladspa/tobremak.so; do
    [ -f "$prefix/$file" ] || fail "$file missing"
  done
  if command -v lv2ls >/dev/null 2>&1; then
    [ "$(LV2_PATH=$prefix/lib/lv2 lv2ls | grep -c '^urn:tobremak:')" -eq 16 ] \
      || fail "lilv does not find the 16 plugins in $prefix/lib/lv2"
  fi
fi
stray=$(find "$prefix" -name '*.a' -o -name '*.o' -o -name '*_test*' -o -name 'tobremak-demo')
[ -z "$stray" ] || fail "installed what is not meant for users: $stray"

echo "== consumer through the CMake package"
cmake -S "$consumer" -B "$work/cmake-build" -G "$generator" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="${sanitize_flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${sanitize_flags[*]}" \
  >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
grep -F -- "from $prefix/" "$work/configure.log" >/dev/null \
  || { cat "$work/configure.log"; fail "the CMake package was not found in the temporary prefix"; }
cmake --build "$work/cmake-build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/cmake-build/consumer"

echo "== consumer through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion tobremak)" = 1.0.0 ] || fail "pkg-config reports another version"
pc_libdir=$(pkg-config --variable=libdir tobremak)
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$prefix/$libdir" && pwd -P)" ] \
  || fail "pkg-config's libdir $pc_libdir is not the installed one"
# shellcheck disable=SC2046  # pkg-config's output is a list of words
"$cc" "${sanitize_flags[@]}" $(pkg-config --cflags tobremak) "$consumer/consumer.c" \
  -o "$work/consumer-pc" $(pkg-config --libs tobremak) -Wl,-rpath,"$pc_libdir"
"$work/consumer-pc"

echo "== install test passed"
