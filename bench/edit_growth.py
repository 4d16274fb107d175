"""How the cost of one edit grows with the document: a dict assigned into a
table that has N sub-tables (``[t]`` then ``[t.s0]`` ... ``[t.sN-1]``), for
N from 500 to 4000, against reading the same text into a Document and
writing it out (``Document(text)`` + ``str()``), counted by callgrind.

The edit should grow linearly with N, as reading does: the ratio column
staying flat shows it. (A script, not a test.)

    .venv/bin/python bench/edit_growth.py [--sizes 500 1000 2000 4000] [--calls K]
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile

import callgrind

CHILD = """
import sys
import vexil
n, calls, task = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
text = "[t]\\nname = 'table'\\n\\n" + "".join(f"[t.s{i}]\\nx = {i}\\n\\n" for i in range(n))
doc = vexil.Document(text)
str(doc)

def read():
    str(vexil.Document(text))

def edit():
    d = vexil.Document(text)
    str(d)
    d["t"]["new"] = {"a": 1, "b": [1, 2]}
    str(d)

run = read if task == "read" else edit
run()
for _ in range(calls):
    run()
"""


def per_call(n, task, calls, workdir):
    short = callgrind.count(CHILD, [str(n), "0", task], workdir)
    long = callgrind.count(CHILD, [str(n), str(calls), task], workdir)
    return (long - short) / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", nargs="*", type=int, default=[500, 1000, 2000, 4000])
    parser.add_argument("--calls", type=int, default=2)
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not on the PATH")
    print(f"Python {sys.version.split()[0]}: instructions (millions) per call, callgrind")
    print(f"{'N':>6} {'read+str':>10} {'edit':>10} {'edit/read':>10} {'edit/N':>12}")
    with tempfile.TemporaryDirectory() as workdir:
        for n in args.sizes:
            read = per_call(n, "read", args.calls, workdir)
            edit = per_call(n, "edit", args.calls, workdir) - read
            print(f"{n:>6} {read / 1e6:>10.2f} {edit / 1e6:>10.2f} {edit / read:>10.2f} {edit / n:>12.0f}", flush=True)


if __name__ == "__main__":
    main()
