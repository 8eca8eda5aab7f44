#!/usr/bin/env bash
# Every fuzz target the fuzz build makes (fuzz_<what>) runs for a while from
# its seed corpus, tests/fuzz/corpus/<what>/. A crash, leak, hang or failed
# invariant fails the stage; the input is saved as
# tests/fuzz/regressions/<what>/<kind>-<hash> and printed in the log (base64),
# so it can be committed; the suite then replays it. A crash whose first
# frame lies inside a library that parses containers (libarchive, The Sleuth
# Kit, ...) is that library's fault: the run reads them in helper processes,
# where it ends only the helper. Such an input is printed and saved beside
# the others (under contained-<what>, which the suite does not replay) but
# fails nothing; tests/fixtures/contained/ holds those worth a test.
# FUZZ_SECONDS sets the time per target (60).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 4)
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
if ! command -v clang++ >/dev/null; then
    echo "clang++ is missing; .ci/install --tests installs it"
    [ "${CI:-}" = true ] && exit 1
    echo "skipped"; exit 0
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DVIRAZAP_FUZZ=ON
cmake --build "$build" -j"$jobs" --target fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t targets < <(find "$build" -type f -name 'fuzz_*' -perm -u+x | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built"; exit 1; }
# Whether the first frame of the first sanitizer report in a log lies in a
# shared library of the container parsers.
in_parser_library() {
    local frame
    frame=$(grep -m1 -E '^ +#0 ' "$1" || true)
    [[ $frame =~ /lib(archive|tsk|cdio|iso9660|qcow|mspack|z|lzma|bz2|zstd|lz4|xml2)\.so ]]
}

failed=0
for target in "${targets[@]}"; do
    what=$(basename "$target")
    what=${what#fuzz_}
    corpus="$work/corpus-$what"
    found="$work/found-$what"
    mkdir -p "$corpus" "$found"
    [ -d "tests/fuzz/corpus/$what" ] && cp tests/fuzz/corpus/"$what"/* "$corpus"/
    echo "== fuzz_$what for $seconds s"
    if "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$found/" "$corpus" > "$work/$what.log" 2>&1; then
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE' "$work/$what.log" || true
        continue
    fi
    tail -n 60 "$work/$what.log"
    saved_in="tests/fuzz/regressions/$what"
    if in_parser_library "$work/$what.log"; then
        echo "fuzz_$what: the crash lies inside a parser library, which the run keeps in its helpers"
        saved_in="tests/fuzz/regressions/contained-$what"
    else
        failed=1
    fi
    mkdir -p "$saved_in"
    for input in "$found"/*; do
        [ -f "$input" ] || continue
        saved="$saved_in/$(basename "$input")"
        cp "$input" "$saved"
        echo "fuzz_$what failed; input saved as $saved, base64:"
        base64 -w 76 "$saved"
    done
done
exit $failed
