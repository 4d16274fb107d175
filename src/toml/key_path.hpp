// Key paths: a dotted TOML key whose parts may each be followed by array
// indexes, as people write them to name one value of a document on a
// command line or in a message: `tool.poetry.version`, `servers[0].ip`,
// `'a.b'."c d"[-1]`.
//
// The key parts are read by the scanner's own key reader (scan.hpp), so a
// path accepts exactly the keys a document does (bare, basic or literal,
// escapes decoded), and they are written back by the writer's key forms
// (writer.hpp). An index is `[` optional spaces, an optional `-`, decimal
// digits, optional spaces, `]`; a negative index counts from the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toml/toml.hpp"

namespace toml {

// One step of a path: a key of a table, or an index into an array.
struct PathStep {
    bool is_index = false;
    std::string key;         // when !is_index: the decoded key
    std::int64_t index = 0;  // when is_index
};

// Parses `text` (UTF-8) into its steps. A path starts with a key; spaces and
// tabs may stand around its dots and indexes, and before and after it.
// Returns false with `error` set (the message, and the byte offset it
// refers to) for anything else.
bool parse_key_path(std::string_view text, std::vector<PathStep>& steps, Error& error);

// Appends the path as it would be written: each key in the form the writer
// gives it (bare when it can be, else quoted), joined by dots, each index as
// `[N]`.
void write_key_path(std::string& out, const std::vector<PathStep>& steps);

}  // namespace toml
