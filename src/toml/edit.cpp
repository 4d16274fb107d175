// The editing operations and their policy (see edit.hpp).
//
// An operation is a sequence of steps. A step computes text patches (spans
// to replace) from the current document's syntax tree, splices them into a
// new text and parses it; the next step works on that document. Most edits
// are one step; replacing a table by a scalar (remove, then insert) or
// patching a table in place take several. The document handed in is only
// read; the last step's text and data tree are the outcome.
#include "toml/edit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "toml/writer.hpp"

namespace toml::edit {

using syntax::kNone;
using syntax::npos;
using syntax::Node;
using syntax::Tree;
using syntax::TableForm;
using syntax::ValueKind;
using syntax::MemberKind;

namespace {

// --- text --------------------------------------------------------------------

struct Patch {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

std::string splice(std::string_view text, std::vector<Patch> patches) {
    std::stable_sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t at = 0;
    for (const Patch& p : patches) {
        const std::size_t begin = std::max(p.begin, at);
        out.append(text.substr(at, begin - at));
        out.append(p.text);
        at = std::max(at, p.end);
    }
    out.append(text.substr(at));
    return out;
}

// Removals may overlap (a table and a line inside it): merged into patches.
void add_removals(std::vector<Span> spans, std::vector<Patch>& patches) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && s.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, s.end);
        } else {
            merged.push_back(s);
        }
    }
    for (const Span& s : merged) patches.push_back(Patch{s.begin, s.end, std::string()});
}

std::size_t line_start(std::string_view text, std::size_t pos, std::size_t floor = 0) {
    while (pos > floor && text[pos - 1] != '\n') --pos;
    return pos;
}

bool at_line_start(std::string_view text, std::size_t pos) { return pos == 0 || text[pos - 1] == '\n'; }

std::string_view indentation(std::string_view text, std::size_t start) {
    std::size_t i = start;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return text.substr(start, i - start);
}

bool blank(std::string_view text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != ' ' && text[i] != '\t') return false;
    }
    return true;
}

bool has_newline(std::string_view text, std::size_t begin, std::size_t end) {
    return text.substr(begin, end - begin).find('\n') != std::string_view::npos;
}

// After `pos`: blanks, an optional comment, then a newline (whose end is
// returned) or the text's end; npos if anything else follows.
std::size_t rest_of_line(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos < text.size() && text[pos] == '#') {
        while (pos < text.size() && text[pos] != '\n') ++pos;
    }
    if (pos >= text.size()) return pos;
    if (text[pos] == '\n') return pos + 1;
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return pos + 2;
    return npos;
}

// The end of the line that `pos` is on, line ending included.
std::size_t line_end(std::string_view text, std::size_t pos) {
    const std::size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

bool ends_with_newline(std::string_view text, std::size_t pos) { return pos > 0 && text[pos - 1] == '\n'; }

// Text written with "\n" in the text's own line ending (a line feed that
// already ends a "\r\n" stays as it is).
std::string with_newline(std::string text, std::string_view newline) {
    if (newline == "\n") return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out.append(newline);
        } else {
            out += text[i];
        }
    }
    return out;
}

// Complete lines to insert at `end`, the end of a line that may be the
// text's last without a final newline: one is added first.
Patch after_line(std::string_view text, std::string_view newline, std::size_t end, std::string lines) {
    if (!ends_with_newline(text, end)) lines.insert(0, newline);
    return Patch{end, end, std::move(lines)};
}

}  // namespace

// --- writing new values ------------------------------------------------------------

bool is_table_array(const Item& item) noexcept {
    if (item.kind != Item::Kind::Array || item.elements.empty()) return false;
    for (const Item& e : item.elements) {
        if (e.kind != Item::Kind::Table) return false;
    }
    return true;
}

bool has_forms(const Item& item) noexcept {
    if (item.form != 0) return true;
    for (const Item& e : item.elements) {
        if (has_forms(e)) return true;
    }
    for (const Member& m : item.members) {
        if (has_forms(m.value)) return true;
    }
    return false;
}

namespace {

void write_integer_item(std::string& out, const Integer& value) {
    if (value.negative && value.magnitude != uint128(0)) out += '-';
    write_integer(out, value.magnitude);
}

void write_scalar(std::string& out, const Item& item) {
    switch (item.kind) {
        case Item::Kind::String: write_string(out, item.string); break;
        case Item::Kind::Integer: write_integer_item(out, item.integer); break;
        case Item::Kind::Float: write_float(out, item.floating); break;
        case Item::Kind::Boolean: out += item.boolean ? "true" : "false"; break;
        case Item::Kind::DateTime: write_datetime(out, item.datetime); break;
        default: break;
    }
}

constexpr std::uint8_t kContainerForms = Form::Inline | Form::Header | Form::TableArray | Form::Dotted;

// Whether each form an item asks for fits its kind, and the forms do not
// contradict each other (checked before anything is written: a wrong kind
// is the caller's type error wherever the item goes).
bool forms_fit(const Item& item, std::string* why) {
    const std::uint8_t f = item.form;
    const bool table = item.kind == Item::Kind::Table;
    const bool array = item.kind == Item::Kind::Array;
    if ((f & Form::Verbatim) == 0) {
        if ((f & (Form::Header | Form::Dotted)) && !table) {
            *why = (f & Form::Header) ? "table() takes a dict" : "dotted() takes a dict";
            return false;
        }
        if ((f & Form::TableArray) && !is_table_array(item)) {
            *why = "array_of_tables() takes a non-empty list of dicts";
            return false;
        }
        if ((f & Form::Inline) && !table && !array) {
            *why = "inline() takes a dict or a list";
            return false;
        }
        if ((f & Form::Literal) && item.kind != Item::Kind::String) {
            *why = "literal() takes a str";
            return false;
        }
        if ((f & Form::Multiline) && item.kind != Item::Kind::String && !array) {
            *why = "multiline() takes a str or a list";
            return false;
        }
        const std::uint8_t container = f & kContainerForms;
        if ((container & (container - 1)) != 0) {
            *why = "a value can be written in one of the forms inline, table, array of tables and dotted, not several";
            return false;
        }
    }
    for (const Item& e : item.elements) {
        if (!forms_fit(e, why)) return false;
    }
    for (const Member& m : item.members) {
        if (!forms_fit(m.value, why)) return false;
    }
    return true;
}

// Whether a table item goes under a header of its own where headers may be
// written: asked, or asking nothing.
bool header_table(const Item& item) noexcept {
    return item.kind == Item::Kind::Table && (item.form & (Form::Inline | Form::Dotted | Form::Verbatim)) == 0;
}

// Whether an array item goes under [[headers]] where headers may be
// written: asked, or, asking nothing, an array of tables where the table
// holds other tables under headers.
bool header_array(const Item& item, bool headers_around) noexcept {
    if (item.form & Form::TableArray) return true;
    return item.form == 0 && headers_around && is_table_array(item);
}

// The document's habits for new multi-line text: one step of indentation
// inside a multi-line array, and whether its last element has a comma.
struct Style {
    std::string indent = "    ";
    bool trailing_comma = true;
};

// The habit of the document's first multi-line array whose first element
// starts a line of its own, indented further than the line of its `[`;
// the defaults when it has none.
Style style_of(const Tree& tree) {
    Style style;
    const std::string_view text = tree.text;
    for (const syntax::Value& v : tree.values) {
        if (v.kind != ValueKind::Array || v.count == 0) continue;
        const Span first = tree.values[tree.element(v, 0).value].span;
        const std::size_t line = line_start(text, first.begin);
        if (!blank(text, line, first.begin) || line <= v.span.begin) continue;
        const std::string_view base = indentation(text, line_start(text, v.span.begin));
        const std::string_view inner = text.substr(line, first.begin - line);
        if (inner.size() <= base.size() || inner.substr(0, base.size()) != base) continue;
        style.indent = std::string(inner.substr(base.size()));
        style.trailing_comma = tree.element(v, v.count - 1).comma != npos;
        break;
    }
    return style;
}

// Writes new values, tables and entries as text with "\n" line ends (the
// caller turns them into the document's). The first form that cannot be
// written is kept in `error`; the text written then is not to be used.
class Writer {
public:
    // The style of `tree`'s document (worked out on first need), or the
    // defaults without one.
    explicit Writer(const Tree* tree) : tree_(tree) {}

    // A value on the line of its key or as an element of an array; `indent`
    // is the indentation of that line (for a multi-line array's lines).
    void value(std::string& out, const Item& item, std::string_view indent);
    // The `key = value` pairs of a member: one, or for a dotted table one
    // per value inside it (`a.b`, `a.c.d`). `prefix` is the written key
    // path before it, with its dot.
    void pairs(const std::string& prefix, std::string_view key, const Item& item,
               std::vector<std::pair<std::string, const Item*>>& out);
    // Lines `key = value` of a member written in a section, each after
    // `indent` (and `prefix`, a dotted key's first parts), with "\n".
    void lines(std::string& out, std::string_view indent, const std::string& prefix, std::string_view key,
               const Item& item);
    // The same pairs as the members of an inline table, joined by ", ".
    void members(std::string& out, const std::string& prefix, std::string_view key, const Item& item);
    // A table under its header: `path` is the header's key path as written.
    void block(std::string& out, const Item& table, const std::string& path, bool element);

    bool ok() const noexcept { return error.empty(); }
    std::string error;

private:
    void fail(const char* message) {
        if (error.empty()) error = message;
    }
    const Style& style() {
        if (!styled_) {
            if (tree_ != nullptr) style_ = style_of(*tree_);
            styled_ = true;
        }
        return style_;
    }
    const Tree* tree_;
    Style style_;
    bool styled_ = false;
};

void Writer::value(std::string& out, const Item& item, std::string_view indent) {
    const std::uint8_t f = item.form;
    if (f & Form::Verbatim) {
        out += item.text;
        return;
    }
    switch (item.kind) {
        case Item::Kind::String:
            if (f & (Form::Literal | Form::Multiline)) {
                const bool multiline = f & Form::Multiline;
                const StringForm form = (f & Form::Literal) ? (multiline ? StringForm::MultilineLiteral : StringForm::Literal)
                                                             : StringForm::MultilineBasic;
                if (!write_string_as(out, item.string, form, multiline && item.string.find('\n') != std::string::npos)) {
                    fail(multiline ? "a multi-line literal string cannot hold three single quotes in a row or a control character"
                                   : "a literal string cannot hold a single quote, a line break or a control character");
                }
            } else {
                write_string(out, item.string);
            }
            return;
        case Item::Kind::Array:
            if (f & Form::TableArray) {
                fail("an array of tables under [[headers]] cannot be written inside an inline table or an array");
                return;
            }
            if ((f & Form::Multiline) && !item.elements.empty()) {
                out += "[\n";
                std::string inner(indent);
                inner += style().indent;
                for (std::size_t i = 0; i < item.elements.size(); ++i) {
                    out += inner;
                    value(out, item.elements[i], inner);
                    if (i + 1 < item.elements.size() || style().trailing_comma) out += ',';
                    out += '\n';
                }
                out += indent;
                out += ']';
                return;
            }
            out += '[';
            for (std::size_t i = 0; i < item.elements.size(); ++i) {
                if (i != 0) out += ", ";
                value(out, item.elements[i], indent);
            }
            out += ']';
            return;
        case Item::Kind::Table: {
            if (f & Form::Header) {
                fail("a table under a [header] cannot be written inside an inline table or an array");
                return;
            }
            if (f & Form::Dotted) {
                fail("a dotted table needs a key: it cannot be an element of an array");
                return;
            }
            std::vector<std::pair<std::string, const Item*>> all;
            for (const Member& m : item.members) pairs(std::string(), m.key, m.value, all);
            if (all.empty()) {
                out += "{}";
                return;
            }
            out += "{ ";
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (i != 0) out += ", ";
                out += all[i].first;
                out += " = ";
                value(out, *all[i].second, indent);
            }
            out += " }";
            return;
        }
        default: write_scalar(out, item); return;
    }
}

void Writer::pairs(const std::string& prefix, std::string_view name, const Item& v,
                   std::vector<std::pair<std::string, const Item*>>& out) {
    std::string key = prefix;
    write_key(key, name);
    if (v.kind == Item::Kind::Table && (v.form & Form::Dotted) && !(v.form & Form::Verbatim)) {
        if (v.members.empty()) {
            fail("an empty table has no dotted form");
            return;
        }
        key += '.';
        for (const Member& inner : v.members) pairs(key, inner.key, inner.value, out);
        return;
    }
    out.emplace_back(std::move(key), &v);
}

void Writer::lines(std::string& out, std::string_view indent, const std::string& prefix, std::string_view key,
                   const Item& item) {
    std::vector<std::pair<std::string, const Item*>> all;
    pairs(prefix, key, item, all);
    for (const auto& [written, value] : all) {
        out += indent;
        out += written;
        out += " = ";
        this->value(out, *value, indent);
        out += '\n';
    }
}

void Writer::members(std::string& out, const std::string& prefix, std::string_view key, const Item& item) {
    std::vector<std::pair<std::string, const Item*>> all;
    pairs(prefix, key, item, all);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i != 0) out += ", ";
        out += all[i].first;
        out += " = ";
        value(out, *all[i].second, {});
    }
}

// As the serializer lays tables out: the plain entries, then arrays of
// tables, then sub-tables, each under its own header after a blank line; a
// table with nothing but sub-tables gets no header of its own. Dotted
// tables, and tables and arrays asked inline, are entries.
void Writer::block(std::string& out, const Item& table, const std::string& path, bool element) {
    bool headers = false;
    for (const auto& [key, value] : table.members) headers |= header_table(value) || (value.form & Form::TableArray);
    auto under_header = [&](const Item& v) { return header_table(v) || header_array(v, headers); };
    bool values = false, subs = false;
    for (const auto& [key, value] : table.members) {
        const bool sub = under_header(value);
        values |= !sub;
        subs |= sub;
    }
    bool first = true;
    auto separate = [&]() {
        if (!first) out += '\n';
        first = false;
    };
    if (element || values || !subs) {
        separate();
        out += element ? "[[" : "[";
        out += path;
        out += element ? "]]\n" : "]\n";
    }
    for (const Member& m : table.members) {
        if (!under_header(m.value)) lines(out, {}, std::string(), m.key, m.value);
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [key, value] : table.members) {
            const bool array = header_array(value, headers);
            if (pass == 0 ? !array : !header_table(value)) continue;
            std::string sub = path;
            if (!sub.empty()) sub += '.';
            write_key(sub, key);
            if (array) {
                for (const Item& e : value.elements) {
                    separate();
                    block(out, e, sub, true);
                }
            } else {
                separate();
                block(out, value, sub, false);
            }
        }
    }
}

}  // namespace

void write_inline(std::string& out, const Item& item) {
    Writer w(nullptr);
    w.value(out, item, {});
}

