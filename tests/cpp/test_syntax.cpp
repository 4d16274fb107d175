// Tests of the syntax tree: the spans and decoration of entries, headers,
// array elements and inline-table members; the tables' forms; path lookup;
// and that the tree agrees with the data tree on every value.
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "toml/syntax.hpp"
#include "toml/toml.hpp"

namespace {

using namespace toml::syntax;

// Keeps the source text alive beside the tree built from it, so at and from can slice the text by
// the tree's byte offsets; text is declared first, so it is set before the constructor body builds
// from it.
struct Built {
    std::string text;
    Tree tree;
    bool ok = false;

    // A failed build is reported through CHECK, but the object is still made with ok false, so
    // later lookups on it report their own failures.
    explicit Built(std::string t) : text(std::move(t)) {
        toml::Error error;
        ok = build(text, tree, &error);
        CHECK(ok);
    }
    // Turns a half-open Span into the text it covers: substr(begin, end - begin), so an empty Span
    // gives an empty view.
    std::string_view at(Span s) const { return std::string_view(text).substr(s.begin, s.end - s.begin); }
    std::string_view from(std::size_t begin, std::size_t end) const {
        return std::string_view(text).substr(begin, end - begin);
    }
    // A path that does not resolve fails the CHECK and yields a default Node rather than throwing.
    Node node(std::initializer_list<Step> steps) const {
        std::vector<Step> path(steps);
        Node n;
        CHECK(tree.resolve(path, &n));
        return n;
    }
    const Value& value(std::initializer_list<Step> steps) const {
        Node n = node(steps);
        CHECK(n.kind == Node::Value);
        return tree.values[n.id];
    }
    // Reaches the entry through the member the path ends on, so an array element, which has no
    // member, or a table member fails the check.
    const Entry& entry(std::initializer_list<Step> steps) const {
        Node n = node(steps);
        CHECK(n.member != kNone && tree.members[n.member].kind == MemberKind::Value);
        return tree.entries[tree.members[n.member].id];
    }
    // table_of gives kNone when the node is a plain value, so only paths ending at a table,
    // table-array element or inline table pass.
    const Table& table(std::initializer_list<Step> steps) const {
        Node n = node(steps);
        CHECK(tree.table_of(n) != kNone);
        return tree.tables[tree.table_of(n)];
    }
};

// Short forms for building paths: k steps into a key, i steps to an index in an array or array of
// tables.
Step k(const char* name) { return Step::of(name); }
Step i(std::size_t index) { return Step::at(index); }

// Walks the data tree and the syntax tree side by side: same keys in the
// same order, every written value starting where the data says, arrays of
// the same size, tables of the same size.
void agree(const Tree& tree, toml::Table data, std::uint32_t table);

// Tables and arrays of tables are compared structurally by recursion; any other node is a written
// value, checked against its data by start offset, by recomputed span and by kind.
void agree_value(const Tree& tree, toml::Value data, const Node& node) {
    if (node.kind == Node::Table) {
        CHECK(data.type() == toml::Type::Table);
        agree(tree, data.table(), node.id);
        return;
    }
    if (node.kind == Node::TableArray) {
        CHECK(data.type() == toml::Type::Array);
        const TableArray& a = tree.table_arrays[node.id];
        CHECK_EQ(data.array().size(), a.elements.size());
        // Bounded by both sizes so that a size mismatch already reported above cannot index past
        // either array.
        for (std::size_t n = 0; n < a.elements.size() && n < data.array().size(); ++n) {
            agree(tree, data.array()[n].table(), a.elements[n]);
        }
        return;
    }
    const Value& v = tree.values[node.id];
    CHECK_EQ(v.span.begin, data.offset());
    // value_span_at, given only the start offset, must rederive exactly the span the tree stored.
    CHECK(value_span_at(tree.text, v.span.begin) == v.span);
    switch (v.kind) {
        case ValueKind::Array: {
            CHECK(data.type() == toml::Type::Array);
            CHECK_EQ(std::size_t(v.count), data.array().size());
            for (std::uint32_t n = 0; n < v.count && n < data.array().size(); ++n) {
                const Element& e = tree.element(v, n);
                // Each element's value records the array value holding it and its position there;
                // for a = [1, [2]] the value 2 has index 0 in the inner array, whose own index is
                // 1.
                CHECK_EQ(tree.values[e.value].array, node.id);
                CHECK_EQ(tree.values[e.value].index, n);
                // Elements are not members, so the node passes kNone as its member.
                agree_value(tree, data.array()[n], Node{Node::Value, e.value, kNone});
            }
            break;
        }
        case ValueKind::InlineTable:
            CHECK(data.type() == toml::Type::Table);
            agree(tree, data.table(), v.table);
            break;
        case ValueKind::String: CHECK(data.type() == toml::Type::String); break;
        case ValueKind::Integer: CHECK(data.type() == toml::Type::Integer); break;
        case ValueKind::Float: CHECK(data.type() == toml::Type::Float); break;
        case ValueKind::Boolean: CHECK(data.type() == toml::Type::Boolean); break;
        case ValueKind::DateTime: CHECK(data.type() == toml::Type::DateTime); break;
    }
}

// Walks the table's members as a linked list from first_member through next, pairing the nth
// member with the nth data entry, so order as well as keys must match; the loop stops at whichever
// side ends first.
void agree(const Tree& tree, toml::Table data, std::uint32_t table) {
    const Table& t = tree.tables[table];
    CHECK_EQ(std::size_t(t.size), data.size());
    std::uint32_t m = t.first_member;
    for (std::size_t n = 0; n < data.size() && m != kNone; ++n, m = tree.members[m].next) {
        const Member& member = tree.members[m];
        CHECK_EQ(member.key, data[n].key.text);
        // find must return the same member the list walk reached, so lookup by key and iteration
        // agree.
        CHECK_EQ(tree.find(table, member.key), m);
        Node node;
        switch (member.kind) {
            case MemberKind::Value: node = Node{Node::Value, tree.entries[member.id].value, m}; break;
            case MemberKind::Table:
                node = Node{Node::Table, member.id, m};
                // A sub-table must point back to the table and member that hold it.
                CHECK_EQ(tree.tables[member.id].parent, table);
                CHECK_EQ(tree.tables[member.id].member, m);
                break;
            case MemberKind::TableArray: node = Node{Node::TableArray, member.id, m}; break;
        }
        agree_value(tree, data[n].value, node);
    }
}

// The root table is index 0 in the tree; parse must accept the text for build_valid to be compared
// with it.
void agrees_with_data(const std::string& text) {
    toml::ParseResult parsed = toml::parse(text);
    CHECK(parsed.ok());
    Tree tree;
    build_valid(text, tree);
    agree(tree, parsed.document().root(), 0);
}

}  // namespace

