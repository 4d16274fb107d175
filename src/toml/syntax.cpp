// The syntax tree's builder.
//
// parse() validates first; the builder then reads a text known to be valid,
// so every construct is recognised by its first byte and read to its end
// without further checks: comments to the line end, numbers and date-times
// to the end of their token, arrays and inline tables to their closing
// bracket. Strings and keys go through the data parser's own scanners, so
// key names decode exactly as the data tree has them.
#include "toml/syntax.hpp"

#include "toml/scan.hpp"

#include <algorithm>
#include <cstring>

namespace toml::syntax {

namespace {

// A key's hash within its table: eight bytes at a time (the last word
// overlapping the one before), shorter keys in two overlapping loads, then
// mixed. Equal keys load the same bytes, so they hash alike.
std::uint64_t key_hash(std::uint32_t table, std::string_view key) noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(table) << 32 | key.size()) * 0x9E3779B97F4A7C15ull;
    const char* p = key.data();
    const std::size_t n = key.size();
    if (n >= 8) {
        std::uint64_t w;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        std::memcpy(&w, p + n - 8, 8);
        h = (h ^ w) * 0x94D049BB133111EBull;
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        h = (h ^ (static_cast<std::uint64_t>(a) << 32 | b)) * 0x94D049BB133111EBull;
    } else if (n != 0) {
        const std::uint64_t w = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                                static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
        h = (h ^ w) * 0x94D049BB133111EBull;
    }
    return h ^ (h >> 29);
}

}  // namespace

std::uint32_t Tree::find(std::uint32_t table, std::string_view key) const noexcept {
    if (slots.empty()) return kNone;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = key_hash(table, key) & mask;; i = (i + 1) & mask) {
        const std::uint32_t m = slots[i];
        if (m == kNone) return kNone;
        if (members[m].table == table && members[m].key == key) return m;
    }
}

std::size_t Tree::slot(std::uint32_t table, std::string_view key) {
    if ((members.size() + 1) * 2 > slots.size()) {
        // Grow: twice the slots, every member placed again.
        std::vector<std::uint32_t> grown(std::max<std::size_t>(64, slots.size() * 2), kNone);
        grown.swap(slots);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t m = 0; m < members.size(); ++m) {
            std::size_t i = key_hash(members[m].table, members[m].key) & mask;
            while (slots[i] != kNone) i = (i + 1) & mask;
            slots[i] = m;
        }
    }
    const std::size_t mask = slots.size() - 1;
    std::size_t i = key_hash(table, key) & mask;
    while (slots[i] != kNone && !(members[slots[i]].table == table && members[slots[i]].key == key)) i = (i + 1) & mask;
    return i;
}

void Tree::clear() noexcept {
    text = {};
    body_start = 0;
    newline = "\n";
    opening = Span{};
    sections.clear();
    entries.clear();
    values.clear();
    elements.clear();
    key_parts.clear();
    lists.clear();
    tables.clear();
    table_arrays.clear();
    members.clear();
    slots.clear();
    decoded.clear();
}

std::size_t Tree::capacity_bytes() const noexcept {
    auto room = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    std::size_t n = room(sections) + room(entries) + room(values) + room(elements) + room(key_parts) + room(lists) +
                    room(tables) + room(members) + room(slots);
    for (const TableArray& a : table_arrays) n += sizeof(a) + room(a.elements);
    return n;
}

std::uint32_t Tree::table_of(const Node& node) const noexcept {
    if (node.kind == Node::Table) return node.id;
    if (node.kind == Node::Value && values[node.id].kind == ValueKind::InlineTable) return values[node.id].table;
    return kNone;
}

bool Tree::resolve(std::span<const Step> path, Node* out) const noexcept {
    Node n{Node::Table, 0, kNone};
    for (const Step& step : path) {
        if (step.is_index) {
            if (n.kind == Node::TableArray) {
                const TableArray& a = table_arrays[n.id];
                if (step.index >= a.elements.size()) return false;
                n = Node{Node::Table, a.elements[step.index], kNone};
            } else if (n.kind == Node::Value && values[n.id].kind == ValueKind::Array) {
                const Value& a = values[n.id];
                if (step.index >= a.count) return false;
                n = Node{Node::Value, elements[a.first + step.index].value, kNone};
            } else {
                return false;
            }
            continue;
        }
        const std::uint32_t t = table_of(n);
        if (t == kNone) return false;
        const std::uint32_t m = find(t, step.key);
        if (m == kNone) return false;
        const Member& member = members[m];
        switch (member.kind) {
            case MemberKind::Value: n = Node{Node::Value, entries[member.id].value, m}; break;
            case MemberKind::Table: n = Node{Node::Table, member.id, m}; break;
            case MemberKind::TableArray: n = Node{Node::TableArray, member.id, m}; break;
        }
    }
    *out = n;
    return true;
}

