"""``vexil check FILE...`` (also ``vexil --check FILE...``): validate TOML
files, printing nothing for good ones and one line for each bad one."""

from __future__ import annotations

from ._base import STDIN, Output, add_toml_version, each_file, parse_toml, read_input

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse

NAME = "check"
SUMMARY = (
    "validate TOML files: nothing is printed for a good one, FILE:LINE:COL: message for a bad one "
    "(vexil --check does the same)"
)
EXAMPLES = [
    ("vexil check *.toml", "exit status 1 if any file is not valid TOML 1.1.0"),
    ("vexil check --toml-version 1.0.0 pyproject.toml", "as TOML 1.0.0 readers (tomllib, pip) see it"),
]


def configure(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("files", metavar="FILE", nargs="*", help="TOML files ('-' or none: standard input)")
    add_toml_version(parser)


def run(args: argparse.Namespace, out: Output) -> bool:
    def process(name: str) -> None:
        parse_toml(read_input(name), args.toml_version)

    return each_file(args.files or [STDIN], out, process)
