"""Style-preserving editing of TOML documents: :class:`Document`.

A document keeps its text. Reading goes through the native tree built from
that text; every edit is one call into the TOML library's editing
operations (C++), which write new text for the few spans the edit touches,
parse it, check that it reads back as the edit asked, and hand back the new
tree. Every byte an edit did not touch stays as it was; an edit that cannot
be written raises and changes nothing. Where new text goes and which form it
takes is decided there too: this module only holds views.

Tables are :class:`collections.abc.MutableMapping` views and arrays
:class:`collections.abc.MutableSequence` views of one document: they hold
their path (keys and indexes) and read the document's current text on every
access, so they stay live across edits made through any other view. They
behave as ``dict`` and ``list`` do with the same data: ``pop`` returns plain
data, a view assigned elsewhere is copied as the data it had, and a view of a
slot that was since replaced (``a[0], a[1] = a[1], a[0]``) keeps the data the
slot had, as a Python object would.

A document may be shared between threads: each edit holds the document's
lock, so edits never interleave, and reads see one consistent text.
"""

import os
from _collections_abc import Iterable, ItemsView, KeysView, Mapping, MutableMapping, MutableSequence, ValuesView
from _thread import RLock


_native = __import__("vexil._native", fromlist=["edit_tree"])

__all__ = ["Array", "Document", "Table"]

# Typing is for the type checker only: importing it costs more than the
# rest of the editor.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterator, Sequence
    from typing import Any, BinaryIO, TextIO, Union, Unpack, overload

    from . import FormatOptions
    from ._position import Span

    Path = tuple[Union[str, int], ...]
    StrPath = Union[str, "os.PathLike[str]"]
    _MappingBase = MutableMapping[str, Any]
    _SequenceBase = MutableSequence[Any]
else:
    # The views are registered as MutableMapping and MutableSequence below
    # rather than derived from them: making an ABC subclass costs more than
    # the rest of this module's import, and every method the mixins would
    # give is written here, most of them to behave as dict and list do.
    _MappingBase = _SequenceBase = object

_TABLE, _ARRAY = 0, 1


def _same(a: "Any", b: "Any") -> bool:
    """Data equality as the text reads back: NaN equals NaN, a tuple equals
    the list it is written as."""
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (a != a and b != b)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and bool(a == b)


def _comment_text(raw: str) -> str:
    text = raw[1:]
    return text[1:] if text.startswith(" ") else text


def _comment_line(text: str) -> str:
    if not isinstance(text, str):
        raise TypeError(f"a comment is a str, not {type(text).__qualname__}")
    if "\n" in text or "\r" in text:
        raise ValueError("a comment cannot hold a line break")
    return "# " + text if text else "#"


def _comment_lines(raw: str) -> list[str]:
    # Lines end at line feeds only: U+2028 and friends are text in a comment.
    lines = raw.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [_comment_text(line.rstrip("\r").strip(" \t")) for line in lines]


def _free_lines(raw: str) -> list[str]:
    """Free-standing lines as written: "" for a blank line, a comment from
    its ``#``."""
    lines = raw.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line.rstrip("\r").strip(" \t") for line in lines]


def _texts(lines: "Iterable[str] | str") -> list[str]:
    texts = [lines] if isinstance(lines, str) else list(lines)
    return [_comment_line(t) for t in texts]


def _place(before: str | None, after: str | None) -> tuple[str, str | None]:
    if before is not None and after is not None:
        raise TypeError("give before= or after=, not both")
    if before is not None:
        return "before", before
    if after is not None:
        return "after", after
    return "end", None


def _comment_block(lines: "Iterable[str] | None") -> str | None:
    if lines is None:
        return None
    texts = [lines] if isinstance(lines, str) else list(lines)
    return "\n".join(_comment_line(t) for t in texts) if texts else None


