"""``vexil del FILE KEY``: remove one entry, table or array element from a
document in place, keeping every other byte of the file."""

from . import _paths
from ._base import IN_PLACE_NOTES, Output, each_file
from ._edit import edit_errors, edit_in_place

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse

    from .._document import Document

NAME = "del"
SUMMARY = (
    "remove KEY from FILE (a table with everything under it, or one array element), with the comments "
    "that belong to it, keeping the rest byte for byte"
)
EXAMPLES = [
    ("vexil del pyproject.toml tool.black", "the [tool.black] table and its sub-tables"),
    ("vexil del pyproject.toml 'project.dependencies[-1]'", "the last element of an array"),
]

NOTES = IN_PLACE_NOTES


def configure(parser: "argparse.ArgumentParser") -> None:
    parser.add_argument("file", metavar="FILE", help="the TOML file, rewritten in place")
    parser.add_argument("key", metavar="KEY", help=_paths.KEY_HELP)


def run(args: "argparse.Namespace", out: "Output") -> bool:
    def process(name: str) -> None:
        steps = _paths.parse(args.key)
        edit_in_place(name, lambda doc: delete(doc, steps))

    return each_file([args.file], out, process, concise=args.concise)


def delete(doc: "Document", steps: "list[_paths.Step]") -> None:
    _paths.walk(doc, steps, "delete")  # fails unless the whole path is there
    parent = _paths.walk(doc, steps[:-1], "delete")
    with edit_errors():
        del parent[steps[-1]]
