"""Writing documents people read: values that ask for their form, array
layout, order (insert before/after, sorted insert, move, sort), free-standing
lines and the text of one piece. Each row is a small document, one call and
the exact text it must give."""

import pytest

import vexil
from vexil import Document


def _at(doc, path):
    for step in path:
        doc = doc[step]
    return doc


def _set(*path_and_value):
    *path, key, value = path_and_value
    return lambda doc: _at(doc, path).__setitem__(key, value)


def _call(path, method, *args, **kwargs):
    return lambda doc: getattr(_at(doc, path), method)(*args, **kwargs)


def _attr(path, name, value):
    return lambda doc: setattr(_at(doc, path), name, value)


def _check(text, edit, expected):
    doc = Document(text)
    edit(doc)
    assert str(doc) == expected
    # What the document reads is what its text reads.
    assert vexil.loads(str(doc)) == doc.to_dict()


FORMS = [
    # Tables: inline where the context would give a header, a header where
    # it would write inline, dotted keys.
    ("[t]\nx = 1\n", _set("t", "o", vexil.inline({"a": 1})), "[t]\nx = 1\no = { a = 1 }\n"),
    ("x = 1\n", _set("o", vexil.table({"a": 1})), "x = 1\n\n[o]\na = 1\n"),
    ("[t]\n", _set("t", "d", vexil.dotted({"a": 1, "b": vexil.dotted({"c": 2})})), "[t]\nd.a = 1\nd.b.c = 2\n"),
    ("t = { x = 1 }\n", _set("t", "d", vexil.dotted({"a": 1})), "t = { x = 1, d.a = 1 }\n"),
    ("[t]\nx = 1\n[u]\n", _set("t", "n", {"deep": vexil.inline({"a": [1]})}),
     "[t]\nx = 1\n\n[t.n]\ndeep = { a = [1] }\n[u]\n"),
    # Arrays of tables: inline in a table without header tables, [[headers]]
    # beside them or when asked; inline when asked.
    ("x = 1\n", _set("p", [{"n": 1}]), "x = 1\np = [{ n = 1 }]\n"),
    ("x = 1\n[t]\n", _set("p", [{"n": 1}]), "x = 1\n[t]\n\n[[p]]\nn = 1\n"),
    ("x = 1\n", _set("p", vexil.array_of_tables([{"n": 1}, {"n": 2}])), "x = 1\n\n[[p]]\nn = 1\n\n[[p]]\nn = 2\n"),
    ("x = 1\n[t]\n", _set("p", vexil.inline([{"n": 1}])), "x = 1\np = [{ n = 1 }]\n[t]\n"),
    # Strings.
    ("", _set("s", vexil.literal("C:\\tmp")), "s = 'C:\\tmp'\n"),
    ("", _set("s", vexil.multiline("a\nb")), 's = """\na\nb"""\n'),
    ("", _set("s", vexil.literal(vexil.multiline("a\\b\nc"))), "s = '''\na\\b\nc'''\n"),
    ("", _set("s", vexil.multiline("one line")), 's = """one line"""\n'),
    # Arrays one element per line, with the document's habit or four spaces
    # and a trailing comma.
    ("", _set("a", vexil.multiline([1, 2])), "a = [\n    1,\n    2,\n]\n"),
    ("x = [\n  1,\n  2\n]\n", _set("a", vexil.multiline(["a"])), 'x = [\n  1,\n  2\n]\na = [\n  "a"\n]\n'),
    ("[t]\n", _set("t", "a", vexil.multiline([vexil.inline({"k": 1})])), "[t]\na = [\n    { k = 1 },\n]\n"),
    # A value as the text given.
    ("", _set("n", vexil.verbatim("0x1F")), "n = 0x1F\n"),
    ("", _set("t", vexil.verbatim("{a=1,  b = [1,2] }  # kept out")), "t = {a=1,  b = [1,2] }\n"),
    ("a = [1]\n", _call(["a"], "append", vexil.verbatim("1_000")), "a = [1, 1_000]\n"),
    # Replacing a value by the same data in another form rewrites its form,
    # where the value stands.
    ('s = "x"\ny = 1\n', _set("s", vexil.literal("x")), "s = 'x'\ny = 1\n"),
    ("t = { a = 1 }\ny = 2\n", _set("t", vexil.table({"a": 1})), "y = 2\n\n[t]\na = 1\n"),
    ("[t]\na = 1\n\n[u]\nb = 2\n", _set("t", vexil.inline({"a": 1})), "t = { a = 1 }\n\n[u]\nb = 2\n"),
    ("a = 1\nt = { b = 1 }\nc = 3\n", _set("t", vexil.dotted({"b": 1})), "a = 1\nt.b = 1\nc = 3\n"),
    ("a = [1, 2]\n", _set("a", vexil.multiline([1, 2])), "a = [\n    1,\n    2,\n]\n"),
    # Forms asked where they already stand change nothing.
    ("[t] # keep\na = 1\n", _set("t", vexil.table({"a": 1})), "[t] # keep\na = 1\n"),
    ("s = 'x' # keep\n", _set("s", vexil.literal("x")), "s = 'x' # keep\n"),
]


