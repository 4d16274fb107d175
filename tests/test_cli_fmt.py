"""`vexil fmt`: in-place rewrites, --check, --diff, standard input, and the
configuration found by walking up from each file's folder."""

import os
import subprocess
import sys

import pytest

MESSY = "b=[\n1,2]\n# about a\na  =  {x=1}   # after\n[deps]\nz=1\ny=2\n"
TIDY = "b = [1, 2]\n# about a\na = { x = 1 } # after\n[deps]\nz = 1\ny = 2\n"


def run(*args, stdin=None, cwd=None):
    return subprocess.run([sys.executable, "-m", "vexil", "fmt", *map(str, args)], input=stdin,
                          capture_output=True, timeout=60, cwd=cwd)


def test_rewrites_files_in_place_and_leaves_tidy_and_invalid_ones_alone(tmp_path):
    messy, tidy, bad = tmp_path / "messy.toml", tmp_path / "tidy.toml", tmp_path / "bad.toml"
    messy.write_text(MESSY)
    tidy.write_text(TIDY)
    bad.write_text("a = 1\nb = \n")
    os.chmod(messy, 0o640)
    before = tidy.stat()
    result = run(messy, tidy, bad, "--concise")
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode() == f"{bad}:2:5: expected a value, found a newline\n"
    assert messy.read_text() == TIDY and oct(messy.stat().st_mode & 0o777) == "0o640"
    after = tidy.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)  # not written at all
    assert bad.read_text() == "a = 1\nb = \n"


def test_check_and_diff_write_nothing(tmp_path):
    messy, tidy = tmp_path / "messy.toml", tmp_path / "tidy.toml"
    messy.write_bytes(MESSY.encode())
    tidy.write_bytes(TIDY.encode())
    result = run("--check", messy, tidy)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == f"{messy}: would be reformatted\n"
    assert run("--check", tidy).returncode == 0
    result = run("--diff", messy, tidy)
    assert result.returncode == 1 and result.stderr == b""
    assert result.stdout.decode().startswith(f"--- {messy}\n+++ {messy}\n@@ -1,7 +1,6 @@\n-b=[\n-1,2]\n+b = [1, 2]\n")
    assert messy.read_bytes() == MESSY.encode()
    result = run("--diff", stdin=b"a = 1")
    assert result.stdout.decode().endswith("-a = 1\n\\ No newline at end of file\n+a = 1\n")
    # Lines end at line feeds only (U+2028 is text in a string).
    result = run("--diff", stdin='a="x\u2028y"\n'.encode())
    assert result.stdout.decode().endswith('@@ -1 +1 @@\n-a="x\u2028y"\n+a = "x\u2028y"\n')
    assert (run("--diff", tidy).returncode, run("--diff", tidy).stdout) == (0, b"")


def test_standard_input_goes_to_standard_output():
    result = run("-", stdin=MESSY.encode())
    assert (result.returncode, result.stdout) == (0, TIDY.encode())
    result = run(stdin=b"\xef\xbb\xbfa=1\r\n")
    assert result.stdout == b"\xef\xbb\xbfa = 1\r\n"


