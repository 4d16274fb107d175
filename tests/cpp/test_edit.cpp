// Tests of the editing operations: each row is a small document, one
// operation and the exact text it must give; the new text must also read
// back as the edit asked (the operations check that themselves).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "toml/edit.hpp"
#include "toml/syntax.hpp"
#include "toml/toml.hpp"

namespace {

using namespace toml::edit;
using toml::syntax::Tree;

// S, I, F, B, A and T each build an edit Item by setting its kind and the one field that kind
// reads, so rows can spell values briefly.
Item S(std::string s) {
    Item i;
    i.kind = Item::Kind::String;
    i.string = std::move(s);
    return i;
}
// The sign and the size are kept apart: I(-35) sets negative to true and magnitude to 35, and
// I(17) sets negative to false and magnitude to 17.
Item I(long long v) {
    Item i;
    i.kind = Item::Kind::Integer;
    i.integer.negative = v < 0;
    i.integer.magnitude = toml::uint128(static_cast<unsigned long long>(v < 0 ? -v : v));
    return i;
}
Item F(double v) {
    Item i;
    i.kind = Item::Kind::Float;
    i.floating = v;
    return i;
}
Item B(bool v) {
    Item i;
    i.kind = Item::Kind::Boolean;
    i.boolean = v;
    return i;
}
Item A(std::vector<Item> elements) {
    Item i;
    i.kind = Item::Kind::Array;
    i.elements = std::move(elements);
    return i;
}
Item T(std::vector<Member> members) {
    Item i;
    i.kind = Item::Kind::Table;
    i.members = std::move(members);
    return i;
}
// Always builds a date-time that has both a date and a time. With utc set, the offset kind is Utc
// and the minutes are forced to 0. Otherwise the kind is Minutes and offset_minutes is kept, so
// D(2000, 1, 2, 3, 4, 5, 90, false) is written with +01:30 in a test below.
Item D(int y, int mo, int d, int h, int mi, int s, int offset_minutes, bool utc) {
    Item i;
    i.kind = Item::Kind::DateTime;
    i.datetime.has_date = i.datetime.has_time = true;
    i.datetime.date = {static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d)};
    i.datetime.time = {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi), static_cast<std::uint8_t>(s), true, false, 0};
    i.datetime.offset = utc ? toml::OffsetKind::Utc : toml::OffsetKind::Minutes;
    i.datetime.offset_minutes = static_cast<std::int16_t>(utc ? 0 : offset_minutes);
    return i;
}

// k makes a key step and i makes an index step. A Path is a sequence of them, read from the root:
// {k("a"), i(1)} is the second element of a.
Step k(const char* key) { return Step::of(key); }
Step i(std::size_t index) { return Step::at(index); }

using Operation = std::function<Outcome(const Source&)>;

// Each builder captures its arguments by value. The returned lambda can then run after the
// caller's temporary paths and items are gone, once run supplies the Source.
Operation set_(Path table, std::string key, Item value) {
    return [=](const Source& s) { return set(s, table, key, value); };
}
Operation del(Path path) {
    return [=](const Source& s) { return remove(s, path); };
}
Operation insert(Path array, std::size_t index, Item value) {
    return [=](const Source& s) { return insert_element(s, array, index, value); };
}
Operation element(Path array, std::size_t index, Item value) {
    return [=](const Source& s) { return set_element(s, array, index, value); };
}

// Runs `op` on `text`; the new text, or "<unchanged>", or "<failed>".
std::string run(const std::string& text, const Operation& op) {
    // The edit operations take both the parsed document and the syntax tree of the same text. The
    // row's text must therefore parse before any edit is tried.
    toml::ParseResult parsed = toml::parse(text);
    CHECK(parsed.ok());
    Tree tree;
    toml::syntax::build_valid(text, tree);
    Outcome out = op(Source{text, parsed.document(), tree});
    // The failure message goes into the result, so a row can expect an exact failure text as well
    // as a changed text.
    if (!out) return "<failed: " + out.message + ">";
    // This is tested before reparsing, so an edit that changes nothing gives the marker instead of
    // text, and no extra parse check is made.
    if (!out.changed) return "<unchanged>";
    // Every changed text must still be a valid document, whatever the row expects.
    CHECK(toml::parse(out.text).ok());
    return out.text;
}

