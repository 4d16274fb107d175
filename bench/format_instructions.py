"""Instructions per call of vexil.format, and of tombi-lib's format and
toml-sort where they are installed (tombi-lib needs CPython 3.12 or later),
counted by callgrind: the machine's load changes neither, so they are the
figures to judge a change by.

    .venv-bench/bin/python bench/format_instructions.py

Each count is that of a process that reads the document and formats it
CALLS times (toml-sort, a hundred times slower, once), less that of one that
only reads it (and imports the library), divided by the calls. With
--processes, whole processes too: `vexil fmt FILE` against `taplo fmt FILE`
(each on a fresh copy), and the interpreter alone.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import pathlib
import shutil
import sys
import tempfile

from callgrind import count, count_process

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = ["pyproject.toml", "poetry.lock.toml", "twitter.toml", "citm_catalog.toml"]

CHILD = """
import os, sys, tempfile
path, calls, who = sys.argv[1], int(sys.argv[2]), sys.argv[3]
text = open(path, encoding="utf-8").read()
if who == "vexil":
    import vexil
    run = vexil.format
elif who == "toml-sort":
    from toml_sort import TomlSort
    run = lambda t: TomlSort(t).sorted()
    run("a = 1\\n")  # its one-time set-up is not the work of a call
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


def process(argv, workdir):
    """Instructions of one whole process (valgrind follows no child)."""
    return count_process(argv, workdir, cwd=workdir)


def processes(bench_dir, workdir):
    here = os.path.dirname(sys.executable)
    vexil_cmd = shutil.which("vexil", path=here) or shutil.which("vexil")
    taplo = shutil.which("taplo", path=here) or shutil.which("taplo")
    print(f"\n{'document':20} {'vexil fmt':>12} {'taplo fmt':>12}  x taplo   (whole processes)")
    for name in DOCUMENTS:
        counts = []
        for argv in ([sys.executable, vexil_cmd, "fmt", name], [taplo, "fmt", name] if taplo else None):
            if argv is None:
                continue
            shutil.copyfile(bench_dir / name, pathlib.Path(workdir) / name)
            counts.append(process(argv, workdir))
        cells = " ".join(f"{c / 1e6:10.2f} M" for c in counts)
        ratio = f"  {counts[1] / counts[0]:7.2f}" if len(counts) > 1 else ""
        print(f"{name:20} {cells}{ratio}", flush=True)
    print(f"(the interpreter alone, python -c pass: {process([sys.executable, '-c', 'pass'], workdir) / 1e6:.2f} M)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=3)
    parser.add_argument("--bench-dir", type=pathlib.Path, default=ROOT.parent / "shared" / "bench")
    parser.add_argument("--processes", action="store_true", help="count whole processes too")
    args = parser.parse_args()
    peers = ["vexil"] + [who for who, module in (("tombi-lib", "tombi_lib"), ("toml-sort", "toml_sort"))
                         if importlib.util.find_spec(module)]
    print(f"{'document':20} " + " ".join(f"{who:>12}" for who in peers) + "".join(f"  x {who:>9}" for who in peers[1:]))
    with tempfile.TemporaryDirectory() as workdir:
        for name in DOCUMENTS:
            counts = [per_call(args.bench_dir / name, who, 1 if who == "toml-sort" else args.calls, workdir)
                      for who in peers]
            cells = " ".join(f"{c / 1e6:10.2f} M" for c in counts)
            ratios = "".join(f"  {c / counts[0]:11.1f}" for c in counts[1:])
            print(f"{name:20} {cells}{ratios}", flush=True)
        if args.processes:
            processes(args.bench_dir, workdir)


if __name__ == "__main__":
    main()
