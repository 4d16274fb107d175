// libFuzzer target for the formatter: a fuzzed document formatted with
// fuzzed options must keep what the formatter promises.
//
// Input: a document, then (after the first NUL byte, if any) option bytes:
//   [0], [1]  flags (see read_options), [2] column_width, [3] blank lines
//   and line ending, [4] a rule's flags, [5...] the rule's key pattern.
// For a document that parses, the result must:
//   - parse, and read back to the same data (keys in the same order unless
//     keys are sorted, array elements too unless arrays are sorted);
//   - hold the same comments (as a multiset), each comment that belongs to
//     an entry, element or header (after it on its line, or on the lines
//     directly above it) still belonging to it;
//   - spell every key part and scalar as before (line breaks inside
//     multi-line strings apart);
//   - keep the byte order mark, and use one line ending throughout: the
//     input's first one, or the one asked for;
//   - come out the same when formatted again;
//   - with keys sorted, come out the same from the document with each run
//     of entries written in reverse order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_common.hpp"
#include "toml/format.hpp"
#include "toml/syntax.hpp"
#include "toml/toml.hpp"

namespace fmt = toml::format;
namespace syn = toml::syntax;

namespace {

// What a failure prints along with its message: the texts involved.
std::string_view g_text, g_out;

// On failure, prints the input and the formatted text recorded in g_text and g_out before
// aborting, so the failing pair appears in the log.
#define EXPECT(cond)                                                                                  \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            std::fprintf(stderr, "--- input\n%.*s\n--- formatted\n%.*s\n---\n", static_cast<int>(g_text.size()), \
                         g_text.data(), static_cast<int>(g_out.size()), g_out.data());                \
            std::fflush(stdout);                                                                      \
            broken(#cond);                                                                            \
        }                                                                                             \
    } while (0)

// --- the data -----------------------------------------------------------------

bool same_value(toml::Value a, toml::Value b, bool keys_ordered, bool arrays_ordered);

// Sizes are compared first. With keys_ordered, entries must match pair by pair, position and key.
// Otherwise each key of `a` is looked up in `b`, in any order.
bool same_table(toml::Table a, toml::Table b, bool keys_ordered, bool arrays_ordered) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const toml::Table::Entry ea = a[i];
        toml::Value vb{nullptr};
        if (keys_ordered) {
            const toml::Table::Entry eb = b[i];
            if (ea.key.text != eb.key.text) return false;
            vb = eb.value;
        } else if (!b.find(ea.key.text, &vb)) {
            return false;
        }
        if (!same_value(ea.value, vb, keys_ordered, arrays_ordered)) return false;
    }
    return true;
}

bool same_value(toml::Value a, toml::Value b, bool keys_ordered, bool arrays_ordered) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case toml::Type::Table: return same_table(a.table(), b.table(), keys_ordered, arrays_ordered);
        case toml::Type::Array: {
            const toml::Array x = a.array(), y = b.array();
            if (x.size() != y.size()) return false;
            if (arrays_ordered) {
                for (std::size_t i = 0; i < x.size(); ++i) {
                    if (!same_value(x[i], y[i], keys_ordered, arrays_ordered)) return false;
                }
                return true;
            }
            // A permutation: each element matched to an unused equal one.
            std::vector<bool> used(y.size(), false);
            for (std::size_t i = 0; i < x.size(); ++i) {
                bool found = false;
                // Matching is first fit: each element of x takes the first unused equal element of
                // y. One element with no match fails the whole comparison.
                for (std::size_t j = 0; j < y.size() && !found; ++j) {
                    if (!used[j] && same_value(x[i], y[j], keys_ordered, arrays_ordered)) found = used[j] = true;
                }
                if (!found) return false;
            }
            return true;
        }
        case toml::Type::String: return a.string() == b.string();
        case toml::Type::Integer: {
            const toml::Integer x = a.integer(), y = b.integer();
            // Integers match only when the sign flag, the overflow flag and the magnitude all
            // agree.
            return x.negative == y.negative && x.overflow == y.overflow && x.magnitude == y.magnitude;
        }
        case toml::Type::Float: {
            const double x = a.floating().value, y = b.floating().value;
            // Any two NaNs match, whatever their bits. Other floats must match bit for bit, so 0.0
            // and -0.0 differ.
            return (x != x && y != y) || __builtin_memcmp(&x, &y, sizeof x) == 0;
        }
        case toml::Type::Boolean: return a.boolean() == b.boolean();
        case toml::Type::DateTime: {
            const toml::DateTime& x = a.datetime();
            const toml::DateTime& y = b.datetime();
            // Offset kind and minutes are always compared. Date fields are compared only when
            // there is a date, and time fields only when there is a time; the presence flags are
            // checked first, so both sides agree on which fields to compare.
            return x.has_date == y.has_date && x.has_time == y.has_time && x.offset == y.offset &&
                   x.offset_minutes == y.offset_minutes && (!x.has_date || (x.date.year == y.date.year &&
                   x.date.month == y.date.month && x.date.day == y.date.day)) &&
                   (!x.has_time || (x.time.hour == y.time.hour && x.time.minute == y.time.minute &&
                                    x.time.second == y.time.second && x.time.nanosecond == y.time.nanosecond));
        }
    }
    return false;
}