namespace {

class Builder {
public:
    Builder(std::string_view text, Tree& out) : t_(text), n_(text.size()), T_(out), cx_(text.data()) {
        T_.text = text;
    }

    void run();
    Span value_at(std::size_t begin) {
        p_ = begin;
        return T_.values[value(kNone, kNone, 0, kNone)].span;
    }

private:
    char at(std::size_t i) const noexcept { return i < n_ ? t_[i] : '\0'; }
    // (Locals rather than p_ in the loops: a char read may alias p_, so the
    // compiler would store and reload it at every byte.)
    void ws() noexcept {
        const char* const s = t_.data();
        std::size_t p = p_;
        while (p < n_ && (s[p] == ' ' || s[p] == '\t')) ++p;
        p_ = p;
    }
    bool at_newline() const noexcept { return p_ < n_ && (t_[p_] == '\n' || (t_[p_] == '\r' && at(p_ + 1) == '\n')); }
    void skip_newline() noexcept { p_ += t_[p_] == '\r' ? 2 : 1; }
    std::size_t line_text_end(std::size_t i) const noexcept { return syntax::line_text_end(t_, i, n_); }
    // After a value or header: blanks, a comment (returned), the newline.
    Span line_end() noexcept {
        ws();
        Span comment{p_, p_};
        if (p_ < n_ && t_[p_] == '#') {
            p_ = line_text_end(p_);
            comment.end = p_;
        }
        if (at_newline()) skip_newline();
        return comment;
    }
    // Inside an array or inline table: skips blanks, comments and newlines
    // up to the next element, member or closing bracket. Returns where the
    // decoration of what follows begins: the first of the comment lines
    // directly above it (each a line of its own, no blank line between), or
    // the start of its line when it begins one; npos when it shares its
    // line with what came before.
    std::size_t trivia() noexcept {
        bool fresh = false;  // a newline has been passed
        std::size_t line = npos;
        std::size_t block = npos;
        while (true) {
            ws();
            bool comment = false;
            if (p_ < n_ && t_[p_] == '#') {
                comment = true;
                if (fresh && block == npos) block = line;
                p_ = line_text_end(p_);
            }
            if (at_newline()) {
                if (fresh && !comment) block = npos;  // a blank line parts comments from what follows
                skip_newline();
                fresh = true;
                line = p_;
                continue;
            }
            break;
        }
        if (!fresh) return npos;
        return block != npos ? block : line;
    }

    Key key();
    void skip_string();
    std::uint32_t value(std::uint32_t entry, std::uint32_t array, std::uint32_t index, std::uint32_t parent_table);
    void header(std::size_t leading, std::size_t line_begin);
    std::uint32_t entry(std::uint32_t section, std::uint32_t inline_value, std::uint32_t table);
    void flush_section();

    std::uint32_t new_table(TableForm form, std::uint32_t parent, std::uint32_t member) {
        const auto id = static_cast<std::uint32_t>(T_.tables.size());
        Table& t = T_.tables.emplace_back();
        t.form = form;
        t.parent = parent;
        t.member = member;
        return id;
    }
    // A new member of `table`, placed in the key index at `slot` (from
    // Tree::slot, with no member added since).
    std::uint32_t add_member(std::uint32_t table, std::string_view key, MemberKind kind, std::uint32_t id,
                             std::size_t slot) {
        const auto m = static_cast<std::uint32_t>(T_.members.size());
        T_.members.push_back(Member{key, kind, id, table, kNone});
        Table& t = T_.tables[table];
        if (t.last_member == kNone) {
            t.first_member = m;
        } else {
            T_.members[t.last_member].next = m;
        }
        t.last_member = m;
        ++t.size;
        T_.slots[slot] = m;
        return m;
    }
    std::uint32_t add_member(std::uint32_t table, std::string_view key, MemberKind kind, std::uint32_t id) {
        return add_member(table, key, kind, id, T_.slot(table, key));
    }

