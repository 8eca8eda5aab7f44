#!/usr/bin/env bash
# Measures VIRAZAP against the least-work baseline (and yara and clamscan
# where they are installed) and writes bench/RESULTS.md, its targets table
# included: every figure comes from this one run. Needs hyperfine, strace,
# tmux, GNU time and root (for dropping the page cache). No network:
# clamscan reads only bench/cih.ndb.
#   bench/run.sh [SIZES...]     default sizes: 10000 100000
# BENCH_DIR (default /tmp/virazap-bench) holds the trees and raw results.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
work=${BENCH_DIR:-/tmp/virazap-bench}
raw=$work/results
mkdir -p "$work" "$raw"
rm -f "$raw"/*

for tool in hyperfine strace tmux python3 /usr/bin/time; do
    command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done
others=()  # the other scanners that are there
for tool in yara clamscan; do command -v $tool >/dev/null && others+=($tool); done
[ "$(id -u)" = 0 ] || { echo "bench: cold runs need root (drop_caches)" >&2; exit 2; }

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap virazap-gentree vz-baseline >/dev/null
vz=$src/build-bench/virazap
base=$src/build-bench/bench/vz-baseline
gen=$src/build-bench/bench/virazap-gentree
threads=$(nproc)
[ "$threads" -le 8 ] || threads=8

for n in "${sizes[@]}"; do
    [ -d "$work/tree$n" ] || "$gen" "$work/tree$n" "$n" > "$work/tree$n.txt"
done
[ -d "$work/flat2k" ] || "$gen" --flat "$work/flat2k" 1000 1000
flat=${BENCH_FLAT:-20000}  # long names, and as many 8.3 names
[ -d "$work/flat$flat" ] || "$gen" --flat "$work/flat$flat" "$flat" "$flat"
[ -d "$work/tree100" ] || "$gen" "$work/tree100" 100 > /dev/null
[ -d "$work/deep30" ] || "$gen" --deep "$work/deep30" 30 40
mkdir -p "$work/empty"
# Trees are named from their parent, as the baseline is given them: a path
# through /tmp would time the listing of /tmp too.
cd "$work"

drop='sync; echo 3 > /proc/sys/vm/drop_caches'
commands() {  # the scanners over tree $1, one command each
    echo "VIRAZAP_THREADS=1 $vz $1 > $work/out.txt"
    echo "$vz $1 > $work/out.txt"
    echo "$base $1"
    echo "$base -j $threads $1"
    for tool in "${others[@]}"; do
        case $tool in
            yara) echo "yara -r $src/bench/cih.yar $1" ;;
            clamscan) echo "clamscan -r -d $src/bench/cih.ndb --infected --no-summary $1" ;;
        esac
    done
}

{
    echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "nproc=$(nproc)"
    echo "cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
    echo "memory=$(free -g | awk '/^Mem:/{print $2 " GiB"}')"
    echo "kernel=$(uname -sr)"
    echo "filesystem=$(df -T "$work" | awk 'NR==2{print $2 " on " $1}')"
    echo "compiler=$(c++ --version | head -1)"
    echo "hyperfine=$(hyperfine --version)"
    for tool in "${others[@]}"; do
        case $tool in
            yara) echo "yara=$(yara --version)" ;;
            clamscan) echo "clamscan=$(clamscan --version | cut -d/ -f1)" ;;
        esac
    done
    echo "others=${others[*]}"
    echo "strace=$(strace -V | head -1)"
    echo "tmux=$(tmux -V)"
    echo "threads=$threads"
    echo "flat=$flat"
    echo "load_before=$(cut -d' ' -f1-3 /proc/loadavg)"
    for n in "${sizes[@]}"; do echo "tree$n=$(cat "$work/tree$n.txt")"; done
} > "$raw/machine.txt"

for n in "${sizes[@]}"; do
    tree=tree$n
    mapfile -t cmds < <(commands "$tree")
    echo "== warm, $n files"
    hyperfine -i --style basic --warmup 1 --runs 5 --export-json "$raw/warm$n.json" "${cmds[@]}" >/dev/null
    echo "== cold, $n files"
    hyperfine -i --style basic --runs 3 --prepare "$drop" --export-json "$raw/cold$n.json" "${cmds[@]}" >/dev/null
    echo "== system calls and memory, $n files"
    for t in 1 $threads; do
        VIRAZAP_THREADS=$t strace -f -c -o "$raw/strace-vz$t-$n.txt" "$vz" "$tree" > /dev/null || true
        VIRAZAP_THREADS=$t /usr/bin/time -f %M -o "$raw/rss-vz$t-$n.txt" "$vz" "$tree" > /dev/null || true
    done
    # Without -f only the walk's own thread is traced.
    strace -c -o "$raw/strace-walk-$n.txt" "$vz" "$tree" > /dev/null || true
    strace -f -c -o "$raw/strace-base1-$n.txt" "$base" "$tree" > /dev/null || true
    strace -f -c -o "$raw/strace-base$threads-$n.txt" "$base" -j $threads "$tree" > /dev/null || true
    /usr/bin/time -f %M -o "$raw/rss-base1-$n.txt" "$base" "$tree" > /dev/null || true
done

big=$work/tree${sizes[-1]}
echo "== standard output: file, /dev/null, terminal"
"$src/bench/interm.sh" stop
"$src/bench/interm.sh" start
hyperfine -i --style basic --warmup 1 --runs 5 --export-json "$raw/output.json" \
    "VIRAZAP_THREADS=1 $vz $big > $work/out.txt" \
    "VIRAZAP_THREADS=1 $vz $big > /dev/null" \
    "$src/bench/interm.sh 'VIRAZAP_THREADS=1 $vz $big > $work/out.txt'" \
    "$src/bench/interm.sh 'VIRAZAP_THREADS=1 $vz $big'" >/dev/null
"$src/bench/interm.sh" stop

echo "== one directory of many names"
hyperfine -i --style basic --warmup 1 --runs 5 --export-json "$raw/flat.json" \
    "VIRAZAP_THREADS=1 $vz flat2k > $work/out.txt" "$base flat2k" \
    "VIRAZAP_THREADS=1 $vz flat$flat > $work/out.txt" "$base flat$flat" \
    "VIRAZAP_THREADS=1 $vz empty > $work/out.txt" >/dev/null

echo "== the default against one thread on every bench tree (warm)"
# The small trees take milliseconds, less than the machine's drift between
# two batches of runs (the same code measured 18% slower second than
# first): they are measured in 8 rounds of 5 runs a command, each command
# first in half of them, and the report pools the rounds.
for t in flat$flat tree100 deep30; do
    one="VIRAZAP_THREADS=1 $vz $t > $work/out.txt"
    dflt="$vz $t > $work/out.txt"
    if [ $t = flat$flat ]; then
        hyperfine -i --style basic --warmup 2 --runs 5 --export-json "$raw/trees-$t.json" "$one" "$dflt" >/dev/null
        continue
    fi
    for round in 1 2 3 4 5 6 7 8; do
        order=("$one" "$dflt")
        [ $((round % 2)) = 0 ] && order=("$dflt" "$one")
        hyperfine -i --style basic --warmup 2 --runs 5 --export-json "$raw/trees-$t-$round.json" "${order[@]}" >/dev/null
    done
done

echo "== start-up: an empty directory"
hyperfine -N -i --style basic --warmup 20 --runs 300 --export-json "$raw/empty.json" "$vz empty" >/dev/null
# The median of 21 runs' peak resident set.
for _ in $(seq 21); do
    /usr/bin/time -f %M "$vz" empty 2>&1 >/dev/null | tail -1
done | sort -n | sed -n 11p > "$raw/rss-empty.txt"

echo "load_after=$(cut -d' ' -f1-3 /proc/loadavg)" >> "$raw/machine.txt"
cd "$src"
python3 bench/report.py "$raw" "${sizes[@]}" > bench/RESULTS.md
echo "bench/RESULTS.md written"
# The cold and warm rows against the yardsticks of least work, in rounds of their own.
bench/yardsticks.sh