@pytest.mark.parametrize("text, edit, expected", FORMS)
def test_forms(text, edit, expected):
    _check(text, edit, expected)


@pytest.mark.parametrize(
    "text, edit, error, message",
    [
        ("t = { x = 1 }\n", _set("t", "o", vexil.table({"a": 1})), ValueError, "inside an inline table"),
        ("t = { x = 1 }\n", _set("t", "o", vexil.array_of_tables([{"a": 1}])), ValueError, "inside an inline table"),
        ("", _set("a", [vexil.table({"a": 1})]), ValueError, "inside an inline table or an array"),
        ("", _set("t", vexil.inline({"o": vexil.table({})})), ValueError, "inside an inline table"),
        ("", _set("s", vexil.literal("it's")), ValueError, "single quote"),
        ("", _set("s", vexil.literal("a\nb")), ValueError, "line break"),
        ("", _set("s", vexil.literal(vexil.multiline("a'''b"))), ValueError, "three single quotes"),
        ("", _set("d", vexil.dotted({})), ValueError, "empty table"),
        ("", _set("d", [vexil.dotted({"a": 1})]), ValueError, "element of an array"),
        ("[[p]]\n", _call(["p"], "append", vexil.inline({"a": 1})), ValueError, "[[header]]"),
        ("", _set("s", vexil.literal(5)), TypeError, "literal() takes a str"),
        ("a = [1]\n", _call(["a"], "append", vexil.literal(5)), TypeError, "literal() takes a str"),
        ("a = [1]\n", _set("a", 0, {"t": vexil.table(1)}), TypeError, "table() takes a dict"),
        ("", _set("s", vexil.table([1])), TypeError, "table() takes a dict"),
        ("", _set("s", vexil.array_of_tables([1])), TypeError, "non-empty list of dicts"),
        ("", _set("s", vexil.inline(vexil.table({}))), TypeError, "one of the forms"),
        ("", _set("n", vexil.verbatim("0x1G")), vexil.TOMLDecodeError, "invalid value"),
        ("", _set("n", vexil.verbatim("1 2")), vexil.TOMLDecodeError, "end of the value"),
    ],
)
def test_forms_that_cannot_be_written_change_nothing(text, edit, error, message):
    doc = Document(text)
    with pytest.raises(error, match=message.replace("[", r"\[").replace("(", r"\(").replace(")", r"\)")):
        edit(doc)
    assert str(doc) == text


def test_explicit_forms_survive_a_round_trip():
    doc = Document("[tool]\nx = 1\n")
    doc["tool"]["o"] = vexil.inline({"a": 1})
    doc["tool"]["d"] = vexil.dotted({"b": 2})
    doc["tool"]["s"] = vexil.literal("C:\\x")
    doc["tool"]["m"] = vexil.multiline([1, 2])
    doc["p"] = vexil.array_of_tables([{"n": 1}])
    again = Document(str(doc))
    assert str(again) == str(doc)
    assert again.to_dict() == doc.to_dict()
    # An unrelated edit of the copy leaves each form as it is.
    again["tool"]["x"] = 2
    assert str(again) == str(doc).replace("x = 1", "x = 2")


def test_styled_values():
    value = vexil.literal(vexil.multiline("a"))
    assert value.forms == ("literal", "multiline")
    assert repr(value) == "literal(multiline('a'))"
    assert value == vexil.multiline(vexil.literal("a")) and value != vexil.literal("a")
    with pytest.raises(TypeError):
        vexil.verbatim(1)


