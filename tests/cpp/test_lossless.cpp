// Tests of the layout pass: the spans it finds for statements, headers,
// comments, arrays and inline tables, and the paths that tie them to data.
#include <string>
#include <string_view>

#include "check.hpp"
#include "toml/lossless.hpp"
#include "toml/toml.hpp"

namespace {

using namespace toml::lossless;

// Keeps the text next to its layout, because spans are offsets into it. The constructor first
// requires that the text parses as TOML.
struct Laid {
    std::string text;
    Layout layout;

    explicit Laid(std::string t) : text(std::move(t)) {
        CHECK(toml::parse(text).ok());
        build_layout(text, layout);
    }
    // Turns a half-open span [begin, end) into the text it covers. from does the same for two raw
    // offsets, such as a statement's leading up to its line start.
    std::string_view at(Span s) const { return std::string_view(text).substr(s.begin, s.end - s.begin); }
    std::string_view from(std::size_t begin, std::size_t end) const {
        return std::string_view(text).substr(begin, end - begin);
    }
};

Path keys(std::initializer_list<const char*> parts) {
    Path path;
    for (const char* part : parts) {
        Step step;
        step.key = part;
        path.push_back(step);
    }
    return path;
}

// Appends an index step; with_index(keys({"p"}), 1) names the second element of p.
Path with_index(Path path, std::size_t index) {
    Step step;
    step.is_index = true;
    step.index = index;
    path.push_back(step);
    return path;
}

}  // namespace

// Here lines end in \r\n. A statement's line includes its break, leading starts at the comment
// lines above it, and the trailing comment span stops before the break. parts holds each key
// part's span without the spaces around dots. The last line has no break, and the layout still
// records \r\n as the document's newline.
TEST("layout: a statement's line, key parts, value, comment and the comments above") {
    Laid d("# above\r\n  a . b  =  \"x\"  # after\r\nc = 1");
    const Layout& L = d.layout;
    CHECK_EQ(L.statements.size(), std::size_t(2));
    const Statement& s = L.statements[0];
    CHECK_EQ(d.from(s.leading, s.line.begin), std::string_view("# above\r\n"));
    CHECK_EQ(d.at(s.line), std::string_view("  a . b  =  \"x\"  # after\r\n"));
    CHECK_EQ(d.at(s.comment), std::string_view("# after"));
    CHECK_EQ(d.at(L.values[s.value].span), std::string_view("\"x\""));
    CHECK_EQ(d.at(s.parts[1]), std::string_view("b"));
    CHECK(L.full_path(s) == keys({"a", "b"}));
    const Statement& last = L.statements[1];
    CHECK_EQ(d.at(last.line), std::string_view("c = 1"));
    CHECK_EQ(L.newline, std::string("\r\n"));
}

// There is one section for the root before any header, then one per header: five here. leading
// covers the comments above a header, body_begin..content_end its statements and trailing
// comments, and content_end..next the blank lines before the next section's leading.
// Array-of-tables headers get index steps: the second [[p]] is p[1], and [p.q] lies under p[0].
TEST("layout: headers, their comments and bodies, and array-of-tables element paths") {
    Laid d("x = 1\n\n# about t\n[t] # head\ny = 2\n# end of t\n\n[[p]]\n[p.q]\n[[p]]\n");
    const Layout& L = d.layout;
    CHECK_EQ(L.sections.size(), std::size_t(5));
    const Section& t = L.sections[1];
    CHECK_EQ(d.at(t.header), std::string_view("[t]"));
    CHECK_EQ(d.at(t.comment), std::string_view("# head"));
    CHECK_EQ(d.from(t.leading, t.header.begin), std::string_view("# about t\n"));
    CHECK_EQ(d.from(t.body_begin, t.content_end), std::string_view("y = 2\n# end of t\n"));
    CHECK_EQ(d.from(t.content_end, t.next), std::string_view("\n"));
    CHECK_EQ(L.sections[0].next, t.leading);
    CHECK(L.sections[2].path == with_index(keys({"p"}), 0));
    Path q = with_index(keys({"p"}), 0);
    q.push_back(keys({"q"})[0]);
    CHECK(L.sections[3].path == q);
    CHECK(L.sections[4].path == with_index(keys({"p"}), 1));
}

// Array elements are values reached through element_ids starting at the array's first_element.
// Each records its comma's offset or npos. element_count is 3 even with the trailing comma. Paths
// reach into nested arrays and inline tables, a date-time with a space is one value span, and
// value_span_at finds a value's span again from its start offset.
TEST("layout: array elements with their commas, inline tables, date-times with a space") {
    Laid d("a = [ 1, [2, 3], { b.c = 'x', d = 4 }, ]\ndt = 1979-05-27 07:32:00 # c\n");
    const Layout& L = d.layout;
    std::size_t a = L.find_value(keys({"a"}));
    CHECK(a != npos);
    CHECK_EQ(L.values[a].element_count, std::uint32_t(3));
    std::size_t nested = L.find_value(with_index(keys({"a"}), 1));
    CHECK_EQ(d.at(L.values[nested].span), std::string_view("[2, 3]"));
    CHECK_EQ(d.text[L.values[nested].comma], ',');
    std::size_t table = L.find_value(with_index(keys({"a"}), 2));
    CHECK(L.values[table].kind == ValueKind::InlineTable);
    CHECK(L.values[L.element_ids[L.values[a].first_element + 2]].comma != npos);  // the trailing comma
    Path inner = with_index(keys({"a"}), 2);
    inner.push_back(keys({"b"})[0]);
    inner.push_back(keys({"c"})[0]);
    CHECK_EQ(d.at(L.values[L.find_value(inner)].span), std::string_view("'x'"));
    CHECK_EQ(d.at(L.values[L.find_value(keys({"dt"}))].span), std::string_view("1979-05-27 07:32:00"));
    CHECK_EQ(d.at(value_span_at(d.text, L.values[a].span.begin)), d.at(L.values[a].span));
}

// A comment after an inline-table entry belongs to that entry whether it follows the comma (a) or
// precedes a comma on the next line (b). Entries without a comment get an empty span.
TEST("layout: comments after the entries of a multi-line inline table, before or after the comma") {
    Laid d("t = {\n  a = 1,  # one\n  b = 2 # two\n  , c = 3, d = 4\n}\n");
    const Layout& L = d.layout;
    const auto comment_of = [&](const char* key) {
        return d.at(L.statements[L.find_statement(keys({"t", key}))].comment);
    };
    CHECK_EQ(comment_of("a"), std::string_view("# one"));
    CHECK_EQ(comment_of("b"), std::string_view("# two"));
    CHECK_EQ(comment_of("c"), std::string_view(""));
    CHECK_EQ(comment_of("d"), std::string_view(""));
}

// Key steps hold decoded text: escapes are resolved, and a dot inside a literal quoted key stays
// within one step.
TEST("layout: quoted keys decode as the data tree has them") {
    Laid d("\"a\\u00e9\\\"\".'b.c' = 1\n");
    const Statement& s = d.layout.statements[0];
    CHECK_EQ(s.key[0].key, std::string_view("a\xC3\xA9\""));
    CHECK_EQ(s.key[1].key, std::string_view("b.c"));
}

// A leading byte order mark is skipped, so body_start is its length, 3 bytes. With only a comment
// there are no statements, and the root section runs to the end of the text.
TEST("layout: a byte order mark and a text without statements") {
    Laid d("\xEF\xBB\xBF# only a comment");
    CHECK_EQ(d.layout.body_start, std::size_t(3));
    CHECK(d.layout.statements.empty());
    CHECK_EQ(d.layout.sections[0].next, d.text.size());
}