class _Editor:
    """The document's current tree, its lock and the record of replaced
    slots. Each edit makes a new tree; trees never change, so a reader that
    took the current tree reads one consistent text."""

    __slots__ = ("tree", "text", "lock", "generation", "replaced", "shifted", "width")

    def __init__(self, tree: "Any", text: str | None) -> None:
        self.tree = tree
        self.text = text  # str(tree), once made
        self.width: int | None = None  # the Document's width, for arrays that grow
        self.lock = RLock()
        self.generation = 0
        # When a slot (a key or element path) got another value, and from
        # which index an array's elements moved: views made before that
        # keep the data they had.
        self.replaced: dict[Path, int] = {}
        self.shifted: dict[Path, list[tuple[int, int]]] = {}

    def commit(self, tree: "Any", text: str | None = None) -> None:
        if tree is not self.tree:
            self.tree = tree
            self.text = text

    def replace(self, path: "Path") -> None:
        self.generation += 1
        self.replaced[path] = self.generation

    def shift(self, array: "Path", start: int) -> None:
        self.generation += 1
        marks = [m for m in self.shifted.get(array, ()) if m[1] < start]
        marks.append((self.generation, start))
        self.shifted[array] = marks

    def detached(self, path: "Path", generation: int) -> bool:
        """Whether the slot at `path` (or one of its parents) got another
        value after `generation`."""
        if generation == self.generation:
            return False
        for n in range(1, len(path) + 1):
            prefix = path[:n]
            if self.replaced.get(prefix, 0) > generation:
                return True
            step = path[n - 1]
            if isinstance(step, int):
                for gen, start in self.shifted.get(path[: n - 1], ()):
                    if gen > generation and step >= start:
                        return True
        return False

    def view(self, path: "Path", kind: int) -> "Any":
        return Table(self, path) if kind == _TABLE else Array(self, path)

    def read(self, path: "Path") -> "Any":
        tree = self.tree
        kind = tree.kind(path)
        if kind <= _ARRAY:
            return self.view(path, kind)
        return tree.data(path)

    def data(self, path: "Path") -> "Any":
        return self.tree.data(path)

    def assign(self, path: "Path", value: "Any") -> bool:
        """The quick edit: a scalar in place of a scalar."""
        done = self.tree.assign_scalar(path, value, self.text)
        if done is None:
            return False
        tree, text = done
        self.commit(tree, text)
        return True


def _plain(value: "Any") -> "Any":
    """The plain data of a view, as the view had it when it was made if its
    slot got another value since; anything else as it is."""
    if isinstance(value, (Table, Array)):
        ed = value._editor
        if ed.detached(value._path, value._generation):
            return value._origin.data(value._path)
        return ed.data(value._path)
    return value


class _AllOrNothing:
    """Several edits as one: holds the lock, and if any raises, the document
    goes back to the tree it had before the first."""

    __slots__ = ("editor", "saved")

    def __init__(self, editor: "_Editor") -> None:
        self.editor = editor

    def __enter__(self) -> None:
        ed = self.editor
        ed.lock.acquire()
        self.saved = (ed.tree, ed.text)

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        ed = self.editor
        if kind is not None:
            ed.tree, ed.text = self.saved
        ed.lock.release()


class _View:
    __slots__ = ("_editor", "_path", "_generation", "_origin")

    def __init__(self, editor: "_Editor", path: "Path") -> None:
        self._editor = editor
        self._path = path
        self._generation = editor.generation
        self._origin = editor.tree

    def _data(self) -> "Any":
        return self._editor.data(self._path)

    def _comment_path(self, key: "Any") -> "Path":
        return self._path + (key,)

    # --- comments -----------------------------------------------------------
    #
    # The comment of an entry or element is the one after it on its line; for
    # a table with a [header], the one after the header. The comments above
    # are the comment lines directly above its line (no blank line between).
    # Texts are given and returned without the "# ".

    def comment(self, key: "Any") -> str | None:
        """The comment after the entry (or element) on its line, or None."""
        raw = self._editor.tree.comment(self._comment_path(key))
        return None if raw is None else _comment_text(raw)

    def set_comment(self, key: "Any", text: str | None) -> None:
        """Sets (or with None removes) the comment after the entry or element."""
        line = None if text is None else _comment_line(text)
        ed = self._editor
        with ed.lock:
            ed.commit(ed.tree.set_comment(self._comment_path(key), line))

    def comments_above(self, key: "Any") -> list[str]:
        """The comment lines directly above the entry, header or element."""
        raw: str = self._editor.tree.comments_above(self._comment_path(key))
        return _comment_lines(raw)

    def set_comments_above(self, key: "Any", lines: "Iterable[str] | None") -> None:
        """Replaces (or with None removes) the comment lines above it."""
        block = _comment_block(lines)
        ed = self._editor
        with ed.lock:
            ed.commit(ed.tree.set_comments_above(self._comment_path(key), block))

    def _plain_data(self) -> "Any":
        return self._data()

    def __copy__(self) -> "Any":
        return self._data()

    def __deepcopy__(self, memo: object) -> "Any":
        return self._data()

    def __reduce__(self) -> "Any":
        # A view pickles as its plain data.
        return (_identity, (self._data(),))


