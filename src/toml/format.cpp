// The formatter. It walks the syntax tree section by section and writes a
// new text: each section's header, then its body as a list of pieces
// (entries, free-standing comment lines, runs of blank lines); each array
// and inline table the same way, inside its brackets. Everything between
// the tree's spans is blanks, commas, newlines and comments, so the pieces
// between items are read from those gaps by the small scanners below.
//
// Line breaks inside arrays are decided from widths that do not depend on
// the layout the input had (the one-line width of the array, the unpadded
// key before it, the comment after it), which is what makes formatting
// formatted text change nothing.
#include "toml/format.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "toml/detail.hpp"

namespace toml::format {

namespace {

using syntax::Element;
using syntax::Entry;
using syntax::kNone;
using syntax::npos;
using syntax::Section;
using syntax::SectionKind;
using syntax::Span;
using syntax::StringForm;
using syntax::Tree;
using syntax::Value;
using syntax::ValueKind;

constexpr std::array<OptionInfo, kOptionCount> kOptions{{
    {"align_entries", Option::AlignEntries, OptionType::Bool},
    {"align_comments", Option::AlignComments, OptionType::Bool},
    {"align_single_comments", Option::AlignSingleComments, OptionType::Bool},
    {"array_trailing_comma", Option::ArrayTrailingComma, OptionType::Bool},
    {"array_auto_expand", Option::ArrayAutoExpand, OptionType::Bool},
    {"array_auto_collapse", Option::ArrayAutoCollapse, OptionType::Bool},
    {"compact_arrays", Option::CompactArrays, OptionType::Bool},
    {"compact_inline_tables", Option::CompactInlineTables, OptionType::Bool},
    {"compact_entries", Option::CompactEntries, OptionType::Bool},
    {"column_width", Option::ColumnWidth, OptionType::Count},
    {"indent_tables", Option::IndentTables, OptionType::Bool},
    {"indent_entries", Option::IndentEntries, OptionType::Bool},
    {"indent_string", Option::IndentString, OptionType::Text},
    {"inline_table_expand", Option::InlineTableExpand, OptionType::Bool},
    {"reorder_keys", Option::ReorderKeys, OptionType::Bool},
    {"reorder_arrays", Option::ReorderArrays, OptionType::Bool},
    {"allowed_blank_lines", Option::AllowedBlankLines, OptionType::Count},
    {"trailing_newline", Option::TrailingNewline, OptionType::Bool},
    {"crlf", Option::Crlf, OptionType::LineEnding},
}};

template <class O>
auto* bool_field(O& o, Option which) noexcept {
    using Field = std::conditional_t<std::is_const_v<O>, const bool, bool>;
    switch (which) {
        case Option::AlignEntries: return &o.align_entries;
        case Option::AlignComments: return &o.align_comments;
        case Option::AlignSingleComments: return &o.align_single_comments;
        case Option::ArrayTrailingComma: return &o.array_trailing_comma;
        case Option::ArrayAutoExpand: return &o.array_auto_expand;
        case Option::ArrayAutoCollapse: return &o.array_auto_collapse;
        case Option::CompactArrays: return &o.compact_arrays;
        case Option::CompactInlineTables: return &o.compact_inline_tables;
        case Option::CompactEntries: return &o.compact_entries;
        case Option::IndentTables: return &o.indent_tables;
        case Option::IndentEntries: return &o.indent_entries;
        case Option::InlineTableExpand: return &o.inline_table_expand;
        case Option::ReorderKeys: return &o.reorder_keys;
        case Option::ReorderArrays: return &o.reorder_arrays;
        case Option::TrailingNewline: return &o.trailing_newline;
        default: return static_cast<Field*>(nullptr);
    }
}

template <class O>
auto* count_field(O& o, Option which) noexcept {
    using Field = std::conditional_t<std::is_const_v<O>, const std::size_t, std::size_t>;
    switch (which) {
        case Option::ColumnWidth: return &o.column_width;
        case Option::AllowedBlankLines: return &o.allowed_blank_lines;
        default: return static_cast<Field*>(nullptr);
    }
}

}  // namespace

std::span<const OptionInfo> options_table() noexcept { return kOptions; }

const OptionInfo* find_option(std::string_view name) noexcept {
    for (const OptionInfo& info : kOptions) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

void OptionSet::set_bool(Option o, bool v) {
    if (bool* field = bool_field(values, o)) {
        *field = v;
        set.set(static_cast<std::size_t>(o));
    }
}

void OptionSet::set_count(Option o, std::size_t v) {
    if (std::size_t* field = count_field(values, o)) {
        *field = v;
        set.set(static_cast<std::size_t>(o));
    }
}

void OptionSet::set_text(Option o, std::string v) {
    if (o == Option::IndentString) {
        values.indent_string = std::move(v);
        set.set(static_cast<std::size_t>(o));
    }
}

void OptionSet::set_line_ending(LineEnding v) {
    values.line_ending = v;
    set.set(static_cast<std::size_t>(Option::Crlf));
}

void OptionSet::apply(Options& base) const {
    if (set.none()) return;
    for (const OptionInfo& info : kOptions) {
        if (!set.test(static_cast<std::size_t>(info.option))) continue;
        switch (info.type) {
            case OptionType::Bool: *bool_field(base, info.option) = *bool_field(values, info.option); break;
            case OptionType::Count: *count_field(base, info.option) = *count_field(values, info.option); break;
            case OptionType::Text: base.indent_string = values.indent_string; break;
            case OptionType::LineEnding: base.line_ending = values.line_ending; break;
        }
    }
}

// ---------------------------------------------------------------------------
// Key patterns.

namespace {

bool is_bare_key_char(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_glob_char(char c) noexcept { return c == '*' || c == '?'; }

// `*` any run, `?` one character (a whole UTF-8 sequence), within one part.
bool glob_match(std::string_view pattern, std::string_view name) noexcept {
    std::size_t p = 0, n = 0;
    std::size_t star = npos, resume = 0;
    auto next_char = [&](std::size_t i) {
        ++i;
        while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
        return i;
    };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = next_char(n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != npos) {
            p = star + 1;
            n = resume = next_char(resume);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool Pattern::parse(std::string_view text, Pattern* out, std::string* error) {
    Pattern pattern;
    std::size_t i = 0;
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message) + " in the key pattern '" + std::string(text) + "'";
        return false;
    };
    auto ws = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    while (true) {
        ws();
        if (i >= text.size()) return fail("a key part is missing");
        Part part;
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // A quoted part, matched literally; a basic string's escapes of
            // quotes and backslashes are understood.
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == c) {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '"' && text[i] == '\\' && i + 1 < text.size()) {
                    const char e = text[i + 1];
                    if (e != '"' && e != '\\') return fail("only \\\" and \\\\ escapes are understood");
                    part.text += e;
                    i += 2;
                    continue;
                }
                part.text += text[i++];
            }
            if (!closed) return fail("an unterminated quoted part");
        } else {
            const std::size_t begin = i;
            while (i < text.size() && (is_bare_key_char(text[i]) || is_glob_char(text[i]))) {
                part.glob = part.glob || is_glob_char(text[i]);
                ++i;
            }
            if (i == begin) return fail("unexpected '" + std::string(1, text[i]) + "'");
            part.text.assign(text.substr(begin, i - begin));
        }
        pattern.parts_.push_back(std::move(part));
        ws();
        if (i >= text.size()) break;
        if (text[i] != '.') return fail("unexpected '" + std::string(1, text[i]) + "'");
        ++i;
    }
    *out = std::move(pattern);
    return true;
}

bool Pattern::matches(std::span<const std::string_view> path) const noexcept {
    // Parts against path steps, `**` taking any number of steps: the usual
    // backtracking over the last `**` seen.
    std::size_t p = 0, n = 0;
    std::size_t star = npos, resume = 0;
    auto part_matches = [&](const Part& part, std::string_view name) {
        return part.glob ? glob_match(part.text, name) : part.text == name;
    };
    while (n < path.size()) {
        if (p < parts_.size() && parts_[p].glob && parts_[p].text == "**") {
            star = p++;
            resume = n;
        } else if (p < parts_.size() && part_matches(parts_[p], path[n])) {
            ++p;
            ++n;
        } else if (star != npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < parts_.size() && parts_[p].glob && parts_[p].text == "**") ++p;
    return p == parts_.size();
}

bool Pattern::applies_to(std::span<const std::string_view> path) const noexcept {
    for (std::size_t k = path.size() + 1; k-- > 0;) {
        if (matches(path.first(k))) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The formatter.

namespace {

bool blank(char c) noexcept { return c == ' ' || c == '\t'; }

// Characters (code points) in UTF-8 text: what line widths count. The
// bytes less the continuation bytes (10xxxxxx), eight bytes at a time.
std::size_t width(std::string_view s) noexcept {
    std::size_t continuation = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // One bit per continuation byte, at the byte's top; summed by a
        // multiply (no popcount instruction needed).
        const std::uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
        continuation += static_cast<std::size_t>((marks * 0x0101010101010101ull) >> 56);
    }
    for (; i < s.size(); ++i) continuation += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    return s.size() - continuation;
}

// One piece of a list: a section body, or the inside of an array or inline
// table.
struct Piece {
    enum Kind : std::uint8_t { Item, Comment, Blank };
    Kind kind = Item;
    std::uint32_t id = 0;      // Item: the entry (sections, inline tables) or the element index (arrays)
    std::uint32_t blanks = 0;  // Blank: how many blank lines
    Span above{};              // Item: its comment lines directly above, [leading, own line)
    Span extra{};              // Item: after its value up to its line's end: comments that are not its own
    Span comment{};            // Item: the comment after it; Comment: the comment line
    Span value{};              // Item: its value
    bool keep = false;         // Blank: one blank line stays, whatever allowed_blank_lines says
    bool after_opening = false;// Blank: ... if what follows the document's opening comments needs it
};

// A rendered item of a list, in a scratch buffer. Its widths are measured
// when something needs them (alignment, the width of an array's line).
struct Line {
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    std::size_t begin = 0;      // the key (entries) or value (elements)
    std::size_t key_end = 0;    // entries: the key's end (where the `=` goes)
    std::size_t end = 0;        // after the value (and comma)
    std::size_t key_width = kUnknown;
    std::size_t tail_width = kUnknown;  // the width of the last line of [key_end, end)
    bool multiline = false;

    std::size_t key_width_of(std::string_view buf) {
        if (key_width == kUnknown) key_width = width(buf.substr(begin, key_end - begin));
        return key_width;
    }
    std::size_t tail_width_of(std::string_view buf) {
        if (tail_width == kUnknown) {
            std::string_view text = buf.substr(key_end, end - key_end);
            const std::size_t at = multiline ? text.rfind('\n') : std::string_view::npos;
            tail_width = width(at == std::string_view::npos ? text : text.substr(at + 1));
        }
        return tail_width;
    }
};

// What a list being written uses, one per level of nesting (reused from
// one list to the next): its pieces, its items' text and their lines.
struct Frame {
    std::vector<Piece> pieces;
    std::string buf;
    std::vector<Line> lines;
};

// The working memory of a call, which the next call on the thread uses
// again while it stays under kKeptBytes: fresh memory costs a page fault
// per page on first touch, as much as the formatting itself on a large
// document.
struct Scratch {
    static constexpr std::size_t kKeptBytes = detail::BlockPool::kKeptBytes;
    syntax::Tree tree;
    std::vector<std::uint8_t> flags;
    std::deque<Frame> frames;
    std::vector<Piece> pieces;

    std::size_t bytes() const noexcept {
        std::size_t n = tree.capacity_bytes() + flags.capacity() + pieces.capacity() * sizeof(Piece);
        for (const Frame& f : frames) {
            n += sizeof(Frame) + f.pieces.capacity() * sizeof(Piece) + f.buf.capacity() + f.lines.capacity() * sizeof(Line);
        }
        return n;
    }
    // Called after each use: what grew past the cap goes back.
    void trim() {
        if (bytes() > kKeptBytes) *this = Scratch{};
    }
};

Scratch& thread_scratch() noexcept {
    thread_local Scratch scratch;
    return scratch;
}

class Formatter {
public:
    Formatter(const Tree& tree, const Document& data, const Config& config, Scratch& scratch, std::string& out)
        : T_(tree), t_(tree.text), data_(data), C_(config), has_rules_(!config.rules.empty()), out_(out),
          flags_(scratch.flags), frames_(scratch.frames), run_pieces_(scratch.pieces) {
        global_ = C_.options;
        if (has_rules_) {
            for (const Rule& rule : C_.rules) {
                if (rule.keys.empty() || std::any_of(rule.keys.begin(), rule.keys.end(), [](const Pattern& p) {
                        return p.applies_to({});
                    })) {
                    rule.options.apply(global_);
                }
            }
        }
        switch (global_.line_ending) {
            case LineEnding::Keep: nl_ = tree.newline; break;
            case LineEnding::Lf: nl_ = "\n"; break;
            case LineEnding::Crlf: nl_ = "\r\n"; break;
        }
    }

    // Writes the formatted text to the `out` given.
    void run();

private:
    // --- options along key paths ----------------------------------------
    // The options at the current path_; `scratch` holds them when rules
    // make them differ from the global ones.
    const Options& options_here(Options& scratch) const {
        if (!has_rules_) return global_;
        scratch = C_.options;
        for (const Rule& rule : C_.rules) {
            if (rule.keys.empty()) {
                rule.options.apply(scratch);
                continue;
            }
            for (const Pattern& p : rule.keys) {
                if (p.applies_to(path_)) {
                    rule.options.apply(scratch);
                    break;
                }
            }
        }
        return scratch;
    }
    // The path is kept only for rules to match.
    void push_key(const syntax::Key& key) {
        if (!has_rules_) return;
        for (std::uint32_t i = 0; i < key.count; ++i) path_.push_back(T_.part(key, i).name);
    }
    void pop(std::size_t n) {
        if (has_rules_) path_.resize(path_.size() - n);
    }

    // --- scanning gaps ----------------------------------------------------
    std::size_t line_text_end(std::size_t i, std::size_t limit) const noexcept {
        return syntax::line_text_end(t_, i, limit);
    }
    // Child `i` of an array or inline table: its value, and where its text
    // starts (an element's value, a member's key); the gaps between
    // children are what lies between one's value and the next's start.
    struct Child {
        std::uint32_t value;
        std::size_t begin;
    };
    Child child(const Value& v, std::uint32_t i) const noexcept {
        if (v.kind == ValueKind::Array) {
            const std::uint32_t value = T_.element(v, i).value;
            return {value, T_.values[value].span.begin};
        }
        const Entry& e = T_.entries[T_.member_of(v, i)];
        return {e.value, e.key.span.begin};
    }
    // After the newline at i (or i itself when there is none).
    std::size_t after_newline(std::size_t i) const noexcept {
        if (i < t_.size() && t_[i] == '\r') ++i;
        if (i < t_.size() && t_[i] == '\n') ++i;
        return i;
    }
    // Whole lines of blanks and comments from the line start `a` to `b`.
    void free_lines(std::size_t a, std::size_t b, std::vector<Piece>& out) const;
    void add_blanks(std::vector<Piece>& out, std::uint32_t n) const {
        if (n == 0) return;
        if (!out.empty() && out.back().kind == Piece::Blank) {
            out.back().blanks += n;
        } else {
            Piece p;
            p.kind = Piece::Blank;
            p.blanks = n;
            out.push_back(p);
        }
    }

    // Whether [region) of trivia holds a comment other than `*own`.
    bool has_comment(Span region, const Span* own) const noexcept {
        for (std::size_t i = region.begin; i < region.end; ++i) {
            if (t_[i] != '#') continue;
            if (own == nullptr || own->begin != i) return true;
            i = own->end;
        }
        return false;
    }

    // The pieces of a section's body and of an array's or inline table's
    // inside; a container's comment after its opening bracket goes to
    // *opening.
    void section_pieces(const Section& s, std::vector<Piece>& out) const;
    void container_pieces(const Value& v, std::vector<Piece>& out, Span* opening) const;

    // --- containers: comments and line breaks -----------------------------
    enum Flags : std::uint8_t {
        kKnown = 1,
        kOwnComment = 2,    // a comment in its own gaps
        kDeepComment = 4,   // a comment in it or in a container inside it
        kOwnNewline = 8,    // a line break in its own gaps
        kDeepNewline = 16,  // a line break in its own gaps or those of a container inside it
    };
    std::uint8_t flags(std::uint32_t vid);

    // --- rendering --------------------------------------------------------
    void indent(std::string& dst, std::size_t level, const Options& o) const {
        for (std::size_t i = 0; i < level; ++i) dst += o.indent_string;
    }
    std::size_t indent_width(std::size_t level, const Options& o) const {
        return level == 0 ? 0 : level * width(o.indent_string);
    }
    void put_key(std::string& dst, const syntax::Key& key) const {
        for (std::uint32_t i = 0; i < key.count; ++i) {
            if (i > 0) dst += '.';
            dst += T_.at(T_.part(key, i).span);
        }
    }
    std::size_t key_width(const syntax::Key& key) const {
        std::size_t w = key.count > 0 ? key.count - 1 : 0;
        for (std::uint32_t i = 0; i < key.count; ++i) w += width(T_.at(T_.part(key, i).span));
        return w;
    }
    // A scalar's text; a multi-line string with its line breaks in the
    // output's line ending.
    void put_scalar(std::string& dst, const Value& v) const;
    // Writes the comment lines in [a, b) (blank lines there are skipped),
    // each on a line of its own at `level`.
    void comment_lines(std::string& dst, Span region, std::size_t level, const Options& o, const Span* skip);
    void line_break(std::string& dst) {
        if (&dst == &out_ && out_.size() == bom_) return;  // the document's first line
        dst += nl_;
    }
    void flush_blanks(std::string& dst, const Options& o) {
        if (pending_blanks_ > 0 && (&dst != &out_ || out_.size() > bom_)) {
            const std::size_t n = std::max<std::size_t>(std::min(pending_blanks_, o.allowed_blank_lines), keep_blank_);
            for (std::size_t i = 0; i < n; ++i) dst += nl_;
        }
        pending_blanks_ = 0;
        keep_blank_ = false;
    }

    void value(std::string& dst, std::uint32_t vid, std::size_t level, std::size_t col, std::size_t tail,
               const Options& o, bool in_inline, bool force);
    void flat(std::string& dst, std::uint32_t vid, const Options& o);
    const std::vector<std::uint32_t>& flat_order(std::uint32_t vid);
    // Whether the value's one-line form, from column `col`, stays within
    // the column width; `col` becomes the column after it.
    bool fits(std::uint32_t vid, std::size_t& col, const Options& o);
    void expanded(std::string& dst, std::uint32_t vid, std::size_t level, const Options& o, bool force);
    const Options& member_options(const Entry& e, Options& scratch) {
        push_key(e.key);
        const Options& o = options_here(scratch);
        pop(e.key.count);
        return o;
    }

    // Writes a list's pieces, one item per line at `level`, with alignment.
    // Sections: entries; arrays: elements; inline tables: members.
    enum class ListKind { Section, Array, Inline };
    void list(std::string& dst, std::span<Piece> pieces, ListKind kind, std::uint32_t container, std::size_t level,
              const Options& o, bool force);
    void render_item(std::string& dst, const Piece& p, ListKind kind, std::uint32_t container, std::size_t level,
                     bool comma, const Options& o, bool force, Line* line);

    // With no blank lines allowed, blank lines go before the pieces are
    // sorted and aligned, so that the runs and blocks they parted are one,
    // as they will be when the result is formatted again. All but those
    // that keep a comment's owner: a blank line after free-standing comment
    // lines, before an item (or, at a section's end, a header), keeps them
    // free-standing rather than the item's. After the document's opening
    // comment lines it only matters when the item has comment lines of its
    // own above it (which would join the opening block), which is known
    // once sorted (settle_opening). `next` tells what follows the pieces:
    // nothing (0), a header (1), a header with comment lines above it (2).
    void drop_blanks(std::vector<Piece>& pieces, const Options& o, int next) const {
        if (o.allowed_blank_lines > 0) return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Piece p = pieces[i];
            if (p.kind == Piece::Blank) {
                const Piece* before = kept > 0 ? &pieces[kept - 1] : nullptr;
                const Piece* after = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
                if (before == nullptr || before->kind != Piece::Comment) continue;
                const bool item = after != nullptr && after->kind == Piece::Item;
                const bool header = after == nullptr && next > 0;
                if (!(item || header)) continue;
                p.blanks = 1;
                p.keep = true;
                // Which item follows the opening is known once sorted.
                p.after_opening = before->comment.begin < T_.opening.end;
            }
            pieces[kept++] = p;
        }
        pieces.resize(kept);
    }
    // ... and then the blank line after the opening comments goes, unless
    // the item after it has comment lines of its own above it.
    static void settle_opening(std::vector<Piece>& pieces, int next) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].kind != Piece::Blank || !pieces[i].after_opening) continue;
            const bool above = i + 1 < pieces.size() ? !pieces[i + 1].above.empty() : next == 2;
            if (!above) pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }

