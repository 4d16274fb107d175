"""The vexil command line: ``vexil`` or ``python -m vexil``.

``vexil [OPTIONS] FILE...`` runs the default command (``convert``: TOML to
JSON, JSON to TOML, canonical layout); ``vexil COMMAND ...`` runs one of
:data:`COMMANDS`. Each command is a module of this package with

- ``NAME``, ``SUMMARY``, ``EXAMPLES`` (pairs of command line and what it
  does) and optionally ``NOTES`` (paragraphs), which make its ``--help``
  and its entry in ``vexil --help``;
- ``configure(parser)``, which adds its arguments to an ``argparse`` parser,
  and optionally ``validate(parser, args)`` for usage errors beyond them;
- ``run(args, out)``, which does the work and returns False if anything
  failed. It raises :class:`~vexil.cli._base.Failure` for a failure of one
  file (reported by :func:`~vexil.cli._base.each_file` as one line) and
  writes through ``out`` (:class:`~vexil.cli._base.Output`), whose errors end
  the run here with one line ``vexil: message``.

A new command is one such module and one line in :data:`COMMANDS`. Only the
module of the command that runs is imported.
"""

from __future__ import annotations

import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Sequence
    from types import ModuleType

#: Command name -> module of this package.
COMMANDS = {
    "check": "check",
    "fmt": "fmt",
    "get": "get",
    "set": "set_value",
    "del": "delete",
}
#: Options of the default command that stand for a command.
ALIASES = {"--check": "check"}
DEFAULT = "convert"


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line; returns the exit status."""
    arguments = list(sys.argv[1:] if argv is None else argv)
    name, arguments = choose(arguments)
    module = load(name)
    parser = build_parser(module, name)
    args = parse(parser, arguments)
    validate = getattr(module, "validate", None)
    if validate is not None:
        validate(parser, args)
    return run(module, args)


def choose(arguments: list[str]) -> tuple[str, list[str]]:
    """The command to run and its arguments. A first argument that names a
    command selects it (a file of that name can be given as ./NAME); so
    does an alias option anywhere before ``--``."""
    if arguments and arguments[0] in COMMANDS:
        return arguments[0], arguments[1:]
    for index, argument in enumerate(arguments):
        if argument == "--":
            break
        if argument in ALIASES:
            return ALIASES[argument], arguments[:index] + arguments[index + 1 :]
    return DEFAULT, arguments


def load(name: str) -> ModuleType:
    from importlib import import_module

    return import_module(f"{__name__}.{COMMANDS.get(name, name)}")


def build_parser(module: ModuleType, name: str) -> argparse.ArgumentParser:
    import argparse

    import vexil

    default = name == DEFAULT
    epilog = "examples:\n" + examples(module.EXAMPLES)
    if default:
        epilog = commands_help() + "\n" + epilog + "\n" + module.NOTES
    else:
        epilog += "".join(f"\n{text}" for text in [getattr(module, "NOTES", None)] if text)
        epilog += "\nvexil --help lists the other commands.\n"
    parser = argparse.ArgumentParser(
        prog="vexil" if default else f"vexil {name}",
        description=module.SUMMARY if default else wrap(module.SUMMARY),
        epilog=epilog,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        # Abbreviated options would make a value such as --s ambiguous
        # with --str.
        allow_abbrev=False,
    )
    if default:
        parser.add_argument("--version", action="version", version=f"vexil {vexil.__version__}")
    module.configure(parser)
    parser.add_argument(
        "--concise",
        action="store_true",
        help="report an error in a file on one line, FILE:LINE:COL: message, without the line and its caret",
    )
    return parser


def wrap(text: str, first: str = "", rest: str = "") -> str:
    import textwrap

    return textwrap.fill(text, 79, initial_indent=first, subsequent_indent=rest)


def examples(pairs: Sequence[tuple[str, str]]) -> str:
    """Example command lines, each followed by what it does: in two
    columns when they fit in 79 characters, else on two lines."""
    width = max(len(line) for line, _ in pairs) + 2
    if width + max(len(what) for _, what in pairs) <= 77:
        return "".join(f"  {line:<{width}}{what}\n" for line, what in pairs)
    return "".join(f"  {line}\n{wrap(what, ' ' * 6, ' ' * 6)}\n" for line, what in pairs)


def commands_help() -> str:
    """The list of commands for ``vexil --help``: each with what it does and
    its first example."""
    lines = ["commands (vexil COMMAND --help for each one's options and examples):"]
    for name in COMMANDS:
        module = load(name)
        lines.append(wrap(module.SUMMARY, f"  {name:<7}", " " * 9))
        lines.append(f"         e.g. {module.EXAMPLES[0][0]}")
    return "\n".join(lines) + "\n"


def parse(parser: argparse.ArgumentParser, arguments: list[str]) -> argparse.Namespace:
    """Parses the arguments. When every option of the command is a flag
    (get, set, del), anything that is not one of its options is a
    positional argument: a KEY or VALUE that starts with '-' (``-1``,
    ``-nan``, ``-x``) is taken as itself, as it can be nothing else, and
    after ``--`` even an option's name is."""
    flags: set[str] = set()
    positional_actions: list[argparse.Action] = []
    for action in parser._actions:
        if action.option_strings and action.nargs != 0:
            return parser.parse_args(arguments)
        flags.update(action.option_strings)
        if not action.option_strings:
            positional_actions.append(action)
    options: list[str] = []
    positionals: list[str] = []
    for index, argument in enumerate(arguments):
        if argument == "--":
            positionals.extend(arguments[index + 1 :])
            break
        (options if argument in flags else positionals).append(argument)
    # The options through argparse (with placeholders for the positional
    # arguments, which argparse would take apart again), the positional
    # arguments as they are.
    names = [str(action.metavar or action.dest) for action in positional_actions]
    args = parser.parse_args([*options, "--", *[""] * len(names)])
    if len(positionals) < len(names):
        parser.error(f"the following arguments are required: {', '.join(names[len(positionals) :])}")
    if len(positionals) > len(names):
        parser.error(f"unrecognized arguments: {' '.join(positionals[len(names) :])}")
    for action, value in zip(positional_actions, positionals):
        setattr(args, action.dest, value)
    return args


def run(module: ModuleType, args: argparse.Namespace) -> int:
    from ._base import Output, OutputError, report, silence_stdout

    out = Output(sys.stdout)
    try:
        ok = module.run(args, out)
        out.flush()
    except OutputError as err:
        # Output that cannot be written stops the run: the rest would fail
        # the same way.
        silence_stdout()
        report(f"vexil: {err}")
        return 1
    except KeyboardInterrupt:
        silence_stdout()
        return 130
    return 0 if ok else 1
