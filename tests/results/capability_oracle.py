#!/usr/bin/python3
"""The capability figures of a trend, computed apart from ZEP with Python's statistics module.

Input (standard input): one value per line, "RUN VALUE LOW HIGH", LOW and HIGH "none" where
there is no such limit, oldest first and run by run. Output: one line per set of limits (at least
one side), in the order the sets first came:
"LOW HIGH COUNT RUNS MEAN S S_WITHIN PP PPK PPU PPL CP CPK CPU CPL", "none" where a figure has no value.
"""
import math
import statistics
import sys


def number(text):
    return None if text == "none" else float(text)


def indices(mean, s, low, high):
    if s is None or not s > 0:
        return [None] * 4
    upper = (high - mean) / (3 * s) if high is not None else None
    lower = (mean - low) / (3 * s) if low is not None else None
    if low is None or high is None:
        return [None, None, upper, lower]
    return [(high - low) / (6 * s), min(upper, lower), upper, lower]


def main():
    sets = {}
    for line in sys.stdin:
        run, value, low, high = line.split()
        limits = (number(low), number(high))
        if limits == (None, None):
            continue
        sets.setdefault(limits, []).append((run, float(value)))
    for (low, high), members in sets.items():
        values = [value for _, value in members]
        mean = statistics.mean(values)
        s = statistics.stdev(values) if len(values) > 1 else None
        runs = {}
        for run, value in members:
            runs.setdefault(run, []).append(value)
        # Pooled within runs: the runs' sums of squares over their degrees of freedom.
        squares = [statistics.variance(v) * (len(v) - 1) for v in runs.values() if len(v) > 1]
        degrees = sum(len(v) - 1 for v in runs.values() if len(v) > 1)
        within = math.sqrt(math.fsum(squares) / degrees) if degrees else None
        figures = [low, high, len(values), len(runs), mean, s, within]
        figures += indices(mean, s, low, high) + indices(mean, within, low, high)
        print(" ".join("none" if f is None else repr(f) for f in figures))


main()