    // --- sorting ------------------------------------------------------------
    // Sorts each run of items that no comment line or blank line parts; an
    // item moves with the comment lines directly above it.
    template <class Primary, class Canonical>
    void sort_runs(std::vector<Piece>& pieces, Primary&& primary, Canonical&& canonical);
    void inner_comments(std::uint32_t vid, std::vector<std::string_view>& out) const;
    void sort_entries(std::vector<Piece>& pieces);
    void sort_elements(const Value& array, std::vector<Piece>& pieces);
    toml::Array data_array(const Value& array);

    void header(const Section& s, std::uint32_t id, const Options& o);
    std::size_t header_level(std::uint32_t id, const Options& o) const;

    const Tree& T_;
    std::string_view t_;
    const Document& data_;
    const Config& C_;
    bool has_rules_;
    Options global_;
    std::string_view nl_;
    std::string& out_;
    std::size_t bom_ = 0;
    std::size_t pending_blanks_ = 0;
    bool keep_blank_ = false;
    std::vector<std::string_view> path_;
    std::vector<std::uint8_t>& flags_;  // by value id, set up on first use in a call
    bool flags_ready_ = false;
    Frame& frame() {
        if (frames_.size() <= depth_) frames_.emplace_back();
        return frames_[depth_];
    }
    std::deque<Frame>& frames_;
    std::vector<Piece>& run_pieces_;
    std::size_t depth_ = 0;
    std::unordered_map<std::size_t, toml::Array> arrays_;  // data arrays by offset, for sorting
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> flat_orders_;
    bool arrays_indexed_ = false;
};

