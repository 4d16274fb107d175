"""``vexil fmt [--check | --diff] [FILE...]``: lay TOML files out again with
:func:`vexil.format`, keeping every comment and value spelling. Files are
rewritten in place (atomically); ``-`` is read from standard input and
written to standard output.

The options come from a configuration file found by walking up from each
file's folder: in each folder, a ``pyproject.toml`` with a
``[tool.vexil.format]`` table (its options, and its ``[[tool.vexil.format.rule]]``
entries), else a ``.taplo.toml`` or ``taplo.toml`` (its ``[formatting]``
table and ``[[rule]]`` entries); the first found wins. ``--config FILE``
names one instead, and ``--option KEY=VALUE`` overrides single options.
"""

import os

from ._base import IN_PLACE_NOTES, STDIN, Failure, Output, display_name, each_file, read_input, replace_file, report

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any, NoReturn

NAME = "fmt"
SUMMARY = (
    "lay TOML files out again with taplo's formatting options, keeping every comment and value spelling; "
    "files are rewritten in place (--check: name those that would change; --diff: show how)"
)
EXAMPLES = [
    ("vexil fmt pyproject.toml", "rewrite the file in place"),
    ("vexil fmt --check *.toml", "exit status 1 if any file would change, each named"),
    ("vexil fmt --diff config.toml", "print what would change as a unified diff"),
    ("vexil fmt -o reorder_keys=true a.toml", "one option on the command line (as taplo -o)"),
    ("vexil fmt - < a.toml", "read standard input, write standard output"),
]
NOTES = (
    """\
configuration:
  Each FILE's options come from the first of these found in its folder or
  the folders above: a pyproject.toml with a [tool.vexil.format] table (with
  [[tool.vexil.format.rule]] entries: keys = [...] and options), else a
  .taplo.toml or taplo.toml (its [formatting] table and [[rule]] entries).
  For standard input the search starts in the current folder. --config FILE
  uses that file instead; --option KEY=VALUE sets one option over the rest.
  Option names, meanings and defaults are taplo's; rules scope options to
  key paths with glob patterns (keys = ["tool.*.dependencies"]) and, in a
  taplo configuration, to files (include, exclude).

exit status:
  1 if a file is not valid TOML (FILE:LINE:COL: message; the file is left
  as it is), cannot be read or written, or with --check or --diff would
  change; 2 for a configuration that cannot be read or holds an unknown
  option.

"""
    + IN_PLACE_NOTES
)

CONFIG_NAMES = ("pyproject.toml", ".taplo.toml", "taplo.toml")


def configure(parser: "argparse.ArgumentParser") -> None:
    parser.add_argument("files", metavar="FILE", nargs="*", help="TOML files ('-' or none: standard input)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true", help="write nothing; name each file that would change")
    mode.add_argument("--diff", action="store_true", help="write nothing; print the changes as a unified diff")
    parser.add_argument("--config", metavar="FILE", help="read the options from FILE instead of looking for one")
    parser.add_argument(
        "-o",
        "--option",
        metavar="KEY=VALUE",
        action="append",
        default=[],
        help="set one formatting option (VALUE is a TOML value: true, 100, \"\\t\"); may be repeated",
    )


def validate(parser: "argparse.ArgumentParser", args: "argparse.Namespace") -> None:
    args.overrides = {}
    for item in args.option:
        key, found, value = item.partition("=")
        if not found or not key.strip():
            parser.error(f"--option takes KEY=VALUE, not {item!r}")
        args.overrides[key.strip()] = toml_value(parser, key.strip(), value)
    args.fixed = None if args.config is None else read_config(args.config, explicit=True)
    # A bad option given on the command line is a usage error too.
    check_options(Config({}, [], "--option"), args.overrides)


def toml_value(parser: "argparse.ArgumentParser", key: str, value: str) -> "Any":
    import vexil

    try:
        return vexil.loads(f"v = {value.strip()}")["v"]
    except vexil.TOMLDecodeError:
        # A bare word is taken as a string (indent_string=\t needs quotes, though).
        if value.strip() and value.strip().isidentifier():
            return value.strip()
        parser.error(f"--option {key}: {value!r} is not a TOML value")


