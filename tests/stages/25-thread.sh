#!/usr/bin/env bash
# The whole suite again in a ThreadSanitizer build: the read-ahead threads
# of every run of virazap (the transcript, terminal and thread tests run it
# with its default threads) and of the in-process read-ahead test.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/sanitized-suite.sh build-thread thread \
    TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
