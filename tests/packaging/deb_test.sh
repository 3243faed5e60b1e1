#!/usr/bin/env bash
# deb_test.sh SOURCE_DIR VERSION CONSUMER_DIR C_COMPILER CXX_COMPILER GENERATOR
# Builds the Debian packages of VERSION from a release configuration of SOURCE_DIR in a temporary
# directory, checks their control fields and contents (dpkg-deb) and lintian's pedantic verdict (no
# error, and no warning but the one that concerns uploads to the Debian archive alone), unpacks the
# library's two into a temporary root (dpkg -x) and builds and runs the consumer program against
# that root, once through pkg-config and once through the CMake package; dpkg-shlibdeps gives a
# program linked against the library the dependency the packages promise. Last, the plugins package
# is installed by dpkg into a scratch root of its own (dpkg --root, its own database, so nothing
# touches the system or another run), its plugins are loaded from that root's /usr/lib/lv2 by
# lv2info and its LADSPA library by analyseplugin, and it is purged again.
set -euo pipefail
source_dir=$1
version=$2
consumer=$3
cc=$4
cxx=$5
generator=$6

fail() {
  echo "deb test: $*" >&2
  exit 1
}

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian pkg-config file lv2ls lv2info analyseplugin; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool not found (bash tools/setup test installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tobremak-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

deb_version=$version-1
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=usr/lib/$multiarch
runtime=$work/libtobremak1_${deb_version}_$arch.deb
development=$work/libtobremak-dev_${deb_version}_$arch.deb
plugins=$work/tobremak-plugins_${deb_version}_$arch.deb

# quiet LOG COMMAND...: runs COMMAND with its output in $work/LOG, shown only when it fails.
quiet() {
  local log=$work/$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }
}

echo "== release build and packages"
quiet configure.log cmake -S "$source_dir" -B "$work/build" -G "$generator" \
  -DCMAKE_BUILD_TYPE=Release -DTOBREMAK_BUILD_TESTS=OFF -DTOBREMAK_BUILD_EXAMPLES=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
quiet build.log cmake --build "$work/build" --parallel 4
quiet cpack.log cpack -G DEB -B "$work" --config "$work/build/CPackConfig.cmake"
[ -f "$runtime" ] && [ -f "$development" ] && [ -f "$plugins" ] \
  || { ls "$work"; fail "the three .deb files were not built"; }

# Checks match whole outputs, not `... | grep -q`: grep leaving early could fail the pipeline under
# pipefail.

# field DEB NAME: the control field NAME of DEB.
field() { dpkg-deb --field "$1" "$2"; }

echo "== control fields"
check_field() {
  local deb=$1 name=$2 want=$3 got
  got=$(field "$deb" "$name")
  [ "$got" = "$want" ] || fail "$(basename "$deb"): $name is '$got', expected '$want'"
}
libc_depends='^libc6 \(>= [0-9.]+\)'
check_field "$runtime" Package libtobremak1
check_field "$runtime" Version "$deb_version"
check_field "$runtime" Section libs
check_field "$runtime" Architecture "$arch"
check_field "$development" Package libtobremak-dev
check_field "$development" Version "$deb_version"
check_field "$development" Section libdevel
check_field "$development" Depends "libtobremak1 (= $deb_version)"
check_field "$plugins" Package tobremak-plugins
check_field "$plugins" Version "$deb_version"
check_field "$plugins" Section sound
[[ $(field "$plugins" Depends) =~ $libc_depends ]] \
  || fail "tobremak-plugins does not depend on libc6: $(field "$plugins" Depends)"
[[ $(field "$plugins" Depends) != *libtobremak1* ]] \
  || fail "tobremak-plugins depends on the shared library it carries a copy of"
[[ $(field "$runtime" Depends) =~ $libc_depends ]] \
  || fail "libtobremak1 does not depend on libc6: $(field "$runtime" Depends)"
name_address='^[^<]+ <[^@ ]+@[^> ]+>$'
for deb in "$runtime" "$development" "$plugins"; do
  [[ $(field "$deb" Maintainer) =~ $name_address ]] || fail "$(basename "$deb"): bad Maintainer"
  [ "$(field "$deb" Description | wc -l)" -ge 3 ] \
    || fail "$(basename "$deb"): the description has no long part"
