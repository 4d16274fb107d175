"""Checks a TOML document against a JSON Schema and says where each failure
is: ``vexil.validate(doc_or_text, schema)``.

The checking is the ``jsonschema`` library's (drafts 7 and 2020-12, and the
others it knows, chosen by the schema's ``$schema``); the positions come from
:meth:`vexil.Document.span`. ``schema="pyproject"`` takes the schemas for
``pyproject.toml`` that ``validate-pyproject`` ships, with its plugins, its
formats and its extra checks. Both libraries are optional dependencies
(``pip install vexil[schema]``) and are imported on first use.
"""

from __future__ import annotations

import datetime
import re
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, Union

from ._errors import render

if TYPE_CHECKING:
    from ._document import Document

Step = Union[str, int]

INSTALL_HINT = "pip install 'vexil[schema]'"


class SchemaFailure:
    """One way a document fails its schema: ``message`` (the checker's),
    ``path`` (the keys and array indexes of the failing value, as jsonschema's
    ``absolute_path``), ``line`` and ``column`` (1-based, columns in
    characters) where it is written, and ``keyword``, the schema keyword that
    failed (``"type"``, ``"required"``...).

    The position is that of the failing value; for a missing key
    (``required``), that of its table: its ``[header]``, or where a table
    without a header of its own is first defined; line 1, column 1 for the
    document's root. For a key that is not allowed (``additionalProperties``),
    that of the key."""

    __slots__ = ("message", "path", "line", "column", "keyword", "_text", "_start", "_end")

    def __init__(
        self, message: str, path: tuple[Step, ...], keyword: str, text: str, start: Any, end: Any
    ) -> None:
        self.message = message
        self.path = path
        self.keyword = keyword
        self.line: int = start.line
        self.column: int = start.column
        self._text = text
        self._start = start
        self._end = end

    def where(self) -> str:
        """The path as a TOML key (``tool.x.port``, ``servers[0].ip``), or
        ``""`` for the document's root."""
        return path_text(self.path)

    def __str__(self) -> str:
        where = self.where()
        return f"{self.message} (at {where})" if where else self.message

    def render(self, filename: str | None = None, *, color: bool = False) -> str:
        """``FILE:LINE:COL: message (at path)``, then the line with the
        failing value underlined, as :meth:`vexil.TOMLDecodeError.render`
        shows a parse error."""
        end = self._end.offset if self._end.line == self._start.line else None
        if end is not None and end <= self._start.offset:
            end = None
        return render(
            self._text,
            str(self),
            self._start.offset,
            self.line,
            self.column,
            end=end,
            filename=filename,
            color=color,
        )

    def _key(self) -> tuple[Any, ...]:
        return (self.message, self.path, self.line, self.column, self.keyword)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SchemaFailure):
            return NotImplemented
        return self._key() == other._key()

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return (
            f"SchemaFailure(message={self.message!r}, path={self.path!r}, "
            f"line={self.line}, column={self.column}, keyword={self.keyword!r})"
        )


def path_text(path: Sequence[Step]) -> str:
    from . import _native

    text: str = _native.quote_key_path(path)
    return text


def validate(doc_or_text: Document | str | bytes, schema: Mapping[str, Any] | str) -> list[SchemaFailure]:
    """Checks a document (a :class:`vexil.Document`, or TOML text as ``str``
    or UTF-8 ``bytes``) against a JSON Schema (a mapping, as ``json.load``
    gives it, or ``"pyproject"`` for the schemas of ``pyproject.toml``) and
    returns the failures in the order they appear in the text, each with its
    message, path, line and column; an empty list when the document is valid.

    Raises :class:`vexil.TOMLDecodeError` for text that is not TOML,
    ``jsonschema.exceptions.SchemaError`` for a schema that is not one, and
    ``ModuleNotFoundError`` (saying what to install) when ``jsonschema`` or,
    for ``"pyproject"``, ``validate-pyproject`` is missing.
    """
    return Checker(schema).check(doc_or_text)


class Checker:
    """A schema made ready once (checked, its references resolved) for
    checking many documents: ``Checker(schema).check(doc_or_text)`` is
    :func:`validate`."""

    def __init__(self, schema: Mapping[str, Any] | str) -> None:
        if isinstance(schema, str):
            if schema != "pyproject":
                raise ValueError(f"unknown schema name {schema!r}: give a mapping, or 'pyproject'")
            self._validator, self._extra_checks = _pyproject_validator()
        elif isinstance(schema, Mapping):
            self._validator, self._extra_checks = _validator(schema), ()
        else:
            raise TypeError(f"a schema is a mapping or 'pyproject', not {type(schema).__qualname__}")

    def check(self, doc_or_text: Document | str | bytes) -> list[SchemaFailure]:
        from ._document import Document

        if isinstance(doc_or_text, Document):
            doc = doc_or_text
        elif isinstance(doc_or_text, (str, bytes, bytearray)):
            doc = Document(doc_or_text)
        else:
            raise TypeError(f"validate() takes a Document, str or bytes, not {type(doc_or_text).__qualname__}")
        data = _json_like(doc.to_dict())
        text = str(doc)
        failures: list[SchemaFailure] = []
        for error in self._validator.iter_errors(data):
            error = _best(error)
            path = tuple(error.absolute_path)
            failures.append(_failure(doc, text, error.message, path, error.validator, _where(error, path)))
        # validate-pyproject's checks of several values at once assume data
        # the schema accepts, and run only then (as validate-pyproject runs them).
        for check in () if failures else self._extra_checks:
            try:
                check(data)
            except ValueError as error:
                path = _extra_check_path(data, getattr(error, "name", None))
                failures.append(_failure(doc, text, str(error).split("\n")[0], path, "pyproject", "value"))
        failures.sort(key=lambda failure: failure._start.offset)  # stable: ties keep the checker's order
        return failures


