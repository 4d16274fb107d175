"""How often vexil.format writes exactly what taplo writes, with the same
options, and why the rest differ.

The documents: the benchmark documents and every valid case of toml-test's
TOML 1.1.0 selection (taplo reads TOML 1.0.0 only, so the cases it refuses
are counted apart). Each option is tried on its own besides the defaults
(vexil with crlf=False, which is taplo's default; vexil's own keeps the
text's line ending). Run from an environment with vexil and taplo:

    .venv/bin/pip install . taplo
    .venv/bin/python bench/compare_taplo.py [--show CLASS]

Differences are classified by the checks in `classify`, in order; what
none of them explains is counted as "other" (--show other prints them).
"""

from __future__ import annotations

import argparse
import collections
import difflib
import os
import pathlib
import shutil
import subprocess
import sys

import vexil

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH = ["data.toml", "pyproject.toml", "poetry.lock.toml", "twitter.toml", "citm_catalog.toml"]
# Each option set on its own, to a value other than the default.
VARIANTS = [
    {},
    {"align_entries": True},
    {"align_comments": False},
    {"align_single_comments": False},
    {"array_trailing_comma": False},
    {"array_auto_expand": False},
    {"array_auto_collapse": False},
    {"compact_arrays": False},
    {"compact_inline_tables": True},
    {"compact_entries": True},
    {"column_width": 40},
    {"indent_tables": True},
    {"indent_entries": True},
    {"indent_string": "    "},
    {"inline_table_expand": False},
    {"reorder_keys": True},
    {"reorder_arrays": True},
    {"allowed_blank_lines": 0},
    {"trailing_newline": False},
]


def documents(shared):
    listed = (shared / "toml-test" / "files-toml-1.1.0").read_text().split()
    found = [shared / "toml-test" / name for name in listed if name.startswith("valid/") and name.endswith(".toml")]
    return found + [shared / "bench" / name for name in BENCH]


def taplo_format(taplo, data, options):
    argv = [taplo, "fmt", "--no-auto-config"]
    for key, value in options.items():
        argv += ["-o", f"{key}={str(value).lower() if isinstance(value, bool) else value}"]
    result = subprocess.run([*argv, "-"], input=data, capture_output=True)
    return result.stdout if result.returncode == 0 else None


def comments(text):
    """The comments of a text, found line by line outside quotes (enough to
    tell whether a formatter lost one; multi-line strings are not followed)."""
    found = []
    for line in text.split("\n"):
        quote = None
        for index, char in enumerate(line):
            if quote:
                if char == quote:
                    quote = None
                elif char == "\\" and quote == '"':
                    continue
            elif char in "\"'":
                quote = char
            elif char == "#":
                found.append(line[index:].rstrip("\r"))
                break
    return sorted(found)


def unordered(value):
    if isinstance(value, dict):
        return sorted((key, unordered(item)) for key, item in value.items())
    if isinstance(value, list):
        return sorted((unordered(item) for item in value), key=repr)
    return repr(value)


def classify(source, taplo, mine, options):
    """Why taplo's text and vexil's differ."""
    if not source.strip(" \t\r\n") and taplo == "\n" and mine == "":
        return "empty document: taplo writes a line break, vexil nothing"
    if taplo.replace("\r\n", "\n") == mine.replace("\r\n", "\n"):
        return "taplo keeps CRLF inside multi-line strings when it writes LF"
    if comments(taplo) != comments(source.replace("\r\n", "\n")):
        return "taplo drops or garbles a comment"
    if options.get("allowed_blank_lines") == 0 and [line for line in mine.replace("\r\n", "\n").split("\n") if line] == [
        line for line in taplo.replace("\r\n", "\n").split("\n") if line
    ]:
        return "no blank lines: vexil keeps one where a free-standing comment would become the next entry's"
    if unordered(vexil.loads(taplo)) == unordered(vexil.loads(mine)) and (
        options.get("reorder_keys") or options.get("reorder_arrays")
    ):
        return "sorting: comment lines above move with their entry or element (taplo: they part the runs); " \
               "elements sort by value, keys by decoded name (taplo: by their text)"
    if "[  ]" in taplo or "[\n  ]" in taplo or "[\n]" in taplo.replace(" ", ""):
        return "empty arrays: taplo pads or breaks them ([  ], [\\n]), vexil writes []"
    return "other"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shared", type=pathlib.Path, default=ROOT.parent / "shared")
    parser.add_argument("--show", help="print the differences of this class (a word of its name)")
    args = parser.parse_args()
    taplo = shutil.which("taplo", path=os.path.dirname(sys.executable)) or shutil.which("taplo")
    if taplo is None:
        sys.exit("taplo is not installed (pip install taplo)")
    version = subprocess.run([taplo, "--version"], capture_output=True, text=True).stdout.strip()
    files = documents(args.shared)
    print(f"{version}; vexil {vexil.__version__}; {len(files)} documents")
    print(f"{'options':32} {'compared':>8} {'identical':>9} {'refused':>7}  differences")
    totals = collections.Counter()
    for options in VARIANTS:
        counts = collections.Counter()
        refused = identical = 0
        for file in files:
            data = file.read_bytes()
            theirs = taplo_format(taplo, data, options)
            if theirs is None:
                refused += 1
                continue
            mine = vexil.format(data, crlf=False, **options)
            if mine == theirs:
                identical += 1
                continue
            why = classify(data.decode("utf-8"), theirs.decode("utf-8"), mine.decode("utf-8"), options)
            counts[why] += 1
            if args.show and args.show in why:
                print(f"=== {file} {options}")
                sys.stdout.writelines(difflib.unified_diff(theirs.decode().splitlines(True),
                                                           mine.decode().splitlines(True), "taplo", "vexil", n=1))
        compared = len(files) - refused
        label = ", ".join(f"{k}={v!r}" for k, v in options.items()) or "(defaults)"
        print(f"{label:32} {compared:8} {identical:9} {refused:7}  " +
              "; ".join(f"{n} {why.split(':')[0]}" for why, n in counts.most_common()), flush=True)
        totals.update(counts)
        totals["compared"] += compared
        totals["identical"] += identical
    print(f"\nall option sets: {totals['identical']} of {totals['compared']} identical "
          f"({100 * totals['identical'] / totals['compared']:.1f}%)")
    for why, n in totals.most_common():
        if why not in ("compared", "identical"):
            print(f"  {n:5}  {why}")


if __name__ == "__main__":
    main()
