"""The command line: python -m vexil, in each mode, with files and stdin."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import vexil

GOOD = 'name = "vexil"\nwhen = 2024-01-05\n[deps]\nlist = [1, 2]\n'
BAD = 'a = 1\nb = "unterminated\n'


def run(*args, stdin=None):
    return subprocess.run(
        [sys.executable, "-m", "vexil", *map(str, args)],
        input=stdin.encode() if isinstance(stdin, str) else stdin,
        capture_output=True,
    )


@pytest.fixture
def files(tmp_path):
    good = tmp_path / "good.toml"
    good.write_text(GOOD, encoding="utf-8")
    bad = tmp_path / "bad.toml"
    bad.write_text(BAD, encoding="utf-8")
    return good, bad


def test_prints_json_with_iso_dates(files):
    good, _ = files
    result = run(good)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"name": "vexil", "when": "2024-01-05", "deps": {"list": [1, 2]}}
    assert result.stdout.startswith(b'{\n    "name"')


def test_json_layout_options_and_stdin():
    result = run("--compact", "--sort-keys", "-", stdin="b = 1\na = 2\n")
    assert result.returncode == 0
    assert result.stdout == b'{"a":2,"b":1}\n'
    result = run("--indent", "1", stdin="a = 2\n")
    assert result.stdout == b'{\n "a": 2\n}\n'


@pytest.mark.parametrize("check", [["check"], ["--check"]])
def test_check_reports_file_line_col(files, check):
    good, bad = files
    result = run(*check, good, bad)
    assert result.returncode == 1
    assert result.stdout == b""
    line, *rendering = result.stderr.decode().splitlines()
    match = re.fullmatch(re.escape(str(bad)) + r":2:(\d+): (.+)", line)
    assert match, line
    assert " at line " not in match.group(2)
    assert rendering[1].startswith("2 | ") and rendering[2].endswith("^")
    assert run(*check, "--concise", bad).stderr.decode() == line + "\n"
    assert run(*check, good).returncode == 0


def test_check_stdin_missing_file_and_endless_input(tmp_path):
    result = run("check", stdin=BAD)
    assert result.returncode == 1
    assert result.stderr.decode().startswith("<stdin>:2:")
    missing = tmp_path / "missing.toml"
    result = run("--check", missing)
    assert result.returncode == 1
    assert result.stderr.decode() == f"{missing}: no such file or directory\n"
    # Standard input, pipes and devices are read up to a limit.
    result = run("check", "-", stdin=b"#" * ((256 << 20) + 1))
    assert result.returncode == 1
    assert result.stderr.decode().startswith("<stdin>: stopped reading standard input after 256 MiB")


def test_to_toml(tmp_path):
    source = tmp_path / "in.json"
    source.write_text('{"a": [1, 2], "t": {"x": "y"}}')
    result = run("--to-toml", source)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b'a = [1, 2]\n\n[t]\nx = "y"\n'
    source.write_text('{"a": [1, 2], "t": {"x": "y"}, "n": null}')
    result = run("--to-toml", "--pretty", "--none-value", "nil", source)
    assert result.stdout == b'n = "nil"\na = [\n    1,\n    2,\n]\n\n[t]\nx = "y"\n'
    result = run("--to-toml", stdin="{not json")
    assert result.returncode == 1
    assert result.stderr.decode().startswith("<stdin>:1:2: ")
    # A JSON array is no TOML document.
    result = run("--to-toml", stdin="[1, 2]")
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.startswith(b"<stdin>: the JSON document is an array, not an object")


@pytest.mark.parametrize("args", [["--format", "a.toml"], ["--format", "--pretty", "a.toml"], ["--lossy", "a.toml"],
                                  ["--format", "--in-place", "a.toml"]])
def test_retired_format_options_point_to_fmt(args):
    result = run(*args)
    assert result.returncode == 2 and result.stdout == b""
    assert b"is gone: 'vexil fmt FILE' rewrites TOML files in place keeping every comment" in result.stderr


@pytest.mark.parametrize(
    "args",
    [
        ["--pretty", "x.toml"],
        ["--in-place", "x.toml"],
        ["--format", "--in-place", "-"],
        ["--check", "--format"],
        ["check", "--allow-nan", "x.toml"],
        ["get", "x.toml"],
        ["get", "x.toml", "a", "b"],
        ["set", "x.toml", "a"],
        ["del", "x.toml", "a", "--toml"],
    ],
)
def test_usage_errors(args):
    result = run(*args)
    assert result.returncode == 2
    assert b"usage: vexil" in result.stderr


def test_help_explains_modes():
    result = run("--help")
    assert result.returncode == 0
    for word in (b"--check", b"--to-toml", b"fmt", b"FILE:LINE:COL", b"exit status"):
        assert word in result.stdout


def test_console_script_is_installed():
    import shutil
    from pathlib import Path

    script = Path(sys.executable).with_name("vexil")
    assert script.exists() or shutil.which("vexil")


@pytest.mark.parametrize(
    ("json_text", "place"),
    [
        ('{"a": [1, null, 3]}', "a[1]"),
        ('{"t": {"k e y": {"x": null}}}', 't."k e y".x'),
        ('{"n": null}', "n"),
    ],
)
def test_to_toml_refuses_null_unless_none_value(json_text, place):
    for encoding in ("utf-8", "utf-16"):  # json reads both
        result = run("--to-toml", stdin=json_text.encode(encoding))
        assert result.returncode == 1 and result.stdout == b""
        assert result.stderr.decode() == (
            f"<stdin>: JSON null at {place} has no TOML form; give --none-value TEXT to write it as a string\n"
        )
    result = run("--to-toml", "--none-value", "nil", stdin=json_text)
    assert result.returncode == 0 and b'"nil"' in result.stdout
    assert vexil.loads(result.stdout, none_value="nil") == json.loads(json_text)


@pytest.mark.parametrize(
    ("source", "place", "allowed"),
    [
        ("a = inf\n", "inf at a", b'"a": Infinity'),
        ("[t]\nx = [1.0, -inf]\n", "-inf at t.x[1]", b"-Infinity"),
        ("n = nan\n", "nan at n", b'"n": NaN'),
    ],
)
def test_json_output_refuses_inf_and_nan_unless_allowed(source, place, allowed):
    result = run(stdin=source)
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode() == (
        f"<stdin>: {place} has no JSON form; give --allow-nan to write it as Infinity or NaN (not standard JSON)\n"
    )
    result = run("--allow-nan", stdin=source)
    assert result.returncode == 0 and allowed in result.stdout


@pytest.mark.parametrize("args", [["--lossy", "x.toml"], ["--check", "--allow-nan", "x.toml"]])
def test_new_flags_need_their_mode(args):
    result = run(*args)
    assert result.returncode == 2 and b"usage: vexil" in result.stderr


# Output that cannot be written ends the run with one line and status 1.
BIG = "".join(f"key{i} = {i}\n" for i in range(20000))  # more than a pipe holds


def output_to_dev_full(path):
    with open("/dev/full", "wb") as full:
        return subprocess.run([sys.executable, "-m", "vexil", path], stdout=full, stderr=subprocess.PIPE)


def output_closed(path):
    # `>&-`: the interpreter starts without a file descriptor 1.
    return subprocess.run(["sh", "-c", 'exec "$0" -m vexil "$1" >&-', sys.executable, path], stderr=subprocess.PIPE)


def output_to_broken_pipe(path):
    process = subprocess.Popen([sys.executable, "-m", "vexil", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.close()  # the reader goes away at once
    _, stderr = process.communicate(timeout=60)
    return subprocess.CompletedProcess(process.args, process.returncode, None, stderr)


def output_to_reader_that_leaves(path):
    # `vexil big.toml | head -c 10`: the reader takes a little and leaves in
    # the middle of a large write.
    process = subprocess.Popen([sys.executable, "-m", "vexil", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.read(10)
    process.stdout.close()
    _, stderr = process.communicate(timeout=60)
    return subprocess.CompletedProcess(process.args, process.returncode, None, stderr)


def output_in_ascii(path):
    return subprocess.run(
        [sys.executable, "-m", "vexil", path], capture_output=True, env={**os.environ, "PYTHONIOENCODING": "ascii"}
    )


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX devices and shell")
@pytest.mark.parametrize(
    ("how", "message"),
    [
        (output_to_dev_full, "vexil: cannot write to standard output: no space left on device"),
        (output_closed, "vexil: standard output is closed"),
        (output_to_broken_pipe, "vexil: cannot write to standard output: broken pipe"),
        (output_to_reader_that_leaves, "vexil: cannot write to standard output: broken pipe"),
        (output_in_ascii, "vexil: standard output's encoding (ascii) cannot write U+00E9; set PYTHONIOENCODING=utf-8"),
    ],
)
def test_output_errors_are_one_line(tmp_path, how, message):
    if how is output_to_dev_full and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    path = tmp_path / "big.toml"
    path.write_text('name = "café"\n' + BIG, encoding="utf-8")
    result = how(path)
    assert result.returncode == 1
    assert result.stderr.decode("utf-8") == message + "\n"


def test_check_as_toml_1_0(tmp_path):
    # examples/example.toml is TOML 1.1.0: tomllib on 3.11-3.13 refuses it.
    from conftest import ROOT

    example = ROOT / "examples" / "example.toml"
    assert run("--check", example).returncode == 0
    result = run("--check", "--toml-version", "1.0.0", example)
    assert result.returncode == 1
    assert "TOML 1.0.0 does not allow" in result.stderr.decode()
    older = tmp_path / "old.toml"
    older.write_text("t = 07:32:00\ni = { a = 1 }\n")
    assert run("--check", "--toml-version", "1.0.0", older).returncode == 0
    assert run("--check", "--toml-version", "2.0", older).returncode == 2
