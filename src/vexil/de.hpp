// Builds Python objects from a parsed TOML document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "py/py.hpp"
#include "toml/toml.hpp"

namespace vexil {

// A failed read: the message and, usually, the byte offset in the UTF-8
// input it belongs to.
struct ReadFailure {
    std::string message;
    std::optional<std::size_t> position;
    PyRef raised;  // set instead when a user's callback raised: that exception, to raise unchanged
};

// Builds the root dict of `document`. String values whose text equals
// `none_value` become None. Returns a new reference or the first failure,
// with no Python exception left pending.
Result<PyRef, ReadFailure> build_document(const toml::Document& document, NoneValue none_value);

// The package's reading options. With parse_float, every float is the
// result of calling it with the float's text as written in `input` (the
// text the document was parsed from), as tomllib does; a dict or list result
// is refused with ValueError.
struct BuildOptions {
    NoneValue none_value;
    PyObject* parse_float = nullptr;  // borrowed
    std::string_view input;
    // The caller reads the document this once and drops it afterwards: large
    // arrays and tables then give their part of the tree back to the system
    // as they are built, so the tree and the objects made from it are not
    // both held in full. Never for a document that is read again.
    bool read_once = false;
    // One str per distinct key within the call: every later occurrence of a
    // key reuses the str made for the first (which also keeps its hash), so
    // a document whose tables repeat the same keys makes and hashes each key
    // once. The results of two calls never share a str.
    bool share_keys = false;
};
Result<PyRef, ReadFailure> build_document(const toml::Document& document, const BuildOptions& options);

// Builds one value of a document (a table, an array or a scalar), exactly as
// build_document builds it in place.
Result<PyRef, ReadFailure> build_value(toml::Value value, NoneValue none_value);

}  // namespace vexil