done
mkdir "$work/control"
dpkg-deb --control "$runtime" "$work/control"
[ -s "$work/control/symbols" ] || fail "libtobremak1 has no symbols file"
[ "$(cat "$work/control/shlibs")" = "libtobremak 1 libtobremak1 (>= $version)" ] \
  || fail "shlibs: $(cat "$work/control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "no ldconfig trigger"
# ldconfig runs from the trigger alone: no maintainer script calls it.
for deb in "$runtime" "$development" "$plugins"; do
  mkdir "$work/scripts"
  dpkg-deb --control "$deb" "$work/scripts"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$work/scripts/$script" ] || fail "$(basename "$deb") has a $script"
  done
  rm -rf "$work/scripts"
done

echo "== contents"
# listing DEB: its entries as path or path -> target, directories left out.
listing() {
  dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); $1=$2=$3=$4=$5=""; print}' \
    | sed 's/^ *//' | sort
}
want_runtime=$(sort <<LIST
$libdir/libtobremak.so.$version
$libdir/libtobremak.so.1 -> libtobremak.so.$version
usr/share/doc/libtobremak1/changelog.Debian.gz
usr/share/doc/libtobremak1/copyright
LIST
)
want_development=$(sort <<LIST
usr/include/tobremak.h
$libdir/libtobremak.so -> libtobremak.so.1
$libdir/cmake/tobremak/tobremakConfig.cmake
$libdir/cmake/tobremak/tobremakConfigVersion.cmake
$libdir/cmake/tobremak/tobremakTargets.cmake
$libdir/cmake/tobremak/tobremakTargets-release.cmake
$libdir/pkgconfig/tobremak.pc
usr/share/doc/libtobremak-dev/changelog.Debian.gz
usr/share/doc/libtobremak-dev/copyright
LIST
)
want_plugins=$(sort <<LIST
usr/lib/ladspa/tobremak.so
usr/lib/lv2/tobremak.lv2/manifest.ttl
usr/lib/lv2/tobremak.lv2/tobremak.so
usr/lib/lv2/tobremak.lv2/tobremak.ttl
usr/share/doc/tobremak-plugins/changelog.Debian.gz
usr/share/doc/tobremak-plugins/copyright
LIST
)
[ "$(listing "$plugins")" = "$want_plugins" ] \
  || fail "tobremak-plugins holds (< expected, > held):"$'\n'"$(diff <(echo "$want_plugins") <(listing "$plugins"))"
[ "$(listing "$runtime")" = "$want_runtime" ] \
  || fail "libtobremak1 holds (< expected, > held):"$'\n'"$(diff <(echo "$want_runtime") <(listing "$runtime"))"
[ "$(listing "$development")" = "$want_development" ] \
  || fail "libtobremak-dev holds (< expected, > held):"$'\n'"$(diff <(echo "$want_development") <(listing "$development"))"

echo "== lintian (pedantic)"
# initial-upload-closes-no-bugs asks a first upload to the Debian archive to close its bug, which
# concerns the archive only.
lintian_status=0
lintian --pedantic --info --suppress-tags initial-upload-closes-no-bugs \
  "$runtime" "$development" "$plugins" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
if [ "$lintian_status" -ne 0 ] || grep -E -q '^(E|W|I|P): ' "$work/lintian.log"; then
  fail "lintian reported the lines above"
fi

echo "== unpacked into a temporary root"
root=$work/root
dpkg -x "$runtime" "$root"
dpkg -x "$development" "$root"
[[ $(file -L "$root/$libdir/libtobremak.so") == *"ELF "*" shared object"* ]] || fail "libtobremak.so is no library"
[[ $(zcat "$root/usr/share/doc/libtobremak1/changelog.Debian.gz") == "tobremak ($deb_version) "* ]] \
  || fail "the changelog's first entry is not $deb_version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/libtobremak1/copyright" || fail "the copyright file is not machine-readable"

# runs PROGRAM: PROGRAM runs and loads the library from the temporary root.
runs() {
  ldd "$1" | grep -F "libtobremak.so.1 => $root/$libdir/" >/dev/null \
    || { ldd "$1"; fail "$(basename "$1") does not load the unpacked library"; }
  "$1"
}

