"""Formatting benchmark, all measured in one run:

  in process   vexil.format against tombi's Python API (tombi-lib) and
               toml-sort (TomlSort(text).sorted(), which sorts as it lays out)
  processes    `vexil fmt FILE` against the taplo binary (`taplo fmt FILE`),
               each formatting a fresh copy of the document in place

Run from a virtual environment of CPython 3.12 or later (tombi-lib needs it)
with vexil and the peers installed:

    python3.12 -m venv .venv-bench
    .venv-bench/bin/pip install . tombi-lib toml-sort taplo
    .venv-bench/bin/python bench/bench_format.py

Peers that are not installed are left out. In process, each contender runs
in a process of its own (timing.isolated), the processes taking turns round
by round; the command lines run in turn too, one run each per round, on a
copy of the document made before each run (the copy is not timed). Times are
the best of the rounds; ratios are peer time / vexil time (above 1: vexil is
faster), for the best times and as the median of the per-round ratios.
tombi-lib runs with its schema catalog off (it would fetch one from the
network); every formatter runs with its default options.
"""

from __future__ import annotations

import argparse
import importlib
import importlib.metadata
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from timing import isolated

import vexil

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = ["pyproject.toml", "poetry.lock.toml", "twitter.toml", "citm_catalog.toml"]
TOMBI_CONFIG = "[schema]\nenabled = false\n"


def optional(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


def build(label, file):
    """(function, text) of one contender, made in its worker process."""
    text = pathlib.Path(file).read_text(encoding="utf-8")
    if label == "vexil":
        return vexil.format, text
    if label == "tombi-lib":
        import tombi_lib

        folder = tempfile.mkdtemp()
        config = os.path.join(folder, "tombi.toml")
        options = tombi_lib.Options(config=tombi_lib.ConfigFile(path=config, content=TOMBI_CONFIG))
        path = os.path.join(folder, pathlib.Path(file).name)
        return (lambda t: tombi_lib.format(t, path, options).formatted), text
    if label == "toml-sort":
        from toml_sort import TomlSort

        return (lambda t: TomlSort(t).sorted()), text
    raise ValueError(label)


def in_process_labels():
    labels = ["vexil"]
    if optional("tombi_lib") is not None:
        labels.append("tombi-lib")
    if optional("toml_sort") is not None:
        labels.append("toml-sort")
    return labels


def check(file):
    """vexil's result reads back to the same data, and formatting it again
    changes nothing (a benchmark of a wrong result would be worthless)."""
    text = file.read_text(encoding="utf-8")
    out = vexil.format(text)
    assert vexil.loads(out) == vexil.loads(text), f"{file.name}: the data changed"
    assert vexil.format(out) == out, f"{file.name}: formatting twice changed the text"


def commands():
    """(label, argv) of each formatter command line, FILE standing for the
    document: the commands installed beside this interpreter, else on PATH."""
    here = os.path.dirname(sys.executable)
    vexil_cmd = shutil.which("vexil", path=here) or shutil.which("vexil")
    found = [("vexil fmt", [vexil_cmd, "fmt", "FILE"])]
    taplo = shutil.which("taplo", path=here) or shutil.which("taplo")
    if taplo:
        found.append(("taplo fmt", [taplo, "fmt", "FILE"]))
    return found


def time_processes(file, rounds):
    """Best and per-round seconds of each command line on a fresh copy of `file`."""
    folder = tempfile.mkdtemp()
    target = os.path.join(folder, file.name)
    plan = commands()
    per_round = {label: [] for label, _ in plan}
    for round_number in range(rounds):
        for label, argv in plan if round_number % 2 == 0 else plan[::-1]:
            shutil.copyfile(file, target)
            start = time.perf_counter()
            result = subprocess.run([target if part == "FILE" else part for part in argv], capture_output=True,
                                    cwd=folder)
            elapsed = time.perf_counter() - start
            if result.returncode != 0:
                raise RuntimeError(f"{label} failed on {file.name}: {result.stderr.decode(errors='replace')}")
            per_round[label].append(elapsed)
    shutil.rmtree(folder)
    return {label: min(times) for label, times in per_round.items()}, per_round


def ratios(best, per_round, peers, base):
    cells = []
    for peer in peers:
        if peer not in best:
            cells.append(f"{'-':>16}")
            continue
        median = statistics.median(p / v for p, v in zip(per_round[peer], per_round[base]))
        cells.append(f"{best[peer] / best[base]:7.1f} (med {median:5.1f})")
    return " ".join(cells)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--process-rounds", type=int, default=21)
    parser.add_argument("--budget", type=float, default=0.2, help="seconds per contender per round")
    parser.add_argument("--bench-dir", type=pathlib.Path, default=ROOT.parent / "shared" / "bench")
    parser.add_argument("--only", nargs="*", default=None, help="documents to run (default: all)")
    args = parser.parse_args()

    labels = in_process_labels()
    names = {"tombi-lib": "tombi-lib", "toml-sort": "toml-sort", "taplo fmt": "taplo"}
    found = []
    for name in ("tombi-lib", "toml-sort", "taplo"):
        try:
            found.append(f"{name} {importlib.metadata.version(name)}")
        except importlib.metadata.PackageNotFoundError:
            pass
    versions = ", ".join(found)
    print(f"Python {platform.python_version()} on {platform.machine()}; peers: {versions}")
    peers = [label for label in ("tombi-lib", "toml-sort") if label in labels]
    print(f"{'document':20} {'vexil':>10} " + " ".join(f"{p:>10}" for p in peers) + " "
          + " ".join(f"{'x ' + names[p]:>16}" for p in peers))
    documents = [name for name in DOCUMENTS if not args.only or name in args.only]
    for name in documents:
        file = args.bench_dir / name
        check(file)
        plan = [(label, build, (label, str(file))) for label in labels]
        best, per_round = isolated(plan, args.rounds, args.budget)
        cells = " ".join(f"{best[label] * 1e3:8.3f}ms" if label in best else f"{'-':>10}" for label in labels)
        print(f"{name:20} {cells} {ratios(best, per_round, [p for p in peers], 'vexil')}", flush=True)
    print("targets: >= 10x tombi-lib and >= 100x toml-sort in process")
    print()
    print(f"{'document':20} {'vexil fmt':>10} {'taplo fmt':>10} {'x taplo':>16}   (whole processes)")
    for name in documents:
        file = args.bench_dir / name
        best, per_round = time_processes(file, args.process_rounds)
        cells = " ".join(f"{best[label] * 1e3:8.2f}ms" if label in best else f"{'-':>10}"
                         for label in ("vexil fmt", "taplo fmt"))
        print(f"{name:20} {cells} {ratios(best, per_round, ['taplo fmt'], 'vexil fmt')}", flush=True)
    python = [sys.executable, "-c", "pass"]
    start_up = min(timed(python) for _ in range(args.process_rounds))
    print(f"(the interpreter alone, {' '.join(python[1:])}: {start_up * 1e3:.2f}ms)")
    print("target: vexil fmt no slower than taplo fmt on pyproject.toml (x taplo >= 1)")


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, capture_output=True)
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
