"""``vexil set FILE KEY VALUE``: set one value of a document in place,
keeping every other byte of the file."""

from .._document import Array, Table
from . import _paths
from ._base import IN_PLACE_NOTES, Failure, Output, each_file, text_argument
from ._edit import edit_errors, edit_in_place

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any

NAME = "set"
SUMMARY = (
    "set the value at KEY to VALUE (a TOML value, or a plain string with --str), keeping the rest of FILE "
    "byte for byte; tables missing on the way are made"
)
EXAMPLES = [
    ("vexil set pyproject.toml project.version '\"1.2.4\"'", "VALUE is a TOML value: a quoted string here"),
    ("vexil set --str pyproject.toml project.version 1.2.4", "the same, VALUE taken as a plain string"),
    ("vexil set pyproject.toml tool.black.line-length 100", "makes [tool.black] if it is missing"),
    ("vexil set config.toml offset -1", "a VALUE may start with '-'"),
]

NOTES = IN_PLACE_NOTES


def configure(parser: "argparse.ArgumentParser") -> None:
    parser.add_argument("file", metavar="FILE", help="the TOML file, rewritten in place")
    parser.add_argument("key", metavar="KEY", help=_paths.KEY_HELP)
    parser.add_argument(
        "value", metavar="VALUE", help="a TOML value: '\"text\"', 42, -1.5, true, [1, 2], {x = 1}, 2024-01-05"
    )
    parser.add_argument("--str", dest="as_str", action="store_true", help="take VALUE as a plain string")


def run(args: "argparse.Namespace", out: "Output") -> bool:
    def process(name: str) -> None:
        steps = _paths.parse(args.key)
        if args.as_str:
            value = text_argument("VALUE", args.value)
            edit_in_place(name, lambda doc: assign(doc, steps, value))
        else:
            data = _paths.parse_value(args.value)
            edit_in_place(name, lambda doc: assign(doc, steps, as_given(doc, steps, data, args.value)))

    return each_file([args.file], out, process, concise=args.concise)


def as_given(doc: "Any", steps: "list[_paths.Step]", data: "Any", text: str) -> "Any":
    """The value to write for VALUE: a new table or array as the text given
    (``{a = 1}`` stays an inline table where a dict would get a header); one
    that replaces a table or array as its data, edited in place so that
    what stays keeps its comments; a scalar as its data, so that it keeps the
    quoting, base or grouping of the value it replaces."""
    if not isinstance(data, (dict, list)):
        return data
    if _paths.existing_depth(doc, steps) == len(steps) and isinstance(_paths.walk(doc, steps, "set"), (Table, Array)):
        return data
    import vexil

    return vexil.verbatim(text)


def assign(doc: "Any", steps: "list[_paths.Step]", value: "Any") -> None:
    parent, last, value = place(doc, steps, value)
    with edit_errors():
        parent[last] = value


def place(doc: "Any", steps: "list[_paths.Step]", value: "Any") -> "tuple[Any, _paths.Step, Any]":
    """Where the value goes: the table or array, the key or index in it, and
    the value, wrapped in the tables that are missing on the way."""
    depth = _paths.existing_depth(doc, steps)
    if depth == len(steps):
        return _paths.walk(doc, steps[:-1], "set"), steps[-1], value
    missing = steps[depth:]
    if isinstance(missing[0], int):
        _paths.walk(doc, steps[: depth + 1], "set")  # fails: out of range, or not an array
    parent = _paths.walk(doc, steps[:depth], "set")
    if not isinstance(parent, Table):
        raise Failure(
            f"{_paths.quote(steps[:depth])} is {_paths.kind(parent)}, not a table: "
            f"cannot set {_paths.quote(steps[: depth + 1])}"
        )
    if any(isinstance(step, int) for step in missing):
        raise Failure(
            f"key not found: {_paths.quote(steps[: depth + 1])} (set makes the tables missing on the way, "
            "not arrays: set the array first)"
        )
    for key in reversed(missing[1:]):
        value = {key: value}
    return parent, missing[0], value
