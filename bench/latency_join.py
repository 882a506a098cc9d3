#!/usr/bin/env python3
"""Joins the simulator's mark log with the page's: how long each marked depth row and print
took from the simulator handing it to its connection to the page drawing it.

  latency_join.py SIM_LOG PAGE_LOG LEVELS SINCE_MS

SIM_LOG holds 'mark KIND SIZE MS LEVEL' lines, PAGE_LOG 'latency-mark KIND SIZE DRAWN
HANDLED' lines (anywhere in a line: WebKit prefixes console lines). Rows at a price level of
LEVELS or deeper are not on the ladder and are left out; so is every mark written before
SINCE_MS. Prints one line per kind, in milliseconds (nearest rank):
  KIND WRITTEN DRAWN P50 P95 P99 MAX  IN50 IN99  OUT50 OUT99
where P.. are from written to drawn, IN.. from written to the page's handler and OUT.. from
the handler to drawn.
"""
import math
import re
import sys
from bisect import bisect_right
from collections import defaultdict

SIM = re.compile(r'^mark (row|trade) (\d+) ([\d.]+) (\d+)$')
PAGE = re.compile(r'latency-mark (row|trade) (\d+) ([\d.]+) ([\d.]+)')


def read(path, pattern):
    out = []
    with open(path, errors='replace') as f:
        for line in f:
            m = pattern.search(line.strip())
            if m:
                out.append(m.groups())
    return out


def rank(values, p):
    return values[max(0, math.ceil(p * len(values)) - 1)]


def main():
    sim_log, page_log, levels, since = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    # By kind and size: the times of the marks of that size, in order, with their levels.
    written = defaultdict(list)
    for kind, size, ms, level in read(sim_log, SIM):
        written[(kind, int(size))].append((float(ms), int(level)))
    counted = defaultdict(int)
    for (kind, _), marks in written.items():
        counted[kind] += sum(1 for ms, level in marks if ms >= since and (kind != 'row' or level < levels))
    latencies = defaultdict(list)
    taken = set()
    for kind, size, ms, handled in read(page_log, PAGE):
        drawn = float(ms)
        marks = written.get((kind, int(size)), [])
        # The latest mark of that size written before the drawing is the one drawn; a mark
        # that leaves the ladder and comes back is drawn again, and counts once.
        i = bisect_right(marks, (drawn, math.inf)) - 1
        if i < 0 or (kind, int(size), i) in taken:
            continue
        taken.add((kind, int(size), i))
        at, level = marks[i]
        if at < since or (kind == 'row' and level >= levels):
            continue
        latencies[kind].append((drawn - at, float(handled) - at, drawn - float(handled)))
    for kind in ('row', 'trade'):
        got = latencies[kind]
        if not got:
            print(kind, counted[kind], 0, *['-'] * 8)
            continue
        total, into, out = (sorted(v[k] for v in got) for k in range(3))
        figures = (rank(total, 0.5), rank(total, 0.95), rank(total, 0.99), total[-1],
                   rank(into, 0.5), rank(into, 0.99), rank(out, 0.5), rank(out, 0.99))
        print(kind, counted[kind], len(got), *('%.0f' % v for v in figures))


if __name__ == '__main__':
    main()
