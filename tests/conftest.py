import gc
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SHARED = pathlib.Path(os.environ.get("VEXIL_SHARED", ROOT.parent / "shared"))


@pytest.fixture(scope="session")
def shared_dir() -> pathlib.Path:
    if not (SHARED / "toml-test").is_dir():
        pytest.fail(f"{SHARED}/toml-test is missing (set VEXIL_SHARED to the shared folder)")
    return SHARED


def blocks_growth(run, rounds):
    """Allocated blocks gained over `rounds` calls of run(). The interpreter
    fills some caches of its own on first use (specialised bytecode, the
    exception machinery, ABC caches), at a pace that varies with what ran
    before, so the figure is taken up to three times and the smallest kept:
    a real leak grows on every attempt."""
    run()
    growth = []
    for _ in range(3):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(rounds):
            run()
        gc.collect()
        growth.append(sys.getallocatedblocks() - before)
        if growth[-1] < 100:
            break
    return min(growth)


# --- The distribution build ----------------------------------------------------
# Building the sdist and compiling a wheel from it takes a minute, so it is done
# once per session, for every test that asks for `dist_build`, and started in
# the background as soon as collection shows such a test: the other tests run
# meanwhile. It builds from a copy of the tracked files plus the strays a work
# tree gathers (none may reach the sdist).

STRAYS = [
    "notes.txt",
    "src/scratch.txt",
    "fuzz/corpus/seed-1",
    "python/vexil/_vexil.cpython-311-x86_64-linux-gnu.so",
    "tests/__pycache__/conftest.cpython-311.pyc",
    ".venv/lib/site.py",
    "build/cp311/CMakeCache.txt",
    "dist/vexil-0.0.1.tar.gz",
]


def tracked_files():
    """The files git tracks in the checkout, or None outside one."""
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        return None
    listing = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
    return {name for name in listing.decode("utf-8").split("\0") if name and (ROOT / name).is_file()}


class DistBuild:
    """`python -m build` (the sdist, then a wheel built from the sdist) of a
    copy of the tracked files and the strays, running in the background."""

    def __init__(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="vexil-dist-"))
        self.tracked = tracked_files()
        self.process = None
        if self.tracked is None:
            return
        tree = self.folder / "tree"
        for name in self.tracked:
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, tree / name)
        for name in STRAYS:
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text("stray\n")
        self.log = open(self.folder / "build.log", "wb")
        self.process = subprocess.Popen(
            [sys.executable, "-m", "build", "--outdir", self.folder / "dist", tree],
            stdout=self.log, stderr=subprocess.STDOUT, cwd=self.folder,
        )

    def result(self):
        """(sdist, wheel) once the build is done; fails with its log if it failed."""
        if self.process is None:
            pytest.skip("needs a git checkout")
        returncode = self.process.wait(timeout=900)
        self.log.flush()
        assert returncode == 0, (self.folder / "build.log").read_text(errors="replace")[-5000:]
        (sdist,) = (self.folder / "dist").glob("vexil-*.tar.gz")
        (wheel,) = (self.folder / "dist").glob("vexil-*.whl")
        return sdist, wheel

    def close(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


_dist_build = None


def pytest_collection_modifyitems(session, config, items):
    global _dist_build
    if _dist_build is None and any("dist_build" in getattr(item, "fixturenames", ()) for item in items):
        _dist_build = DistBuild()


def pytest_sessionfinish(session, exitstatus):
    if _dist_build is not None:
        _dist_build.close()


@pytest.fixture(scope="session")
def dist_build():
    """The sdist and the wheel built from it: (path of the sdist, path of the
    wheel, the tracked files they were built from)."""
    build = _dist_build or DistBuild()
    sdist, wheel = build.result()
    return sdist, wheel, build.tracked
