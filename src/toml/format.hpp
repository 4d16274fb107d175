// The formatter: lays a TOML document out again from its syntax tree
// (toml/syntax.hpp), changing only whitespace, blank lines, indentation,
// line breaks inside arrays and inline tables, trailing commas and
// alignment, and the order of entries or array elements when asked.
//
// What it keeps, whatever the options:
//   - the data: the result reads back to the same data (with reordering
//     asked for, the same up to that order);
//   - every comment, byte for byte, with the entry, element or header it
//     belongs to (the comment after it on its line, the comment lines
//     directly above it); free-standing comment lines stay where they are
//     among their neighbours;
//   - the spelling of every key and value (quotes, escapes, number bases,
//     underscores, exponents, date-time forms); only line endings inside
//     multi-line strings follow the document's, which reads back the same;
//   - a byte order mark, and the document's line ending (its first line's)
//     unless `line_ending` forces one.
// Formatting its own output changes nothing.
//
// The options are taplo's (same names, meanings and defaults), so a taplo
// configuration carries over; rules scope options to key paths with glob
// patterns, as taplo's `[[rule]]` entries with `keys` do.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toml/syntax.hpp"
#include "toml/toml.hpp"

namespace toml::format {

enum class LineEnding : std::uint8_t { Keep, Lf, Crlf };

struct Options {
    bool align_entries = false;        // pad keys so the `=` of consecutive entries line up
    bool align_comments = true;        // line up the comments after consecutive entries and elements
    bool align_single_comments = true; // ... also when only one of them has a comment
    bool array_trailing_comma = true;  // a comma after the last element of a multi-line array
    bool array_auto_expand = true;     // one element per line once an array passes column_width
    bool array_auto_collapse = true;   // a multi-line array without comments onto one line if it fits
    bool compact_arrays = true;        // [1, 2] rather than [ 1, 2 ]
    bool compact_inline_tables = false;// {a = 1} rather than { a = 1 }
    bool compact_entries = false;      // a=1 rather than a = 1
    std::size_t column_width = 80;     // the line width arrays are expanded at (characters)
    bool indent_tables = false;        // indent [a.b] under an earlier [a]
    bool indent_entries = false;       // indent entries under their [header]
    std::string indent_string = "  ";  // one level of indentation
    bool inline_table_expand = true;   // arrays inside inline tables may expand too
    bool reorder_keys = false;         // sort each run of entries not parted by blank lines or comments
    bool reorder_arrays = false;       // sort each run of array elements not parted by blank lines or comments
    std::size_t allowed_blank_lines = 2;  // at most this many blank lines in a row
    bool trailing_newline = true;      // end the text with a line ending
    LineEnding line_ending = LineEnding::Keep;  // taplo's crlf: true is Crlf, false is Lf; unset keeps
};

// The options by name, for readers of configurations and keyword
// arguments. `crlf` takes a bool (or, from Python, None for Keep).
enum class Option : std::uint8_t {
    AlignEntries, AlignComments, AlignSingleComments, ArrayTrailingComma, ArrayAutoExpand,
    ArrayAutoCollapse, CompactArrays, CompactInlineTables, CompactEntries, ColumnWidth, IndentTables,
    IndentEntries, IndentString, InlineTableExpand, ReorderKeys, ReorderArrays, AllowedBlankLines,
    TrailingNewline, Crlf,
};
inline constexpr std::size_t kOptionCount = 19;

enum class OptionType : std::uint8_t { Bool, Count, Text, LineEnding };

struct OptionInfo {
    std::string_view name;
    Option option;
    OptionType type;
};
// Every option, in taplo's documentation order.
std::span<const OptionInfo> options_table() noexcept;
// The option called `name`, or nullptr.
const OptionInfo* find_option(std::string_view name) noexcept;

// Some options set, the others left to what lies below (the defaults, the
// configuration's own options, an earlier rule).
struct OptionSet {
    Options values;
    std::bitset<kOptionCount> set;

    void set_bool(Option o, bool v);
    void set_count(Option o, std::size_t v);
    void set_text(Option o, std::string v);
    void set_line_ending(LineEnding v);
    // Copies the options set here onto `base`.
    void apply(Options& base) const;
};

// A key pattern: a dotted key whose bare parts may hold glob characters.
// `*` matches any run of characters within one part, `?` one character,
// and a part `**` any number of parts (none included); quoted parts match
// literally. A pattern applies to the table or value at its path and to
// everything inside it.
class Pattern {
public:
    // False (with a message) for a pattern that is not a dotted key.
    static bool parse(std::string_view text, Pattern* out, std::string* error);
    // Whether the pattern matches `path` exactly.
    bool matches(std::span<const std::string_view> path) const noexcept;
    // Whether it matches `path` or one of the tables above it.
    bool applies_to(std::span<const std::string_view> path) const noexcept;

private:
    struct Part {
        std::string text;
        bool glob = false;  // a bare part with glob characters
    };
    std::vector<Part> parts_;
};

// Options for the places whose key paths match one of `keys` (everywhere
// when `keys` is empty).
struct Rule {
    std::vector<Pattern> keys;
    OptionSet options;
};

struct Config {
    Options options;
    std::vector<Rule> rules;  // later rules win over earlier ones where both apply
};

// The formatted text of the document `tree` was built from; `data` is the
// same text's data tree (its values order array elements when sorting).
std::string format(const syntax::Tree& tree, const Document& data, const Config& config);

// Formats `text`. False (with the parse error) for a text that is not valid
// TOML; `*out` is then left as it was.
bool format(std::string_view text, const Config& config, std::string* out, Error* error);

}  // namespace toml::format
