#!/usr/bin/env bash
# Scanning a raw FAT32 image against scanning the same files on the host
# tree, warm page cache: the image way costs at most 1.5 times the tree way.
# Needs hyperfine, mkfs.fat and mtools. Writes bench/IMAGE-RESULTS.md.
#   bench/image.sh [FILES]      default 20000
# BENCH_DIR (default /tmp/virazap-bench) holds the tree and the image.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
files=${1:-20000}
work=${BENCH_DIR:-/tmp/virazap-bench}
mkdir -p "$work"
for tool in hyperfine mkfs.fat mcopy python3; do
    command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap virazap-gentree >/dev/null
vz=$src/build-bench/virazap
tree=$work/imgtree$files
image=$work/fat32-$files.img
[ -d "$tree" ] || "$src/build-bench/bench/virazap-gentree" "$tree" "$files" > "$tree.txt"
if [ ! -f "$image" ]; then
    # Room for every file in 4 KiB clusters, and a half again.
    kib=$(find "$tree" -type f -printf '%s\n' | awk '{k += int(($1 + 4095) / 4096) * 4} END {print int(k * 1.5) + 65536}')
    dirs=$(find "$tree" -type d | wc -l)
    kib=$((kib + dirs * 8))
    mkfs.fat -C -F 32 -s 8 "$image.part" "$kib" >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image.part" "$tree"/* ::/
    mv "$image.part" "$image"
fi

json=$work/image.json
VIRAZAP_DRIVE_T="$tree" VIRAZAP_DRIVE_I="$image" hyperfine -N -i --warmup 2 --runs 10 --export-json "$json" \
    -n tree "$vz T:\\" -n image "$vz I:\\"
VIRAZAP_DRIVE_T="$tree" "$vz" 'T:\' > "$work/tree.out" || true
VIRAZAP_DRIVE_I="$image" "$vz" 'I:\' > "$work/image.out" || true
totals_tree=$(tail -n 8 "$work/tree.out" | grep -E 'scanned|infected' | tr '\n' ' ')
totals_image=$(tail -n 8 "$work/image.out" | grep -E 'scanned|infected' | tr '\n' ' ')

python3 - "$json" "$files" "$(cat "$tree.txt")" "$totals_tree" "$totals_image" > bench/IMAGE-RESULTS.md <<'PY'
import json, sys, statistics, time, os
data = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) for r in data}
user = {r["command"]: r["user"] for r in data}
system = {r["command"]: r["system"] for r in data}
ratio = med["image"] / med["tree"]
print("# A raw FAT32 image against the host tree\n")
print(f"Made by `bench/image.sh {sys.argv[2]}`, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
      f"{os.cpu_count()} CPUs, warm page cache, median of 10 runs (hyperfine -N, 2 warm-ups).\n")
print(f"Tree: {sys.argv[3]}. The image holds the same files (mkfs.fat -F 32 -s 8, mcopy -s).\n")
print("| way | median wall | user CPU | system CPU | / tree |")
print("|---|---|---|---|---|")
for k in ("tree", "image"):
    print(f"| {k} | {med[k]*1000:.0f} ms | {user[k]*1000:.0f} ms | {system[k]*1000:.0f} ms | {med[k]/med['tree']:.2f} |")
print(f"\nTarget: at most 1.50. Measured: {ratio:.2f}.\n")
print(f"Totals, tree: {sys.argv[4].strip()}  \nTotals, image: {sys.argv[5].strip()}")
PY
cat bench/IMAGE-RESULTS.md