// One table row: the input document, the operation to apply, and the exact result run must give,
// which may be a marker.
struct Case {
    const char* text;
    Operation op;
    const char* expected;
};

// Every row is run. A mismatch is reported with the input, the actual result and the expected
// result, each passed through check::show.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string got = run(c.text, c.op);
        if (got != c.expected) {
            check::fail(__FILE__, __LINE__, std::string("edit of ") + check::show(std::string(c.text)) + " gave " +
                                                 check::show(got) + ", expected " + check::show(std::string(c.expected)));
        }
    }
}

// The table at `path` (keys and array-of-tables indexes) of a document.
toml::Table table_at(const toml::Document& doc, const Path& path) {
    // Starts at the root. A key step is looked up in the current table. An index step indexes the
    // array that the previous key step left in v. So a path must not begin with an index step.
    toml::Table table = doc.root();
    toml::Value v{nullptr};
    for (const Step& step : path) {
        if (step.is_index) {
            v = v.array()[step.index];
        } else {
            CHECK(table.find(step.key, &v));
        }
        // Only tables become current. After k("p") names an array of tables, table stays put and v
        // keeps the array for the next i(0), which then makes that element current.
        if (v.type() == toml::Type::Table) table = v.table();
    }
    return table;
}

}  // namespace

// Each row keeps one feature of the old text: quoting, line endings in multi-line strings, base,
// digit grouping, a leading +, exponent form, or the date-time separator and offset style. When
// the new value cannot use it, the plain form is used. 'it's' cannot be a literal string, so it
// becomes a basic string. -1 has no hex form here, so it is written in decimal. 0xFF_FF groups hex
// digits in pairs from the right, so 0x1ABCD becomes 0x1_AB_CD.
TEST("edit: a replaced scalar keeps its form where the new value allows it") {
    check_cases({
        {"a = 'baz'\n", set_({}, "a", S("qux")), "a = 'qux'\n"},
        {"a = 'baz'\n", set_({}, "a", S("it's")), "a = \"it's\"\n"},
        {"a = \"\"\"\nx\"\"\"\n", set_({}, "a", S("y\nz")), "a = \"\"\"\ny\nz\"\"\"\n"},
        {"a = '''x'''\r\n", set_({}, "a", S("y\nz")), "a = '''y\r\nz'''\r\n"},
        {"a = 0x10\n", set_({}, "a", I(17)), "a = 0x11\n"},
        {"a = 0xFF_FF\n", set_({}, "a", I(0x1ABCD)), "a = 0x1_AB_CD\n"},
        {"a = 0o0017\n", set_({}, "a", I(8)), "a = 0o0010\n"},
        {"a = 0x10\n", set_({}, "a", I(-1)), "a = -1\n"},
        {"a = 1_000_000\n", set_({}, "a", I(2000000)), "a = 2_000_000\n"},
        {"a = +34\n", set_({}, "a", I(35)), "a = +35\n"},
        {"a = +34\n", set_({}, "a", I(-35)), "a = -35\n"},
        {"a = 1e3\n", set_({}, "a", F(2500.0)), "a = 2.5e3\n"},
        {"a = 1E+03\n", set_({}, "a", F(0.25)), "a = 2.5E-01\n"},
        {"a = +1.5\n", set_({}, "a", F(2.5)), "a = +2.5\n"},
        {"a = 1979-05-27 07:32:00Z\n", set_({}, "a", D(2000, 1, 2, 3, 4, 5, 0, true)), "a = 2000-01-02 03:04:05Z\n"},
        {"a = 1979-05-27t07:32:00+00:00\n", set_({}, "a", D(2000, 1, 2, 3, 4, 5, 0, true)),
         "a = 2000-01-02t03:04:05+00:00\n"},
        {"a = 1979-05-27T07:32:00Z\n", set_({}, "a", D(2000, 1, 2, 3, 4, 5, 90, false)), "a = 2000-01-02T03:04:05+01:30\n"},
        {"a = 1\n", set_({}, "a", S("x")), "a = \"x\"\n"},
        {"a = [1, 2]  # c\n", element({k("a")}, 1, I(3)), "a = [1, 3]  # c\n"},
    });
}

