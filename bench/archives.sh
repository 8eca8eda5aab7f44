#!/usr/bin/env bash
# /ARCHIVES, warm page cache, with members that are programs (the scan reads
# their headers and the entry region):
# - a tree without containers, with /ARCHIVES and without (at most 1.05);
# - 1,000 ZIP files of 16 programs each against the same 16,000 programs on
#   the host tree (at most 10 times) and against clamscan on the same ZIPs
#   with the same two signatures (at least 5 times faster), when installed;
# - the 16,000 programs in one .tar.gz against `gzip -dc` of it (at most 1.3);
# - a 20,000-file FAT32 image mapped as a drive, and the tree without
#   containers, against a build given as BENCH_BEFORE (the program of an
#   earlier commit: at most 1.3 times its time), when given.
# Needs hyperfine, zip, tar, gzip, mkfs.fat and mtools. Writes
# bench/ARCHIVE-RESULTS.md.
#   BENCH_BEFORE=/path/to/virazap bench/archives.sh [FILES]
#     FILES: of the tree without containers, default 100000
# BENCH_DIR (default /tmp/virazap-bench) holds the trees.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
files=${1:-100000}
work=${BENCH_DIR:-/tmp/virazap-bench}
before=${BENCH_BEFORE:-}
mkdir -p "$work"
for tool in hyperfine zip tar gzip mkfs.fat mcopy python3; do
    command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap virazap-gentree >/dev/null
vz=$src/build-bench/virazap
gen=$src/build-bench/bench/virazap-gentree

# A tree without containers.
plain=$work/tree$files
[ -d "$plain" ] || "$gen" "$plain" "$files" > "$plain.txt"

# 16,000 programs (the PE files of a generated tree, in order), in 1,000
# directories of 16, each directory also as a ZIP; all of them in one .tar.gz.
programs=$work/programs16000
zips=$work/programzips1000
targz=$work/programtgz
if [ ! -d "$targz" ]; then
    rm -rf "$programs" "$zips" "$work/pool" "$targz.part"
    "$gen" "$work/pool" 45000 > /dev/null
    python3 - "$work/pool" "$programs" "$zips" <<'PY'
import os, shutil, subprocess, sys
pool, programs, zips = sys.argv[1:]
found = []
for root, dirs, names in os.walk(pool):
    dirs.sort()
    for name in sorted(names):
        path = os.path.join(root, name)
        with open(path, 'rb') as f:
            if f.read(2) == b'MZ':
                found.append(path)
if len(found) < 16000:
    sys.exit(f"bench: only {len(found)} programs in the pool")
os.makedirs(zips)
for i in range(1000):
    d = os.path.join(programs, 'P%04d' % (i + 1))
    os.makedirs(d)
    for k in range(16):
        shutil.copy(found[i * 16 + k], os.path.join(d, 'F%02d.EXE' % (k + 1)))
    subprocess.run(['zip', '-q', '-X', os.path.join(zips, 'P%04d.ZIP' % (i + 1))] + sorted(os.listdir(d)),
                   cwd=d, check=True)
PY
    rm -rf "$work/pool"
    mkdir -p "$targz.part"
    tar -czf "$targz.part/PROGRAMS.TGZ" -C "$programs" .
    mv "$targz.part" "$targz"
fi

# A FAT32 image of 20,000 files, as bench/image.sh makes it.
imgtree=$work/imgtree20000
image=$work/fat32-20000.img
[ -d "$imgtree" ] || "$gen" "$imgtree" 20000 > "$imgtree.txt"
if [ ! -f "$image" ]; then
    kib=$(find "$imgtree" -type f -printf '%s\n' | awk '{k += int(($1 + 4095) / 4096) * 4} END {print int(k * 1.5) + 65536}')
    dirs=$(find "$imgtree" -type d | wc -l)
    kib=$((kib + dirs * 8))
    mkfs.fat -C -F 32 -s 8 "$image.part" "$kib" >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image.part" "$imgtree"/* ::/
    mv "$image.part" "$image"
fi

# The pair on the tree without containers runs alternately, 21 times each,
# so a load that comes and goes on a shared machine weighs on both alike.
pair=$work/pair.json
python3 - "$vz" "$plain" "$before" > "$pair" <<'PY'
import json, subprocess, sys, time
vz, tree, before = sys.argv[1], sys.argv[2], sys.argv[3]
runs = [("plain", [vz, tree]), ("plain-archives", [vz, tree, "/ARCHIVES"])]
if before:
    runs.append(("plain-archives-before", [before, tree, "/ARCHIVES"]))
times = {name: [] for name, _ in runs}
for run in range(22):
    for name, argv in runs:
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL)
        if run: times[name].append(time.perf_counter() - start)  # the first round warms up
json.dump(times, sys.stdout)
PY
json=$work/archives.json
cmds=(-n zips-archives "$vz $zips /ARCHIVES" -n programs "$vz $programs"
      -n targz-archives "$vz $targz /ARCHIVES" -n gzip-dc "gzip -dc $targz/PROGRAMS.TGZ")