def _identity(value: "Any") -> "Any":
    return value


class Table(_View, _MappingBase):
    """A live view of one table of a :class:`Document`.

    Reading a key gives a scalar as ``vexil.loads`` gives it, or a view of a
    table or an array. Assigning writes the value into the document's text,
    keeping everything else byte for byte.
    """

    __slots__ = ()

    def __getitem__(self, key: str) -> "Any":
        if not isinstance(key, str):
            raise KeyError(key)
        return self._editor.read(self._path + (key,))

    def __setitem__(self, key: str, value: "Any") -> None:
        if not isinstance(key, str):
            raise TypeError(f"a TOML key is a str, not {type(key).__qualname__}")
        ed = self._editor
        with ed.lock:
            value = _plain(value)
            path = self._path + (key,)
            if ed.assign(path, value):  # a scalar in place of one: the key was there
                ed.replace(path)
                return
            self._commit_set(path, key, value, "end", None)

    def __delitem__(self, key: str) -> None:
        ed = self._editor
        with ed.lock:
            path = self._path + (key,)
            if not isinstance(key, str) or not ed.tree.contains(path):
                ed.tree.kind(self._path)  # a missing table raises its own error first
                raise KeyError(key)
            ed.commit(ed.tree.remove(path))
            ed.replace(path)

    def __contains__(self, key: object) -> bool:
        return isinstance(key, str) and bool(self._editor.tree.contains(self._path + (key,)))

    def __iter__(self) -> "Iterator[str]":
        return iter(self._editor.tree.keys(self._path))

    def __len__(self) -> int:
        size: int = self._editor.tree.size(self._path)
        return size

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Table):
            return bool(self._data() == other._data())
        if isinstance(other, Mapping):
            return bool(self._data() == dict(other))
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self._data()!r})"

    # dict's own methods, each one edit under the lock: the mixins' versions
    # would read a live view of what they remove, or interleave with other
    # threads between their steps.

    def get(self, key: str, default: "Any" = None) -> "Any":
        try:
            return self[key]
        except KeyError:
            return default

    def keys(self) -> "KeysView[str]":
        return KeysView(self)

    def items(self) -> "ItemsView[str, Any]":
        return ItemsView(self)

    def values(self) -> "ValuesView[Any]":
        return ValuesView(self)

    def __ne__(self, other: object) -> bool:
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    def pop(self, key: str, *default: "Any") -> "Any":
        if len(default) > 1:
            raise TypeError(f"pop expected at most 2 arguments, got {len(default) + 1}")
        ed = self._editor
        with ed.lock:
            if key not in self:
                if default:
                    return default[0]
                ed.tree.kind(self._path)
                raise KeyError(key)
            value = ed.data(self._path + (key,))
            del self[key]
            return value

    def popitem(self) -> "tuple[str, Any]":
        ed = self._editor
        with ed.lock:
            keys = ed.tree.keys(self._path)
            if not keys:
                raise KeyError("popitem(): dictionary is empty")
            key = keys[-1]
            return key, self.pop(key)

    def setdefault(self, key: str, default: "Any" = None) -> "Any":
        with self._editor.lock:
            if key not in self:
                self[key] = default
            return self[key]

    def update(self, other: "Any" = (), /, **kwargs: "Any") -> None:
        with _AllOrNothing(self._editor):
            if isinstance(other, Mapping):
                for key in list(other):
                    self[key] = other[key]
            elif hasattr(other, "keys"):
                for key in list(other.keys()):
                    self[key] = other[key]
            else:
                for key, value in other:
                    self[key] = value
            for key, value in kwargs.items():
                self[key] = value

    def clear(self) -> None:
        with _AllOrNothing(self._editor):
            for key in reversed(self._editor.tree.keys(self._path)):
                del self[key]

    def copy(self) -> "dict[str, Any]":
        """The table's plain data (``dict.copy``)."""
        data: dict[str, Any] = self._data()
        return data

    def __or__(self, other: "Any") -> "Any":
        if not isinstance(other, Mapping):
            return NotImplemented
        return self._data() | dict(other)

    def __ror__(self, other: "Any") -> "Any":
        if not isinstance(other, Mapping):
            return NotImplemented
        return dict(other) | self._data()

    def __ior__(self, other: "Any") -> "Table":
        self.update(other)
        return self

    def __reversed__(self) -> "Iterator[str]":
        keys: list[str] = self._editor.tree.keys(self._path)
        return reversed(keys)

    def to_dict(self) -> "dict[str, Any]":
        """The table as plain data, equal to what ``vexil.loads`` gives for it."""
        data: dict[str, Any] = self._data()
        return data

    def span(self, key: str, part: str = "value") -> "Span":
        """Where the entry ``key`` of this table is written: see
        :meth:`Document.span`."""
        return _span(self._editor, self._path + (key,), part)

    def text(self, key: str, part: str = "entry") -> str:
        """The text of the entry ``key`` as it stands in the document: the
        part of ``str(doc)`` that :meth:`span` gives."""
        return _text(self._editor, self._path + (key,), part)

    def __str__(self) -> str:
        """The text that makes this table, as it stands: its header and
        entries with their comments, and its sub-tables (for an inline
        table, its braces)."""
        text: str = self._editor.tree.table_text(self._path)
        return text

    # --- order ----------------------------------------------------------------

    def insert(self, key: str, value: "Any", *, before: str | None = None, after: str | None = None) -> None:
        """Sets ``key`` to ``value`` and puts it right before (or after)
        another key, with its comments. A new key may only go where its
        form allows: an entry before the tables with headers of the same
        table, a table with a header after the entries (a new table asking
        no form is written inline to stand between entries); where it
        cannot, ``ValueError``, and nothing changes."""
        self._set_at(key, value, *_place(before, after))

    def _set_at(self, key: str, value: "Any", place: str, other: str | None) -> None:
        if not isinstance(key, str):
            raise TypeError(f"a TOML key is a str, not {type(key).__qualname__}")
        with self._editor.lock:
            self._commit_set(self._path + (key,), key, _plain(value), place, other)

    def _commit_set(self, path: "Path", key: str, value: "Any", place: str, other: str | None) -> None:
        # `value` is plain data already; the caller holds the lock.
        ed = self._editor
        existed = ed.tree.contains(path)
        ed.commit(ed.tree.set(self._path, key, value, place, other, ed.width))
        if existed:
            ed.replace(path)

    def insert_sorted(self, key: str, value: "Any") -> None:
        """Sets ``key`` to ``value``; a new key goes where it keeps the
        table's keys sorted (by code point), if they are, as ``uv add`` and
        ``cargo add`` do; else where a new key goes. An existing key is
        replaced where it is."""
        self._set_at(key, value, "sorted", None)

    def move(self, key: str, *, before: str | None = None, after: str | None = None) -> None:
        """Moves the entry ``key``, with its comments (a table: its header,
        entries and sub-tables), right before or after another key of this
        table. Entries stay before the tables with headers of their table:
        a move across them raises ``ValueError``."""
        place, other = _place(before, after)
        if other is None:
            raise TypeError("move() needs before= or after=")
        ed = self._editor
        with ed.lock:
            ed.commit(ed.tree.move(self._path, key, place, other))

    def sort(self, *, key: "Any" = None, reverse: bool = False) -> None:
        """Sorts the table's keys (by ``key(name)`` if given), as ``sorted``
        does. Each entry moves with its comments (the lines directly above
        it, the comment after it), each table with a header with its
        header, entries and sub-tables; blank lines and free-standing
        comment lines stay where they are. The entries are sorted among
        themselves and the tables with headers among themselves: in TOML,
        a table's entries come before its sub-tables' headers."""
        ed = self._editor
        with ed.lock:
            order = sorted(ed.tree.keys(self._path), key=key, reverse=reverse)
            ed.commit(ed.tree.sort(self._path, order))

    # --- free-standing lines --------------------------------------------------
    #
    # Blank lines and comment lines that belong to no entry: in the body of a
    # table with a section of its own (the document, a [header] table, an
    # element of an array of tables), before an entry or sub-table (before=)
    # or at the end of the table's own lines.

    def free_lines(self, before: str | None = None) -> list[str]:
        """The free-standing lines before the entry ``before`` (or at the end
        of the table's own lines): "" for a blank line, a comment from its
        ``#``."""
        raw: str = self._editor.tree.free_lines(self._path, before)
        return _free_lines(raw)

    def set_free_lines(self, lines: "Iterable[str]", *, before: str | None = None) -> None:
        """Replaces them: each line "" (a blank line) or a comment starting
        with ``#``. A blank line is kept after comment lines that something
        follows, so that they stay nobody's."""
        if isinstance(lines, str):
            raise TypeError("set_free_lines() takes a list of lines, not a str")
        ed = self._editor
        with ed.lock:
            ed.commit(ed.tree.set_free_lines(self._path, before, list(lines)))

    def add_comment(self, text: "str | Iterable[str]", *, before: str | None = None) -> None:
        """Adds comment lines (texts without the ``# ``) that belong to no
        entry: after the free-standing lines before ``before``, or at the end
        of the table's own lines (before the blank lines that part it from
        what follows)."""
        new = _texts(text)
        ed = self._editor
        with ed.lock:
            lines = self.free_lines(before)
            blanks = 0
            while blanks < len(lines) and lines[len(lines) - 1 - blanks] == "":
                blanks += 1
            at = len(lines) - blanks if before is None else len(lines)
            ed.commit(ed.tree.set_free_lines(self._path, before, lines[:at] + new + lines[at:]))

    def add_blank_line(self, *, before: str | None = None, count: int = 1) -> None:
        """Adds ``count`` blank lines before the entry ``before`` (after its
        comment lines' free neighbours), or at the end of the table's own
        lines."""
        ed = self._editor
        with ed.lock:
            lines = self.free_lines(before)
            ed.commit(ed.tree.set_free_lines(self._path, before, lines + [""] * count))


