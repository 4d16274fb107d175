"""What every command shares: the one failure type, the one way output is
written (and fails), reading input, replacing a file, and the loop that
processes files one by one and reports each failure on one line.

A command raises :class:`Failure` for anything that goes wrong with one
file; :func:`each_file` reports it as ``FILE[:LINE:COL]: message`` (then,
for an error placed in the file, its line with a caret) and goes on with
the next file. Output that cannot be written raises
:class:`OutputError`, which ends the run (see ``vexil.cli.main``).
"""

import os
import stat
import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable
    from typing import Any, TextIO

STDIN = "-"

#: Reading stops past this many bytes from a pipe, a device or standard
#: input, whose size is not known beforehand (`vexil get /dev/zero a` would
#: otherwise read until memory runs out). Regular files are read whole.
STREAM_LIMIT = 256 << 20


#: The help of every command that rewrites a file in place.
IN_PLACE_NOTES = """\
FILE is replaced atomically: the new text goes to a new file in the same
folder, which is then renamed over FILE (through a symbolic link, the file
it points to), so a failure at any point leaves FILE as it was. The new file
keeps FILE's permissions, but it is a new file (a new inode): a hard link to
the old one keeps the old text, as with editors that save atomically. A file
this user may not write, and anything but a regular file, is refused and
left as it is.
"""


class Failure(Exception):
    """A failure to report as ``FILE[:LINE:COL]: message``; one placed in
    the text it was read from (``doc``, at character offset ``pos``) also
    shows that line with a caret under the column."""

    def __init__(
        self,
        message: str,
        lineno: int | None = None,
        colno: int | None = None,
        *,
        doc: str | None = None,
        pos: int | None = None,
    ) -> None:
        super().__init__(message)
        self.message = message
        self.lineno = lineno
        self.colno = colno
        self.doc = doc
        self.pos = pos

    @classmethod
    def placed(cls, err: "Any") -> "Failure":
        """The Failure for a parse error that knows its place in the text
        (``vexil.TOMLDecodeError``, ``json.JSONDecodeError``)."""
        return cls(err.msg, err.lineno, err.colno, doc=err.doc, pos=err.pos)

    def render(self, name: str, *, concise: bool = False, color: bool = False) -> str:
        if self.lineno is None or self.colno is None:
            return f"{name}: {self.message}"
        if concise or self.doc is None:
            return f"{name}:{self.lineno}:{self.colno}: {self.message}"
        from .._errors import render

        return render(self.doc, self.message, self.pos, self.lineno, self.colno, filename=name, color=color)


def use_color(stream: "Any") -> bool:
    """Colour for a terminal, unless NO_COLOR is set (to anything but "")."""
    if os.environ.get("NO_COLOR"):
        return False
    try:
        return bool(stream is not None and stream.isatty())
    except (OSError, ValueError):
        return False


class OutputError(Exception):
    """Standard output cannot take the text: the run stops."""


def describe(err: "BaseException") -> str:
    """An OSError's text as a message part: "permission denied"."""
    if isinstance(err, OSError) and err.strerror:
        return err.strerror[0].lower() + err.strerror[1:]
    return str(err)


class Output:
    """Standard output, written so that each way it can fail (a full disk, a
    closed or broken pipe, an encoding that cannot hold the text) becomes
    an :class:`OutputError` with a one-line message."""

    def __init__(self, stream: "TextIO | None") -> None:
        self.stream = stream

    def write(self, text: str) -> None:
        out = self.stream
        if out is None:
            # The interpreter found file descriptor 1 closed at start-up.
            raise OutputError("standard output is closed")
        try:
            buffer = getattr(out, "buffer", None)
            if buffer is None:
                out.write(text)
                return
            # Encode here and loop on the binary buffer: when the reader of a
            # pipe goes away in the middle of a large write, BufferedWriter
            # returns a short count instead of raising, and text written
            # through the TextIOWrapper would be lost without an error. The
            # next write raises BrokenPipeError. (Lines end in "\n" on every
            # platform, as in the files vexil writes.)
            data = memoryview(text.encode(out.encoding or "utf-8", getattr(out, "errors", None) or "strict"))
            out.flush()
            while data:
                data = data[buffer.write(data) :]
        except UnicodeEncodeError as err:
            # The code point, not the character: standard error has the same
            # encoding and would not show it either.
            code_point = ord(err.object[err.start])
            raise OutputError(
                f"standard output's encoding ({err.encoding}) cannot write U+{code_point:04X}; "
                "set PYTHONIOENCODING=utf-8"
            ) from None
        except (OSError, ValueError) as err:
            raise OutputError(f"cannot write to standard output: {describe(err)}") from None

    def flush(self) -> None:
        out = self.stream
        if out is None:
            return
        try:
            out.flush()
            buffer = getattr(out, "buffer", None)
            if buffer is not None:
                buffer.flush()
        except (OSError, ValueError) as err:
            raise OutputError(f"cannot write to standard output: {describe(err)}") from None


