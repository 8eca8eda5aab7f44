#!/usr/bin/env bash
# /ARCHIVES on a tree without containers against the same run without it
# (at most 1.05 times), and a collection of 1,000 ZIP files holding 20,000
# members against the same members on the host tree and against clamscan
# on the same collection (when installed). Warm page cache. Needs
# hyperfine and zip. Writes bench/ARCHIVE-RESULTS.md.
#   bench/archives.sh [FILES]    files of the tree without containers, default 100000
# BENCH_DIR (default /tmp/virazap-bench) holds the trees.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
files=${1:-100000}
work=${BENCH_DIR:-/tmp/virazap-bench}
mkdir -p "$work"
for tool in hyperfine zip python3; do
    command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap virazap-gentree >/dev/null
vz=$src/build-bench/virazap
gen=$src/build-bench/bench/virazap-gentree

# A tree without containers.
plain=$work/tree$files
[ -d "$plain" ] || "$gen" "$plain" "$files" > "$plain.txt"
# 20,000 members in 1,000 directories of 20, and each directory as a ZIP.
members=$work/members20000
zips=$work/zips1000
if [ ! -d "$zips" ]; then
    rm -rf "$members" "$zips.part"
    "$gen" "$members.all" 20000 > "$members.txt"
    mkdir -p "$members" "$zips.part"
    i=0
    find "$members.all" -type f | sort | split -l 20 - "$work/batch."
    for batch in "$work"/batch.*; do
        i=$((i + 1))
        name=$(printf 'Z%04d' $i)
        mkdir "$members/$name"
        n=0
        while read -r f; do
            n=$((n + 1))
            cp "$f" "$members/$name/$(printf 'F%02d' $n)$(basename "$f" | grep -o '\.[^.]*$' || true)"
        done < "$batch"
        (cd "$members/$name" && zip -q -X "$zips.part/$name.ZIP" $(ls))
        rm "$batch"
    done
    rm -rf "$members.all"
    mv "$zips.part" "$zips"
fi

# The pair on the tree without containers runs alternately, 21 times each,
# so a load that comes and goes on a shared machine weighs on both alike.
pair=$work/pair.json
python3 - "$vz" "$plain" > "$pair" <<'PY'
import json, subprocess, sys, time
vz, tree = sys.argv[1], sys.argv[2]
times = {"plain": [], "plain-archives": []}
for run in range(22):
    for name, extra in (("plain", []), ("plain-archives", ["/ARCHIVES"])):
        start = time.perf_counter()
        subprocess.run([vz, tree] + extra, stdout=subprocess.DEVNULL)
        if run: times[name].append(time.perf_counter() - start)  # the first round warms up
json.dump(times, sys.stdout)
PY
json=$work/archives.json
cmds=(-n zips-archives "$vz $zips /ARCHIVES" -n members "$vz $members")
if command -v clamscan >/dev/null; then
    cmds+=(-n clamscan "clamscan -r -d $src/bench/cih.ndb --infected --no-summary $zips")
fi
hyperfine -i --style basic --warmup 1 --runs 5 --export-json "$json" "${cmds[@]}" >/dev/null
"$vz" "$zips" /ARCHIVES > "$work/zips.out" || true
"$vz" "$members" > "$work/members.out" || true
found_zips=$(grep -c 'Found strain' "$work/zips.out" || true)
found_members=$(grep -c 'Found strain' "$work/members.out" || true)
found_clam=none
if command -v clamscan >/dev/null; then
    found_clam=$(clamscan -r -d "$src/bench/cih.ndb" --infected --no-summary "$zips" | grep -c FOUND || true)
fi
rss=$( (/usr/bin/time -f %M "$vz" "$zips" /ARCHIVES 2>&1 >/dev/null || true) | tail -1)

python3 - "$json" "$files" "$found_zips" "$found_members" "$found_clam" "$rss" "$pair" > bench/ARCHIVE-RESULTS.md <<'PY'
import json, sys, statistics, time, os
data = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) for r in data}
for name, times in json.load(open(sys.argv[7])).items():
    med[name] = statistics.median(times)
print("# /ARCHIVES\n")
print(f"Made by `bench/archives.sh {sys.argv[2]}`, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
      f"{os.cpu_count()} CPUs (shared with other work), warm page cache; medians of 21 alternating runs for the "
      f"tree without containers, of 5 runs (hyperfine, 1 warm-up) for the rest.\n")
print("| run | median s |")
print("|---|---|")
for name, t in med.items():
    print(f"| {name} | {t:.3f} |")
print()
print(f"- A tree of {sys.argv[2]} files without containers: /ARCHIVES costs "
      f"{med['plain-archives'] / med['plain']:.3f} times the run without it (goal: at most 1.05).")
print(f"- 1,000 ZIP files of 20 members each: {med['zips-archives'] / med['members']:.2f} times the same "
      f"20,000 members on the host tree" +
      (f", {med['clamscan'] / med['zips-archives']:.2f} times faster than clamscan with the same two signatures."
       if 'clamscan' in med else "; clamscan was not installed."))
print(f"- Finds: {sys.argv[3]} inside the ZIPs, {sys.argv[4]} on the host tree, clamscan {sys.argv[5]}.")
print(f"- Peak memory of the run over the ZIPs: {int(sys.argv[6]) / 1024:.1f} MiB.")
PY
cat bench/ARCHIVE-RESULTS.md
