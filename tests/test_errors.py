"""Parse errors of loads, load and Document: tomllib's attributes, how they
pickle and which except clauses catch them, and their rendering (the line
with a caret under the column)."""

import copy
import io
import pickle

import pytest
import tomli

import vexil
from vexil import _native, _vexil
from vexil._errors import render


def invalid_cases(shared_dir):
    root = shared_dir / "toml-test"
    names = (root / "files-toml-1.1.0").read_text(encoding="utf-8").split()
    return [(name, (root / name).read_bytes()) for name in names if name.startswith("invalid/")]


def raised(call, *args):
    with pytest.raises(vexil.TOMLDecodeError) as info:
        call(*args)
    return info.value


def attributes(err):
    return (err.args, err.msg, err.doc, err.pos, err.lineno, err.colno)


def test_attributes_mean_what_tomllibs_do_on_every_invalid_case(shared_dir):
    # tomli's error computes lineno and colno from (msg, doc, pos) by
    # tomllib's rule; ours must agree with it on every case, and every entry
    # point must raise the same error for the same text.
    checked = 0
    for name, data in invalid_cases(shared_dir):
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        err = raised(vexil.loads, data)
        assert err.doc == data.decode("utf-8", "replace"), name
        assert str(err) == f"{err.msg} at line {err.lineno} column {err.colno}", name
        like_tomli = tomli.TOMLDecodeError(err.msg, err.doc, err.pos)
        assert (like_tomli.lineno, like_tomli.colno) == (err.lineno, err.colno), name
        assert attributes(raised(vexil.Document, data)) == attributes(err), name
        if text is not None:
            assert attributes(raised(vexil.loads, text)) == attributes(err), name
            assert attributes(raised(vexil.Document, text)) == attributes(err), name
            # The message is the core module's, unchanged.
            with pytest.raises(_vexil.TomlParsingError) as core:
                _vexil.deserialize(text)
            assert core.value.args == err.args, name
        checked += 1
    assert checked > 400


@pytest.mark.parametrize(
    "data, msg, pos, lineno, colno",
    [
        # pos counts characters, not bytes; the column counts them on the line.
        ("'é' = 1\nb = \n", "expected a value, found a newline", 12, 2, 5),
        ("k = '界界'\r\nx = =\r\n", "expected a value, found `=`", 14, 2, 5),
        # Bytes: the text is decoded with invalid bytes replaced.
        (b'a = "\xc3\xa9"\nb = "\xff\xfe"\n', "invalid UTF-8 (byte 0xff at offset 14)", 13, 2, 6),
        # A stray continuation byte is a character of its own.
        (b"a = 1\n\x80", "invalid UTF-8 (byte 0x80 at offset 6)", 6, 2, 1),
        # A lone surrogate has no UTF-8 form: an error where it stands.
        ("a = 1\n# \ud83d\n", "invalid Unicode (lone surrogate U+D83D at index 8)", 8, 2, 3),
        # A value Python cannot hold has its position too (a Document reads
        # values when asked for them: see below).
        ("a = 1\nd = 0000-01-01\n", "ValueError: year 0 is out of range", 10, 2, 5),
    ],
)
def test_attributes_of_each_entry_point(data, msg, pos, lineno, colno, tmp_path):
    path = tmp_path / "doc.toml"
    path.write_bytes(data.encode("utf-8", "surrogatepass") if isinstance(data, str) else data)
    doc = data if isinstance(data, str) else data.decode("utf-8", "replace")
    calls = [
        lambda: vexil.loads(data),
        lambda: vexil.load(io.BytesIO(data) if isinstance(data, bytes) else io.StringIO(data)),
    ]
    if "0000" not in doc:
        calls.append(lambda: vexil.Document(data))
        calls.append(lambda: vexil.Document(bytearray(data) if isinstance(data, bytes) else data))
    if isinstance(data, bytes):
        calls.append(lambda: vexil.load(path))
    for call in calls:
        err = raised(call)
        assert type(err) is vexil.TOMLDecodeError
        assert (err.doc, err.pos, err.lineno, err.colno) == (doc, pos, lineno, colno)
        assert err.msg == msg
        assert err.args == (f"{err.msg} at line {lineno} column {colno}",)


def test_reading_a_documents_value_raises_the_same_error():
    doc = vexil.Document("a = 1\nd = 0000-01-01\n")
    for read in (lambda: doc["d"], lambda: list(doc.values())):
        err = raised(read)
        assert (err.doc, err.pos, err.lineno, err.colno) == (str(doc), 10, 2, 5)


def test_except_clauses_and_the_core_class():
    # The package's error is caught by both names; the core module keeps
    # raising its own class, unchanged.
    for call in (vexil.loads, vexil.Document, _native.loads):
        with pytest.raises(vexil.TomlParsingError):
            call("a = ")
        with pytest.raises(ValueError):
            call("a = ")
    with pytest.raises(vexil.TomlParsingError) as info:
        vexil.deserialize("a = ")
    assert type(info.value) is _vexil.TomlParsingError and vars(info.value) == {}
    assert repr(raised(vexil.loads, "a = ")) == "TOMLDecodeError('expected a value, found end of input at line 1 column 5')"


def test_made_by_hand_as_tomllib_makes_it():
    err = vexil.TOMLDecodeError("bad thing", "a = 1\nb = 2\n", 8)
    assert (err.msg, err.pos, err.lineno, err.colno) == ("bad thing", 8, 2, 3)
    assert str(err) == "bad thing at line 2 column 3"
    plain = vexil.TOMLDecodeError("just a message")
    assert plain.args == ("just a message",) and not hasattr(plain, "doc")
    assert plain.render() == "<string>: just a message"


