#!/usr/bin/env python3
"""Turns the raw results of bench/run.sh into bench/RESULTS.md (on stdout)."""
import json
import os
import statistics
import sys

raw = sys.argv[1]
sizes = [int(s) for s in sys.argv[2:]]
machine = dict(line.rstrip("\n").split("=", 1) for line in open(os.path.join(raw, "machine.txt")))
T = int(machine["threads"])
OTHERS = [f"{tool} -r" for tool in machine.get("others", "").split()]
LABELS = [
    "VIRAZAP, VIRAZAP_THREADS=1",
    f"VIRAZAP, default ({T} threads)",
    "baseline, one thread",
    f"baseline, {T} threads",
] + OTHERS


def load(name):
    with open(os.path.join(raw, name)) as f:
        return json.load(f)["results"]


def strace_calls(name):
    """Total calls and calls per system call from `strace -c` output."""
    per, total = {}, 0
    for line in open(os.path.join(raw, name)):
        parts = line.split()
        if len(parts) < 5 or not parts[-2].isdigit() and not parts[-3].isdigit():
            continue
        if parts[-1] == "total":
            total = int(parts[3] if len(parts) >= 5 else parts[-2])
            continue
        try:
            calls = int(parts[3])
        except ValueError:
            continue
        per[parts[-1]] = calls
    return (total or sum(per.values())), per


def ms(x):
    return f"{x * 1000:.0f} ms" if x < 10 else f"{x:.2f} s"


out = []
p = out.append
p("# Speed measurements\n")
p("Made by `bench/run.sh` (" + " ".join(map(str, sizes)) + f" files), {machine['date']}.\n")
p("## Machine and tools\n")
p("| | |\n|---|---|")
for key in ["nproc", "cpu", "memory", "kernel", "filesystem", "compiler", "hyperfine", "yara",
            "clamscan", "strace", "tmux", "load_before", "load_after"]:
    if key in machine or key not in ("yara", "clamscan"):
        p(f"| {key.replace('_', ' ')} | {machine.get(key, '?')} |")
    else:
        p(f"| {key} | not installed: its rows are left out |")
for n in sizes:
    p(f"| tree of {n} | {machine.get(f'tree{n}', '?')} |")
p("\nThe machine is shared with other work while it runs: the load figures are")
p("the 1, 5 and 15 minute load averages before and after. Every ratio below")
p("compares commands measured side by side in one hyperfine run.\n")

ratios = {}
for kind, title in [("warm", "Warm page cache"), ("cold", "Cold page cache (`sync; echo 3 > /proc/sys/vm/drop_caches` before each run)")]:
    p(f"## {title}\n")
    for n in sizes:
        res = load(f"{kind}{n}.json")
        b1 = res[2]["median"]
        p(f"{n} files, median of {len(res[0]['times'])} runs:\n")
        p("| command | median wall | user CPU | system CPU | wall / baseline one thread |")
        p("|---|---|---|---|---|")
        for label, r in zip(LABELS, res):
            p(f"| {label} | {ms(r['median'])} | {ms(r['user'])} | {ms(r['system'])} | {r['median'] / b1:.2f} |")
            ratios[(kind, n, label)] = r["median"] / b1
        p("")

p("## System calls per file (`strace -f -c`, warm)\n")
p("| command | " + " | ".join(f"{n} files" for n in sizes) + " |")
p("|---|" + "---|" * len(sizes))
rows = [("vz1", "VIRAZAP, VIRAZAP_THREADS=1"), (f"vz{T}", f"VIRAZAP, {T} threads"),
        ("base1", "baseline, one thread"), (f"base{T}", f"baseline, {T} threads")]
calls = {}
for key, label in rows:
    cells = []
    for n in sizes:
        total, per = strace_calls(f"strace-{key}-{n}.txt")
        calls[(key, n)] = (total, per)
        top = sorted(per.items(), key=lambda kv: -kv[1])[:5]
        cells.append(f"{total / n:.2f} (" + ", ".join(f"{c / n:.2f} `{s}`" for s, c in top) + ")")
    p(f"| {label} | " + " | ".join(cells) + " |")
