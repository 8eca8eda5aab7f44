#!/usr/bin/env bash
# The whole suite again in a ThreadSanitizer build: the read-ahead threads
# of every run of virazap (the transcript, terminal and thread tests run it
# with its default threads) and of the in-process read-ahead test. Reports
# also go to files, so one from a child run fails the stage even when the
# test that ran it would not notice.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 4)
build=build-thread
cmake -S . -B "$build" -DVIRAZAP_WERROR=ON -DVIRAZAP_SANITIZE=thread
cmake --build "$build" -j"$jobs"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=$?
if compgen -G "$reports/*" >/dev/null; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/*
    exit 1
fi
exit $status
