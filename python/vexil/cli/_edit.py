"""Files as :class:`vexil.Document`: read for get, edited in place for set
and del."""

import vexil

from .._document import Document
from ._base import Failure, read_input, replace_file, require_editable

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable
    from types import TracebackType


def open_document(name: str) -> "tuple[Document, bytes]":
    """The document in file ``name`` (``-``: standard input) and its bytes."""
    data = read_input(name)
    try:
        return Document(data), data
    except vexil.TOMLDecodeError as err:
        raise Failure.placed(err) from None


class edit_errors:
    """Turns what the editor raises for an edit it refuses (a value with no
    TOML form, a key or index that is not there) into a Failure, as
    ``with edit_errors(): ...``. (A class rather than contextlib's
    decorator: contextlib is not loaded otherwise.)"""

    def __enter__(self) -> None:
        pass

    def __exit__(
        self, kind: "type[BaseException] | None", err: "BaseException | None", traceback: "TracebackType | None"
    ) -> None:
        if isinstance(err, (vexil.TomlSerializationError, TypeError, ValueError, KeyError, IndexError)):
            raise Failure(str(err) if not isinstance(err, KeyError) else f"key not found: {err.args[0]}") from None


def edit_in_place(name: str, edit: "Callable[[Document], None]") -> None:
    """Reads file ``name``, runs ``edit`` on its document and writes the
    text back if it changed. The file must be one this user may replace,
    checked before it is read; an edit that fails leaves it as it was."""
    require_editable(name)
    doc, data = open_document(name)
    edit(doc)
    text = str(doc).encode("utf-8")
    if text != data:
        replace_file(name, text)
