"""vexil.validate: JSON Schema failures with the line and column of the value
that fails (or, for a missing key, of its table), in every way TOML writes a
table; validate-pyproject's schemas on a real pyproject.toml."""

import pathlib

import pytest

jsonschema = pytest.importorskip("jsonschema")

import vexil  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent

PORT = {"type": "integer"}


def nested(path, leaf, *, required=()):
    """A schema whose only constrained value lies at `path` (keys, or "*"
    for every array element); `required` keys for the table at its end."""
    schema = dict(leaf)
    if required:
        schema = {"type": "object", "required": list(required), **schema}
    for step in reversed(path):
        schema = {"type": "array", "items": schema} if step == "*" else {"type": "object", "properties": {step: schema}}
    return schema


@pytest.mark.parametrize(
    "text, schema, expected",
    [
        # A key under a [header], in a dotted key, in inline tables.
        ("[tool.x]\nport = 'eighty'\n", nested(["tool", "x", "port"], PORT), [(2, 8, ("tool", "x", "port"))]),
        ("tool.x.port = 'eighty'\n", nested(["tool", "x", "port"], PORT), [(1, 15, ("tool", "x", "port"))]),
        ("[tool]\nx.port = 'eighty'\n", nested(["tool", "x", "port"], PORT), [(2, 10, ("tool", "x", "port"))]),
        ("tool = {x = {port = 'eighty'}}\n", nested(["tool", "x", "port"], PORT), [(1, 21, ("tool", "x", "port"))]),
        # Arrays: an element, and a key of an array-of-tables element.
        ("ports = [1, 'two', 3]\n", nested(["ports", "*"], PORT), [(1, 13, ("ports", 1))]),
        (
            "[[server]]\nport = 1\n\n[[server]]\nport = 'x'\n",
            nested(["server", "*", "port"], PORT),
            [(5, 8, ("server", 1, "port"))],
        ),
        ("server = [{port = 1}, {port = 'x'}]\n", nested(["server", "*", "port"], PORT), [(1, 31, ("server", 1, "port"))]),
        # A whole table that fails is shown where it is written.
        ("[tool]\nx = 1\n", {"properties": {"tool": {"type": "array"}}}, [(1, 1, ("tool",))]),
        # Several failures come in the order of the text.
        (
            "b = 'x'\n[t]\na = 'y'\n",
            {"properties": {"b": PORT, "t": nested(["a"], PORT)}},
            [(1, 5, ("b",)), (3, 5, ("t", "a"))],
        ),
    ],
)
def test_failing_values_are_found_where_they_are_written(text, schema, expected):
    failures = vexil.validate(text, schema)
    assert [(f.line, f.column, f.path) for f in failures] == expected
    assert all(f.keyword == "type" for f in failures)


@pytest.mark.parametrize(
    "text, path, position",
    [
        # A missing key is reported at its table: the key in its [header] ...
        ("[tool.x]\nport = 1\n", ("tool", "x"), (1, 2)),
        ("# about x\n\n[tool.x]  # x\nport = 1\n", ("tool", "x"), (3, 2)),
        # ... where a table without a header of its own is first defined ...
        ("name = 'a'\ntool.x.port = 1\n", ("tool", "x"), (2, 6)),
        ("[tool.x.sub]\nport = 1\n[tool.y]\n", ("tool", "x"), (1, 7)),
        ("tool = {x = {port = 1}}\n", ("tool", "x"), (1, 9)),
        # ... the [[header]] of an element of an array of tables ...
        ("[[tool.x]]\nhost = 'a'\n[[tool.x]]\nport = 1\n", ("tool", "x", 1), (3, 3)),
        # ... an inline table in an array, which has no key: where it starts ...
        ("server = [{port = 1}]\n", ("server", 0), (1, 11)),
        # ... and line 1, column 1 for the document itself.
        ("# comment\nport = 1\n", (), (1, 1)),
    ],
)
def test_missing_keys_are_found_at_their_table(text, path, position):
    schema = {"required": ["host"]} if path == () else nested([p if isinstance(p, str) else "*" for p in path], {}, required=["host"])
    failures = vexil.validate(text, schema)
    assert [(f.keyword, f.path, (f.line, f.column)) for f in failures] == [("required", path, position)]
    assert failures[0].message == "'host' is a required property"


def test_a_key_that_is_not_allowed_is_shown_at_the_key():
    schema = {"properties": {"project": {"type": "object", "properties": {"name": {}}, "additionalProperties": False}}}
    text = "[project]\nname = 'x'\nnmae = 'y'\n"
    (failure,) = vexil.validate(text, schema)
    assert (failure.path, failure.line, failure.column, failure.keyword) == (("project",), 3, 1, "additionalProperties")
    assert str(failure) == "Additional properties are not allowed ('nmae' was unexpected) (at project)"