LAYOUT = [
    ("a = [1, 2]\n", _attr(["a"], "multiline", True), "a = [\n    1,\n    2,\n]\n"),
    ("a = [\n  1,\n  2,\n]\n", _attr(["a"], "multiline", False), "a = [1, 2]\n"),
    ("a = []\n", _attr(["a"], "multiline", True), "a = []\n"),
    # The document's habit: two spaces, no trailing comma.
    ("x = [\n  1,\n  2\n]\na = [1, 2]\n", _attr(["a"], "multiline", True), "x = [\n  1,\n  2\n]\na = [\n  1,\n  2\n]\n"),
    # Nested in an indented table line.
    ("[t]\n  a = [1, [2, 3]]\n", _attr(["t", "a"], "multiline", True), "[t]\n  a = [\n      1,\n      [2, 3],\n  ]\n"),
    # A comment on an element of a one-line array lays it out a line per element.
    ("a = [1, 2]\n", _call(["a"], "set_comment", 0, "one"), "a = [\n    1, # one\n    2,\n]\n"),
    ("a = [1, 2]\n", _call(["a"], "set_comments_above", 1, ["two"]), "a = [\n    1,\n    # two\n    2,\n]\n"),
    ("a = [\n    1, # one\n    2,\n]\n", _call(["a"], "set_comment", 0, None), "a = [\n    1,\n    2,\n]\n"),
]


@pytest.mark.parametrize("text, edit, expected", LAYOUT)
def test_array_layout(text, edit, expected):
    _check(text, edit, expected)


def test_array_layout_reads_and_refuses_comments_on_one_line():
    doc = Document("a = [\n  1, # one\n  2,\n]\nb = [1]\n[[p]]\n")
    assert (doc["a"].multiline, doc["b"].multiline) == (True, False)
    assert doc["a"].comment(0) == "one"
    with pytest.raises(ValueError, match="comments"):
        doc["a"].multiline = False
    assert str(doc) == "a = [\n  1, # one\n  2,\n]\nb = [1]\n[[p]]\n"


@pytest.mark.parametrize(
    "width, text, expected",
    [
        (None, 'deps = ["aaaa", "bbbb"]\n', 'deps = ["aaaa", "bbbb", "cccc"]\n'),
        (40, 'deps = ["aaaa", "bbbb"]\n', 'deps = ["aaaa", "bbbb", "cccc"]\n'),
        (30, 'deps = ["aaaa", "bbbb"]\n', 'deps = [\n    "aaaa",\n    "bbbb",\n    "cccc",\n]\n'),
        (10, 'deps = [\n  "aaaa",\n]\n', 'deps = [\n  "aaaa",\n  "cccc",\n]\n'),
    ],
)
def test_width_makes_a_growing_array_multiline(width, text, expected):
    doc = Document(text, width=width)
    doc["deps"].append("cccc")
    assert str(doc) == expected
    with pytest.raises(ValueError):
        Document(width=0)


def test_width_is_kept_by_copies_and_pickles():
    import copy
    import pickle

    doc = Document("a = 1\n", width=30)
    for other in (copy.copy(doc), copy.deepcopy(doc), pickle.loads(pickle.dumps(doc))):
        assert (str(other), other.width) == ("a = 1\n", 30)
    assert pickle.loads(pickle.dumps(Document("a = 1\n"))).width is None


