"""``python -m vexil``: the command line (see :mod:`vexil.cli`)."""

import sys

from vexil.cli import main

if __name__ == "__main__":
    sys.exit(main())
