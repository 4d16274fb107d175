"""vexil: a fast, exact TOML 1.1.0 reader and writer.

The API follows the standard library's ``tomllib`` and ``json`` and the writer
``tomli_w``::

    import vexil

    config = vexil.loads('title = "example"\\n[owner]\\nname = "Tom"\\n')
    text = vexil.dumps(config)

    with open("config.toml", "rb") as fp:
        config = vexil.load(fp)
    vexil.dump(config, "config.toml", pretty=True)

All parsing and formatting happens in C++: in the core module
:mod:`vexil._vexil` and in :mod:`vexil._native`, which adds the options of
``loads`` and ``dumps``; this module only adapts inputs and outputs (files,
paths).
"""

import os

from . import _pickle, _vexil  # noqa: F401  (_pickle registers the pickling of vexil's classes)
from . import _native
from ._errors import TOMLDecodeError
from ._native import TzInfo
from ._vexil import TomlParsingError, TomlSerializationError, deserialize, serialize, serialize_pretty

# `import vexil` stays light: typing (like re and tempfile) is not imported
# at run time, and mypy reads this block. Nor is `from __future__ import
# annotations` used in the modules `import vexil` and `from vexil import
# Document` load (it imports the __future__ module, half a million
# instructions): annotations naming what only this block imports are strings.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Mapping, Sequence
    from typing import Any, Literal, Protocol, TypedDict, TypeVar, Union, Unpack

    StrPath = Union[str, "os.PathLike[str]"]

    _T_co = TypeVar("_T_co", covariant=True)
    _T_contra = TypeVar("_T_contra", contravariant=True)

    class SupportsRead(Protocol[_T_co]):
        """What :func:`load` reads from: ``read()`` returning the whole text."""

        def read(self, /) -> _T_co: ...

    class SupportsWrite(Protocol[_T_contra]):
        """What :func:`dump` writes to."""

        def write(self, data: _T_contra, /) -> object: ...

    # The editor, its forms and its positions, imported on first use (see
    # __getattr__ below).
    from ._document import Array, Document, Table
    from ._forms import Styled, array_of_tables, dotted, inline, literal, multiline, table, verbatim

    _Text = TypeVar("_Text", str, bytes)

    class FormatOptions(TypedDict, total=False):
        """The options of :func:`format`: taplo's formatter options."""

        align_entries: bool
        align_comments: bool
        align_single_comments: bool
        array_trailing_comma: bool
        array_auto_expand: bool
        array_auto_collapse: bool
        compact_arrays: bool
        compact_inline_tables: bool
        compact_entries: bool
        column_width: int
        indent_tables: bool
        indent_entries: bool
        indent_string: str
        inline_table_expand: bool
        reorder_keys: bool
        reorder_arrays: bool
        allowed_blank_lines: int
        trailing_newline: bool
        crlf: bool | None

    from ._position import Position, Span
    from ._schema import SchemaFailure, validate

__all__ = [
    "Array",
    "Document",
    "Position",
    "SchemaFailure",
    "Span",
    "Styled",
    "TOMLDecodeError",
    "Table",
    "TomlParsingError",
    "TomlSerializationError",
    "TzInfo",
    "__version__",
    "array_of_tables",
    "deserialize",
    "dotted",
    "dump",
    "dumps",
    "format",
    "inline",
    "literal",
    "load",
    "loads",
    "loads_value",
    "multiline",
    "serialize",
    "serialize_pretty",
    "table",
    "validate",
    "verbatim",
]

__version__: str = _vexil.__version__


def loads(
    s: str | bytes | bytearray | memoryview,
    /,
    *,
    none_value: str | None = None,
    parse_float: "Callable[[str], Any] | None" = None,
    toml_version: "Literal['1.0.0', '1.1.0']" = "1.1.0",
) -> "dict[str, Any]":
    """Parses a TOML document given as ``str`` or as UTF-8 bytes (``bytes``,
    ``bytearray``, ``memoryview``), which go to the parser without being
    decoded first.

    String values equal to ``none_value`` (when given) become ``None``.
    ``parse_float`` is called with the text of every float as written (as
    ``tomllib`` does; e.g. ``decimal.Decimal``). ``toml_version="1.0.0"``
    refuses what TOML 1.1.0 added. Raises :class:`TOMLDecodeError` (a
    :class:`TomlParsingError`, so a ``ValueError``) for malformed TOML, with
    ``tomllib``'s attributes ``msg``, ``doc``, ``pos``, ``lineno`` and
    ``colno``; an invalid UTF-8 byte is reported with its offset, line and
    column.
    """
    result: dict[str, Any] = _native.loads(s, none_value=none_value, parse_float=parse_float, toml_version=toml_version)
    return result


