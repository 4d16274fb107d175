"""Type stubs for vexil's C++ core."""

from typing import Any, Final

__all__ = [
    "TomlParsingError",
    "TomlSerializationError",
    "__version__",
    "VERSION",
    "deserialize",
    "serialize",
    "serialize_pretty",
]

__version__: Final[str]
VERSION: Final[str]

class TomlParsingError(ValueError):
    """Malformed TOML, or a value Python cannot hold. Its single argument is
    the message, ending in " at line L column C" when it has a position."""

    # Set on the errors the package's readers raise (vexil.TOMLDecodeError,
    # a subclass, which adds tomllib's doc and pos): the message without its
    # position, and the 1-based line and column. deserialize() sets none.
    msg: str
    lineno: int | None
    colno: int | None

class TomlSerializationError(ValueError):
    """An object that has no TOML form."""

def deserialize(toml_data: str, none_value: str | None = None) -> dict[str, Any]: ...
def serialize(obj: Any, none_value: str | None = None) -> str: ...
def serialize_pretty(obj: Any, none_value: str | None = None) -> str: ...
