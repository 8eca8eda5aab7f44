#!/usr/bin/env bash
# The whole suite again in an AddressSanitizer + UndefinedBehaviorSanitizer
# build; every report ends its program.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/sanitized-suite.sh build-sanitize address,undefined \
    ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
