"""vexil.format: its arguments, and the guarantees checked on generated
documents (data kept, comments kept with their entries and elements,
spellings kept, line endings and byte order mark kept, idempotent, sorting
independent of the input order)."""

import math
import random
import re
from collections.abc import Mapping

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vexil


def test_options_and_rules_reach_the_formatter():
    text = "b=[\n1,2]\na = {x=1}\n[deps]\nz=1\ny=2\n"
    assert vexil.format(text) == "b = [1, 2]\na = { x = 1 }\n[deps]\nz = 1\ny = 2\n"
    assert vexil.format(text, compact_inline_tables=True, compact_entries=True, reorder_keys=True) == (
        "a={x=1}\nb=[1, 2]\n[deps]\ny=2\nz=1\n"
    )
    rules = [{"keys": ["deps"], "formatting": {"reorder_keys": True}}]
    assert vexil.format(text, rules=rules) == "b = [1, 2]\na = { x = 1 }\n[deps]\ny = 2\nz = 1\n"
    assert vexil.format(text, rules=[{"formatting": {"indent_entries": True}}]).endswith("[deps]\n  z = 1\n  y = 2\n")
    assert vexil.format(text, indent_string="\t", array_auto_collapse=False).startswith("b = [\n\t1,\n\t2,\n]\n")


def test_str_and_bytes():
    assert vexil.format("a=1\r\n") == "a = 1\r\n"
    assert vexil.format(b"a=1\r\n", crlf=False) == b"a = 1\n"
    assert vexil.format("a=1\n", crlf=True) == "a = 1\r\n"
    assert vexil.format("a='\u00e9'\n") == "a = '\u00e9'\n"


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"align_entry": True}, TypeError, "unexpected keyword argument 'align_entry'"),
        ({"align_entries": 1}, TypeError, "align_entries must be a bool, not 'int'"),
        ({"column_width": True}, TypeError, "column_width must be an int, not 'bool'"),
        ({"column_width": -1}, ValueError, "column_width must be from 0"),
        ({"indent_string": 2}, TypeError, "indent_string must be a str, not 'int'"),
        ({"indent_string": "--"}, ValueError, "indent_string must hold only spaces and tabs"),
        ({"crlf": "yes"}, TypeError, "crlf must be a bool or None, not 'str'"),
        ({"rules": [{"keys": ["a..b"]}]}, ValueError, "unexpected '.' in the key pattern 'a..b' in rule 1"),
        ({"rules": [{"keys": "a"}]}, TypeError, "a rule's keys are a list of str, not a str"),
        ({"rules": [{"keys": ["a"], "formating": {}}]}, ValueError, "a rule has 'keys' and 'formatting', not 'formating'"),
        ({"rules": [{"formatting": {"tabs": True}}]}, ValueError, "unknown formatting option 'tabs' in rule 1"),
        ({"rules": [{"formatting": {"crlf": 1}}]}, TypeError, "crlf must be a bool or None, not 'int' in rule 1"),
        ({"rules": ["a"]}, TypeError, "each rule is a mapping"),
        ({"rules": 5}, TypeError, "rules must be a list of mappings"),
    ],
)
def test_bad_arguments(kwargs, error, message):
    with pytest.raises(error, match=re.escape(message)):
        vexil.format("a = 1\n", **kwargs)


def test_invalid_toml_is_a_parse_error():
    with pytest.raises(vexil.TomlParsingError) as info:
        vexil.format("a = 1\nb = \n")
    assert (info.value.lineno, info.value.colno) == (2, 5)
    with pytest.raises(TypeError):
        vexil.format(1)  # type: ignore[type-var]


# --- generated documents ------------------------------------------------------