def run(args: "argparse.Namespace", out: "Output") -> bool:
    changed = False
    configs: dict[str, Config] = {}

    def process(name: str) -> None:
        nonlocal changed
        config = args.fixed or find_config(name, configs)
        data = read_input(name)
        formatted = format_bytes(data, config, name, args.overrides)
        if args.check:
            if formatted != data:
                changed = True
                report(f"{display_name(name)}: would be reformatted")
        elif args.diff:
            if formatted != data:
                changed = True
                out.write(unified_diff(data, formatted, display_name(name)))
        elif name == STDIN:
            out.write(formatted.decode("utf-8"))
        elif formatted != data:
            replace_file(name, formatted)

    ok = each_file(args.files or [STDIN], out, process, concise=args.concise)
    return ok and not changed


def format_bytes(data: bytes, config: "Config", name: str, overrides: "dict[str, Any]") -> bytes:
    from .. import _native
    from .._errors import TOMLDecodeError

    options = {**config.options, **overrides}
    rules = config.rules_for(name)
    try:
        result: bytes = _native.format(data, options, rules)
    except TOMLDecodeError as err:
        raise Failure.placed(err) from None
    except (TypeError, ValueError) as err:  # an option of the configuration
        stop(f"{config.source}: {err}")
    return result


def lines(data: bytes) -> list[str]:
    """The lines of a text, each with its line feed. Lines end at line feeds
    only: U+2028 and U+0085 are text in a TOML string or comment."""
    parts = data.decode("utf-8").split("\n")
    return [part + "\n" for part in parts[:-1]] + ([parts[-1]] if parts[-1] else [])


def unified_diff(before: bytes, after: bytes, name: str) -> str:
    import difflib

    old, new = lines(before), lines(after)
    out = []
    for line in difflib.unified_diff(old, new, name, name):
        out.append(line)
        if not line.endswith("\n"):
            out.append("\n\\ No newline at end of file\n")
    return "".join(out)


def stop(message: str) -> "NoReturn":
    report(f"vexil: {message}")
    raise SystemExit(2)


# --- configuration ---------------------------------------------------------------


class Config:
    """Formatting options and rules read from one configuration file."""

    def __init__(self, options: "dict[str, Any]", rules: "list[dict[str, Any]]", source: str) -> None:
        self.options = options
        self.rules = rules  # {"keys", "formatting", and for taplo's: "include", "exclude"}
        self.source = source
        self.folder = os.path.dirname(os.path.abspath(source))

    def rules_for(self, name: str) -> "list[dict[str, Any]]":
        """The rules that apply to the file ``name``: taplo's include and
        exclude are globs relative to the configuration's folder (standard
        input has no name: rules with an include leave it out)."""
        path = None
        if name != STDIN:
            try:
                path = os.path.relpath(os.path.abspath(name), self.folder).replace(os.sep, "/")
            except ValueError:  # another drive (Windows): outside the configuration's folder
                path = os.path.abspath(name).replace(os.sep, "/")
        found = []
        for rule in self.rules:
            include, exclude = rule.get("include"), rule.get("exclude")
            if include is not None and (path is None or not any(glob_match(p, path) for p in include)):
                continue
            if exclude is not None and path is not None and any(glob_match(p, path) for p in exclude):
                continue
            found.append({"keys": rule.get("keys"), "formatting": rule.get("formatting", {})})
        return found


DEFAULTS = Config({}, [], "the defaults")


def find_config(name: str, cache: "dict[str, Config]") -> "Config":
    """The configuration for the file ``name``: the first found walking up
    from its folder (from the current folder for standard input)."""
    folder = os.path.abspath(os.getcwd() if name == STDIN else os.path.dirname(os.path.abspath(name)))
    visited = []
    config = DEFAULTS
    while True:
        if folder in cache:
            config = cache[folder]
            break
        visited.append(folder)
        found = None
        for candidate in CONFIG_NAMES:
            path = os.path.join(folder, candidate)
            if os.path.isfile(path):
                found = read_config(path, explicit=False)
                if found is not None:
                    break
        if found is not None:
            config = found
            break
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    for seen in visited:
        cache[seen] = config
    return config


