"""``vexil check [--schema SCHEMA] FILE...`` (also ``vexil --check``):
validate TOML files, printing nothing for good ones; a file that is not
TOML is reported as every command reports a failure, and with ``--schema``
each way a file fails the schema is printed on standard output, at the
line and column of the failing value."""

from ._base import (
    STDIN,
    Failure,
    Output,
    add_toml_version,
    describe,
    display_name,
    each_file,
    parse_toml,
    read_input,
    report,
    use_color,
)

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any, NoReturn

NAME = "check"
SUMMARY = (
    "validate TOML files: nothing is printed for a good one, FILE:LINE:COL: message for a bad one "
    "(vexil --check does the same); with --schema, check them against a JSON Schema too"
)
EXAMPLES = [
    ("vexil check *.toml", "exit status 1 if any file is not valid TOML 1.1.0"),
    ("vexil check --toml-version 1.0.0 pyproject.toml", "as TOML 1.0.0 readers (tomllib, pip) see it"),
    ("vexil check --schema pyproject pyproject.toml", "what validate-pyproject finds, with lines and columns"),
    ("vexil check --schema config.schema.json config.toml", "check a file against a JSON Schema"),
]
NOTES = """\
With --schema, each failure is printed on standard output as
FILE:LINE:COL: message (at KEY), then the line with the failing value
underlined (--concise: the first line alone). The place is that of the
failing value; for a missing key, that of its table's [header] (or where a
table without one is first defined; line 1, column 1 for the document). The
schema is a JSON file (a .toml file is read as TOML), draft 7 or 2020-12 by
its $schema, or 'pyproject' for the schemas validate-pyproject ships. It needs
jsonschema and validate-pyproject: pip install 'vexil[schema]'. Exit status:
1 if any file fails, 2 if the schema cannot be read or is not a schema.
"""


def configure(parser: "argparse.ArgumentParser") -> None:
    parser.add_argument("files", metavar="FILE", nargs="*", help="TOML files ('-' or none: standard input)")
    add_toml_version(parser)
    parser.add_argument(
        "--schema",
        metavar="SCHEMA",
        help="also check each file against this JSON Schema: a file, or 'pyproject' for pyproject.toml's",
    )


def validate(parser: "argparse.ArgumentParser", args: "argparse.Namespace") -> None:
    # The schema is read and checked once, before any file.
    args.checker = None if args.schema is None else load_checker(args.schema)


def run(args: "argparse.Namespace", out: "Output") -> bool:
    failed = False

    def process(name: str) -> None:
        nonlocal failed
        data = read_input(name)
        if args.checker is None or args.toml_version != "1.1.0":
            parse_toml(data, args.toml_version)
        if args.checker is not None:
            failed |= check_schema(args, data, display_name(name), out)

    ok = each_file(args.files or [STDIN], out, process, concise=args.concise)
    return ok and not failed


def check_schema(args: "argparse.Namespace", data: bytes, name: str, out: "Output") -> bool:
    """Prints the file's failures; True if it has any."""
    import vexil

    from .._document import Document

    try:
        doc = Document(data)
    except vexil.TOMLDecodeError as err:
        raise Failure.placed(err) from None
    try:
        failures = args.checker.check(doc)
    except Exception as err:
        unresolvable(args.schema, err)
    color = use_color(out.stream)
    for failure in failures:
        if args.concise:
            out.write(f"{name}:{failure.line}:{failure.column}: {failure}\n")
        else:
            out.write(failure.render(name, color=color) + "\n")
    return bool(failures)


def load_checker(source: str) -> "Any":
    """The schema made ready for checking, or the run stops with status 2."""
    from .. import _schema

    schema: Any = "pyproject" if source == "pyproject" else read_schema(source)
    try:
        return _schema.Checker(schema)
    except ModuleNotFoundError as err:
        stop(str(err))
    except Exception as err:
        from jsonschema.exceptions import SchemaError  # type: ignore[import-untyped,unused-ignore]

        if not isinstance(err, SchemaError):
            raise
        stop(f"the schema {source} is not a valid JSON Schema: {err.message} (at {err.json_path})")


def read_schema(source: str) -> "Any":
    import json

    import vexil

    try:
        with open(source, "rb") as file:
            data = file.read()
    except OSError as err:
        stop(f"cannot read the schema {source}: {describe(err)}")
    try:
        schema = vexil.loads(data) if source.endswith(".toml") else json.loads(data)
    except vexil.TOMLDecodeError as err:
        stop(f"the schema {source} is not valid TOML: {err}")
    except ValueError as err:  # json.JSONDecodeError, UnicodeDecodeError
        stop(f"the schema {source} is not valid JSON: {err}")
    if not isinstance(schema, dict):
        stop(f"the schema {source} is not a JSON Schema: it holds {type(schema).__name__}, not an object")
    return schema


def unresolvable(source: str, err: "Exception") -> "NoReturn":
    """A $ref of the schema that leads nowhere is found only while checking:
    the schema is at fault, and the run stops with status 2."""
    from referencing.exceptions import Unresolvable

    if not isinstance(err, Unresolvable):
        raise err
    stop(f"the schema {source} has a reference that cannot be resolved: {err}")


def stop(message: str) -> "NoReturn":
    report(f"vexil: {message}")
    raise SystemExit(2)