void Formatter::free_lines(std::size_t a, std::size_t b, std::vector<Piece>& out) const {
    std::size_t p = a;
    std::uint32_t blanks = 0;
    while (p < b) {
        std::size_t q = p;
        while (q < b && (blank(t_[q]) || t_[q] == ',')) ++q;
        if (q < b && t_[q] == '#') {
            add_blanks(out, blanks);
            blanks = 0;
            Piece c;
            c.kind = Piece::Comment;
            c.comment = Span{q, line_text_end(q, b)};
            out.push_back(c);
            p = after_newline(c.comment.end);
            continue;
        }
        if (q < b && (t_[q] == '\n' || t_[q] == '\r')) {
            ++blanks;
            p = after_newline(q);
            continue;
        }
        break;  // the blanks before what follows on its line
    }
    add_blanks(out, blanks);
}

void Formatter::section_pieces(const Section& s, std::vector<Piece>& out) const {
    std::size_t p = s.body;
    for (std::uint32_t i = 0; i < s.count; ++i) {
        const std::uint32_t id = T_.entry_of(s, i);
        const Entry& e = T_.entries[id];
        free_lines(p, e.leading, out);
        Piece item;
        item.id = id;
        item.above = Span{e.leading, e.line_begin};
        item.comment = e.comment;
        item.value = T_.values[e.value].span;
        out.push_back(item);
        p = e.end;
    }
    free_lines(p, s.next, out);
}