    // The table a key part leads into from `table`, made (with `form`) if it
    // does not exist yet: for an array of tables, its latest element.
    std::uint32_t descend(std::uint32_t table, std::uint32_t part, TableForm form, std::uint32_t section,
                          std::uint32_t entry) {
        const std::string_view name = T_.key_parts[part].name;
        const std::size_t slot = T_.slot(table, name);
        const std::uint32_t m = T_.slots[slot];
        if (m != kNone) {
            const Member& member = T_.members[m];
            if (member.kind == MemberKind::Table) return member.id;
            if (member.kind == MemberKind::TableArray) return T_.table_arrays[member.id].elements.back();
            return T_.values[T_.entries[member.id].value].table;  // never in a valid text
        }
        const std::uint32_t t = new_table(form, table, kNone);
        T_.tables[t].first_part = part;
        T_.tables[t].first_section = section;
        T_.tables[t].first_entry = entry;
        T_.tables[t].member = add_member(table, name, MemberKind::Table, t, slot);
        return t;
    }

    std::string_view t_;
    std::size_t n_;
    std::size_t p_ = 0;
    Tree& T_;
    scan::Context cx_;  // the shared scanners' state; the text is valid, so it records no failure
    std::uint32_t current_ = 0;           // the open section
    std::vector<std::uint32_t> pending_;  // its entries so far
    // The last header's key (its first part) and the table each of its
    // parts leads to.
    std::uint32_t header_parts_ = 0;
    std::vector<std::uint32_t> header_tables_;
    // The elements and inline-table members read so far of the arrays and
    // inline tables open around the one being read, innermost last: each
    // moves its own into the tree when it closes.
    std::vector<Element> element_stack_;
    std::vector<std::uint32_t> member_stack_;
};

void Builder::skip_string() {
    const char q = t_[p_];
    const bool multiline = at(p_ + 1) == q && at(p_ + 2) == q;
    scan::Cursor cur{t_.data() + p_, t_.data() + n_};
    scan::StringToken token{};
    if (q == '"') {
        scan::scan_basic_string(cur, cx_, token, multiline);
    } else {
        scan::scan_literal_string(cur, cx_, token, multiline);
    }
    p_ = static_cast<std::size_t>(cur.p - t_.data());
}

Key Builder::key() {
    Key k;
    k.first = static_cast<std::uint32_t>(T_.key_parts.size());
    ws();
    k.span.begin = p_;
    while (true) {
        ws();
        const std::size_t begin = p_;
        KeyPart part;
        if (p_ < n_ && scan::is(static_cast<unsigned char>(t_[p_]), scan::kBare)) {
            p_ = static_cast<std::size_t>(scan::bare_end(t_.data() + p_ + 1, t_.data() + n_) - t_.data());
            part.name = t_.substr(begin, p_ - begin);
        } else {
            scan::Cursor cur{t_.data() + p_, t_.data() + n_};
            scan::StringToken token{};
            scan::scan_simple_key(cur, cx_, token);
            p_ = static_cast<std::size_t>(cur.p - t_.data());
            part.name = token.decoded ? std::string_view(T_.decoded.emplace_back(token.data, token.size))
                                      : std::string_view(token.data, token.size);
        }
        part.span = Span{begin, p_};
        T_.key_parts.push_back(part);
        ++k.count;
        k.span.end = p_;
        ws();
        if (at(p_) != '.') return k;
        ++p_;
    }
}

// The kind of a scalar that is neither a string nor a boolean, from its
// token: a date-time has a '-' after four digits or a ':' after two; a
// float has a fraction, an exponent, inf or nan (hexadecimal digits may be
// 'e', so prefixed integers are told apart first).
ValueKind scalar_kind(std::string_view token) noexcept {
    auto digit = [&](std::size_t i) { return i < token.size() && token[i] >= '0' && token[i] <= '9'; };
    if (token.size() >= 5 && digit(0) && digit(1) && digit(2) && digit(3) && token[4] == '-') return ValueKind::DateTime;
    if (token.size() >= 3 && digit(0) && digit(1) && token[2] == ':') return ValueKind::DateTime;
    std::string_view unsigned_part = token;
    if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-')) unsigned_part.remove_prefix(1);
    if (unsigned_part.starts_with("inf") || unsigned_part.starts_with("nan")) return ValueKind::Float;
    if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'o' || token[1] == 'b')) {
        return ValueKind::Integer;
    }
    for (char c : token) {
        if (c == '.' || c == 'e' || c == 'E') return ValueKind::Float;
    }
    return ValueKind::Integer;
}

