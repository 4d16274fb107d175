// Writes Python objects as TOML text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "py/py.hpp"
#include "toml/text_buffer.hpp"

namespace vexil {

// How to_toml writes. The defaults are _vexil.serialize's behaviour; the
// package's dumps() turns on `extended` and the options after it.
struct WriteOptions {
    NoneValue none_value;         // the text None is written as, if any
    bool pretty = false;          // multi-line arrays (root dict only)
    // Accept what has no exact built-in type: subclasses of int, float, str,
    // list, tuple, dict and the date-time types, any Mapping (as a table),
    // decimal.Decimal, and whatever `default` turns an object into.
    bool extended = false;
    bool multiline_strings = true;  // a text with a line feed may use a multi-line form
    bool nested_indent = false;     // inner multi-line arrays indent one more step
    std::size_t indent = 4;         // spaces before each element of a multi-line array
    bool sort_keys = false;         // each group of a table's entries in key order
    PyObject* default_ = nullptr;   // borrowed; called for objects without a TOML form
};

// A stretch [begin, end) of written text that holds non-ASCII characters:
// the UTF-8 form of the str `source`, or, when source is empty, UTF-8 text
// to decode.
struct WideSpan {
    std::size_t begin, end;
    PyRef source;
};

// The writer's finished text: its UTF-8 bytes, and the spans where they are
// not ASCII (in order, not overlapping). The str of the text is built from
// the ASCII bytes between the spans and the spans' own strs, at its final
// size and kind, without decoding the text. The buffer goes back to a
// per-thread cache when the object ends, so that the next call writes into
// memory already in use.
class WrittenText {
public:
    WrittenText(toml::TextBuffer text, std::vector<WideSpan> spans) noexcept
        : text_(std::move(text)), spans_(std::move(spans)) {}
    WrittenText(WrittenText&&) noexcept = default;
    WrittenText& operator=(WrittenText&&) noexcept = default;
    ~WrittenText();

    std::string_view utf8() const noexcept { return text_.view(); }
    // A new str or bytes object holding the text, or nullptr with a Python
    // exception set.
    PyObject* str() const;
    PyObject* bytes() const;

private:
    toml::TextBuffer text_;
    std::vector<WideSpan> spans_;
};

// The TOML text of `obj` (compact, or with multi-line arrays when `pretty`),
// or the message of the first failure. Leaves no Python exception pending.
Result<WrittenText, std::string> to_toml(PyObject* obj, NoneValue none_value, bool pretty);

// The same with every option. When the failure is an exception raised by
// options.default_, that exception is handed back in *raised (its message
// is then of no use) for the caller to raise unchanged.
Result<WrittenText, std::string> to_toml(PyObject* obj, const WriteOptions& options, PyRef* raised);

// For the editor: `obj` written inline as a value (a dict as an inline
// table), and the entries of `dict` as lines and sub-tables of the table
// whose header path (encoded keys joined by ".") is `path`.
Result<std::string, std::string> to_toml_inline(PyObject* obj);
Result<std::string, std::string> to_toml_entries(PyObject* dict, std::string_view path);

}  // namespace vexil
