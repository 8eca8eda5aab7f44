#!/usr/bin/env bash
# The whole suite in a build of its own with the sanitizers given:
#   tests/sanitized-suite.sh BUILD-DIR SANITIZERS NAME_OPTIONS=... [...]
# Each NAME_OPTIONS is exported with a log_path added, so a report from a
# child run of virazap fails the suite even when the test that ran it would
# not notice.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 sanitizers=$2
shift 2
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B "$build" -DVIRAZAP_WERROR=ON -DVIRAZAP_SANITIZE="$sanitizers"
cmake --build "$build" -j"$jobs"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
for setting in "$@"; do
    name=${setting%%=*}
    export "$setting:log_path=$reports/${name%_OPTIONS}"
done
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=$?
if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:"
    cat "$reports"/*
    exit 1
fi
exit $status
