// The lossless syntax tree of a TOML document: every header, entry, key,
// value, array element and inline-table member of the text, with the byte
// span it was written in and the decoration around it, and the tables of
// the data those pieces define, each knowing how it was defined.
//
// The editor (toml/edit.hpp) and the formatter read and rewrite documents
// through this tree; neither keeps scanning or layout rules of its own.
//
// Building. build() first runs toml::parse() over the text as the
// validator: a text parse() refuses is refused here with the same message
// and offset, and nothing is built. On a valid text the builder reads it a
// second time with the data parser's scanners (toml/scan.hpp), so keys
// decode exactly as the data tree has them. The tree points into the text
// (spans are byte offsets, key names may be views of it), so the text must
// outlive the tree unchanged.
//
// Two views of one document:
//
//   The written document, in text order. `sections` holds the root section
//   (sections[0]: the entries before the first header) and then every
//   `[header]` and `[[header]]` in the order written. A section lists its
//   entries (`key = value` lines) in text order. Each entry has a key (its
//   dotted parts) and a value; a value is a scalar, an array (its elements,
//   commas and comments) or an inline table (its member entries). Walking
//   sections, their entries and the values' children visits every piece of
//   the text.
//
//   The data. `tables` holds every table of the data, the root first, each
//   with its form (how the text defines it) and its members: one per key,
//   in order of first appearance, as the data tree has them. A member is a
//   value (written by an entry), a sub-table (made by headers or dotted
//   keys) or an array of tables (made by `[[...]]` headers). find() looks a
//   key up in one table in O(1), so resolve() follows a path of keys and
//   indexes in O(depth).
//
// What lies between the pieces. Text outside every span below is only
// blanks, newlines and comments:
//   - [body_start, opening.end): the document's opening block: its first
//     comment lines (blank lines among them included) before the first
//     entry or header, up to the last blank line above that item's own
//     comment lines; when no blank line parts them, all of them. It belongs
//     to the document, not to the first entry (a licence stays when the
//     entry goes).
//   - A top-level entry owns [leading, end): the comment lines directly
//     above it (no blank line between, indentation allowed), its line, and
//     the comment after its value. A header section owns [leading, body)
//     the same way for its header line.
//   - Between one top-level item's end and the next one's `leading` lie
//     blank lines and free-standing comment lines (separated from what
//     follows by a blank line); such lines at the end of a section body
//     count into the section (`content_end`), except the comment lines that
//     lead the next header.
//   - Inside arrays and inline tables, the elements' and members'
//     decoration is described at Element and Entry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toml/toml.hpp"

namespace toml::syntax {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Bytes [begin, end) of the text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t size() const noexcept { return end - begin; }
    bool empty() const noexcept { return end == begin; }
    bool operator==(const Span&) const = default;
};

// One part of a (dotted) key as written: its span (quotes included) and its
// decoded name (a view of the text, or of Tree storage for keys that needed
// unescaping).
struct KeyPart {
    Span span;
    std::string_view name;
};

// A key: `count` parts from Tree::key_parts[first]. `span` runs from the
// first part's start to the last part's end (the dots and blanks between
// parts included).
struct Key {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    Span span;
};

enum class ValueKind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Array, InlineTable };

// How a string value is quoted.
enum class StringForm : std::uint8_t { Basic, Literal, MultilineBasic, MultilineLiteral };

// One value as written.
struct Value {
    Span span;  // the value's text: quotes, brackets and braces included
    ValueKind kind = ValueKind::String;
    StringForm string_form = StringForm::Basic;  // strings only
    // Array: `count` elements from Tree::elements[first].
    // InlineTable: `count` member entries, their ids at Tree::lists[first].
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t table = kNone;  // InlineTable: the table it defines
    // Where the value sits: the entry whose value it is, or the array value
    // (and element index) it is an element of. Exactly one is set.
    std::uint32_t entry = kNone;
    std::uint32_t array = kNone;
    std::uint32_t index = 0;
};

// One element of a written array and its decoration. In
//
//     [
//       # about one
//       1,  # one
//       2   # two
//       , 3
//     ]
//
// the element 1 has `leading` at the start of the "# about one" line,
// `comma` after the 1 and `comment` "# one"; the element 2 has no comma of
// its own yet (comma-first layout: the comma that follows it is on the next
// line, and is its `comma`), and `comment` "# two". Comments directly above
// an element (no blank line between, each on its own line) are its own;
// `leading` is the start of the first such line, else the start of the
// element's line when it begins the line, else the element's start.
struct Element {
    std::uint32_t value = kNone;
    std::size_t leading = 0;
    std::size_t comma = npos;  // the comma after the element, or npos (the last element without a trailing comma)
    Span comment;              // `#` to the line end (newline excluded); empty if none. The first comment after
                               // the value, before the next element, on the line of the value or of its comma.
};