// Comparison is by data, not text, so the comment and the hex form stay. The last row shows that
// 1.0 and the integer 1 count as different: the float is rewritten.
TEST("edit: assigning what is already there changes nothing") {
    check_cases({
        {"a = 0x10  # sixteen\n", set_({}, "a", I(16)), "<unchanged>"},
        {"[t]\nx = 1\n[t.s]\n", set_({}, "t", T({{"x", I(1)}, {"s", T({})}})), "<unchanged>"},
        {"a = [1, 'x']\n", set_({}, "a", A({I(1), S("x")})), "<unchanged>"},
        {"a = 1.0\n", set_({}, "a", I(1)), "a = 1\n"},
    });
}

// Only the entries whose data changed are rewritten. Comments on entries that are kept stay.
// Dropped keys and array-of-tables elements lose their lines. A table replaced by a scalar turns
// its header section into a single key line.
TEST("edit: tables and arrays given new data are patched in place") {
    check_cases({
        {"[a] # head\nx = 1 # one\ny = 2\n\n[b]\nz = 0\n", set_({}, "a", T({{"x", I(1)}, {"y", I(3)}, {"w", I(4)}})),
         "[a] # head\nx = 1 # one\ny = 3\nw = 4\n\n[b]\nz = 0\n"},
        {"[a]\nx = 1\ny = 2\n[b]\n", set_({}, "a", T({{"y", I(2)}})), "[a]\ny = 2\n[b]\n"},
        {"t = { a = 1, b = 2 }\n", set_({}, "t", T({{"a", I(1)}, {"b", I(5)}})), "t = { a = 1, b = 5 }\n"},
        {"a = [\n  1,  # one\n  2,  # two\n]\n", set_({}, "a", A({I(1), I(5), I(6)})),
         "a = [\n  1,  # one\n  5,  # two\n  6,\n]\n"},
        {"[[p]]\nn = 1 # one\n\n[[p]]\nn = 2\n", set_({}, "p", A({T({{"n", I(1)}}), T({{"n", I(3)}})})),
         "[[p]]\nn = 1 # one\n\n[[p]]\nn = 3\n"},
        {"[[p]]\nn = 1\n\n[[p]]\nn = 2\n", set_({}, "p", A({T({{"n", I(1)}})})), "[[p]]\nn = 1\n\n"},
        {"[t]\nx = 1\n[u]\n", set_({}, "t", I(5)), "t = 5\n\n[u]\n"},
    });
}

// A new key goes after the table's last key line, using its indentation and the document's line
// ending. A newline is added at the end if it is missing. Inline tables get a comma-separated
// member. Dotted-key tables get another dotted line. New tables become header sections. In the
// last row, [[t.p]] is written before [t.s] even though s was given first.
TEST("edit: where a new key goes") {
    check_cases({
        {"[t]\n  a = 1\n  b = 2\n\n[u]\n", set_({k("t")}, "c", I(3)), "[t]\n  a = 1\n  b = 2\n  c = 3\n\n[u]\n"},
        {"x = 1\r\ny = 2\r\n", set_({}, "z", B(true)), "x = 1\r\ny = 2\r\nz = true\r\n"},
        {"x = 1", set_({}, "z", I(3)), "x = 1\nz = 3\n"},
        {"[t]", set_({k("t")}, "a", I(1)), "[t]\na = 1\n"},
        {"# top\n\n[a]\n", set_({}, "b", I(2)), "# top\n\nb = 2\n\n[a]\n"},
        {"", set_({}, "a", I(1)), "a = 1\n"},
        {"a = { x = 1 }\n", set_({k("a")}, "y", I(2)), "a = { x = 1, y = 2 }\n"},
        {"a = {}\n", set_({k("a")}, "y", I(2)), "a = {y = 2}\n"},
        {"a = { x = 1, }\n", set_({k("a")}, "y", I(2)), "a = { x = 1, y = 2, }\n"},
        {"a = { b.c = 1 }\n", set_({k("a"), k("b")}, "d", I(2)), "a = { b.c = 1, b.d = 2 }\n"},
        {"a.b = 1\nz = 0\n", set_({k("a")}, "c", I(2)), "a.b = 1\na.c = 2\nz = 0\n"},
        {"[s]\nx.y.z = 1\n", set_({k("s"), k("x"), k("y")}, "w", I(2)), "[s]\nx.y.z = 1\nx.y.w = 2\n"},
        {"[a.b]\nx = 1\n", set_({k("a")}, "z", I(3)), "[a]\nz = 3\n\n[a.b]\nx = 1\n"},
        {"[a]\nx = 1\n\n[b]\ny = 1\n", set_({k("a")}, "s", T({{"k", I(1)}})), "[a]\nx = 1\n\n[a.s]\nk = 1\n\n[b]\ny = 1\n"},
        {"x = 1", set_({}, "t", T({{"k", I(1)}})), "x = 1\n\n[t]\nk = 1\n"},
        {"a.b = 1\n", set_({k("a")}, "c", T({{"k", I(1)}})), "a.b = 1\na.c = { k = 1 }\n"},
        {"x = 1\n", set_({}, "p", A({T({{"n", I(1)}}), T({{"n", I(2)}})})), "x = 1\n\n[[p]]\nn = 1\n\n[[p]]\nn = 2\n"},
        {"x = 1\n", set_({}, "t", T({{"a", I(1)}, {"s", T({{"b", I(2)}})}, {"p", A({T({})})}})),
         "x = 1\n\n[t]\na = 1\n\n[[t.p]]\n\n[t.s]\nb = 2\n"},
    });
}