std::uint32_t Builder::value(std::uint32_t entry, std::uint32_t array, std::uint32_t index, std::uint32_t parent_table) {
    const auto id = static_cast<std::uint32_t>(T_.values.size());
    T_.values.emplace_back();
    Value v;
    v.entry = entry;
    v.array = array;
    v.index = index;
    v.span.begin = p_;
    const char c = at(p_);
    if (c == '"' || c == '\'') {
        const bool multiline = at(p_ + 1) == c && at(p_ + 2) == c;
        v.kind = ValueKind::String;
        v.string_form = c == '"' ? (multiline ? StringForm::MultilineBasic : StringForm::Basic)
                                 : (multiline ? StringForm::MultilineLiteral : StringForm::Literal);
        skip_string();
    } else if (c == '[') {
        v.kind = ValueKind::Array;
        ++p_;
        const std::size_t base = element_stack_.size();
        while (true) {
            const std::size_t leading = trivia();
            if (at(p_) == ']') {
                ++p_;
                break;
            }
            Element e;
            e.leading = leading == npos ? p_ : leading;
            e.value = value(kNone, id, static_cast<std::uint32_t>(element_stack_.size() - base), kNone);
            ws();
            if (at(p_) == '#') {
                e.comment.begin = p_;
                e.comment.end = p_ = line_text_end(p_);
            }
            // Blank lines and comments may stand between a value and its comma.
            const std::size_t before_comma = p_;
            while (true) {
                ws();
                if (at(p_) == '#') p_ = line_text_end(p_);
                if (at_newline()) {
                    skip_newline();
                    continue;
                }
                break;
            }
            if (at(p_) == ',') {
                e.comma = p_;
                ++p_;
                // A comment on the comma's line is the element's, unless it
                // has one on its own line already (`1 # one` then `, 2`).
                const std::size_t after_comma = p_;
                ws();
                if (at(p_) == '#' && e.comment.empty()) {
                    e.comment.begin = p_;
                    e.comment.end = p_ = line_text_end(p_);
                } else {
                    p_ = after_comma;
                }
            } else {
                p_ = before_comma;
            }
            element_stack_.push_back(e);
        }
        v.first = static_cast<std::uint32_t>(T_.elements.size());
        v.count = static_cast<std::uint32_t>(element_stack_.size() - base);
        T_.elements.insert(T_.elements.end(), element_stack_.begin() + static_cast<std::ptrdiff_t>(base),
                           element_stack_.end());
        element_stack_.resize(base);
    } else if (c == '{') {
        v.kind = ValueKind::InlineTable;
        v.table = new_table(TableForm::Inline, parent_table, kNone);
        T_.tables[v.table].value = id;
        ++p_;
        const std::size_t base = member_stack_.size();
        while (true) {
            const std::size_t leading = trivia();
            if (at(p_) == '}') {
                ++p_;
                break;
            }
            const std::size_t start = p_;
            const std::uint32_t e = this->entry(kNone, id, v.table);
            Entry& en = T_.entries[e];
            en.leading = leading == npos ? start : leading;
            en.line_begin = start;
            en.end = T_.values[en.value].span.end;
            ws();
            if (at(p_) == '#') {
                en.comment.begin = p_;
                en.comment.end = p_ = line_text_end(p_);
            }
            const std::size_t before_comma = p_;
            while (true) {
                ws();
                if (at(p_) == '#') p_ = line_text_end(p_);
                if (at_newline()) {
                    skip_newline();
                    continue;
                }
                break;
            }
            if (at(p_) == ',') {
                Entry& again = T_.entries[e];
                again.comma = p_;
                ++p_;
                // In a multi-line inline table the comment after a member
                // usually follows its comma: `a = 1,  # one`.
                const std::size_t after_comma = p_;
                ws();
                if (at(p_) == '#' && again.comment.empty()) {
                    again.comment.begin = p_;
                    again.comment.end = p_ = line_text_end(p_);
                } else {
                    p_ = after_comma;
                }
            } else {
                p_ = before_comma;
            }
            member_stack_.push_back(e);
        }
        v.first = static_cast<std::uint32_t>(T_.lists.size());
        v.count = static_cast<std::uint32_t>(member_stack_.size() - base);
        T_.lists.insert(T_.lists.end(), member_stack_.begin() + static_cast<std::ptrdiff_t>(base), member_stack_.end());
        member_stack_.resize(base);
    } else {
        // The token's bytes, and the character classes all of them share: a
        // token of digits alone is an integer.
        const char* const text = t_.data();
        const std::size_t begin = p_;
        std::size_t q = begin;
        std::uint8_t shared = 0xFF;
        while (q < n_) {
            const std::uint8_t cls = scan::kChars.c[static_cast<unsigned char>(text[q])];
            if ((cls & scan::kWordChar) != 0) {
                shared &= cls;
                ++q;
            } else if (text[q] == ' ' && q - begin == 10 && text[begin + 4] == '-' && q + 1 < n_ &&
                       scan::is_digit(text[q + 1])) {
                shared = 0;
                ++q;  // the space between a date and a time
            } else {
                break;
            }
        }
        p_ = q;
        if (c == 't' || c == 'f') {
            v.kind = ValueKind::Boolean;
        } else if ((shared & scan::kDigit) != 0) {
            v.kind = ValueKind::Integer;
        } else {
            v.kind = scalar_kind(t_.substr(begin, q - begin));
        }
    }
    v.span.end = p_;
    T_.values[id] = v;
    return id;
}