// --- what the text says ---------------------------------------------------------

struct Facts {
    // Sorted once collected, so two Facts compare as multisets.
    std::vector<std::string> spellings;                          // key parts and scalars as written
    // The owner is "H", "E" or "V" followed by a path (for a header, entry or element), or else
    // "DOC" or "FREE".
    std::vector<std::pair<std::string, std::string>> comments;   // (owner, comment)
};

// Collects from a syntax tree the text of each key part and scalar, and each comment with its
// owner. Facts from the input and from the formatted output can then be compared.
class Reader {
public:
    Reader(const syn::Tree& T, bool arrays_sorted) : T_(T), arrays_sorted_(arrays_sorted) {}

    // Works in three passes. The first records key parts and scalars and marks their spans as
    // opaque. The second walks sections and entries to record comment owners by start offset. The
    // third scans the text for '#' outside the opaque spans.
    Facts read() {
        for (const syn::KeyPart& part : T_.key_parts) {
            facts_.spellings.emplace_back(T_.at(part.span));
            opaque_.push_back(part.span);
        }
        for (const syn::Value& v : T_.values) {
            if (v.kind == syn::ValueKind::Array || v.kind == syn::ValueKind::InlineTable) continue;
            std::string text(T_.at(v.span));
            std::string plain;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // Drops the '\r' of each "\r\n" inside a scalar, so a change of line ending inside
                // a multi-line string does not count as a new spelling.
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
                plain += text[i];
            }
            facts_.spellings.push_back(plain);
            opaque_.push_back(v.span);
        }
        std::sort(facts_.spellings.begin(), facts_.spellings.end());
        // Section 0 is the text before the first header. It has no header comments of its own, and
        // its entries' paths start empty.
        for (std::uint32_t s = 0; s < T_.sections.size(); ++s) {
            const syn::Section& sec = T_.sections[s];
            const std::string path = table_path(sec.table);
            if (s > 0) {
                own(sec.comment, "H" + path);
                own_lines(syn::Span{sec.leading, sec.line_begin}, "H" + path);
            }
            for (std::uint32_t i = 0; i < sec.count; ++i) {
                const syn::Entry& e = T_.entries[T_.entry_of(sec, i)];
                entry(e, path, syn::Span{e.leading, e.line_begin});
            }
        }
        // Comment lines from the body start to the end of the opening region belong to the
        // document as a whole.
        own_lines(syn::Span{T_.body_start, T_.opening.end}, "DOC");
        // Every comment of the text: a '#' outside keys and scalars.
        std::sort(opaque_.begin(), opaque_.end(), [](syn::Span a, syn::Span b) { return a.begin < b.begin; });
        std::size_t next = 0;
        for (std::size_t i = 0; i < T_.text.size(); ++i) {
            while (next < opaque_.size() && opaque_[next].end <= i) ++next;
            if (next < opaque_.size() && opaque_[next].begin <= i) {
                // Jumps to the opaque span's last byte, and the loop's increment moves past it, so
                // a '#' inside a key or string is never taken as a comment.
                i = opaque_[next].end - 1;
                continue;
            }
            if (T_.text[i] != '#') continue;
            std::size_t end = i;
            while (end < T_.text.size() && T_.text[end] != '\n' && T_.text[end] != '\r') ++end;
            const auto it = owners_.find(i);
            // A '#' whose start offset has no recorded owner is a free comment.
            facts_.comments.emplace_back(it == owners_.end() ? "FREE" : it->second, T_.text.substr(i, end - i));
            i = end;
        }
        return std::move(facts_);
    }

