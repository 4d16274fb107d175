"""Large files: page faults and memory of repeated reads, writes and editor
round trips of a generated lock file of about 50 MB.

The document is poetry.lock.toml's packages repeated (each copy's names
suffixed so they stay distinct) until it reaches --megabytes. Each task runs
in a fresh interpreter: a few untimed calls first (the steady state of a
program that does this over and over), then --calls calls whose minor page
faults (getrusage), CPU time (user, system) and wall time are averaged.
Fresh pages are what a page fault costs: the kernel zeroes each one, and on
a large document that shows as system time. A second table gives the peak
resident memory of one `loads` against tomllib's (peak less the resident
size before the call, as bench/memory.py measures it).

    .venv/bin/python bench/bench_large.py [--megabytes 50] [--calls 5] [--peers]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

TASKS = {
    "vexil.loads": ("text", "vexil.loads(arg)"),
    "vexil.dumps": ("obj", "vexil.dumps(arg)"),
    "Document round trip": ("text", "str(vexil.Document(arg))"),
    "tomllib.loads": ("text", "tomllib.loads(arg)"),  # with --peers: about 5 s a call
}

CHILD = r"""
import os, resource, sys, time, tomllib
path, kind, call, warm, calls = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
import vexil
text = open(path, encoding="utf-8").read()
text.encode()
arg = text if kind == "text" else vexil.loads(text)
function = eval("lambda arg: " + call)
for _ in range(warm):
    function(arg)
usage = resource.getrusage(resource.RUSAGE_SELF)
start = time.perf_counter()
for _ in range(calls):
    function(arg)
wall = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF)
print((after.ru_minflt - usage.ru_minflt) / calls, (after.ru_utime - usage.ru_utime) / calls,
      (after.ru_stime - usage.ru_stime) / calls, wall / calls)
"""

PEAK = r"""
import sys
path, reader = sys.argv[1], sys.argv[2]
if reader == "vexil":
    import vexil
    read = vexil.loads
else:
    import tomllib
    read = tomllib.loads
text = open(path, encoding="utf-8").read()
text.encode()
def rss():
    with open("/proc/self/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before, _ = rss()
result = read(text)
_, peak = rss()
print(peak - before)
"""


def generate(source: pathlib.Path, megabytes: float) -> str:
    """poetry.lock's [[package]] blocks repeated, with the package names
    suffixed per copy, up to about `megabytes` MB."""
    text = source.read_text(encoding="utf-8")
    head, _, body = text.partition("[[package]]")
    blocks = ["[[package]]" + block for block in body.split("[[package]]")]
    metadata = ""
    if "[metadata]" in blocks[-1]:
        last, _, tail = blocks[-1].partition("[metadata]")
        blocks[-1] = last
        metadata = "[metadata]" + tail
    target = int(megabytes * 1e6)
    parts = [head]
    size = len(head.encode()) + len(metadata.encode())
    copy = 0
    while size < target:
        for block in blocks:
            if copy:
                block = block.replace('\nname = "', f'\nname = "c{copy}-', 1)
            parts.append(block)
            size += len(block.encode())
        copy += 1
    parts.append(metadata)
    return "".join(parts)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shared", type=pathlib.Path, default=ROOT.parent / "shared")
    parser.add_argument("--megabytes", type=float, default=50)
    parser.add_argument("--warm", type=int, default=2, help="untimed calls first (default 2)")
    parser.add_argument("--calls", type=int, default=5, help="measured calls (default 5)")
    parser.add_argument("--only", nargs="*", default=None, help="tasks to run (default: all)")
    parser.add_argument("--peers", action="store_true", help="also time tomllib.loads over and over")
    args = parser.parse_args()
    text = generate(args.shared / "bench" / "poetry.lock.toml", args.megabytes)
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "large.lock.toml"
        path.write_text(text, encoding="utf-8")
        print(f"{sys.version.split()[0]}: a generated lock file of {len(text.encode()) / 1e6:.1f} MB; "
              f"per call, averaged over {args.calls} calls after {args.warm} untimed ones\n")
        print("| task | minor faults | user ms | system ms | wall ms |")
        print("|---|---|---|---|---|")
        for name, (kind, call) in TASKS.items():
            if (args.only is not None and name not in args.only) or (name.startswith("tomllib") and not args.peers):
                continue
            out = subprocess.run(
                [sys.executable, "-c", CHILD, str(path), kind, call, str(args.warm), str(args.calls)],
                check=True, capture_output=True, text=True, env=dict(os.environ, PYTHONHASHSEED="0"),
            ).stdout.split()
            faults, user, system, wall = (float(x) for x in out)
            print(f"| {name} | {faults:,.0f} | {user * 1e3:.0f} | {system * 1e3:.0f} | {wall * 1e3:.0f} |")
        print("\n| one read | peak MB |")
        print("|---|---|")
        for reader in ("vexil", "tomllib"):
            if args.only is not None and f"{reader}.loads" not in args.only:
                continue
            out = subprocess.run([sys.executable, "-c", PEAK, str(path), reader],
                                 check=True, capture_output=True, text=True).stdout
            print(f"| {reader}.loads | {int(out) / 1e6:.1f} |")


if __name__ == "__main__":
    main()
