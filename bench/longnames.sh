#!/usr/bin/env bash
# One directory of many long names that share their start, so every one
# needs a numbered alias (LONGNA~1.EXE, LONGNA~2.EXE, ...): on the host tree
# and on an ext2 image of the same directory (mke2fs -d), warm page cache.
# The cost per entry must not grow with the directory. Needs hyperfine and
# mke2fs. Writes bench/LONGNAMES-RESULTS.md.
#   bench/longnames.sh [NAMES]     default 12000
# BENCH_DIR (default /tmp/virazap-bench) holds the directory and the image.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
names=${1:-12000}
work=${BENCH_DIR:-/tmp/virazap-bench}
mkdir -p "$work"
for tool in hyperfine mke2fs python3; do
    command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap >/dev/null
vz=$src/build-bench/virazap
tree=$work/longnames$names
image=$work/longnames$names.ext2
if [ ! -d "$tree" ]; then
    mkdir -p "$tree.part/LONG"
    for ((i = 0; i < names; i++)); do
        printf 'MZ' > "$tree.part/LONG/Long name of a program $i.exe"
    done
    mv "$tree.part" "$tree"
fi
if [ ! -f "$image" ]; then
    mke2fs -q -t ext2 -N $((names + 64)) -d "$tree" "$image.part" $((names * 4 + 8192))k
    mv "$image.part" "$image"
fi

json=$work/longnames.json
VIRAZAP_DRIVE_T="$tree" VIRAZAP_DRIVE_I="$image" hyperfine -N -i --warmup 1 --runs 5 --export-json "$json" \
    -n tree "$vz T:\\" -n image "$vz I:\\"
VIRAZAP_DRIVE_T="$tree" "$vz" 'T:\' > "$work/longnames-tree.out" || true
VIRAZAP_DRIVE_I="$image" "$vz" 'I:\' > "$work/longnames-image.out" || true
same=no
cmp -s "$work/longnames-tree.out" "$work/longnames-image.out" && same=yes

python3 - "$json" "$names" "$same" "$(git rev-parse --short HEAD)" > bench/LONGNAMES-RESULTS.md <<'PY'
import json, sys, statistics, time, os
data = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) for r in data}
n = int(sys.argv[2])
print("# A directory of long names with a common start\n")
print(f"Made by `bench/longnames.sh {n}` at {sys.argv[4]}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
      f"{os.cpu_count()} CPUs, warm page cache, median of 5 runs (hyperfine -N, 1 warm-up).\n")
print(f"One directory of {n} files named `Long name of a program N.exe`; the image holds the "
      "same directory (mke2fs -t ext2 -d).\n")
print("| way | median wall | per entry |")
print("|---|---|---|")
for k in ("tree", "image"):
    print(f"| {k} | {med[k]*1000:.0f} ms | {med[k]/n*1e6:.1f} us |")
print(f"\nSame transcript on both ways: {sys.argv[3]}.")
PY
cat bench/LONGNAMES-RESULTS.md
