"""vexil get|set|del end to end, on a copy of a real pyproject.toml: what they
print and change, and every way they fail (one line, exit status 1, the
file untouched)."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

import vexil


def run(*args, prefix=()):
    # Arguments may be bytes: the system hands them over as such.
    args = [a if isinstance(a, bytes) else os.fsencode(str(a)) for a in args]
    return subprocess.run([*prefix, sys.executable, "-m", "vexil", *args], capture_output=True)


@pytest.fixture
def pyproject(shared_dir, tmp_path):
    target = tmp_path / "pyproject.toml"
    target.write_bytes((shared_dir / "bench" / "pyproject.toml").read_bytes())
    return target


AUTHOR = {"name": "S\u0065\u0301bastien Eustace", "email": "sebastien@eustace.io"}


@pytest.mark.parametrize(
    "key, flags, expected",
    [
        ("project.version", [], "2.5.0.dev0"),
        ("'project'.\"requires-python\"", [], ">=3.10,<4.0"),
        ("project.authors[0].name", [], AUTHOR["name"]),
        ("project.authors[-1]", ["--toml"], 'name = "%s"\nemail = "%s"' % (AUTHOR["name"], AUTHOR["email"])),
        ("project.authors", [], json.dumps([AUTHOR], indent=4, ensure_ascii=False)),
        ("project.authors", ["--toml"], '[{ name = "%s", email = "%s" }]' % (AUTHOR["name"], AUTHOR["email"])),
    ],
)
def test_get(pyproject, key, flags, expected):
    result = run("get", pyproject, key, *flags)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode() == expected + "\n"


def test_get_prints_scalars_in_toml_form_and_reads_standard_input(tmp_path):
    text = "b = true\nd = 1979-05-27T07:32:00Z\nf = 0.5\nn = [1, 'x']\n-x = -1\n"
    path = tmp_path / "a.toml"
    path.write_text(text)
    for key, flags, expected in [("b", [], "true"), ("d", [], "1979-05-27T07:32:00Z"), ("f", [], "0.5"),
                                 ("n", ["--toml"], '[1, "x"]'), ("-x", [], "-1")]:
        assert run("get", path, key, *flags).stdout.decode() == expected + "\n"
    result = subprocess.run([sys.executable, "-m", "vexil", "get", "-", "n[1]"], input=text.encode(),
                            capture_output=True)
    assert result.stdout == b"x\n"


@pytest.mark.parametrize(
    "args, key, expected",
    [
        (["project.version", '"1.2.3"'], ("project", "version"), "1.2.3"),
        (["project.version", "1.2.3", "--str"], ("project", "version"), "1.2.3"),
        (["--str", "project.version", "-1"], ("project", "version"), "-1"),
        (["tool.poetry.new", "[1, 2]"], ("tool", "poetry", "new"), [1, 2]),
        (["tool.poetry.table", "{x = 1}"], ("tool", "poetry", "table"), {"x": 1}),
        (["project.authors[0].name", "'Me'"], ("project", "authors", 0, "name"), "Me"),
        (["project.dependencies[-1]", "'rich'"], ("project", "dependencies", -1), "rich"),
        (["tool.newtool.deep.flag", "true"], ("tool", "newtool", "deep", "flag"), True),
        # Values that start with '-' are values: where VALUE stands, nothing else can.
        (["tool.poetry.offset", "-1"], ("tool", "poetry", "offset"), -1),
        (["tool.poetry.low", "-inf"], ("tool", "poetry", "low"), float("-inf")),
        (["tool.poetry.when", "-0.5e3"], ("tool", "poetry", "when"), -500.0),
        (["--", "tool.poetry.--str", "1"], ("tool", "poetry", "--str"), 1),
    ],
)
def test_set_changes_only_the_value(pyproject, args, key, expected):
    before = pyproject.read_bytes()
    result = run("set", pyproject, *args)
    assert result.returncode == 0, result.stderr
    after = pyproject.read_bytes()
    data = vexil.loads(after)
    for step in key:
        data = data[step]
    assert data == expected
    changed = [line for line in after.splitlines() if line not in before.splitlines()]
    assert len(changed) <= 2, changed
    assert len(after.splitlines()) - len(before.splitlines()) <= 3


def test_set_bumps_the_version_keeping_every_other_byte(pyproject):
    before = pyproject.read_text()
    assert run("set", pyproject, "project.version", '"2.5.1"').returncode == 0
    assert pyproject.read_text() == before.replace('version = "2.5.0.dev0"', 'version = "2.5.1"', 1)


@pytest.mark.parametrize("key", ["tool.poetry", "project.authors[0]", "project.dependencies[-1]"])
def test_del_removes_the_value(pyproject, key):
    before = vexil.loads(pyproject.read_bytes())
    assert run("del", pyproject, key).returncode == 0
    *path, last = vexil._native.parse_key_path(key)
    parent = before
    for step in path:
        parent = parent[step]
    del parent[last]
    assert vexil.loads(pyproject.read_bytes()) == before


def test_symbolic_link_is_followed(pyproject, tmp_path):
    link = tmp_path / "link.toml"
    link.symlink_to(pyproject)
    assert run("set", link, "project.version", "--str", "3").returncode == 0
    assert link.is_symlink()
    assert vexil.loads(pyproject.read_bytes())["project"]["version"] == "3"


# (command and arguments after FILE, the message; FILE is the pyproject copy
# unless the arguments give another one as FILE=...)
FAILURES = [
    (["get", "project.missing"], "key not found: project.missing"),
    (["del", "project.missing"], "key not found: project.missing"),
    (["get", "project.version.x"], "project.version is a string, not a table: cannot get project.version.x"),
    (["set", "project.version.x", "1"], "project.version is a string, not a table: cannot set project.version.x"),
    (["del", "project.version.x"], "project.version is a string, not a table: cannot delete project.version.x"),
    (["get", "project[0]"], "project is a table, not an array: cannot get project[0]"),
    (["get", "project.authors[7]"], "index out of range: project.authors[7] (the array has 1 element)"),
    (["set", "project.dependencies[99]", '"x"'], "index out of range: project.dependencies[99] (the array has 22"),
    (["del", "project.dependencies[-23]"], "index out of range: project.dependencies[-23]"),
    (["set", "new[0]", "1"], "key not found: new (set makes the tables missing on the way, not arrays"),
    (["set", "project.new[0]", "1"], "key not found: project.new (set makes the tables missing"),
    (["set", "new.x[0]", "1"], "key not found: new (set makes the tables missing"),
    (["set", "project.version", "1.2.3"],
     "invalid VALUE '1.2.3': invalid value `1.2.3` (give --str to set it as a plain string)"),
    (["set", "project.version", "1\nx = 2"], "invalid VALUE '1\\nx = 2': not one TOML value"),
    (["set", "project.version", "{x = 1, x = 2}"], "invalid VALUE"),
    (["get", "project..x"], "invalid KEY 'project..x': expected a key, found `.` at column 9"),
    (["get", "a[x]"], "invalid KEY 'a[x]': expected an integer index, found `x` at column 3"),
    (["get", "'a"], "invalid KEY"),
    (["get", b"project.\xff"], "KEY is not valid UTF-8 (byte 0xff at offset 8)"),
    (["set", "project.version", b'"\xe9"'], "VALUE is not valid UTF-8 (byte 0xe9 at offset 1)"),
    (["set", "--str", "project.version", b"\xe9"], "VALUE is not valid UTF-8 (byte 0xe9 at offset 0)"),
    (["set", "FILE=/dev/null", "a", "1"], "not a regular file (a character device)"),
    (["del", "FILE=/dev/null", "a"], "not a regular file (a character device)"),
    (["set", "FILE=.", "a", "1"], "not a regular file (a folder)"),
    (["set", "FILE=missing.toml", "a", "1"], "no such file or directory"),
    (["get", "FILE=missing.toml", "a"], "no such file or directory"),
    (["set", "FILE=-", "a", "1"], "standard input cannot be edited in place"),
]


@pytest.mark.parametrize("command, message", FAILURES, ids=[" ".join(map(repr, c[1:])) for c, _ in FAILURES])
def test_failures_are_one_line_and_leave_the_file_untouched(pyproject, command, message):
    name, *rest = command
    target = pyproject
    if isinstance(rest[0], str) and rest[0].startswith("FILE="):
        target = rest.pop(0)[len("FILE="):]
    before = pyproject.read_bytes()
    result = run(name, target, *rest)
    stderr = result.stderr.decode()
    assert result.returncode == 1, stderr
    assert result.stdout == b""
    shown = "<stdin>" if target == "-" else str(target)
    assert stderr.startswith(f"{shown}: ") and stderr.count("\n") == 1, stderr
    assert message in stderr
    assert pyproject.read_bytes() == before


def test_an_invalid_file_gives_its_position(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text("a = 1\nb = \n")
    for args in (["set", path, "a", "2"], ["get", path, "a"], ["del", path, "a"]):
        result = run(*args)
        assert result.returncode == 1
        assert result.stderr.decode().startswith(f"{path}:2:5: ")
    assert path.read_text() == "a = 1\nb = \n"


def test_reading_a_stream_stops_at_the_limit():
    # /dev/zero never ends: reading stops, with one line, past the limit for
    # what is not a regular file.
    result = run("get", "/dev/zero", "a")
    assert result.returncode == 1
    assert result.stderr.decode() == (
        "/dev/zero: stopped reading this character device after 256 MiB: vexil reads at most that much "
        "from standard input, pipes and devices (a regular file is read whole)\n"
    )


def without_privileges():
    """A command prefix that runs vexil as a user whom file permissions
    bind: as is, or for root, without root's capabilities."""
    if os.name != "posix":
        pytest.skip("POSIX permissions")
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        pytest.skip("running as root without setpriv")
    return (setpriv, "--bounding-set=-all", "--inh-caps=-all")


