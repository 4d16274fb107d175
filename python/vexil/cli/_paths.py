"""KEY arguments of get, set and del: key paths read and written by the
library's own key rules (``vexil._native``), and the walk from a document
to the value a path names, with one-line failures for every way it can
miss."""

import datetime

import vexil

from .. import _native
from .._document import Array, Document, Table
from ._base import Failure, text_argument

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any, Union

    Step = Union[str, int]

#: KEY's help text, the same for every command that takes one.
KEY_HELP = (
    "a dotted key as TOML writes it (quoted parts allowed: 'a.b'.c), "
    "with [N] after a part to index an array (servers[0].ip, servers[-1])"
)


def parse(text: str) -> "list[Step]":
    """The steps of KEY: str keys and int indexes."""
    text_argument("KEY", text)
    try:
        return _native.parse_key_path(text)
    except ValueError as err:
        raise Failure(f"invalid KEY {text!r}: {err}") from None


def quote(steps: "Sequence[Step]") -> str:
    """A path as a message names it: ``tool."my tool".items[2]``."""
    return _native.quote_key_path(steps) if steps else "the document"


#: What values are called in messages (bool before int: it is one).
_KINDS = [
    (Table, "a table"),
    (Array, "an array"),
    (str, "a string"),
    (bool, "a boolean"),
    (int, "an integer"),
    (float, "a float"),
    (datetime.datetime, "a date-time"),
    (datetime.date, "a date"),
    (datetime.time, "a time"),
]


def kind(value: "Any") -> str:
    """What a value is, for messages: "a table", "an array", "a string"..."""
    for cls, name in _KINDS:
        if isinstance(value, cls):
            return name
    return f"a {type(value).__name__}"


def _step(node: "Any", steps: "Sequence[Step]", depth: int, verb: str) -> "Any":
    """The value under ``node`` at ``steps[depth]``, which must be there."""
    step = steps[depth]
    where = quote(steps[: depth + 1])
    if isinstance(step, int):
        if not isinstance(node, Array):
            raise Failure(f"{quote(steps[:depth])} is {kind(node)}, not an array: cannot {verb} {where}")
        if not -len(node) <= step < len(node):
            raise Failure(f"index out of range: {where} (the array has {_elements(len(node))})")
        return node[step]
    if not isinstance(node, Table):
        raise Failure(f"{quote(steps[:depth])} is {kind(node)}, not a table: cannot {verb} {where}")
    if step not in node:
        raise Failure(f"key not found: {where}")
    return node[step]


def _elements(count: int) -> str:
    return f"{count} element{'' if count == 1 else 's'}"


def walk(doc: "Document", steps: "Sequence[Step]", verb: str) -> "Any":
    """The view or value at ``steps``; a Failure naming the first step that
    is missing or leads into something that is neither table nor array."""
    node: Any = doc
    for depth in range(len(steps)):
        node = _step(node, steps, depth, verb)
    return node


def existing_depth(doc: "Document", steps: "Sequence[Step]") -> int:
    """How many leading steps of the path exist in the document."""
    node: Any = doc
    for depth, step in enumerate(steps):
        if isinstance(step, int):
            if not (isinstance(node, Array) and -len(node) <= step < len(node)):
                return depth
        elif not (isinstance(node, Table) and step in node):
            return depth
        node = node[step]
    return len(steps)


def parse_value(text: str) -> "Any":
    """VALUE read as one TOML value: its data."""
    text_argument("VALUE", text)
    try:
        value = vexil.loads_value(text)
    except vexil.TOMLDecodeError as err:
        reason = "not one TOML value" if err.msg.startswith("expected the end of the value") else err.msg
        raise Failure(f"invalid VALUE {text!r}: {reason} (give --str to set it as a plain string)") from None
    return value