// One `key = value`: a line of a section, or a member of an inline table.
struct Entry {
    Key key;
    std::uint32_t value = kNone;
    // The section it is written in (top-level entries), or kNone for a
    // member of an inline table, whose value `inline_table` then is.
    std::uint32_t section = kNone;
    std::uint32_t inline_table = kNone;
    std::uint32_t table = kNone;  // the table the key is read from (the section's or the inline table's)
    std::size_t eq = 0;           // the `=`; the spacing around it is the text between key.span and value span
    // Top level: the start of the comment lines directly above (or of the
    // line), the line's start (indentation included), and the end of the
    // line, newline included (or the text's end).
    // Inline members: `leading` and `line_begin` are where the member starts
    // (its key, or the comment lines above it on their own lines in a
    // multi-line inline table), `end` the value's end.
    std::size_t leading = 0;
    std::size_t line_begin = 0;
    std::size_t end = 0;
    Span comment;              // the comment after the value on its line (inline: before or after its comma); empty if none
    std::size_t comma = npos;  // inline members: the comma after, or npos
};

enum class SectionKind : std::uint8_t { Root, Table, ArrayTable };

// The root section or one `[header]` / `[[header]]` with the entries under it.
struct Section {
    SectionKind kind = SectionKind::Root;
    Key key;                     // inside the brackets (root: no parts)
    Span span;                   // `[a.b]` or `[[a.b]]`, brackets included (root: empty, at the body start)
    std::uint32_t table = 0;     // the table it opens (for [[a]]: the new element)
    std::size_t leading = 0;     // start of the comment lines directly above the header (or its line)
    std::size_t line_begin = 0;  // start of the header's line
    Span comment;                // the comment after the header on its line; empty if none
    std::size_t body = 0;        // after the header line (root: the body start)
    std::size_t content_end = 0; // end of the last non-blank line of the body (the header line's end if none)
    std::size_t next = 0;        // where the next section's `leading` is, or the text's end
    // `count` top-level entries, their ids at Tree::lists[first], in text order.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// How a table is defined in the text.
enum class TableForm : std::uint8_t {
    Root,
    Header,        // by its own `[header]`
    ArrayElement,  // an element of an array of tables, by its `[[header]]`
    Implicit,      // only by the headers of its sub-tables (`[a.b]` makes a)
    Dotted,        // by dotted keys (`a.b = 1` makes a)
    Inline,        // by an inline table `{ ... }`
};

enum class MemberKind : std::uint8_t { Value, Table, TableArray };

// One key of a table.
struct Member {
    std::string_view key;
    MemberKind kind = MemberKind::Value;
    // Value: the entry that writes it; Table: the table; TableArray: the
    // array of tables (Tree::table_arrays).
    std::uint32_t id = kNone;
    std::uint32_t table = kNone;  // the table it is a key of
    std::uint32_t next = kNone;   // the table's next member, in order of first appearance
};

struct Table {
    TableForm form = TableForm::Root;
    std::uint32_t parent = kNone;  // the table it is a key (or array-of-tables element) of
    std::uint32_t member = kNone;  // the member of `parent` that holds it (for an element: the array's member)
    // Header / ArrayElement: its own section. Implicit: kNone.
    std::uint32_t header = kNone;
    // Where the table is first defined: the key part naming it in the first
    // header or dotted key that makes it (kNone for the root and for inline
    // tables), and that section or entry.
    std::uint32_t first_part = kNone;
    std::uint32_t first_section = kNone;  // set when first made by a header
    std::uint32_t first_entry = kNone;    // set when first made by a dotted key
    std::uint32_t value = kNone;          // Inline: its value
    std::uint32_t first_member = kNone;
    std::uint32_t last_member = kNone;
    std::uint32_t size = 0;
};

// An array of tables: its element tables in order.
struct TableArray {
    std::uint32_t parent = kNone;
    std::uint32_t member = kNone;
    std::vector<std::uint32_t> elements;
};

// One step of a path: a key of a table, or an index of an array (a written
// array or an array of tables).
struct Step {
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;

    static Step of(std::string_view k) noexcept { return Step{k, 0, false}; }
    static Step at(std::size_t i) noexcept { return Step{{}, i, true}; }
    bool operator==(const Step& o) const noexcept {
        return is_index == o.is_index && (is_index ? index == o.index : key == o.key);
    }
};
using Path = std::vector<Step>;

// Where a path leads.
struct Node {
    enum Kind : std::uint8_t { Table, TableArray, Value } kind = Table;
    std::uint32_t id = 0;            // into tables, table_arrays or values
    std::uint32_t member = kNone;    // the member the last key step reached, if the last step was a key
};

class Tree {
public:
    std::string_view text;
    std::size_t body_start = 0;     // after the byte order mark, if any
    std::string_view newline = "\n";  // the text's first line ending ("\n" when it has none)
    Span opening;                   // the opening comment block (empty if none)

