"""Packaging: an sdist and a wheel that build and install into a fresh
virtual environment, the files and metadata they carry, and the wheel matrix."""

import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import venv

import pytest

import vexil
from conftest import ROOT

PACKAGE = pathlib.Path(vexil.__file__).parent


def test_package_ships_typing_files():
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "_vexil.pyi").is_file()


def test_the_wheel_built_from_the_sdist_installs_in_a_fresh_venv(dist_build, tmp_path):
    # `python -m build` made the sdist, then the wheel from the sdist alone:
    # so the sdist holds all a build needs, and the wheel works on its own.
    _, wheel, _ = dist_build
    env_dir = tmp_path / "venv"
    venv.create(env_dir, with_pip=True)
    python = env_dir / ("Scripts" if os.name == "nt" else "bin") / "python"
    install = subprocess.run([python, "-m", "pip", "install", "--quiet", wheel], capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    check = subprocess.run(
        [python, "-c", "import vexil; print(vexil.__version__, vexil.loads('a = [1, 2]'), vexil.dumps({'b': 1}))"],
        capture_output=True, text=True, cwd=tmp_path,
    )
    assert check.returncode == 0, check.stderr
    assert check.stdout.split()[0] == vexil.__version__
    assert "{'a': [1, 2]} b = 1" in check.stdout.replace("\n", " ")
    script = env_dir / ("Scripts" if os.name == "nt" else "bin") / "vexil"
    result = subprocess.run([script, "check", "-"], input=b"a = 1\nb = \n", capture_output=True)
    assert result.returncode == 1 and result.stderr.startswith(b"<stdin>:2:5: expected a value, found a newline\n")


def test_sdist_holds_exactly_the_tracked_files(dist_build):
    # Built from a copy of the tracked files plus typical strays, so the
    # check does not depend on the state of the developer's work tree.
    sdist, _, tracked = dist_build
    with tarfile.open(sdist) as archive:
        members = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
        members = {name for name in members if archive.getmember(f"{sdist.name[:-7]}/{name}").isfile()}
    # Everything tracked outside the CI folders (.ci/, .github/, .gitignore),
    # and the metadata file the build writes.
    expected = {name for name in tracked if not name.startswith(".")} | {"PKG-INFO"}
    assert members == expected


def test_metadata_states_licence_authors_and_versions():
    metadata = importlib.metadata.metadata("vexil")
    assert metadata["License-Expression"] == "MIT"
    assert metadata["Author"] == "the vexil developers"
    assert metadata["Requires-Python"] == ">=3.11"
    versions = sorted(c.rsplit(" ", 1)[1] for c in metadata.get_all("Classifier") if re.fullmatch(r".*:: 3\.\d+", c))
    assert versions == ["3.11", "3.12", "3.13"]
    files = [str(f) for f in importlib.metadata.files("vexil")]
    assert any(f.endswith(".dist-info/licenses/LICENSE") for f in files), files


def test_license_and_readme_agree_with_the_metadata():
    licence = (ROOT / "LICENSE").read_text(encoding="utf-8")
    assert licence.startswith("MIT License\n\nCopyright (c) 2026 the vexil developers\n")
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert "3.11 or later; tested on 3.11, 3.12, 3.13" in readme
    assert "VEXIL_SHARED" in readme and "toml-test" in readme


@pytest.mark.parametrize(
    ("platform", "expected"),
    [
        ("linux", {f"cp3{v}-{libc}_{arch}" for v in (11, 12, 13) for libc in ("manylinux", "musllinux")
                   for arch in ("x86_64", "aarch64")}),
        ("macos", {f"cp3{v}-macosx_{arch}" for v in (11, 12, 13) for arch in ("x86_64", "arm64")}),
        # 64-bit Windows only (MSVC); no 32-bit or ARM64 wheels.
        ("windows", {f"cp3{v}-win_amd64" for v in (11, 12, 13)}),
    ],
)
def test_cibuildwheel_builds_the_supported_wheels(platform, expected):
    pytest.importorskip("cibuildwheel")
    result = subprocess.run(
        [sys.executable, "-m", "cibuildwheel", "--print-build-identifiers", "--platform", platform, ROOT],
        capture_output=True, text=True, cwd=ROOT,
    )
    assert result.returncode == 0, result.stderr
    assert set(result.stdout.split()) == expected


# What MSVC (the Windows wheels' compiler) rejects or reads differently. The
# MinGW cross-build in CI accepts all of these, so nothing else here would
# notice them: the two headers that wrap them are the only places for them.
NOT_FOR_MSVC = [
    (re.compile(r"__builtin_\w+"), "a GCC builtin (use <bit>, <limits> or a macro of toml/compiler.hpp)"),
    (re.compile(r"__int128|__extension__"), "__int128 (use toml::uint128 / toml::int128 from toml/int128.hpp)"),
    (re.compile(r"__attribute__|\[\[\s*gnu::"), "a GNU attribute (use the VEXIL_* macros of toml/compiler.hpp)"),
    # x86-64 always has SSE2, but MSVC does not define __SSE2__.
    (re.compile(r"^\s*#\s*(?:el)?if\b(?=.*__SSE2__)(?!.*_M_X64)"), "an SSE2 test without _M_X64"),
]


def test_native_sources_build_with_msvc_too():
    wrappers = {"src/toml/compiler.hpp", "src/toml/int128.hpp"}
    found = []
    for path in sorted((ROOT / "src").rglob("*.[ch]pp")):
        name = path.relative_to(ROOT).as_posix()
        if name in wrappers:
            continue
        for lineno, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = line.split("//", 1)[0]
            found += [f"{name}:{lineno}: {what}" for pattern, what in NOT_FOR_MSVC if pattern.search(code)]
    assert not found, "\n".join(found)
