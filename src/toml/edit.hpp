// Editing TOML documents in place: the operations on the syntax tree
// (toml/syntax.hpp) that produce a document's new text, and the policy they
// follow.
//
// Every operation takes a document (its text, data tree and syntax tree)
// and returns the whole new text, already parsed, or a failure; the document
// given is never changed. Each edit writes new text only for the spans it
// touches: everything else stays byte for byte. After writing, the new text
// is parsed and what the edit changed is read back and compared with what was
// asked (the value written, the size of the table or array, the element that
// moved into a removed one's place); a text that does not parse or reads back
// differently is a failure, so an edit either does what it says or changes
// nothing. A key or table added at the end of its table's text, before the
// next header, is checked by parsing the lines it adds alone: in place they
// read the same, and the rest of the text reads as before.
//
// The policy, in one place:
//   - Replacing a value by an equal one (same type, same data) changes
//     nothing. A scalar replaced by one of the same type keeps its form where
//     the new value allows it (respell()). A table given a table, and an
//     array (or array of tables) given an array, is edited in place: entries
//     and elements whose data is unchanged keep their bytes and comments,
//     changed ones are replaced, gone ones removed, new ones added; a header
//     stays where it is.
//   - A new key of a table goes after the table's last entry, with its
//     indentation; into the braces of an inline table; after the last dotted
//     key that makes a dotted table, with the same prefix; under a new header
//     before the first sub-table of a table made only by sub-table headers.
//     A new table (or array of tables) gets its own header (after the
//     parent's last sub-table, or at the end) when the parent is written with
//     headers and none of its sub-tables is written inline or dotted;
//     otherwise it is written inline.
//   - A new element of a multi-line array goes on a line of its own, with the
//     other elements' indentation and comma style (one step of four spaces
//     into an empty multi-line array); of a one-line array, inline.
//   - Removing an entry takes its line, its comment and the comment lines
//     directly above it, never the document's opening comment block.
//     Removing an array element (or inline-table member) takes its own
//     comments and no other, in any layout. Tables that lose the last text
//     defining them (a dotted key, a sub-table header) come back as empty
//     tables (`[a]`), so removing `a.b` leaves `a` as it was in the data.
//   - Text written after the last line of a text without a final newline
//     adds one. New lines use the text's line ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toml/syntax.hpp"
#include "toml/toml.hpp"

namespace toml::edit {

using syntax::Path;
using syntax::Span;
using syntax::Step;

struct Member;

// A value to write, as the caller hands it over (the Python binding builds
// it from Python objects).
struct Item {
    enum class Kind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Array, Table };
    Kind kind = Kind::String;
    std::string string;
    Integer integer{uint128(0), false, false};
    double floating = 0.0;
    bool boolean = false;
    DateTime datetime{};
    std::vector<Item> elements;                          // Array
    std::vector<Member> members;                         // Table, in order

    bool is_container() const noexcept { return kind == Kind::Array || kind == Kind::Table; }
};

// A key of a table to write and its value.
struct Member {
    std::string key;
    Item value;
};

// Whether `item` is written under headers as an array of tables: a
// non-empty array whose elements are all tables.
bool is_table_array(const Item& item) noexcept;

// The item's own spelling as a value (tables as inline tables), with the
// library's writers.
void write_inline(std::string& out, const Item& item);

// The spelling of a scalar `item` in the style of `old`, the text of a
// value of the same type: a string keeps its quoting (and a multi-line
// string whether it starts on a new line, and its line ending); an integer
// its base, its `+` sign, its digit grouping and zero padding; a float its
// exponent form and `+`; a date-time the separator between date and time
// and its way of writing a zero offset (`Z`, `z` or `+00:00`). Where the new
// value does not fit the old form (a quote in a literal string, a negative
// hexadecimal), the item's own spelling.
std::string respell(std::string_view old, const Item& item);

// Data equality of an item and a value read from a text: the same type and
// the same data (NaN equals NaN; an offset written `Z` equals `+00:00`).
bool same(const Item& item, Value value) noexcept;
bool same(const Item& table, Table value) noexcept;
bool same(Value a, Value b) noexcept;

// The document an operation reads. The views must stay alive and unchanged
// during the call.
struct Source {
    std::string_view text;
    const Document& data;
    const syntax::Tree& tree;
};

enum class Failure : std::uint8_t {
    None,
    Key,         // a missing key
    Index,       // an index out of range
    Type,        // a key of a non-table, an element of a non-array, the root removed
    Value,       // a comment that cannot be put where it is asked
    Unwritable,  // the new text would not parse (`error`) or not read back as asked
};

struct Outcome {
    Failure failure = Failure::None;
    std::string message;
    Error error{};        // Unwritable: the parse error of `text`, when it did not parse
    bool changed = false;  // false: nothing to do (the value was already there)
    std::string text;      // the new text (changed, or a failed parse)
    ParseResult parsed;    // its data tree, unless checked_alone
    // The edit wrote new lines that were read back on their own (a key or
    // table new to its table, at the end of that table's text): the new text
    // was not parsed, `parsed` is empty, and the text parses whenever its
    // reader needs its data.
    bool checked_alone = false;

    explicit operator bool() const noexcept { return failure == Failure::None; }
};

// Sets the key `key` of the table at `table` to `value`. A key new to a
// table written with a header (or the root) may come back checked_alone.
Outcome set(const Source& doc, const Path& table, std::string_view key, const Item& value);
// Sets the element `index` of the array (or array of tables) at `array`.
Outcome set_element(const Source& doc, const Path& array, std::size_t index, const Item& value);
// Inserts `value` before the element `index` (the array's size appends).
Outcome insert_element(const Source& doc, const Path& array, std::size_t index, const Item& value);
// Removes the key or element at `path`.
Outcome remove(const Source& doc, const Path& path);

// Comments. The comment of a value is the one after it on its line (`#`
// included); for a table with a [header], the one after the header. The
// comments above are the comment lines directly above its line. An entry,
// a [header] table, an array element and an inline-table member have a
// comment after them; entries, headers and elements on a line of their own
// have comment lines above.
//
// Where they are: false (with the failure in `*why`) when the value has no
// such place.
bool comment_span(const Source& doc, const Path& path, Span* out, Outcome* why);
bool comments_above_span(const Source& doc, const Path& path, Span* out, Outcome* why);
// Sets the comment after the value (`comment` with its `#`), or removes it.
Outcome set_comment(const Source& doc, const Path& path, std::optional<std::string_view> comment);
// Replaces the comment lines above the value by `lines` (complete comment
// lines joined by "\n", written with the value's indentation and the text's
// line ending), or removes them.
Outcome set_comments_above(const Source& doc, const Path& path, std::optional<std::string_view> lines);

// The quick edit: a scalar in place of a scalar written as a value, checked
// on its own (one complete value in place of another leaves the document's
// structure as it was). On success, `*span` is the old value's span and
// `*written` its new text; false when the edit needs the general path.
// `*why` is set when the new text would not read back.
bool replace_scalar(std::string_view text, Value old, const Item& item, Span* span, std::string* written,
                    Outcome* why);

}  // namespace toml::edit
