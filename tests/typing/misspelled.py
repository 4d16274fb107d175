"""Misspelt names of vexil: each line marked `# error:` must be an error for
mypy --strict, with that text in its message (and each fails at run time)."""

import vexil
from vexil import TzInfo, Table  # these exist: no error

vexil.lods("a = 1")  # error: Module has no attribute "lods"
vexil.dump_s({})  # error: Module has no attribute "dump_s"
vexil.Documnet("a = 1")  # error: Module has no attribute "Documnet"
from vexil import TOMLDecodeErr  # error: Module "vexil" has no attribute "TOMLDecodeErr"
from vexil import Tzinfo  # error: Module "vexil" has no attribute "Tzinfo"

try:
    vexil.loads("a = ")
except vexil.TOMLDecodeErr:  # error: Module has no attribute "TOMLDecodeErr"
    pass

print(TzInfo, Table)