// --- equality ----------------------------------------------------------------------

namespace {

bool same_datetime(const DateTime& a, const DateTime& b) noexcept {
    if (a.has_date != b.has_date || a.has_time != b.has_time) return false;
    if (a.has_date && (a.date.year != b.date.year || a.date.month != b.date.month || a.date.day != b.date.day)) {
        return false;
    }
    if (a.has_time && (a.time.hour != b.time.hour || a.time.minute != b.time.minute || a.time.second != b.time.second ||
                       a.time.nanosecond / 1000 != b.time.nanosecond / 1000)) {
        return false;
    }
    if ((a.offset == OffsetKind::None) != (b.offset == OffsetKind::None)) return false;
    const int am = a.offset == OffsetKind::Minutes ? a.offset_minutes : 0;
    const int bm = b.offset == OffsetKind::Minutes ? b.offset_minutes : 0;
    return am == bm;
}

bool same_integer(const Integer& a, const Integer& b) noexcept {
    if (a.magnitude != b.magnitude) return false;
    return a.magnitude == uint128(0) || a.negative == b.negative;
}

bool same_float(double a, double b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool same(const Item& table, Table value) noexcept {
    if (table.kind != Item::Kind::Table || table.members.size() != value.size()) return false;
    for (const auto& [key, item] : table.members) {
        Value found{nullptr};
        if (!value.find(key, &found) || !same(item, found)) return false;
    }
    return true;
}

bool same(const Item& item, Value value) noexcept {
    switch (item.kind) {
        case Item::Kind::String: return value.type() == Type::String && value.string() == item.string;
        case Item::Kind::Integer: return value.type() == Type::Integer && same_integer(item.integer, value.integer());
        case Item::Kind::Float: return value.type() == Type::Float && same_float(item.floating, value.floating().value);
        case Item::Kind::Boolean: return value.type() == Type::Boolean && value.boolean() == item.boolean;
        case Item::Kind::DateTime: return value.type() == Type::DateTime && same_datetime(item.datetime, value.datetime());
        case Item::Kind::Array: {
            if (value.type() != Type::Array) return false;
            Array a = value.array();
            if (a.size() != item.elements.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!same(item.elements[i], a[i])) return false;
            }
            return true;
        }
        case Item::Kind::Table: return value.type() == Type::Table && same(item, value.table());
    }
    return false;
}

bool same(Value a, Value b) noexcept {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Type::String: return a.string() == b.string();
        case Type::Integer: return same_integer(a.integer(), b.integer());
        case Type::Float: return same_float(a.floating().value, b.floating().value);
        case Type::Boolean: return a.boolean() == b.boolean();
        case Type::DateTime: return same_datetime(a.datetime(), b.datetime());
        case Type::Array: {
            Array x = a.array(), y = b.array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!same(x[i], y[i])) return false;
            }
            return true;
        }
        case Type::Table: {
            Table x = a.table(), y = b.table();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                Value other{nullptr};
                if (!y.find(x[i].key.text, &other) || !same(x[i].value, other)) return false;
            }
            return true;
        }
    }
    return false;
}

Item item_of(Value v) {
    Item item;
    switch (v.type()) {
        case Type::String: item.kind = Item::Kind::String; item.string = v.string(); break;
        case Type::Integer: item.kind = Item::Kind::Integer; item.integer = v.integer(); break;
        case Type::Float: item.kind = Item::Kind::Float; item.floating = v.floating().value; break;
        case Type::Boolean: item.kind = Item::Kind::Boolean; item.boolean = v.boolean(); break;
        case Type::DateTime: item.kind = Item::Kind::DateTime; item.datetime = v.datetime(); break;
        case Type::Array:
            item.kind = Item::Kind::Array;
            for (Value e : v.array()) item.elements.push_back(item_of(e));
            break;
        case Type::Table:
            item.kind = Item::Kind::Table;
            for (auto entry : v.table()) item.members.push_back(Member{std::string(entry.key.text), item_of(entry.value)});
            break;
    }
    return item;
}

Value LoneValue::value() const noexcept {
    Value v{nullptr};
    parsed.document().root().find("v", &v);
    return v;
}

bool parse_value(std::string_view text, LoneValue* out, Error* error) {
    // Read as the document `v = <value>`; offsets are shifted back to the
    // text given. Blanks and line breaks before the value are skipped.
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' ||
                                   (text[start] == '\r' && start + 1 < text.size() && text[start + 1] == '\n'))) {
        ++start;
    }
    constexpr std::string_view kPrefix = "v = ";
    out->buffer.clear();
    out->buffer.reserve(kPrefix.size() + text.size() - start + 32);  // on the heap: the data tree views it
    out->buffer.append(kPrefix);
    out->buffer.append(text.substr(start));
    out->parsed = parse(out->buffer);
    if (!out->parsed) {
        *error = out->parsed.error();
        error->offset = start + (error->offset > kPrefix.size() ? error->offset - kPrefix.size() : 0);
        // The reader's words for more text after the value of `v = ...`.
        constexpr std::string_view kAfterPair = "expected a newline after a key/value pair";
        if (std::string_view(error->message).starts_with(kAfterPair)) {
            error->message = "expected the end of the value" + error->message.substr(kAfterPair.size());
        }
        return false;
    }
    // One value: after it, only blanks, comments and line breaks.
    const Span span = syntax::value_span_at(out->buffer, kPrefix.size());
    std::size_t p = span.end;
    while (p < out->buffer.size()) {
        const std::size_t next = rest_of_line(out->buffer, p);
        if (next == npos || next == p) break;
        p = next;
    }
    if (p < out->buffer.size()) {
        error->message = "expected the end of the value, found more text";
        error->offset = start + p - kPrefix.size();
        return false;
    }
    out->span = Span{start + span.begin - kPrefix.size(), start + span.end - kPrefix.size()};
    return true;
}

namespace {

// --- respelling ----------------------------------------------------------------------

// Digits of `magnitude` in `base`, upper-case letters if asked.
std::string digits_in(uint128 magnitude, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    do {
        out += symbols[static_cast<unsigned>(magnitude % uint128(base))];
        magnitude = magnitude / uint128(base);
    } while (magnitude != uint128(0));
    std::reverse(out.begin(), out.end());
    return out;
}

// The size of the groups of a token's digits (`1_000_000`: 3), when every
// group after the first has that size and the first no more; 0 otherwise.
std::size_t group_size(std::string_view digits) {
    if (digits.find('_') == std::string_view::npos) return 0;
    std::vector<std::size_t> sizes;
    std::size_t run = 0;
    for (char c : digits) {
        if (c == '_') {
            sizes.push_back(run);
            run = 0;
        } else {
            ++run;
        }
    }
    sizes.push_back(run);
    const std::size_t g = sizes.back();
    if (g == 0 || sizes.front() > g) return 0;
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        if (sizes[i] != g) return 0;
    }
    return g;
}

std::string grouped(const std::string& digits, std::size_t g) {
    if (g == 0) return digits;
    std::string out;
    const std::size_t first = digits.size() % g == 0 ? g : digits.size() % g;
    out.append(digits, 0, first);
    for (std::size_t i = first; i < digits.size(); i += g) {
        out += '_';
        out.append(digits, i, g);
    }
    return out;
}

std::string respell_integer(std::string_view old, const Integer& value) {
    std::string out;
    const bool plus = !old.empty() && old[0] == '+';
    std::string_view body = old;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    unsigned base = 10;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    }
    const bool negative = value.negative && value.magnitude != uint128(0);
    if (negative && base != 10) return {};
    const std::string_view digits = base == 10 ? body : body.substr(2);
    bool upper = false;
    std::size_t count = 0;
    for (char c : digits) {
        upper |= c >= 'A' && c <= 'F';
        count += c != '_';
    }
    std::string written = digits_in(value.magnitude, base, upper);
    // Zero padding (`0x00ff`) is kept for the prefixed bases.
    if (base != 10 && written.size() < count) written.insert(0, count - written.size(), '0');
    if (negative) {
        out += '-';
    } else if (plus) {
        out += '+';
    }
    if (base != 10) {
        out += '0';
        out += body[1];
    }
    out += grouped(written, group_size(digits));
    return out;
}

std::string respell_float(std::string_view old, double value) {
    const bool plus = !old.empty() && old[0] == '+';
    std::string out;
    if (std::isnan(value) || std::isinf(value)) {
        write_float(out, value);
        if (plus && out[0] != '-') out.insert(0, "+");
        return out;
    }
    const std::size_t e = old.find_first_of("eE");
    if (e == std::string_view::npos) {
        write_float(out, value);
        if (plus && out[0] != '-') out.insert(0, "+");
        return out;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "d.ddde+XX"
    const std::size_t at = sci.find('e');
    std::string_view mantissa = sci.substr(0, at);
    const int exponent = std::atoi(std::string(sci.substr(at + 1)).c_str());
    // The old exponent's sign and digits: `1e+03` keeps its `+` and width.
    std::string_view old_exp = old.substr(e + 1);
    const bool exp_plus = !old_exp.empty() && old_exp[0] == '+';
    if (!old_exp.empty() && (old_exp[0] == '+' || old_exp[0] == '-')) old_exp.remove_prefix(1);
    if (plus && mantissa[0] != '-') out += '+';
    out.append(mantissa);
    out += old[e];
    if (exponent < 0) {
        out += '-';
    } else if (exp_plus) {
        out += '+';
    }
    std::string exp_digits = std::to_string(exponent < 0 ? -exponent : exponent);
    if (exp_digits.size() < old_exp.size() && old_exp.find('_') == std::string_view::npos) {
        exp_digits.insert(0, old_exp.size() - exp_digits.size(), '0');
    }
    out += exp_digits;
    return out;
}

std::string respell_datetime(std::string_view old, const DateTime& value) {
    std::string out;
    write_datetime(out, value);
    if (value.has_date && value.has_time && old.size() > 10 && (old[10] == ' ' || old[10] == 't') && out.size() > 10) {
        out[10] = old[10];
    }
    // A time written without seconds keeps them out while they are zero.
    const std::size_t time_at = value.has_date ? 11 : 0;
    if (value.has_time && old.size() >= time_at + 5 && (old.size() == time_at + 5 || old[time_at + 5] != ':') &&
        value.time.second == 0 && value.time.nanosecond == 0 && out.size() >= time_at + 8 &&
        out.substr(time_at + 5, 3) == ":00") {
        out.erase(time_at + 5, 3);
    }
    const bool utc = value.offset == OffsetKind::Utc || (value.offset == OffsetKind::Minutes && value.offset_minutes == 0);
    if (utc && value.offset != OffsetKind::None) {
        std::string_view old_zone;
        if (!old.empty() && (old.back() == 'Z' || old.back() == 'z')) {
            old_zone = old.substr(old.size() - 1);
        } else if (old.size() > 6 && (old.ends_with("+00:00") || old.ends_with("-00:00"))) {
            old_zone = old.substr(old.size() - 6);
        }
        std::size_t zone = out.back() == 'Z' ? out.size() - 1 : out.size() - 6;
        if (!old_zone.empty()) out.replace(zone, out.size() - zone, old_zone);
    }
    return out;
}

// The value `text` holds, read as a document `v = text`.
bool reads_back(std::string_view text, const Item& item) {
    std::string doc = "v = ";
    doc.append(text);
    ParseResult parsed = parse(doc);
    if (!parsed) return false;
    Value v{nullptr};
    return parsed.document().root().find("v", &v) && same(item, v);
}

}  // namespace

namespace {

// respell(), and whether the text it gives was read back already (a kept
// form is; the item's own spelling is not).
std::string respell_checked(std::string_view old, const Item& item, bool* checked) {
    std::string out;
    const char c = old.empty() ? '\0' : old[0];
    switch (item.kind) {
        case Item::Kind::String: {
            if (c != '"' && c != '\'') break;
            const bool multiline = old.size() >= 3 && old[1] == c && old[2] == c;
            const StringForm form = c == '"' ? (multiline ? StringForm::MultilineBasic : StringForm::Basic)
                                             : (multiline ? StringForm::MultilineLiteral : StringForm::Literal);
            const bool newline_first = multiline && old.size() > 3 && (old[3] == '\n' || old.substr(3, 2) == "\r\n");
            const std::string_view newline = old.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
            if (!write_string_as(out, item.string, form, newline_first, newline)) out.clear();
            break;
        }
        case Item::Kind::Integer: out = respell_integer(old, item.integer); break;
        case Item::Kind::Float: out = respell_float(old, item.floating); break;
        case Item::Kind::DateTime: out = respell_datetime(old, item.datetime); break;
        default: break;
    }
    *checked = !out.empty() && reads_back(out, item);
    if (!*checked) {
        out.clear();
        write_inline(out, item);
    }
    return out;
}

}  // namespace

std::string respell(std::string_view old, const Item& item) {
    bool checked = false;
    return respell_checked(old, item, &checked);
}

// --- documents ---------------------------------------------------------------------

namespace {

// A document made by a step: its text, data tree and (on first need)
// syntax tree, on the heap so that the trees' views of the text stay valid.
struct Made {
    std::string text;
    ParseResult parsed;
    std::unique_ptr<Tree> tree;
    bool checked_alone = false;  // made by step_checked(): `parsed` is empty
};

class Doc {
public:
    explicit Doc(const Source& s) : text_(s.text), data_(&s.data), tree_(&s.tree), width_(s.width) {}

    std::string_view text() const noexcept { return text_; }
    std::size_t width() const noexcept { return width_; }
    const Document& data() const noexcept { return *data_; }
    const Tree& tree() {
        if (tree_ == nullptr) {
            made_->tree = std::make_unique<Tree>();
            syntax::build_valid(made_->text, *made_->tree);
            tree_ = made_->tree.get();
        }
        return *tree_;
    }
    std::string_view newline() { return tree().newline; }
    bool stepped() const noexcept { return made_ != nullptr; }

    // Applies `patches`; false with `out` set if the new text does not parse.
    bool step(std::vector<Patch> patches, Outcome& out) {
        auto made = std::make_unique<Made>();
        made->text = splice(text_, std::move(patches));
        // On the heap even when short, so that moving the string out keeps
        // the bytes the data tree views.
        made->text.reserve(32);
        made->parsed = parse(made->text);
        if (!made->parsed) {
            out.failure = Failure::Unwritable;
            out.error = made->parsed.error();
            out.message = "the edit would not read back as TOML";
            out.text = std::move(made->text);
            return false;
        }
        made_ = std::move(made);
        text_ = made_->text;
        data_ = &made_->parsed.document();
        tree_ = nullptr;
        return true;
    }