void Formatter::container_pieces(const Value& v, std::vector<Piece>& out, Span* opening) const {
    const std::size_t open = v.span.begin + 1;
    const std::size_t close = v.span.end - 1;
    const bool array = v.kind == ValueKind::Array;
    auto leading_of = [&](std::uint32_t i) -> std::size_t {
        if (i >= v.count) return close;
        return array ? T_.element(v, i).leading : T_.entries[T_.member_of(v, i)].leading;
    };
    // The rest of the opening bracket's line: a comment there is the
    // container's own.
    std::size_t p = open;
    const std::size_t first = leading_of(0);
    while (p < first && (blank(t_[p]) || t_[p] == ',')) ++p;
    if (p < first && t_[p] == '#') {
        *opening = Span{p, line_text_end(p, first)};
        p = opening->end;
    }
    if (p < first && (t_[p] == '\r' || t_[p] == '\n')) {
        free_lines(after_newline(p), first, out);
    }
    for (std::uint32_t i = 0; i < v.count; ++i) {
        Piece item;
        item.id = array ? i : T_.member_of(v, i);
        std::size_t own, value_end, comma;
        if (array) {
            const Element& e = T_.element(v, i);
            own = T_.values[e.value].span.begin;
            value_end = T_.values[e.value].span.end;
            comma = e.comma;
            item.above = Span{e.leading, own};
            item.comment = e.comment;
        } else {
            const Entry& e = T_.entries[item.id];
            own = e.key.span.begin;
            value_end = T_.values[e.value].span.end;
            comma = e.comma;
            item.above = Span{e.leading, own};
            item.comment = e.comment;
        }
        // What follows the item up to its line's end (its comma, its
        // comment, comments between it and a comma on a later line).
        std::size_t item_end = value_end;
        if (comma != npos) item_end = std::max(item_end, comma + 1);
        if (!item.comment.empty()) item_end = std::max(item_end, item.comment.end);
        const std::size_t next = leading_of(i + 1);
        // (Up to the next item only: on a one-line array, scanning to the
        // line's end from every element would be quadratic.)
        const std::size_t eol = line_text_end(item_end, std::min(close, next));
        item.extra = Span{value_end, eol};
        item.value = Span{own, value_end};
        if (!has_comment(item.above, nullptr)) item.above = Span{};
        if (!has_comment(item.extra, &item.comment)) item.extra = Span{};
        out.push_back(item);
        if (eol < next && (t_[eol] == '\r' || t_[eol] == '\n')) free_lines(after_newline(eol), next, out);
    }
}