private:
    // Walks from the table up to the root, prepending one step per level: the member's key, plus
    // "[n]" for an element of an array of tables, where n is its position in that array. Each step
    // ends in "\x01", so keys that hold dots or brackets cannot run together. For example, a table
    // under the second [[a]] element that is named b gives "a[1]\x01b\x01".
    std::string table_path(std::uint32_t t) const {
        std::string path;
        while (t != 0 && t != syn::kNone) {
            const syn::Table& table = T_.tables[t];
            if (table.member == syn::kNone) break;  // never for a header's table
            const syn::Member& m = T_.members[table.member];
            std::string step = std::string(m.key);
            if (table.form == syn::TableForm::ArrayElement) {
                const auto& elements = T_.table_arrays[m.id].elements;
                step += "[" + std::to_string(std::find(elements.begin(), elements.end(), t) - elements.begin()) + "]";
            }
            path = step + "\x01" + path;
            t = table.parent;
        }
        return path;
    }
    // Records an owner at the comment's start offset; an empty span records nothing.
    void own(syn::Span comment, const std::string& owner) {
        if (!comment.empty()) owners_[comment.begin] = owner;
    }
    // Each '#' in the region starts a comment owned by `owner`. The rest of its line is skipped,
    // so a '#' inside that comment is not counted again.
    void own_lines(syn::Span region, const std::string& owner) {
        for (std::size_t i = region.begin; i < region.end; ++i) {
            if (T_.text[i] != '#') continue;
            owners_[i] = owner;
            while (i < region.end && T_.text[i] != '\n') ++i;
        }
    }
    // Extends the base path with each part of a dotted key. The entry then owns its trailing
    // comment and any comment lines in `above`, and its value is walked with the longer path.
    void entry(const syn::Entry& e, const std::string& base, syn::Span above) {
        std::string path = base;
        for (std::uint32_t k = 0; k < e.key.count; ++k) path += std::string(T_.part(e.key, k).name) + "\x01";
        own(e.comment, "E" + path);
        own_lines(above, "E" + path);
        value(T_.values[e.value], path);
    }
    void value(const syn::Value& v, const std::string& path) {
        if (v.kind == syn::ValueKind::Array) {
            for (std::uint32_t i = 0; i < v.count; ++i) {
                const syn::Element& el = T_.element(v, i);
                // When arrays are sorted, elements can change places, so the index is left out.
                // All elements of one array then share "[]", and their comments match by path and
                // text only.
                const std::string at = path + "[" + (arrays_sorted_ ? std::string() : std::to_string(i)) + "]";
                own(el.comment, "V" + at);
                // Comment lines from the element's leading start up to its value belong to the
                // element.
                own_lines(syn::Span{el.leading, T_.values[el.value].span.begin}, "V" + at);
                value(T_.values[el.value], at);
            }
        } else if (v.kind == syn::ValueKind::InlineTable) {
            for (std::uint32_t i = 0; i < v.count; ++i) {
                const syn::Entry& m = T_.entries[T_.member_of(v, i)];
                // Inline-table members are entries too. Each owns the comment lines between its
                // leading start and its key.
                entry(m, path, syn::Span{m.leading, m.key.span.begin});
            }
        }
    }

    const syn::Tree& T_;
    bool arrays_sorted_;
    Facts facts_;
    std::vector<syn::Span> opaque_;
    std::map<std::size_t, std::string> owners_;
};

// --- options --------------------------------------------------------------------

