"""Typing: mypy --strict accepts the package and programs written against
its public names, and rejects misspelt names, as the interpreter does."""

import re
import subprocess
import sys

import pytest

import vexil
from conftest import ROOT

TYPING = ROOT / "tests" / "typing"
# Programs mypy --strict must accept: the whole public API, file objects of
# the standard library, the editor, the core module.
ACCEPTED = ["public_api.py", "io_usage.py", "usage_document.py", "usage.py"]


def mypy(*targets):
    # Run from tests/typing (no vexil/ there), so that mypy checks the
    # installed package, with its stubs, rather than a source tree.
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", *targets],
        capture_output=True, text=True, cwd=TYPING,
    )


@pytest.mark.parametrize("targets", [["-p", "vexil"], ACCEPTED], ids=["package", "programs"])
def test_mypy_strict_accepts_the_package_and_its_use(targets):
    result = mypy(*targets)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_strict_rejects_misspelt_names():
    source = (TYPING / "misspelled.py").read_text(encoding="utf-8").splitlines()
    expected = {n: line.split("# error: ", 1)[1] for n, line in enumerate(source, 1) if "# error: " in line}
    result = mypy("misspelled.py")
    found = {}
    for line in result.stdout.splitlines():
        match = re.match(r"misspelled\.py:(\d+): error: (.*?)  \[", line)
        if match:
            found.setdefault(int(match.group(1)), []).append(match.group(2))
    assert result.returncode == 1
    assert sorted(found) == sorted(expected), result.stdout
    for number, text in expected.items():
        assert any(text in message for message in found[number]), (number, found[number])


@pytest.mark.parametrize("name", ["lods", "dump_s", "Documnet", "TOMLDecodeErr", "Tzinfo"])
def test_misspelt_names_fail_at_run_time_too(name):
    with pytest.raises(AttributeError, match=f"module 'vexil' has no attribute '{name}'"):
        getattr(vexil, name)


def test_every_name_in_all_is_there_and_typed_examples_run():
    assert sorted(vexil.__all__) == sorted(set(vexil.__all__))
    for name in vexil.__all__:
        assert getattr(vexil, name) is not None
    for program in ("public_api.py", "io_usage.py"):
        result = subprocess.run([sys.executable, str(TYPING / program)], capture_output=True, text=True, cwd=TYPING)
        assert result.returncode == 0, result.stdout + result.stderr
