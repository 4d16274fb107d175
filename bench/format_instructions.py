"""Instructions per call of vexil.format, and of tombi-lib's format where it
is installed (CPython 3.12 or later), counted by callgrind: the machine's
load changes neither, so they are the figures to judge a change by.

    .venv-bench/bin/python bench/format_instructions.py

Each count is that of a process that reads the document and formats it
CALLS times, less that of one that only reads it (and imports the
library), divided by CALLS.
"""

from __future__ import annotations

import argparse
import importlib.util
import pathlib
import tempfile

from callgrind import count

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = ["pyproject.toml", "poetry.lock.toml", "twitter.toml", "citm_catalog.toml"]

CHILD = """
import os, sys, tempfile
path, calls, who = sys.argv[1], int(sys.argv[2]), sys.argv[3]
text = open(path, encoding="utf-8").read()
if who == "vexil":
    import vexil
    run = vexil.format
else:
    import tombi_lib
    folder = tempfile.mkdtemp()
    config = tombi_lib.ConfigFile(path=os.path.join(folder, "tombi.toml"), content="[schema]\\nenabled = false\\n")
    options = tombi_lib.Options(config=config)
    target = os.path.join(folder, os.path.basename(path))
    run = lambda t: tombi_lib.format(t, target, options)
    run(text)  # its one-time set-up is not the work of a call
for _ in range(calls):
    run(text)
"""


def per_call(path, who, calls, workdir):
    with_calls = count(CHILD, [str(path), str(calls), who], workdir)
    without = count(CHILD, [str(path), "0", who], workdir)
    return (with_calls - without) / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=3)
    parser.add_argument("--bench-dir", type=pathlib.Path, default=ROOT.parent / "shared" / "bench")
    args = parser.parse_args()
    peers = ["vexil"] + (["tombi-lib"] if importlib.util.find_spec("tombi_lib") else [])
    print(f"{'document':20} " + " ".join(f"{who:>12}" for who in peers) + ("  x tombi-lib" if len(peers) > 1 else ""))
    with tempfile.TemporaryDirectory() as workdir:
        for name in DOCUMENTS:
            counts = [per_call(args.bench_dir / name, who, args.calls, workdir) for who in peers]
            cells = " ".join(f"{c / 1e6:10.2f} M" for c in counts)
            ratio = f"  {counts[1] / counts[0]:11.1f}" if len(counts) > 1 else ""
            print(f"{name:20} {cells}{ratio}", flush=True)


if __name__ == "__main__":
    main()