TEST("syntax: an entry's key parts, spacing, value, comment and the comment lines above") {
    Built d("x = 0\n# above\r\n  a . \"b\\u0063\"  =  'x'  # after\r\nc = 1");
    // The second key part is quoted with an escape: its name is decoded to bc while its span keeps
    // the written text.
    const Entry& e = d.entry({k("a"), k("bc")});
    // leading starts at the comment line above the entry and line_begin at the entry's own line,
    // so from(leading, line_begin) is the comment block alone.
    CHECK_EQ(d.from(e.leading, e.line_begin), std::string_view("# above\r\n"));
    CHECK_EQ(d.from(e.line_begin, e.end), std::string_view("  a . \"b\\u0063\"  =  'x'  # after\r\n"));
    CHECK_EQ(d.at(e.key.span), std::string_view("a . \"b\\u0063\""));
    CHECK_EQ(e.key.count, 2u);
    CHECK_EQ(d.tree.part(e.key, 1).name, std::string_view("bc"));
    CHECK_EQ(d.at(d.tree.part(e.key, 1).span), std::string_view("\"b\\u0063\""));
    // From the end of the key to eq is the spacing before the equals sign.
    CHECK_EQ(d.from(e.key.span.end, e.eq), std::string_view("  "));
    CHECK_EQ(d.at(d.tree.values[e.value].span), std::string_view("'x'"));
    CHECK(d.tree.values[e.value].string_form == StringForm::Literal);
    CHECK_EQ(d.at(e.comment), std::string_view("# after"));
    CHECK_EQ(e.section, 0u);
    CHECK_EQ(e.table, 0u);
    const Entry& last = d.entry({k("c")});
    // The last entry has no comment above and no newline, so leading is its line start and end is
    // the end of the text.
    CHECK_EQ(d.from(last.leading, last.end), std::string_view("c = 1"));
    CHECK(last.comment.empty());
    // The tree keeps one newline style; with mixed line ends either is accepted here.
    CHECK(d.tree.newline == "\r\n" || d.tree.newline == "\n");
}

