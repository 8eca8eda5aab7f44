#!/usr/bin/env bash
# The whole suite again in an AddressSanitizer + UndefinedBehaviorSanitizer
# build. Every report ends its program; reports also go to files, so one
# from a child run of virazap fails the stage even when the test that ran
# it would not notice.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 4)
build=build-sanitize
cmake -S . -B "$build" -DVIRAZAP_WERROR=ON -DVIRAZAP_SANITIZE=address,undefined
cmake --build "$build" -j"$jobs"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=$?
if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:"
    cat "$reports"/*
    exit 1
fi
exit $status