std::uint8_t Formatter::flags(std::uint32_t vid) {
    if (!flags_ready_) {
        flags_.assign(T_.values.size(), 0);
        flags_ready_ = true;
    }
    std::uint8_t& f = flags_[vid];
    if (f & kKnown) return f;
    const Value& v = T_.values[vid];
    std::uint8_t r = kKnown;
    if (v.kind == ValueKind::Array || v.kind == ValueKind::InlineTable) {
        // The gaps: from the opening bracket to the first child, between
        // children, from the last child to the closing bracket.
        std::size_t p = v.span.begin + 1;
        auto gap = [&](std::size_t end) {
            for (std::size_t i = p; i < end; ++i) {
                const char c = t_[i];
                if (c == '#') {
                    r |= kOwnComment | kDeepComment;
                    i = line_text_end(i, end) - 1;
                } else if (c == '\n') {
                    r |= kOwnNewline | kDeepNewline;
                }
            }
        };
        for (std::uint32_t i = 0; i < v.count; ++i) {
            const Child c = child(v, i);
            gap(c.begin);
            p = T_.values[c.value].span.end;
            r |= flags(c.value) & (kDeepComment | kDeepNewline);
        }
        gap(v.span.end - 1);
    }
    // (flags() may have grown nothing; the reference stays valid.)
    flags_[vid] = r;
    return r;
}

void Formatter::put_scalar(std::string& dst, const Value& v) const {
    const std::string_view text = T_.at(v.span);
    if (v.kind != ValueKind::String ||
        (v.string_form != StringForm::MultilineBasic && v.string_form != StringForm::MultilineLiteral)) {
        dst += text;
        return;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        const std::size_t end = i > 0 && text[i - 1] == '\r' ? i - 1 : i;
        dst.append(text.data() + from, end - from);
        dst += nl_;
        from = i + 1;
    }
    dst.append(text.data() + from, text.size() - from);
}

void Formatter::comment_lines(std::string& dst, Span region, std::size_t level, const Options& o, const Span* skip) {
    for (std::size_t i = region.begin; i < region.end; ++i) {
        if (t_[i] != '#') continue;
        const std::size_t end = line_text_end(i, region.end);
        if (skip == nullptr || skip->begin != i) {
            line_break(dst);
            indent(dst, level, o);
            dst.append(t_.data() + i, end - i);
        }
        i = end;
    }
}

bool Formatter::fits(std::uint32_t vid, std::size_t& col, const Options& o) {
    const Value& v = T_.values[vid];
    const std::size_t limit = o.column_width;
    auto take = [&](std::size_t n) {
        col += n;
        return col <= limit;
    };
    if (v.kind == ValueKind::Array || v.kind == ValueKind::InlineTable) {
        if (flags(vid) & kDeepComment) return false;
        const bool array = v.kind == ValueKind::Array;
        if (v.count == 0) return take(2);
        const bool compact = array ? o.compact_arrays : o.compact_inline_tables;
        // Each piece where it stands: after a multi-line string, the rest
        // of the line starts over. (Sorted, the elements go in another
        // order, so their lines' widths depend on it.)
        if (!take(compact ? 1 : 2)) return false;
        const std::vector<std::uint32_t>* order = array && o.reorder_arrays && v.count > 1 ? &flat_order(vid) : nullptr;
        for (std::uint32_t i = 0; i < v.count; ++i) {
            if (i > 0 && !take(2)) return false;
            if (array) {
                if (!fits(T_.element(v, order != nullptr ? (*order)[i] : i).value, col, o)) return false;
                continue;
            }
            const Entry& e = T_.entries[T_.member_of(v, i)];
            Options scratch;
            const Options& mo = member_options(e, scratch);
            if (!take(key_width(e.key) + (mo.compact_entries ? 1 : 3))) return false;
            push_key(e.key);
            const bool ok = fits(e.value, col, mo);
            pop(e.key.count);
            if (!ok) return false;
        }
        return take(compact ? 1 : 2);
    }
    // A multi-line string: each of its lines within the width (a line's
    // CR, which the output's line ending may drop, not counted).
    std::string_view text = T_.at(v.span);
    std::size_t at = text.find('\n');
    while (at != std::string_view::npos) {
        if (!take(width(text.substr(0, at > 0 && text[at - 1] == '\r' ? at - 1 : at)))) return false;
        text.remove_prefix(at + 1);
        col = 0;
        at = text.find('\n');
    }
    return take(width(text));
}

// The order of an array's elements on one line when arrays are sorted:
// the whole array as one run.
const std::vector<std::uint32_t>& Formatter::flat_order(std::uint32_t vid) {
    auto found = flat_orders_.find(vid);
    if (found != flat_orders_.end()) return found->second;
    const Value& v = T_.values[vid];
    std::vector<Piece> items(v.count);
    for (std::uint32_t i = 0; i < v.count; ++i) {
        items[i].id = i;
        items[i].value = T_.values[T_.element(v, i).value].span;
    }
    sort_elements(v, items);
    std::vector<std::uint32_t> order(v.count);
    for (std::uint32_t i = 0; i < v.count; ++i) order[i] = items[i].id;
    return flat_orders_.emplace(vid, std::move(order)).first->second;
}

void Formatter::flat(std::string& dst, std::uint32_t vid, const Options& o) {
    const Value& v = T_.values[vid];
    if (v.kind != ValueKind::Array && v.kind != ValueKind::InlineTable) {
        put_scalar(dst, v);
        return;
    }
    const bool array = v.kind == ValueKind::Array;
    dst += array ? '[' : '{';
    if (v.count > 0) {
        const bool compact = array ? o.compact_arrays : o.compact_inline_tables;
        if (!compact) dst += ' ';
        if (array && o.reorder_arrays && v.count > 1) {
            const std::vector<std::uint32_t>& order = flat_order(vid);
            for (std::uint32_t i = 0; i < v.count; ++i) {
                if (i > 0) dst += ", ";
                flat(dst, T_.element(v, order[i]).value, o);
            }
        } else {
            for (std::uint32_t i = 0; i < v.count; ++i) {
                if (i > 0) dst += ", ";
                if (array) {
                    flat(dst, T_.element(v, i).value, o);
                    continue;
                }
                const Entry& e = T_.entries[T_.member_of(v, i)];
                Options scratch;
                const Options& mo = member_options(e, scratch);
                put_key(dst, e.key);
                dst += mo.compact_entries ? "=" : " = ";
                push_key(e.key);
                flat(dst, e.value, mo);
                pop(e.key.count);
            }
        }
        if (!compact) dst += ' ';
    }
    dst += array ? ']' : '}';
}