TEST("syntax: value kinds and string forms") {
    struct Case {
        const char* text;
        ValueKind kind;
        StringForm form;
    };
    const Case cases[] = {
        {"v = \"s\"", ValueKind::String, StringForm::Basic},
        {"v = 's'", ValueKind::String, StringForm::Literal},
        {"v = \"\"\"\ns\"\"\"", ValueKind::String, StringForm::MultilineBasic},
        {"v = '''s'''", ValueKind::String, StringForm::MultilineLiteral},
        {"v = \"\"", ValueKind::String, StringForm::Basic},
        {"v = 0x1e", ValueKind::Integer, StringForm::Basic},
        {"v = +1_000", ValueKind::Integer, StringForm::Basic},
        {"v = 0b101", ValueKind::Integer, StringForm::Basic},
        {"v = 123e-5", ValueKind::Float, StringForm::Basic},
        {"v = -inf", ValueKind::Float, StringForm::Basic},
        {"v = nan", ValueKind::Float, StringForm::Basic},
        {"v = 1.5", ValueKind::Float, StringForm::Basic},
        {"v = true", ValueKind::Boolean, StringForm::Basic},
        {"v = 1979-05-27 07:32:00Z", ValueKind::DateTime, StringForm::Basic},
        {"v = 07:32", ValueKind::DateTime, StringForm::Basic},
        {"v = 1979-05-27", ValueKind::DateTime, StringForm::Basic},
        {"v = [1]", ValueKind::Array, StringForm::Basic},
        {"v = {}", ValueKind::InlineTable, StringForm::Basic},
    };
    for (const Case& c : cases) {
        Built d(c.text);
        const Value& v = d.value({k("v")});
        // substr(4) drops "v = ", so each value's span must run exactly to the end of the text,
        // triple-quote delimiters included.
        CHECK_EQ(d.at(v.span), std::string_view(c.text).substr(4));
        CHECK(v.kind == c.kind);
        // The expected form is compared only when the value is a string.
        if (v.kind == ValueKind::String) CHECK(v.string_form == c.form);
    }
}

TEST("syntax: sections, their comments, bodies and the opening block") {
    Built d("# licence\n# more\n\nroot = 1\n\n# about t\n[t] # head\n  x = 1\n\n# free\n\n# about u\n[[u]]\ny = 2\n");
    const Tree& T = d.tree;
    // The opening block is the leading comment run up to the first blank line, its final newline
    // included.
    CHECK_EQ(d.at(T.opening), std::string_view("# licence\n# more\n"));
    // Section 0 holds the root entries before any header; [t] and [[u]] are sections 1 and 2.
    CHECK_EQ(T.sections.size(), std::size_t(3));
    const Entry& root = d.entry({k("root")});
    CHECK_EQ(d.from(root.leading, root.end), std::string_view("root = 1\n"));
    const Section& t = T.sections[1];
    CHECK(t.kind == SectionKind::Table);
    CHECK_EQ(d.at(t.span), std::string_view("[t]"));
    CHECK_EQ(d.at(t.key.span), std::string_view("t"));
    CHECK_EQ(d.from(t.leading, t.line_begin), std::string_view("# about t\n"));
    CHECK_EQ(d.at(t.comment), std::string_view("# head"));
    // The body runs from after the header line through the last comment belonging to it, so the
    // loose "# free" stays in t while the blank line before "# about u" does not.
    CHECK_EQ(d.from(t.body, t.content_end), std::string_view("  x = 1\n\n# free\n"));
    CHECK_EQ(d.from(t.content_end, t.next), std::string_view("\n"));
    CHECK_EQ(t.count, 1u);
    // The root section ends where t's comment block begins, so comments above a header belong to
    // that header, not to the section before.
    CHECK_EQ(T.sections[0].next, t.leading);
    const Section& u = T.sections[2];
    CHECK(u.kind == SectionKind::ArrayTable);
    CHECK_EQ(d.at(u.span), std::string_view("[[u]]"));
    CHECK_EQ(d.from(u.leading, u.line_begin), std::string_view("# about u\n"));
    // The last section runs to the end of the text.
    CHECK_EQ(u.next, d.text.size());
    CHECK_EQ(u.table, d.node({k("u"), i(0)}).id);

    // The first comment block is the document's, even when it touches the
    // first entry; and a text of comments alone is all opening.
    Built touching("# licence\nx = 1\n");
    CHECK_EQ(touching.at(touching.tree.opening), std::string_view("# licence\n"));
    // 10 is the length of "# licence\n": the comment went to the opening, so the entry's leading
    // is its own line start.
    CHECK_EQ(touching.entry({k("x")}).leading, std::size_t(10));
    Built only("\xEF\xBB\xBF# a\n\n# b");
    // The byte order mark takes three bytes and is left out of the opening.
    CHECK_EQ(only.tree.body_start, std::size_t(3));
    CHECK_EQ(only.at(only.tree.opening), std::string_view("# a\n\n# b"));
    Built none("x = 1\n");
    CHECK(none.tree.opening.empty());
}

