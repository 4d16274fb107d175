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

// A table under its header: `path` is the header's key path as written.
// As the serializer lays tables out: the plain entries, then arrays of
// tables, then sub-tables, each under its own header after a blank line; a
// table with nothing but sub-tables gets no header of its own.
void write_block(std::string& out, const Item& table, const std::string& path, bool element) {
    bool values = false, subs = false;
    for (const auto& [key, value] : table.members) {
        const bool header = value.kind == Item::Kind::Table || is_table_array(value);
        values |= !header;
        subs |= header;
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
    for (const auto& [key, value] : table.members) {
        if (value.kind == Item::Kind::Table || is_table_array(value)) continue;
        write_key(out, key);
        out += " = ";
        write_inline(out, value);
        out += '\n';
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [key, value] : table.members) {
            const bool array = is_table_array(value);
            if (pass == 0 ? !array : value.kind != Item::Kind::Table) continue;
            std::string sub = path;
            if (!sub.empty()) sub += '.';
            write_key(sub, key);
            if (array) {
                for (const Item& e : value.elements) {
                    separate();
                    write_block(out, e, sub, true);
                }
            } else {
                separate();
                write_block(out, value, sub, false);
            }
        }
    }
}

}  // namespace

void write_inline(std::string& out, const Item& item) {
    if (item.kind == Item::Kind::Array) {
        out += '[';
        for (std::size_t i = 0; i < item.elements.size(); ++i) {
            if (i != 0) out += ", ";
            write_inline(out, item.elements[i]);
        }
        out += ']';
    } else if (item.kind == Item::Kind::Table) {
        if (item.members.empty()) {
            out += "{}";
            return;
        }
        out += "{ ";
        for (std::size_t i = 0; i < item.members.size(); ++i) {
            if (i != 0) out += ", ";
            write_key(out, item.members[i].key);
            out += " = ";
            write_inline(out, item.members[i].value);
        }
        out += " }";
    } else {
        write_scalar(out, item);
    }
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

namespace {

// The data of a value as an item, for rewriting an array whole.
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
    explicit Doc(const Source& s) : text_(s.text), data_(&s.data), tree_(&s.tree) {}

    std::string_view text() const noexcept { return text_; }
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

// Writes the value at `path` anew: removes it and adds it back as a new key
// (an array of tables that must become a plain array, a table that becomes
// a scalar), or, for an element of a written array, replaces its text.
bool rewrite_step(Doc& d, const Path& path, const Item& item, Outcome& out) {
    Path parent(path.begin(), path.end() - 1);
    const Step last = path.back();
    if (last.is_index) {
        Node node;
        if (!resolve(d, path, &node, out)) return false;
        if (node.kind != Node::Value) return fail(out, Failure::Type, "the value is not written as a value");
        std::string text;
        write_inline(text, item);
        const Span span = d.tree().values[node.id].span;
        return d.step({Patch{span.begin, span.end, with_newline(std::move(text), d.newline())}}, out);
    }
    const std::string key(last.key);
    if (!remove_step(d, path, out)) return false;
    return insert_key_step(d, parent, key, item, out);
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
    if (same(item, current)) return true;
    return replace_step(d, full, item, out);
}

bool replace_step(Doc& d, const Path& path, const Item& item, Outcome& out) {
    Node node;
    if (!resolve(d, path, &node, out)) return false;
    const Tree& tree = d.tree();
    if (node.kind == Node::Value) {
        const syntax::Value& v = tree.values[node.id];
        if (item.kind == Item::Kind::Table && v.kind == ValueKind::InlineTable) return patch_table(d, path, item, out);
        if (item.kind == Item::Kind::Array && v.kind == ValueKind::Array) return patch_array(d, path, item, out);
        std::string text;
        if (same_kind(item, v.kind)) {
            text = respell(tree.at(v.span), item);
        } else {
            write_inline(text, item);
        }
        return d.step({Patch{v.span.begin, v.span.end, with_newline(std::move(text), tree.newline)}}, out);
    }
    if (node.kind == Node::Table && item.kind == Item::Kind::Table) return patch_table(d, path, item, out);
    if (node.kind == Node::TableArray && is_table_array(item)) return patch_array(d, path, item, out);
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

bool insert_key_step(Doc& d, const Path& table_path, std::string_view key, const Item& item, Outcome& out) {
    Node node;
    if (!resolve(d, table_path, &node, out)) return false;
    const Tree& tree = d.tree();
    const std::uint32_t t = tree.table_of(node);
    if (t == kNone) return fail(out, Failure::Type, "the value is not a table");
    const std::string_view text = d.text();
    const std::string_view nl = tree.newline;
    std::string written_key;
    write_key(written_key, key);
    std::vector<Patch> patches;

    if (in_value(tree, t)) {
        std::string value;
        write_inline(value, item);
        value = with_newline(std::move(value), nl);
        const syntax::Table& table = tree.tables[t];
        if (table.form == TableForm::Inline) {
            const syntax::Value& v = tree.values[table.value];
            const std::string entry = written_key + " = " + value;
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
            const std::uint32_t anchor = last_dotted(tree, t);
            const syntax::Entry& e = tree.entries[anchor];
            const std::uint32_t parts = parts_to(tree, e, t);
            const std::string prefix(text.substr(e.key.span.begin, tree.part(e.key, parts - 1).span.end - e.key.span.begin));
            const std::size_t at = tree.values[e.value].span.end;
            patches.push_back(Patch{at, at, ", " + prefix + "." + written_key + " = " + value});
        }
        return d.step(std::move(patches), out);
    }

    const bool tables = item.kind == Item::Kind::Table || is_table_array(item);
    if (tables && wants_header(tree, t)) {
        // A table or array of tables under its own header: after the last
        // section under the parent, or at the end of the text.
        Path path = with(table_path, Step::of(key));
        std::string block;
        if (item.kind == Item::Kind::Table) {
            write_block(block, item, header_path(path), false);
        } else {
            bool first = true;
            for (const Item& e : item.elements) {
                if (!first) block += '\n';
                first = false;
                write_block(block, e, header_path(path), true);
            }
        }
        block = with_newline(std::move(block), nl);
        std::uint32_t first_section = kNone, last_section = kNone;
        if (t != 0) sections_under(tree, t, &first_section, &last_section);
        const std::size_t at = last_section != kNone ? tree.sections[last_section].content_end : text.size();
        std::string before;
        if (at > 0 && !ends_with_newline(text, at)) before += nl;
        if (at > tree.body_start) before += nl;
        // The block starts with a header and names every table down from
        // the root, so alone it reads as it does in place.
        std::vector<std::string_view> keys;
        for (const Step& step : path) {
            if (!step.is_index) keys.push_back(step.key);
        }
        if (block.empty() || block[0] != '[') keys.clear();
        return insert_lines(d, Patch{at, at, before + block}, keys, item, 0, out);
    }

    std::string value;
    write_inline(value, item);
    value = with_newline(std::move(value), nl);
    const syntax::Table& table = tree.tables[t];
    const std::uint32_t own = t == 0 ? 0 : table.header;
    if (own != kNone) {
        const syntax::Section& s = tree.sections[own];
        std::string line;
        Patch patch;
        if (s.count != 0) {
            const syntax::Entry& last = tree.entries[tree.entry_of(s, s.count - 1)];
            line.append(indentation(text, last.line_begin));
            line += written_key + " = " + value;
            line += nl;
            patch = after_line(text, nl, last.end, std::move(line));
        } else if (own == 0) {
            // No key yet: before the first table (and its comments), so that
            // the comments at the top stay where they are.
            const std::size_t at = s.next;
            line = written_key + " = " + value;
            line += nl;
            if (at > s.body && !ends_with_newline(text, at)) line.insert(0, nl);
            if (tree.sections.size() > 1) line += nl;
            patch = Patch{at, at, std::move(line)};
        } else {
            line = written_key + " = " + value;
            line += nl;
            patch = after_line(text, nl, s.body, std::move(line));
        }
        // The line goes at the end of the table's own section: alone, its
        // key is a key of the root, as many levels higher as the table is deep.
        const std::string_view keys[] = {key};
        return insert_lines(d, std::move(patch), keys, item, key_depth(table_path), out);
    } else if (table.form == TableForm::Dotted) {
        const std::uint32_t anchor = last_dotted(tree, t);
        const syntax::Entry& e = tree.entries[anchor];
        const std::uint32_t parts = parts_to(tree, e, t);
        std::string line(indentation(text, e.line_begin));
        line.append(text.substr(e.key.span.begin, tree.part(e.key, parts - 1).span.end - e.key.span.begin));
        line += "." + written_key + " = " + value;
        line += nl;
        patches.push_back(after_line(text, nl, e.end, std::move(line)));
    } else {
        // Made only by its sub-tables' headers: a header of its own, right
        // before the first of them.
        std::uint32_t first_section = kNone, last_section = kNone;
        sections_under(tree, t, &first_section, &last_section);
        if (first_section == kNone) return fail(out, Failure::Type, "the table is not written where a key can be added");
        std::string block = "[" + header_path(table_path) + "]";
        block += nl;
        block += written_key + " = " + value;
        block += nl;
        block += nl;
        const std::size_t at = tree.sections[first_section].leading;
        patches.push_back(Patch{at, at, std::move(block)});
    }
    return d.step(std::move(patches), out);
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
    auto own_line = [&](std::size_t i) {
        const Piece& p = pieces[i];
        const std::size_t start = line_start(text, p.begin);
        if (!at_line_start(text, start) || !blank(text, start, p.begin)) return false;
        if (i > 0 && !has_newline(text, pieces[i - 1].end, p.begin)) return false;
        if (p.comma != npos && has_newline(text, p.end, p.comma)) return false;  // its comma on a later line
        std::size_t after = p.comment.empty() ? (p.comma != npos ? p.comma + 1 : p.end) : std::max(p.comment.end, p.end);
        const std::size_t rest = rest_of_line(text, after);
        return rest != npos && ends_with_newline(text, rest);
    };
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

bool insert_element_step(Doc& d, const Path& array, std::size_t index, const Item& item, Outcome& out) {
    Node node;
    if (!resolve(d, array, &node, out)) return false;
    const Tree& tree = d.tree();
    const std::string_view text = d.text();
    if (node.kind == Node::Value && tree.values[node.id].kind == ValueKind::Array) {
        std::string value;
        write_inline(value, item);
        value = with_newline(std::move(value), tree.newline);
        std::vector<Patch> patches;
        array_insertion(text, tree.newline, tree, tree.values[node.id], index, value, patches);
        return d.step(std::move(patches), out);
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
    std::string block;
    write_block(block, item, header_path(array), true);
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
    if (same(item, current)) return true;
    Node node;
    if (!resolve(d, array, &node, out)) return false;
    if (node.kind == Node::Value) return replace_step(d, path, item, out);
    if (item.kind == Item::Kind::Table) return patch_table(d, path, item, out);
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

Outcome set(const Source& doc, const Path& table, std::string_view key, const Item& value) {
    Outcome out;
    Doc d(doc);
    const std::size_t before = size_at(doc.data, table);
    const bool existed = exists(doc.data, with(table, Step::of(key)));
    if (!existed) d.only_step_next();  // the insertion is the only step
    if (!set_step(d, table, key, value, out)) return out;
    out = finish(d, std::move(out));
    if (!out.changed || out.checked_alone) return out;
    const Document& after = out.parsed.document();
    Value written{nullptr};
    bool root = false;
    if (!data_at(after, with(table, Step::of(key)), &written, &root) || !same(value, written) ||
        size_at(after, table) != before + (existed ? 0 : 1)) {
        return unreadable(std::move(out));
    }
    return out;
}

Outcome set_element(const Source& doc, const Path& array, std::size_t index, const Item& value) {
    Outcome out;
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

Outcome set_comment(const Source& doc, const Path& path, std::optional<std::string_view> comment) {
    Outcome out;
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
    Doc d(doc);
    if (!d.step({Patch{from, to, std::move(replacement)}}, out)) return out;
    return finish(d, std::move(out));
}

Outcome set_comments_above(const Source& doc, const Path& path, std::optional<std::string_view> lines) {
    Outcome out;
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
    Doc d(doc);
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