// An inserted element copies the layout of its neighbours: one per line or on one line, leading or
// trailing commas, and whether a final comma is kept. Comments stay with their elements. An empty
// multi-line array gets four spaces of indentation and a trailing comma. Arrays of tables get a
// new header section. A non-table element added to an array of tables turns the whole array into
// inline form.
TEST("edit: new array elements follow the array's layout") {
    check_cases({
        {"a = [\n  1,\n  2\n]\n", insert({k("a")}, 2, I(3)), "a = [\n  1,\n  2,\n  3\n]\n"},
        {"a = [\n  1,\n  2,\n]\n", insert({k("a")}, 2, I(3)), "a = [\n  1,\n  2,\n  3,\n]\n"},
        {"a = [\n  1,  # one\n  2  # two\n]\n", insert({k("a")}, 2, I(3)), "a = [\n  1,  # one\n  2,  # two\n  3\n]\n"},
        {"a = [\n  # about one\n  1,\n]\n", insert({k("a")}, 0, I(0)), "a = [\n  0,\n  # about one\n  1,\n]\n"},
        {"x = [\n]\n", insert({k("x")}, 0, S("a")), "x = [\n    \"a\",\n]\n"},
        {"x = [ # c\n]\n", insert({k("x")}, 0, S("a")), "x = [ # c\n    \"a\",\n]\n"},
        {"a = [\n  1\n  , 2\n]\n", insert({k("a")}, 2, I(3)), "a = [\n  1\n  , 2\n  , 3\n]\n"},
        {"a = [\n23\n ,]\n", insert({k("a")}, 1, I(4)), "a = [\n23\n , 4,]\n"},
        {"a = [1, 2]\n", insert({k("a")}, 0, I(0)), "a = [0, 1, 2]\n"},
        {"a = [1, 2,]\n", insert({k("a")}, 2, I(3)), "a = [1, 2, 3,]\n"},
        {"a = []\n", insert({k("a")}, 0, S("x")), "a = [\"x\"]\n"},
        {"[[p]]\nn = 1\n\n[[p]]\nn = 2\n\n[x]\n", insert({k("p")}, 2, T({{"n", I(3)}})),
         "[[p]]\nn = 1\n\n[[p]]\nn = 2\n\n[[p]]\nn = 3\n\n[x]\n"},
        {"[[p]]\nn = 1\n[p.sub]\nq = 1\n\n[x]\n", insert({k("p")}, 1, T({{"n", I(2)}})),
         "[[p]]\nn = 1\n[p.sub]\nq = 1\n\n[[p]]\nn = 2\n\n[x]\n"},
        {"[[p]]\nn = 1\n", insert({k("p")}, 0, T({{"n", I(0)}})), "[[p]]\nn = 0\n\n[[p]]\nn = 1\n"},
        {"[[p]]\nn = 1\n", insert({k("p")}, 1, I(5)), "p = [{ n = 1 }, 5]\n"},
    });
}

