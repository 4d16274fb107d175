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

import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable, Sequence
    from types import ModuleType
    from typing import Any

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


def main(argv: "Sequence[str] | None" = None) -> int:
    """Runs the command line; returns the exit status."""
    arguments = list(sys.argv[1:] if argv is None else argv)
    name, arguments = choose(arguments)
    module = load(name)
    args: argparse.Namespace | Arguments | None = quick_parse(declare(module), arguments)
    parser: argparse.ArgumentParser | ParserOnDemand
    if args is None:
        parser = build_parser(module, name)
        args = parse(parser, arguments)
    else:
        parser = ParserOnDemand(module, name)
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


def load(name: str) -> "ModuleType":
    # __import__ rather than importlib.import_module: importlib is not
    # loaded yet when the console script starts.
    path = f"{__name__}.{COMMANDS.get(name, name)}"
    __import__(path)
    return sys.modules[path]


def build_parser(module: "ModuleType", name: str) -> "argparse.ArgumentParser":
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
    add_common(parser)
    return parser


def add_common(parser: "argparse.ArgumentParser | Declared") -> None:
    """The options every command takes."""
    parser.add_argument(
        "--concise",
        action="store_true",
        help="report an error in a file on one line, FILE:LINE:COL: message, without the line and its caret",
    )


def wrap(text: str, first: str = "", rest: str = "") -> str:
    import textwrap

    return textwrap.fill(text, 79, initial_indent=first, subsequent_indent=rest)


def examples(pairs: "Sequence[tuple[str, str]]") -> str:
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


def parse(parser: "argparse.ArgumentParser", arguments: list[str]) -> "argparse.Namespace":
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


# --- the quick path ----------------------------------------------------------------
#
# argparse, and the gettext, locale, textwrap and shutil it loads, cost more
# than formatting a pyproject.toml. The command lines people type most (files
# and a few known options) are parsed here instead, from what the command's
# configure() declares; whatever this parser is not sure of (--help, an
# unknown or abbreviated option, a missing or missing-looking value, a value
# refused by its type or choices, options that exclude each other, "--" where
# argparse's own rules apply, too few or too many arguments) goes to argparse,
# which then gives the same result, message and exit status as it always did.
# tests/test_cli_args.py runs a table of command lines through both.


class Declared:
    """Records the arguments a command's configure() declares, through the
    part of argparse's API the commands use. Anything else (an action,
    ``nargs`` or keyword this module does not parse) marks the declaration
    unusable, and the command line goes to argparse."""

    _KEYWORDS = frozenset({"action", "metavar", "help", "dest", "default", "type", "choices", "nargs"})

    def __init__(self) -> None:
        self.actions: list[Action] = []
        self.group: object = None  # in a mutually exclusive group: a token of its own
        self.usable = [True]  # shared with the groups

    def add_argument(self, *names: str, **settings: "Any") -> None:
        kind = settings.get("action") or "store"
        nargs = settings.get("nargs")
        positional = len(names) == 1 and not names[0].startswith("-")
        if (
            not settings.keys() <= self._KEYWORDS
            or kind not in ("store", "store_true", "append")
            or settings.get("type") not in (None, int)
            or isinstance(settings.get("default"), str) and settings.get("type") is not None
            or (positional and (kind != "store" or nargs not in (None, "*") or "dest" in settings))
            or (not positional and (nargs is not None or not all(name.startswith("-") for name in names)))
        ):
            self.usable[0] = False
            return
        if positional:
            dest = names[0]
        else:
            long = [name for name in names if name.startswith("--")]
            dest = settings.get("dest") or (long or names)[0].lstrip("-").replace("-", "_")
        default = settings.get("default", False if kind == "store_true" else None)
        self.actions.append(
            Action(names if not positional else (), dest, kind, nargs, default, settings.get("type"),
                   settings.get("choices"), self.group)
        )

    def add_mutually_exclusive_group(self, **settings: "Any") -> "Declared":
        group = Declared()
        group.actions, group.group, group.usable = self.actions, object(), self.usable
        if settings:  # required=True
            self.usable[0] = False
        return group