    std::vector<Section> sections;  // sections[0] is the root section
    std::vector<Entry> entries;
    std::vector<Value> values;
    std::vector<Element> elements;
    std::vector<KeyPart> key_parts;
    std::vector<std::uint32_t> lists;  // id lists of sections and inline tables
    std::vector<Table> tables;         // tables[0] is the root table
    std::vector<TableArray> table_arrays;
    std::vector<Member> members;

    // The member `key` of table `table`, or kNone.
    std::uint32_t find(std::uint32_t table, std::string_view key) const noexcept;
    // Follows a path from the root. False if a step leads nowhere (a
    // missing key, an index out of range, a key of a non-table or an index
    // of a non-array).
    bool resolve(std::span<const Step> path, Node* out) const noexcept;

    std::string_view at(Span s) const noexcept { return text.substr(s.begin, s.end - s.begin); }
    const KeyPart& part(const Key& key, std::uint32_t i) const noexcept { return key_parts[key.first + i]; }
    std::uint32_t entry_of(const Section& s, std::uint32_t i) const noexcept { return lists[s.first + i]; }
    std::uint32_t member_of(const Value& inline_table, std::uint32_t i) const noexcept {
        return lists[inline_table.first + i];
    }
    const Element& element(const Value& array, std::uint32_t i) const noexcept { return elements[array.first + i]; }
    // The table a Table node's member leads to, or the table of a value that
    // is an inline table; kNone otherwise.
    std::uint32_t table_of(const Node& node) const noexcept;

    // The key index: open addressing over member ids (kNone for a free
    // slot), a power-of-two count of slots, at most half of them used.
    std::vector<std::uint32_t> slots;
    // The slot holding member `key` of `table`, or the free slot where it
    // goes (with room for one more member made first).
    std::size_t slot(std::uint32_t table, std::string_view key);
    std::deque<std::string> decoded;  // names of keys that needed unescaping

    // Empties the tree for another build, keeping the room its vectors
    // have, so that a tree used again does not touch fresh memory.
    void clear() noexcept;
    // The bytes of room its vectors hold.
    std::size_t capacity_bytes() const noexcept;
};

// Which text of a value `locate` gives:
//   Key    the key as written (a dotted key: all its parts; a header: the key
//          inside its brackets). A table first made by a dotted key or a
//          sub-table header: its own part of that key. An array element:
//          the empty span at its start. The root: the empty span at 0.
//   Value  the value as written. A table with a header: from its header to
//          the end of its last entry (the comment after it included). A
//          table made by dotted keys or sub-table headers: the first entry or
//          header that made it. The root: the whole text.
//   Entry  the value's entry or element with its decoration: the comment
//          lines directly above it and the comment after it on its line.
//          A header table: its Value span and the comment lines above.
enum class Part : std::uint8_t { Key, Value, Entry };

// The span of `part` of the value at the end of `path`; false if the path
// leads nowhere.
bool locate(const Tree& tree, std::span<const Step> path, Part part, Span* out);

// A place in a text as people count it: `offset` in characters (code
// points) from the start, 1-based `line` (lines end at line feeds) and
// 1-based `column` in characters. The byte order mark counts as a
// character, as the parse error messages count it.
struct Position {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 1;
};
// The position of byte `offset` of UTF-8 `text` (a byte inside a character
// counts as that character's start).
Position position_at(std::string_view text, std::size_t offset) noexcept;

// Where the text of the line from byte `i` ends (at its CR LF or LF), at
// most `limit`; a CR just before `limit` whose LF is at `limit` ends it too.
inline std::size_t line_text_end(std::string_view text, std::size_t i, std::size_t limit) noexcept {
    if (i >= limit) return i;
    const std::size_t span = std::min(limit + 1, text.size()) - i;
    const void* nl = std::memchr(text.data() + i, '\n', span);
    if (nl == nullptr) return limit;
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    if (end > i && text[end - 1] == '\r') --end;
    return std::min(end, limit);
}

// Builds the tree of `text`. On a text toml::parse() refuses, returns false
// with parse()'s error in `*error` (same message, same offset).
bool build(std::string_view text, Tree& out, Error* error);
// The same for a text the caller knows parse() accepts (it parsed it).
void build_valid(std::string_view text, Tree& out);

// The span of the value that starts at `begin` in a text parse() accepted:
// a string, number, date-time, boolean, array or inline table. Costs only
// the length of that value.
Span value_span_at(std::string_view text, std::size_t begin);

}  // namespace toml::syntax
