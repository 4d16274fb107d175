from typing import NamedTuple

class Position(NamedTuple):
    offset: int
    line: int
    column: int

class Span(NamedTuple):
    start: Position
    end: Position
