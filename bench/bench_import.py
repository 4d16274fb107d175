"""Import benchmark: the cost of `import vexil` and of `from vexil import
Document` over a bare interpreter start, with tomllib and json started the
same way for scale; and of the command line's commonest run, `vexil fmt
--check pyproject.toml` on a tidy file (through the console script and
`python -m vexil`), beside `taplo fmt --check` where taplo is installed.

    python bench/bench_import.py [--rounds N] [--python PATH] [--no-instructions]

First, instructions: each contender runs once under valgrind's callgrind
(a fixed hash seed, so runs repeat exactly), less the instructions of
`python -c pass`; a few milliseconds of import are too little to time on a
shared machine, and instructions do not depend on its load. Then times:

Each round starts one fresh interpreter per contender, in alternating order,
so that a noisy neighbour hurts them alike; the tables show each one's best
and median wall-clock time and its excess over `python -c pass` (measured in
the same rounds), then the same for the CPU time (user + system) of the
child, which a busy machine disturbs less. `python -X importtime -c "import
vexil"` shows where the time goes, module by module, and
`valgrind --tool=callgrind python -c "import vexil"` against `-c pass`
gives a repeatable instruction count.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import callgrind  # noqa: E402

CONTENDERS = {
    "pass": "pass",
    "import vexil": "import vexil",
    "from vexil import Document": "from vexil import Document",
    "import tomllib": "import tomllib",
    "import json": "import json",
}
BENCH_DIR = pathlib.Path(__file__).resolve().parent.parent.parent / "shared" / "bench"


def command_lines(python: str, workdir: str) -> dict[str, list[str]]:
    """Each contender's command line: the interpreter with -c CODE, and the
    command line run in `workdir` on a tidy pyproject.toml put there."""
    import vexil

    tidy = vexil.format((BENCH_DIR / "pyproject.toml").read_text(encoding="utf-8"))
    pathlib.Path(workdir, "pyproject.toml").write_text(tidy, encoding="utf-8", newline="")
    lines = {label: [python, "-c", code] for label, code in CONTENDERS.items()}
    check = ["fmt", "--check", "pyproject.toml"]
    # The console script starts with its own interpreter's path (its first
    # line); run through `python` it is the same process.
    lines["vexil fmt --check (console script)"] = [python, os.path.join(os.path.dirname(python), "vexil"), *check]
    lines["python -m vexil fmt --check"] = [python, "-m", "vexil", *check]
    taplo = shutil.which("taplo", path=os.path.dirname(python)) or shutil.which("taplo")
    if taplo:
        lines["taplo fmt --check"] = [taplo, *check]
    return lines


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--python", default=sys.executable, help="the interpreter to start (default: this one)")
    parser.add_argument("--no-instructions", action="store_true", help="times only")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp()
    lines = command_lines(args.python, workdir)
    if not args.no_instructions and shutil.which("valgrind"):
        counts = {label: callgrind.count_process(argv, workdir, cwd=workdir) for label, argv in lines.items()}
        print(f"{args.python}: instructions (millions), callgrind\n")
        print("| contender | instructions | over `pass` |")
        print("|---|---|---|")
        for label, count in counts.items():
            print(f"| {label} | {count / 1e6:.1f} | {(count - counts['pass']) / 1e6:+.1f} |")
        print()

    wall: dict[str, list[float]] = {label: [] for label in lines}
    cpu: dict[str, list[float]] = {label: [] for label in lines}
    order = list(lines.items())
    for round_number in range(args.rounds):
        for label, argv in order if round_number % 2 == 0 else reversed(order):
            start = time.perf_counter()
            process = subprocess.Popen(argv, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(process.pid, 0)
            wall[label].append(time.perf_counter() - start)
            cpu[label].append(usage.ru_utime + usage.ru_stime)
            process.returncode = os.waitstatus_to_exitcode(status)
            if process.returncode:
                raise SystemExit(f"{' '.join(argv)} failed")
    shutil.rmtree(workdir)

    print(f"{args.python}: {args.rounds} interleaved rounds, milliseconds")
    for title, times in (("wall clock", wall), ("CPU time of the child", cpu)):
        bare = times["pass"]
        print(f"\n{title}:\n")
        print("| contender | best | median | best - best of pass | median of (run - pass of its round) |")
        print("|---|---|---|---|---|")
        for label, runs in times.items():
            excess = [run - base for run, base in zip(runs, bare)]
            print(
                f"| {label} | {min(runs) * 1e3:.2f} | {statistics.median(runs) * 1e3:.2f} "
                f"| {(min(runs) - min(bare)) * 1e3:+.2f} | {statistics.median(excess) * 1e3:+.2f} |"
            )


if __name__ == "__main__":
    main()