    // The operation's next step is its only one: that step may be checked
    // by reading back what it wrote alone (step_checked).
    void only_step_next() noexcept { only_step_ = true; }
    bool may_check_alone() const noexcept { return only_step_ && made_ == nullptr; }
    // Applies one patch whose new text the caller has read back on its own
    // and shown to leave the rest of the document as it was: the whole text
    // is not parsed here (its reader parses it on first need). Only as the
    // operation's only step (may_check_alone()): nothing reads the document
    // after it.
    void step_checked(Patch patch) {
        auto made = std::make_unique<Made>();
        std::vector<Patch> patches;
        patches.push_back(std::move(patch));
        made->text = splice(text_, std::move(patches));
        made->text.reserve(32);
        made->checked_alone = true;
        made_ = std::move(made);
        text_ = made_->text;
        data_ = nullptr;
        tree_ = nullptr;
    }

    std::unique_ptr<Made> release() { return std::move(made_); }

private:
    std::string_view text_;
    const Document* data_;
    const Tree* tree_;
    std::size_t width_;
    std::unique_ptr<Made> made_;
    bool only_step_ = false;
};

// The data value at `path`: false if it leads nowhere. `*root` is set for
// the empty path (the root table has no Value).
bool data_at(const Document& doc, std::span<const Step> path, Value* out, bool* root) {
    *root = true;
    Value v{nullptr};
    for (const Step& step : path) {
        if (step.is_index) {
            if (*root || v.type() != Type::Array || step.index >= v.array().size()) return false;
            v = v.array()[step.index];
        } else {
            if (!*root && v.type() != Type::Table) return false;
            Table t = *root ? doc.root() : v.table();
            if (!t.find(step.key, &v)) return false;
        }
        *root = false;
    }
    *out = v;
    return true;
}

bool exists(const Document& doc, std::span<const Step> path) {
    Value v{nullptr};
    bool root = false;
    return data_at(doc, path, &v, &root);
}

// The size of the table or array at `path`, or npos.
std::size_t size_at(const Document& doc, std::span<const Step> path) {
    Value v{nullptr};
    bool root = false;
    if (!data_at(doc, path, &v, &root)) return npos;
    if (root) return doc.root().size();
    if (v.type() == Type::Table) return v.table().size();
    if (v.type() == Type::Array) return v.array().size();
    return npos;
}

Path with(const Path& path, Step step) {
    Path out = path;
    out.push_back(step);
    return out;
}

bool fail(Outcome& out, Failure failure, std::string message) {
    out.failure = failure;
    out.message = std::move(message);
    return false;
}

// --- the tree's tables -----------------------------------------------------------------

// Whether the table is written inside a value: an inline table, or a dotted
// key of one.
bool in_value(const Tree& tree, std::uint32_t t) {
    const syntax::Table& table = tree.tables[t];
    if (table.form == TableForm::Inline) return true;
    if (table.form == TableForm::Dotted) return tree.entries[table.first_entry].section == kNone;
    return false;
}

// The first and last sections (text order) at or under a table.
void sections_under(const Tree& tree, std::uint32_t t, std::uint32_t* first, std::uint32_t* last) {
    const syntax::Table& table = tree.tables[t];
    if (table.header != kNone) {
        *first = std::min(*first, table.header);
        *last = *last == kNone ? table.header : std::max(*last, table.header);
    }
    for (std::uint32_t m = table.first_member; m != kNone; m = tree.members[m].next) {
        const syntax::Member& member = tree.members[m];
        if (member.kind == MemberKind::Table) {
            sections_under(tree, member.id, first, last);
        } else if (member.kind == MemberKind::TableArray) {
            for (std::uint32_t e : tree.table_arrays[member.id].elements) sections_under(tree, e, first, last);
        }
    }
}

// The last top-level entry (text order) whose key passes through a dotted
// table; kNone if none.
std::uint32_t last_dotted(const Tree& tree, std::uint32_t t) {
    std::uint32_t best = kNone;
    for (std::uint32_t m = tree.tables[t].first_member; m != kNone; m = tree.members[m].next) {
        const syntax::Member& member = tree.members[m];
        std::uint32_t candidate = kNone;
        if (member.kind == MemberKind::Value) {
            candidate = member.id;
        } else if (member.kind == MemberKind::Table && tree.tables[member.id].form == TableForm::Dotted) {
            candidate = last_dotted(tree, member.id);
        }
        if (candidate != kNone && (best == kNone || tree.entries[candidate].key.span.begin > tree.entries[best].key.span.begin)) {
            best = candidate;
        }
    }
    return best;
}

// The key parts of `entry` that lead to table `t` (for `a.b.c = 1` and the
// table a.b: 2).
std::uint32_t parts_to(const Tree& tree, const syntax::Entry& entry, std::uint32_t t) {
    std::uint32_t count = 0;
    for (std::uint32_t x = t; x != entry.table && x != kNone; x = tree.tables[x].parent) ++count;
    return count;
}

// A header path as written: the keys, index steps left out (a header's
// position decides which element of an array of tables it goes to).
std::string header_path(const Path& path) {
    std::string out;
    for (const Step& step : path) {
        if (step.is_index) continue;
        if (!out.empty()) out += '.';
        write_key(out, step.key);
    }
    return out;
}

// Whether a new table-valued key of table `t` gets its own header: the
// table is written with headers (the root, a [header], an element of an
// array of tables, or made by sub-table headers) and none of its sub-tables
// is written inline or dotted.
bool wants_header(const Tree& tree, std::uint32_t t) {
    const TableForm form = tree.tables[t].form;
    if (form == TableForm::Inline || form == TableForm::Dotted) return false;
    for (std::uint32_t m = tree.tables[t].first_member; m != kNone; m = tree.members[m].next) {
        const syntax::Member& member = tree.members[m];
        if (member.kind == MemberKind::Table && tree.tables[member.id].form == TableForm::Dotted) return false;
        if (member.kind == MemberKind::Value &&
            tree.values[tree.entries[member.id].value].kind == ValueKind::InlineTable) {
            return false;
        }
    }
    return true;
}

// --- reading back what an insertion wrote -------------------------------------------
//
// New lines put between a table's last line and the next header (or the
// end of the text) are read in the document as they read alone: what comes
// before them is read as before, the header that follows starts afresh, and
// a key that is new to its table conflicts with nothing. So an insertion of
// that kind is checked by parsing only the lines it writes, and the whole
// new text is left for its reader to parse when it needs it.

// Whether the text from `at` (a line start) holds only blank and comment
// lines up to a header line or the end of the text.
bool header_or_end_follows(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t next = rest_of_line(text, at);
        if (next == npos) return text[at + indentation(text, at).size()] == '[';
        if (next == at) return true;  // the end of the text
        at = next;
    }
    return true;
}

// The number of tables above the keys of a table written with a header or
// the root: one per key step (an array of tables is no level of its own).
std::size_t key_depth(const Path& path) {
    std::size_t n = 0;
    for (const Step& step : path) n += !step.is_index;
    return n;
}

// Whether `lines`, parsed alone with `depth` levels of nesting already used
// above them, hold the path `keys` (one key per table, nothing beside it)
// down to a value that is `item`.
bool lines_read_back(std::string_view lines, std::span<const std::string_view> keys, const Item& item,
                     std::size_t depth) {
    ParseOptions options;
    if (keys.empty() || depth >= options.max_depth) return false;
    options.max_depth -= depth;
    const ParseResult parsed = parse(lines, options);
    if (!parsed) return false;
    Table table = parsed.document().root();
    for (std::size_t i = 0;; ++i) {
        Value v{nullptr};
        if (table.size() != 1 || !table.find(keys[i], &v)) return false;
        if (i + 1 == keys.size()) return same(item, v);
        if (v.type() != Type::Table) return false;
        table = v.table();
    }
}

// Puts the complete lines of `patch` (blank lines before them included) at
// its place, checked alone when the operation allows it and the lines read
// back as `keys` leading to `item`; otherwise as any step.
bool insert_lines(Doc& d, Patch patch, std::span<const std::string_view> keys, const Item& item,
                  std::size_t depth, Outcome& out) {
    if (d.may_check_alone() && patch.begin == patch.end && header_or_end_follows(d.text(), patch.end) &&
        lines_read_back(patch.text, keys, item, depth)) {
        d.step_checked(std::move(patch));
        return true;
    }
    std::vector<Patch> patches;
    patches.push_back(std::move(patch));
    return d.step(std::move(patches), out);
}

// --- steps ---------------------------------------------------------------------------

bool set_step(Doc& d, const Path& table, std::string_view key, const Item& item, Outcome& out);
bool replace_step(Doc& d, const Path& path, const Item& item, Outcome& out);
bool remove_step(Doc& d, const Path& path, Outcome& out);
bool insert_key_step(Doc& d, const Path& table, std::string_view key, const Item& item, Outcome& out);
bool set_element_step(Doc& d, const Path& array, std::size_t index, const Item& item, Outcome& out);
bool insert_element_step(Doc& d, const Path& array, std::size_t index, const Item& item, Outcome& out);
bool remove_element_step(Doc& d, const Path& array, std::size_t index, Outcome& out);

bool same_kind(const Item& item, ValueKind kind) {
    switch (item.kind) {
        case Item::Kind::String: return kind == ValueKind::String;
        case Item::Kind::Integer: return kind == ValueKind::Integer;
        case Item::Kind::Float: return kind == ValueKind::Float;
        case Item::Kind::DateTime: return kind == ValueKind::DateTime;
        default: return false;
    }
}

bool resolve(Doc& d, const Path& path, Node* node, Outcome& out) {
    if (!d.tree().resolve(path, node)) return fail(out, Failure::Key, "no value at this path");
    return true;
}

// Tables on `path` that lost the only text that made them (their last
// dotted key or sub-table header) come back as empty tables.
bool restore_parents(Doc& d, const Path& path, Outcome& out) {
    Item empty;
    empty.kind = Item::Kind::Table;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        std::span<const Step> prefix(path.data(), i);
        if (exists(d.data(), prefix)) continue;
        if (path[i - 1].is_index) return fail(out, Failure::Unwritable, "an element of an array went missing");
        Path parent(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i - 1));
        if (!insert_key_step(d, parent, path[i - 1].key, empty, out)) return false;
    }
    return true;
}

// The text of a value for the document of `d`, in its line ending; false
// (Failure::Value) for a form that cannot be written.
bool value_text(Doc& d, const Item& item, std::string_view indent, std::string* text, Outcome& out) {
    Writer w(&d.tree());
    w.value(*text, item, indent);
    if (!w.ok()) return fail(out, Failure::Value, w.error);
    *text = with_newline(std::move(*text), d.newline());
    return true;
}

// Whether the value at `node` is already written in the form `item` asks
// for (the item's own form only, not those inside it).
bool written_as_asked(const Tree& tree, const Node& node, const Item& item) {
    const std::uint8_t f = item.form;
    if (f == 0) return true;
    if (node.kind == Node::Value) {
        const syntax::Value& v = tree.values[node.id];
        if (f & Form::Verbatim) return tree.at(v.span) == item.text;
        if (f & (Form::Header | Form::TableArray | Form::Dotted)) return false;
        if (v.kind == ValueKind::String && (f & (Form::Literal | Form::Multiline))) {
            using syntax::StringForm;
            const bool literal = v.string_form == StringForm::Literal || v.string_form == StringForm::MultilineLiteral;
            const bool multiline = v.string_form == StringForm::MultilineBasic || v.string_form == StringForm::MultilineLiteral;
            return literal == ((f & Form::Literal) != 0) && multiline == ((f & Form::Multiline) != 0);
        }
        if (v.kind == ValueKind::Array && (f & Form::Multiline)) return has_newline(tree.text, v.span.begin, v.span.end);
        return true;
    }
    if (node.kind == Node::Table) {
        const TableForm form = tree.tables[node.id].form;
        return ((f & Form::Header) && (form == TableForm::Header || form == TableForm::Implicit)) ||
               ((f & Form::Dotted) && form == TableForm::Dotted);
    }
    return (f & Form::TableArray) != 0;
}

// The key after `key` in the table at `table`, if any.
std::string next_key(const Document& data, const Path& table, std::string_view key) {
    Value v{nullptr};
    bool root = false;
    if (!data_at(data, table, &v, &root)) return {};
    Table t = root ? data.root() : v.table();
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].key.text == key) return std::string(t[i + 1].key.text);
    }
    return {};
}

bool insert_key_step(Doc& d, const Path& table_path, std::string_view key, const Item& item, Place place, bool strict,
                     Outcome& out);

// Writes the value at `path` anew: removes it and adds it back as a new key
// where it was among the keys, as far as the text allows (an array of
// tables that must become a plain array, a table that becomes a scalar or
// changes form), or, for an element of a written array, replaces its text.
bool rewrite_step(Doc& d, const Path& path, const Item& item, Outcome& out) {
    Path parent(path.begin(), path.end() - 1);
    const Step last = path.back();
    if (last.is_index) {
        Node node;
        if (!resolve(d, path, &node, out)) return false;
        if (node.kind != Node::Value) return fail(out, Failure::Type, "the value is not written as a value");
        const Span span = d.tree().values[node.id].span;
        std::string text;
        if (!value_text(d, item, indentation(d.text(), line_start(d.text(), span.begin)), &text, out)) return false;
        return d.step({Patch{span.begin, span.end, std::move(text)}}, out);
    }
    const std::string key(last.key);
    const std::string next = next_key(d.data(), parent, key);
    if (!remove_step(d, path, out)) return false;
    Place place;
    if (!next.empty() && exists(d.data(), with(parent, Step::of(next)))) place = Place{Place::Before, next};
    return insert_key_step(d, parent, key, item, place, false, out);
}

bool insert_key_step(Doc& d, const Path& table, std::string_view key, const Item& item, Outcome& out) {
    return insert_key_step(d, table, key, item, Place{}, true, out);
}

// A table given a table, edited in place: gone keys removed, changed ones
// set, new ones added; entries whose data is unchanged keep their text.
bool patch_table(Doc& d, const Path& path, const Item& item, Outcome& out) {
    Value v{nullptr};
    bool root = false;
    if (!data_at(d.data(), path, &v, &root)) return fail(out, Failure::Key, "no table at this path");
    std::vector<std::string> gone;
    Table t = root ? d.data().root() : v.table();
    for (auto entry : t) {
        bool kept = false;
        for (const auto& member : item.members) kept |= member.key == entry.key.text;
        if (!kept) gone.emplace_back(entry.key.text);
    }
    for (const std::string& key : gone) {
        if (!remove_step(d, with(path, Step::of(key)), out)) return false;
    }
    for (const auto& [key, value] : item.members) {
        if (!set_step(d, path, key, value, out)) return false;
    }
    return true;
}

