"""Values that say how they are written: ``vexil.inline(...)``,
``vexil.table(...)``, ``vexil.array_of_tables(...)``, ``vexil.dotted(...)``,
``vexil.literal(...)``, ``vexil.multiline(...)`` and ``vexil.verbatim(...)``.

Each wraps a value with the form it asks for; assigned into a
:class:`vexil.Document` anywhere a value goes (a key, an element, inside a
dict or list given), the value is written in that form. Forms combine:
``literal(multiline(text))`` is a multi-line literal string. Which forms a
place can take is decided by the editor when the value is written: a form
that cannot be written there (a ``table()`` inside an inline table, a
``literal()`` string holding a ``'``) raises ``ValueError`` and changes
nothing; a form that does not fit the value's type (``literal(5)``) raises
``TypeError``.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

__all__ = ["Styled", "array_of_tables", "dotted", "inline", "literal", "multiline", "table", "verbatim"]

# The form bits the editor reads (toml::edit::Form), and their names.
_FORMS = (
    (1, "inline"),
    (2, "table"),
    (4, "array_of_tables"),
    (8, "dotted"),
    (16, "literal"),
    (32, "multiline"),
    (64, "verbatim"),
)


class Styled:
    """A value and the form it asks to be written in (see :mod:`vexil`'s
    ``inline``, ``table``, ``array_of_tables``, ``dotted``, ``literal``,
    ``multiline`` and ``verbatim``)."""

    __slots__ = ("value", "_vexil_form")

    def __init__(self, value: Any, form: int) -> None:
        self.value = value
        self._vexil_form = form

    @property
    def forms(self) -> tuple[str, ...]:
        """The names of the forms asked, e.g. ``("literal", "multiline")``."""
        return tuple(name for bit, name in _FORMS if self._vexil_form & bit)

    def __repr__(self) -> str:
        text = repr(self.value)
        for name in reversed(self.forms):
            text = f"{name}({text})"
        return text

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Styled):
            return NotImplemented
        return self._vexil_form == other._vexil_form and bool(self.value == other.value)

    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self) -> Any:
        return (Styled, (self.value, self._vexil_form))


def _ask(value: Any, bit: int) -> Styled:
    if isinstance(value, Styled):
        return Styled(value.value, value._vexil_form | bit)
    return Styled(value, bit)


def inline(value: Any) -> Styled:
    """A dict written as an inline table (``{ a = 1 }``), a list (of dicts
    too) as an array on its key's line: never under a ``[header]``."""
    return _ask(value, 1)


def table(value: Any) -> Styled:
    """A dict written under a ``[header]`` of its own, where the context
    would write it inline. ``ValueError`` inside an inline table or array."""
    return _ask(value, 2)


def array_of_tables(value: Any) -> Styled:
    """A non-empty list of dicts written as ``[[header]]`` tables.
    ``ValueError`` inside an inline table or array."""
    return _ask(value, 4)


def dotted(value: Any) -> Styled:
    """A non-empty dict written as dotted keys (``a.b = 1``, ``a.c = 2``)
    on the lines of its table, or in its inline table."""
    return _ask(value, 8)


def literal(value: Any) -> Styled:
    """A str written as a literal string (``'C:\\path'``); with
    :func:`multiline`, a multi-line literal string. ``ValueError`` when the
    text holds what a literal string cannot: a ``'`` or a line break (for
    the multi-line form, three ``'`` in a row), or a control character."""
    return _ask(value, 16)


def multiline(value: Any) -> Styled:
    """A str written as a multi-line string (``\"\"\"``), starting on a new
    line when it holds line breaks; a list written with each element on a
    line of its own, indented as the document's other multi-line arrays
    are (else four spaces), with their trailing-comma habit."""
    return _ask(value, 32)


def verbatim(text: str) -> Styled:
    """A value written exactly as the TOML text given (``"0x1F"``,
    ``"{ a = 1 }"``, ``"'C:\\\\tmp'"``). The text must be one TOML value:
    assigning it raises :class:`vexil.TOMLDecodeError`, with the reader's
    message and position in ``text``, when it is not."""
    if not isinstance(text, str):
        raise TypeError(f"verbatim() takes the TOML text of a value, a str, not {type(text).__qualname__}")
    return Styled(text, 64)
