#!/usr/bin/env bash
# The Debian package: built by CPack in a build of its own, its metadata
# checked, lintian finds no error, unpacked into a scratch root; the
# installed program must scan the demo tree as the build's own does, and the
# manual page must render without a warning. cmake --install is checked too,
# and README's Install section must name every package the build needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 4)
build=build-package

for tool in dpkg-deb dpkg-shlibdeps file groff gzip lintian; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing; .ci/install --tests installs it"
        [ "${CI:-}" = true ] && exit 1
        echo "skipped"; exit 0
    fi
done
fail() { echo "FAIL: $*"; exit 1; }

warnings=$(groff -man -ww -z doc/virazap.1 2>&1)
[ -z "$warnings" ] || fail "groff warns about doc/virazap.1: $warnings"

# README's Install section names what .ci/packages/build.txt installs.
install_section=$(sed -n '/^## Install$/,/^## /p' README.md)
for package in $(grep -v '^#' .ci/packages/build.txt); do
    grep -qF "\`$package\`" <<<"$install_section" || fail "README's Install section does not name $package"
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVIRAZAP_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
rm -f "$build"/virazap_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/virazap_*.deb)
dpkg-deb -I "$deb"

version=$(sed -n 's/^project(virazap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -q "^\.TH VIRAZAP 1 .* \"virazap $version\"" doc/virazap.1 || fail "doc/virazap.1 is not for version $version"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = virazap ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
field Depends | grep -q 'libc6 (>= ' || fail "Depends, from dpkg-shlibdeps, lacks libc6: $(field Depends)"
# ARJ archives are read through the arj program: recommended, not required.
field Recommends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -qx arj || fail "Recommends lacks arj: $(field Recommends)"
changelog_version=$(sed -n '1s/^virazap (\([^)]*\)).*/\1/p' doc/debian/changelog)
[ "$changelog_version" = "$version" ] || fail "doc/debian/changelog's last entry is $changelog_version, not $version"
lintian_status=0
lintian --fail-on error "$deb" || lintian_status=$?
[ $lintian_status = 0 ] || fail "lintian finds errors in $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
installed=$scratch/root/usr/bin/virazap
[ -x "$installed" ] || fail "no usr/bin/virazap in the package"
page=$scratch/root/usr/share/man/man1/virazap.1.gz
[ -f "$page" ] || fail "no usr/share/man/man1/virazap.1.gz in the package"
for f in copyright changelog.gz; do
    [ -f "$scratch/root/usr/share/doc/virazap/$f" ] || fail "no usr/share/doc/virazap/$f in the package"
done
grep -q '^License: Expat$' "$scratch/root/usr/share/doc/virazap/copyright" || fail "the copyright file names no MIT (Expat) licence"
cmp <(sed -n '/^Permission/,$p' LICENSE) <(sed -n '/^ Permission/,$s/^ \.\?//p' "$scratch/root/usr/share/doc/virazap/copyright") ||
    fail "the copyright file's licence text is not LICENSE's"
warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff warns about the installed page: $warnings"
gzip -dc "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null | grep -q 'EXIT STATUS' || fail "the page does not render"
[ "$("$installed" --version)" = "virazap $version" ] || fail "--version: $("$installed" --version)"

# Every library the program names, linked or opened when first needed (the
# latter dpkg-shlibdeps cannot see), comes from a package it depends on.
depends=$(field Depends)
for soname in $(grep -ao 'lib[A-Za-z0-9_+-]*\.so\.[0-9][0-9.]*' "$installed" | sort -u); do
    owners=$(dpkg-query -S "*/$soname" 2>/dev/null | sed 's/[:,].*//' | sort -u)
    [ -n "$owners" ] || fail "no installed package holds $soname"
    found=
    for p in $owners; do
        echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | grep -qx "$p" && found=$p
    done
    [ -n "$found" ] || fail "Depends names no package that holds $soname ($owners): $depends"
done

# The installed program on the demo tree, against the build's own.
[ -x build/virazap ] && [ -x build/tests/virazap-demo ] || cmake --build build -j"$jobs" --target virazap virazap-demo
build/tests/virazap-demo "$scratch/demo" >/dev/null
status=0
(cd "$scratch" && "$installed" demo) >"$scratch/installed.log" || status=$?
[ $status = 1 ] || fail "the installed program exits with $status on the demo tree, not 1"
(cd "$scratch" && "$here/build/virazap" demo) >"$scratch/built.log" || true
cmp "$scratch/installed.log" "$scratch/built.log" || fail "the installed program's transcript differs"
grep -q '^4 files were found infected\.$' "$scratch/installed.log" || fail "$(cat "$scratch/installed.log")"

# cmake --install puts the same files under any prefix.
DESTDIR=$scratch/destdir cmake --install "$build" --prefix /usr/local >/dev/null
for f in bin/virazap share/man/man1/virazap.1.gz share/doc/virazap/copyright share/doc/virazap/changelog.gz; do
    [ -f "$scratch/destdir/usr/local/$f" ] || fail "cmake --install put no $f"
done
echo "package $(basename "$deb") checked"