// key = value, at p_. The entry's id is taken before its value is read, so
// the members of an inline table value come after it.
std::uint32_t Builder::entry(std::uint32_t section, std::uint32_t inline_value, std::uint32_t table) {
    const auto id = static_cast<std::uint32_t>(T_.entries.size());
    T_.entries.emplace_back();
    const Key k = key();
    std::uint32_t target = table;
    for (std::uint32_t i = 0; i + 1 < k.count; ++i) {
        target = descend(target, k.first + i, TableForm::Dotted, kNone, id);
    }
    const std::uint32_t member = add_member(target, T_.key_parts[k.first + k.count - 1].name, MemberKind::Value, id);
    const std::size_t eq = p_;
    ++p_;  // '='
    ws();
    const std::uint32_t v = value(id, kNone, 0, target);
    if (T_.values[v].kind == ValueKind::InlineTable) T_.tables[T_.values[v].table].member = member;
    Entry& e = T_.entries[id];
    e.key = k;
    e.value = v;
    e.section = section;
    e.inline_table = inline_value;
    e.table = table;
    e.eq = eq;
    return id;
}

void Builder::flush_section() {
    Section& sec = T_.sections[current_];
    sec.first = static_cast<std::uint32_t>(T_.lists.size());
    sec.count = static_cast<std::uint32_t>(pending_.size());
    T_.lists.insert(T_.lists.end(), pending_.begin(), pending_.end());
    pending_.clear();
}

void Builder::header(std::size_t leading, std::size_t line_begin) {
    const auto id = static_cast<std::uint32_t>(T_.sections.size());
    const bool array = at(p_ + 1) == '[';
    Section sec;
    sec.kind = array ? SectionKind::ArrayTable : SectionKind::Table;
    sec.leading = leading;
    sec.line_begin = line_begin;
    sec.span.begin = p_;
    p_ += array ? 2 : 1;
    sec.key = key();
    p_ += array ? 2 : 1;
    sec.span.end = p_;
    sec.comment = line_end();
    sec.body = sec.content_end = p_;

    // The tables the key walks through, made implicitly where missing; the
    // last part names the table the header opens. The parts it shares with
    // the previous header lead where they led then: entries since only add
    // keys inside that header's table, and a latest array-of-tables element
    // on the way is still the latest.
    std::uint32_t t = 0;
    std::uint32_t i = 0;
    for (; i + 1 < sec.key.count && i < header_tables_.size(); ++i) {
        if (T_.key_parts[sec.key.first + i].name != T_.key_parts[header_parts_ + i].name) break;
        t = header_tables_[i];
    }
    header_tables_.resize(i);
    for (; i + 1 < sec.key.count; ++i) {
        t = descend(t, sec.key.first + i, TableForm::Implicit, id, kNone);
        header_tables_.push_back(t);
    }
    const std::uint32_t last = sec.key.first + sec.key.count - 1;
    const std::string_view name = T_.key_parts[last].name;
    const std::size_t slot = T_.slot(t, name);
    std::uint32_t m = T_.slots[slot];
    if (array) {
        if (m == kNone) {
            const auto a = static_cast<std::uint32_t>(T_.table_arrays.size());
            T_.table_arrays.emplace_back().parent = t;
            m = add_member(t, name, MemberKind::TableArray, a, slot);
            T_.table_arrays[a].member = m;
        }
        const std::uint32_t a = T_.members[m].id;
        const std::uint32_t element = new_table(TableForm::ArrayElement, t, m);
        T_.table_arrays[a].elements.push_back(element);
        sec.table = element;
    } else if (m == kNone) {
        sec.table = new_table(TableForm::Header, t, kNone);
        T_.tables[sec.table].member = add_member(t, name, MemberKind::Table, sec.table, slot);
    } else {
        sec.table = T_.members[m].kind == MemberKind::Table ? T_.members[m].id : 0;  // Table in a valid text
    }
    Table& table = T_.tables[sec.table];
    if (table.first_part == kNone) {
        table.first_part = last;
        table.first_section = id;
    }
    table.form = array ? TableForm::ArrayElement : TableForm::Header;
    table.header = id;

    header_tables_.push_back(sec.table);
    header_parts_ = sec.key.first;

    flush_section();
    current_ = id;
    T_.sections.push_back(sec);
}