def read_config(path: str, *, explicit: bool) -> "Config | None":
    """The configuration in ``path``: a pyproject.toml's [tool.vexil.format]
    (None when it has none and was not named), else a taplo configuration.
    A file that cannot be read or holds a wrong option stops the run."""
    import vexil

    try:
        with open(path, "rb") as file:
            data = vexil.loads(file.read())
    except OSError as err:
        from ._base import describe

        stop(f"cannot read the configuration {path}: {describe(err)}")
    except vexil.TOMLDecodeError as err:
        stop(f"{path}:{err.lineno}:{err.colno}: {err.msg}")
    if os.path.basename(path) == "pyproject.toml":
        section = data.get("tool", {}).get("vexil", {}).get("format")
        if section is None:
            return Config({}, [], path) if explicit else None
        if not isinstance(section, dict):
            stop(f"{path}: [tool.vexil.format] must be a table")
        options = dict(section)
        rules = [vexil_rule(path, rule) for rule in table_list(path, options.pop("rule", []), "tool.vexil.format.rule")]
        config = Config(options, rules, path)
    else:
        formatting = data.get("formatting", {})
        if not isinstance(formatting, dict):
            stop(f"{path}: [formatting] must be a table")
        found = [taplo_rule(path, rule) for rule in table_list(path, data.get("rule", []), "rule")]
        config = Config(dict(formatting), [rule for rule in found if rule is not None], path)
    check_options(config, config.options)
    return config


def table_list(path: str, value: "Any", name: str) -> "list[dict[str, Any]]":
    if not isinstance(value, list) or not all(isinstance(item, dict) for item in value):
        stop(f"{path}: {name} must be an array of tables ([[{name}]])")
    return value


def vexil_rule(path: str, rule: "dict[str, Any]") -> "dict[str, Any]":
    """[[tool.vexil.format.rule]]: keys, and the options themselves (or, as
    taplo writes them, in a formatting table)."""
    rule = dict(rule)
    keys = rule.pop("keys", None)
    formatting = rule.pop("formatting", {})
    if not isinstance(formatting, dict):
        stop(f"{path}: a rule's formatting must be a table")
    return {"keys": keys, "formatting": {**formatting, **rule}}


def taplo_rule(path: str, rule: "dict[str, Any]") -> "dict[str, Any] | None":
    """[[rule]] of a taplo configuration: keys, formatting, include and
    exclude; its name and schema settings do not concern formatting."""
    unknown = set(rule) - {"keys", "formatting", "include", "exclude", "name", "schema"}
    if unknown:
        stop(f"{path}: unknown setting {sorted(unknown)[0]!r} in a [[rule]]")
    if "formatting" not in rule:
        return None
    for key in ("include", "exclude"):
        value = rule.get(key)
        if value is not None and (not isinstance(value, list) or not all(isinstance(p, str) for p in value)):
            stop(f"{path}: a rule's {key} must be a list of glob patterns")
    return {key: rule[key] for key in ("keys", "formatting", "include", "exclude") if key in rule}


def check_options(config: "Config", options: "dict[str, Any]") -> None:
    """Stops the run for an option vexil does not know or a value of the
    wrong type, naming the configuration."""
    from .. import _native

    try:
        _native.format("", options, [{"keys": r.get("keys"), "formatting": r["formatting"]} for r in config.rules])
    except (TypeError, ValueError) as err:
        message = str(err).replace("format() got an unexpected keyword argument", "unknown formatting option")
        stop(f"{config.source}: {message}")


def glob_match(pattern: str, path: str) -> bool:
    """A path glob: ``*`` and ``?`` within one folder name, ``**`` across
    folders; a pattern without a slash matches the file name anywhere."""
    import re

    if "/" not in pattern.rstrip("/"):
        pattern = "**/" + pattern
    parts = []
    index = 0
    while index < len(pattern):
        char = pattern[index]
        if pattern.startswith("**/", index):
            parts.append("(?:.*/)?")
            index += 3
            continue
        if pattern.startswith("**", index):
            parts.append(".*")
            index += 2
            continue
        parts.append("[^/]*" if char == "*" else "[^/]" if char == "?" else re.escape(char))
        index += 1
    return re.fullmatch("".join(parts), path) is not None