// A removed entry takes its trailing comment and the comment block directly above it. A comment
// separated from it by a blank line stays. Removing the last element of an array of tables leaves
// p = []. Removing the only key of a dotted or header table leaves an empty [a] header.
TEST("edit: removing takes a value's own text and comments, and no other") {
    check_cases({
        {"# licence\nx = 1  # c\ny = 2\n", del({k("x")}), "# licence\ny = 2\n"},
        {"# licence\n\n# about x\nx = 1\ny = 2\n", del({k("x")}), "# licence\n\ny = 2\n"},
        {"# about x\nx = 1  # c\n\n# about y\ny = 2\n", del({k("y")}), "# about x\nx = 1  # c\n\n"},
        {"a = [1, 2]\n", del({k("a"), i(1)}), "a = [1]\n"},
        {"a = [1, 2]\n", del({k("a"), i(0)}), "a = [2]\n"},
        {"a = [1]\n", del({k("a"), i(0)}), "a = []\n"},
        {"a = [1, 2, 3]\n", del({k("a"), i(1)}), "a = [1, 3]\n"},
        {"a = [\n  1,  # one\n  2,  # two\n]\n", del({k("a"), i(1)}), "a = [\n  1,  # one\n]\n"},
        {"a = [\n  1,  # one\n  2  # two\n]\n", del({k("a"), i(1)}), "a = [\n  1  # one\n]\n"},
        {"a = [\n  # about one\n  1,\n  2,\n]\n", del({k("a"), i(0)}), "a = [\n  2,\n]\n"},
        {"a = [\n  1 # one\n  , 2 # two\n  , 3\n]\n", del({k("a"), i(1)}), "a = [\n  1 # one\n  , 3\n]\n"},
        {"a = [\n  1 # one\n  , 2 # two\n]\n", del({k("a"), i(1)}), "a = [\n  1 # one\n]\n"},
        {"a = [\n  1 # one\n  , 2 # two\n]\n", del({k("a"), i(0)}), "a = [\n  2 # two\n]\n"},
        {"a = [ 1\n , 2, 3\n]\n", del({k("a"), i(1)}), "a = [ 1\n , 3\n]\n"},
        {"t = { a = 1, b = 2 }\n", del({k("t"), k("a")}), "t = { b = 2 }\n"},
        {"t = { a = 1, b = 2 }\n", del({k("t"), k("b")}), "t = { a = 1 }\n"},
        {"a = 1\n[t]\nx = 1\n[t.s]\ny = 1\n[u]\n", del({k("t")}), "a = 1\n[u]\n"},
        {"[t.s]\ny = 1\n[t.r]\n[u]\n", del({k("t")}), "[u]\n"},
        {"a.b = 1\na.c = 2\nz = 3\n", del({k("a")}), "z = 3\n"},
        {"[[p]]\nn = 1\n\n[[p]]\nn = 2\n", del({k("p"), i(0)}), "[[p]]\nn = 2\n"},
        {"[[p]]\nn = 1\n\n[[p]]\nn = 2\n", del({k("p")}), ""},
        {"[[p]]\nn = 1\n", del({k("p"), i(0)}), "p = []\n"},
        {"a.b = 1\n", del({k("a"), k("b")}), "[a]\n"},
        {"[a.b]\nx = 1\n", del({k("a"), k("b")}), "[a]\n"},
        {"t = { a.b = 1, c = 2 }\n", del({k("t"), k("a")}), "t = { c = 2 }\n"},
    });
}

// Failures covered: removing the root, giving exact text; setting a key inside an integer;
// inserting at index 5 in a two-element array; removing a missing index; and a trailing comment on
// an inline table member, which has no line of its own.
TEST("edit: failures change nothing and say why") {
    const std::string text = "a = 1\narr = [1, 2]\nt = { x = 1 }\n";
    CHECK_EQ(run(text, del({})), std::string("<failed: the document's root cannot be removed>"));
    CHECK(run(text, set_({k("a")}, "x", I(1))).starts_with("<failed"));
    CHECK(run(text, insert({k("arr")}, 5, I(1))).starts_with("<failed"));
    CHECK(run(text, del({k("arr"), i(2)})).starts_with("<failed"));
    CHECK(run(text, [](const Source& s) { return set_comment(s, {k("t"), k("x")}, "# no room"); }).starts_with("<failed"));
}