def _text(editor: "_Editor", path: "Path", part: str) -> str:
    with editor.lock:
        at = editor.tree.span(path, part)
        if editor.text is None:
            editor.text = editor.tree.text()
        text: str = editor.text
    return text[at[0] : at[3]]


def _span(editor: "_Editor", path: "Path", part: str) -> "Span":
    from ._position import Position, Span

    at = editor.tree.span(path, part)
    return Span(Position(at[0], at[1], at[2]), Position(at[3], at[4], at[5]))


class Array(_View, _SequenceBase):
    """A live view of one array (or array of tables) of a :class:`Document`."""

    __slots__ = ()

    def _index(self, index: "Any", size: int | None = None) -> int:
        if isinstance(index, bool) or not hasattr(index, "__index__"):
            raise TypeError(f"list indices must be integers or slices, not {type(index).__qualname__}")
        index = index.__index__()
        n = len(self) if size is None else size
        i = index + n if index < 0 else index
        if not 0 <= i < n:
            raise IndexError("list index out of range")
        return int(i)

    def _comment_path(self, key: "Any") -> "Path":
        return self._path + (self._index(key),)

    if TYPE_CHECKING:

        @overload
        def __getitem__(self, index: int) -> Any: ...
        @overload
        def __getitem__(self, index: slice) -> list[Any]: ...

    def __getitem__(self, index: "Any") -> "Any":
        if isinstance(index, slice):
            data: list[Any] = self._data()
            return data[index]
        return self._editor.read(self._path + (self._index(index),))

    if TYPE_CHECKING:

        @overload
        def __setitem__(self, index: int, value: Any) -> None: ...
        @overload
        def __setitem__(self, index: slice, value: Iterable[Any]) -> None: ...

    def __setitem__(self, index: "Any", value: "Any") -> None:
        ed = self._editor
        with ed.lock:
            if isinstance(index, slice):
                self._set_slice(index, value)
                return
            i = self._index(index)
            value = _plain(value)
            path = self._path + (i,)
            if not ed.assign(path, value):
                ed.commit(ed.tree.set_element(self._path, i, value, ed.width))
            ed.replace(path)

    def _set_slice(self, index: slice, value: "Any") -> None:
        """As a list does it: the new data is worked out on a plain list
        (errors included), then written in place, element by element, so
        elements that stay keep their text."""
        if not isinstance(value, Iterable):
            raise TypeError("can only assign an iterable")
        values = [_plain(v) for v in value]
        data: list[Any] = self._data()
        data[index] = values
        self._write(data, index.indices(len(self))[0])

    def _write(self, data: "list[Any]", first: int = 0) -> None:
        """The array's new data, written in place; views of its elements
        from `first` on keep the data they had."""
        ed = self._editor
        ed.commit(ed.tree.set(self._path[:-1], self._path[-1], data, "end", None, ed.width)
                  if isinstance(self._path[-1], str)
                  else ed.tree.set_element(self._path[:-1], self._path[-1], data, ed.width))
        ed.shift(self._path, first)

    if TYPE_CHECKING:

        @overload
        def __delitem__(self, index: int) -> None: ...
        @overload
        def __delitem__(self, index: slice) -> None: ...

    def __delitem__(self, index: "Any") -> None:
        ed = self._editor
        with ed.lock:
            if isinstance(index, slice):
                data: list[Any] = self._data()
                del data[index]
                self._write(data, index.indices(len(self))[0])
                return
            i = self._index(index)
            ed.commit(ed.tree.remove(self._path + (i,)))
            ed.replace(self._path + (i,))
            ed.shift(self._path, i)

    def __len__(self) -> int:
        size: int = self._editor.tree.size(self._path)
        return size

    def insert(self, index: int, value: "Any") -> None:
        ed = self._editor
        with ed.lock:
            n = len(self)
            index = index.__index__()
            if index < 0:
                index = max(0, index + n)
            index = min(index, n)
            value = _plain(value)
            ed.commit(ed.tree.insert_element(self._path, index, value, ed.width))
            ed.shift(self._path, index)

    def append(self, value: "Any") -> None:
        with self._editor.lock:
            self.insert(len(self), value)

    def extend(self, values: "Iterable[Any]") -> None:
        if values is self:
            values = self._data()
        with _AllOrNothing(self._editor):
            for value in list(values):
                self.append(value)

    def __iadd__(self, values: "Iterable[Any]") -> "Array":
        self.extend(values)
        return self

    def pop(self, index: int = -1) -> "Any":
        ed = self._editor
        with ed.lock:
            n = len(self)
            if n == 0:
                raise IndexError("pop from empty list")
            try:
                i = self._index(index, n)
            except IndexError:
                raise IndexError("pop index out of range") from None
            value = ed.data(self._path + (i,))
            del self[i]
            return value

    def remove(self, value: "Any") -> None:
        with self._editor.lock:
            data: list[Any] = self._data()
            del self[data.index(_plain(value))]  # ValueError as a list raises it

    def clear(self) -> None:
        with self._editor.lock:
            del self[:]

    def _reorder(self, order: list[int]) -> None:
        ed = self._editor
        if order != list(range(len(order))):
            ed.commit(ed.tree.reorder(self._path, order))
            ed.shift(self._path, 0)

    def reverse(self) -> None:
        """Reverses the elements in place; each keeps its comments."""
        with self._editor.lock:
            self._reorder(list(range(len(self) - 1, -1, -1)))

    def sort(self, *, key: "Any" = None, reverse: bool = False) -> None:
        """Sorts the elements as ``list.sort`` does (stable, same errors);
        each element moves with its comments (the lines directly above it,
        the comment after it)."""
        with self._editor.lock:
            data: list[Any] = self._data()
            keys = data if key is None else [key(x) for x in data]
            self._reorder(sorted(range(len(data)), key=keys.__getitem__, reverse=reverse))

    def insert_sorted(self, value: "Any", *, key: "Any" = None) -> None:
        """Inserts ``value`` where it keeps the array sorted (by ``key`` if
        given), if it is, after the elements equal to it, as ``uv add`` does
        with a dependency; else appends it."""
        from bisect import bisect_right

        with self._editor.lock:
            probe = value.value if getattr(value, "_vexil_form", None) is not None else _plain(value)
            data: list[Any] = self._data()
            keys = data if key is None else [key(x) for x in data]
            try:
                in_order = all(not keys[i + 1] < keys[i] for i in range(len(keys) - 1))
                index = bisect_right(keys, probe if key is None else key(probe)) if in_order else len(data)
            except TypeError:  # elements that do not compare: not sorted
                index = len(data)
            self.insert(index, value)

    @property
    def multiline(self) -> bool:
        """Whether the array is written over several lines. Set it to lay
        the array out with each element on a line of its own (indented as
        the document's other multi-line arrays, with their trailing-comma
        habit; else four spaces and a trailing comma), or on one line
        (``ValueError`` if comments stand between its elements)."""
        result: bool = self._editor.tree.multiline(self._path)
        return result

    @multiline.setter
    def multiline(self, value: bool) -> None:
        ed = self._editor
        with ed.lock:
            ed.commit(ed.tree.set_multiline(self._path, bool(value)))

    def index(self, value: "Any", start: int = 0, stop: "Any" = None) -> int:
        data: list[Any] = self._data()
        found: int = data.index(_plain(value), start, len(data) if stop is None else stop)
        return found

    def count(self, value: "Any") -> int:
        data: list[Any] = self._data()
        return data.count(_plain(value))

    def __contains__(self, value: object) -> bool:
        data: list[Any] = self._data()
        return _plain(value) in data

    def __iter__(self) -> "Iterator[Any]":
        ed = self._editor
        tree = ed.tree
        for i in range(tree.size(self._path)):
            path = self._path + (i,)
            kind = tree.kind(path)
            yield ed.view(path, kind) if kind <= _ARRAY else tree.data(path)

    def __reversed__(self) -> "Iterator[Any]":
        for i in range(len(self) - 1, -1, -1):
            yield self[i]

    def __ne__(self, other: object) -> bool:
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Array):
            return bool(self._data() == other._data())
        if isinstance(other, list):
            return bool(self._data() == other)
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self._data()!r})"

    def copy(self) -> "list[Any]":
        """The array's plain data (``list.copy``)."""
        data: list[Any] = self._data()
        return data

    def to_list(self) -> "list[Any]":
        """The array as plain data."""
        data: list[Any] = self._data()
        return data

    def span(self, index: int, part: str = "value") -> "Span":
        """Where the element ``index`` is written: see :meth:`Document.span`."""
        return _span(self._editor, self._path + (index,), part)

    def text(self, index: int, part: str = "entry") -> str:
        """The text of the element ``index`` as it stands in the document."""
        return _text(self._editor, self._path + (self._index(index),), part)

    def __str__(self) -> str:
        """The array's text as it stands (an array of tables: its
        ``[[header]]`` tables)."""
        text: str = self._editor.tree.table_text(self._path)
        return text