ORDER = [
    ("a = 1\nc = 3\n", _call([], "insert", "b", 2, before="c"), "a = 1\nb = 2\nc = 3\n"),
    ("a = 1\nc = 3\n", _call([], "insert", "b", 2, after="a"), "a = 1\nb = 2\nc = 3\n"),
    ("t = { a = 1, c = 3 }\n", _call(["t"], "insert", "b", 2, before="c"), "t = { a = 1, b = 2, c = 3 }\n"),
    ("x.a = 1\nx.c = 3\n", _call(["x"], "insert", "b", 2, after="a"), "x.a = 1\nx.b = 2\nx.c = 3\n"),
    # A table asking no form goes inline to stand between entries.
    ("a = 1\nc = 3\n[z]\n", _call([], "insert", "b", {"k": 1}, before="c"), "a = 1\nb = { k = 1 }\nc = 3\n[z]\n"),
    ("a = 1\n\n[x]\n\n[z]\n", _call([], "insert", "y", vexil.table({"k": 1}), before="z"),
     "a = 1\n\n[x]\n\n[y]\nk = 1\n\n[z]\n"),
    # An existing key is set and moved.
    ("a = 1\nb = 2\nc = 3\n", _call([], "insert", "c", 4, before="a"), "c = 4\na = 1\nb = 2\n"),
    # Sorted insert: where it keeps sorted keys sorted, else where a key goes.
    ("[deps]\na = 1\nc = 3\n", _call(["deps"], "insert_sorted", "b", 2), "[deps]\na = 1\nb = 2\nc = 3\n"),
    ("[deps]\nc = 3\na = 1\n", _call(["deps"], "insert_sorted", "b", 2), "[deps]\nc = 3\na = 1\nb = 2\n"),
    ("[deps]\nb = 1\n", _call(["deps"], "insert_sorted", "a", 2), "[deps]\na = 2\nb = 1\n"),
    ('d = [\n  "a",\n  "c",\n]\n', _call(["d"], "insert_sorted", "b"), 'd = [\n  "a",\n  "b",\n  "c",\n]\n'),
    ('d = ["c", "a"]\n', _call(["d"], "insert_sorted", "b"), 'd = ["c", "a", "b"]\n'),
    ('d = ["a", "C"]\n', _call(["d"], "insert_sorted", "b", key=str.lower), 'd = ["a", "b", "C"]\n'),
    # Moving carries the comments directly above and after.
    ("a = 1 # one\n# about b\nb = 2\n", _call([], "move", "b", before="a"), "# about b\nb = 2\na = 1 # one\n"),
    ("[a]\nx = 1\n\n# b's\n[b]\ny = 2\n", _call([], "move", "b", before="a"), "# b's\n[b]\ny = 2\n\n[a]\nx = 1\n"),
    # Sorting: entries among entries, header tables among header tables,
    # blank and free-standing comment lines where they were.
    ("# top\n\nc = 3 # three\n# about b\nb = 2\na = 1\n\n[z]\n[y]\n", _call([], "sort"),
     "# top\n\na = 1\n# about b\nb = 2\nc = 3 # three\n\n[y]\n[z]\n"),
    # A sub-table's header above its table's own: it stays first in the data
    # (sorting such a table used to fail its read-back; found by fuzz_edit).
    ("[t.n]\n[t]\nb = 1\na = 2\n", _call(["t"], "sort"), "[t.n]\n[t]\na = 2\nb = 1\n"),
    ("t = { b = 1, a = 2 }\n", _call(["t"], "sort"), "t = { a = 2, b = 1 }\n"),
    ("a = 1\nB = 2\nc = 3\n", _call([], "sort", key=str.lower, reverse=True), "c = 3\nB = 2\na = 1\n"),
    ("a = [\n  3, # three\n  1,\n  2,\n]\n", _call(["a"], "sort"), "a = [\n  1,\n  2,\n  3, # three\n]\n"),
    ("a = [3, 1, 2]\n", _call(["a"], "reverse"), "a = [2, 1, 3]\n"),
    ("[[p]]\nn = 2\n\n[[p]]\nn = 1\n", _call(["p"], "sort", key=lambda t: t["n"]), "[[p]]\nn = 1\n\n[[p]]\nn = 2\n"),
]


@pytest.mark.parametrize("text, edit, expected", ORDER)
def test_order(text, edit, expected):
    _check(text, edit, expected)


@pytest.mark.parametrize(
    "text, edit, error",
    [
        ("a = 1\n[t]\n", _call([], "insert", "b", 2, after="t"), ValueError),
        ("a = 1\n[t]\n", _call([], "insert", "b", vexil.table({}), before="a"), ValueError),
        ("a = 1\n[t]\n", _call([], "move", "a", after="t"), ValueError),
        ("a = 1\n", _call([], "insert", "b", 2, before="zz"), KeyError),
        ("a = 1\n", _call([], "insert", "b", 2, before="a", after="a"), TypeError),
        ("a = 1\n", _call([], "move", "a"), TypeError),
        # [a]'s entries stand under its header, after the header of its sub-table b.
        ("[[a.b]]\n\n[a]\nnew = 1\n", _call(["a"], "insert", "new", 2, before="b"), ValueError),
        ("[[a.b]]\n\n[a]\nnew = 1\n", _call(["a"], "insert", "x", 2, before="b"), ValueError),
        ("[[a.b]]\n\n[a]\nnew = 1\n", _call(["a"], "move", "new", before="b"), ValueError),
    ],
)
def test_order_refused_changes_nothing(text, edit, error):
    doc = Document(text)
    with pytest.raises(error):
        edit(doc)
    assert str(doc) == text


FREE = [
    ("a = 1\nb = 2\n", _call([], "add_comment", "section", before="b"), "a = 1\n# section\n\nb = 2\n"),
    ("a = 1\n[t]\nb = 2\n", _call([], "add_blank_line"), "a = 1\n\n[t]\nb = 2\n"),
    ("a = 1\n[t]\nb = 2\n", _call(["t"], "add_comment", ["end", "of t"]), "a = 1\n[t]\nb = 2\n# end\n# of t\n"),
    ("a = 1\n\n# free\n\nb = 2\n", _call([], "set_free_lines", [], before="b"), "a = 1\nb = 2\n"),
    ("a = 1\n\n\n[t]\n", _call([], "set_free_lines", ["", "# x", ""]), "a = 1\n\n# x\n\n[t]\n"),
    ("", _call([], "add_comment", "header"), "# header\n"),
]