// An array (or array of tables) given an array, edited in place, element
// by element.
bool patch_array(Doc& d, const Path& path, const Item& item, Outcome& out) {
    const std::size_t n = size_at(d.data(), path);
    const std::size_t m = item.elements.size();
    const std::size_t common = std::min(n, m);
    for (std::size_t i = 0; i < common; ++i) {
        if (!set_element_step(d, path, i, item.elements[i], out)) return false;
    }
    for (std::size_t i = n; i > m; --i) {
        if (!remove_element_step(d, path, i - 1, out)) return false;
    }
    for (std::size_t i = common; i < m; ++i) {
        if (!insert_element_step(d, path, i, item.elements[i], out)) return false;
    }
    return true;
}

bool set_step(Doc& d, const Path& table, std::string_view key, const Item& item, Outcome& out) {
    const Path full = with(table, Step::of(key));
    Value current{nullptr};
    bool root = false;
    if (!data_at(d.data(), full, &current, &root)) return insert_key_step(d, table, key, item, out);
    if (same(item, current) && !has_forms(item)) return true;
    return replace_step(d, full, item, out);
}

bool replace_step(Doc& d, const Path& path, const Item& item, Outcome& out) {
    Node node;
    if (!resolve(d, path, &node, out)) return false;
    const Tree& tree = d.tree();
    const bool kept = written_as_asked(tree, node, item);
    const bool verbatim = item.form & Form::Verbatim;
    if (node.kind == Node::Value) {
        const syntax::Value& v = tree.values[node.id];
        if (!kept && (item.form & (Form::Header | Form::TableArray | Form::Dotted))) return rewrite_step(d, path, item, out);
        if (kept && !verbatim) {
            if (item.kind == Item::Kind::Table && v.kind == ValueKind::InlineTable) return patch_table(d, path, item, out);
            if (item.kind == Item::Kind::Array && v.kind == ValueKind::Array) return patch_array(d, path, item, out);
            Value current{nullptr};
            bool root = false;
            if (data_at(d.data(), path, &current, &root) && same(item, current)) return true;
        }
        std::string text;
        if (same_kind(item, v.kind) && (item.form & (Form::Literal | Form::Multiline | Form::Verbatim)) == 0) {
            text = with_newline(respell(tree.at(v.span), item), tree.newline);
        } else if (!value_text(d, item, indentation(d.text(), line_start(d.text(), v.span.begin)), &text, out)) {
            return false;
        }
        return d.step({Patch{v.span.begin, v.span.end, std::move(text)}}, out);
    }
    if (node.kind == Node::Table && item.kind == Item::Kind::Table && !verbatim &&
        (kept || (item.form & (Form::Inline | Form::Header | Form::Dotted)) == 0)) {
        return patch_table(d, path, item, out);
    }
    if (node.kind == Node::TableArray && ((item.form & Form::TableArray) || (item.form == 0 && is_table_array(item)))) {
        return patch_array(d, path, item, out);
    }
    return rewrite_step(d, path, item, out);
}

// --- removing ------------------------------------------------------------------------

// One element of an array or member of an inline table, for removal.
struct Piece {
    std::size_t leading;  // start of its comment lines above, or its line's start, or its start
    std::size_t begin;    // the value (element) or key (member)
    std::size_t end;      // the value's end
    std::size_t comma;
    Span comment;
};

std::vector<Piece> array_pieces(const Tree& tree, const syntax::Value& array) {
    std::vector<Piece> pieces;
    for (std::uint32_t i = 0; i < array.count; ++i) {
        const syntax::Element& e = tree.element(array, i);
        const Span s = tree.values[e.value].span;
        pieces.push_back(Piece{e.leading, s.begin, s.end, e.comma, e.comment});
    }
    return pieces;
}

std::vector<Piece> member_pieces(const Tree& tree, const syntax::Value& table) {
    std::vector<Piece> pieces;
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const syntax::Entry& e = tree.entries[tree.member_of(table, i)];
        pieces.push_back(Piece{e.leading, e.key.span.begin, tree.values[e.value].span.end, e.comma, e.comment});
    }
    return pieces;
}

// The spans that removing piece `i` takes out: the piece, its own comments
// (after it on its line, the comment lines directly above it) and one comma
// (its own, or for the last piece the one before it), whole lines where the
// piece had lines of its own. No comment moves onto another piece.
void piece_removal(std::string_view text, const std::vector<Piece>& pieces, std::size_t i, std::vector<Span>& spans) {
    const Piece& p = pieces[i];
    const Piece* prev = i > 0 ? &pieces[i - 1] : nullptr;
    const Piece* next = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
    std::size_t end = p.end;
    if (p.comma != npos && !has_newline(text, p.end, p.comma)) end = p.comma + 1;
    if (!p.comment.empty()) end = std::max(end, p.comment.end);

    // Comma-first: the comma before the piece, on its line, leads it (and
    // the piece's own comma, if any, is on a later line).
    const bool comma_first = prev != nullptr && prev->comma != npos && !has_newline(text, prev->comma, p.begin) &&
                             (p.comma == npos || has_newline(text, p.end, p.comma)) &&
                             blank(text, line_start(text, prev->comma), prev->comma) &&
                             at_line_start(text, line_start(text, prev->comma));
    std::size_t start = comma_first ? line_start(text, prev->comma) : p.begin;
    const bool own_line = comma_first || (at_line_start(text, line_start(text, p.begin)) &&
                                          blank(text, line_start(text, p.begin), p.begin) &&
                                          (prev == nullptr || has_newline(text, prev->end, p.begin)));
    if (own_line && !comma_first) start = std::min(p.leading, line_start(text, p.begin));
    const std::size_t rest = rest_of_line(text, end);
    if (own_line && rest != npos) {
        spans.push_back(Span{start, rest});
    } else if (next != nullptr && !has_newline(text, end, next->begin)) {
        spans.push_back(Span{own_line ? start : p.begin, next->begin});
    } else {
        if (own_line && start < p.begin && !comma_first) {
            spans.push_back(Span{start, line_start(text, p.begin)});  // the comment lines above
            start = p.begin;
        }
        spans.push_back(Span{own_line ? start : p.begin, end});
    }
    // The piece's own comma on a later line (comma-first, the first piece;
    // for the others it becomes the previous piece's comma).
    if (p.comma != npos && end <= p.comma && !comma_first) {
        std::size_t after = p.comma + 1;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        spans.push_back(Span{p.comma, after});
    }
    // The last piece without a comma: the comma before it goes.
    if (p.comma == npos && prev != nullptr && prev->comma != npos && !comma_first) {
        if (!has_newline(text, prev->comma, p.begin)) {
            spans.push_back(Span{prev->comma, own_line ? prev->comma + 1 : p.begin});
        } else {
            spans.push_back(Span{prev->comma, prev->comma + 1});
        }
    }
}

// The spans under a table made by headers or dotted keys: its sections and
// the entries whose keys pass through it.
void table_removal(const Tree& tree, std::uint32_t t, std::vector<Span>& spans) {
    const syntax::Table& table = tree.tables[t];
    if (table.header != kNone) {
        const syntax::Section& s = tree.sections[table.header];
        spans.push_back(Span{s.leading, s.next});
    }
    for (std::uint32_t m = table.first_member; m != kNone; m = tree.members[m].next) {
        const syntax::Member& member = tree.members[m];
        if (member.kind == MemberKind::Value) {
            const syntax::Entry& e = tree.entries[member.id];
            if (e.section != kNone) spans.push_back(Span{e.leading, e.end});
        } else if (member.kind == MemberKind::Table) {
            table_removal(tree, member.id, spans);
        } else {
            for (std::uint32_t e : tree.table_arrays[member.id].elements) table_removal(tree, e, spans);
        }
    }
}

bool remove_step(Doc& d, const Path& path, Outcome& out) {
    if (path.empty()) return fail(out, Failure::Type, "the document's root cannot be removed");
    Node node;
    if (!resolve(d, path, &node, out)) return false;
    const Tree& tree = d.tree();
    const std::string_view text = d.text();
    std::vector<Span> spans;
    if (node.kind == Node::Value) {
        const syntax::Value& v = tree.values[node.id];
        if (v.array != kNone) {
            piece_removal(text, array_pieces(tree, tree.values[v.array]), v.index, spans);
        } else {
            const syntax::Entry& e = tree.entries[v.entry];
            if (e.section != kNone) {
                spans.push_back(Span{e.leading, e.end});
            } else {
                const syntax::Value& owner = tree.values[e.inline_table];
                std::size_t index = 0;
                while (tree.member_of(owner, static_cast<std::uint32_t>(index)) != v.entry) ++index;
                piece_removal(text, member_pieces(tree, owner), index, spans);
            }
        }
    } else if (node.kind == Node::Table) {
        const syntax::Table& t = tree.tables[node.id];
        if (in_value(tree, node.id) && t.form == TableForm::Dotted) {
            // A dotted key of an inline table: each member through it.
            std::vector<std::uint32_t> stack{node.id};
            while (!stack.empty()) {
                const std::uint32_t x = stack.back();
                stack.pop_back();
                for (std::uint32_t m = tree.tables[x].first_member; m != kNone; m = tree.members[m].next) {
                    const syntax::Member& member = tree.members[m];
                    if (member.kind == MemberKind::Table) {
                        stack.push_back(member.id);
                    } else if (member.kind == MemberKind::Value) {
                        const syntax::Entry& e = tree.entries[member.id];
                        const syntax::Value& owner = tree.values[e.inline_table];
                        std::size_t index = 0;
                        while (tree.member_of(owner, static_cast<std::uint32_t>(index)) != member.id) ++index;
                        piece_removal(text, member_pieces(tree, owner), index, spans);
                    }
                }
            }
        } else {
            table_removal(tree, node.id, spans);
        }
    } else {
        for (std::uint32_t e : tree.table_arrays[node.id].elements) table_removal(tree, e, spans);
    }
    std::vector<Patch> patches;
    add_removals(std::move(spans), patches);
    if (!d.step(std::move(patches), out)) return false;
    return restore_parents(d, Path(path.begin(), path.end() - 1), out);
}

// --- inserting -------------------------------------------------------------------------

// Whether a member is written in its table's own body (an entry, or a table
// made by dotted keys) rather than under headers of its own. In a table's
// text the body comes first, so its members come before the others.
bool body_member(const Tree& tree, const syntax::Member& m) {
    return m.kind == MemberKind::Value || (m.kind == MemberKind::Table && tree.tables[m.id].form == TableForm::Dotted);
}

std::vector<std::uint32_t> members_of(const Tree& tree, std::uint32_t t) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t m = tree.tables[t].first_member; m != kNone; m = tree.members[m].next) out.push_back(m);
    return out;
}

// The first and the last entry (text order) through a body member: the
// entry itself, or the dotted keys that make the table.
std::uint32_t first_entry_of(const Tree& tree, const syntax::Member& m) {
    return m.kind == MemberKind::Value ? m.id : tree.tables[m.id].first_entry;
}
std::uint32_t last_entry_of(const Tree& tree, const syntax::Member& m) {
    return m.kind == MemberKind::Value ? m.id : last_dotted(tree, m.id);
}

// The index among `members` of the one named `key`, or npos (Failure::Key).
std::size_t member_index(const Tree& tree, const std::vector<std::uint32_t>& members, std::string_view key,
                         Outcome& out) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (tree.members[members[i]].key == key) return i;
    }
    fail(out, Failure::Key, "no such key: " + std::string(key));
    return npos;
}

// The place that keeps the body members (or the others) of a table in
// order, when they are: the index of the first one after `key`; npos when
// they are not in order, or none comes after.
std::size_t sorted_index(const Tree& tree, const std::vector<std::uint32_t>& members, std::string_view key, bool body) {
    std::string_view previous;
    bool first = true;
    std::size_t found = npos;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const syntax::Member& m = tree.members[members[i]];
        if (body_member(tree, m) != body) continue;
        if (!first && m.key < previous) return npos;
        if (found == npos && m.key > key) found = i;
        previous = m.key;
        first = false;
    }
    return found;
}

// Whether the text holds a blank line right before `at` (a line start).
bool blank_line_before(std::string_view text, std::size_t at) {
    if (at < 2 || text[at - 1] != '\n') return false;
    const std::size_t start = line_start(text, at - 1);
    for (std::size_t i = start; i + 1 < at; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
    }
    return true;
}

// Whether the line at `at` is blank.
bool blank_line_at(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at < text.size() && (text[at] == '\n' || text[at] == '\r');
}

// The key parts of `entry` up to table `t`, as written, with a dot after.
std::string dotted_prefix(const Tree& tree, const syntax::Entry& entry, std::uint32_t t) {
    const std::uint32_t parts = parts_to(tree, entry, t);
    std::string prefix(tree.text.substr(entry.key.span.begin, tree.part(entry.key, parts - 1).span.end - entry.key.span.begin));
    prefix += '.';
    return prefix;
}

// The table at `path`, or kNone with the failure in `out`.
std::uint32_t table_at(Doc& d, const Path& path, Outcome& out) {
    Node node;
    if (!resolve(d, path, &node, out)) return kNone;
    const std::uint32_t t = d.tree().table_of(node);
    if (t == kNone) fail(out, Failure::Type, "the value is not a table");
    return t;
}