void Builder::run() {
    // Room for a typical document's pieces at once: a line of 24 bytes
    // holds about one entry, its key part and its value.
    const std::size_t guess = n_ / 24 + 8;
    T_.entries.reserve(guess);
    T_.values.reserve(guess);
    T_.key_parts.reserve(guess + guess / 2);
    T_.members.reserve(guess);
    T_.lists.reserve(guess);
    std::size_t slots = 64;
    while (slots < guess * 2) slots *= 2;
    T_.slots.assign(slots, kNone);
    if (t_.size() >= 3 && t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    T_.body_start = p_;
    const std::size_t first_newline = t_.find('\n');
    if (first_newline != std::string_view::npos && first_newline > 0 && t_[first_newline - 1] == '\r') {
        T_.newline = "\r\n";
    }
    T_.tables.emplace_back();  // the root table
    Section root;
    root.kind = SectionKind::Root;
    root.leading = root.line_begin = root.span.begin = root.span.end = p_;
    root.comment = Span{p_, p_};
    root.body = root.content_end = p_;
    T_.sections.push_back(root);
    current_ = 0;
    T_.opening = Span{p_, p_};

    bool first_item = true;
    std::size_t pending_comments = npos;  // start of the comment lines just read
    std::size_t content_end = p_;         // end of the last non-blank line
    std::size_t content_before_comments = p_;
    while (p_ < n_) {
        const std::size_t line_start = p_;
        ws();
        if (p_ >= n_) break;
        if (at_newline()) {
            skip_newline();
            pending_comments = npos;
            continue;
        }
        if (t_[p_] == '#') {
            p_ = line_text_end(p_);
            if (at_newline()) skip_newline();
            if (pending_comments == npos) {
                pending_comments = line_start;
                content_before_comments = content_end;
            }
            content_end = p_;
            continue;
        }
        if (first_item) {
            // The document's first comment block is its own, even when it
            // touches the first entry or header (a licence); comment lines
            // after a blank line below it belong to that item as usual.
            first_item = false;
            if (pending_comments != npos && content_before_comments > T_.body_start) {
                T_.opening.end = content_before_comments;
            } else {
                if (content_end > T_.body_start) T_.opening.end = content_end;
                pending_comments = npos;
            }
            content_before_comments = content_end = T_.body_start;
        }
        const std::size_t leading = pending_comments == npos ? line_start : pending_comments;
        if (t_[p_] == '[') {
            Section& previous = T_.sections[current_];
            previous.content_end = pending_comments == npos ? content_end : content_before_comments;
            previous.next = leading;
            header(leading, line_start);
        } else {
            const std::uint32_t e = entry(current_, kNone, T_.sections[current_].table);
            Entry& en = T_.entries[e];
            en.leading = leading;
            en.line_begin = line_start;
            en.comment = line_end();
            en.end = p_;
            pending_.push_back(e);
        }
        pending_comments = npos;
        content_end = p_;
    }
    if (first_item && content_end > T_.body_start) T_.opening.end = content_end;
    Section& last = T_.sections[current_];
    last.content_end = first_item ? T_.body_start : content_end;
    last.next = n_;
    flush_section();
}

}  // namespace

void build_valid(std::string_view text, Tree& out) {
    Builder(text, out).run();
}