p("")

p("## Peak memory (maximum resident set)\n")
p("| command | " + " | ".join(f"{n} files" for n in sizes) + " |")
p("|---|" + "---|" * len(sizes))
rss = {}
for key, label in [("vz1", "VIRAZAP, VIRAZAP_THREADS=1"), (f"vz{T}", f"VIRAZAP, {T} threads"), ("base1", "baseline, one thread")]:
    cells = []
    for n in sizes:
        kb = int(open(os.path.join(raw, f"rss-{key}-{n}.txt")).read().split()[-1])
        rss[(key, n)] = kb
        cells.append(f"{kb / 1024:.1f} MiB")
    p(f"| {label} | " + " | ".join(cells) + " |")
p("")

res = load("output.json")
p(f"## Standard output (VIRAZAP_THREADS=1, {sizes[-1]} files, warm)\n")
p("| standard output | median wall | user CPU | system CPU |\n|---|---|---|---|")
for label, r in zip(["a file", "/dev/null", "a file, run inside tmux", "the tmux terminal (80 x 25)"], res):
    p(f"| {label} | {ms(r['median'])} | {ms(r['user'])} | {ms(r['system'])} |")
term_ratio = res[3]["median"] / res[2]["median"]
p(f"\nThe terminal against a file, both started the same way in tmux: {term_ratio:.2f}.\n")

res = load("flat.json")
p("## One directory of many names (warm)\n")
start = res[4]["median"]  # a run over an empty directory: start-up and closing lines
p(f"Per entry: the run's median less that of a run over an empty directory ({ms(start)}).\n")
p("| directory | VIRAZAP_THREADS=1 | baseline | ratio | VIRAZAP per entry |\n|---|---|---|---|---|")
flat = {}
F = int(machine["flat"])
BIG = 2 * F
for i, (label, entries) in enumerate([("1,000 long and 1,000 8.3 names", 2000), (f"{F:,} long and {F:,} 8.3 names", BIG)]):
    v, b = res[2 * i]["median"], res[2 * i + 1]["median"]
    flat[entries] = (v / b, (v - start) / entries)
    p(f"| {label} | {ms(v)} | {ms(b)} | {v / b:.2f} | {flat[entries][1] * 1e6:.1f} µs |")
p("")

p("## The walk's own thread (`strace -c` without `-f`, default threads, warm)\n")
p("What the helpers open and read costs the walk's thread no call; it still lists")
p("directories, opens them, and opens the files no helper had begun.\n")
p("| files | calls per file | of them |\n|---|---|---|")
walk_calls = {}
for n in sizes:
    total, per = strace_calls(f"strace-walk-{n}.txt")
    walk_calls[n] = (total, per)
    top = sorted(per.items(), key=lambda kv: -kv[1])[:6]
    p(f"| {n} | {total / n:.2f} | " + ", ".join(f"{c / n:.2f} `{s}`" for s, c in top) + " |")
p("")

F = int(machine["flat"])
TREES = [(f"flat{F}", f"one directory of {2 * F:,} names"), ("tree100", "a tree of 100 files"),
         ("deep30", "a tree 30 levels deep (1,200 files)")]
p("## The default against one thread on every bench tree (warm)\n")
p("The two small trees take milliseconds: each is measured in 8 rounds of 5 runs a command, each command first in half of them, and the medians pool the rounds.\n")
p("| tree | VIRAZAP_THREADS=1 | default | default / one thread |\n|---|---|---|---|")
tree_ratio = {}
def pooled_medians(key):
    """The one-thread and default medians of a tree, over every round it was measured in."""
    one, dflt = [], []
    names = sorted(n for n in os.listdir(raw) if n == f"trees-{key}.json" or n.startswith(f"trees-{key}-"))
    for name in names:
        for r in load(name):
            (one if "VIRAZAP_THREADS=1" in r["command"] else dflt).extend(r["times"])
    return statistics.median(one), statistics.median(dflt)