TEST("syntax: how each table is defined, and where first") {
    // Defines tables every way: by dotted keys, by a subtable header before its parent's, by
    // headers inside array-of-tables elements, and by nested inline tables.
    Built d("a.b.c = 1\n[x.y]\n[x]\n[[p]]\n[p.q]\n[[p]]\ni = { j = { k = 1 } }\n");
    struct Case {
        std::vector<Step> path;
        TableForm form;
        const char* first;  // the key part that first defines it
    };
    const Case cases[] = {
        {{}, TableForm::Root, nullptr},
        {{k("a")}, TableForm::Dotted, "a"},
        {{k("a"), k("b")}, TableForm::Dotted, "b"},
        {{k("x")}, TableForm::Header, "x"},
        {{k("x"), k("y")}, TableForm::Header, "y"},
        {{k("p"), i(0)}, TableForm::ArrayElement, "p"},
        {{k("p"), i(0), k("q")}, TableForm::Header, "q"},
        {{k("p"), i(1)}, TableForm::ArrayElement, "p"},
        {{k("p"), i(1), k("i")}, TableForm::Inline, nullptr},
        {{k("p"), i(1), k("i"), k("j")}, TableForm::Inline, nullptr},
    };
    for (const Case& c : cases) {
        Node n;
        CHECK(d.tree.resolve(c.path, &n));
        const Table& t = d.tree.tables[d.tree.table_of(n)];
        CHECK(t.form == c.form);
        // Root and inline tables have no key part that first defines them, so first_part is kNone.
        if (c.first == nullptr) {
            CHECK_EQ(t.first_part, kNone);
        } else {
            CHECK_EQ(d.tree.key_parts[t.first_part].name, std::string_view(c.first));
        }
    }
    // [x] first made implicitly by [x.y]: first defined there, its own header later.
    const Table& x = d.table({k("x")});
    // Section 1 is [x.y], which created x, and section 2 is [x]'s own header.
    CHECK_EQ(x.first_section, 1u);
    CHECK_EQ(x.header, 2u);
    CHECK(d.tree.sections[x.header].span.begin > d.tree.sections[x.first_section].span.begin);
    // A dotted-key table's first entry is the entry whose key created it.
    CHECK_EQ(d.table({k("a"), k("b")}).first_entry, d.tree.members[d.node({k("a"), k("b"), k("c")}).member].id);
    Built implicit("[a.b]\n");
    // A parent made only by a longer header has no header of its own.
    CHECK(implicit.table({k("a")}).form == TableForm::Implicit);
    CHECK_EQ(implicit.table({k("a")}).header, kNone);
}

TEST("syntax: paths that lead nowhere") {
    Built d("a = [1, [2]]\nt = { x = 1 }\n[[p]]\n");
    // In order: absent key, index past the end, key into an array, index into an integer, index
    // into an inline table, key absent from an inline table, index past the array of tables, key
    // on the array of tables without an index, and index at the root.
    const std::vector<std::vector<Step>> missing = {
        {k("b")}, {k("a"), i(2)}, {k("a"), k("x")}, {k("a"), i(0), i(0)}, {k("t"), i(0)},
        {k("t"), k("y")}, {k("p"), i(1)}, {k("p"), k("x")}, {i(0)},
    };
    for (const auto& path : missing) {
        Node n;
        CHECK(!d.tree.resolve(path, &n));
    }
    // Indexes chain through nested arrays.
    CHECK_EQ(d.at(d.value({k("a"), i(1), i(0)}).span), std::string_view("2"));
}

