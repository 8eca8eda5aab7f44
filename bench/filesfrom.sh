#!/usr/bin/env bash
# --files-from against a walk of the same files, warm page cache: 100
# directories of 1,000 names (half long, half 8.3) and the bench's mixed tree
# of 100,000 files, each listed as find lists it and in a shuffled order.
# The target: a list costs at most twice the walk. Needs hyperfine and GNU
# shuf. Writes bench/FILESFROM-RESULTS.md.
#   bench/filesfrom.sh [DIRS [NAMES]]     default 100 1000
# BENCH_DIR (default /tmp/virazap-bench) holds the trees and lists.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
dirs=${1:-100}
names=${2:-1000}
work=${BENCH_DIR:-/tmp/virazap-bench}
mkdir -p "$work"
for tool in hyperfine shuf python3; do
    command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap virazap-gentree >/dev/null
vz=$src/build-bench/virazap
gen=$src/build-bench/bench/virazap-gentree
flat=flat${dirs}x$names
if [ ! -d "$work/$flat" ]; then
    mkdir -p "$work/$flat.part"
    for ((i = 0; i < dirs; i++)); do
        "$gen" --flat "$work/$flat.part/D$(printf %04d $i)" $((names / 2)) $((names - names / 2))
    done
    mv "$work/$flat.part" "$work/$flat"
fi
[ -d "$work/tree100000" ] || "$gen" "$work/tree100000" 100000 > "$work/tree100000.txt"
cd "$work"
for t in $flat tree100000; do
    find $t -type f > $t.list
    # The same shuffle every time: its source of randomness is fixed.
    shuf --random-source=<(yes) $t.list > $t.shuffled
done

json=$work/filesfrom.json
cmds=()
for t in $flat tree100000; do
    for threads in 1 default; do
        env=""
        [ $threads = 1 ] && env="VIRAZAP_THREADS=1 "
        cmds+=(-n "$t walk threads=$threads" "${env}$vz $t > $work/out.txt"
               -n "$t list threads=$threads" "${env}$vz --files-from=$t.list > $work/out.txt"
               -n "$t shuffled threads=$threads" "${env}$vz --files-from=$t.shuffled > $work/out.txt")
    done
done
hyperfine -i --style basic --warmup 1 --runs 5 --export-json "$json" "${cmds[@]}" >/dev/null
count() { wc -l < "$1"; }

cd "$src"
python3 - "$json" "$dirs" "$names" "$flat" "$(git rev-parse --short HEAD)" \
    "$(count "$work/$flat.list")" "$(count "$work/tree100000.list")" > bench/FILESFROM-RESULTS.md <<'PY'
import json, os, statistics, sys, time
data = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) for r in data}
dirs, names, flat, commit, nflat, ntree = sys.argv[2:8]
print("# --files-from against the walk\n")
print(f"Made by `bench/filesfrom.sh {dirs} {names}` at {commit}, "
      f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} CPUs, warm page cache, "
      "median of 5 runs (hyperfine, 1 warm-up). Target: a list costs at most 2 times the walk.\n")
print(f"`{flat}`: {dirs} directories of {names} names, half long, half 8.3 ({nflat} files); "
      f"`tree100000`: the bench's mixed tree ({ntree} files in 2,500 directories). "
      "\"list\" is the files as `find` lists them, \"shuffled\" the same names in a fixed random order.\n")
print("| tree | threads | walk | list | list / walk | shuffled | shuffled / walk |")
print("|---|---|---|---|---|---|---|")
missed = []
for t in (flat, "tree100000"):
    for threads in ("1", "default"):
        w = med[f"{t} walk threads={threads}"]
        l = med[f"{t} list threads={threads}"]
        s = med[f"{t} shuffled threads={threads}"]
        if l > 2 * w:
            missed.append(f"{t}, threads={threads}")
        print(f"| {t} | {threads} | {w*1000:.0f} ms | {l*1000:.0f} ms | {l/w:.2f} | {s*1000:.0f} ms | {s/w:.2f} |")
print("\nTarget met for the lists as find gives them: " +
      ("yes." if not missed else "NO, for " + "; ".join(missed) + "."))
print("\nThe read-ahead's threads open and read the names a list gives next in the directory at hand, "
      "as they do a walk's next files; a shuffled list changes directory at almost every name, so its "
      "files are read by the run's own thread, and only its listings are shared (each directory is listed once).")
PY
cat bench/FILESFROM-RESULTS.md