for key, label in TREES:
    one, dflt = pooled_medians(key)
    tree_ratio[key] = dflt / one
    p(f"| {label} | {ms(one)} | {ms(dflt)} | {dflt / one:.2f} |")
p("")

res = load("empty.json")
empty_wall = res[0]["median"]
empty_kb = int(open(os.path.join(raw, "rss-empty.txt")).read().split()[-1])
p("## Start-up (an empty directory, warm)\n")
p(f"Median wall {empty_wall * 1000:.2f} ms over {len(res[0]['times'])} runs; peak memory {empty_kb / 1024:.1f} MiB.\n")

big = sizes[-1]
p(f"## Targets ({big} files unless said)\n")
p("| target | measured | met |\n|---|---|---|")
def row(what, value, ok):
    p(f"| {what} | {value} | {'yes' if ok else '**no**'} |")
r = ratios[("warm", big, LABELS[1])]
row("default, warm / baseline one thread: at most 0.8", f"{r:.2f}", r <= 0.8)
cold = load(f"cold{big}.json")
r = cold[1]["median"] / cold[3]["median"]
row(f"default, cold / baseline -j {T}: at most 1.2", f"{r:.2f}", r <= 1.2)
r = ratios[("warm", big, LABELS[0])]
row("VIRAZAP_THREADS=1, warm / baseline one thread: at most 1.2", f"{r:.2f}", r <= 1.2)
for kind in ("warm", "cold"):
    r = ratios[(kind, big, LABELS[1])] / ratios[(kind, big, LABELS[0])]
    row(f"default / VIRAZAP_THREADS=1, {big} files {kind}: at most 1.05", f"{r:.2f}", r <= 1.05)
for key, label in TREES:
    r = tree_ratio[key]
    row(f"default / VIRAZAP_THREADS=1, {label}: at most 1.05", f"{r:.2f}", r <= 1.05)
row("empty directory: wall at most 2 ms", f"{empty_wall * 1000:.2f} ms", empty_wall <= 0.002)
row("empty directory: peak memory at most 4 MiB", f"{empty_kb / 1024:.1f} MiB", empty_kb <= 4096)
c1 = calls[("vz1", big)][0] / calls[("base1", big)][0]
row("one thread: system calls at most 1.2 x baseline", f"{c1:.2f}", c1 <= 1.2)
c = ratios[("cold", big, LABELS[1])]
row(f"default threads, cold: at most 0.4 x baseline one thread ({machine['nproc']} cores)", f"{c:.2f}", c <= 0.4)
fr, _ = flat[BIG]
row(f"{BIG:,} names in one directory: at most 2 x baseline", f"{fr:.2f}", fr <= 2)
per = flat[BIG][1] / flat[2000][1]
row(f"time per entry at {BIG:,} against 2,000 names: within 20%", f"{per:.2f}", 0.8 <= per <= 1.2)
row("terminal: at most 1.1 x a file", f"{term_ratio:.2f}", term_ratio <= 1.1)
top = max(rss[(k, n)] for k in ("vz1", f"vz{T}") for n in sizes) / 1024
row("peak memory at most 16 MiB", f"{top:.1f} MiB", top <= 16)
if len(sizes) > 1:
    growth = max(rss[(k, sizes[-1])] / rss[(k, sizes[0])] for k in ("vz1", f"vz{T}"))
    row(f"peak memory within 10% at {sizes[0]} and {sizes[-1]} files", f"{growth:.2f}", growth <= 1.1)
for kind in ("warm", "cold"):
    for label in LABELS[4:]:
        r = ratios[(kind, big, LABELS[1])] / ratios[(kind, big, label)]
        p(f"| for the record, {kind}: VIRAZAP default / {label} | {r:.2f} | |")
print("\n".join(out))