fmt::Config read_options(std::string_view bytes) {
    fmt::Config config;
    // Bytes past the end read as 0, so short option input gives zero settings for everything not
    // supplied.
    auto byte = [&](std::size_t i) -> unsigned { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
    // With no option bytes at all, the default config is returned unchanged: no rule and no
    // options set.
    if (bytes.empty()) return config;
    static constexpr fmt::Option kFlags[] = {
        fmt::Option::AlignEntries,      fmt::Option::AlignComments,       fmt::Option::AlignSingleComments,
        fmt::Option::ArrayTrailingComma, fmt::Option::ArrayAutoExpand,    fmt::Option::ArrayAutoCollapse,
        fmt::Option::CompactArrays,     fmt::Option::CompactInlineTables, fmt::Option::CompactEntries,
        fmt::Option::IndentTables,      fmt::Option::IndentEntries,       fmt::Option::InlineTableExpand,
        fmt::Option::ReorderKeys,       fmt::Option::ReorderArrays,       fmt::Option::TrailingNewline,
    };
    fmt::OptionSet set;
    const unsigned flags = byte(0) | (byte(1) << 8);
    // Bit i of the 16-bit flags word sets the i-th listed option. The 15 options use bits 0 to 14,
    // and bit 15 (0x8000) chooses a tab as the indent.
    for (std::size_t i = 0; i < std::size(kFlags); ++i) set.set_bool(kFlags[i], (flags >> i) & 1);
    if (flags & 0x8000) set.set_text(fmt::Option::IndentString, "\t");
    // The column width is byte 2 as it stands, from 0 to 255.
    set.set_count(fmt::Option::ColumnWidth, byte(2));
    // The low two bits of byte 3 give 0 to 3 allowed blank lines, and the bits above them, taken
    // mod 3, choose the line ending. For example, 0x06 gives 2 blank lines and (6 >> 2) % 3 = 1,
    // which is Lf.
    set.set_count(fmt::Option::AllowedBlankLines, byte(3) % 4);
    static constexpr fmt::LineEnding kEndings[] = {fmt::LineEnding::Keep, fmt::LineEnding::Lf, fmt::LineEnding::Crlf};
    set.set_line_ending(kEndings[(byte(3) >> 2) % 3]);
    set.apply(config.options);
    // A rule is added only when there is a sixth byte, and its key pattern is read from byte 5
    // onward. If the pattern does not parse, the rule is still added, without keys. Bits 0 to 5 of
    // byte 4 set the rule's flags, and the whole byte is its column width.
    if (bytes.size() > 5) {
        fmt::Rule rule;
        fmt::Pattern pattern;
        if (fmt::Pattern::parse(bytes.substr(5), &pattern, nullptr)) rule.keys.push_back(std::move(pattern));
        const unsigned r = byte(4);
        rule.options.set_bool(fmt::Option::ReorderKeys, r & 1);
        rule.options.set_bool(fmt::Option::ArrayAutoCollapse, r & 2);
        rule.options.set_bool(fmt::Option::CompactEntries, r & 4);
        rule.options.set_bool(fmt::Option::AlignEntries, r & 8);
        rule.options.set_bool(fmt::Option::IndentEntries, r & 16);
        rule.options.set_bool(fmt::Option::ReorderArrays, r & 32);
        rule.options.set_count(fmt::Option::ColumnWidth, r);
        config.rules.push_back(std::move(rule));
    }
    return config;
}

// True when the base options set the flag, or when any rule explicitly sets it to true, whatever
// keys that rule matches. Order checks are therefore relaxed whenever sorting might happen
// anywhere.
bool sorts(const fmt::Config& config, fmt::Option o, bool fmt::Options::*field) {
    if (config.options.*field) return true;
    for (const fmt::Rule& rule : config.rules) {
        if (rule.options.set.test(static_cast<std::size_t>(o)) && rule.options.values.*field) return true;
    }
    return false;
}

// The document with each run of entries (no blank or comment line between
// them) written in reverse order. Not the document's first run unless
// comment lines and a blank line stand above it: the comment lines above
// its new first entry would become the document's opening comments.
std::string reversed_runs(const syn::Tree& T) {
    // Copies the text before the first section's body unchanged. After that comes each section's
    // header text, each gap between runs and each section's tail, so only the order of entries
    // differs.
    std::string out(T.text.substr(0, T.sections[0].body));
    auto chunk = [&](const syn::Entry& e) {
        std::string c(T.text.substr(e.leading, e.end - e.leading));
        // Adds a newline to a chunk that lacks one, so an entry that ended the text can be moved
        // to the middle.
        if (c.empty() || c.back() != '\n') c += T.newline;
        return c;
    };
    for (std::uint32_t s = 0; s < T.sections.size(); ++s) {
        const syn::Section& sec = T.sections[s];
        if (s > 0) out += T.text.substr(sec.leading, sec.body - sec.leading);
        std::size_t p = sec.body;
        std::uint32_t i = 0;
        while (i < sec.count) {
            const syn::Entry& first = T.entries[T.entry_of(sec, i)];
            out += T.text.substr(p, first.leading - p);
            std::uint32_t j = i + 1;
            while (j < sec.count && T.entries[T.entry_of(sec, j)].leading == T.entries[T.entry_of(sec, j - 1)].end) ++j;
            // (Above the document's first run, comment lines parted from
            // it by a blank line keep it from becoming the opening.)
            const std::string_view above = T.text.substr(T.body_start, first.leading - T.body_start);
            // Parted means there are comment lines above the run and the text just above it ends
            // in a blank line.
            const bool parted = above.find('#') != std::string_view::npos &&
                                (above.ends_with("\n\n") || above.ends_with("\n\r\n"));
            const bool first_in_text = s == 0 && i == 0 && !parted;
            if (first_in_text) {
                for (std::uint32_t k = i; k < j; ++k) out += chunk(T.entries[T.entry_of(sec, k)]);
            } else {
                // Counts k down from j - 1 to i, so a run of a, b and c is written as c, b, a.
                for (std::uint32_t k = j; k-- > i;) out += chunk(T.entries[T.entry_of(sec, k)]);
            }
            p = T.entries[T.entry_of(sec, j - 1)].end;
            i = j;
        }
        // Keeps the rest of the section, up to where the next one starts, as it stands.
        out += T.text.substr(p, sec.next - p);
    }
    return out;
}

// Formats from text; formatting that fails aborts with the formatter's message.
std::string format_or_die(std::string_view text, const fmt::Config& config) {
    std::string out;
    toml::Error error;
    if (!fmt::format(text, config, &out, &error)) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        broken("the formatted text does not parse");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Everything before the first NUL is the document, and what follows is option bytes.
    const std::size_t cut = input.find('\0');
    const std::string_view text = input.substr(0, cut);
    const fmt::Config config =
        read_options(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

    toml::ParseResult parsed = toml::parse(text);
    // Only documents that parse are checked.
    if (!parsed) return 0;
    syn::Tree tree;
    syn::build_valid(text, tree);
    const std::string out = fmt::format(tree, parsed.document(), config);
    // Recorded for EXPECT, which prints both texts when a check fails.
    g_text = text;
    g_out = out;

    const bool keys_sorted = sorts(config, fmt::Option::ReorderKeys, &fmt::Options::reorder_keys);
    const bool arrays_sorted = sorts(config, fmt::Option::ReorderArrays, &fmt::Options::reorder_arrays);

    toml::ParseResult again = toml::parse(out);
    if (!again) {
        std::fprintf(stderr, "%s\n", again.error().message.c_str());
        broken("the formatted text does not parse");
    }
    // The flags are inverted: order is checked only for what is not sorted.
    EXPECT(same_table(parsed.document().root(), again.document().root(), !keys_sorted, !arrays_sorted));

    syn::Tree formatted;
    syn::build_valid(out, formatted);
    // Both sides are read with the same arrays_sorted, so their element paths agree on whether
    // indexes are left out.
    const Facts before = Reader(tree, arrays_sorted).read();
    const Facts after = Reader(formatted, arrays_sorted).read();
    EXPECT(before.spellings == after.spellings);
    {
        std::vector<std::string> a, b;
        for (const auto& c : before.comments) a.push_back(c.second);
        for (const auto& c : after.comments) b.push_back(c.second);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        // Every comment must survive, compared as a multiset of texts whatever their owners.
        EXPECT(a == b);
    }
    {
        // Each owned comment keeps its owner (or becomes the document's
        // opening comment, when its entry was sorted to the top).
        std::multimap<std::pair<std::string, std::string>, int> owned;
        // Used as a multiset. Each input comment consumes one equal output comment, so two input
        // comments cannot both claim the same output comment.
        for (const auto& c : after.comments) owned.emplace(c, 0);
        for (const auto& c : before.comments) {
            // Free and opening comments only need to exist, which the multiset check above already
            // covers.
            if (c.first == "FREE" || c.first == "DOC") continue;
            auto it = owned.find(c);
            // If the exact owner is not found, an output comment with the same text owned by the
            // document is accepted instead.
            if (it == owned.end()) it = owned.find({"DOC", c.second});
            if (it == owned.end()) {
                std::fprintf(stderr, "comment %s lost its owner %s\n", c.second.c_str(), c.first.c_str());
                broken("a comment moved away from its entry, element or header");
            }
            owned.erase(it);
        }
    }

    // The byte order mark and the line endings.
    const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
    EXPECT(bom == (out.substr(0, 3) == "\xEF\xBB\xBF"));
    // The expected line ending is the one asked for, or the syntax tree's newline when the option
    // says to keep it.
    const std::string_view nl = config.options.line_ending == fmt::LineEnding::Lf     ? "\n"
                                : config.options.line_ending == fmt::LineEnding::Crlf ? "\r\n"
                                                                                      : tree.newline;
    for (std::size_t i = out.find('\n'); i != std::string::npos; i = out.find('\n', i + 1)) {
        // A '\n' must follow '\r' exactly when CRLF is expected. A '\n' at offset 0 counts as a
        // bare LF.
        EXPECT((i > 0 && out[i - 1] == '\r') == (nl == "\r\n"));
    }

    // Formatting the output again must give the same text.
    EXPECT(format_or_die(out, config) == out);

    // Runs only when there are no rules, so keys_sorted comes from the base options alone. The
    // shuffled text must parse and format to exactly the same output.
    if (keys_sorted && config.rules.empty()) {
        const std::string shuffled = reversed_runs(tree);
        EXPECT(toml::parse(shuffled).ok());
        EXPECT(format_or_die(shuffled, config) == out);
    }
    return 0;
}