def _failure(doc: Document, text: str, message: str, path: tuple[Step, ...], keyword: Any, part: Any) -> SchemaFailure:
    if isinstance(part, tuple):  # a key that is not allowed: the key's own span
        span = _span(doc, part, "key")
    else:
        span = _span(doc, path, part)
    return SchemaFailure(message, path, str(keyword), text, span.start, span.end)


def _span(doc: Document, path: tuple[Step, ...], part: str) -> Any:
    """The span of `part` at `path`; else (an array element has no key of
    its own) its value's; else that of the nearest enclosing value found, so
    that a failure is always shown somewhere."""
    tries = [(path, part)] + [(path[:end], "value") for end in range(len(path), -1, -1)]
    for where, which in tries[:-1]:
        try:
            return doc.span(where, which)
        except (KeyError, IndexError, TypeError, ValueError):
            continue
    return doc.span(*tries[-1])


def _where(error: Any, path: tuple[Step, ...]) -> Any:
    """Which span of the document a failure is shown at: "key" for a missing
    key (its table's header or first definition), the path of the first
    unexpected key for additionalProperties, else "value"."""
    if error.validator == "required":
        return "key"
    if error.validator == "additionalProperties" and isinstance(error.instance, Mapping):
        schema = error.schema if isinstance(error.schema, Mapping) else {}
        known = schema.get("properties", {})
        patterns = list(schema.get("patternProperties", {}))
        for key in error.instance:
            if key not in known and not any(re.search(pattern, key) for pattern in patterns):
                return (*path, key)
    return "value"


def _best(error: Any) -> Any:
    """The most telling error under an anyOf/oneOf failure (jsonschema's own
    choice), so the position and message are those of the value that does
    not fit rather than of the whole alternative."""
    if not error.context:
        return error
    from jsonschema.exceptions import best_match  # type: ignore[import-untyped,unused-ignore]

    return best_match([error]) or error


def _json_like(value: Any) -> Any:
    """TOML data as JSON Schema sees it: dates and times as the strings
    they are written as (checked with ``format``)."""
    if isinstance(value, dict):
        return {key: _json_like(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_json_like(item) for item in value]
    if isinstance(value, (datetime.date, datetime.time)):  # datetime is a date
        return value.isoformat()
    return value


def _validator(schema: Mapping[str, Any]) -> Any:
    try:
        from jsonschema import validators  # type: ignore[import-untyped,unused-ignore]
    except ModuleNotFoundError as error:
        raise ModuleNotFoundError(f"checking against a schema needs jsonschema: {INSTALL_HINT}", name=error.name) from None
    cls = validators.validator_for(schema, default=validators.Draft202012Validator)
    cls.check_schema(schema)
    return cls(schema, format_checker=cls.FORMAT_CHECKER)


def _pyproject_validator() -> tuple[Any, Sequence[Any]]:
    """A jsonschema validator for validate-pyproject's schemas (its plugins'
    included, each under its own id), with its formats, and its extra checks
    (which look at several values at once)."""
    try:
        from validate_pyproject.api import Validator
    except ModuleNotFoundError as error:
        raise ModuleNotFoundError(
            f"--schema pyproject needs validate-pyproject: {INSTALL_HINT}", name=error.name
        ) from None
    try:
        from jsonschema import FormatChecker, validators  # type: ignore[import-untyped,unused-ignore]
        from referencing import Registry, Resource
    except ModuleNotFoundError as error:
        raise ModuleNotFoundError(f"checking against a schema needs jsonschema: {INSTALL_HINT}", name=error.name) from None
    source = Validator()
    registry: Any = Registry().with_resources(
        (schema_id, Resource.from_contents(contents)) for schema_id, contents in source.registry.items()
    )
    checker = FormatChecker()
    for name, check in source.formats.items():
        # Formats apply to strings only; these checks take nothing else.
        checker.checks(name)(lambda value, check=check: not isinstance(value, str) or check(value))
    schema = dict(source.schema)
    cls = validators.validator_for(source.registry[source.registry.main], default=validators.Draft7Validator)
    return cls(schema, registry=registry, format_checker=checker), tuple(source.extra_validations)


def _extra_check_path(data: Any, name: str | None) -> tuple[Step, ...]:
    """The path of what one of validate-pyproject's extra checks names, as
    ``"`project.version`"``: the longest prefix of it that leads somewhere
    in the data (the check may name a value that is missing)."""
    path: list[Step] = []
    node = data
    for part in (name or "").strip("`").removeprefix("data.").split("."):
        if not (isinstance(node, dict) and part in node):
            break
        path.append(part)
        node = node[part]
    return tuple(path)
