"""``vexil [OPTIONS] FILE...``, the command run when no command is named:
print TOML documents as JSON (the default), turn JSON documents into TOML
(``--to-toml``), or rewrite TOML in vexil's canonical layout (``--format``)."""

from __future__ import annotations

from . import _base
from ._base import STDIN, Failure, Output, each_file, parse_toml, read_input

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable
    from typing import Any

SUMMARY = """\
Read TOML 1.1.0 documents and print them as JSON (the default), turn JSON
documents into TOML (--to-toml), or rewrite TOML in vexil's canonical layout
(--format); or run one of the commands below. FILE may be '-' for standard
input; with no FILE, standard input is read.
"""

EXAMPLES = [
    ("vexil pyproject.toml", "print as indented JSON"),
    ("vexil --compact --sort-keys a.toml", "one-line JSON with sorted keys"),
    ("vexil --format --in-place a.toml", "rewrite a file in canonical layout"),
    ("vexil --format --lossy a.toml", "format even if comments are lost"),
    ("vexil --to-toml --pretty data.json", "convert JSON to TOML"),
]

NOTES = """\
output:
  JSON output writes date-times as ISO 8601 strings; TOML's inf and nan have
  no JSON form and are refused unless --allow-nan is given. TOML output uses
  vexil's layout (plain values first, then arrays, arrays of tables and
  sub-tables), with --pretty putting each element of a longer array on its
  own line. JSON null has no TOML form: --to-toml refuses it unless
  --none-value gives a string to write in its place.

formatting:
  --format keeps the data but not the text: comments are dropped and values
  are written in vexil's spelling (0x10 as 16, 1e3 as 1000.0, 'a' as "a",
  fraction digits past microseconds cut, ...). A document that would lose a
  comment or a value's spelling is refused, naming the first such place,
  unless --lossy is given.

errors:
  Each failure is reported on standard error as FILE:LINE:COL: message (or
  FILE: message when there is no position), the form compilers and editors
  understand. Every FILE is processed; the exit status is 1 if any failed,
  2 for bad command-line usage, 0 otherwise. A failure to write the output
  (a full disk, a closed or broken pipe, an encoding that cannot hold the
  text) stops the run with one line "vexil: message" and exit status 1.
"""


