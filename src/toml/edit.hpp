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
//   - An item may ask for its form (Item::form): a table inline, under a
//     header of its own or as dotted keys; an array of tables under
//     [[headers]] or inline; a string literal or multi-line; an array one
//     element per line; a value as the text it was given. The form asked is
//     written wherever it can be, replacing the form of the value it
//     replaces; where it cannot (a header inside an inline table, a literal
//     string holding a quote), the operation fails with Failure::Value and
//     changes nothing. Items without a form follow the rules below.
//   - A new key of a table goes after the table's content (its last entry
//     and the comment lines after it, not the blank lines before the next
//     header), with the last entry's indentation, and a blank line after
//     free-standing comment lines, so that they stay nobody's; into the
//     braces of an inline table; after the last dotted key that makes a
//     dotted table, with the same prefix; under a new header before the
//     first sub-table of a table made only by sub-table headers. Asked for a
//     place (before or after another key, or the place that keeps a sorted
//     table sorted), it goes there when the text allows it: a value cannot
//     follow a table with a header of the same table.
//   - A new table gets its own header (after the parent's last sub-table, or
//     at the end) when the parent is written with headers and none of its
//     sub-tables is written inline or dotted; a new array of tables gets
//     [[headers]] when, besides, the parent holds tables under headers;
//     otherwise both are written inline.
//   - A new element of a multi-line array goes on a line of its own, with the
//     other elements' indentation and comma style (one step of four spaces
//     into an empty multi-line array); of a one-line array, inline, unless
//     the line would pass the document's width (Source::width), which makes
//     the array multi-line. New multi-line arrays take the indentation and
//     trailing-comma habit of the document's first multi-line array, or four
//     spaces and a trailing comma.
//   - Removing an entry takes its line, its comment and the comment lines
//     directly above it, never the document's opening comment block.
//     Removing an array element (or inline-table member) takes its own
//     comments and no other, in any layout. Tables that lose the last text
//     defining them (a dotted key, a sub-table header) come back as empty
//     tables (`[a]`), so removing `a.b` leaves `a` as it was in the data.
//   - Moving and sorting carry each entry, element or table with its own
//     comments (the lines directly above, the comment after it); blank lines
//     and free-standing comment lines keep their places between them.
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

// How an item asks to be written (bits of Item::form). None leaves the form
// to the policy above.
struct Form {
    enum : std::uint8_t {
        Inline = 1 << 0,      // a table as `{ ... }`, an array of tables as `[{ ... }]`: a value on its key's line
        Header = 1 << 1,      // a table under a `[header]` of its own
        TableArray = 1 << 2,  // an array of tables under `[[headers]]`
        Dotted = 1 << 3,      // a table as dotted keys: `a.b = 1`, `a.c = 2`
        Literal = 1 << 4,     // a string in single quotes
        Multiline = 1 << 5,   // a string in triple quotes; an array with each element on a line of its own
        Verbatim = 1 << 6,    // the item's `text`, exactly as given (its data is the item's too)
    };
};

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
    std::uint8_t form = 0;                               // Form bits
    std::string text;                                    // Verbatim: the value's text

    bool is_container() const noexcept { return kind == Kind::Array || kind == Kind::Table; }
};

// A key of a table to write and its value.
struct Member {
    std::string key;
    Item value;
};

// Whether `item` is an array of tables: a non-empty array whose elements
// are all tables.
bool is_table_array(const Item& item) noexcept;

// Whether `item`, or an item inside it, asks for a form.
bool has_forms(const Item& item) noexcept;

// The data of a value as an item (asking for no form).
Item item_of(Value value);

// A lone TOML value read from a text: the value, with blanks, line breaks
// and comments around it. `value()` views `buffer` (kept on the heap, so a
// LoneValue may move).
struct LoneValue {
    std::string buffer;
    ParseResult parsed;
    Span span;  // the value's text in the text given
    Value value() const noexcept;
};
// False, with the reader's message and the offset in `text`, for a text
// that is not one value.
bool parse_value(std::string_view text, LoneValue* out, Error* error);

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
    // Appending to a one-line array whose line would then be wider than
    // this many characters lays the array out one element per line; 0:
    // never.
    std::size_t width = 0;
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

// Where a key goes among the keys of its table.
struct Place {
    enum Kind : std::uint8_t {
        End,     // where the policy puts a new key
        Before,  // right before `key`
        After,   // right after `key`
        Sorted,  // where it keeps the table's keys in order, if they are (by code point); else End
    };
    Kind kind = End;
    std::string_view key;
};

// Sets the key `key` of the table at `table` to `value`; a new key goes to
// `place` (an existing one is replaced where it is, then moved there when a
// place next to another key is asked). A key new to a table written with
// a header (or the root), at the policy's place, may come back checked_alone.
Outcome set(const Source& doc, const Path& table, std::string_view key, const Item& value, Place place = {});
// Moves the key `key` of the table at `table`, with its text and comments,
// before or after another key.
Outcome move(const Source& doc, const Path& table, std::string_view key, Place place);
// Puts the keys of the table at `table` in the order of `order` (each of
// its keys once): the entries in that order among the entries, the tables
// with headers in that order among those (in a table's text, the entries
// come before the headers of its sub-tables). Each carries its comments;
// blank lines and free-standing comment lines keep their places.
Outcome sort(const Source& doc, const Path& table, const std::vector<std::string>& order);
// Puts the elements of the array (or array of tables) at `array` in a new
// order: the i-th element becomes the one that was at `order[i]`. Each
// carries its comments.
Outcome reorder(const Source& doc, const Path& array, const std::vector<std::size_t>& order);
// Sets the element `index` of the array (or array of tables) at `array`.
Outcome set_element(const Source& doc, const Path& array, std::size_t index, const Item& value);
// Inserts `value` before the element `index` (the array's size appends).
Outcome insert_element(const Source& doc, const Path& array, std::size_t index, const Item& value);
// Removes the key or element at `path`.
Outcome remove(const Source& doc, const Path& path);

// Array layout. Whether the array at `array` is written over several lines.
bool is_multiline(const Source& doc, const Path& array, bool* out, Outcome* why);
// Lays the array out with each element on a line of its own (the document's
// indentation and trailing-comma habit), or on one line (Failure::Value if
// it holds comments, which one line cannot keep).
Outcome set_multiline(const Source& doc, const Path& array, bool multiline);

// Free-standing lines: the blank lines and comment lines of a table's body
// that belong to no entry, before the entry or sub-table `before`, or at
// the end of the table's own section (`before` empty). Only a table with a
// section of its own (the root, a [header] table, an element of an array
// of tables) has them.
bool free_lines_span(const Source& doc, const Path& table, std::optional<std::string_view> before, Span* out,
                     Outcome* why);
// Replaces them by `lines`: each empty (a blank line) or a comment (`#` and
// its text), written with the entries' indentation. A blank line is kept
// after comment lines that something follows, so that they stay free.
Outcome set_free_lines(const Source& doc, const Path& table, std::optional<std::string_view> before,
                       const std::vector<std::string_view>& lines);

// The text that makes the table (or array of tables) at `path`, as it
// stands: its sections and the entries through it, in text order, each
// with its comment lines. For a [header] table, from the comments above its
// header to its last sub-table's last entry.
bool table_text(const Source& doc, const Path& path, std::string* out, Outcome* why);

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
