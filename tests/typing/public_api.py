"""Every public name of vexil used as its documentation says; mypy --strict
must accept it (and the suite runs it too)."""

import datetime
import decimal
import io
import pathlib
import tempfile
from typing import Any

import vexil
from vexil import (
    TOMLDecodeError,
    Array,
    Document,
    Position,
    SchemaFailure,
    Span,
    Table,
    TomlParsingError,
    TomlSerializationError,
    TzInfo,
    deserialize,
    dump,
    dumps,
    load,
    loads,
    serialize,
    serialize_pretty,
    validate,
)


def reading(folder: pathlib.Path) -> list[dict[str, Any]]:
    path = folder / "a.toml"
    path.write_text('a = 1.5\nt = 2000-01-01T00:00:00+01:00\nn = "nil"\n')
    with open(path, "rb") as fp:
        from_file = load(fp, none_value="nil")
    return [
        from_file,
        load(path, parse_float=decimal.Decimal),
        load(str(path), toml_version="1.0.0"),
        loads(path.read_bytes()),
        loads(path.read_text(), toml_version="1.1.0"),
        deserialize("a = 1", none_value="nil"),
    ]


def writing(folder: pathlib.Path, data: dict[str, Any]) -> list[str]:
    dump(data, folder / "b.toml", pretty=True, indent=2, sort_keys=True)
    text = io.StringIO()
    vexil.dump(data, text, multiline_strings=False, default=str, none_value="nil")
    return [dumps(data), text.getvalue(), serialize(data), serialize_pretty(data, none_value="nil")]


def errors() -> list[str]:
    found: list[str] = []
    try:
        loads("a = ")
    except TOMLDecodeError as err:
        found.append(f"{err.msg} {err.lineno} {err.colno}")
    try:
        vexil.loads("a = 1\na = 2")
    except TomlParsingError as err:
        found.append(str(err))
    try:
        dumps({"a": {1, 2}})
    except TomlSerializationError as err:
        found.append(str(err))
    return found


def zones() -> list[object]:
    zone: TzInfo = TzInfo(90)
    when = datetime.datetime(2000, 1, 1, tzinfo=zone)
    offset: datetime.timedelta = zone.utcoffset(when)
    parsed = loads("t = 2000-01-01T00:00:00-08:00")["t"]
    assert isinstance(parsed.tzinfo, vexil.TzInfo)
    return [zone.seconds(), zone.tzname(when), offset, when.astimezone(vexil.TzInfo(0))]


def editing(folder: pathlib.Path) -> str:
    doc: Document = vexil.Document('[project]\nname = "spam"\nkeys = [1, 2]\n')
    project = doc["project"]
    assert isinstance(project, Table)
    project["version"] = "1.0"
    keys = project["keys"]
    assert isinstance(keys, Array)
    keys.append(3)
    plain: list[Any] = keys.to_list()
    data: dict[str, Any] = doc.to_dict()
    doc.dump(folder / "c.toml")
    again = Document.load(folder / "c.toml")
    return f"{plain} {data} {again.dumps()} {vexil.__version__}"


def positions() -> list[int]:
    doc = Document('[project]\nname = "spam"\nkeys = [1, 2]\n')
    whole: Span = doc.span(("project", "keys", 1))
    key: Span = doc.span(["project", "name"], part="key")
    start: Position = whole.start
    project = doc["project"]
    assert isinstance(project, Table)
    keys = project["keys"]
    assert isinstance(keys, Array)
    entry = project.span("name", "entry")
    element = keys.span(-1)
    return [start.offset, start.line, start.column, key.end.column, entry.start.line, element.end.offset]


def writing_documents() -> list[str]:
    doc = Document(width=60)
    doc.add_comment("Settings.")
    doc.add_blank_line()
    doc["server"] = vexil.table({"host": vexil.literal("h"), "ports": vexil.multiline([80, 443])})
    doc["env"] = vexil.inline({"a": 1})
    doc["servers"] = vexil.array_of_tables([{"name": "a"}])
    doc["opts"] = vexil.dotted({"x": vexil.verbatim("0x1F")})
    doc.insert("first", 1, before="server")
    doc.insert_sorted("zz", True)
    doc.move("zz", after="first")
    doc.sort(key=str.lower, reverse=False)
    server = doc["server"]
    assert isinstance(server, Table)
    ports = server["ports"]
    assert isinstance(ports, Array)
    ports.multiline = False
    ports.insert_sorted(100)
    ports.sort(reverse=True)
    lines: list[str] = doc.free_lines(before="env")
    doc.set_free_lines(lines, before="env")
    styled: vexil.Styled = vexil.literal("x")
    names: tuple[str, ...] = styled.forms
    value: Any = vexil.loads_value("[1, 2]")
    width: int | None = doc.width
    return [str(server), doc.text(("server", "host")), server.text("host"), ports.text(0), *names, repr(value),
            str(width), str(ports.multiline)]


def schemas() -> list[str]:
    schema = {"type": "object", "properties": {"port": {"type": "integer"}}}
    failures: list[SchemaFailure] = validate('port = "80"\n', schema)
    return [f"{failure.where()}:{failure.line}:{failure.column}: {failure.message}" for failure in failures]


def formatting(text: str, data: bytes) -> tuple[str, bytes]:
    rules = [{"keys": ["tool.*.dependencies"], "formatting": {"reorder_keys": True}}]
    doc = Document(text)
    doc.format(reorder_keys=True, rules=rules)
    return vexil.format(text, align_entries=True, column_width=100, crlf=None, rules=rules), vexil.format(data)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        read = reading(folder)
        print(writing(folder, read[0])[0], errors(), zones(), editing(folder), positions(), writing_documents(),
              schemas(), formatting("a=1", b"b=2"), sep="\n")