bool build(std::string_view text, Tree& out, Error* error) {
    ParseResult parsed = parse(text);
    if (!parsed) {
        if (error != nullptr) *error = parsed.error();
        return false;
    }
    build_valid(text, out);
    return true;
}

Span value_span_at(std::string_view text, std::size_t begin) {
    Tree scratch;
    scratch.tables.emplace_back();
    return Builder(text, scratch).value_at(begin);
}

namespace {

// [leading, ...) with the indentation of its first line skipped: a
// decoration starts at its first comment, or at `core` when it has none.
std::size_t decoration_start(const Tree& tree, std::size_t leading, std::size_t core) {
    while (leading < core && (tree.text[leading] == ' ' || tree.text[leading] == '\t')) ++leading;
    return leading;
}

Span entry_span(const Tree& tree, const Entry& e, Part part) {
    const Value& v = tree.values[e.value];
    switch (part) {
        case Part::Key: return e.key.span;
        case Part::Value: return v.span;
        case Part::Entry: break;
    }
    return Span{decoration_start(tree, e.leading, e.key.span.begin), e.comment.empty() ? v.span.end : e.comment.end};
}

// The end of a section's text: its last entry with the comment after it,
// or its header line.
std::size_t section_end(const Tree& tree, const Section& s) {
    if (s.count == 0) return s.comment.empty() ? s.span.end : s.comment.end;
    const Entry& last = tree.entries[tree.entry_of(s, s.count - 1)];
    return last.comment.empty() ? tree.values[last.value].span.end : last.comment.end;
}

Span section_span(const Tree& tree, const Section& s, Part part) {
    switch (part) {
        case Part::Key: return s.key.span;
        case Part::Value: return Span{s.span.begin, section_end(tree, s)};
        case Part::Entry: break;
    }
    return Span{decoration_start(tree, s.leading, s.span.begin), section_end(tree, s)};
}

Span table_span(const Tree& tree, const Table& t, Part part) {
    if (t.header != kNone) return section_span(tree, tree.sections[t.header], part);
    if (part == Part::Key) return tree.key_parts[t.first_part].span;
    if (t.first_entry != kNone) {
        const Entry& e = tree.entries[t.first_entry];
        if (part == Part::Value) return Span{e.key.span.begin, tree.values[e.value].span.end};
        return entry_span(tree, e, part);
    }
    return section_span(tree, tree.sections[t.first_section], part);
}

}  // namespace

bool locate(const Tree& tree, std::span<const Step> path, Part part, Span* out) {
    Node node;
    if (!tree.resolve(path, &node)) return false;
    if (path.empty()) {
        *out = part == Part::Key ? Span{0, 0} : Span{0, tree.text.size()};
        return true;
    }
    if (node.kind == Node::Value) {
        const Value& v = tree.values[node.id];
        if (v.entry != kNone) {
            *out = entry_span(tree, tree.entries[v.entry], part);
            return true;
        }
        const Element& e = tree.element(tree.values[v.array], v.index);
        switch (part) {
            case Part::Key: *out = Span{v.span.begin, v.span.begin}; break;
            case Part::Value: *out = v.span; break;
            case Part::Entry:
                *out = Span{decoration_start(tree, e.leading, v.span.begin), e.comment.empty() ? v.span.end : e.comment.end};
                break;
        }
        return true;
    }
    if (node.kind == Node::Table) {  // made by headers or dotted keys (an inline table is a Value)
        *out = table_span(tree, tree.tables[node.id], part);
        return true;
    }
    // An array of tables: from its first element's header to its last one's end.
    const TableArray& a = tree.table_arrays[node.id];
    const Span first = table_span(tree, tree.tables[a.elements.front()], part);
    if (part == Part::Key) {
        *out = first;
    } else {
        std::size_t end = first.end;
        for (std::uint32_t element : a.elements) end = std::max(end, table_span(tree, tree.tables[element], part).end);
        *out = Span{first.begin, end};
    }
    return true;
}

Position position_at(std::string_view text, std::size_t offset) noexcept {
    if (offset > text.size()) offset = text.size();
    while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
    Position pos;
    std::size_t chars_before_line = 0;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        chars += (c & 0xC0) != 0x80;
        if (c == '\n') {
            ++pos.line;
            chars_before_line = chars;
        }
    }
    pos.offset = chars;
    pos.column = chars - chars_before_line + 1;
    return pos;
}

}  // namespace toml::syntax
