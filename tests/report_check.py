"""Checks a --report file against the files on disk.

report_check.py REPORT EXPECTED: EXPECTED is a JSON object that
report_test.cpp writes of what the run met, every host path in it as the
hex of its bytes. Every record must be JSON in UTF-8 and name real places;
the hashes are recomputed from the files and from copies of them as they
were before the run. Prints what is wrong, a line each; exits 1 if anything is.
"""
import hashlib
import json
import os
import re
import sys

problems = []


def fail(what):
    problems.append(what)


def hexed(text):
    # Bytes that are not UTF-8 come as lone surrogates (surrogateescape).
    return os.fsencode(text).hex()


def sha256(path_hex):
    with open(bytes.fromhex(path_hex), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def place(r, prefix=""):
    if prefix + "host" in r:
        return ["host", hexed(r[prefix + "host"])]
    if prefix + "container" in r:
        return ["image", hexed(r[prefix + "container"]), r[prefix + "inside"]]
    return None


def read_records(path):
    records = []
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.endswith(b"\n"):
        fail("the report does not end with a line feed")
    for n, line in enumerate(raw.split(b"\n")[:-1], 1):
        try:
            records.append(json.loads(line.decode("utf-8")))
        except (UnicodeDecodeError, ValueError) as e:
            fail("line %d is not JSON in UTF-8: %s" % (n, e))
    return records


def check_places(records):
    for r in records:
        if r.get("event") == "summary":
            continue
        p = place(r)
        if "path" not in r or not p:
            fail("no DOS path or no real place: %r" % r)
        elif not os.path.isabs(bytes.fromhex(p[1])) or (p[0] == "image" and not p[2].startswith("/")):
            fail("a place that is not absolute: %r" % r)


def check_changes(events, expected):
    before = expected["before"]  # place key -> copy of the file before the run
    now = expected["now"]        # place key -> the file now (an image's, taken out)
    key = lambda p: json.dumps(p, separators=(",", ":"))
    for event in ("removed", "quarantined"):
        for r in events.get(event, []):
            old = place(r)
            new = place(r, "new_") if event == "quarantined" else old
            if key(old) not in before or key(new) not in now:
                fail("%s: an unexpected file %r" % (event, r))
                continue
            if r.get("sha256_before") != sha256(before[key(old)]):
                fail("%s: sha256_before is not the file's before the run: %r" % (event, r))
            if r.get("sha256_after") != sha256(now[key(new)]):
                fail("%s: sha256_after is not the file's now: %r" % (event, r))
            changed = event == "removed"
            if (r.get("sha256_before") != r.get("sha256_after")) != changed:
                fail("%s: the hashes say the wrong thing of a change: %r" % (event, r))
    for r in events.get("quarantined", []):
        if os.path.exists(bytes.fromhex(place(r)[1])):
            fail("quarantined: the old name is still there: %r" % r)
        if not re.search(r"\.V[^\\]*$", r.get("new_path", "")):
            fail("quarantined: new_path is no quarantine name: %r" % r)
    for r in events.get("refused", []):
        p = place(r)
        if not r.get("errno"):
            fail("refused without the errno text: %r" % r)
        if r.get("sha256_before") != sha256(p[1]) or sha256(p[1]) != sha256(before[key(p)]):
            fail("refused: the file changed, or its hash is wrong: %r" % r)


def main():
    records = read_records(sys.argv[1])
    with open(sys.argv[2]) as f:
        expected = json.load(f)
    if not records:
        fail("no records")
        return
    summary = records[-1]
    if summary.get("event") != "summary":
        fail("the last record is no summary")
    if any(r.get("event") == "summary" for r in records[:-1]):
        fail("a summary before the last record")
    check_places(records)
    events = {}
    for r in records:
        events.setdefault(r.get("event"), []).append(r)

    # Each event names exactly the places expected.
    for event in ("found", "removed", "refused"):
        got = sorted(place(r) for r in events.get(event, []))
        if got != sorted(expected[event]):
            fail("%s: %r, expected %r" % (event, got, sorted(expected[event])))
    got = sorted([place(r), place(r, "new_")] for r in events.get("quarantined", []))
    if got != sorted(expected["quarantined"]):
        fail("quarantined: %r, expected %r" % (got, sorted(expected["quarantined"])))
    got = sorted([r.get("operation"), place(r), r.get("errno")] for r in events.get("error", []))
    if got != sorted(expected["error"]):
        fail("error: %r, expected %r" % (got, sorted(expected["error"])))
    before = expected["before"]
    for r in events.get("found", []):
        if r.get("strain") not in ("W95.CIH1.x", "W95.CIHRemix"):
            fail("found without a strain: %r" % r)
        # The file as it was found: its bytes before the run.
        copy = before.get(json.dumps(place(r), separators=(",", ":")))
        if copy is None or r.get("sha256") != sha256(copy):
            fail("found: sha256 is not the file's before the run: %r" % r)

    # Every record names the run: its start and its process.
    run = summary.get("run", "")
    if not re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ/\d+$", run) or not run.startswith(summary.get("start", "")):
        fail("the summary names no run: %r" % summary)
    for r in records:
        if r.get("run") != run:
            fail("a record of another run: %r" % r)
    check_changes(events, expected)

    # The summary: totals, status, version, command line, times in UTC.
    for name, value in expected["summary"].items():
        if summary.get(name) != value:
            fail("summary %s is %r, expected %r" % (name, summary.get(name), value))
    stamp = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"
    if not re.match(stamp, summary.get("start", "")) or not re.match(stamp, summary.get("end", "")):
        fail("summary times are not UTC stamps: %r" % summary)
    elif summary["start"] > summary["end"]:
        fail("the run ends before it starts: %r" % summary)


main()
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
