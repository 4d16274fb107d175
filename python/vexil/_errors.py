"""The error class of vexil's reading functions and the rendering of an error
at its place in a text.

:class:`TOMLDecodeError` is what :func:`vexil.loads`, :func:`vexil.load` and
:class:`vexil.Document` raise: a subclass of the core ``TomlParsingError``
whose attributes the native reader sets (see ``src/native/read_error.cpp``).
The rendering shows the line of the text with a caret under the column::

    config.toml:2:5: expected a value, found end of input
      |
    2 | b =
      |     ^

It is shared by parse errors and by schema failures (``vexil.validate``).
"""

from __future__ import annotations

from ._vexil import TomlParsingError

# The widest a rendered line of text gets, in terminal cells; a longer line
# is cut around the column, with "..." where it was cut.
WIDTH = 100
# Of those, how many cells stay before the column when a line is cut.
BEFORE = 40
TAB = "    "
ELLIPSIS = "..."

# ANSI styles for a terminal: location, line numbers and gutter, caret.
BOLD = "\x1b[1m"
BLUE = "\x1b[1;34m"
RED = "\x1b[1;31m"
RESET = "\x1b[0m"


class TOMLDecodeError(TomlParsingError):
    """Malformed TOML, as :func:`vexil.loads`, :func:`vexil.load` and
    :class:`vexil.Document` report it.

    ``str(err)`` is the message followed by `` at line L column C``. The
    attributes are those of ``tomllib.TOMLDecodeError``: ``msg`` (the message
    alone), ``doc`` (the text that was read, as a ``str``; bytes decoded with
    each invalid sequence replaced by U+FFFD), ``pos`` (the offset in ``doc``,
    in characters), ``lineno`` and ``colno`` (1-based; the column counts
    characters).

    ``TOMLDecodeError(msg, doc, pos)`` makes one as ``tomllib`` does, working
    out the line and column; any other arguments make one without position.
    """

    msg: str
    doc: str
    pos: int
    lineno: int
    colno: int

    def __init__(self, *args: object) -> None:
        msg, doc, pos = (args + (None, None, None))[:3]
        if len(args) == 3 and isinstance(msg, str) and isinstance(doc, str) and isinstance(pos, int):
            lineno = doc.count("\n", 0, pos) + 1
            colno = pos - doc.rfind("\n", 0, pos)
            super().__init__(f"{msg} at line {lineno} column {colno}")
            self.msg, self.doc, self.pos, self.lineno, self.colno = msg, doc, pos, lineno, colno
        else:
            super().__init__(*args)

    def render(self, filename: str | None = None, *, color: bool = False) -> str:
        """The error as a person reads it: ``FILE:LINE:COL: message`` on the
        first line (the form editors and CI tools parse; ``filename``
        defaults to ``<string>``), then the line of the text with a caret
        under the column. ``color`` adds ANSI colours for a terminal."""
        msg = getattr(self, "msg", None)
        return render(
            getattr(self, "doc", None),
            str(self) if msg is None else msg,
            getattr(self, "pos", None),
            getattr(self, "lineno", None),
            getattr(self, "colno", None),
            filename=filename,
            color=color,
        )


# The pickled and printed name is the one the package exports.
TOMLDecodeError.__module__ = "vexil"


def render(
    doc: str | None,
    message: str,
    pos: int | None,
    line: int | None,
    column: int | None,
    *,
    end: int | None = None,
    filename: str | None = None,
    color: bool = False,
) -> str:
    """Renders `message` at character offset `pos` of `doc` (on `line`,
    `column`, 1-based), underlining up to offset `end` on that line when it
    is given; just the first line when there is no position or text."""
    bold, blue, red, reset = (BOLD, BLUE, RED, RESET) if color else ("", "", "", "")
    name = "<string>" if filename is None else filename
    where = f"{name}:{line}:{column}" if line is not None and column is not None else name
    head = f"{bold}{where}:{reset} {message}"
    if doc is None or pos is None or line is None or not 0 <= pos <= len(doc):
        return head
    start = doc.rfind("\n", 0, pos) + 1
    stop = doc.find("\n", pos)
    if stop < 0:
        stop = len(doc)
    elif stop > start and doc[stop - 1] == "\r":
        stop -= 1  # CRLF: the line ends before its carriage return
    text, under = _line_cells(doc[start:stop], pos - start, pos - start if end is None else min(end, stop) - start)
    number = str(line)
    gutter = " " * len(number)
    return (
        f"{head}\n{blue}{gutter} |{reset}\n{blue}{number} |{reset} {text}\n"
        f"{blue}{gutter} |{reset} {' ' * under[0]}{red}{'^' * under[1]}{reset}"
    )


def _line_cells(line: str, column: int, end: int) -> tuple[str, tuple[int, int]]:
    """The line as it shows on a terminal and the (first cell, cell count)
    of the caret under characters `column` to `end`. Each character becomes
    what a terminal shows in its place: a tab spaces, a control character its
    visible symbol; wide characters take two cells and combining marks none,
    so the caret lines up. A line wider than WIDTH is cut around the column."""
    column = min(column, len(line))
    end = max(min(end, len(line)), column)
    # Only the characters near the column can be shown: a line of megabytes
    # (minified data) is not measured whole.
    low_char = max(0, column - 2 * WIDTH)
    high_char = min(len(line), max(end, column) + 2 * WIDTH)
    pieces = [_cell(ch) for ch in line[low_char:high_char]]
    column -= low_char
    end -= low_char
    first = sum(width for _, width in pieces[:column])
    # The caret covers the characters up to `end`, or the one at the column
    # (one cell past the end of the line).
    if end > column:
        count = sum(width for _, width in pieces[column:end])
    else:
        count = pieces[column][1] if column < len(pieces) else 1
    count = max(count, 1)
    total = sum(width for _, width in pieces)
    if total + 1 <= WIDTH and low_char == 0 and high_char == len(line):
        return "".join(shown for shown, _ in pieces), (first, count)
    # Cut: keep BEFORE cells before the column (fewer near the line's start),
    # then fill up to WIDTH cells, whole characters only.
    low = max(0, min(first - BEFORE, total + 1 - WIDTH))
    high = low + WIDTH
    kept: list[str] = []
    start = at = cells = 0  # start: the first kept cell; cells: how many are kept
    for shown, width in pieces:
        if at < low:
            start = at + width
        elif at + width <= high:
            kept.append(shown)
            cells += width
        at += width
    prefix = ELLIPSIS if start > 0 or low_char > 0 else ""
    suffix = ELLIPSIS if high < total or high_char < len(line) else ""
    first += len(prefix) - start
    count = min(count, len(prefix) + cells + 1 - first)
    return prefix + "".join(kept) + suffix, (first, max(count, 1))


def _cell(ch: str) -> tuple[str, int]:
    """What a terminal shows for `ch` and how many cells it takes."""
    import unicodedata

    code = ord(ch)
    if ch == "\t":
        return TAB, len(TAB)
    if code < 0x20:
        return chr(0x2400 + code), 1  # the control pictures: ␀ ␁ ... ␍ ...
    if code == 0x7F:
        return "\u2421", 1
    category = unicodedata.category(ch)
    if category in ("Cc", "Cs", "Zl", "Zp"):
        return "\ufffd", 1  # C1 controls, lone surrogates, line separators
    if category in ("Mn", "Me"):
        return ch, 0  # combining marks join the character before them
    if category == "Cf" and code != 0xAD:
        return "", 0  # zero-width joiners, byte order marks: shown as nothing
    return ch, 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