@pytest.mark.parametrize(
    "schema, text, failing",
    [
        # Draft 7 (its own array form of items) and 2020-12 (prefixItems),
        # chosen by $schema; 2020-12 without one.
        (
            {"$schema": "http://json-schema.org/draft-07/schema#", "properties": {"p": {"items": [PORT, {"type": "string"}]}}},
            "p = [1, 2]\n",
            [("p", 1)],
        ),
        (
            {"$schema": "https://json-schema.org/draft/2020-12/schema", "properties": {"p": {"prefixItems": [PORT, PORT]}}},
            "p = [1, 'x']\n",
            [("p", 1)],
        ),
        ({"properties": {"p": {"minimum": 3}}}, "p = 2\n", [("p",)]),
        # Dates and times are strings to a schema, checked with format.
        ({"properties": {"d": {"type": "string", "format": "date"}}}, "d = 1979-05-27\n", []),
        ({"properties": {"d": PORT}}, "d = 1979-05-27T07:32:00Z\n", [("d",)]),
        # Keys that need quotes, in the path and in its text.
        ({"properties": {"a b": {"properties": {"ç": PORT}}}}, "'a b'.\"ç\" = 'x'\n", [("a b", "ç")]),
    ],
)
def test_drafts_and_value_kinds(schema, text, failing):
    assert [f.path for f in vexil.validate(text, schema)] == failing


def test_failure_text_and_rendering():
    text = b"[tool.x]\r\nport = 'eighty'  # a port\r\n"
    doc = vexil.Document(text)
    (failure,) = vexil.validate(doc, nested(["tool", "x", "port"], PORT))
    assert failure == vexil.validate(text, nested(["tool", "x", "port"], PORT))[0]
    assert repr(failure) == (
        "SchemaFailure(message=\"'eighty' is not of type 'integer'\", path=('tool', 'x', 'port'), "
        "line=2, column=8, keyword='type')"
    )
    assert failure.render("conf.toml").split("\n") == [
        "conf.toml:2:8: 'eighty' is not of type 'integer' (at tool.x.port)",
        "  |",
        "2 | port = 'eighty'  # a port",
        "  |        ^^^^^^^^",
    ]
    (quoted,) = vexil.validate("'a b'.c = [0, 'x']\n", nested(["a b", "c", "*"], PORT))
    assert quoted.where() == '"a b".c[1]'


def test_bad_arguments():
    with pytest.raises(jsonschema.exceptions.SchemaError):
        vexil.validate("a = 1", {"type": 12})
    with pytest.raises(vexil.TOMLDecodeError):
        vexil.validate("a = ", {})
    with pytest.raises(TypeError):
        vexil.validate({"a": 1}, {})
    with pytest.raises(ValueError, match="unknown schema name"):
        vexil.validate("a = 1", "cargo")
    assert vexil.validate("a = 1", {"properties": {"a": PORT}}) == []


# A planted error in this project's own pyproject.toml, and what
# validate-pyproject itself says of it.
PLANTS = [
    ('requires-python = ">=3.11"', "requires-python = 3.11", ("project", "requires-python")),
    ('name = "vexil"', 'name = "vexil!"', ("project", "name")),
    ('build-backend = "scikit_build_core.build"', 'build-backend = "not a backend"', ("build-system", "build-backend")),
    ('keywords = ["toml"', 'kewords = ["toml"', ("project",)),
    ('"Typing :: Typed",', '"Typing :: Typed", "Not :: A :: Classifier",', ("project", "classifiers", 15)),
]


@pytest.fixture(scope="module")
def pyproject_checkers():
    # Both sides made ready once (each reads and links a dozen schemas).
    from validate_pyproject.api import Validator

    from vexil._schema import Checker

    return Checker("pyproject"), Validator()


def test_pyproject_as_it_is_passes():
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    assert vexil.validate(text, "pyproject") == []


@pytest.mark.parametrize("original, planted, path", PLANTS)
def test_pyproject_with_a_planted_error(original, planted, path, pyproject_checkers):
    ours, theirs_check = pyproject_checkers
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    assert original in text
    bad = text.replace(original, planted, 1)
    with pytest.raises(ValueError) as theirs:
        theirs_check(vexil.loads(bad))
    failures = ours.check(bad)
    assert [f.path for f in failures] == [path]
    # validate-pyproject names the same place ("`project.name`").
    assert theirs.value.name.strip("`").removeprefix("data.") == ".".join(map(str, path)).replace(".15", "[15]")
    (failure,) = failures
    line = bad[: bad.index(planted)].count("\n") + 1
    assert failure.line == line
    assert failure.render("pyproject.toml").split("\n")[2].startswith(f"{line} | ")


def test_pyproject_extra_checks():
    text = '[project]\nname = "x"\nversion = "1.0"\ndynamic = ["version"]\n'
    (failure,) = vexil.validate(text, "pyproject")
    assert (failure.path, failure.line, failure.column, failure.keyword) == (("project", "version"), 3, 11, "pyproject")
    assert "`project.version`" in failure.message