@pytest.mark.parametrize(
    ("files", "expected"),
    [
        # pyproject.toml's [tool.vexil.format], with rules written flat or as taplo does.
        ({"pyproject.toml": '[project]\nname = "x"\n[tool.vexil.format]\nreorder_keys = true\n'
                            '[[tool.vexil.format.rule]]\nkeys = ["deps"]\nreorder_keys = false\n'},
         "# about a\na = { x = 1 } # after\nb = [1, 2]\n[deps]\nz = 1\ny = 2\n"),
        ({"pyproject.toml": '[tool.vexil.format]\ncompact_entries = true\n'
                            '[[tool.vexil.format.rule]]\nkeys = ["deps"]\nformatting = { compact_entries = false }\n'},
         "b=[1, 2]\n# about a\na={ x=1 } # after\n[deps]\nz = 1\ny = 2\n"),
        # A pyproject.toml without the table: the taplo file beside it.
        ({"pyproject.toml": '[project]\nname = "x"\n', ".taplo.toml": "[formatting]\nindent_entries = true\n"},
         "b = [1, 2]\n# about a\na = { x = 1 } # after\n[deps]\n  z = 1\n  y = 2\n"),
        ({"taplo.toml": '[formatting]\narray_auto_collapse = false\n[[rule]]\nkeys = ["deps"]\n'
                        'formatting = { reorder_keys = true }\n'},
         "b = [\n  1,\n  2,\n]\n# about a\na = { x = 1 } # after\n[deps]\ny = 2\nz = 1\n"),
        # Rules for other files do not apply.
        ({"taplo.toml": '[[rule]]\ninclude = ["other/**/*.toml"]\nformatting = { reorder_keys = true }\n'
                        '[[rule]]\nexclude = ["**/in.toml"]\nformatting = { compact_entries = true }\n'}, TIDY),
        ({"taplo.toml": '[[rule]]\ninclude = ["sub/*.toml"]\nformatting = { reorder_keys = true }\n'},
         "# about a\na = { x = 1 } # after\nb = [1, 2]\n[deps]\ny = 2\nz = 1\n"),
    ],
)
def test_configuration_found_above_the_file(tmp_path, files, expected):
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    target = tmp_path / "sub" / "in.toml"
    target.parent.mkdir()
    target.write_text(MESSY)
    result = run(target)
    assert result.returncode == 0, result.stderr
    assert target.read_text() == expected
    # The same from standard input, looked for from the current folder
    # (which has no file name for include and exclude to match).
    if "include" not in str(files):
        assert run("-", stdin=MESSY.encode(), cwd=target.parent).stdout.decode() == expected


def test_nearest_configuration_wins_and_command_line_overrides(tmp_path):
    (tmp_path / "taplo.toml").write_text("[formatting]\nreorder_keys = true\n")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "pyproject.toml").write_text("[tool.vexil.format]\ncompact_entries = true\n")
    for folder in (tmp_path, tmp_path / "sub"):
        (folder / "in.toml").write_text("b=1\na=2\n")
    assert run(tmp_path / "in.toml", tmp_path / "sub" / "in.toml").returncode == 0
    assert (tmp_path / "in.toml").read_text() == "a = 2\nb = 1\n"
    assert (tmp_path / "sub" / "in.toml").read_text() == "b=1\na=2\n"
    config = tmp_path / "other.toml"
    config.write_text("[formatting]\nalign_entries = true\n")
    result = run("--config", config, "-o", "compact_entries=true", "-o", 'indent_string="    "', "-",
                 stdin=b"[t]\nbb=1\na=2\n", cwd=tmp_path / "sub")
    assert result.stdout == b"[t]\nbb=1\na =2\n"


@pytest.mark.parametrize(
    ("config", "message"),
    [
        ("[formatting]\nalign_entrie = true\n", "unknown formatting option 'align_entrie'"),
        ("[formatting]\ncolumn_width = 'wide'\n", "column_width must be an int, not 'str'"),
        ("[[rule]]\nkeys = ['a..b']\nformatting = {}\n", "unexpected '.' in the key pattern 'a..b'"),
        ("[[rule]]\nkey = ['a']\n", "unknown setting 'key' in a [[rule]]"),
        ("[formatting\n", "taplo.toml:1:12: "),
    ],
)
def test_a_bad_configuration_stops_the_run(tmp_path, config, message):
    (tmp_path / "taplo.toml").write_text(config)
    (tmp_path / "in.toml").write_text("b=1\n")
    result = run(tmp_path / "in.toml")
    assert result.returncode == 2
    assert message in result.stderr.decode()
    assert (tmp_path / "in.toml").read_text() == "b=1\n"


@pytest.mark.parametrize("args", [["--check", "--diff", "a.toml"], ["-o", "reorder_keys", "a.toml"],
                                  ["-o", "tabs=true", "a.toml"], ["-o", "column_width=[1", "a.toml"]])
def test_usage_errors(args):
    result = run(*args)
    assert result.returncode == 2 and result.stdout == b""
    assert b"vexil" in result.stderr
