"""``vexil [OPTIONS] FILE...``, the command run when no command is named:
print TOML documents as JSON (the default), or turn JSON documents into
TOML (``--to-toml``). (Formatting TOML is ``vexil fmt``.)"""

from . import _base
from ._base import STDIN, Failure, Output, each_file, parse_toml, read_input

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable
    from typing import Any

SUMMARY = """\
Read TOML 1.1.0 documents and print them as JSON (the default), or turn JSON
documents into TOML (--to-toml); or run one of the commands below (vexil fmt
formats TOML files). FILE may be '-' for standard input; with no FILE,
standard input is read.
"""

EXAMPLES = [
    ("vexil pyproject.toml", "print as indented JSON"),
    ("vexil --compact --sort-keys a.toml", "one-line JSON with sorted keys"),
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

errors:
  Each failure is reported on standard error as FILE:LINE:COL: message (or
  FILE: message when there is no position), the form compilers and editors
  understand. Every FILE is processed; the exit status is 1 if any failed,
  2 for bad command-line usage, 0 otherwise. A failure to write the output
  (a full disk, a closed or broken pipe, an encoding that cannot hold the
  text) stops the run with one line "vexil: message" and exit status 1.
"""


def configure(parser: "argparse.ArgumentParser") -> None:
    parser.add_argument("files", metavar="FILE", nargs="*", help="input files ('-' for standard input)")
    parser.add_argument("--to-toml", action="store_true", help="read JSON documents and print them as TOML")
    parser.add_argument("--pretty", action="store_true", help="with --to-toml: one array element per line")
    # Retired: `vexil fmt` formats TOML, keeping what these lost.
    for retired in ("--format", "--in-place", "--lossy"):
        parser.add_argument(retired, action="store_true", help=_base.hidden_help())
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


def validate(parser: "argparse.ArgumentParser", args: "argparse.Namespace") -> None:
    """Usage errors that argparse cannot express (exit status 2)."""
    for retired in ("format", "in_place", "lossy"):
        if getattr(args, retired):
            option = "--" + retired.replace("_", "-")
            parser.error(
                f"{option} is gone: 'vexil fmt FILE' rewrites TOML files in place keeping every comment "
                "and value spelling ('vexil fmt - < FILE' prints the result; 'vexil fmt --help' for its options)"
            )
    if args.pretty and not args.to_toml:
        parser.error("--pretty needs --to-toml")
    if args.allow_nan and args.to_toml:
        parser.error("--allow-nan applies to JSON output only")


def run(args: "argparse.Namespace", out: "Output") -> bool:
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
        out.write(to_json(document, args) + "\n")

    return each_file(args.files or [STDIN], out, process, concise=args.concise)


# --- JSON in, TOML out ---------------------------------------------------------


def read_json(data: bytes) -> "Any":
    import json

    try:
        return json.loads(data)
    except json.JSONDecodeError as err:
        raise Failure.placed(err) from None
    except UnicodeDecodeError as err:
        raise Failure(f"invalid UTF-8 (byte offset {err.start})") from None


def to_toml(obj: "Any", pretty: bool, none_value: str | None) -> str:
    import vexil

    try:
        # The canonical layout is the core writer's, with texts holding line
        # feeds as multi-line strings.
        return vexil.dumps(obj, pretty=pretty, none_value=none_value)
    except (vexil.TomlSerializationError, TypeError) as err:  # TypeError: not a table at the top
        raise Failure(str(err)) from None


def json_to_toml(data: bytes, args: "argparse.Namespace") -> str:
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


def find_path(document: "Any", wanted: "Callable[[Any], bool]") -> "tuple[str, Any] | None":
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


def to_json(document: "Any", args: "argparse.Namespace") -> str:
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
