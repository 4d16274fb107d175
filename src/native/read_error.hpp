// The parse errors of the package's reading functions (loads, load and the
// editor's Document): vexil.TOMLDecodeError, a subclass of _vexil's
// TomlParsingError whose str() is the same message, with tomllib's
// attributes set here: `msg` (the message without its position), `doc` (the
// text read, as a str), `pos` (the character offset in `doc`), `lineno` and
// `colno` (1-based). Every native caller raises parse errors through these
// functions, so no caller parses a message back or reads a text twice.
#pragma once

#include <string_view>

#include "py/py.hpp"
#include "vexil/de.hpp"

namespace vexil::native {

// Raises the error for `failure` (a message and a byte offset into `text`,
// the UTF-8 text that was read). `source` is the object the text came from:
// the str itself, becoming `doc`; for anything else (bytes, a buffer, or
// nullptr for a text the caller made) `doc` is `text` decoded with every
// ill-formed sequence replaced by U+FFFD. Text that did not come from a str
// may hold ill-formed UTF-8: the first such sequence at or before the
// failure's position is what is reported, since the parser stops at the
// first one it meets and a failure further on would only follow from it.
// A failure that holds an exception raised by a user's callback raises that
// exception unchanged.
void raise_parse_error(ReadFailure failure, std::string_view text, PyObject* source);

// The UTF-8 form of a str to be read as TOML (borrowed from the str). A str
// holding a lone surrogate has none: false, with the parse error raised at
// the first one.
bool toml_text_of_str(PyObject* str, std::string_view* out);

}  // namespace vexil::native