class Action:
    """One declared argument."""

    __slots__ = ("options", "dest", "kind", "nargs", "default", "type", "choices", "group")

    def __init__(
        self,
        options: "tuple[str, ...]",
        dest: str,
        kind: str,
        nargs: str | None,
        default: "Any",
        type: "Callable[[str], Any] | None",
        choices: "Sequence[Any] | None",
        group: object,
    ) -> None:
        self.options, self.dest, self.kind, self.nargs = options, dest, kind, nargs
        self.default, self.type, self.choices, self.group = default, type, choices, group


class Arguments:
    """The parsed command line, holding what argparse's Namespace would."""

    def __init__(self, values: "dict[str, Any]") -> None:
        self.__dict__.update(values)

    def __repr__(self) -> str:
        return f"Arguments({self.__dict__!r})"


def declare(module: "ModuleType") -> "Declared":
    """What the command's configure() declares, with the common options."""
    declared = Declared()
    module.configure(declared)
    add_common(declared)
    return declared


def quick_parse(declared: "Declared", arguments: list[str]) -> "Arguments | None":
    """The parsed arguments, as argparse (and :func:`parse`) would give
    them, or None where argparse must decide. Two shapes of command are
    parsed: those whose options are all flags (get, set, del: anything else
    is a positional argument, as in :func:`parse`), and those with one
    positional list (FILE...) that argparse takes as one run of arguments
    not starting with '-' (options before and after it, not inside)."""
    actions = declared.actions
    if not declared.usable[0]:
        return None
    by_option = {option: action for action in actions for option in action.options}
    positionals = [action for action in actions if not action.options]
    flags_only = all(action.kind == "store_true" for action in actions if action.options)
    if not flags_only and (len(positionals) != 1 or positionals[0].nargs != "*"):
        return None
    values = {action.dest: action.default for action in actions}
    chosen: dict[object, Action] = {}  # group -> the option of it given
    loose: list[str] = []
    runs = 0
    after_loose = False
    index = 0
    while index < len(arguments):
        token = arguments[index]
        index += 1
        if token == "--":
            if not flags_only:
                return None
            loose.extend(arguments[index:])
            break
        action = by_option.get(token)
        value = None
        if action is None and token.startswith("--") and "=" in token:
            option, _, value = token.partition("=")
            action = by_option.get(option)
            if action is None or action.kind == "store_true":
                return None
        if action is None:
            if token in ("-h", "--help") or (token.startswith("-") and token != "-" and not flags_only):
                return None
            runs += not after_loose
            after_loose = True
            loose.append(token)
            continue
        after_loose = False
        if action.group is not None and chosen.setdefault(action.group, action) is not action:
            return None  # argparse decides whether the two conflict
        if action.kind == "store_true":
            values[action.dest] = True
            continue
        if value is None:
            if index == len(arguments) or arguments[index].startswith("-"):
                return None
            value = arguments[index]
            index += 1
        if action.type is not None:
            try:
                value = action.type(value)
            except ValueError:
                return None
        if action.choices is not None and value not in action.choices:
            return None
        if action.kind == "append":
            values[action.dest] = [*(values[action.dest] or ()), value]
        else:
            values[action.dest] = value
    if flags_only:
        if len(loose) != len(positionals):
            return None
        for action, token in zip(positionals, loose):
            if action.type is not None or action.choices is not None or action.nargs is not None:
                return None
            values[action.dest] = token
    else:
        files = positionals[0]
        if runs > 1 or files.type is not None or files.choices is not None:
            return None
        values[files.dest] = loose if loose or files.default is None else files.default
    return Arguments(values)


class ParserOnDemand:
    """Stands for the command's argparse parser when the quick path parsed
    the command line: built on first use, which is a usage error that
    validate() reports through it."""

    def __init__(self, module: "ModuleType", name: str) -> None:
        self._module = module
        self._name = name
        self._parser: argparse.ArgumentParser | None = None

    def __getattr__(self, attribute: str) -> "Any":
        if self._parser is None:
            self._parser = build_parser(self._module, self._name)
        return getattr(self._parser, attribute)


def run(module: "ModuleType", args: "argparse.Namespace | Arguments") -> int:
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
