"""vexil.loads of the TOML text against orjson.loads of its JSON twin (the
same Python objects from JSON): the ratio orjson time / vexil time, above 1
when vexil is faster.

    .venv/bin/python bench/bench_orjson.py [--runs 3] [--rounds 20] [--budget 0.05]

Each run interleaves the contenders round by round (bench/timing.py) in CPU
time of the thread (time.thread_time), which a busy machine disturbs less
than the wall clock; a run's ratio is the median of its per-round ratios, and
the table gives the median over the runs with the lowest and highest. Both
texts are str, read once beforehand (vexil reads a str's cached UTF-8 form).
`_vexil.deserialize` (no shared keys) and json.loads are shown for scale.
"""

from __future__ import annotations

import argparse
import json
import pathlib
import statistics
import sys
import time

import orjson

import timing
import vexil
from vexil import _vexil

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = ("twitter", "citm_catalog")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shared", type=pathlib.Path, default=ROOT.parent / "shared")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--budget", type=float, default=0.05, help="seconds per batch")
    args = parser.parse_args()
    timing.clock = time.thread_time
    peers = ("orjson", "deserialize", "json")
    results: dict[str, dict[str, list[float]]] = {d: {p: [] for p in peers} for d in DOCUMENTS}
    best: dict[str, list[float]] = {d: [] for d in DOCUMENTS}
    for _ in range(args.runs):
        for document in DOCUMENTS:
            text = (args.shared / "bench" / f"{document}.toml").read_text(encoding="utf-8")
            twin = (args.shared / "bench" / f"{document}.json").read_text(encoding="utf-8")
            vexil.loads(text)
            times, rounds = timing.interleaved(
                [("loads", vexil.loads, text), ("orjson", orjson.loads, twin),
                 ("deserialize", _vexil.deserialize, text), ("json", json.loads, twin)],
                args.rounds, args.budget)
            best[document].append(times["loads"])
            for peer in peers:
                results[document][peer].append(
                    statistics.median(p / v for p, v in zip(rounds[peer], rounds["loads"])))

    def summary(values: list[float], digits: int = 2) -> str:
        return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"

    print(f"Python {sys.version.split()[0]}, orjson {orjson.__version__}; {args.runs} runs of {args.rounds} "
          "interleaved rounds, CPU time of the thread; ratio = peer time / vexil.loads time\n")
    print("| document | vexil.loads ms | orjson.loads × | deserialize × | json.loads × |")
    print("|---|---|---|---|---|")
    for document in DOCUMENTS:
        cells = [summary(results[document][peer]) for peer in peers]
        print(f"| {document} | {summary([t * 1e3 for t in best[document]], 3)} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