// A value starting at column `col`, with `tail` characters to follow it on
// its line (a comma, a comment). An array goes on one line unless it holds
// comments, was written over several lines and array_auto_collapse is off,
// or passes the column width; in that last case every array inside it is
// expanded too (`force`), as taplo does. An inline table written on one
// line stays on one line (more lines would need TOML 1.1); when it passes
// the width, the arrays in it are expanded instead.
void Formatter::value(std::string& dst, std::uint32_t vid, std::size_t level, std::size_t col, std::size_t tail,
                      const Options& o, bool in_inline, bool force) {
    const Value& v = T_.values[vid];
    if (v.kind != ValueKind::Array && v.kind != ValueKind::InlineTable) {
        put_scalar(dst, v);
        return;
    }
    const std::uint8_t f = flags(vid);
    const bool newline = (f & kOwnNewline) != 0;
    const bool deep = (f & kDeepComment) != 0;
    const bool may_expand = o.array_auto_expand && (!in_inline || o.inline_table_expand);
    auto too_long = [&] {
        std::size_t end = col;
        return !fits(vid, end, o) || end + tail > o.column_width;
    };
    // With array_auto_collapse off, an array written over several lines
    // stays so, and so does every container around it.
    const bool kept = !o.array_auto_collapse && (f & kDeepNewline);
    if (v.kind == ValueKind::Array) {
        if (deep || kept) {
            expanded(dst, vid, level, o, false);
        } else if (v.count > 0 && (force || (may_expand && too_long()))) {
            expanded(dst, vid, level, o, true);
        } else {
            flat(dst, vid, o);
        }
        return;
    }
    if ((f & kOwnComment) || (newline && (deep || !o.array_auto_collapse || too_long()))) {
        expanded(dst, vid, level, o, false);
        return;
    }
    const bool force_members = force || (!deep && may_expand && o.inline_table_expand && too_long());
    if (!deep && !kept && !force_members) {
        flat(dst, vid, o);
        return;
    }
    // Its members in a row, each value laid out where it stands: `c` is
    // the column reached, `from` where the text not yet measured starts.
    std::size_t c = col;
    std::size_t from = dst.size();
    auto advance = [&] {
        const std::string_view written(dst.data() + from, dst.size() - from);
        if (std::memchr(written.data(), '\n', written.size()) == nullptr) {
            c += width(written);
        } else {
            c = width(written.substr(written.rfind('\n') + 1));
        }
        from = dst.size();
    };
    dst += '{';
    if (v.count > 0 && !o.compact_inline_tables) dst += ' ';
    for (std::uint32_t i = 0; i < v.count; ++i) {
        if (i > 0) dst += ", ";
        const Entry& e = T_.entries[T_.member_of(v, i)];
        Options scratch;
        const Options& mo = member_options(e, scratch);
        put_key(dst, e.key);
        dst += mo.compact_entries ? "=" : " = ";
        advance();
        push_key(e.key);
        value(dst, e.value, level, c, 0, mo, true, force_members);
        pop(e.key.count);
    }
    if (v.count > 0 && !o.compact_inline_tables) dst += ' ';
    dst += '}';
}

void Formatter::expanded(std::string& dst, std::uint32_t vid, std::size_t level, const Options& o, bool force) {
    const Value& v = T_.values[vid];
    const bool array = v.kind == ValueKind::Array;
    std::vector<Piece>& pieces = frame().pieces;
    pieces.clear();
    Span opening{};
    container_pieces(v, pieces, &opening);
    drop_blanks(pieces, o, 0);
    if (array && o.reorder_arrays) {
        sort_elements(v, pieces);
    }
    dst += array ? '[' : '{';
    if (!opening.empty()) {
        dst += ' ';
        dst += T_.at(opening);
    }
    // Blank lines right inside the brackets go.
    while (!pieces.empty() && pieces.back().kind == Piece::Blank) pieces.pop_back();
    std::size_t skip = !pieces.empty() && pieces.front().kind == Piece::Blank ? 1 : 0;
    const std::size_t saved = std::exchange(pending_blanks_, 0);
    const bool saved_keep = std::exchange(keep_blank_, false);
    list(dst, std::span<Piece>(pieces).subspan(skip), array ? ListKind::Array : ListKind::Inline, vid, level + 1, o,
         force);
    pending_blanks_ = saved;
    keep_blank_ = saved_keep;
    dst += nl_;
    indent(dst, level, o);
    dst += array ? ']' : '}';
}

void Formatter::render_item(std::string& dst, const Piece& p, ListKind kind, std::uint32_t container,
                            std::size_t level, bool comma, const Options& o, bool force, Line* line) {
    line->begin = dst.size();
    std::size_t col = indent_width(level, o);
    std::uint32_t vid;
    std::size_t pushed = 0;
    Options scratch;
    const Options* vo = &o;
    if (kind == ListKind::Array) {
        vid = T_.element(T_.values[container], p.id).value;
        line->key_end = dst.size();
    } else {
        const Entry& e = T_.entries[p.id];
        vid = e.value;
        put_key(dst, e.key);
        line->key_end = dst.size();
        push_key(e.key);
        pushed = e.key.count;
        vo = &options_here(scratch);
        dst += vo->compact_entries ? "=" : " = ";
    }
    // Where the value starts and what follows it matter to arrays and
    // inline tables only (whether they fit on the line).
    const ValueKind vk = T_.values[vid].kind;
    const bool nested = vk == ValueKind::Array || vk == ValueKind::InlineTable;
    std::size_t tail = 0;
    if (nested) {
        if (kind != ListKind::Array) col += line->key_width_of(dst) + (vo->compact_entries ? 1 : 3);
        tail = (comma ? 1 : 0) + (p.comment.empty() ? 0 : 1 + width(T_.at(p.comment)));
    }
    value(dst, vid, level, col, tail, *vo, kind == ListKind::Inline, force);
    pop(pushed);
    if (comma) dst += ',';
    line->end = dst.size();
    line->multiline = std::memchr(dst.data() + line->key_end, '\n', line->end - line->key_end) != nullptr;
}