# Values in every spelling the formatter must keep; each has one data value.
SCALARS = [
    "1", "0x1F", "0o17", "0b101", "1_000", "+7", "-0", "1e3", "1.50", "-0.0", "6.626e-34", "inf", "-nan",
    '"s"', "'lit'", '"esc\\u0041\\t"', '"""ml\nline"""', "'''raw\nline'''", '"""\\\n  folded"""', "true", "false",
    "1979-05-27", "07:32:00", "1979-05-27T07:32:00Z", "1979-05-27 07:32:00.123+01:00", "1979-05-27t07:32:00",
]
KEYS = ["a", "b", "c", "d-e", "f_g", "10", '"q r"', "'lit key'", '"\\u00e9"', "h.i", "h.j", "k . l"]


class Doc:
    """A generated document: its text, and what it must keep."""

    def __init__(self):
        self.lines = []
        self.comments = []
        self.counter = 0

    def comment(self, draw):
        self.counter += 1
        text = f"# c{self.counter} " + draw(st.text(st.characters(codec="utf-8", exclude_categories=("Cc", "Cs", "Zl", "Zp")), max_size=8))
        self.comments.append(text)
        return text


def space(draw):
    return draw(st.sampled_from(["", " ", "  ", "\t"]))


@st.composite
def arrays(draw, doc, depth=0):
    n = draw(st.integers(0, 4))
    multiline = draw(st.booleans())
    parts = ["["]
    for i in range(n):
        if depth < 2 and draw(st.integers(0, 5)) == 0:
            value = draw(arrays(doc, depth + 1))
        elif draw(st.integers(0, 6)) == 0:
            value = "{ x = 1, y = [2] }"
        else:
            value = draw(st.sampled_from(SCALARS))
        sep = "," if i < n - 1 or draw(st.booleans()) else ""
        if multiline:
            above = doc.comment(draw) + "\n" if draw(st.integers(0, 4)) == 0 else ""
            after = " " + doc.comment(draw) if draw(st.integers(0, 3)) == 0 else ""
            blank = "\n" if draw(st.integers(0, 5)) == 0 else ""
            parts.append(f"\n{blank}{space(draw)}{above}{space(draw)}{value}{sep}{after}")
        else:
            parts.append(f"{space(draw)}{value}{sep}")
    parts.append("\n]" if multiline else "]")
    return "".join(parts)


@st.composite
def documents(draw):
    doc = Doc()
    nl = draw(st.sampled_from(["\n", "\r\n"]))
    bom = draw(st.booleans())
    out = []
    if draw(st.booleans()):
        out.append(doc.comment(draw))
        out.append("")
    tables = draw(st.lists(st.sampled_from(["t", "u", "t.s", "v.w", '"x y"']), max_size=3, unique=True))
    for header in [None, *tables]:
        if header is not None:
            if draw(st.integers(0, 3)) == 0:
                out.append(space(draw) + doc.comment(draw))
            after = " " + doc.comment(draw) if draw(st.integers(0, 3)) == 0 else ""
            out.append(f"{space(draw)}[{space(draw)}{header}{space(draw)}]{after}")
        keys = draw(st.lists(st.sampled_from(KEYS), max_size=6, unique=True))
        for key in keys:
            if draw(st.integers(0, 3)) == 0:
                out.append("")
            if draw(st.integers(0, 4)) == 0:
                out.append(space(draw) + doc.comment(draw))
            kind = draw(st.integers(0, 5))
            value = draw(arrays(doc)) if kind == 0 else "{a=1,'b c'=[1,2]}" if kind == 1 else draw(st.sampled_from(SCALARS))
            after = " " + doc.comment(draw) if draw(st.integers(0, 2)) == 0 else ""
            out.append(f"{space(draw)}{key}{space(draw)}={space(draw)}{value}{after}")
    text = nl.join(out) + (nl if draw(st.booleans()) else "")
    text = text.replace("\n", nl) if nl == "\r\n" else text
    text = text.replace("\r\r\n", "\r\n")
    return ("\ufeff" if bom else "") + text, doc.comments