@pytest.mark.parametrize("text, edit, expected", FREE)
def test_free_standing_lines(text, edit, expected):
    _check(text, edit, expected)


def test_free_standing_lines_read_and_refuse():
    doc = Document("a = 1\n\n# free\n\nb = 2 # mine\nt = { x = 1 }\n")
    assert doc.free_lines(before="b") == ["", "# free", ""]
    assert doc.free_lines() == []
    for bad in (["not a comment"], ["# two\n# lines"]):
        with pytest.raises(ValueError):
            doc.set_free_lines(bad)
    with pytest.raises(TypeError):
        doc["t"].free_lines()
    with pytest.raises(KeyError):
        doc.free_lines(before="zz")


def test_a_commented_document_from_nothing_reads_as_typed():
    doc = Document()
    doc.add_comment("Configuration of the build service.")
    doc.add_blank_line()
    doc["name"] = "builder"
    doc.set_comment("name", "shown in the dashboard")
    doc["server"] = vexil.table({"host": "0.0.0.0", "port": 8080})
    doc["server"].set_comments_above("port", ["behind the proxy"])
    doc["server"]["allowed"] = vexil.multiline(["10.0.0.1", "10.0.0.2"])
    doc["server"]["allowed"].set_comment(1, "backup")
    doc["paths"] = vexil.table({"cache": vexil.literal("C:\\cache")})
    doc.set_comments_above("paths", ["Where files go."])
    assert str(doc) == (
        "# Configuration of the build service.\n"
        "\n"
        'name = "builder" # shown in the dashboard\n'
        "\n"
        "[server]\n"
        'host = "0.0.0.0"\n'
        "# behind the proxy\n"
        "port = 8080\n"
        "allowed = [\n"
        '    "10.0.0.1",\n'
        '    "10.0.0.2", # backup\n'
        "]\n"
        "\n"
        "# Where files go.\n"
        "[paths]\n"
        "cache = 'C:\\cache'\n"
    )


def test_text_of_one_piece():
    text = "# head\n\n[tool.black]\n# width\nline = 1 # x\n\n[tool.black.sub]\nq = [1, 2]\n\n[other]\nz = 1\n"
    doc = Document(text)
    assert str(doc["tool"]["black"]) == "[tool.black]\n# width\nline = 1 # x\n\n[tool.black.sub]\nq = [1, 2]\n"
    assert str(doc["tool"]["black"]["sub"]["q"]) == "[1, 2]"
    assert doc.text(("tool", "black", "line")) == "# width\nline = 1 # x"
    assert doc.text(("tool", "black", "line"), "value") == "1"
    assert doc["tool"]["black"]["sub"].text("q") == "q = [1, 2]"
    assert doc["tool"]["black"]["sub"]["q"].text(-1) == "2"
    with pytest.raises(KeyError):
        doc.text(("tool", "nope"))


@pytest.mark.parametrize(
    "text, expected",
    [
        ("[1, 2]", [1, 2]),
        ("  { a = 1, b.c = 'x' }  # trailing\n", {"a": 1, "b": {"c": "x"}}),
        ('"""\nmulti\nline"""', "multi\nline"),
        ("\n\n0x1F\n", 31),
        ("1979-05-27", vexil.loads("d = 1979-05-27")["d"]),
    ],
)
def test_loads_value(text, expected):
    assert vexil.loads_value(text) == expected


@pytest.mark.parametrize(
    "text, pos, message",
    [
        ("", 0, "expected a value"),
        ("[1,", 3, "expected a value"),
        ("a = 1", 0, "expected a value"),
        ("1 2", 2, "end of the value"),
        ("1\nx = 2", 2, "end of the value"),
        ("{ a = 1, a = 2 }", 9, "duplicate key"),
    ],
)
def test_loads_value_errors_have_the_readers_message_and_position(text, pos, message):
    with pytest.raises(vexil.TOMLDecodeError, match=message) as info:
        vexil.loads_value(text)
    assert info.value.doc == text
    if pos is not None:
        assert info.value.pos == pos
    with pytest.raises(TypeError):
        vexil.loads_value(b"1")