// Adds `key` to the table at `table_path`, at `place`. A place the text
// cannot give (a value after a table with a header of the same table) is a
// failure when `strict`, else the key goes where the policy puts it.
bool insert_key_step(Doc& d, const Path& table_path, std::string_view key, const Item& item, Place place, bool strict,
                     Outcome& out) {
    const std::uint32_t t = table_at(d, table_path, out);
    if (t == kNone) return false;
    const Tree& tree = d.tree();
    const std::string_view text = d.text();
    const std::string_view nl = tree.newline;
    const syntax::Table& table = tree.tables[t];
    const bool inside = in_value(tree, t);
    const bool asked_headers = item.form & (Form::Header | Form::TableArray);
    if (asked_headers && inside) {
        return fail(out, Failure::Value, (item.form & Form::Header)
                                             ? "a table under a [header] cannot be written inside an inline table"
                                             : "an array of tables under [[headers]] cannot be written inside an inline table");
    }
    const bool auto_table = item.form == 0 && item.kind == Item::Kind::Table;
    const bool auto_array = item.form == 0 && is_table_array(item);
    bool headers = false;
    if (!inside) {
        headers = asked_headers;
        if ((auto_table || auto_array) && wants_header(tree, t)) {
            bool held = auto_table;
            for (std::uint32_t m = table.first_member; m != kNone && !held; m = tree.members[m].next) {
                held = !body_member(tree, tree.members[m]);
            }
            headers = held;
        }
    }

    // Where among the members: the index of the one it goes before, or npos
    // for the policy's place.
    const std::vector<std::uint32_t> members = members_of(tree, t);
    std::size_t body_count = 0;
    while (body_count < members.size() && body_member(tree, tree.members[members[body_count]])) ++body_count;
    std::size_t index = npos;
    if (place.kind == Place::Before || place.kind == Place::After) {
        index = member_index(tree, members, place.key, out);
        if (index == npos) return false;
        if (place.kind == Place::After) ++index;
        // A table asking nothing that cannot have its header there is
        // written inline instead.
        if (headers && index < body_count && (auto_table || auto_array)) headers = false;
    } else if (place.kind == Place::Sorted) {
        index = sorted_index(tree, members, key, !headers);
    }
    if (index != npos) {
        const bool fits = headers ? index >= body_count : index <= body_count;
        if (!fits) {
            if (strict) {
                return fail(out, Failure::Value, headers ? "a table with a header cannot go before an entry of its table"
                                                         : "an entry cannot go after a table with a header of its table");
            }
            index = npos;
        } else if (index == (headers ? members.size() : body_count)) {
            index = npos;
        }
    }

    Writer w(&tree);
    std::vector<Patch> patches;
    if (inside) {
        std::string prefix;
        std::uint32_t anchor = kNone;  // the entry the new members go before (index) or after
        if (index != npos) anchor = first_entry_of(tree, tree.members[members[index]]);
        if (table.form == TableForm::Dotted) {
            if (anchor == kNone) anchor = last_dotted(tree, t);
            prefix = dotted_prefix(tree, tree.entries[anchor], t);
        }
        std::string entry;
        w.members(entry, prefix, key, item);
        if (!w.ok()) return fail(out, Failure::Value, w.error);
        entry = with_newline(std::move(entry), nl);
        if (index != npos) {
            const std::size_t at = tree.entries[anchor].key.span.begin;
            patches.push_back(Patch{at, at, entry + ", "});
        } else if (table.form == TableForm::Inline) {
            const syntax::Value& v = tree.values[table.value];
            if (v.count == 0) {
                patches.push_back(Patch{v.span.begin + 1, v.span.begin + 1, entry});
            } else {
                const syntax::Entry& last = tree.entries[tree.member_of(v, v.count - 1)];
                const std::size_t last_end = tree.values[last.value].span.end;
                if (last.comma != npos) {
                    patches.push_back(Patch{last.comma + 1, last.comma + 1, " " + entry + ","});
                } else {
                    patches.push_back(Patch{last_end, last_end, ", " + entry});
                }
            }
        } else {
            const std::size_t at = tree.values[tree.entries[anchor].value].span.end;
            patches.push_back(Patch{at, at, ", " + entry});
        }
        return d.step(std::move(patches), out);
    }

    if (headers) {
        // Under its own header(s): before the sections of the member asked,
        // or after the last section under the parent (or under the nearest
        // table above it that has sections), or at the end of the text.
        Path path = with(table_path, Step::of(key));
        std::string block;
        if (item.kind == Item::Kind::Table) {
            w.block(block, item, header_path(path), false);
        } else {
            bool first = true;
            for (const Item& e : item.elements) {
                if (!first) block += '\n';
                first = false;
                w.block(block, e, header_path(path), true);
            }
        }
        if (!w.ok()) return fail(out, Failure::Value, w.error);
        block = with_newline(std::move(block), nl);
        if (index != npos) {
            std::uint32_t first_section = kNone, last_section = kNone;
            const syntax::Member& m = tree.members[members[index]];
            if (m.kind == MemberKind::Table) {
                sections_under(tree, m.id, &first_section, &last_section);
            } else {
                for (std::uint32_t e : tree.table_arrays[m.id].elements) sections_under(tree, e, &first_section, &last_section);
            }
            const std::size_t at = tree.sections[first_section].leading;
            patches.push_back(Patch{at, at, block + std::string(nl)});
            return d.step(std::move(patches), out);
        }
        std::uint32_t first_section = kNone, last_section = kNone;
        for (std::uint32_t x = t; x != 0 && x != kNone && last_section == kNone; x = tree.tables[x].parent) {
            sections_under(tree, x, &first_section, &last_section);
        }
        const std::size_t at = last_section != kNone ? tree.sections[last_section].content_end : text.size();
        std::string before;
        if (at > 0 && !ends_with_newline(text, at)) before += nl;
        if (at > tree.body_start && !blank_line_before(text, at)) before += nl;
        // The block starts with a header and names every table down from
        // the root, so alone it reads as it does in place.
        std::vector<std::string_view> keys;
        for (const Step& step : path) {
            if (!step.is_index) keys.push_back(step.key);
        }
        if (block.empty() || block[0] != '[') keys.clear();
        return insert_lines(d, Patch{at, at, before + block}, keys, item, 0, out);
    }

    const std::uint32_t own = t == 0 ? 0 : table.header;
    if (own != kNone) {
        const syntax::Section& s = tree.sections[own];
        if (index != npos) {
            const syntax::Entry& e = tree.entries[first_entry_of(tree, tree.members[members[index]])];
            std::string lines;
            w.lines(lines, indentation(text, e.line_begin), std::string(), key, item);
            if (!w.ok()) return fail(out, Failure::Value, w.error);
            patches.push_back(Patch{e.leading, e.leading, with_newline(std::move(lines), nl)});
            return d.step(std::move(patches), out);
        }
        // After the section's content: its last entry and the comment lines
        // after it (on the root, the opening block), not the blank lines
        // before the next header. After free-standing comment lines, a blank
        // line, so that they do not become the new entry's.
        const syntax::Entry* last = s.count != 0 ? &tree.entries[tree.entry_of(s, s.count - 1)] : nullptr;
        const std::size_t anchor_end = last != nullptr ? last->end : (own == 0 ? tree.body_start : s.body);
        std::size_t at = std::max(anchor_end, s.content_end);
        if (own == 0) at = std::max(at, tree.opening.end);
        std::string lines;
        w.lines(lines, last != nullptr ? indentation(text, last->line_begin) : std::string_view(), std::string(), key, item);
        if (!w.ok()) return fail(out, Failure::Value, w.error);
        lines = with_newline(std::move(lines), nl);
        if (at > anchor_end) lines.insert(0, nl);
        if (at > 0 && !ends_with_newline(text, at)) lines.insert(0, nl);
        // The first entry of a root that has headers after it: a blank line
        // parts them.
        if (own == 0 && s.count == 0 && tree.sections.size() > 1 && !blank_line_at(text, at)) lines += nl;
        // The lines go at the end of the table's own section: alone, the key
        // is a key of the root, as many levels higher as the table is deep.
        const std::string_view keys[] = {key};
        return insert_lines(d, Patch{at, at, std::move(lines)}, keys, item, key_depth(table_path), out);
    } else if (table.form == TableForm::Dotted) {
        const std::uint32_t anchor =
            index != npos ? first_entry_of(tree, tree.members[members[index]]) : last_dotted(tree, t);
        const syntax::Entry& e = tree.entries[anchor];
        std::string lines;
        w.lines(lines, indentation(text, e.line_begin), dotted_prefix(tree, e, t), key, item);
        if (!w.ok()) return fail(out, Failure::Value, w.error);
        lines = with_newline(std::move(lines), nl);
        if (index != npos) {
            patches.push_back(Patch{e.leading, e.leading, std::move(lines)});
        } else {
            patches.push_back(after_line(text, nl, e.end, std::move(lines)));
        }
    } else {
        // Made only by its sub-tables' headers: a header of its own, right
        // before the first of them.
        std::uint32_t first_section = kNone, last_section = kNone;
        sections_under(tree, t, &first_section, &last_section);
        if (first_section == kNone) return fail(out, Failure::Type, "the table is not written where a key can be added");
        std::string block = "[" + header_path(table_path) + "]\n";
        w.lines(block, {}, std::string(), key, item);
        if (!w.ok()) return fail(out, Failure::Value, w.error);
        block += '\n';
        const std::size_t at = tree.sections[first_section].leading;
        patches.push_back(Patch{at, at, with_newline(std::move(block), nl)});
    }
    return d.step(std::move(patches), out);
}

// Whether piece `i` has a line of its own: it starts its line, and after
// it (its comma, its comment) the line ends.
bool piece_own_line(std::string_view text, const std::vector<Piece>& pieces, std::size_t i) {
    const Piece& p = pieces[i];
    const std::size_t start = line_start(text, p.begin);
    if (!at_line_start(text, start) || !blank(text, start, p.begin)) return false;
    if (i > 0 && !has_newline(text, pieces[i - 1].end, p.begin)) return false;
    if (p.comma != npos && has_newline(text, p.end, p.comma)) return false;  // its comma on a later line
    std::size_t after = p.comment.empty() ? (p.comma != npos ? p.comma + 1 : p.end) : std::max(p.comment.end, p.end);
    const std::size_t rest = rest_of_line(text, after);
    return rest != npos && ends_with_newline(text, rest);
}

// A new element of a written array.
void array_insertion(std::string_view text, std::string_view nl, const Tree& tree, const syntax::Value& a,
                     std::size_t index, const std::string& value, std::vector<Patch>& patches) {
    if (a.count == 0) {
        const std::size_t open = a.span.begin + 1;
        if (!has_newline(text, open, a.span.end - 1)) {
            patches.push_back(Patch{open, open, value});
            return;
        }
        // An empty multi-line array: on a line of its own, one step in,
        // after the opening line (and any comment on it).
        const std::size_t at = line_end(text, open);
        std::string line(indentation(text, line_start(text, a.span.begin)));
        line += "    " + value + ",";
        line += nl;
        patches.push_back(Patch{at, at, std::move(line)});
        return;
    }
    const std::vector<Piece> pieces = array_pieces(tree, a);
    auto own_line = [&](std::size_t i) { return piece_own_line(text, pieces, i); };
    const bool comma_first = pieces.size() >= 2 && pieces[0].comma != npos && has_newline(text, pieces[0].end, pieces[0].comma);
    const std::size_t ref = index < pieces.size() ? index : pieces.size() - 1;
    const Piece& r = pieces[ref];
    if (comma_first) {
        if (index < pieces.size()) {
            patches.push_back(Patch{r.begin, r.begin, value + ", "});
        } else {
            const std::size_t after = r.comment.empty() ? r.end : r.comment.end;
            std::string line(nl);
            line.append(indentation(text, line_start(text, r.begin)));
            line += ", " + value;
            patches.push_back(Patch{after, after, std::move(line)});
        }
        return;
    }
    if (own_line(ref)) {
        const std::string indent(indentation(text, line_start(text, r.begin)));
        if (index < pieces.size()) {
            const std::size_t at = std::min(r.leading, line_start(text, r.begin));
            patches.push_back(Patch{at, at, indent + value + "," + std::string(nl)});
        } else {
            const bool trailing = r.comma != npos;
            if (!trailing) patches.push_back(Patch{r.end, r.end, ","});
            const std::size_t after = r.comment.empty() ? (trailing ? r.comma + 1 : r.end) : r.comment.end;
            const std::size_t at = rest_of_line(text, after);
            patches.push_back(Patch{at, at, indent + value + (trailing ? "," : "") + std::string(nl)});
        }
        return;
    }
    if (index < pieces.size()) {
        patches.push_back(Patch{r.begin, r.begin, value + ", "});
    } else if (r.comma != npos) {
        patches.push_back(Patch{r.comma + 1, r.comma + 1, " " + value + ","});
    } else {
        patches.push_back(Patch{r.end, r.end, ", " + value});
    }
}

bool set_multiline_step(Doc& d, const Path& array, bool multiline, Outcome& out);

// The characters of the line that `pos` is on, line ending excluded.
std::size_t line_width(std::string_view text, std::size_t pos) {
    const std::size_t begin = line_start(text, pos);
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin && text[end - 1] == '\r') --end;
    std::size_t chars = 0;
    for (std::size_t i = begin; i < end; ++i) chars += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return chars;
}

// An element of an array of tables is a table under its [[header]].
bool table_element_form(const Item& item, Outcome& out) {
    if (item.form & (Form::Inline | Form::Dotted | Form::Verbatim)) {
        return fail(out, Failure::Value, "an element of an array of tables is a table under its [[header]]");
    }
    return true;
}

bool insert_element_step(Doc& d, const Path& array, std::size_t index, const Item& item, Outcome& out) {
    Node node;
    if (!resolve(d, array, &node, out)) return false;
    const Tree& tree = d.tree();
    const std::string_view text = d.text();
    if (node.kind == Node::Value && tree.values[node.id].kind == ValueKind::Array) {
        const syntax::Value& a = tree.values[node.id];
        const std::size_t ref = a.count == 0 ? a.span.begin
                                             : tree.values[tree.element(a, std::min<std::size_t>(index, a.count - 1)).value].span.begin;
        std::string value;
        if (!value_text(d, item, indentation(text, line_start(text, ref)), &value, out)) return false;
        const bool one_line = !has_newline(text, a.span.begin, a.span.end);
        std::vector<Patch> patches;
        array_insertion(text, tree.newline, tree, a, index, value, patches);
        if (!d.step(std::move(patches), out)) return false;
        // Past the document's width, a one-line array takes a line per element.
        if (one_line && d.width() != 0) {
            Node again;
            if (!resolve(d, array, &again, out)) return false;
            const Span span = d.tree().values[again.id].span;
            if (!has_newline(d.text(), span.begin, span.end) && line_width(d.text(), span.begin) > d.width()) {
                return set_multiline_step(d, array, true, out);
            }
        }
        return true;
    }
    if (node.kind != Node::TableArray) return fail(out, Failure::Type, "the value is not an array");
    const syntax::TableArray& a = tree.table_arrays[node.id];
    if (item.kind != Item::Kind::Table) {
        Value v{nullptr};
        bool root = false;
        data_at(d.data(), array, &v, &root);
        Item whole = item_of(v);
        whole.elements.insert(whole.elements.begin() + static_cast<std::ptrdiff_t>(index), item);
        return rewrite_step(d, array, whole, out);
    }
    if (!table_element_form(item, out)) return false;
    std::string block;
    Writer w(&tree);
    w.block(block, item, header_path(array), true);
    if (!w.ok()) return fail(out, Failure::Value, w.error);
    block = with_newline(std::move(block), tree.newline);
    std::uint32_t first = kNone, last = kNone;
    if (index < a.elements.size()) {
        sections_under(tree, a.elements[index], &first, &last);
        const std::size_t at = tree.sections[first].leading;
        return d.step({Patch{at, at, block + std::string(tree.newline)}}, out);
    }
    sections_under(tree, a.elements.back(), &first, &last);
    const std::size_t at = tree.sections[last].content_end;
    std::string before;
    if (!ends_with_newline(text, at)) before += tree.newline;
    before += tree.newline;
    return d.step({Patch{at, at, before + block}}, out);
}