TEST("edit: comments after values, above them, and on array elements") {
    // The optional string is turned into an optional string_view pointing into the captured copy;
    // nullopt asks for the comment to be removed. The copy is captured by value, so the view stays
    // valid while the lambda lives.
    const auto comment = [](Path path, std::optional<std::string> c) {
        return [=](const Source& s) {
            return set_comment(s, path, c ? std::optional<std::string_view>(*c) : std::nullopt);
        };
    };
    const auto above = [](Path path, std::optional<std::string> c) {
        return [=](const Source& s) {
            return set_comments_above(s, path, c ? std::optional<std::string_view>(*c) : std::nullopt);
        };
    };
    // A missing trailing comment is added with one space before it. An existing comment keeps the
    // spacing before it. Comments above use the entry's indentation and line ending, and each line
    // of the given text becomes its own line.
    check_cases({
        {"a = 1  # old\n", comment({k("a")}, "# new"), "a = 1  # new\n"},
        {"a = 1\n", comment({k("a")}, "# new"), "a = 1 # new\n"},
        {"a = 1  # old\nb = 2\n", comment({k("a")}, std::nullopt), "a = 1\nb = 2\n"},
        {"[t]\nx = 1\n", comment({k("t")}, "# head"), "[t] # head\nx = 1\n"},
        {"x = 0\na = 1\n", above({k("a")}, "# one\n# two"), "x = 0\n# one\n# two\na = 1\n"},
        {"x = 0\n# old\na = 1\n", above({k("a")}, std::nullopt), "x = 0\na = 1\n"},
        {"x = 1\r\n[t]\r\n  y = 2\r\n", above({k("t"), k("y")}, "# c"), "x = 1\r\n[t]\r\n  # c\r\n  y = 2\r\n"},
        {"a = [\n  1,\n  2,\n]\n", comment({k("a"), i(0)}, "# one"), "a = [\n  1, # one\n  2,\n]\n"},
        {"a = [\n  1,\n  2,\n]\n", above({k("a"), i(1)}, "# two"), "a = [\n  1,\n  # two\n  2,\n]\n"},
        {"a = [\n  1,  # one\n]\n", comment({k("a"), i(0)}, std::nullopt), "a = [\n  1,\n]\n"},
    });
    // What belongs to whom when read.
    const std::string text = "# opening\n\n# about a\na = 1 # one\narr = [\n  # zero\n  0, # z\n]\n";
    // These checks use the read side of the same span finders that the edits rely on.
    toml::ParseResult parsed = toml::parse(text);
    Tree tree;
    toml::syntax::build_valid(text, tree);
    const Source src{text, parsed.document(), tree};
    Span span;
    Outcome why;
    // The span above covers whole lines, including indentation and the final newline. The trailing
    // span covers only the comment text, so "# z" comes without its newline.
    CHECK(comments_above_span(src, {k("a")}, &span, &why));
    CHECK_EQ(tree.at(span), std::string_view("# about a\n"));
    CHECK(comment_span(src, {k("arr"), i(0)}, &span, &why));
    CHECK_EQ(tree.at(span), std::string_view("# z"));
    CHECK(comments_above_span(src, {k("arr"), i(0)}, &span, &why));
    CHECK_EQ(tree.at(span), std::string_view("  # zero\n"));
}