class Document(Table):
    """A TOML document that is edited in place, keeping its layout.

    ``Document(text)`` reads ``text`` (a ``str`` or UTF-8 ``bytes``) and
    raises :class:`TOMLDecodeError` exactly as ``vexil.loads`` does.
    ``str(doc)`` is the text: unchanged, byte for byte, until an edit, and
    after edits changed only where the edits were made.
    """

    __slots__ = ()

    def __init__(self, text: str | bytes | bytearray = "", *, width: int | None = None) -> None:
        if isinstance(text, (bytearray, memoryview)):
            text = bytes(text)
        elif not isinstance(text, (str, bytes)):
            raise TypeError(f"Document() takes a str or bytes, not {type(text).__qualname__}")
        # A text that does not parse raises TomlParsingError from the native
        # reader, with its attributes, as vexil.loads raises it.
        super().__init__(_Editor(_native.edit_tree(text), text if isinstance(text, str) else None), ())
        self.width = width

    @property
    def width(self) -> int | None:
        """The column width arrays are kept within: an element added to a
        one-line array whose line would then be wider (in characters) lays
        the array out with each element on a line of its own. ``None`` (the
        default): no width."""
        return self._editor.width

    @width.setter
    def width(self, value: int | None) -> None:
        if value is not None and (isinstance(value, bool) or not isinstance(value, int) or value < 1):
            raise ValueError(f"a width is a positive int or None, not {value!r}")
        self._editor.width = value

    @classmethod
    def load(cls, fp: "BinaryIO | TextIO | StrPath") -> "Document":
        """Reads a document from a path or a (binary or text) file object."""
        if isinstance(fp, (str, os.PathLike)):
            with open(fp, "rb") as file:
                data: str | bytes = file.read()
        else:
            data = fp.read()
        if not isinstance(data, (str, bytes, bytearray)):
            raise TypeError(f"the file's read() returned {type(data).__qualname__}, not bytes or str")
        return cls(data)

    def __str__(self) -> str:
        ed = self._editor
        tree, text = ed.tree, ed.text
        if text is None:
            text = tree.text()
            with ed.lock:
                if ed.tree is tree:
                    ed.text = text
        return text

    def dumps(self) -> str:
        """The document's text."""
        return str(self)

    _own_text = dumps

    def dump(self, fp: "BinaryIO | TextIO | StrPath") -> None:
        """Writes the text to a file object, or atomically to a path (a
        symbolic link is followed: the file it points to is replaced)."""
        data: bytes = self._editor.tree.bytes()
        if isinstance(fp, (str, os.PathLike)):
            from ._atomic import write_atomically

            write_atomically(os.path.realpath(fp), data)
            return
        from . import _is_binary

        out: Any = fp  # a binary or a text file, as _is_binary tells
        out.write(data if _is_binary(fp) else str(self))

    def span(self, path: "str | Iterable[str | int]" = (), part: str = "value") -> "Span":
        """Where the value at ``path`` is written in ``str(self)``.

        ``path`` is a sequence of keys and array indexes (negative ones
        count from the end), as jsonschema's ``absolute_path`` gives it; a
        single key may be given as a str. ``part`` is ``"key"`` (the key as
        written: all parts of a dotted key, the key inside a header's
        brackets), ``"value"`` (the value; for a table with a header, from
        the header to the end of its last entry) or ``"entry"`` (the value's
        entry with the comment lines directly above it and the comment after
        it). A table made only by dotted keys or by its sub-tables' headers
        is located at the first key or header that makes it. The root ``()``
        has the empty key span at 0 and the whole text as its value.

        Returns a :class:`vexil.Span` of two :class:`vexil.Position`
        (offset in characters, 1-based line and column); missing paths
        raise ``KeyError`` or ``IndexError`` as indexing does.
        """
        steps = (path,) if isinstance(path, str) else tuple(path)
        return _span(self._editor, steps, part)

    def text(self, path: "str | Iterable[str | int]", part: str = "entry") -> str:
        """The text of the value at ``path`` as it stands: the part of
        ``str(self)`` that :meth:`span` gives (by default its whole entry,
        with the comment lines above and the comment after it)."""
        steps = (path,) if isinstance(path, str) else tuple(path)
        return _text(self._editor, steps, part)
    def format(
        self, *, rules: "Sequence[Mapping[str, Any]] | None" = None, **options: "Unpack[FormatOptions]"
    ) -> None:
        """Lays the document out again, in place, as :func:`vexil.format`
        does with the same options: only layout changes (and, when asked,
        the order of keys and array elements); comments and spellings stay.
        Views keep their paths."""
        ed = self._editor
        with ed.lock:
            data = ed.tree.bytes()
            formatted = _native.format(data, options, rules)
            if formatted != data:
                ed.commit(_native.edit_tree(formatted))

    def __repr__(self) -> str:
        return f"Document({str(self)!r})"

    # A document copies and pickles as its text: a copy is a document of its
    # own, and both keep every byte.

    def __copy__(self) -> "Document":
        return type(self)(str(self), width=self.width)

    def __deepcopy__(self, memo: object) -> "Document":
        return type(self)(str(self), width=self.width)

    def __reduce__(self) -> "Any":
        if self.width is None:
            return (type(self), (str(self),))
        return (type(self), (str(self),), (None, {"width": self.width}))


if not TYPE_CHECKING:
    MutableMapping.register(Table)
    MutableSequence.register(Array)
