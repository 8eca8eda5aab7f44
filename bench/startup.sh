#!/usr/bin/env bash
# A run over an empty directory (named from its parent), which is all start-up: wall time (hyperfine)
# and peak resident memory (/usr/bin/time -v), for VIRAZAP and the
# least-work baseline, with the shared libraries each maps at start. Targets:
# at most 2 ms and 4 MiB. Needs hyperfine and GNU time. Writes
# bench/STARTUP-RESULTS.md.
#   bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
for tool in hyperfine /usr/bin/time python3; do
    command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap vz-baseline >/dev/null
vz=$src/build-bench/virazap
base=$src/build-bench/bench/vz-baseline
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"

# The directory is named from its parent, so the run lists no more than it:
# a path through a busy /tmp would list /tmp too.
cd "$work"
hyperfine -N --warmup 50 --runs 500 --export-json "$work/startup.json" \
    -n virazap "$vz empty" -n baseline "$base empty" >/dev/null
peak() {  # the median of 21 runs' peak resident set, in KiB
    for _ in $(seq 21); do
        /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
    done | sort -n | sed -n 11p
}
peak_vz=$(peak "$vz" empty)
peak_base=$(peak "$base" empty)
cd "$src"
libs_vz=$(ldd "$vz" | grep -c '=>' || true)
libs_base=$(ldd "$base" | grep -c '=>' || true)

python3 - "$work/startup.json" "$peak_vz" "$peak_base" "$libs_vz" "$libs_base" "$(git rev-parse --short HEAD)" \
    > bench/STARTUP-RESULTS.md <<'PY'
import json, sys, statistics, time, os
data = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
peak = {"virazap": int(sys.argv[2]), "baseline": int(sys.argv[3])}
libs = {"virazap": sys.argv[4], "baseline": sys.argv[5]}
print("# Start-up: a run over an empty directory\n")
print(f"Made by `bench/startup.sh` at {sys.argv[6]}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
      f"{os.cpu_count()} CPUs; median of 500 runs (hyperfine -N, 50 warm-ups), peak memory the median of 21 "
      "runs of /usr/bin/time -v.\n")
print("| program | median wall | peak resident | shared libraries |")
print("|---|---|---|---|")
for k in ("virazap", "baseline"):
    print(f"| {k} | {statistics.median(data[k]['times'])*1000:.2f} ms | {peak[k]/1024:.1f} MiB | {libs[k]} |")
print("\nTargets: at most 2 ms and 4 MiB.")
PY
cat bench/STARTUP-RESULTS.md