def stored_pickle():
    # What pickle.dumps made of loads("a = 1\na = 2\n")'s error before the
    # package had its own class: the core class by name, through copyreg.
    return (
        b"\x80\x04\x95\x91\x00\x00\x00\x00\x00\x00\x00\x8c\rvexil._pickle\x94\x8c\x05error\x94\x93\x94"
        b"\x8c\x10TomlParsingError\x94\x8c%duplicate key: `a` at line 2 column 1\x94\x85\x94\x86\x94R\x94"
        b"}\x94(\x8c\x03msg\x94\x8c\x12duplicate key: `a`\x94\x8c\x06lineno\x94K\x02\x8c\x05colno\x94K\x01ub."
    )


def test_pickles_and_copies_keep_every_attribute():
    err = raised(vexil.loads, b"a = 1\nb = '\xff'\n")
    err.add_note("a note")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(err, protocol))
        assert type(back) is vexil.TOMLDecodeError and attributes(back) == attributes(err)
        assert back.__notes__ == ["a note"]
    assert attributes(copy.deepcopy(err)) == attributes(err)
    old = pickle.loads(stored_pickle())
    assert type(old) is _vexil.TomlParsingError
    assert (str(old), old.msg, old.lineno, old.colno) == ("duplicate key: `a` at line 2 column 1", "duplicate key: `a`", 2, 1)


def rendered(doc, pos, end=None, **options):
    lineno = doc.count("\n", 0, pos) + 1
    colno = pos - doc.rfind("\n", 0, pos)
    return render(doc, "msg", pos, lineno, colno, end=end, filename="f.toml", **options)


LONG = "x = '" + "0123456789" * 30 + "'"


@pytest.mark.parametrize(
    "doc, pos, end, lines",
    [
        # The caret under the column; past the end of the line at a newline
        # and at the end of the text.
        ("a = 1\nb = =\n", 10, None, ["2 | b = =", "  |     ^"]),
        ("a = [1,\n", 7, None, ["1 | a = [1,", "  |        ^"]),
        ("a = 1\n", 6, None, ["2 | ", "  | ^"]),
        # Tabs become four spaces, on the line and before the caret.
        ("\tk\t= =", 5, None, ["1 |     k    = =", "  |            ^"]),
        # CRLF: the carriage return is not shown; a bare one is, as a symbol.
        ("a = 1\r\nb = \r\n", 11, None, ["2 | b = ", "  |     ^"]),
        ("a = 'x\ry'", 6, None, ["1 | a = 'x\u240dy'", "  |       ^"]),
        # Wide characters take two cells, combining marks none.
        ("名前 = =", 5, None, ["1 | 名前 = =", "  |        ^"]),
        ("k = '界'", 5, None, ["1 | k = '界'", "  |      ^^"]),
        ("e\u0301e\u0301 = =", 7, None, ["1 | e\u0301e\u0301 = =", "  |      ^"]),
        # Control characters show as their symbols; a byte order mark as nothing.
        ("a = 'x\x01'", 6, None, ["1 | a = 'x\u2401'", "  |       ^"]),
        ("\ufeffa = =", 5, None, ["1 | a = =", "  |     ^"]),
        # A span is underlined to its end on the line.
        ("port = 'eighty'\n", 7, 15, ["1 | port = 'eighty'", "  |        ^^^^^^^^"]),
        ("a = [\n  1,\n]\n", 4, 12, ["1 | a = [", "  |     ^"]),
        # Long lines are cut around the column, with the cuts marked.
        (LONG, 5, 9, ["1 | " + LONG[:100] + "...", "  |      ^^^^"]),
        (LONG, 200, None, ["1 | ..." + LONG[160:260] + "...", "  |                                            ^"]),
        (LONG, 305, None, ["1 | ..." + LONG[207:], "  |" + " " * 102 + "^"]),
        # Line numbers widen the gutter.
        ("\n" * 11 + "a = =", 15, None, ["12 | a = =", "   |     ^"]),
    ],
)
def test_rendering(doc, pos, end, lines):
    text = rendered(doc, pos, end)
    head, gutter, *rest = text.split("\n")
    lineno = doc.count("\n", 0, pos) + 1
    assert head == f"f.toml:{lineno}:{pos - doc.rfind(chr(10), 0, pos)}: msg"
    assert gutter == " " * len(str(lineno)) + " |"
    assert rest == lines


def test_a_line_of_megabytes_is_cut_around_the_column():
    doc = "x = [" + "1, " * 1_000_000 + "1 2]"
    err = raised(vexil.loads, doc)
    _, _, line, caret = err.render().split("\n")
    assert line == "1 | ..." + doc[-99:]
    assert caret == "  | " + " " * 100 + "^"


def test_rendering_in_colour_and_of_an_error():
    err = raised(vexil.loads, "a = 1\nb = [1,\n")
    plain = err.render("conf.toml")
    assert plain == "conf.toml:3:1: expected a value, found end of input\n  |\n3 | \n  | ^"
    assert err.render() == plain.replace("conf.toml", "<string>")
    coloured = err.render("conf.toml", color=True)
    assert "\x1b[1;31m^\x1b[0m" in coloured
    assert __import__("re").sub("\x1b\\[[0-9;]*m", "", coloured) == plain


def test_raising_leaks_nothing():
    from conftest import blocks_growth

    inputs = ["a = 1\nb = [1,\n", b"a = '\xff'", "# \ud800", "d = 0000-01-01", b"\xef\xbb\xbfa = =", bytearray(b"x")]

    def call():
        for data in inputs:
            for read in (vexil.loads, vexil.Document):
                try:
                    read(data)
                except vexil.TOMLDecodeError:
                    pass

    assert blocks_growth(call, 300) < 100
