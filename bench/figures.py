#!/usr/bin/env python3
"""The figure tables of docs/PERFORMANCE.md from one run: each comparison's
target, its instructions (subject / reference, from bench/callgrind.sh), its
paired timing and its verdict (from tessera_bench's comparison table), as
Markdown, grouped as the document groups them.

    build-release/bench/tessera_bench --list-comparisons > build-release/comparisons.txt
    bench/callgrind.sh build-release/bench/tessera_bench > build-release/instructions.txt
    BENCH_CPU=3 scripts/bench.sh --paired_seconds=0.6 > build-release/run.txt
    bench/figures.py build-release/comparisons.txt build-release/instructions.txt build-release/run.txt

(build-release/ is the benchmarks' build, which git ignores.)

A comparison that either run left out is printed with what the other gave
(an empty cell for the missing half).
"""
import re
import sys

GROUPS = [
    ("Encode", lambda label: label.startswith("encode_")),
    ("Containers", lambda label: re.match(r"decode_named/(mDoubles|vStrings)", label) is not None),
    ("Decode", lambda label: label.startswith("decode_")),
    ("Parse (`TypeManager::parseDocument`)", lambda label: label.startswith("parse_") and not label.startswith("parse_bytes")),
    ("Checked entry (`TypeManager::parse(data, length)` over `parseDocument`)", lambda label: label.startswith("parse_bytes")),
    ("Peers", lambda label: label.split(" ")[0] in ("libbson", "protobuf", "tessera")),
    ("Registration (warm)", lambda label: label.startswith("registration")),
]

# label, then tessera, reference, result, target, verdict and spread as the
# table prints them ("%-38s %11s %11s %10s %10s  %-9s %s").
TIME = r"(?:[0-9.]+ (?:ns|us|ms)|-)"
ROW = re.compile(r"\s+(" + TIME + r")\s+(" + TIME + r")\s+([+-]?[0-9.]+(?:x| ns| ms)|-)\s+"
                 r"(<= [0-9.]+(?:x| ns)|< [0-9]+ ms|-)\s+(ok|MISSED|NO FIGURE)?\s*(.*)$")


def grouped(n):
    return "{:,}".format(n).replace(",", " ")


def read_comparisons(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 4:
                rows.append(parts)
    return rows


def read_instructions(path):
    per_op = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"(\S+)\s+(\d+) instructions/op", line)
            if m:
                per_op[m.group(1)] = int(m.group(2))
    return per_op


def read_run(path, labels):
    found = {}
    # Longest labels first: one label may begin another.
    ordered = sorted(labels, key=len, reverse=True)
    with open(path) as f:
        for line in f:
            for label in ordered:
                if line.startswith(label):
                    m = ROW.match(line[len(label):])
                    if m:
                        found[label] = m.groups()
                    break
    return found


def paired_cell(row):
    tessera, reference, result, _, _, spread = row
    if reference == "-":  # an absolute target: the median of the repetitions
        return "%s (median of the repetitions; fastest to slowest %s)" % (tessera, spread)
    result = result.replace("x", "×")
    spread = spread.replace("x,", "×,")
    return "%s (%s against %s; %s)" % (result, tessera, reference, spread)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    comparisons = read_comparisons(argv[1])
    per_op = read_instructions(argv[2])
    run = read_run(argv[3], [c[0] for c in comparisons])
    group_of = {}
    for c in comparisons:  # each row in the first group that takes it
        group_of[c[0]] = next((title for title, belongs in GROUPS if belongs(c[0])), "Other")
    for title in [g[0] for g in GROUPS] + ["Other"]:
        rows = [c for c in comparisons if group_of[c[0]] == title]
        if not rows:
            continue
        print("#### %s\n" % title)
        print("| case | target | instructions subject / reference | paired (median; quartiles) | verdict |")
        print("|---|---|---|---|---|")
        for label, subject, reference, target in rows:
            target = "none (information)" if target == "-" else target.replace("<=", "≤").replace("x", "×")
            instructions = ""
            if subject in per_op and reference in per_op and per_op[reference] > 0:
                instructions = "%s / %s = %.2f×" % (grouped(per_op[subject]), grouped(per_op[reference]),
                                                    per_op[subject] / per_op[reference])
            elif subject in per_op:
                instructions = grouped(per_op[subject])
            paired, verdict = "", ""
            if label in run:
                paired = paired_cell(run[label])
                verdict = run[label][4] or "–"
            print("| `%s` | %s | %s | %s | %s |" % (label, target, instructions, paired, verdict))
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