bool set_element_step(Doc& d, const Path& array, std::size_t index, const Item& item, Outcome& out) {
    const Path path = with(array, Step::at(index));
    Value current{nullptr};
    bool root = false;
    if (!data_at(d.data(), path, &current, &root)) return fail(out, Failure::Index, "array index out of range");
    if (same(item, current) && !has_forms(item)) return true;
    Node node;
    if (!resolve(d, array, &node, out)) return false;
    if (node.kind == Node::Value) return replace_step(d, path, item, out);
    if (item.kind == Item::Kind::Table) return table_element_form(item, out) && patch_table(d, path, item, out);
    Value whole{nullptr};
    data_at(d.data(), array, &whole, &root);
    Item all = item_of(whole);
    all.elements[index] = item;
    return rewrite_step(d, array, all, out);
}

bool remove_element_step(Doc& d, const Path& array, std::size_t index, Outcome& out) {
    Node node;
    if (!resolve(d, array, &node, out)) return false;
    if (node.kind == Node::TableArray && d.tree().table_arrays[node.id].elements.size() == 1) {
        Item empty;
        empty.kind = Item::Kind::Array;
        return rewrite_step(d, array, empty, out);
    }
    return remove_step(d, with(array, Step::at(index)), out);
}

// --- array layout ----------------------------------------------------------------------------

// The one-line text of a written array: its elements joined by ", ", arrays
// inside it made one-line too. False (Failure::Value) when a comment stands
// between its elements, which one line cannot keep.
bool one_line_text(const Tree& tree, const syntax::Value& a, std::string& out, Outcome& why) {
    const std::string_view text = tree.text;
    std::size_t gap = a.span.begin + 1;
    out += '[';
    for (std::uint32_t i = 0; i < a.count; ++i) {
        const syntax::Value& e = tree.values[tree.element(a, i).value];
        if (text.substr(gap, e.span.begin - gap).find('#') != std::string_view::npos) {
            return fail(why, Failure::Value, "the array holds comments, which a one-line array cannot keep");
        }
        if (i != 0) out += ", ";
        if (e.kind == ValueKind::Array && has_newline(text, e.span.begin, e.span.end)) {
            if (!one_line_text(tree, e, out, why)) return false;
        } else {
            out += tree.at(e.span);
        }
        gap = e.span.end;
    }
    if (text.substr(gap, a.span.end - gap).find('#') != std::string_view::npos) {
        return fail(why, Failure::Value, "the array holds comments, which a one-line array cannot keep");
    }
    out += ']';
    return true;
}

bool set_multiline_step(Doc& d, const Path& array, bool multiline, Outcome& out) {
    Node node;
    if (!resolve(d, array, &node, out)) return false;
    const Tree& tree = d.tree();
    if (node.kind == Node::TableArray) {
        if (multiline) return true;
        return fail(out, Failure::Type, "an array of tables is written under [[headers]]; write it inline to have it on one line");
    }
    if (node.kind != Node::Value || tree.values[node.id].kind != ValueKind::Array) {
        return fail(out, Failure::Type, "the value is not an array");
    }
    const syntax::Value& a = tree.values[node.id];
    const std::string_view text = d.text();
    if (a.count == 0 || has_newline(text, a.span.begin, a.span.end) == multiline) return true;
    std::string written;
    if (multiline) {
        // Each element on a line of its own, one step in from the line of
        // the `[`, as the document's other multi-line arrays are.
        const Style style = style_of(tree);
        const std::string base(indentation(text, line_start(text, a.span.begin)));
        written = "[\n";
        for (std::uint32_t i = 0; i < a.count; ++i) {
            written += base;
            written += style.indent;
            written += tree.at(tree.values[tree.element(a, i).value].span);
            if (i + 1 < a.count || style.trailing_comma) written += ',';
            written += '\n';
        }
        written += base;
        written += ']';
        written = with_newline(std::move(written), tree.newline);
    } else if (!one_line_text(tree, a, written, out)) {
        return false;
    }
    return d.step({Patch{a.span.begin, a.span.end, std::move(written)}}, out);
}

// --- order ---------------------------------------------------------------------------------

// Text to put somewhere else, ending with a line ending.
std::string as_lines(std::string_view text, Span span, std::string_view nl) {
    std::string out(text.substr(span.begin, span.size()));
    if (out.empty() || out.back() != '\n') out += nl;
    return out;
}

// The line ending at the end of `lines` taken off (its own, "\n" or
// "\r\n", which may not be the document's in a text that mixes them).
void drop_line_end(std::string& lines) {
    if (!lines.empty() && lines.back() == '\n') lines.pop_back();
    if (!lines.empty() && lines.back() == '\r') lines.pop_back();
}

// The range of text of the sections under a header member (a sub-table
// with its sub-tables, or every element of an array of tables): from the
// first one's comment lines to the last one's content.
Span header_range(const Tree& tree, const syntax::Member& m) {
    std::uint32_t first = kNone, last = kNone;
    if (m.kind == MemberKind::Table) {
        sections_under(tree, m.id, &first, &last);
    } else {
        for (std::uint32_t e : tree.table_arrays[m.id].elements) sections_under(tree, e, &first, &last);
    }
    if (first == kNone) return Span{npos, npos};
    return Span{tree.sections[first].leading, std::max(tree.sections[last].content_end, tree.sections[last].span.end)};
}

// The slots of pieces laid out again: slot i (in text order) gets the text
// of piece order[i] with its own comments (the lines directly above it and
// the comment after it); commas, blank lines and free comment lines stay.
void reorder_pieces(std::string_view text, const std::vector<Piece>& pieces, const std::vector<std::size_t>& order,
                    std::vector<Patch>& patches) {
    auto above = [&](const Piece& p) {
        const std::size_t line = line_start(text, p.begin);
        return p.leading < line ? Span{p.leading, line} : Span{line, line};
    };
    // Where the text after a piece starts: after its comma on its line, or
    // after its value.
    auto after_piece = [&](const Piece& p) {
        return p.comma != npos && !has_newline(text, p.end, p.comma) ? p.comma + 1 : p.end;
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t o = order[i];
        if (o == i) continue;
        const Piece& slot = pieces[i];
        const Piece& from = pieces[o];
        patches.push_back(Patch{slot.begin, slot.end, std::string(text.substr(from.begin, from.end - from.begin))});
        const Span a = above(slot), b = above(from);
        if (!a.empty() || !b.empty()) patches.push_back(Patch{a.begin, a.end, std::string(text.substr(b.begin, b.size()))});
        // The comment after it, with the blanks before it as written.
        if (!slot.comment.empty() || !from.comment.empty()) {
            const std::size_t at = after_piece(slot);
            const std::size_t end = slot.comment.empty() ? at : slot.comment.end;
            std::string comment;
            if (!from.comment.empty()) {
                const std::size_t gap = after_piece(from);
                comment = gap <= from.comment.begin && blank(text, gap, from.comment.begin)
                              ? std::string(text.substr(gap, from.comment.end - gap))
                              : " " + std::string(text.substr(from.comment.begin, from.comment.size()));
            }
            if (at <= end && (slot.comment.empty() || blank(text, at, slot.comment.begin))) {
                patches.push_back(Patch{at, end, std::move(comment)});
            } else {
                patches.push_back(Patch{slot.comment.begin, slot.comment.end, std::move(comment)});
            }
        }
    }
}

// Whether pieces carry comments, and whether each has a line of its own.
bool pieces_commented(const std::vector<Piece>& pieces, std::string_view text) {
    for (const Piece& p : pieces) {
        if (!p.comment.empty() || p.leading < line_start(text, p.begin)) return true;
    }
    return false;
}
bool pieces_on_own_lines(const std::vector<Piece>& pieces, std::string_view text) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!piece_own_line(text, pieces, i)) return false;
    }
    return true;
}

// Sections laid out again: slot i (the i-th range in text order) gets the
// text of range order[i]. False (Failure::Value) when ranges overlap.
bool reorder_ranges(std::string_view text, std::string_view nl, const std::vector<Span>& ranges,
                    const std::vector<std::size_t>& order, std::vector<Patch>& patches, Outcome& out) {
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) {
            return fail(out, Failure::Value, "the tables are written in between one another; they cannot be reordered whole");
        }
    }
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (order[i] == i) continue;
        std::string chunk = as_lines(text, ranges[order[i]], nl);
        if (ranges[i].end == text.size() && !ends_with_newline(text, ranges[i].end)) drop_line_end(chunk);
        patches.push_back(Patch{ranges[i].begin, ranges[i].end, std::move(chunk)});
    }
    return true;
}

// The order that sorts `keys` by rank (stable), as old indexes.
std::vector<std::size_t> ranked(const std::vector<std::size_t>& ranks) {
    std::vector<std::size_t> order(ranks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    return order;
}

bool reorder_step(Doc& d, const Path& array, const std::vector<std::size_t>& order, Outcome& out) {
    Node node;
    if (!resolve(d, array, &node, out)) return false;
    if (node.kind == Node::Value && d.tree().values[node.id].kind == ValueKind::Array) {
        std::vector<Piece> pieces = array_pieces(d.tree(), d.tree().values[node.id]);
        // Comments travel with their elements only between lines of their own.
        if (pieces_commented(pieces, d.text()) && !pieces_on_own_lines(pieces, d.text())) {
            if (!set_multiline_step(d, array, true, out) || !resolve(d, array, &node, out)) return false;
            pieces = array_pieces(d.tree(), d.tree().values[node.id]);
            if (!pieces_on_own_lines(pieces, d.text())) {
                return fail(out, Failure::Value, "the elements' comments cannot move with them in this layout");
            }
        }
        std::vector<Patch> patches;
        reorder_pieces(d.text(), pieces, order, patches);
        return d.step(std::move(patches), out);
    }
    if (node.kind != Node::TableArray) return fail(out, Failure::Type, "the value is not an array");
    const Tree& tree = d.tree();
    std::vector<Span> ranges;
    for (std::uint32_t e : tree.table_arrays[node.id].elements) {
        std::uint32_t first = kNone, last = kNone;
        sections_under(tree, e, &first, &last);
        ranges.push_back(Span{tree.sections[first].leading,
                              std::max(tree.sections[last].content_end, tree.sections[last].span.end)});
    }
    std::vector<Patch> patches;
    if (!reorder_ranges(d.text(), tree.newline, ranges, order, patches, out)) return false;
    return d.step(std::move(patches), out);
}

// The entries that write a body member: the entry itself, or every entry
// whose dotted key passes through the table.
void entries_through(const Tree& tree, const syntax::Member& m, std::vector<std::uint32_t>& out) {
    if (m.kind == MemberKind::Value) {
        out.push_back(m.id);
        return;
    }
    for (std::uint32_t n = tree.tables[m.id].first_member; n != kNone; n = tree.members[n].next) {
        const syntax::Member& inner = tree.members[n];
        if (inner.kind == MemberKind::Value ||
            (inner.kind == MemberKind::Table && tree.tables[inner.id].form == TableForm::Dotted)) {
            entries_through(tree, inner, out);
        }
    }
}

// The keys of a table put in the order of `order`: its body entries among
// themselves, its tables with headers among themselves.
bool sort_step(Doc& d, const Path& table_path, const std::vector<std::string>& order, Outcome& out) {
    const std::uint32_t t = table_at(d, table_path, out);
    if (t == kNone) return false;
    const Tree& tree = d.tree();
    const std::string_view text = d.text();
    auto rank = [&](std::string_view key) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i] == key) return i;
        }
        return order.size();
    };
    const std::vector<std::uint32_t> members = members_of(tree, t);
    std::vector<Patch> patches;

    // The entries: each top-level (or inline) entry through a body member,
    // in text order, ranked by the member it makes.
    std::vector<std::uint32_t> entries;
    std::vector<std::size_t> entry_ranks;
    for (std::uint32_t m : members) {
        const syntax::Member& member = tree.members[m];
        if (!body_member(tree, member)) continue;
        entries_through(tree, member, entries);
    }
    std::sort(entries.begin(), entries.end(), [&](std::uint32_t a, std::uint32_t b) {
        return tree.entries[a].key.span.begin < tree.entries[b].key.span.begin;
    });
    for (std::uint32_t e : entries) {
        // The member of t the entry makes: its key's part under t.
        const syntax::Entry& entry = tree.entries[e];
        const std::uint32_t depth = entry.table == t ? 0 : parts_to(tree, entry, t);
        entry_ranks.push_back(rank(tree.part(entry.key, depth).name));
    }
    const std::vector<std::size_t> entry_order = ranked(entry_ranks);
    if (in_value(tree, t)) {
        std::vector<Piece> pieces;
        for (std::uint32_t e : entries) {
            const syntax::Entry& x = tree.entries[e];
            pieces.push_back(Piece{x.leading, x.key.span.begin, tree.values[x.value].span.end, x.comma, x.comment});
        }
        if (pieces_commented(pieces, text) && !pieces_on_own_lines(pieces, text)) {
            return fail(out, Failure::Value, "the members' comments cannot move with them in this layout");
        }
        reorder_pieces(text, pieces, entry_order, patches);
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entry_order[i] == i) continue;
            const syntax::Entry& slot = tree.entries[entries[i]];
            const syntax::Entry& from = tree.entries[entries[entry_order[i]]];
            std::string chunk = as_lines(text, Span{from.leading, from.end}, tree.newline);
            if (!ends_with_newline(text, slot.end)) drop_line_end(chunk);
            patches.push_back(Patch{slot.leading, slot.end, std::move(chunk)});
        }
    }

    // The tables with headers: each with its sections, as a whole.
    std::vector<Span> ranges;
    std::vector<std::size_t> ranks;
    for (std::uint32_t m : members) {
        const syntax::Member& member = tree.members[m];
        if (body_member(tree, member)) continue;
        const Span r = header_range(tree, member);
        if (r.begin == npos) continue;
        ranges.push_back(r);
        ranks.push_back(rank(member.key));
    }
    std::vector<std::size_t> by_text(ranges.size());
    for (std::size_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
    std::sort(by_text.begin(), by_text.end(), [&](std::size_t a, std::size_t b) { return ranges[a].begin < ranges[b].begin; });
    std::vector<Span> slots;
    std::vector<std::size_t> slot_ranks;
    for (std::size_t i : by_text) {
        slots.push_back(ranges[i]);
        slot_ranks.push_back(ranks[i]);
    }
    if (!reorder_ranges(text, tree.newline, slots, ranked(slot_ranks), patches, out)) return false;
    if (patches.empty()) return true;
    return d.step(std::move(patches), out);
}