void Formatter::list(std::string& dst, std::span<Piece> pieces, ListKind kind, std::uint32_t container,
                     std::size_t level, const Options& o, bool force) {
    std::size_t last_item = pieces.size();
    if (kind != ListKind::Section) {
        for (std::size_t i = pieces.size(); i-- > 0;) {
            if (pieces[i].kind == Piece::Item) {
                last_item = i;
                break;
            }
        }
    }
    Frame& f = frame();
    std::string& buf = f.buf;
    std::vector<Line>& lines = f.lines;
    std::size_t i = 0;
    while (i < pieces.size()) {
        const Piece& p = pieces[i];
        if (p.kind == Piece::Blank) {
            pending_blanks_ += p.blanks;
            keep_blank_ = keep_blank_ || p.keep;
            ++i;
            continue;
        }
        if (p.kind == Piece::Comment) {
            flush_blanks(dst, o);
            line_break(dst);
            indent(dst, level, o);
            dst += T_.at(p.comment);
            ++i;
            continue;
        }
        // A run of items: rendered first, then written block by block.
        std::size_t j = i;
        while (j < pieces.size() && pieces[j].kind == Piece::Item) ++j;
        ++depth_;
        buf.clear();
        lines.assign(j - i, Line{});
        for (std::size_t k = i; k < j; ++k) {
            const bool comma = kind != ListKind::Section && (k != last_item || o.array_trailing_comma);
            render_item(buf, pieces[k], kind, container, level, comma, o, force, &lines[k - i]);
        }
        --depth_;
        std::size_t b = i;
        while (b < j) {
            // A block: items with no comment lines between them. A block
            // with an item over several lines is not aligned at all.
            std::size_t e = b + 1;
            bool multiline = lines[b - i].multiline;
            while (e < j && pieces[e].above.empty() && pieces[e].extra.empty()) {
                multiline = multiline || lines[e - i].multiline;
                ++e;
            }
            const std::size_t base = indent_width(level, o);
            std::size_t key_col = 0;
            const bool align_keys = o.align_entries && kind == ListKind::Section && e - b > 1 && !multiline;
            if (align_keys) {
                for (std::size_t k = b; k < e; ++k) key_col = std::max(key_col, lines[k - i].key_width_of(buf));
            }
            std::size_t comments = 0;
            for (std::size_t k = b; k < e; ++k) comments += !pieces[k].comment.empty();
            const bool align_comments = o.align_comments && !multiline &&
                                        (comments > 1 || (comments == 1 && o.align_single_comments));
            // A line's width up to its comment.
            auto line_width = [&](Line& L) {
                return base + (align_keys ? key_col : L.key_width_of(buf)) + L.tail_width_of(buf);
            };
            std::size_t comment_col = 0;
            if (align_comments) {
                for (std::size_t k = b; k < e; ++k) comment_col = std::max(comment_col, line_width(lines[k - i]) + 1);
            }
            for (std::size_t k = b; k < e; ++k) {
                const Piece& item = pieces[k];
                Line& L = lines[k - i];
                flush_blanks(dst, o);
                if (!item.above.empty()) comment_lines(dst, item.above, level, o, nullptr);
                if (!item.extra.empty()) comment_lines(dst, item.extra, level, o, &item.comment);
                line_break(dst);
                indent(dst, level, o);
                dst.append(buf, L.begin, L.key_end - L.begin);
                if (align_keys) dst.append(key_col - L.key_width_of(buf), ' ');
                dst.append(buf, L.key_end, L.end - L.key_end);
                if (!item.comment.empty()) {
                    const std::size_t w = align_comments ? line_width(L) : 0;
                    dst.append(align_comments && comment_col > w ? comment_col - w : 1, ' ');
                    dst += T_.at(item.comment);
                }
            }
            b = e;
        }
        i = j;
    }
}

// ---------------------------------------------------------------------------
// Sorting.

int compare_keys(const Tree& T, const Entry& a, const Entry& b) {
    const std::uint32_t n = std::min(a.key.count, b.key.count);
    for (std::uint32_t k = 0; k < n; ++k) {
        const int c = T.part(a.key, k).name.compare(T.part(b.key, k).name);
        if (c != 0) return c;
    }
    return a.key.count < b.key.count ? -1 : a.key.count > b.key.count ? 1 : 0;
}

template <class Primary, class Canonical>
void Formatter::sort_runs(std::vector<Piece>& pieces, Primary&& primary, Canonical&& canonical) {
    // Between items that sort equal, what they write decides: their
    // one-line form, the comment after them, the comment lines above them
    // (in the order written), the comments inside them (sorted: formatting
    // may reorder the elements or members they follow, and the order must
    // come out the same when the output is formatted again). Equal ones are
    // then interchangeable, and the order depends neither on the input's
    // order nor on its layout.
    struct Key {
        std::string text;
        std::vector<std::string_view> comments;
    };
    auto key_of = [&](const Piece& item) {
        Key k;
        std::vector<std::string_view> inner;
        canonical(item, k.text, inner);
        k.comments.push_back(T_.at(item.comment));
        for (Span region : {item.above, item.extra}) {
            for (std::size_t i = region.begin; i < region.end; ++i) {
                if (t_[i] != '#') continue;
                const std::size_t end = line_text_end(i, region.end);
                if (i != item.comment.begin) k.comments.emplace_back(t_.data() + i, end - i);
                i = end;
            }
        }
        std::sort(inner.begin(), inner.end());
        k.comments.insert(k.comments.end(), inner.begin(), inner.end());
        return k;
    };
    std::size_t i = 0;
    while (i < pieces.size()) {
        std::size_t j = i;
        while (j < pieces.size() && pieces[j].kind == Piece::Item) ++j;
        std::stable_sort(pieces.begin() + i, pieces.begin() + j, [&](const Piece& a, const Piece& b) {
            const int c = primary(a, b);
            if (c != 0) return c < 0;
            const Key ka = key_of(a), kb = key_of(b);
            if (ka.text != kb.text) return ka.text < kb.text;
            return ka.comments < kb.comments;
        });
        i = j == i ? i + 1 : j;
    }
}

void Formatter::sort_entries(std::vector<Piece>& pieces) {
    // Keys are unique within a table, so entries never tie.
    sort_runs(
        pieces, [&](const Piece& a, const Piece& b) { return compare_keys(T_, T_.entries[a.id], T_.entries[b.id]); },
        [](const Piece&, std::string&, std::vector<std::string_view>&) {});
}

toml::Array Formatter::data_array(const Value& array) {
    if (!arrays_indexed_) {
        arrays_indexed_ = true;
        // Every array of the data, by where it starts.
        std::vector<toml::Value> stack;
        const toml::Table root = data_.root();
        for (const auto& entry : root) stack.push_back(entry.value);
        while (!stack.empty()) {
            const toml::Value v = stack.back();
            stack.pop_back();
            if (v.type() == toml::Type::Table) {
                for (const auto& entry : v.table()) stack.push_back(entry.value);
            } else if (v.type() == toml::Type::Array) {
                arrays_.emplace(v.offset(), v.array());
                for (const toml::Value item : v.array()) stack.push_back(item);
            }
        }
    }
    return arrays_.at(array.span.begin);
}

int rank(toml::Type type) {
    switch (type) {
        case toml::Type::String: return 0;
        case toml::Type::Integer:
        case toml::Type::Float: return 1;
        case toml::Type::Boolean: return 2;
        case toml::Type::DateTime: return 3;
        case toml::Type::Array: return 4;
        case toml::Type::Table: return 5;
    }
    return 6;
}

double as_double(const toml::Integer& i) {
    const double m = static_cast<double>(static_cast<std::uint64_t>(i.magnitude >> 64)) * 18446744073709551616.0 +
                     static_cast<double>(static_cast<std::uint64_t>(i.magnitude));
    return i.negative ? -m : m;
}

int compare_numbers(toml::Value a, toml::Value b) {
    const bool ai = a.type() == toml::Type::Integer;
    const bool bi = b.type() == toml::Type::Integer;
    if (ai && bi) {
        const toml::Integer x = a.integer();
        const toml::Integer y = b.integer();
        if (x.negative != y.negative) return x.negative ? -1 : 1;
        if (x.magnitude == y.magnitude) return 0;
        const bool less = x.magnitude < y.magnitude;
        return (less != x.negative) ? -1 : 1;
    }
    const double x = ai ? as_double(a.integer()) : a.floating().value;
    const double y = bi ? as_double(b.integer()) : b.floating().value;
    const bool xn = x != x, yn = y != y;  // nan after every number
    if (xn || yn) return xn == yn ? 0 : xn ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}