def silence_stdout() -> None:
    """Points file descriptor 1 at the null device, so the interpreter's own
    flush at exit (of text a failed write left in the buffer) neither fails
    nor prints a traceback."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)
    except OSError:
        pass


def report(line: str) -> None:
    """Writes one line to standard error. A file name the system gave as
    bytes that are not UTF-8 is written back as those bytes."""
    err = sys.stderr
    if err is None:
        return
    try:
        err.flush()
        buffer = getattr(err, "buffer", None)
        if buffer is None:
            err.write(line + "\n")
        else:
            try:
                data = (line + "\n").encode(err.encoding or "utf-8", "surrogateescape")
            except UnicodeEncodeError:
                data = (line + "\n").encode(err.encoding or "utf-8", "backslashreplace")
            buffer.write(data)
        err.flush()
    except (OSError, ValueError):
        pass


def each_file(names: "Iterable[str]", out: "Output", process: "Callable[[str], None]", *, concise: bool = False) -> bool:
    """Runs ``process`` on each name; a :class:`Failure` is reported (on one
    line with ``concise``, else with the line of the file it is placed in)
    and the next name processed. True if none failed."""
    ok = True
    for name in names:
        try:
            process(name)
        except Failure as failure:
            ok = False
            out.flush()  # keeps standard output and the report in order
            report(failure.render(display_name(name), concise=concise, color=use_color(sys.stderr)))
    return ok


def display_name(name: str) -> str:
    return "<stdin>" if name == STDIN else name


def text_argument(label: str, text: str) -> str:
    """``text`` as given, or a Failure if the system handed it over as bytes
    that are not UTF-8 (Python keeps such bytes as lone surrogates)."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raw = os.fsencode(text)
        try:
            raw.decode("utf-8")
        except UnicodeDecodeError as err:
            raise Failure(f"{label} is not valid UTF-8 (byte 0x{raw[err.start]:02x} at offset {err.start})") from None
        raise Failure(f"{label} is not valid Unicode text") from None
    return text


_KINDS = [
    (stat.S_ISDIR, "a folder"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
    (stat.S_ISFIFO, "a named pipe"),
    (stat.S_ISSOCK, "a socket"),
]


def file_kind(mode: int) -> str:
    for test, kind in _KINDS:
        if test(mode):
            return kind
    return "not a regular file"


def _read_stream(read: "Callable[[int], bytes]", source: str) -> bytes:
    """Reads to the end, or fails past :data:`STREAM_LIMIT` bytes."""
    chunks: list[bytes] = []
    size = 0
    while True:
        chunk = read(min(1 << 20, STREAM_LIMIT + 1 - size))
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)
        size += len(chunk)
        if size > STREAM_LIMIT:
            raise Failure(
                f"stopped reading {source} after {STREAM_LIMIT >> 20} MiB: vexil reads at most that much "
                "from standard input, pipes and devices (a regular file is read whole)"
            )


def read_input(name: str) -> bytes:
    """The bytes of a file, or of standard input for ``-``."""
    if name == STDIN:
        stream = sys.stdin
        if stream is None:
            raise Failure("standard input is closed")
        try:
            return _read_stream(stream.buffer.read, "standard input")
        except OSError as err:
            raise Failure(f"cannot read standard input: {describe(err)}") from None
    try:
        with open(name, "rb") as file:
            mode = os.fstat(file.fileno()).st_mode
            if stat.S_ISREG(mode):
                return file.read()
            return _read_stream(file.read, f"this {file_kind(mode)[2:]}")
    except OSError as err:
        raise Failure(describe(err)) from None


def require_editable(name: str) -> None:
    """Fails unless ``name`` is a regular file (or a link to one) that this
    user may replace: the file writable and its folder open to a new file.
    Checked before anything is read, so a refused file is never touched."""
    if name == STDIN:
        raise Failure("standard input cannot be edited in place: give a file")
    try:
        info = os.stat(name)
    except OSError as err:
        raise Failure(describe(err)) from None
    if not stat.S_ISREG(info.st_mode):
        raise Failure(f"not a regular file ({file_kind(info.st_mode)}): only regular files are edited in place")
    if not os.access(name, os.W_OK):
        raise Failure("permission denied: this user may not write the file, so it is left as it is")
    folder = os.path.dirname(os.path.realpath(name))
    if not os.access(folder, os.W_OK | os.X_OK):
        raise Failure(
            f"this user may not create files in the folder {folder}, where an edit writes the new file "
            "before renaming it over this one; the file is left as it is"
        )


def replace_file(name: str, data: bytes) -> None:
    """Replaces the file atomically (through a symbolic link, the file it
    points to); a failure leaves it as it was."""
    from .._atomic import write_atomically

    require_editable(name)
    target = os.path.realpath(name)
    try:
        write_atomically(target, data)
    except OSError as err:
        folder = os.path.dirname(target)
        if err.errno is not None and not os.access(folder, os.W_OK | os.X_OK):
            raise Failure(f"cannot write in the folder {folder}: {describe(err)}") from None
        raise Failure(f"cannot write the file: {describe(err)}") from None


def json_default(obj: "Any") -> str:
    """Date-times as ISO 8601 strings, for the JSON output of every command."""
    import datetime

    if isinstance(obj, (datetime.datetime, datetime.date, datetime.time)):
        return obj.isoformat()
    raise TypeError(f"{type(obj).__qualname__} is not JSON serializable")


def hidden_help() -> "Any":
    """The help of an option left out of --help: argparse.SUPPRESS (which
    argparse tests by identity) once argparse is loaded, as it is for a real
    parser; None for the quick parser, which reads no help."""
    argparse = sys.modules.get("argparse")
    return None if argparse is None else argparse.SUPPRESS


def add_toml_version(parser: "Any") -> None:
    parser.add_argument(
        "--toml-version",
        choices=["1.0.0", "1.1.0"],
        default="1.1.0",
        help="read TOML documents as this version of the language (default 1.1.0); "
        "1.0.0 refuses what 1.1.0 added, as readers of TOML 1.0.0 (tomllib, pip) do",
    )


def parse_toml(data: bytes, toml_version: "Any" = "1.1.0", none_value: str | None = None) -> "dict[str, Any]":
    """The document in ``data``, or a Failure placed at the parse error."""
    import vexil

    try:
        return vexil.loads(data, none_value=none_value, toml_version=toml_version)
    except vexil.TOMLDecodeError as err:
        raise Failure.placed(err) from None
