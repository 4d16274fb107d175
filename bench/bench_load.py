"""Reading from files: vexil.load of a path (the file read natively, its
bytes straight to the parser), of an open binary file and of a BytesIO,
and vexil.loads of bytes, against vexil.loads of a str made beforehand
whose UTF-8 form is already cached (the best case of reading, with no file
and no decoding). All interleaved in one run, CPU time of the thread.

    .venv/bin/python bench/bench_load.py [--rounds 15] [--budget 0.1]

Ratios are time / loads(str) time, the median of the per-round ratios:
1.00 is as fast as reading a ready str. The files are in the page cache
(each was read just before), as for a program that reads its own
configuration; `open` + load(file) is what the package did for a path
before reading it natively.
"""

from __future__ import annotations

import argparse
import io
import pathlib
import statistics
import sys
import time

import timing
from timing import interleaved

import vexil

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = ["data", "pyproject", "poetry.lock", "twitter", "citm_catalog"]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shared", type=pathlib.Path, default=ROOT.parent / "shared")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--budget", type=float, default=0.1, help="seconds per batch")
    args = parser.parse_args()
    timing.clock = time.thread_time
    labels = ["load(path)", "open+load(file)", "load(BytesIO)", "loads(bytes)"]
    print(f"Python {sys.version.split()[0]}, {args.rounds} interleaved rounds; "
          "median of per-round ratios to loads(str)\n")
    print("| document | bytes | loads(str) µs | " + " | ".join(labels) + " |")
    print("|---|---|---|" + "---|" * len(labels))
    for name in DOCUMENTS:
        path = args.shared / "bench" / f"{name}.toml"
        if not path.exists():
            continue
        data = path.read_bytes()
        text = data.decode("utf-8")
        vexil.loads(text)  # caches the str's UTF-8 form

        def from_file(path: pathlib.Path) -> object:
            with open(path, "rb") as file:
                return vexil.load(file)

        best, rounds = interleaved(
            [
                ("loads(str)", vexil.loads, text),
                ("load(path)", vexil.load, str(path)),
                ("open+load(file)", from_file, path),
                ("load(BytesIO)", lambda data: vexil.load(io.BytesIO(data)), data),
                ("loads(bytes)", vexil.loads, data),
            ],
            args.rounds,
            args.budget,
        )

        def ratio(label: str) -> float:
            return statistics.median(t / d for t, d in zip(rounds[label], rounds["loads(str)"]))

        cells = [f"{ratio(label):.3f}" for label in labels]
        print(f"| {name}.toml | {len(data):,} | {best['loads(str)'] * 1e6:.1f} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