def same(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return type(a) is type(b) and a == b


def comments_of(text):
    """The generated comments in a text (no value or key holds "# c")."""
    return sorted(line[line.index("# c") :].rstrip("\r") for line in text.split("\n") if "# c" in line)


def same_owners(before, after):
    """Each key's comment after it and comment lines above it, read by the
    editor (not the formatter), are the same in both documents."""
    for key in before:
        owned = []
        for doc in (before, after):
            try:
                owned.append((doc.comment(key), doc.comments_above(key)))
            except ValueError:  # a table with no line of its own
                owned.append(None)
        assert owned[0] == owned[1], key
        if isinstance(before[key], Mapping):
            same_owners(before[key], after[key])


OPTIONS = st.fixed_dictionaries(
    {},
    optional={
        "align_entries": st.booleans(),
        "align_comments": st.booleans(),
        "array_trailing_comma": st.booleans(),
        "array_auto_expand": st.booleans(),
        "array_auto_collapse": st.booleans(),
        "compact_arrays": st.booleans(),
        "compact_entries": st.booleans(),
        "column_width": st.integers(0, 100),
        "indent_tables": st.booleans(),
        "indent_entries": st.booleans(),
        "allowed_blank_lines": st.integers(0, 3),
        "trailing_newline": st.booleans(),
        "crlf": st.sampled_from([None, True, False]),
    },
)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(documents(), OPTIONS)
def test_guarantees(generated, options):
    text, comments = generated
    out = vexil.format(text, **options)
    assert same(vexil.loads(out), vexil.loads(text))
    assert out == vexil.format(out, **options)
    # Every comment once, each still on its owner's line or directly above it.
    assert comments_of(out) == sorted(comments)
    same_owners(vexil.Document(text), vexil.Document(out))
    # Byte order mark and line endings.
    assert out.startswith("\ufeff") == text.startswith("\ufeff")
    crlf = options.get("crlf")
    wanted = "\r\n" if crlf or (crlf is None and text.split("\n", 1)[0].endswith("\r") and "\n" in text) else "\n"
    assert out.count("\n") == out.count(wanted)


@settings(max_examples=100, deadline=None)
@given(st.data())
def test_sorted_output_does_not_depend_on_input_order(data):
    # Runs of entries, each with comments above and after, and an array of
    # elements with comments; the runs are parted by blank lines.
    keys = data.draw(st.lists(st.sampled_from([k for k in KEYS if k != "a"]), min_size=1, max_size=8, unique=True))
    chunks = []
    for i, key in enumerate(keys):
        above = f"# above {i}\n" if data.draw(st.booleans()) else ""
        after = f" # after {i}" if data.draw(st.booleans()) else ""
        chunks.append(f"{above}{key} = {data.draw(st.sampled_from(SCALARS))}{after}\n")
    elements = [
        (f"  # about {j}\n" if data.draw(st.booleans()) else "") + f"  {v},{' # e' if data.draw(st.booleans()) else ''}\n"
        for j, v in enumerate(data.draw(st.lists(st.sampled_from(SCALARS), min_size=1, max_size=6)))
    ]
    cut = data.draw(st.integers(0, len(chunks)))
    seed = data.draw(st.integers(0, 2**32))

    def build(rng):
        runs = [chunks[:cut], chunks[cut:]]
        for run in runs:
            rng.shuffle(run)
        items = list(elements)
        rng.shuffle(items)
        # (Something above the first run: comment lines at the very top of
        # a document are the document's, not its first entry's.)
        return "a = 0\n\n" + "".join(runs[0]) + "\n" + "".join(runs[1]) + "\n[t]\nz = [\n" + "".join(items) + "]\n"

    first = vexil.format(build(random.Random(seed)), reorder_keys=True, reorder_arrays=True)
    second = vexil.format(build(random.Random(seed + 1)), reorder_keys=True, reorder_arrays=True)
    assert first == second


def test_equal_arrays_keep_their_order_when_formatted_again():
    # Two inner arrays of the same values, told apart by their comments: the
    # first pass sorts each one's elements, which moves its comments; the
    # order between the two must not change on the next pass (found by
    # fuzz_format).
    doc = "a = [\n  [\n    2, # z\n    1, # a\n  ],\n  [\n    1, # m\n    2, # m\n  ],\n]\n"
    once = vexil.format(doc, reorder_arrays=True)
    assert once == vexil.format(once, reorder_arrays=True)
    assert once.index("# a") < once.index("# m")


def test_document_format_in_place():
    doc = vexil.Document("b=[\n1,2] # bb\n[t]\nz=1\ny=2\n")
    table = doc["t"]
    assert doc.format(reorder_keys=True, rules=[{"keys": ["t"], "formatting": {"indent_entries": True}}]) is None
    assert str(doc) == "b = [1, 2] # bb\n[t]\n  y = 2\n  z = 1\n"
    assert list(table) == ["y", "z"]  # views read the new text
    table["x"] = 0
    assert str(doc) == "b = [1, 2] # bb\n[t]\n  y = 2\n  z = 1\n  x = 0\n"
    with pytest.raises(TypeError):
        doc.format(sort=True)  # type: ignore[call-arg]
    assert doc.comment("b") == "bb"


def unordered(value):
    if isinstance(value, dict):
        return sorted((key, unordered(item)) for key, item in value.items())
    if isinstance(value, list):
        return sorted((unordered(item) for item in value), key=repr)
    if isinstance(value, float) and math.isnan(value):
        return "nan"
    return repr(value)


def test_every_valid_conformance_case(shared_dir):
    # Real documents of every shape the language has, formatted with the
    # defaults and with every option that moves text turned on: the data
    # stays (up to the order asked for), the text differs only in
    # whitespace and commas (so every comment, key and value keeps its
    # spelling), and formatting again changes nothing.
    everything = dict(reorder_keys=True, reorder_arrays=True, align_entries=True, indent_tables=True,
                      indent_entries=True, compact_entries=True, compact_inline_tables=True,
                      compact_arrays=False, column_width=20, allowed_blank_lines=0, crlf=True)
    listed = (shared_dir / "toml-test" / "files-toml-1.1.0").read_text().split()
    cases = [name for name in listed if name.startswith("valid/") and name.endswith(".toml")]
    assert cases
    for name in cases:
        text = (shared_dir / "toml-test" / name).read_bytes().decode("utf-8")
        for options in ({}, everything):
            out = vexil.format(text, **options)
            assert unordered(vexil.loads(out)) == unordered(vexil.loads(text)), (name, options)
            if not options:
                assert same(vexil.loads(out), vexil.loads(text)), name
            assert sorted(re.sub(r"[\s,]", "", out)) == sorted(re.sub(r"[\s,]", "", text)), (name, options)
            assert vexil.format(out, **options) == out, (name, options)


def test_calls_share_no_state(shared_dir):
    # A thread keeps its working memory from one call to the next: large and
    # small documents, refused texts and several threads at once must each
    # give what a first call on a fresh thread gives.
    import threading

    bench = shared_dir / "bench"
    texts = [(bench / name).read_text(encoding="utf-8") for name in ("poetry.lock.toml", "pyproject.toml", "data.toml")]
    texts.append("a = [1, 2]  # tail\nb = {x = 1}\n")
    expected = []
    for text in texts:
        results = []
        worker = threading.Thread(target=lambda t=text: results.append(vexil.format(t, reorder_keys=True)))
        worker.start()
        worker.join()
        expected.append(results[0])

    failures = []

    def run(order):
        for i in order:
            with pytest.raises(vexil.TOMLDecodeError):
                vexil.format(texts[i][: len(texts[i]) // 2] + "\n= oops")
            if vexil.format(texts[i], reorder_keys=True) != expected[i]:
                failures.append(i)

    orders = [[0, 1, 2, 3, 0, 3], [3, 2, 1, 0, 1, 0], [1, 0, 3, 0, 2, 2]]
    threads = [threading.Thread(target=run, args=(order,)) for order in orders]
    for thread in threads:
        thread.start()
    run([2, 0, 1, 3])
    for thread in threads:
        thread.join()
    assert failures == []