TEST("syntax: array elements, commas, comments and the comments above them") {
    Built d(
        "a = [\n"
        "  # about one\n"
        "  1,  # one\n"
        "\n"
        "  # about two\n"
        "  2   # two\n"
        "  , 3 # three\n"
        "  , [4, 5,], # four\n"
        "]\n"
        "b = [ # after the bracket\n  6]\n");
    const Value& a = d.value({k("a")});
    CHECK_EQ(a.count, 4u);
    struct Case {
        const char* above;
        const char* value;
        const char* comment;
        bool comma;
    };
    const Case cases[] = {
        {"  # about one\n  ", "1", "# one", true},
        {"  # about two\n  ", "2", "# two", true},
        {"", "3", "# three", true},
        {"", "[4, 5,]", "# four", true},
    };
    for (std::uint32_t n = 0; n < 4; ++n) {
        const Element& e = d.tree.element(a, n);
        const Value& v = d.tree.values[e.value];
        CHECK_EQ(d.from(e.leading, v.span.begin), std::string_view(cases[n].above));
        CHECK_EQ(d.at(v.span), std::string_view(cases[n].value));
        CHECK_EQ(d.at(e.comment), std::string_view(cases[n].comment));
        // Every element here has a comma, including the last, which is followed by one before the
        // closing bracket.
        CHECK_EQ(e.comma != npos, cases[n].comma);
    }
    // Comma-first: the comma after 2 is on the next line.
    CHECK_EQ(d.text[d.tree.element(a, 1).comma - 2], ' ');
    const Value& inner = d.value({k("a"), i(3)});
    CHECK(d.tree.element(inner, 1).comma != npos);  // the trailing comma
    const Value& b = d.value({k("b")});
    // A comment right after the opening bracket belongs to no element, so element 0 has no comment
    // and its leading is only its line's indentation.
    CHECK(d.tree.element(b, 0).comment.empty());
    CHECK_EQ(d.from(d.tree.element(b, 0).leading, d.tree.values[d.tree.element(b, 0).value].span.begin),
             std::string_view("  "));
}

TEST("syntax: inline-table members, their commas and comments") {
    Built d("t = {\n  a = 1,  # one\n  b = 2 # two\n  , c.d = 3, e = 4\n}\n");
    const Value& t = d.value({k("t")});
    // a, b, c.d and e give four.
    CHECK_EQ(t.count, 4u);
    const Entry& a = d.entry({k("t"), k("a")});
    CHECK_EQ(d.at(a.comment), std::string_view("# one"));
    CHECK(a.comma != npos && d.text[a.comma] == ',');
    // Members of an inline table record the inline table's value id and no section.
    CHECK_EQ(a.inline_table, d.node({k("t")}).id);
    CHECK_EQ(a.section, kNone);
    // The comment after b is kept even though b's comma is on the next line.
    CHECK_EQ(d.at(d.entry({k("t"), k("b")}).comment), std::string_view("# two"));
    const Entry& cd = d.entry({k("t"), k("c"), k("d")});
    CHECK_EQ(d.at(cd.key.span), std::string_view("c.d"));
    CHECK(cd.comment.empty());
    CHECK(d.table({k("t"), k("c")}).form == TableForm::Dotted);
    // The member before the closing brace has no comma.
    CHECK(d.entry({k("t"), k("e")}).comma == npos);
}

TEST("syntax: build refuses what parse refuses, with the same message and offset") {
    // Empty value, duplicate key, duplicate header, doubled comma, a header reopening an inline
    // table, and an unterminated literal string.
    const char* bad[] = {"a = ", "a = 1\na = 2\n", "[a]\n[a]\n", "a = [1,,]", "x = { y = 1 }\n[x]\n", "a = 'b\n"};
    for (const char* text : bad) {
        Tree tree;
        toml::Error error;
        CHECK(!build(text, tree, &error));
        toml::ParseResult parsed = toml::parse(text);
        CHECK_EQ(error.message, parsed.error().message);
        CHECK_EQ(error.offset, parsed.error().offset);
        // A failed build leaves no sections behind.
        CHECK(tree.sections.empty());
    }
}

TEST("syntax: the tree agrees with the data tree") {
    // Covers the empty text, comments alone, dotted keys, nested arrays of tables, headers out of
    // order, implicit parents, inline tables, a byte order mark with CRLF and quoted keys,
    // comments in arrays, and empty nested arrays and tables.
    const char* texts[] = {
        "",
        "# only",
        "a.b.c = 1\na.d = 2\n[x]\ny = [1, {z = 2}, [3, [4]]]\n",
        "[[p]]\nn = 1\n[p.q]\nm = 2\n[[p]]\nn = 3\n[[p.r]]\n[[p.r]]\ns = 1\n",
        "[b]\nx = 1\n[a]\ny = 2\n[b.c]\nz = 3\n",
        "[a.b.c]\n[a]\nd = 1\n[a.e]\n",
        "t = { a = 1, b.c = [1, 2,], d = { e = 'f' } }\n",
        "\xEF\xBB\xBF\"quoted key\".'lit' = 1979-05-27 07:32:00Z\r\n[s]\r\n\"\\u00e9\" = \"\"\"\nml\"\"\"\r\n",
        "arr = [\n  1, # one\n  2,\n  # lonely\n]\nempty = []\nt = {}\n",
        "x = [ [ ], [ { } ] , ]",
    };
    for (const char* text : texts) agrees_with_data(text);
}

