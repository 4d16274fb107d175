"""What the command line prints for an invalid file: FILE:LINE:COL: message,
then the line with a caret (--concise: the first line alone), in colour on a
terminal only; and `vexil check --schema`, whose failures go to standard
output at the line and column of the failing value."""

import json
import os
import pty
import subprocess
import sys

import pytest

BAD = "name = 'x'\nport = = 8080\n"
RENDERED = ["{}:2:8: expected a value, found `=`", "  |", "2 | port = = 8080", "  |        ^"]


def run(*args, stdin=None, env=None):
    return subprocess.run(
        [sys.executable, "-m", "vexil", *map(str, args)],
        input=stdin.encode() if isinstance(stdin, str) else stdin,
        capture_output=True,
        env=env,
    )


@pytest.fixture
def bad(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text(BAD, encoding="utf-8")
    return path


@pytest.mark.parametrize(
    "command",
    [["check"], ["--check"], [], ["fmt"], ["fmt", "--check"], ["get", "{}", "name"], ["set", "{}", "name", "'y'"], ["del", "{}", "name"]],
)
def test_every_command_shows_where_a_file_is_invalid(bad, command):
    args = [part.format(bad) for part in command]
    if "{}" not in command:
        args.append(str(bad))
    result = run(*args)
    assert result.returncode == 1
    assert result.stderr.decode().splitlines() == [line.format(bad) for line in RENDERED]
    concise = run(*args, "--concise")
    assert concise.stderr.decode() == RENDERED[0].format(bad) + "\n"
    assert bad.read_text(encoding="utf-8") == BAD


def test_json_input_is_shown_the_same_way(tmp_path):
    path = tmp_path / "bad.json"
    path.write_text('{\n  "a": [1,, 2]\n}\n', encoding="utf-8")
    result = run("--to-toml", path)
    assert result.stderr.decode().splitlines() == [
        f"{path}:2:11: Expecting value",
        "  |",
        '2 |   "a": [1,, 2]',
        "  |           ^",
    ]


def on_a_terminal(*args, env):
    """Runs vexil with standard error on a pseudo-terminal; what it wrote."""
    leader, follower = pty.openpty()
    try:
        process = subprocess.run(
            [sys.executable, "-m", "vexil", *map(str, args)], stderr=follower, stdout=subprocess.PIPE, env=env
        )
        os.close(follower)
        follower = -1
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's other end is closed
                break
            if not chunk:
                break
            chunks.append(chunk)
        return process.returncode, b"".join(chunks).decode()
    finally:
        os.close(leader)
        if follower >= 0:
            os.close(follower)


def test_colour_on_a_terminal_only_and_never_with_no_color(bad):
    env = {key: value for key, value in os.environ.items() if key != "NO_COLOR"}
    status, text = on_a_terminal("check", bad, env=env)
    assert status == 1 and "\x1b[1;31m^\x1b[0m" in text
    for no_color in ("1", "yes"):
        status, text = on_a_terminal("check", bad, env={**env, "NO_COLOR": no_color})
        assert status == 1 and "\x1b" not in text and text.replace("\r\n", "\n").splitlines() == [
            line.format(bad) for line in RENDERED
        ]
    # Not a terminal: no colour.
    assert b"\x1b" not in run("check", bad, env=env).stderr


# --- check --schema ------------------------------------------------------------

pytest.importorskip("jsonschema")

SCHEMA = {
    "$schema": "http://json-schema.org/draft-07/schema#",
    "type": "object",
    "properties": {
        "server": {
            "type": "object",
            "properties": {"port": {"type": "integer"}, "host": {"type": "string"}},
            "required": ["host"],
        }
    },
}
CONFIG = "# settings\n[server]\nport = 'eighty'\n"


@pytest.fixture
def schema_files(tmp_path):
    schema = tmp_path / "schema.json"
    schema.write_text(json.dumps(SCHEMA), encoding="utf-8")
    config = tmp_path / "config.toml"
    config.write_text(CONFIG, encoding="utf-8")
    good = tmp_path / "good.toml"
    good.write_text("[server]\nhost = 'example.org'\nport = 80\n", encoding="utf-8")
    return schema, config, good


def test_schema_failures_on_standard_output(schema_files, tmp_path):
    schema, config, good = schema_files
    result = run("check", "--schema", schema, good, config)
    assert (result.returncode, result.stderr) == (1, b"")
    assert result.stdout.decode().splitlines() == [
        f"{config}:2:2: 'host' is a required property (at server)",
        "  |",
        "2 | [server]",
        "  |  ^^^^^^",
        f"{config}:3:8: 'eighty' is not of type 'integer' (at server.port)",
        "  |",
        "3 | port = 'eighty'",
        "  |        ^^^^^^^^",
    ]
    concise = run("--check", "--schema", schema, "--concise", config)
    assert concise.stdout.decode().splitlines() == [
        f"{config}:2:2: 'host' is a required property (at server)",
        f"{config}:3:8: 'eighty' is not of type 'integer' (at server.port)",
    ]
    assert run("check", "--schema", schema, good).returncode == 0
    # A schema written in TOML; standard input.
    as_toml = tmp_path / "schema.toml"
    as_toml.write_text('type = "object"\nrequired = ["name"]\n', encoding="utf-8")
    result = run("check", "--schema", as_toml, "--concise", stdin="x = 1\n")
    assert (result.returncode, result.stdout) == (1, b"<stdin>:1:1: 'name' is a required property\n")
    # A file that is not TOML is reported as check reports it without a schema.
    bad = tmp_path / "bad.toml"
    bad.write_text(BAD, encoding="utf-8")
    result = run("check", "--schema", schema, bad, good)
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode().splitlines() == [line.format(bad) for line in RENDERED]


def test_pyproject_schema(tmp_path):
    pyproject = tmp_path / "pyproject.toml"
    pyproject.write_text('[project]\nname = "demo"\nversion = "1.0"\nrequires-python = 3.11\n', encoding="utf-8")
    result = run("check", "--schema", "pyproject", "--concise", pyproject)
    assert result.returncode == 1
    assert result.stdout.decode() == f"{pyproject}:4:19: 3.11 is not of type 'string' (at project.requires-python)\n"


@pytest.mark.parametrize(
    "content, message",
    [
        (None, "vexil: cannot read the schema {}: no such file or directory"),
        ("{not json", "vexil: the schema {} is not valid JSON: Expecting property name enclosed in double quotes"),
        ("[1, 2]", "vexil: the schema {} is not a JSON Schema: it holds list, not an object"),
        ('{"type": 12}', "vexil: the schema {} is not a valid JSON Schema: 12 is not valid under any of the given schemas"),
        ('{"$ref": "#/definitions/missing"}', "vexil: the schema {} has a reference that cannot be resolved"),
    ],
)
def test_a_schema_that_cannot_be_used_stops_with_status_2(tmp_path, schema_files, content, message):
    _, config, _ = schema_files
    schema = tmp_path / "broken.json"
    if content is not None:
        schema.write_text(content, encoding="utf-8")
    result = run("check", "--schema", schema, config)
    assert result.returncode == 2 and result.stdout == b""
    (line,) = result.stderr.decode().splitlines()
    assert line.startswith(message.format(schema))


def test_missing_optional_dependency_stops_with_status_2(schema_files):
    schema, config, _ = schema_files
    # A stand-in that hides jsonschema, as on an installation without the extra.
    code = (
        "import sys; sys.modules['jsonschema'] = None; sys.modules['validate_pyproject'] = None\n"
        "from vexil.cli import main; sys.exit(main(sys.argv[1:]))\n"
    )
    for source in (schema, "pyproject"):
        result = subprocess.run([sys.executable, "-c", code, "check", "--schema", str(source), str(config)],
                                capture_output=True)
        assert result.returncode == 2
        assert result.stderr.decode().strip().endswith("pip install 'vexil[schema]'")