@pytest.fixture
def open_folder():
    # A folder of its own outside pytest's (which only its owner may enter).
    folder = tempfile.mkdtemp(prefix="vexil-perm-")
    yield folder
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o755)
    shutil.rmtree(folder)


@pytest.mark.parametrize("command", [["set", "a", "2"], ["del", "a"]])
def test_files_this_user_may_not_write_are_refused(open_folder, command):
    prefix = without_privileges()
    read_only = os.path.join(open_folder, "read-only.toml")
    with open(read_only, "w") as file:
        file.write("a = 1  # keep\n")
    os.chmod(read_only, 0o444)
    inode = os.stat(read_only).st_ino
    result = run(command[0], read_only, *command[1:], prefix=prefix)
    assert result.returncode == 1
    assert result.stderr.decode() == (
        f"{read_only}: permission denied: this user may not write the file, so it is left as it is\n"
    )
    assert os.stat(read_only).st_ino == inode and stat.S_IMODE(os.stat(read_only).st_mode) == 0o444
    # A writable file in a folder that takes no new file: the folder is named.
    folder = os.path.join(open_folder, "closed")
    os.mkdir(folder)
    path = os.path.join(folder, "config.toml")
    with open(path, "w") as file:
        file.write("a = 1  # keep\n")
    os.chmod(folder, 0o555)
    result = run(command[0], path, *command[1:], prefix=prefix)
    assert result.returncode == 1
    assert result.stderr.decode() == (
        f"{path}: this user may not create files in the folder {folder}, where an edit writes the new file "
        "before renaming it over this one; the file is left as it is\n"
    )
    with open(path) as file:
        assert file.read() == "a = 1  # keep\n"


def test_help_shows_every_command_with_an_example():
    result = run("--help")
    assert result.returncode == 0
    text = result.stdout.decode()
    for name in ("check", "get", "set", "del"):
        assert f"\n  {name} " in text and f"e.g. vexil {name} " in text
        sub = run(name, "--help")
        assert sub.returncode == 0 and f"usage: vexil {name}" in sub.stdout.decode()
        assert f"examples:\n  vexil {name} " in sub.stdout.decode()
    assert "new inode" in run("set", "--help").stdout.decode()