bool move_step(Doc& d, const Path& table_path, std::string_view key, Place place, Outcome& out) {
    const std::uint32_t t = table_at(d, table_path, out);
    if (t == kNone) return false;
    const Tree& tree = d.tree();
    const std::string_view text = d.text();
    const std::string_view nl = tree.newline;
    std::vector<std::uint32_t> members = members_of(tree, t);
    const std::size_t at = member_index(tree, members, key, out);
    if (at == npos) return false;
    const syntax::Member& m = tree.members[members[at]];
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(at));
    if (place.key == key) return true;
    std::size_t index = member_index(tree, members, place.key, out);
    if (index == npos) return false;
    if (place.kind == Place::After) ++index;
    std::size_t body_count = 0;
    while (body_count < members.size() && body_member(tree, tree.members[members[body_count]])) ++body_count;
    const bool body = body_member(tree, m);
    if (body ? index > body_count : index < body_count) {
        return fail(out, Failure::Value, body ? "an entry cannot go after a table with a header of its table"
                                              : "a table with a header cannot go before an entry of its table");
    }
    // The only one of its kind has nowhere else to go.
    if (body ? body_count == 0 : body_count == members.size()) return true;
    std::vector<Span> spans;
    std::vector<Patch> patches;
    if (body) {
        std::vector<std::uint32_t> moved;
        entries_through(tree, m, moved);
        std::sort(moved.begin(), moved.end(), [&](std::uint32_t a, std::uint32_t b) {
            return tree.entries[a].key.span.begin < tree.entries[b].key.span.begin;
        });
        const bool inside = in_value(tree, t);
        std::string chunk;
        for (std::uint32_t e : moved) {
            const syntax::Entry& x = tree.entries[e];
            if (inside) {
                const syntax::Value& owner = tree.values[x.inline_table];
                std::size_t i = 0;
                while (tree.member_of(owner, static_cast<std::uint32_t>(i)) != e) ++i;
                piece_removal(text, member_pieces(tree, owner), i, spans);
                if (!chunk.empty()) chunk += ", ";
                chunk.append(text.substr(x.key.span.begin, tree.values[x.value].span.end - x.key.span.begin));
            } else {
                spans.push_back(Span{x.leading, x.end});
                chunk += as_lines(text, Span{x.leading, x.end}, nl);
            }
        }
        if (index < body_count) {
            const syntax::Entry& next = tree.entries[first_entry_of(tree, tree.members[members[index]])];
            const std::size_t where = inside ? next.key.span.begin : next.leading;
            patches.push_back(Patch{where, where, inside ? chunk + ", " : chunk});
        } else {
            const syntax::Entry& last = tree.entries[last_entry_of(tree, tree.members[members[body_count - 1]])];
            if (inside) {
                const std::size_t end = tree.values[last.value].span.end;
                patches.push_back(Patch{end, end, ", " + chunk});
            } else {
                patches.push_back(after_line(text, nl, last.end, chunk));
            }
        }
    } else {
        // A table with headers: its sections, as a whole, with the blank
        // lines after them (before them, when they end the text).
        const Span range = header_range(tree, m);
        std::uint32_t first = kNone, last = kNone;
        if (m.kind == MemberKind::Table) {
            sections_under(tree, m.id, &first, &last);
        } else {
            for (std::uint32_t e : tree.table_arrays[m.id].elements) sections_under(tree, e, &first, &last);
        }
        std::size_t cut = range.begin;
        const std::size_t cut_end = tree.sections[last].next;
        if (cut_end == text.size() && first > 0) cut = std::min(cut, tree.sections[first - 1].content_end);
        spans.push_back(Span{cut, cut_end});
        const std::string chunk = as_lines(text, range, nl);
        if (index < members.size()) {
            const Span next = header_range(tree, tree.members[members[index]]);
            patches.push_back(Patch{next.begin, next.begin, chunk + std::string(nl)});
        } else {
            const std::size_t end = header_range(tree, tree.members[members.back()]).end;
            std::string before;
            if (!ends_with_newline(text, end)) before += nl;
            before += nl;
            patches.push_back(Patch{end, end, before + chunk});
        }
    }
    add_removals(std::move(spans), patches);
    return d.step(std::move(patches), out);
}

// --- outcomes ----------------------------------------------------------------------------

Outcome finish(Doc& d, Outcome&& out) {
    std::unique_ptr<Made> made = d.release();
    if (!made) {
        out.changed = false;
        return std::move(out);
    }
    out.changed = true;
    out.checked_alone = made->checked_alone;
    out.text = std::move(made->text);  // a heap buffer: its bytes stay where the data tree views them
    out.parsed = std::move(made->parsed);
    return std::move(out);
}

Outcome unreadable(Outcome&& out) {
    out.failure = Failure::Unwritable;
    out.message = "does not read back as written in TOML";
    return std::move(out);
}

}  // namespace

// --- public operations ---------------------------------------------------------------

namespace {

Item item_of_table(Table t) {
    Item item;
    item.kind = Item::Kind::Table;
    for (auto entry : t) item.members.push_back(Member{std::string(entry.key.text), item_of(entry.value)});
    return item;
}

// Whether the forms the item asks for fit it (Failure::Type otherwise).
bool forms_checked(const Item& item, Outcome& out) {
    std::string why;
    if (item.form == 0 && item.elements.empty() && item.members.empty()) return true;
    if (!forms_fit(item, &why)) return fail(out, Failure::Type, std::move(why));
    return true;
}

// The index of `key` among the keys of the table at `table`, or npos.
std::size_t key_index(const Document& data, const Path& table, std::string_view key) {
    Value v{nullptr};
    bool root = false;
    if (!data_at(data, table, &v, &root)) return npos;
    Table t = root ? data.root() : v.table();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].key.text == key) return i;
    }
    return npos;
}

// Whether `key` stands right where `place` asks, among the keys of the
// table at `table`.
bool placed(const Document& data, const Path& table, std::string_view key, Place place) {
    if (place.kind != Place::Before && place.kind != Place::After) return true;
    const std::size_t a = key_index(data, table, key), b = key_index(data, table, place.key);
    if (a == npos || b == npos) return false;
    return place.key == key || (place.kind == Place::Before ? a + 1 == b : a == b + 1);
}

// The failure of a key the text cannot put where it was asked (a table's
// entries stand under its header, which may come after a sub-table's).
Outcome misplaced(std::string_view key, Place place) {
    Outcome out;
    fail(out, Failure::Value,
         "the text cannot put " + std::string(key) + (place.kind == Place::Before ? " before " : " after ") +
             std::string(place.key) + ": a table's entries stand under its header, its sub-tables under theirs");
    return out;
}

}  // namespace

Outcome set(const Source& doc, const Path& table, std::string_view key, const Item& value, Place place) {
    Outcome out;
    if (!forms_checked(value, out)) return out;
    Doc d(doc);
    const std::size_t before = size_at(doc.data, table);
    const bool existed = exists(doc.data, with(table, Step::of(key)));
    // The insertion is the only step; at a place next to another key, its
    // place is checked on the whole new text.
    if (!existed && place.kind != Place::Before && place.kind != Place::After) d.only_step_next();
    if (existed || place.kind == Place::End) {
        if (!set_step(d, table, key, value, out)) return out;
        if (existed && (place.kind == Place::Before || place.kind == Place::After) &&
            !move_step(d, table, key, place, out)) {
            return out;
        }
    } else if (!insert_key_step(d, table, key, value, place, true, out)) {
        return out;
    }
    out = finish(d, std::move(out));
    if (!out.changed) return placed(doc.data, table, key, place) ? std::move(out) : misplaced(key, place);
    if (out.checked_alone) return out;
    const Document& after = out.parsed.document();
    Value written{nullptr};
    bool root = false;
    if (!data_at(after, with(table, Step::of(key)), &written, &root) || !same(value, written) ||
        size_at(after, table) != before + (existed ? 0 : 1)) {
        return unreadable(std::move(out));
    }
    return placed(after, table, key, place) ? std::move(out) : misplaced(key, place);
}

Outcome move(const Source& doc, const Path& table, std::string_view key, Place place) {
    Outcome out;
    Doc d(doc);
    if (!move_step(d, table, key, place, out)) return out;
    out = finish(d, std::move(out));
    if (!out.changed) return placed(doc.data, table, key, place) ? std::move(out) : misplaced(key, place);
    Value was{nullptr}, now{nullptr};
    bool root = false;
    if (!data_at(doc.data, table, &was, &root) || !data_at(out.parsed.document(), table, &now, &root) ||
        !(root ? same(item_of_table(doc.data.root()), out.parsed.document().root()) : same(was, now))) {
        return unreadable(std::move(out));
    }
    return placed(out.parsed.document(), table, key, place) ? std::move(out) : misplaced(key, place);
}

Outcome sort(const Source& doc, const Path& table, const std::vector<std::string>& order) {
    Outcome out;
    Doc d(doc);
    if (!sort_step(d, table, order, out)) return out;
    out = finish(d, std::move(out));
    if (!out.changed) return out;
    // The same data, and the keys in the order asked, entries first.
    const Document& after = out.parsed.document();
    Value was{nullptr}, now{nullptr};
    bool root = false;
    data_at(doc.data, table, &was, &root);
    data_at(after, table, &now, &root);
    Table a = root ? doc.data.root() : was.table();
    Table b = root ? after.root() : now.table();
    if (!same(item_of_table(a), b)) return unreadable(std::move(out));
    // The keys in the order asked, entries among entries and tables with
    // headers among themselves. (A sub-table's header may stand above the
    // table's own header, so the data can list it before the entries.)
    Node node;
    doc.tree.resolve(table, &node);
    const std::uint32_t t = doc.tree.table_of(node);
    std::vector<std::pair<std::size_t, std::string_view>> body, headers;
    for (std::uint32_t m : members_of(doc.tree, t)) {
        const syntax::Member& member = doc.tree.members[m];
        const std::size_t r = static_cast<std::size_t>(std::find(order.begin(), order.end(), member.key) - order.begin());
        (body_member(doc.tree, member) ? body : headers).emplace_back(r, member.key);
    }
    auto by_rank = [](const auto& x, const auto& y) { return x.first < y.first; };
    std::stable_sort(body.begin(), body.end(), by_rank);
    std::stable_sort(headers.begin(), headers.end(), by_rank);
    if (body.size() + headers.size() != b.size()) return unreadable(std::move(out));
    std::size_t next_body = 0, next_header = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::string_view key = b[i].key.text;
        if (next_body < body.size() && body[next_body].second == key) {
            ++next_body;
        } else if (next_header < headers.size() && headers[next_header].second == key) {
            ++next_header;
        } else {
            return unreadable(std::move(out));
        }
    }
    return out;
}

Outcome reorder(const Source& doc, const Path& array, const std::vector<std::size_t>& order) {
    Outcome out;
    const std::size_t n = size_at(doc.data, array);
    Value was{nullptr};
    bool root = false;
    if (n == npos || !data_at(doc.data, array, &was, &root) || root || was.type() != Type::Array) {
        fail(out, Failure::Type, "the value is not an array");
        return out;
    }
    std::vector<bool> seen(n, false);
    if (order.size() != n) {
        fail(out, Failure::Value, "the order must name each element once");
        return out;
    }
    for (std::size_t i : order) {
        if (i >= n || seen[i]) {
            fail(out, Failure::Value, "the order must name each element once");
            return out;
        }
        seen[i] = true;
    }
    Doc d(doc);
    if (!reorder_step(d, array, order, out)) return out;
    out = finish(d, std::move(out));
    if (!out.changed) return out;
    Item expected;
    expected.kind = Item::Kind::Array;
    for (std::size_t i : order) expected.elements.push_back(item_of(was.array()[i]));
    Value now{nullptr};
    if (!data_at(out.parsed.document(), array, &now, &root) || !same(expected, now)) return unreadable(std::move(out));
    return out;
}

bool is_multiline(const Source& doc, const Path& array, bool* out, Outcome* why) {
    Node node;
    if (!doc.tree.resolve(array, &node)) {
        fail(*why, Failure::Key, "no value at this path");
        return false;
    }
    if (node.kind == Node::TableArray) {
        *out = true;
        return true;
    }
    if (node.kind != Node::Value || doc.tree.values[node.id].kind != ValueKind::Array) {
        fail(*why, Failure::Type, "the value is not an array");
        return false;
    }
    const Span span = doc.tree.values[node.id].span;
    *out = has_newline(doc.text, span.begin, span.end);
    return true;
}

Outcome set_multiline(const Source& doc, const Path& array, bool multiline) {
    Outcome out;
    Doc d(doc);
    if (!set_multiline_step(d, array, multiline, out)) return out;
    out = finish(d, std::move(out));
    if (!out.changed) return out;
    Value was{nullptr}, now{nullptr};
    bool root = false;
    if (!data_at(doc.data, array, &was, &root) || !data_at(out.parsed.document(), array, &now, &root) || !same(was, now)) {
        return unreadable(std::move(out));
    }
    return out;
}

Outcome set_element(const Source& doc, const Path& array, std::size_t index, const Item& value) {
    Outcome out;
    if (!forms_checked(value, out)) return out;
    Doc d(doc);
    const std::size_t before = size_at(doc.data, array);
    if (!set_element_step(d, array, index, value, out)) return out;
    out = finish(d, std::move(out));
    if (!out.changed) return out;
    Value written{nullptr};
    bool root = false;
    if (size_at(out.parsed.document(), array) != before ||
        !data_at(out.parsed.document(), with(array, Step::at(index)), &written, &root) || !same(value, written)) {
        return unreadable(std::move(out));
    }
    return out;
}

Outcome insert_element(const Source& doc, const Path& array, std::size_t index, const Item& value) {
    Outcome out;
    if (!forms_checked(value, out)) return out;
    Doc d(doc);
    const std::size_t before = size_at(doc.data, array);
    if (before == npos) {
        fail(out, Failure::Type, "the value is not an array");
        return out;
    }
    if (index > before) {
        fail(out, Failure::Index, "array index out of range");
        return out;
    }
    if (!insert_element_step(d, array, index, value, out)) return out;
    out = finish(d, std::move(out));
    Value written{nullptr};
    bool root = false;
    if (size_at(out.parsed.document(), array) != before + 1 ||
        !data_at(out.parsed.document(), with(array, Step::at(index)), &written, &root) || !same(value, written)) {
        return unreadable(std::move(out));
    }
    return out;
}

Outcome remove(const Source& doc, const Path& path) {
    Outcome out;
    if (path.empty()) {
        fail(out, Failure::Type, "the document's root cannot be removed");
        return out;
    }
    Doc d(doc);
    const Path parent(path.begin(), path.end() - 1);
    const std::size_t before = size_at(doc.data, parent);
    Value following{nullptr};
    bool root = false;
    const bool is_index = path.back().is_index;
    const bool has_following =
        is_index && data_at(doc.data, with(parent, Step::at(path.back().index + 1)), &following, &root);
    if (!exists(doc.data, path)) {
        fail(out, is_index ? Failure::Index : Failure::Key, is_index ? "array index out of range" : "no such key");
        return out;
    }
    if (is_index ? !remove_element_step(d, parent, path.back().index, out) : !remove_step(d, path, out)) return out;
    out = finish(d, std::move(out));
    const Document& after = out.parsed.document();
    Value now{nullptr};
    bool ok = size_at(after, parent) == before - 1;
    if (ok && !is_index) ok = !exists(after, path);
    if (ok && has_following) ok = data_at(after, path, &now, &root) && same(following, now);
    if (!ok) return unreadable(std::move(out));
    return out;
}