def loads_value(s: str, /) -> "Any":
    """Parses one TOML value: ``loads_value("[1, 2]")`` gives ``[1, 2]``,
    ``loads_value("{ a = 1 }")`` gives ``{"a": 1}``. Blanks, line breaks and
    comments around the value are allowed. Raises :class:`TOMLDecodeError`,
    with the reader's message and the position in ``s``, when ``s`` is not
    one value."""
    return _native.loads_value(s)


def load(
    fp: "SupportsRead[bytes] | SupportsRead[str] | StrPath",
    /,
    *,
    none_value: str | None = None,
    parse_float: "Callable[[str], Any] | None" = None,
    toml_version: "Literal['1.0.0', '1.1.0']" = "1.1.0",
) -> "dict[str, Any]":
    """Parses a TOML document from an object with ``read()`` returning bytes
    (a binary file, as ``tomllib.load`` expects, a zip or gzip member...) or
    str (a text file), or from a path (``str`` or ``os.PathLike``). The
    options are those of :func:`loads`."""
    if isinstance(fp, (str, os.PathLike)):
        # The file is read natively, straight into the parser.
        result: dict[str, Any] = _native.load(fp, none_value=none_value, parse_float=parse_float, toml_version=toml_version)
        return result
    data: object = fp.read()
    if not isinstance(data, (str, bytes, bytearray, memoryview)):
        raise TypeError(f"the file's read() returned {type(data).__qualname__}, not bytes or str")
    return loads(data, none_value=none_value, parse_float=parse_float, toml_version=toml_version)


def dumps(
    obj: "Mapping[str, Any]",
    /,
    *,
    pretty: bool = False,
    none_value: str | None = None,
    multiline_strings: bool = True,
    indent: int = 4,
    sort_keys: bool = False,
    default: "Callable[[Any], Any] | None" = None,
) -> str:
    """Writes ``obj``, a mapping, as a TOML document.

    With ``pretty``, arrays of two or more elements put each element on a line
    of its own, indented by ``indent`` spaces per level. ``None`` values are
    left out, or written as the string ``none_value`` when it is given.
    ``multiline_strings`` (the default) writes texts holding a line feed as
    multi-line strings; with ``multiline_strings=False`` the line feed is
    escaped and every string stays on one line (``tomli_w``'s default);
    ``sort_keys`` orders the keys of each table; ``default`` is called for an
    object that has no TOML form and its result written in its place (as
    ``json.dumps`` does). Subclasses of ``int``, ``float``, ``str``, ``list``,
    ``tuple`` and ``dict``, any ``Mapping`` and ``decimal.Decimal`` are
    written too. Raises ``TypeError`` if ``obj`` is not a mapping and
    :class:`TomlSerializationError` (a ``ValueError``) for objects that have
    no TOML form.
    """
    if type(obj) is not dict:
        # A Document writes its own text, every byte kept; a view of one
        # writes its data.
        own = getattr(obj, "_own_text", None)
        if own is not None:
            return str(own())
        plain = getattr(obj, "_plain_data", None)
        if plain is not None:
            obj = plain()
    text: str = _native.dumps(
        obj,
        pretty=pretty,
        none_value=none_value,
        multiline_strings=multiline_strings,
        indent=indent,
        sort_keys=sort_keys,
        default=default,
    )
    return text