echo "== pkg-config leaves the system directories out"
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
[ -z "$(echo $(pkg-config --cflags tobremak))" ] || fail "--cflags gives '$(pkg-config --cflags tobremak)'"
[ "$(echo $(pkg-config --libs tobremak))" = "-ltobremak" ] || fail "--libs gives '$(pkg-config --libs tobremak)'"

echo "== consumer through pkg-config"
# The files lie under the temporary root: pkg-config puts it before every directory.
export PKG_CONFIG_SYSROOT_DIR=$root
[ "$(pkg-config --modversion tobremak)" = "$version" ] || fail "pkg-config reports another version"
# shellcheck disable=SC2046  # pkg-config's output is a list of words
"$cc" $(pkg-config --cflags tobremak) "$consumer/consumer.c" -o "$work/consumer-pc" \
  $(pkg-config --libs tobremak) -Wl,-rpath,"$(pkg-config --variable=libdir tobremak)"
runs "$work/consumer-pc"

unset PKG_CONFIG_SYSROOT_DIR

echo "== consumer through the CMake package"
quiet consumer-configure.log cmake -S "$consumer" -B "$work/consumer-build" -G "$generator" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$root/usr"
grep -F -- "from $root/$libdir/cmake/tobremak" "$work/consumer-configure.log" >/dev/null \
  || { cat "$work/consumer-configure.log"; fail "the CMake package was not found in the temporary root"; }
quiet consumer-build.log cmake --build "$work/consumer-build"
runs "$work/consumer-build/consumer"

echo "== a dependant's Depends (dpkg-shlibdeps)"
# dpkg-shlibdeps reads the shlibs and symbols of libraries in packages being built beside the
# program, laid out as debian/<package>/DEBIAN.
mkdir -p "$work/dependant/debian/libtobremak1"
cp -a "$root/usr" "$work/dependant/debian/libtobremak1/"
cp -a "$work/control" "$work/dependant/debian/libtobremak1/DEBIAN"
printf 'Source: host\n\nPackage: host\nArchitecture: any\n' >"$work/dependant/debian/control"
depends=$(cd "$work/dependant" && dpkg-shlibdeps -O "$work/consumer-pc" 2>"$work/shlibdeps.log") \
  || { cat "$work/shlibdeps.log"; fail "dpkg-shlibdeps failed"; }
[[ ", ${depends#shlibs:Depends=}, " == *", libtobremak1 (>= $version), "* ]] \
  || fail "a program using the library gets '$depends'"
echo "$depends"

echo "== the plugins package installed by dpkg into a scratch root"
scratch=$work/scratch
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status"
# The scratch root has no libc6 package of its own: the dependency is the host system's.
scratch_dpkg() { dpkg --root="$scratch" --force-depends --force-script-chrootless --log=/dev/null "$@"; }
quiet dpkg-install.log scratch_dpkg --install "$plugins"
[ "$(dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f='${db:Status-Abbrev}' tobremak-plugins)" = "ii " ] \
  || fail "tobremak-plugins is not installed in the scratch root"
export LV2_PATH=$scratch/usr/lib/lv2
mapfile -t uris < <(lv2ls | grep '^urn:tobremak:')
[ "${#uris[@]}" -eq 16 ] || fail "lv2ls finds ${#uris[@]} plugins in $LV2_PATH"
for uri in "${uris[@]}"; do
  lv2info "$uri" >"$work/lv2info.log" 2>"$work/lv2info.err" || fail "lv2info $uri failed"
  [ ! -s "$work/lv2info.err" ] || { cat "$work/lv2info.err"; fail "lv2info $uri wrote to stderr"; }
  grep -F "Binary:            file://$scratch/usr/lib/lv2/tobremak.lv2/tobremak.so" \
    "$work/lv2info.log" >/dev/null || fail "$uri is not loaded from $LV2_PATH"
done
[ "$(analyseplugin "$scratch/usr/lib/ladspa/tobremak.so" | grep -c '^Plugin Label:')" -eq 16 ] \
  || fail "analyseplugin does not find the 16 LADSPA plugins"
quiet dpkg-purge.log scratch_dpkg --purge tobremak-plugins
left=$(find "$scratch" -path "$scratch/var" -prune -o -type f -print)
[ -z "$left" ] || fail "purging left: $left"
echo "${#uris[@]} plugins loaded from the package's /usr/lib/lv2"

echo "== deb test passed"
