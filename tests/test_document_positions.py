"""Document.span: where each key, value and entry is written, as character
offsets, lines and columns that agree with str(doc) and with the way parse
errors count."""

import collections
import pickle

import pytest

import vexil
from vexil import Document, Position, Span

TEXT = (
    "# licence\n"
    "\n"
    "# about name\n"
    'name = "vexil"  # the name\n'
    "tool.black.line-length = 88\n"
    "deps = [\n"
    "  # the first\n"
    '  "a",  # one\n'
    '  { n = "b", v = [1, 2] },\n'
    "]\n"
    "\n"
    "# about s\n"
    "[s] # head\n"
    "k = 'v'\n"
    "\n"
    "[i.j]\n"
    "[[p]]\n"
    "x = 1\n"
)

CASES = [
    # (path, part, the text of the span)
    ((), "key", ""),
    ((), "value", TEXT),
    (("name",), "key", "name"),
    (("name",), "value", '"vexil"'),
    (("name",), "entry", '# about name\nname = "vexil"  # the name'),
    (("tool",), "key", "tool"),
    (("tool", "black"), "key", "black"),
    (("tool", "black"), "value", "tool.black.line-length = 88"),
    (("tool", "black", "line-length"), "key", "tool.black.line-length"),
    (("deps", 0), "value", '"a"'),
    (("deps", 0), "entry", '# the first\n  "a",  # one'),
    (("deps", -1, "v", 1), "value", "2"),
    (("deps", 1, "n"), "entry", 'n = "b"'),
    (("s",), "key", "s"),
    (("s",), "value", "[s] # head\nk = 'v'"),
    (("s",), "entry", "# about s\n[s] # head\nk = 'v'"),
    (("i",), "value", "[i.j]"),
    (("i", "j"), "key", "i.j"),
    (("p", 0), "value", "[[p]]\nx = 1"),
    (("p", 0, "x"), "entry", "x = 1"),
]


@pytest.mark.parametrize("path, part, expected", CASES)
def test_span_of_each_kind_of_value(path, part, expected):
    doc = Document(TEXT)
    span = doc.span(path, part)
    assert isinstance(span, Span) and isinstance(span.start, Position)
    assert TEXT[span.start.offset : span.end.offset] == expected
    for pos in span:
        before = TEXT[: pos.offset]
        assert pos.line == before.count("\n") + 1
        assert pos.column == len(before) - (before.rfind("\n") + 1) + 1


def test_positions_count_characters_and_match_parse_errors():
    text = '\ufeff"é" = "ü😀"\r\nbad = \n'
    with pytest.raises(vexil.TomlParsingError) as err:
        vexil.loads(text)
    good = Document(text.replace("bad = \n", "bad = 1\n"))
    start = good.span("bad", "value").start
    assert (start.line, start.column) == (err.value.lineno, err.value.colno)
    value = good.span("é").start
    assert (value.offset, value.line, value.column) == (7, 1, 8)
    assert str(good)[value.offset] == '"'


def test_views_paths_and_errors():
    doc = Document(TEXT)
    assert doc["deps"].span(0) == doc.span(("deps", 0))
    assert doc["s"].span("k", "key") == doc.span(collections.deque(["s", "k"]), "key")
    assert doc.span("name") == doc.span(["name"])
    with pytest.raises(KeyError):
        doc.span(("nope",))
    with pytest.raises(IndexError):
        doc.span(("deps", 5))
    with pytest.raises(ValueError):
        doc.span(("name",), "line")
    span = doc.span("name")
    assert span == ((31, 4, 8), (38, 4, 15))
    assert pickle.loads(pickle.dumps(span)) == span
    assert span._replace(end=span.start).end == span.start
    assert repr(span.start).startswith("Position(offset=")


def test_spans_follow_edits():
    doc = Document(TEXT)
    doc["name"] = "a much longer name"
    del doc["deps"]
    doc["s"]["new"] = 1
    text = str(doc)
    for path, part in [(("s", "k"), "entry"), (("s", "new"), "value"), (("p", 0, "x"), "key")]:
        span = doc.span(path, part)
        assert text[span.start.offset : span.end.offset] == {"entry": "k = 'v'", "value": "1", "key": "x"}[part]
