"""The command line's quick parser against argparse: the common command
lines are parsed without argparse, to the same values; anything else goes to
argparse, which then decides as it always did."""

import subprocess
import sys

import pytest

from vexil import cli

QUICK, ARGPARSE = True, False

# (command, arguments, whether the quick parser takes them). Lines that
# argparse refuses must never be taken.
CASES = [
    # fmt: files with flags before and after them, options with values.
    ("fmt", [], QUICK),
    ("fmt", ["a.toml"], QUICK),
    ("fmt", ["--check", "a.toml", "b.toml"], QUICK),
    ("fmt", ["a.toml", "b.toml", "--diff", "--concise"], QUICK),
    ("fmt", ["--check", "--check", "-"], QUICK),
    ("fmt", ["--config", "c.toml", "a.toml", "--check"], QUICK),
    ("fmt", ["--config=c.toml", "--config", "d.toml", "a.toml"], QUICK),
    ("fmt", ["-o", "reorder_keys=true", "--option", "column_width=100", "a.toml"], QUICK),
    ("fmt", ["--option=indent_string=\"\t\"", "--option=", "a b.toml", "=.toml", ""], QUICK),
    ("fmt", ["--check", "--diff", "a.toml"], ARGPARSE),  # not allowed together
    ("fmt", ["a.toml", "--check", "b.toml"], ARGPARSE),  # files split by an option
    ("fmt", ["--config"], ARGPARSE),
    ("fmt", ["--config", "--check", "a.toml"], ARGPARSE),
    ("fmt", ["--config", "-", "a.toml"], ARGPARSE),
    ("fmt", ["-oreorder_keys=true", "a.toml"], ARGPARSE),
    ("fmt", ["-o=reorder_keys=true", "a.toml"], ARGPARSE),
    ("fmt", ["--chec", "a.toml"], ARGPARSE),  # no abbreviations
    ("fmt", ["--check=yes", "a.toml"], ARGPARSE),
    ("fmt", ["--", "-a.toml"], ARGPARSE),
    ("fmt", ["-x.toml"], ARGPARSE),
    ("fmt", ["-1"], ARGPARSE),
    ("fmt", ["-h"], ARGPARSE),
    ("fmt", ["a.toml", "--help"], ARGPARSE),
    # check: an option with choices.
    ("check", ["a.toml", "b.toml"], QUICK),
    ("check", ["--toml-version", "1.0.0", "--schema", "pyproject", "a.toml"], QUICK),
    ("check", ["--toml-version=1.1.0", "a.toml"], QUICK),
    ("check", ["--toml-version", "2.0.0", "a.toml"], ARGPARSE),
    ("check", ["--schema"], ARGPARSE),
    # The default command: an int option and a group whose default is a value.
    ("convert", ["a.toml"], QUICK),
    ("convert", ["--compact", "--sort-keys", "-"], QUICK),
    ("convert", ["--indent", "1", "--none-value", "NULL", "a.toml"], QUICK),
    ("convert", ["--to-toml", "--pretty", "a.json"], QUICK),
    ("convert", ["--format", "a.toml"], QUICK),  # retired: validate() says so
    ("convert", ["--indent", "x"], ARGPARSE),
    ("convert", ["--indent", "2", "--compact"], ARGPARSE),
    ("convert", ["--indent", "4", "--compact"], ARGPARSE),
    ("convert", ["--version"], ARGPARSE),
    # get, set, del: every option a flag, anything else positional.
    ("get", ["f.toml", "a.b"], QUICK),
    ("get", ["--toml", "f.toml", "a", "--concise"], QUICK),
    ("get", ["f.toml", "-1"], QUICK),
    ("get", ["f.toml", "--", "--toml"], QUICK),
    ("get", ["--", "-", "--"], QUICK),
    ("get", ["f.toml", "--toml=1"], ARGPARSE),
    ("get", ["f.toml"], ARGPARSE),
    ("get", ["f.toml", "a", "b"], ARGPARSE),
    ("get", ["f.toml", "-h"], ARGPARSE),
    ("set", ["f.toml", "a", "-1", "--str"], QUICK),
    ("set", ["--str", "f.toml", "-x", "--concise", "-y"], QUICK),
    ("set", ["f.toml", "a"], ARGPARSE),
    ("del", ["f.toml", "a"], QUICK),
    ("del", ["f.toml", "a", "--toml"], ARGPARSE),
]


def through_argparse(name, arguments):
    module = cli.load(name)
    try:
        return vars(cli.parse(cli.build_parser(module, name), list(arguments)))
    except SystemExit:
        return None


@pytest.mark.parametrize(("name", "arguments", "quick"), CASES)
def test_the_quick_parser_agrees_with_argparse(name, arguments, quick, capsys):
    parsed = cli.quick_parse(cli.declare(cli.load(name)), list(arguments))
    expected = through_argparse(name, arguments)
    assert (parsed is not None) == quick
    if parsed is not None:
        assert vars(parsed) == expected


def test_every_command_declares_what_the_quick_parser_reads():
    # A command whose configure() uses more of argparse than the quick
    # parser knows would silently go the slow way every time.
    for name in [*cli.COMMANDS, cli.DEFAULT]:
        assert cli.declare(cli.load(name)).usable == [True], name


@pytest.mark.parametrize(
    ("arguments", "error"),
    [
        (["fmt", "-o", "reorder_keys", "a.toml"], "vexil fmt: error: --option takes KEY=VALUE, not 'reorder_keys'"),
        (["--pretty", "a.json"], "vexil: error: --pretty needs --to-toml"),
    ],
)
def test_a_usage_error_found_after_the_quick_parse_reads_as_argparse_writes_it(arguments, error):
    result = subprocess.run([sys.executable, "-m", "vexil", *arguments], capture_output=True, text=True)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith(f"usage: vexil{' fmt' if arguments[0] == 'fmt' else ''} [-h]")
    assert result.stderr.endswith(f"\n{error}\n")


def test_retired_options_stay_out_of_the_help():
    result = subprocess.run([sys.executable, "-m", "vexil", "--help"], capture_output=True, text=True)
    assert result.returncode == 0 and "--to-toml" in result.stdout
    assert not {"--format", "--in-place", "--lossy"} & set(result.stdout.replace("[", " ").replace("]", " ").split())
