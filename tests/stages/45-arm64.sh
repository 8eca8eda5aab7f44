#!/usr/bin/env bash
# The arm64 build: cross-built with Debian's g++-aarch64-linux-gnu, without
# disk images or archives; GoogleTest built for arm64 from its sources. Its platform and
# PE reader tests run under qemu-aarch64, then it scans and repairs the demo
# tree as the x86-64 build in build/ does: the same transcripts, exit
# statuses and files.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-6}

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
    if ! command -v "$tool" >/dev/null; then
        if [ "${CI:-}" = true ]; then
            echo "$tool is missing (.ci/install --tests installs it)" >&2
            exit 1
        fi
        echo "skipped: $tool is not installed (.ci/install --tests installs it)"
        exit 0
    fi
done
gtest_src=/usr/src/googletest
[ -d "$gtest_src" ] || { echo "$gtest_src is missing (libgtest-dev)" >&2; exit 1; }

[ -x build/tests/virazap-demo ] || { cmake -S . -B build -DVIRAZAP_WERROR=ON && cmake --build build -j"$jobs"; }

toolchain=$PWD/cmake/aarch64-linux-gnu.cmake
gtest=$PWD/build-arm64-gtest
if [ ! -e "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S "$gtest_src" -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$gtest/install" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$gtest/build" -j"$jobs" >/dev/null
    cmake --install "$gtest/build" >/dev/null
fi
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVIRAZAP_IMAGES=OFF -DVIRAZAP_ARCHIVES=OFF \
    -DVIRAZAP_WERROR=ON -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build build-arm64 -j"$jobs" --target virazap virazap_tests

run_arm64() { qemu-aarch64 "$@"; }  # static programs: no library root

echo "== platform, PE reader and in-process read-ahead tests under qemu-aarch64"
run_arm64 build-arm64/tests/virazap_tests --gtest_filter='Platform.*:PathPieces.*:PeRange.*:PeReader.*:Threads.NothingReadAhead*:Threads.AHelper*:Threads.HelpersNever*'

echo "== the demo tree, scanned and repaired: arm64 against x86-64"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tests/virazap-demo "$work/demo" >/dev/null
for arch in x86-64 arm64; do
    mkdir "$work/$arch"
    cp -a "$work/demo" "$work/$arch/DEMO"
    if [ $arch = arm64 ]; then vz=(run_arm64 "$PWD/build-arm64/virazap"); else vz=("$PWD/build/virazap"); fi
    for args in "" "/REPAIR"; do
        status=0
        (cd "$work/$arch" && "${vz[@]}" DEMO $args) > "$work/$arch.out${args:+-repair}" || status=$?
        echo "$status" >> "$work/$arch.status"
    done
done
cmp "$work/x86-64.status" "$work/arm64.status"
cmp "$work/x86-64.out" "$work/arm64.out"
cmp "$work/x86-64.out-repair" "$work/arm64.out-repair"
diff -r "$work/x86-64/DEMO" "$work/arm64/DEMO"
grep -q "Found strain" "$work/arm64.out" || { echo "the demo's scan found nothing" >&2; exit 1; }
echo "arm64: statuses $(tr '\n' ' ' < "$work/arm64.status")as on x86-64, transcripts and files equal"