TEST("syntax: the key, value and entry spans of each kind of value") {
    Built d(
        "# opening\n\n"
        "# about a\n"
        "a.b = 1  # one\n"
        "arr = [\n  # about zero\n  0,  # zero\n  [1],\n]\n"
        "t = { x = 2, y.z = 3 }\n"
        "\n# about s\n"
        "[s] # head\n"
        "k = 'v'  # kv\n"
        "\n"
        "[i.j]\n"
        "[[p]]\n"
        "n = 1\n"
        "# about p1\n"
        "[[p]]\n");
    struct Case {
        std::vector<Step> path;
        const char* key;
        const char* value;
        const char* entry;
    };
    const Case cases[] = {
        {{}, "", nullptr, nullptr},
        {{k("a"), k("b")}, "a.b", "1", "# about a\na.b = 1  # one"},
        {{k("a")}, "a", "a.b = 1", "# about a\na.b = 1  # one"},
        {{k("arr"), i(0)}, "", "0", "# about zero\n  0,  # zero"},
        {{k("arr"), i(1)}, "", "[1]", "[1]"},
        {{k("arr"), i(1), i(0)}, "", "1", "1"},
        {{k("t"), k("x")}, "x", "2", "x = 2"},
        {{k("t"), k("y")}, "y", "y.z = 3", "y.z = 3"},
        {{k("s")}, "s", "[s] # head\nk = 'v'  # kv", "# about s\n[s] # head\nk = 'v'  # kv"},
        {{k("s"), k("k")}, "k", "'v'", "k = 'v'  # kv"},
        {{k("i")}, "i", "[i.j]", "[i.j]"},
        {{k("i"), k("j")}, "i.j", "[i.j]", "[i.j]"},
        {{k("p"), i(0)}, "p", "[[p]]\nn = 1", "[[p]]\nn = 1"},
        {{k("p"), i(1)}, "p", "[[p]]", "# about p1\n[[p]]"},
        {{k("p")}, "p", "[[p]]\nn = 1\n# about p1\n[[p]]", "[[p]]\nn = 1\n# about p1\n[[p]]"},
    };
    for (const Case& c : cases) {
        Span key, value, entry;
        CHECK(locate(d.tree, c.path, Part::Key, &key));
        CHECK(locate(d.tree, c.path, Part::Value, &value));
        CHECK(locate(d.tree, c.path, Part::Entry, &entry));
        CHECK_EQ(d.at(key), std::string_view(c.key));
        CHECK_EQ(d.at(value), std::string_view(c.value != nullptr ? c.value : d.text.c_str()));
        CHECK_EQ(d.at(entry), std::string_view(c.entry != nullptr ? c.entry : d.text.c_str()));
    }
    Span span;
    const std::vector<Step> missing = {k("a"), k("c")};
    // a has no key c, so locate fails.
    CHECK(!locate(d.tree, missing, Part::Value, &span));
}

// offset counts characters, not bytes; line and column start at 1.
TEST("syntax: positions count characters and lines as error messages do") {
    const std::string text = "\xEF\xBB\xBF" "a = \"\xC3\xA9\xF0\x9F\x98\x80\"\r\nb = 1\n";
    struct Case {
        std::size_t byte;
        std::size_t offset, line, column;
    };
    const Case cases[] = {
        {0, 0, 1, 1},
        {3, 1, 1, 2},      // after the byte order mark
        {10, 7, 1, 8},     // the U+1F600, after the é
        {11, 7, 1, 8},     // inside it: its start
        {14, 8, 1, 9},     // the closing quote
        {17, 11, 2, 1},    // b, after the CRLF
        {text.size(), 17, 3, 1},
    };
    for (const Case& c : cases) {
        Position p = position_at(text, c.byte);
        CHECK_EQ(p.offset, c.offset);
        CHECK_EQ(p.line, c.line);
        CHECK_EQ(p.column, c.column);
    }
}
