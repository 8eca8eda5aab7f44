#!/usr/bin/env bash
# Measures VIRAZAP against the yardsticks of least work (../shared/bench:
# limit.c for one thread, limit_par.c for 8) and writes
# bench/YARDSTICK-RESULTS.md. Cold runs drop the page cache before every
# command, and the commands take turns, round after round, so a drift of
# the machine's speed falls on all of them alike. Needs root.
#   bench/yardsticks.sh [VIRAZAP...]   default: build-bench/virazap
# Several builds (an older one first, say) are measured in the same rounds,
# each named in the table by its file's name.
# BENCH_DIR (default /tmp/virazap-bench) holds the trees; YARDSTICKS the
# folder of limit.c and limit_par.c (default ../shared/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=${BENCH_DIR:-/tmp/virazap-bench}
sticks=${YARDSTICKS:-$src/../shared/bench}
cold_rounds=${COLD_ROUNDS:-5}
warm_rounds=${WARM_ROUNDS:-7}
[ "$(id -u)" = 0 ] || { echo "yardsticks: cold runs need root (drop_caches)" >&2; exit 2; }
for tool in strace python3 cc; do
    command -v $tool >/dev/null || { echo "yardsticks: $tool is missing" >&2; exit 2; }
done
mkdir -p "$work/results"
raw=$work/results/yardsticks.txt
: > "$raw"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIRAZAP_BENCH=ON >/dev/null
cmake --build build-bench -j6 --target virazap virazap-gentree >/dev/null
gen=$src/build-bench/bench/virazap-gentree
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$src/build-bench/virazap")
cc -O2 -o "$work/limit" "$sticks/limit.c"
cc -O2 -pthread -o "$work/limit_par" "$sticks/limit_par.c"

[ -d "$work/tree100000" ] || "$gen" "$work/tree100000" 100000 > "$work/tree100000.txt"
[ -d "$work/per50" ] || "$gen" --per "$work/per50" 100000 50 > "$work/per50.txt"
[ -d "$work/tree100" ] || "$gen" "$work/tree100" 100 > /dev/null
cd "$work"

now() { date +%s%N; }
# One timed run of a command over a tree: "tree command seconds" in the raw file.
timed() {  # kind tree label command...
    local kind=$1 tree=$2 label=$3
    shift 3
    [ "$kind" = cold ] && { sync; echo 3 > /proc/sys/vm/drop_caches; }
    local s e
    s=$(now)
    "$@" "$tree" > /dev/null 2>&1 || true
    e=$(now)
    echo "$kind $tree $label $(( (e - s) / 1000 ))" >> "$raw"
}

echo "load_before $(cut -d' ' -f1-3 /proc/loadavg)" >> "$raw"
for tree in tree100000 per50; do
    echo "== cold, $tree"
    for ((r = 0; r < cold_rounds; r++)); do
        timed cold $tree "limit_par 8" ./limit_par 8
        for b in "${builds[@]}"; do timed cold $tree "$(basename "$b")" "$b"; done
    done
    echo "== warm, $tree"
    "${builds[0]}" $tree > /dev/null 2>&1 || true
    for ((r = 0; r < warm_rounds; r++)); do
        timed warm $tree "limit" ./limit
        for b in "${builds[@]}"; do
            timed warm $tree "$(basename "$b")" "$b"
            timed warm $tree "$(basename "$b") 1" env VIRAZAP_THREADS=1 "$b"
        done
    done
done
echo "== threads started on 100 files"
for b in "${builds[@]}"; do
    strace -f -e trace=clone,clone3 -o "$work/results/clone.txt" "$b" tree100 > /dev/null 2>&1 || true
    echo "threads tree100 $(basename "$b") $(grep -c 'clone' "$work/results/clone.txt" || true)" >> "$raw"
done
echo "load_after $(cut -d' ' -f1-3 /proc/loadavg)" >> "$raw"

cd "$src"
python3 - "$raw" "$cold_rounds" "$warm_rounds" > bench/YARDSTICK-RESULTS.md <<'EOF'
import statistics, sys, datetime
raw, cold_rounds, warm_rounds = sys.argv[1], sys.argv[2], sys.argv[3]
times, threads, load = {}, {}, {}
for line in open(raw):
    f = line.split()
    if f[0].startswith('load'):
        load[f[0]] = ' '.join(f[1:])
    elif f[0] == 'threads':
        threads[' '.join(f[2:-1])] = f[-1]
    else:
        kind, tree, us = f[0], f[1], int(f[-1])
        times.setdefault((kind, tree, ' '.join(f[2:-1])), []).append(us / 1e6)
med = {k: statistics.median(v) for k, v in times.items()}
print('# VIRAZAP against the least work\n')
print('Made by `bench/yardsticks.sh`, %s. Load (1, 5, 15 min) before: %s; after: %s.\n'
      % (datetime.datetime.utcnow().strftime('%Y-%m-%d %H:%M UTC'), load.get('load_before'), load.get('load_after')))
print('Each row: the median of %s cold rounds (page cache dropped before every command) or %s warm ones; '
      'in each round every command ran once, in turn.\n' % (cold_rounds, warm_rounds))
print('| tree | run | command | median | min | max | / yardstick | target |')
print('|---|---|---|---|---|---|---|---|')
for (kind, tree, label), v in sorted(times.items()):
    if label.startswith('limit'):
        continue
    stick = 'limit_par 8' if kind == 'cold' else 'limit'
    ratio = med[(kind, tree, label)] / med[(kind, tree, stick)]
    one = label.endswith(' 1')
    target = '≤ 1.2 × limit_par 8' if kind == 'cold' else ('' if one else '≤ 0.8 × limit')
    print('| %s | %s | %s | %.3f s | %.3f | %.3f | %.2f × %s | %s |'
          % (tree, kind, ('VIRAZAP_THREADS=1 ' + label[:-2]) if one else label, med[(kind, tree, label)],
             min(v), max(v), ratio, stick, target))
for (kind, tree, label), v in sorted(times.items()):
    if label.startswith('limit'):
        print('| %s | %s | %s | %.3f s | %.3f | %.3f | | |' % (tree, kind, label, med[(kind, tree, label)], min(v), max(v)))
print('\nThreads started on a tree of 100 files (strace counts the clone calls): ' +
      '; '.join('%s: %s' % (b, n) for b, n in threads.items()) + '.')
EOF
echo "bench/YARDSTICK-RESULTS.md written"