// An order of data values: strings, then numbers, booleans, date-times,
// arrays and tables; each kind by its value (arrays element by element in
// their sorted order, tables member by member). It depends neither on the
// layout nor on the order of the elements of the arrays inside.
int compare_data(toml::Value a, toml::Value b) {
    const int ra = rank(a.type()), rb = rank(b.type());
    if (ra != rb) return ra < rb ? -1 : 1;
    auto three_way = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (a.type()) {
        case toml::Type::String: return three_way(a.string(), b.string());
        case toml::Type::Integer:
        case toml::Type::Float: return compare_numbers(a, b);
        case toml::Type::Boolean: return three_way(a.boolean(), b.boolean());
        case toml::Type::DateTime: {
            const toml::DateTime& x = a.datetime();
            const toml::DateTime& y = b.datetime();
            auto key = [](const toml::DateTime& d) {
                return std::make_tuple(d.has_date, d.has_date ? d.date.year : 0, d.has_date ? d.date.month : 0,
                                       d.has_date ? d.date.day : 0, d.has_time, d.has_time ? d.time.hour : 0,
                                       d.has_time ? d.time.minute : 0, d.has_time ? d.time.second : 0,
                                       d.has_time ? d.time.nanosecond : 0u, static_cast<int>(d.offset),
                                       d.offset_minutes);
            };
            return three_way(key(x), key(y));
        }
        case toml::Type::Array: {
            auto sorted = [](toml::Array array) {
                std::vector<toml::Value> items;
                items.reserve(array.size());
                for (const toml::Value item : array) items.push_back(item);
                std::stable_sort(items.begin(), items.end(),
                                 [](toml::Value p, toml::Value q) { return compare_data(p, q) < 0; });
                return items;
            };
            const std::vector<toml::Value> x = sorted(a.array()), y = sorted(b.array());
            for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
                if (const int c = compare_data(x[i], y[i]); c != 0) return c;
            }
            return three_way(x.size(), y.size());
        }
        case toml::Type::Table: {
            const toml::Table x = a.table(), y = b.table();
            for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
                if (const int c = three_way(x[i].key.text, y[i].key.text); c != 0) return c;
                if (const int c = compare_data(x[i].value, y[i].value); c != 0) return c;
            }
            return three_way(x.size(), y.size());
        }
    }
    return 0;
}

void Formatter::sort_elements(const Value& array, std::vector<Piece>& pieces) {
    const toml::Array data = data_array(array);
    sort_runs(
        pieces, [&](const Piece& a, const Piece& b) { return compare_data(data[a.id], data[b.id]); },
        [&](const Piece& p, std::string& canonical, std::vector<std::string_view>& inner) {
            const std::uint32_t vid = T_.element(array, p.id).value;
            Options o = global_;
            o.reorder_arrays = true;
            flat(canonical, vid, o);
            inner_comments(vid, inner);
        });
}

// The comments inside a container value, in text order.
void Formatter::inner_comments(std::uint32_t vid, std::vector<std::string_view>& out) const {
    const Value& v = T_.values[vid];
    if (v.kind != ValueKind::Array && v.kind != ValueKind::InlineTable) return;
    std::size_t p = v.span.begin + 1;
    auto gap = [&](std::size_t end) {
        for (std::size_t i = p; i < end; ++i) {
            if (t_[i] != '#') continue;
            const std::size_t e = line_text_end(i, end);
            out.emplace_back(t_.data() + i, e - i);
            i = e;
        }
    };
    for (std::uint32_t i = 0; i < v.count; ++i) {
        const Child c = child(v, i);
        gap(c.begin);
        inner_comments(c.value, out);
        p = T_.values[c.value].span.end;
    }
    gap(v.span.end - 1);
}

// ---------------------------------------------------------------------------
// Sections.

// How deep a header sits with indent_tables: one level for each table above
// it that has a header of its own earlier in the text.
std::size_t Formatter::header_level(std::uint32_t id, const Options& o) const {
    if (!o.indent_tables || id == 0) return 0;
    std::size_t level = 0;
    std::uint32_t t = T_.tables[T_.sections[id].table].parent;
    while (t != kNone && t != 0) {
        const syntax::Table& table = T_.tables[t];
        if (table.header != kNone && table.header < id) ++level;
        t = table.parent;
    }
    return level;
}

void Formatter::header(const Section& s, std::uint32_t id, const Options& o) {
    const std::size_t level = header_level(id, o);
    flush_blanks(out_, o);
    comment_lines(out_, Span{s.leading, s.line_begin}, level, o, nullptr);
    line_break(out_);
    indent(out_, level, o);
    const bool array = s.kind == SectionKind::ArrayTable;
    out_ += array ? "[[" : "[";
    put_key(out_, s.key);
    out_ += array ? "]]" : "]";
    if (!s.comment.empty()) {
        out_ += ' ';
        out_ += T_.at(s.comment);
    }
}

void Formatter::run() {
    out_.clear();
    out_.reserve(t_.size() + t_.size() / 8 + 16);
    if (T_.body_start > 0) {
        out_.append(t_.data(), T_.body_start);
        bom_ = T_.body_start;
    }
    std::vector<Piece>& pieces = run_pieces_;
    for (std::uint32_t id = 0; id < T_.sections.size(); ++id) {
        const Section& s = T_.sections[id];
        push_key(s.key);
        Options scratch;
        const Options& o = options_here(scratch);
        std::size_t level = 0;
        if (id > 0) {
            header(s, id, o);
            level = header_level(id, o) + (o.indent_entries ? 1 : 0);
        }
        pieces.clear();
        section_pieces(s, pieces);
        int next = 0;
        if (id + 1 < T_.sections.size()) {
            const Section& n = T_.sections[id + 1];
            next = n.leading < n.line_begin ? 2 : 1;
        }
        drop_blanks(pieces, o, next);
        if (o.reorder_keys) {
            sort_entries(pieces);
        }
        settle_opening(pieces, next);
        list(out_, pieces, ListKind::Section, id, level, o, false);
        pop(s.key.count);
    }
    if (global_.trailing_newline && out_.size() > bom_) out_ += nl_;
}

}  // namespace

std::string format(const syntax::Tree& tree, const Document& data, const Config& config) {
    std::string out;
    Scratch& scratch = thread_scratch();
    Formatter(tree, data, config, scratch, out).run();
    scratch.trim();
    return out;
}

bool format(std::string_view text, const Config& config, std::string* out, Error* error) {
    ParseResult parsed = parse(text);
    if (!parsed) {
        if (error != nullptr) *error = parsed.error();
        return false;
    }
    Scratch& scratch = thread_scratch();
    scratch.tree.clear();  // the last call's tree, which views a text gone since
    syntax::build_valid(text, scratch.tree);
    Formatter(scratch.tree, parsed.document(), config, scratch, *out).run();
    scratch.trim();
    return true;
}

}  // namespace toml::format
