"""C stack per level of nesting, for each recursive walk of reading and
writing: the smallest thread stack (in 4 KiB steps) on which a document or
object of depth 20 and of depth 120 completes, and the difference spread
over the 100 levels between them (as a range, since each size is known to
within one step). A stack too small ends in vexil's clean error, so every
try runs in this process.

    .venv/bin/python bench/stack.py
"""

from __future__ import annotations

import threading
from typing import Any, Callable

from vexil import _vexil

STEP = 4096
LOW, HIGH = 20, 120


def nested_list(depth: int) -> Any:
    value: Any = 1
    for _ in range(depth - 1):
        value = [value]
    return {"a": value}


def nested_tables(depth: int) -> Any:
    value: Any = {"x": 1}
    for _ in range(depth - 1):
        value = {"t": value}
    return value


def nested_inline(depth: int) -> Any:
    value: Any = {"x": 1}
    for _ in range(depth - 2):
        value = {"t": value}
    return {"a": [value]}


WALKS: dict[str, Callable[[int], tuple[Callable[[Any], Any], Any]]] = {
    "writing nested lists": lambda d: (_vexil.serialize, nested_list(d)),
    "writing nested tables": lambda d: (_vexil.serialize, nested_tables(d)),
    "writing nested inline tables": lambda d: (_vexil.serialize, nested_inline(d)),
    "reading nested arrays": lambda d: (_vexil.deserialize, "a = " + "[" * (d - 1) + "]" * (d - 1)),
    "reading nested tables": lambda d: (_vexil.deserialize, "[" + ".".join(["t"] * (d - 1)) + "]\nx = 1\n"),
    "reading nested inline tables": lambda d: (
        _vexil.deserialize,
        "a = " + "{b = " * (d - 1) + "1" + "}" * (d - 1),
    ),
}


def completes(call: Callable[[Any], Any], argument: Any, size: int) -> bool:
    threading.stack_size(size)
    done: list[bool] = []

    def run() -> None:
        try:
            call(argument)
            done.append(True)
        except (_vexil.TomlParsingError, _vexil.TomlSerializationError, RecursionError):
            done.append(False)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return done[0]


def smallest(call: Callable[[Any], Any], argument: Any) -> int:
    size = 32 * 1024  # the smallest stack threading accepts
    while not completes(call, argument, size):
        size += STEP
    return size


def main() -> None:
    print("| walk | bytes per level |\n|---|---|")
    for name, make in WALKS.items():
        low, high = smallest(*make(LOW)), smallest(*make(HIGH))
        levels = HIGH - LOW
        least = max(0, (high - low - STEP) // levels)
        most = (high - low + STEP) // levels
        print(f"| {name} | {least}–{most} |")


if __name__ == "__main__":
    main()