// --- free-standing lines and pieces of text -----------------------------------------

namespace {

// The gap of free-standing lines of table `t` (a table with a section of
// its own) before member `before`, or at the end of its section.
bool free_gap(const Tree& tree, std::uint32_t t, std::optional<std::string_view> before, Span* out, std::uint32_t* next_entry,
              Outcome& why) {
    const std::uint32_t own = t == 0 ? 0 : tree.tables[t].header;
    if (own == kNone || in_value(tree, t)) {
        return fail(why, Failure::Type,
                    "only the root, a [header] table and an element of an array of tables have free-standing lines");
    }
    const syntax::Section& s = tree.sections[own];
    const std::size_t start = own == 0 ? tree.body_start : s.body;
    *next_entry = kNone;
    auto end_of_entries_before = [&](std::size_t limit) {
        std::size_t end = start;
        for (std::uint32_t i = 0; i < s.count; ++i) {
            const syntax::Entry& e = tree.entries[tree.entry_of(s, i)];
            if (e.end <= limit) end = std::max(end, e.end);
        }
        return end;
    };
    if (!before) {
        *out = Span{end_of_entries_before(tree.text.size()), s.next};
        return true;
    }
    const std::uint32_t m = tree.find(t, *before);
    if (m == kNone) return fail(why, Failure::Key, "no such key: " + std::string(*before));
    const syntax::Member& member = tree.members[m];
    if (body_member(tree, member)) {
        const std::uint32_t e = first_entry_of(tree, member);
        *next_entry = e;
        const std::size_t end = tree.entries[e].leading;
        *out = Span{end_of_entries_before(end), end};
        return true;
    }
    std::uint32_t first = kNone, last = kNone;
    if (member.kind == MemberKind::Table) {
        sections_under(tree, member.id, &first, &last);
    } else {
        for (std::uint32_t x : tree.table_arrays[member.id].elements) sections_under(tree, x, &first, &last);
    }
    if (first == kNone) return fail(why, Failure::Value, "the key has no line of its own in this table");
    const syntax::Section& previous = tree.sections[first - 1];
    std::size_t begin = first - 1 == 0 ? tree.body_start : previous.body;
    if (previous.count != 0) begin = tree.entries[tree.entry_of(previous, previous.count - 1)].end;
    *out = Span{begin, tree.sections[first].leading};
    return true;
}

}  // namespace

bool free_lines_span(const Source& doc, const Path& table, std::optional<std::string_view> before, Span* out,
                     Outcome* why) {
    Node node;
    if (!doc.tree.resolve(table, &node)) return fail(*why, Failure::Key, "no value at this path");
    const std::uint32_t t = doc.tree.table_of(node);
    if (t == kNone) return fail(*why, Failure::Type, "the value is not a table");
    std::uint32_t next = kNone;
    return free_gap(doc.tree, t, before, out, &next, *why);
}

Outcome set_free_lines(const Source& doc, const Path& table, std::optional<std::string_view> before,
                       const std::vector<std::string_view>& lines) {
    Outcome out;
    for (std::string_view line : lines) {
        if (line.find_first_of("\r\n") != std::string_view::npos || (!line.empty() && line[0] != '#')) {
            fail(out, Failure::Value, "a free-standing line is empty (a blank line) or a comment starting with '#', on one line");
            return out;
        }
    }
    Node node;
    if (!doc.tree.resolve(table, &node)) {
        fail(out, Failure::Key, "no value at this path");
        return out;
    }
    const std::uint32_t t = doc.tree.table_of(node);
    if (t == kNone) {
        fail(out, Failure::Type, "the value is not a table");
        return out;
    }
    Span gap;
    std::uint32_t next = kNone;
    if (!free_gap(doc.tree, t, before, &gap, &next, out)) return out;
    const std::string_view text = doc.text;
    const std::string_view nl = doc.tree.newline;
    // The entries' indentation: of the entry that follows, or of the last one.
    std::string_view indent;
    if (next != kNone) {
        indent = indentation(text, doc.tree.entries[next].line_begin);
    } else if (gap.begin > 0 && gap.begin <= text.size()) {
        const std::size_t line = line_start(text, gap.begin - 1);
        if (line < gap.begin && !blank(text, line, gap.begin - 1)) indent = indentation(text, line);
    }
    std::string written;
    if (gap.begin > 0 && !ends_with_newline(text, gap.begin) && !lines.empty()) written += nl;
    for (std::string_view line : lines) {
        if (!line.empty()) {
            written += indent;
            written += line;
        }
        written += nl;
    }
    // Comment lines right above what follows would be its own.
    if (!lines.empty() && !lines.back().empty() && gap.end < text.size()) written += nl;
    Doc d(doc);
    if (!d.step({Patch{gap.begin, gap.end, std::move(written)}}, out)) return out;
    out = finish(d, std::move(out));
    if (out.changed && !same(item_of_table(doc.data.root()), out.parsed.document().root())) {
        return unreadable(std::move(out));
    }
    return out;
}

bool table_text(const Source& doc, const Path& path, std::string* out, Outcome* why) {
    const Tree& tree = doc.tree;
    const std::string_view text = doc.text;
    Node node;
    if (!tree.resolve(path, &node)) return fail(*why, Failure::Key, "no value at this path");
    if (path.empty()) {
        *out = std::string(text.substr(tree.body_start));
        return true;
    }
    if (node.kind == Node::Value) {
        *out = std::string(tree.at(tree.values[node.id].span));
        return true;
    }
    // Sections under it, and the top-level entries through it outside them.
    std::vector<std::pair<Span, bool>> pieces;  // span, is a section
    auto add_table = [&](std::uint32_t t, auto&& self) -> void {
        const syntax::Table& table = tree.tables[t];
        if (table.header != kNone) {
            const syntax::Section& s = tree.sections[table.header];
            pieces.emplace_back(Span{s.leading, std::max(s.content_end, s.span.end)}, true);
        }
        for (std::uint32_t m = table.first_member; m != kNone; m = tree.members[m].next) {
            const syntax::Member& member = tree.members[m];
            if (member.kind == MemberKind::Value) {
                const syntax::Entry& e = tree.entries[member.id];
                if (e.section != kNone) pieces.emplace_back(Span{e.leading, e.end}, false);
            } else if (member.kind == MemberKind::Table) {
                self(member.id, self);
            } else {
                for (std::uint32_t e : tree.table_arrays[member.id].elements) self(e, self);
            }
        }
    };
    if (node.kind == Node::Table) {
        if (in_value(tree, node.id)) {
            // A dotted key of an inline table: its members, as written.
            std::vector<std::uint32_t> entries;
            entries_through(tree, tree.members[tree.tables[node.id].member], entries);
            out->clear();
            for (std::uint32_t e : entries) {
                const syntax::Entry& x = tree.entries[e];
                if (!out->empty()) *out += ", ";
                out->append(text.substr(x.key.span.begin, tree.values[x.value].span.end - x.key.span.begin));
            }
            return true;
        }
        add_table(node.id, add_table);
    } else {
        for (std::uint32_t e : tree.table_arrays[node.id].elements) add_table(e, add_table);
    }
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
    out->clear();
    std::size_t at = npos;
    bool section_before = false;
    for (const auto& [span, section] : pieces) {
        if (at != npos && span.begin < at) continue;  // an entry inside a section taken whole
        if (at != npos) {
            if (text.substr(at, span.begin - at).find_first_not_of(" \t\r\n") == std::string_view::npos) {
                out->append(text.substr(at, span.begin - at));
            } else if (section || section_before) {
                *out += tree.newline;
            }
        }
        *out += as_lines(text, span, tree.newline);
        at = span.end;
        section_before = section;
    }
    return true;
}

// --- comments ---------------------------------------------------------------------------

namespace {

// What holds the comments of the value at a path: a top-level entry, an
// inline-table member, a header section, or an array element.
struct Owner {
    const syntax::Entry* entry = nullptr;
    const syntax::Section* section = nullptr;
    const syntax::Element* element = nullptr;
    const syntax::Value* value = nullptr;  // of the entry or element
};

bool comment_owner(const Tree& tree, const Path& path, Owner* owner, Outcome* why) {
    Node node;
    if (path.empty() || !tree.resolve(path, &node)) {
        fail(*why, Failure::Key, "no value at this path");
        return false;
    }
    if (node.kind == Node::Value) {
        const syntax::Value& v = tree.values[node.id];
        owner->value = &v;
        if (v.entry != kNone) {
            owner->entry = &tree.entries[v.entry];
        } else {
            owner->element = &tree.element(tree.values[v.array], v.index);
        }
        return true;
    }
    if (node.kind == Node::Table && tree.tables[node.id].header != kNone) {
        owner->section = &tree.sections[tree.tables[node.id].header];
        return true;
    }
    fail(*why, Failure::Value, "the value has no line or header of its own for comments");
    return false;
}

}  // namespace

bool comment_span(const Source& doc, const Path& path, Span* out, Outcome* why) {
    Owner owner;
    if (!comment_owner(doc.tree, path, &owner, why)) return false;
    *out = owner.entry != nullptr ? owner.entry->comment : owner.section != nullptr ? owner.section->comment
                                                                                      : owner.element->comment;
    return true;
}

bool comments_above_span(const Source& doc, const Path& path, Span* out, Outcome* why) {
    Owner owner;
    if (!comment_owner(doc.tree, path, &owner, why)) return false;
    const std::string_view text = doc.text;
    if (owner.section != nullptr) {
        *out = Span{owner.section->leading, owner.section->line_begin};
        return true;
    }
    if (owner.entry != nullptr && owner.entry->section != kNone) {
        *out = Span{owner.entry->leading, owner.entry->line_begin};
        return true;
    }
    const std::size_t leading = owner.entry != nullptr ? owner.entry->leading : owner.element->leading;
    const std::size_t begin = owner.entry != nullptr ? owner.entry->key.span.begin : owner.value->span.begin;
    const std::size_t line = line_start(text, begin);
    if (!at_line_start(text, line) || !blank(text, line, begin) || leading > line) {
        fail(*why, Failure::Value, "the value shares its line with what comes before it; it has no comment lines above");
        return false;
    }
    *out = Span{leading, line};
    return true;
}

namespace {

// An element of a one-line array has no line of its own for comments: the
// array is laid out with a line per element first.
bool lay_out_for_comments(Doc& d, const Path& path, Outcome& out) {
    if (path.empty() || !path.back().is_index) return true;
    const Path parent(path.begin(), path.end() - 1);
    Node node;
    if (!d.tree().resolve(parent, &node) || node.kind != Node::Value) return true;
    const syntax::Value& a = d.tree().values[node.id];
    if (a.kind != ValueKind::Array || has_newline(d.text(), a.span.begin, a.span.end)) return true;
    return set_multiline_step(d, parent, true, out);
}

}  // namespace

Outcome set_comment(const Source& source, const Path& path, std::optional<std::string_view> comment) {
    Outcome out;
    Doc d(source);
    if (comment && !lay_out_for_comments(d, path, out)) return out;
    const Source doc{d.text(), d.data(), d.tree()};
    Owner owner;
    if (!comment_owner(doc.tree, path, &owner, &out)) return out;
    const std::string_view text = doc.text;
    std::size_t from;
    Span old;
    std::size_t comma = npos;
    if (owner.section != nullptr) {
        from = owner.section->span.end;
        old = owner.section->comment;
    } else {
        from = owner.value->span.end;
        old = owner.entry != nullptr ? owner.entry->comment : owner.element->comment;
        comma = owner.entry != nullptr ? owner.entry->comma : owner.element->comma;
    }
    const bool nested = owner.element != nullptr || (owner.entry != nullptr && owner.entry->section == kNone);
    if (nested) {
        // After the comma when it is on the value's line and before the
        // comment; a new comment needs the rest of the line free.
        if (comma != npos && (old.empty() || comma < old.begin) && !has_newline(text, from, comma)) from = comma + 1;
        if (old.empty()) {
            std::size_t i = from;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            if (i < text.size() && text[i] != '\n' && text[i] != '\r') {
                fail(out, Failure::Value, "the value shares its line with more of its array or table; a comment after it needs a line of its own");
                return out;
            }
        }
    }
    const std::size_t to = old.empty() ? from : old.end;
    std::string replacement;
    if (comment) {
        replacement = old.empty() ? " " : std::string(text.substr(from, old.begin - from));
        replacement.append(*comment);
    }
    if (from == to && replacement.empty()) return finish(d, std::move(out));
    if (!d.step({Patch{from, to, std::move(replacement)}}, out)) return out;
    return finish(d, std::move(out));
}

Outcome set_comments_above(const Source& source, const Path& path, std::optional<std::string_view> lines) {
    Outcome out;
    Doc d(source);
    if (lines && !lay_out_for_comments(d, path, out)) return out;
    const Source doc{d.text(), d.data(), d.tree()};
    Span span;
    if (!comments_above_span(doc, path, &span, &out)) return out;
    std::string block;
    if (lines) {
        const std::string indent(indentation(doc.text, span.end));
        std::size_t at = 0;
        while (at <= lines->size()) {
            std::size_t nl = lines->find('\n', at);
            if (nl == std::string_view::npos) nl = lines->size();
            block += indent;
            block.append(lines->substr(at, nl - at));
            block.append(doc.tree.newline);
            at = nl + 1;
        }
    }
    if (span.empty() && block.empty()) return finish(d, std::move(out));
    if (!d.step({Patch{span.begin, span.end, std::move(block)}}, out)) return out;
    return finish(d, std::move(out));
}

// --- the quick edit -----------------------------------------------------------------------

bool replace_scalar(std::string_view text, Value old, const Item& item, Span* span, std::string* written, Outcome* why) {
    if (item.is_container() || old.type() == Type::Array || old.type() == Type::Table) return false;
    *span = syntax::value_span_at(text, old.offset());
    std::string spelled;
    const bool kind_kept = (item.kind == Item::Kind::String && old.type() == Type::String) ||
                           (item.kind == Item::Kind::Integer && old.type() == Type::Integer) ||
                           (item.kind == Item::Kind::Float && old.type() == Type::Float) ||
                           (item.kind == Item::Kind::DateTime && old.type() == Type::DateTime);
    bool checked = false;
    if (kind_kept) {
        spelled = respell_checked(text.substr(span->begin, span->size()), item, &checked);
    } else {
        write_inline(spelled, item);
    }
    const std::size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' && spelled.find('\n') != std::string::npos) {
        spelled = with_newline(std::move(spelled), "\r\n");
        checked = false;
    }
    if (!checked && !reads_back(spelled, item)) {
        why->failure = Failure::Unwritable;
        why->message = "does not read back as written in TOML";
        return false;
    }
    *written = std::move(spelled);
    return true;
}

}  // namespace toml::edit
