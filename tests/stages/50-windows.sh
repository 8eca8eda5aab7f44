#!/usr/bin/env bash
# The Windows build: virazap.exe cross-built with mingw-w64 for x86_64 and
# i686, its platform tests run under Wine, then the end-to-end tests of the
# Linux suite run each virazap.exe under Wine on the same trees, against the
# Linux build in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}

for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix wine wineserver tmux; do
    if ! command -v "$tool" >/dev/null; then
        if [ "${CI:-}" = true ]; then
            echo "$tool is missing (.ci/install --tests installs it)" >&2
            exit 1
        fi
        echo "skipped: $tool is not installed (.ci/install --tests installs it)"
        exit 0
    fi
done

[ -x build/tests/virazap_tests ] || { cmake -S . -B build && cmake --build build -j"$jobs"; }

for arch in x86_64 i686; do
    cmake -S . -B "build-win-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" \
        -DVIRAZAP_WERROR=ON >/dev/null
    cmake --build "build-win-$arch" -j"$jobs"
done

# One Wine prefix for every run of the stage, its server kept up between
# runs (it fails only when one is up already).
export WINEPREFIX="$PWD/build-win-x86_64/wine-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the host's argument and name bytes into UTF-16 by the locale's
# charset: the tests' names are UTF-8, whatever locale the stage runs in.
export LC_ALL=C.UTF-8
wineserver -p || true
trap 'wineserver -k || true' EXIT
wineboot -i >/dev/null 2>&1

# The console tests want a console: a command line run in a terminal of
# 80 x 25 (tmux), its status returned.
in_console() {
    local dir rc
    dir=$(mktemp -d)
    tmux -S "$dir/sock" -f /dev/null new-session -d -x 80 -y 25 \
        "$1; echo \$? > '$dir/rc'; sleep 60"
    for _ in $(seq 1 600); do [ -e "$dir/rc" ] && break; sleep 0.1; done
    tmux -S "$dir/sock" capture-pane -p -S -100 | sed -e '/^$/d'
    tmux -S "$dir/sock" kill-server || true
    rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
    rm -rf "$dir"
    return "$rc"
}

for arch in x86_64 i686; do
    echo "== Windows build for $arch"
    tests="build-win-$arch/tests/win32/virazap_platform_tests.exe"
    wine "$tests" --gtest_filter=-Console.*
    in_console "wine '$PWD/$tests' '--gtest_filter=Console.*' --gtest_color=no"
    VIRAZAP_EXE="$PWD/build-win-$arch/virazap.exe" build/tests/virazap_tests \
        --gtest_filter='Twin.*:Scan.*:RealRepair.*:Combine.*:Terminal.ScreenAndScrollback*:Terminal.CtrlC*'
done
