"""Every example in README.md and docs/*.md runs, and shows what it says.

Fenced blocks, by their language:

- ``python``: doctest examples (``>>>``), run in order with one namespace per
  file. An example's output runs to the next prompt (blank lines included);
  trailing blank lines are ignored; ``...`` matches anything.
- ``console``: ``$ command`` lines run by bash, each followed by what it
  prints (standard output and error together).
- ``toml``: a document, which must parse.
- ``sh``: the set-up commands, only after a ``<!-- main-command -->`` or
  ``<!-- test-command -->`` marker (CI runs the test command; the last
  command of the main one is run here).
- ``text``: plain text, not run.

Each block runs in a folder holding a fresh copy of ``examples/``
(``pyproject.toml``, ``broken.toml``, ...) and nothing else; the python
blocks of one file share their names (an ``import`` holds for the blocks
after it).
"""

import doctest
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import vexil
from conftest import ROOT

PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
FENCE = re.compile(r"^```(\w*)\s*$")
MARKER = re.compile(r"^<!--\s*([\w-]+)\s*-->$")


def blocks(path):
    """(line number, language, text, marker) of each fenced block."""
    lines = path.read_text(encoding="utf-8").splitlines()
    index = 0
    while index < len(lines):
        match = FENCE.match(lines[index])
        if not match:
            index += 1
            continue
        start = index
        end = index + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        assert end < len(lines), f"{path.name}:{start + 1}: unclosed code block"
        marker = MARKER.match(lines[start - 1]) if start else None
        yield start + 1, match.group(1), "\n".join(lines[start + 1 : end]) + "\n", marker and marker.group(1)
        index = end + 1


def as_doctest(text):
    """The block with the blank lines inside an output marked as doctest
    wants them (<BLANKLINE>): an output runs to the next prompt."""
    lines = text.splitlines()
    out = []
    source = False
    for index, line in enumerate(lines):
        if line.startswith(">>>") or (source and line.startswith("...")):
            source = True
        elif not line.strip():
            following = [later for later in lines[index + 1 :] if later.strip()]
            if following and not following[0].startswith(">>>"):
                line = "<BLANKLINE>"
            source = False
        else:
            source = False
        out.append(line)
    return "\n".join(out) + "\n"


class Checker(doctest.OutputChecker):
    def check_output(self, want, got, optionflags):
        return super().check_output(want.rstrip("\n") + "\n", got.rstrip("\n") + "\n", optionflags)


def run_python(path, lineno, text, globs):
    test = doctest.DocTestParser().get_doctest(as_doctest(text), globs, path.name, str(path), lineno)
    assert test.examples, f"{path.name}:{lineno}: a python block holds doctest examples (>>>)"
    runner = doctest.DocTestRunner(checker=Checker(), optionflags=doctest.ELLIPSIS)
    report = []
    runner.run(test, out=report.append, clear_globs=False)
    globs.update(test.globs)  # the test ran on a copy
    assert runner.failures == 0, "".join(report)


def run_console(path, lineno, text, env):
    commands = []
    for line in text.splitlines():
        if line.startswith("$ "):
            commands.append((line[2:], []))
        else:
            assert commands, f"{path.name}:{lineno}: a console block starts with a $ command"
            commands[-1][1].append(line)
    for command, expected in commands:
        result = subprocess.run(["bash", "-c", command], capture_output=True, env=env, timeout=60)
        got = (result.stdout + result.stderr).decode("utf-8").rstrip("\n")
        want = "\n".join(expected).rstrip("\n")
        assert doctest.OutputChecker().check_output(want + "\n", got + "\n", doctest.ELLIPSIS), (
            f"{path.name}:{lineno}: $ {command}\nexpected:\n{want}\ngot:\n{got}"
        )


def fresh_examples(folder):
    """The folder holding a fresh copy of examples/ and nothing else."""
    for entry in folder.iterdir():
        shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    for example in (ROOT / "examples").iterdir():
        shutil.copy(example, folder / example.name)


@pytest.mark.parametrize("path", PAGES, ids=[page.name for page in PAGES])
def test_every_example_runs(path, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # `vexil` is the command installed next to this interpreter.
    env = dict(os.environ, PATH=f"{pathlib.Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}")
    globs = {"__name__": "__main__"}
    for lineno, language, text, marker in blocks(path):
        fresh_examples(tmp_path)
        if language == "python":
            run_python(path, lineno, text, globs)
        elif language == "console":
            run_console(path, lineno, text, env)
        elif language == "toml":
            try:
                vexil.loads(text)
            except vexil.TomlParsingError as err:
                pytest.fail(f"{path.name}:{lineno}: the TOML block does not parse: {err}")
        elif language == "sh":
            assert marker in ("main-command", "test-command"), (
                f"{path.name}:{lineno}: a sh block is a set-up command after its marker; examples are "
                "console blocks ($ command, then its output)"
            )
        else:
            assert language == "text", f"{path.name}:{lineno}: a code block needs a language: python, console, toml"


def test_the_main_command_runs_vexil_on_the_example():
    (block,) = [b for b in blocks(ROOT / "README.md") if b[3] == "main-command"]
    last = block[2].strip().split(" && ")[-1]
    assert last == ".venv/bin/vexil examples/example.toml"
    result = subprocess.run([sys.executable, "-m", "vexil", "examples/example.toml"], cwd=ROOT, capture_output=True)
    assert result.returncode == 0, result.stderr
    (test,) = [b for b in blocks(ROOT / "README.md") if b[3] == "test-command"]
    assert "pytest" in test[2]