TEST("edit: a key or table new to a header table is read back alone, and reads the same in place") {
    // Each row: the text, where the key goes, the key, its value, the text
    // expected and whether the new lines were checked alone (else the whole
    // text was parsed). Either way the new text must read as the old data
    // plus the new key.
    struct Row {
        const char* text;
        Path table;
        const char* key;
        Item value;
        const char* expected;
        bool alone;
    };
    // Rows marked true are expected to have only their new lines checked. The last three, whose
    // tables are dotted or inline, are expected to parse the whole text.
    const std::vector<Row> rows = {
        {"[t]\nx = 1\n\n[u]\n", {k("t")}, "c", I(3), "[t]\nx = 1\nc = 3\n\n[u]\n", true},
        {"[t]\nx = 1\n# about u\n[u]\n", {k("t")}, "c", I(3), "[t]\nx = 1\nc = 3\n# about u\n[u]\n", true},
        {"x = 1\r\n[t]\r\n", {}, "y", S("a\nb"), "x = 1\r\ny = \"\"\"\r\na\r\nb\"\"\"\r\n[t]\r\n", true},
        {"x = 1", {}, "a b", I(3), "x = 1\n\"a b\" = 3\n", true},
        {"", {}, "a", A({I(1)}), "a = [1]\n", true},
        {"[t]\n", {k("t")}, "a", T({{"b", I(1)}}), "[t]\n\n[t.a]\nb = 1\n", true},
        {"[t.s0]\nx = 0\n\n[t.s1]\nx = 1\n# end\n", {k("t")}, "new", T({{"a", I(1)}, {"b", A({I(1), I(2)})}}),
         "[t.s0]\nx = 0\n\n[t.s1]\nx = 1\n# end\n\n[t.new]\na = 1\nb = [1, 2]\n", true},
        {"[[p]]\nn = 1\n\n[[p]]\nn = 2\n", {k("p"), i(0)}, "s", T({{"m", I(3)}}),
         "[[p]]\nn = 1\n\n[p.s]\nm = 3\n\n[[p]]\nn = 2\n", true},
        {"[[a]]\n[[a.b]]\n[[a.b]]\nx = 1\n[[a]]\n", {k("a"), i(0), k("b"), i(1)}, "y", I(2),
         "[[a]]\n[[a.b]]\n[[a.b]]\nx = 1\ny = 2\n[[a]]\n", true},
        {"x = 1\n", {}, "p", A({T({{"n", I(1)}})}), "x = 1\n\n[[p]]\nn = 1\n", true},
        // Tables written with dotted keys or inline: the whole text is parsed.
        {"a.b = 1\nz = 0\n", {k("a")}, "c", I(2), "a.b = 1\na.c = 2\nz = 0\n", false},
        {"a = { x = 1 }\n", {k("a")}, "y", I(2), "a = { x = 1, y = 2 }\n", false},
        {"[a.b]\nx = 1\n", {k("a")}, "z", I(3), "[a]\nz = 3\n\n[a.b]\nx = 1\n", false},
    };
    // Each row is edited and checked three ways: the exact text, whether the check was done alone,
    // and whether the reparsed data matches the old data plus the new key.
    for (const Row& row : rows) {
        const std::string text = row.text;
        toml::ParseResult parsed = toml::parse(text);
        Tree tree;
        toml::syntax::build_valid(text, tree);
        const Outcome out = set(Source{text, parsed.document(), tree}, row.table, row.key, row.value);
        CHECK(out && out.changed);
        CHECK_EQ(out.text, std::string(row.expected));
        CHECK_EQ(out.checked_alone, row.alone);
        toml::ParseResult again = toml::parse(out.text);
        CHECK(again.ok());
        // The table has the new key as given, the rest of the document its
        // old data.
        const toml::Table before = table_at(parsed.document(), row.table);
        const toml::Table after = table_at(again.document(), row.table);
        // Exactly one key must be added to the target table, and no other key may be dropped.
        CHECK_EQ(after.size(), before.size() + 1);
        toml::Value added{nullptr};
        // same compares the edit Item with the value read back, so the key must hold exactly the
        // given data.
        CHECK(after.find(row.key, &added) && same(row.value, added));
        // Every old top-level key must still exist. Only the entry holding the edited path is
        // skipped in the data comparison, because it contains the change; with an empty path every
        // entry is compared.
        for (auto entry : parsed.document().root()) {
            toml::Value now{nullptr};
            CHECK(again.document().root().find(entry.key.text, &now));
            if (row.table.empty() || entry.key.text != row.table[0].key) CHECK(same(entry.value, now));
        }
    }
    // A table as deep as a reader allows but one level: a new key may hold
    // a value one level deep, and no deeper, as when the whole text is read.
    std::string deep = "[a";
    // The loop adds 125 more keys to the first one, so the header names a table nested 126 deep
    // and path has 126 key steps.
    Path path{k("a")};
    for (int level = 2; level < 127; ++level) {
        deep += ".a";
        path.push_back(k("a"));
    }
    deep += "]\n";
    toml::ParseResult parsed = toml::parse(deep);
    CHECK(parsed.ok());
    Tree tree;
    toml::syntax::build_valid(deep, tree);
    const Source src{deep, parsed.document(), tree};
    // An array one level below that table is accepted, and the new lines must be checked alone.
    const Outcome fits = set(src, path, "k", A({I(1)}));
    CHECK(fits && fits.checked_alone && toml::parse(fits.text).ok());
    const Outcome too_deep = set(src, path, "k", A({A({I(1)})}));
    // An array of arrays goes one level deeper. It must fail as Unwritable with a non-empty error
    // message, rather than produce text that would not read back.
    CHECK(!too_deep && too_deep.failure == Failure::Unwritable && !too_deep.error.message.empty());
}