if [ -n "$before" ]; then
    cmds+=(-n zips-archives-before "$before $zips /ARCHIVES" -n targz-archives-before "$before $targz /ARCHIVES")
fi
if command -v clamscan >/dev/null; then
    cmds+=(-n clamscan "clamscan -r -d $src/bench/cih.ndb --infected --no-summary $zips")
fi
hyperfine -N -i --style basic --warmup 1 --runs 5 --export-json "$json" "${cmds[@]}" >/dev/null
drive=$work/drive.json
dcmds=(-n fat32-drive "$vz I:\\")
[ -n "$before" ] && dcmds+=(-n fat32-drive-before "$before I:\\")
VIRAZAP_DRIVE_I="$image" hyperfine -N -i --style basic --warmup 2 --runs 10 --export-json "$drive" "${dcmds[@]}" >/dev/null

"$vz" "$zips" /ARCHIVES > "$work/zips.out" || true
"$vz" "$programs" > "$work/programs.out" || true
"$vz" "$targz" /ARCHIVES > "$work/targz.out" || true
found_zips=$(grep -c 'Found strain' "$work/zips.out" || true)
found_programs=$(grep -c 'Found strain' "$work/programs.out" || true)
found_targz=$(grep -c 'Found strain' "$work/targz.out" || true)
found_clam=none
if command -v clamscan >/dev/null; then
    found_clam=$(clamscan -r -d "$src/bench/cih.ndb" --infected --no-summary "$zips" | grep -c FOUND || true)
fi
rss=$( (/usr/bin/time -f %M "$vz" "$zips" /ARCHIVES 2>&1 >/dev/null || true) | tail -1)

python3 - "$json" "$files" "$found_zips" "$found_programs" "$found_targz" "$found_clam" "$rss" "$pair" "$drive" \
    "$before" > bench/ARCHIVE-RESULTS.md <<'PY'
import json, sys, statistics, time, os
med = {}
for f in (sys.argv[1], sys.argv[9]):
    for r in json.load(open(f))["results"]:
        med[r["command"]] = statistics.median(r["times"])
for name, times in json.load(open(sys.argv[8])).items():
    med[name] = statistics.median(times)
before = sys.argv[10]
print("# /ARCHIVES\n")
print(f"Made by `bench/archives.sh {sys.argv[2]}`" + (" with BENCH_BEFORE" if before else "") +
      f", {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} CPUs (shared with other work), "
      f"warm page cache; medians of 21 alternating runs for the tree without containers, of 10 runs "
      f"(hyperfine, 2 warm-ups) for the FAT32 drive, of 5 runs (hyperfine, 1 warm-up) for the rest.\n")
print("| run | median s |")
print("|---|---|")
for name, t in med.items():
    print(f"| {name} | {t:.3f} |")
print()
print(f"- A tree of {sys.argv[2]} files without containers: /ARCHIVES costs "
      f"{med['plain-archives'] / med['plain']:.3f} times the run without it (goal: at most 1.05)" +
      (f"; {med['plain-archives'] / med['plain-archives-before']:.3f} times the earlier build with /ARCHIVES."
       if 'plain-archives-before' in med else "."))
print(f"- 1,000 ZIP files of 16 programs each: {med['zips-archives'] / med['programs']:.2f} times the same "
      f"16,000 programs on the host tree (goal: at most 10)" +
      (f", {med['clamscan'] / med['zips-archives']:.2f} times faster than clamscan with the same two signatures "
       f"(goal: at least 5)." if 'clamscan' in med else "; clamscan was not installed."))
if 'zips-archives-before' in med:
    print(f"- The same ZIPs with the earlier build: {med['zips-archives-before']:.3f} s, "
          f"{med['zips-archives-before'] / med['programs']:.2f} times the programs on the host tree.")
print(f"- The 16,000 programs in one .tar.gz: {med['targz-archives'] / med['gzip-dc']:.2f} times `gzip -dc` "
      f"of it (goal: at most 1.3)" +
      (f"; the earlier build {med['targz-archives-before'] / med['gzip-dc']:.2f} times."
       if 'targz-archives-before' in med else "."))
if 'fat32-drive-before' in med:
    print(f"- A FAT32 image of 20,000 files mapped as a drive: {med['fat32-drive'] / med['fat32-drive-before']:.2f} "
          f"times the earlier build (goal: at most 1.3).")
print(f"- Finds: {sys.argv[3]} inside the ZIPs, {sys.argv[4]} among the programs on the host tree, "
      f"{sys.argv[5]} in the .tar.gz, clamscan {sys.argv[6]}.")
print(f"- Peak memory of the run over the ZIPs: {int(sys.argv[7]) / 1024:.1f} MiB.")
PY
cat bench/ARCHIVE-RESULTS.md
