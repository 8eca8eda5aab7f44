#!/usr/bin/env bash
# The build's options, each in a build of its own (build-options/): disk
# images are asked for explicitly (ON without The Sleuth Kit stops the
# configure, OFF builds without it), the sanitizers' settings and the
# bench programs stay out of a normal build.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 4)
out=build-options
rm -rf "$out"
mkdir -p "$out"
fail() { echo "15-build-options: $*" >&2; exit 1; }
# The Sleuth Kit and libarchive out of sight: no pkg-config file, no system
# prefix searched.
hide_tsk=(-DCMAKE_IGNORE_PREFIX_PATH="/usr;/usr/local" -DBUILD_TESTING=OFF)

# Each library asked for and missing stops the configure with its reason;
# the other way is off, so its own check cannot come first.
if PKG_CONFIG_LIBDIR=/nonexistent cmake -S . -B "$out/on" -DVIRAZAP_IMAGES=ON -DVIRAZAP_ARCHIVES=OFF \
        "${hide_tsk[@]}" >"$out/on.log" 2>&1; then
    fail "VIRAZAP_IMAGES=ON configured without The Sleuth Kit"
fi
grep -q "VIRAZAP_IMAGES is on, but The Sleuth Kit is not there" "$out/on.log" ||
    fail "no reason given: $(cat "$out/on.log")"
if PKG_CONFIG_LIBDIR=/nonexistent cmake -S . -B "$out/archives" -DVIRAZAP_ARCHIVES=ON -DVIRAZAP_IMAGES=OFF \
        "${hide_tsk[@]}" >"$out/archives.log" 2>&1; then
    fail "VIRAZAP_ARCHIVES=ON configured without libarchive"
fi
grep -q "VIRAZAP_ARCHIVES is on, but libarchive is not there" "$out/archives.log" ||
    fail "no reason given: $(cat "$out/archives.log")"

PKG_CONFIG_LIBDIR=/nonexistent cmake -S . -B "$out/off" -DVIRAZAP_IMAGES=OFF -DVIRAZAP_ARCHIVES=OFF -DVIRAZAP_WERROR=ON \
    "${hide_tsk[@]}" >/dev/null
cmake --build "$out/off" -j"$jobs" --target virazap >/dev/null
if ldd "$out/off/virazap" | grep -q libtsk; then fail "the OFF build links The Sleuth Kit"; fi
image=$(mktemp -d)
trap 'rm -rf "$image"' EXIT
mkfs.fat -C "$image/fat.img" 1440 >/dev/null
said=$(VIRAZAP_DRIVE_T="$image/fat.img" "$out/off/virazap" 'T:\' 2>&1 >"$image/out") && fail "exit 0 for an image"
grep -q "Error : Path not found" "$image/out" || fail "no 'Path not found': $(cat "$image/out")"
[ "$said" = "Drive T: $image/fat.img: a disk image, which this build of VIRAZAP does not read" ] ||
    fail "standard error said: $said"

cmake -S . -B "$out/plain" -DVIRAZAP_WERROR=ON >/dev/null
cmake --build "$out/plain" -j"$jobs" --target virazap >/dev/null
if nm "$out/plain/virazap" | grep -q "_default_\(options\|suppressions\)"; then
    fail "the sanitizers' settings are in the product"
fi
targets=$(cmake --build "$out/plain" --target help)
if grep -q "vz-baseline\|virazap-gentree" <<<"$targets"; then
    fail "bench programs in a build that did not ask for them"
fi
cmake -S . -B "$out/plain" -DVIRAZAP_BENCH=ON >/dev/null
targets=$(cmake --build "$out/plain" --target help)
grep -q "vz-baseline" <<<"$targets" || fail "VIRAZAP_BENCH=ON gives no bench programs"
rm -rf "$out"
echo "15-build-options: passed"
