"""Positions in a document's text: :class:`Position` and :class:`Span`.

Both are named tuples (typed as ``typing.NamedTuple`` in the stubs), written
out by hand so that loading them imports neither ``typing`` nor
``collections``.
"""

__all__ = ["Position", "Span"]


class Position(tuple):  # type: ignore[type-arg]
    """A place in the text: ``offset``, the index of its character in
    ``str(doc)``; ``line`` and ``column``, 1-based, columns counted in
    characters (as parse error messages count them)."""

    __slots__ = ()
    _fields = ("offset", "line", "column")

    def __new__(cls, offset, line, column):  # type: ignore[no-untyped-def]
        return tuple.__new__(cls, (offset, line, column))

    @property
    def offset(self):  # type: ignore[no-untyped-def]
        """Index of the character in the text."""
        return self[0]
    @property
    def line(self):  # type: ignore[no-untyped-def]
        """1-based line number."""
        return self[1]
    @property
    def column(self):  # type: ignore[no-untyped-def]
        """1-based column, in characters."""
        return self[2]

    def __repr__(self) -> str:
        return f"Position(offset={self[0]!r}, line={self[1]!r}, column={self[2]!r})"

    def __getnewargs__(self):  # type: ignore[no-untyped-def]
        return tuple(self)

    def _asdict(self):  # type: ignore[no-untyped-def]
        return dict(zip(self._fields, self))

    def _replace(self, **changes):  # type: ignore[no-untyped-def]
        values = [changes.pop(f, v) for f, v in zip(self._fields, self)]
        if changes:
            raise TypeError(f"unexpected field names: {sorted(changes)!r}")
        return type(self)(*values)


class Span(tuple):  # type: ignore[type-arg]
    """A stretch of the text: ``start`` and ``end`` positions, ``end``
    exclusive (``str(doc)[span.start.offset:span.end.offset]`` is its text)."""

    __slots__ = ()
    _fields = ("start", "end")

    def __new__(cls, start, end):  # type: ignore[no-untyped-def]
        return tuple.__new__(cls, (start, end))

    @property
    def start(self):  # type: ignore[no-untyped-def]
        """Where the span starts."""
        return self[0]
    @property
    def end(self):  # type: ignore[no-untyped-def]
        """Where it ends (exclusive)."""
        return self[1]

    def __repr__(self) -> str:
        return f"Span(start={self[0]!r}, end={self[1]!r})"

    __getnewargs__ = Position.__getnewargs__
    _asdict = Position._asdict
    _replace = Position._replace


Position.__module__ = Span.__module__ = "vexil"