def dump(
    obj: "Mapping[str, Any]",
    fp: "SupportsWrite[bytes] | SupportsWrite[str] | StrPath",
    /,
    *,
    pretty: bool = False,
    none_value: str | None = None,
    multiline_strings: bool = True,
    indent: int = 4,
    sort_keys: bool = False,
    default: "Callable[[Any], Any] | None" = None,
) -> None:
    """Writes ``obj`` as TOML to an object with ``write()`` (a text or binary
    file), or to a path. The options are those of :func:`dumps`.

    A path is written atomically: the text goes to a temporary file in the
    same folder, which then replaces the target, so a failed dump leaves an
    existing file untouched. Files are UTF-8 with ``\\n`` line ends; binary
    files and paths get the UTF-8 bytes straight from the writer.
    """
    if type(obj) is not dict:
        own = getattr(obj, "_own_text", None)  # a Document: its own text
        if own is not None:
            data: Any = str(own())
            binary = isinstance(fp, (str, os.PathLike)) or _is_binary(fp)
            _write(data.encode("utf-8") if binary else data, fp)
            return
        plain = getattr(obj, "_plain_data", None)  # a view of one: its data
        if plain is not None:
            obj = plain()
    data = _native.dumps(  # bytes for a path or a binary file, str for a text file
        obj,
        pretty=pretty,
        none_value=none_value,
        multiline_strings=multiline_strings,
        indent=indent,
        sort_keys=sort_keys,
        default=default,
        as_bytes=isinstance(fp, (str, os.PathLike)) or _is_binary(fp),
    )
    _write(data, fp)


def _write(data: "Any", fp: "Any") -> None:
    if isinstance(fp, (str, os.PathLike)):
        from ._atomic import write_atomically

        write_atomically(fp, data)
    else:
        fp.write(data)


def format(
    text: "_Text",
    /,
    *,
    rules: "Sequence[Mapping[str, Any]] | None" = None,
    **options: "Unpack[FormatOptions]",
) -> "_Text":
    """Lays out a TOML text again and returns it, changing only layout:
    whitespace, blank lines, indentation, line breaks and trailing commas in
    arrays and inline tables, alignment, and (only when asked) the order of
    keys and array elements. Comments, value spellings, the byte order mark
    and the line ending (unless ``crlf`` forces one) stay.

    The options are taplo's formatter options, with taplo's defaults
    (``align_entries``, ``column_width``, ``reorder_keys``, ...); ``crlf``
    is ``None`` (keep the text's own line ending), ``True`` or ``False``.
    ``rules`` scopes options to key paths, as taplo's rules do: a list of
    ``{"keys": ["tool.*.dependencies"], "formatting": {"reorder_keys":
    True}}``. Reads no configuration file. Takes a ``str`` (or UTF-8
    ``bytes``, giving ``bytes``); raises :class:`TOMLDecodeError` for text
    that is not valid TOML, as :func:`loads` does.
    """
    result: _Text = _native.format(text, options, rules)
    return result


def _is_binary(fp: object) -> bool:
    mode = getattr(fp, "mode", None)
    if isinstance(mode, str):
        return "b" in mode
    # io.BytesIO and friends have no mode; text streams have an encoding.
    import io

    return isinstance(fp, (io.RawIOBase, io.BufferedIOBase)) or not hasattr(fp, "encoding")


if not TYPE_CHECKING:
    # The editor loads on first use, so that `import vexil` stays light. Type
    # checkers see the import above instead, and so know every name of the
    # module: a misspelt one is an error for them, as it is at run time.
    _EDITOR = ("Array", "Document", "Table")
    _FORMS = ("Styled", "array_of_tables", "dotted", "inline", "literal", "multiline", "table", "verbatim")

    def __getattr__(name: str) -> object:
        if name in _EDITOR:
            from . import _document

            for editor_name in _EDITOR:
                globals()[editor_name] = getattr(_document, editor_name)
            return globals()[name]
        if name in ("Position", "Span"):
            from . import _position

            value = getattr(_position, name)
            globals()[name] = value
            return value
        if name in _FORMS:
            from . import _forms

            value = getattr(_forms, name)
            globals()[name] = value
            return value
        if name in ("SchemaFailure", "validate"):
            from . import _schema

            value = getattr(_schema, name)
            globals()[name] = value
            return value
        raise AttributeError(f"module 'vexil' has no attribute {name!r}")

    def __dir__() -> list[str]:
        # The names loaded on first use are listed before they are loaded.
        return sorted(set(globals()) | set(__all__))