def configure(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("files", metavar="FILE", nargs="*", help="input files ('-' for standard input)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--to-toml", action="store_true", help="read JSON documents and print them as TOML")
    mode.add_argument("--format", action="store_true", help="print TOML documents in vexil's canonical layout")
    parser.add_argument(
        "--pretty", action="store_true", help="with --to-toml or --format: one array element per line"
    )
    parser.add_argument(
        "--in-place",
        action="store_true",
        help="with --format: rewrite each file instead of printing (through a symbolic link, the file it points to)",
    )
    parser.add_argument(
        "--lossy",
        action="store_true",
        help="with --format: accept losing comments and value spellings (without it, such documents are refused)",
    )
    _base.add_toml_version(parser)
    parser.add_argument(
        "--none-value",
        metavar="TEXT",
        help="TOML strings equal to TEXT are read as JSON null; with --to-toml, null is written as TEXT "
        "(without it, a JSON null is refused)",
    )
    layout = parser.add_mutually_exclusive_group()
    layout.add_argument(
        "--indent", metavar="N", type=int, default=4, help="JSON output: indent by N spaces (default 4)"
    )
    layout.add_argument("--compact", action="store_true", help="JSON output: one line, no spaces")
    parser.add_argument("--sort-keys", action="store_true", help="JSON output: sort the keys of every table")
    parser.add_argument(
        "--allow-nan",
        action="store_true",
        help="JSON output: write inf and nan as Infinity and NaN (not standard JSON) instead of refusing them",
    )


def validate(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Usage errors that argparse cannot express (exit status 2)."""
    if args.pretty and not (args.to_toml or args.format):
        parser.error("--pretty needs --to-toml or --format")
    if (args.in_place or args.lossy) and not args.format:
        parser.error(f"{'--in-place' if args.in_place else '--lossy'} needs --format")
    if args.allow_nan and (args.to_toml or args.format):
        parser.error("--allow-nan applies to JSON output only")
    if args.in_place and STDIN in (args.files or [STDIN]):
        parser.error("--in-place cannot rewrite standard input")


def run(args: argparse.Namespace, out: Output) -> bool:
    if args.none_value is not None:
        try:
            _base.text_argument("--none-value", args.none_value)
        except Failure as failure:
            _base.report(f"vexil: {failure.message}")
            return False

    def process(name: str) -> None:
        data = read_input(name)
        if args.to_toml:
            out.write(json_to_toml(data, args))
            return
        document = parse_toml(data, args.toml_version, args.none_value)
        if args.format:
            text = format_toml(data, document, args)
            if args.in_place:
                _base.replace_file(name, text.encode("utf-8"))
            else:
                out.write(text)
            return
        out.write(to_json(document, args) + "\n")

    return each_file(args.files or [STDIN], out, process, concise=args.concise)


# --- JSON in, TOML out ---------------------------------------------------------


def read_json(data: bytes) -> Any:
    import json

    try:
        return json.loads(data)
    except json.JSONDecodeError as err:
        raise Failure.placed(err) from None
    except UnicodeDecodeError as err:
        raise Failure(f"invalid UTF-8 (byte offset {err.start})") from None


def to_toml(obj: Any, pretty: bool, none_value: str | None) -> str:
    import vexil

    try:
        # The canonical layout is the core writer's, with texts holding line
        # feeds as multi-line strings.
        return vexil.dumps(obj, pretty=pretty, none_value=none_value)
    except (vexil.TomlSerializationError, TypeError) as err:  # TypeError: not a table at the top
        raise Failure(str(err)) from None


def json_to_toml(data: bytes, args: argparse.Namespace) -> str:
    document = read_json(data)
    if not isinstance(document, dict):
        kind = "an array" if isinstance(document, list) else "a single value"
        raise Failure(f"the JSON document is {kind}, not an object: a TOML document is a table")
    # TOML has no null. Leaving nulls out would shift the indexes of the
    # array elements after them, so a null is refused unless --none-value
    # says what to write instead. (No shortcut on the bytes: json also reads
    # UTF-16 and UTF-32, where "null" is not those four bytes.)
    if args.none_value is None:
        found = find_path(document, lambda value: value is None)
        if found is not None:
            raise Failure(f"JSON null at {found[0]} has no TOML form; give --none-value TEXT to write it as a string")
    return to_toml(document, args.pretty, args.none_value)


def find_path(document: Any, wanted: Callable[[Any], bool]) -> tuple[str, Any] | None:
    """The path (``a.b[2]``) and the value of the first value in ``document``
    for which ``wanted(value)`` is true, or None. Iterative: depth is no limit."""
    from .. import _native

    stack: list[tuple[list[str | int], Any]] = [([], document)]
    while stack:
        path, value = stack.pop()
        if wanted(value):
            return (_native.quote_key_path(path) if path else "the top"), value
        if isinstance(value, dict):
            items: list[tuple[list[str | int], Any]] = [([*path, str(key)], item) for key, item in value.items()]
        elif isinstance(value, (list, tuple)):
            items = [([*path, index], item) for index, item in enumerate(value)]
        else:
            continue
        stack.extend(reversed(items))
    return None


# --- TOML in, JSON out ---------------------------------------------------------


def to_json(document: Any, args: argparse.Namespace) -> str:
    import json

    options: dict[str, Any] = {"sort_keys": args.sort_keys, "default": _base.json_default, "ensure_ascii": False}
    if args.compact:
        options["separators"] = (",", ":")
    else:
        options["indent"] = args.indent
    try:
        return json.dumps(document, allow_nan=args.allow_nan, **options)
    except ValueError:
        if args.allow_nan:
            raise
    # json names no place; find the first inf or nan for the message.
    found = find_path(document, lambda value: isinstance(value, float) and value - value != 0)
    place = f"{found[1]!r} at {found[0]}" if found else "inf or nan"
    raise Failure(f"{place} has no JSON form; give --allow-nan to write it as Infinity or NaN (not standard JSON)")


# --- TOML in, canonical TOML out (--format) ------------------------------------


def format_toml(data: bytes, document: dict[str, Any], args: argparse.Namespace) -> str:
    text = to_toml(document, args.pretty, args.none_value)
    if not args.lossy:
        check_lossless(data.decode("utf-8"), text)
    return text


def check_lossless(source: str, formatted: str) -> None:
    """Raises Failure, placed at the first loss, if writing ``source`` as
    ``formatted`` drops a comment or changes how a value is spelt."""
    from .._lossless import Unreadable, line_and_column, losses

    try:
        comments, changed = losses(source, formatted)
    except Unreadable as err:
        raise Failure(
            "--format cannot tell whether this document keeps its comments and value spellings; "
            "give --lossy to format it anyway",
            *line_and_column(source, err.offset),
        ) from None
    if not comments and not changed:
        return
    lost = []
    if comments:
        lost.append(f"drop {plural(len(comments), 'comment')}")
    if changed:
        lost.append(f"respell {plural(len(changed), 'value')}")
    if changed and (not comments or changed[0][0] < comments[0]):
        offset, first = changed[0][0], f"the value {shorten(changed[0][1])}"
    else:
        offset, first = comments[0], "a comment"
    raise Failure(
        f"--format would {' and '.join(lost)}, the first here ({first}); give --lossy to accept that",
        *line_and_column(source, offset),
    )


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}{'' if count == 1 else 's'}"


def shorten(token: str, width: int = 40) -> str:
    first_line = token.split("\n", 1)[0]
    if first_line == token and len(token) <= width:
        return token
    return first_line[: width - 3] + "..."
