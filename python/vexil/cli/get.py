"""``vexil get FILE KEY``: print one value of a document."""

from . import _paths
from ._base import Output, each_file
from ._edit import open_document

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any

NAME = "get"
SUMMARY = (
    "print the value at KEY: a string as it is, other values in TOML form, tables and arrays as JSON "
    "(or as TOML with --toml)"
)
EXAMPLES = [
    ("vexil get pyproject.toml project.version", "1.2.3 (a string without its quotes)"),
    ("vexil get pyproject.toml 'project.authors[0]'", "a table, as JSON"),
    ("vexil get --toml pyproject.toml tool.black", "a table, as TOML"),
]


def configure(parser: "argparse.ArgumentParser") -> None:
    parser.add_argument("file", metavar="FILE", help="the TOML file ('-' for standard input)")
    parser.add_argument("key", metavar="KEY", help=_paths.KEY_HELP)
    parser.add_argument("--toml", action="store_true", help="print tables and arrays as TOML, not JSON")


def run(args: "argparse.Namespace", out: "Output") -> bool:
    def process(name: str) -> None:
        steps = _paths.parse(args.key)
        doc, _ = open_document(name)
        out.write(render(_paths.walk(doc, steps, "get"), args.toml) + "\n")

    return each_file([args.file], out, process, concise=args.concise)


def render(value: "Any", as_toml: bool) -> str:
    import vexil
    from .._document import Array, Table

    if isinstance(value, Table):
        data: Any = value.to_dict()
        if as_toml:
            return vexil.dumps(data).rstrip("\n")
    elif isinstance(value, Array):
        data = value.to_list()
        if as_toml:
            return inline(data)
    elif isinstance(value, str):
        return value
    else:
        return inline(value)
    import json

    from ._base import json_default

    return json.dumps(data, indent=4, default=json_default, ensure_ascii=False)


def inline(value: "Any") -> str:
    """A value in TOML form, as it stands after ``key = ``. Wrapped in an
    array, so that tables inside it (an array of tables) are written inline
    too; the wrapping brackets are then cut off."""
    import vexil

    text = vexil.dumps({"v": [value]})
    return text[len("v = [") : -len("]\n")]
