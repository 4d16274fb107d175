"""Type stubs for vexil's second native module (the package's options,
key paths, the time zone type)."""

import datetime
import os
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Literal, TypeVar, final, overload

_Text = TypeVar("_Text", str, bytes)

def loads(
    data: str | bytes | bytearray | memoryview,
    /,
    *,
    none_value: str | None = None,
    parse_float: Callable[[str], Any] | None = None,
    toml_version: Literal["1.0.0", "1.1.0"] = "1.1.0",
) -> dict[str, Any]: ...
def load(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    /,
    *,
    none_value: str | None = None,
    parse_float: Callable[[str], Any] | None = None,
    toml_version: Literal["1.0.0", "1.1.0"] = "1.1.0",
) -> dict[str, Any]: ...
@overload
def dumps(
    obj: Mapping[str, Any],
    /,
    *,
    pretty: bool = False,
    none_value: str | None = None,
    multiline_strings: bool = True,
    indent: int = 4,
    sort_keys: bool = False,
    default: Callable[[Any], Any] | None = None,
    as_bytes: Literal[False] = False,
) -> str: ...
@overload
def dumps(
    obj: Mapping[str, Any],
    /,
    *,
    pretty: bool = False,
    none_value: str | None = None,
    multiline_strings: bool = True,
    indent: int = 4,
    sort_keys: bool = False,
    default: Callable[[Any], Any] | None = None,
    as_bytes: Literal[True],
) -> bytes: ...
@overload
def dumps(
    obj: Mapping[str, Any],
    /,
    *,
    pretty: bool = False,
    none_value: str | None = None,
    multiline_strings: bool = True,
    indent: int = 4,
    sort_keys: bool = False,
    default: Callable[[Any], Any] | None = None,
    as_bytes: bool,
) -> str | bytes: ...
def parse_key_path(text: str, /) -> list[str | int]: ...
def quote_key_path(steps: Sequence[str | int], /) -> str: ...
def loads_value(text: str, /) -> Any: ...
@final
class TzInfo(datetime.tzinfo):
    """The fixed-offset time zone of parsed offset date-times (``vexil.TzInfo``):
    ``TzInfo(minutes)`` is ``minutes`` east of UTC."""

    def __new__(cls, minutes: int) -> TzInfo: ...
    def seconds(self) -> int: ...
    def utcoffset(self, dt: datetime.datetime | None) -> datetime.timedelta: ...
    def tzname(self, _dt: datetime.datetime | None) -> str: ...
    def dst(self, _dt: datetime.datetime | None) -> None: ...
    def fromutc(self, dt: datetime.datetime) -> datetime.datetime: ...
def format(text: _Text, options: Mapping[str, Any] | None, rules: Sequence[Mapping[str, Any]] | None, /) -> _Text: ...
