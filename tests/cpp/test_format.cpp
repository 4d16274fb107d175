// Tests of the formatter: tables of (text before, options, text after),
// each also checked to be a fixed point (formatting the result changes
// nothing), and the key patterns of rules.
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "toml/format.hpp"

namespace {

using namespace toml::format;

// Formats text with config and returns the output. On a parse failure it records a test failure
// with the parser's message and returns an empty string.
std::string run(std::string_view text, const Config& config) {
    std::string out;
    toml::Error error;
    if (!format(text, config, &out, &error)) {
        check::fail(__FILE__, __LINE__, "does not parse: " + error.message + " in: " + std::string(text));
        // An empty result lets the caller continue; its own comparison then also fails unless an
        // empty output was expected.
        return {};
    }
    return out;
}

// A named input/expected pair; the name labels the failure report.
struct Case {
    const char* name;
    std::string before;
    std::string after;
};

// Each case: the output, and the output formatted again is the same.
void expect(const std::vector<Case>& cases, const Config& config = {}) {
    // Each case is formatted once and compared with `after`, then the output is formatted again
    // and must come back unchanged.
    for (const Case& c : cases) {
        const std::string got = run(c.before, config);
        if (got != c.after) {
            check::fail(__FILE__, __LINE__,
                        std::string(c.name) + ":\n--- got\n" + got + "--- expected\n" + c.after + "---");
            // A wrong first result is already reported, so the fixed-point pass is skipped for
            // that case.
            continue;
        }
        // Formatting the accepted output a second time catches layouts that only settle after two
        // passes.
        const std::string again = run(got, config);
        if (again != got) {
            check::fail(__FILE__, __LINE__, std::string(c.name) + ": not a fixed point:\n" + again);
        }
    }
}

// Builds a Config from option names and boolean values, so tests can flip flags by the names users
// would write.
Config with(std::initializer_list<std::pair<const char*, bool>> flags) {
    Config config;
    OptionSet set;
    // Each name is looked up with find_option and set in an OptionSet; apply then copies the set
    // values into config.options, leaving all other options at their defaults.
    for (const auto& [name, value] : flags) set.set_bool(find_option(name)->option, value);
    set.apply(config.options);
    return config;
}

TEST("format: entries and headers are spaced one way") {
    // All cases run with the default Config: spacing around `=` and `.` is normalised, while
    // number, string and date spellings pass through as written.
    expect({
        {"spaces around =", "a=1\nb   =   2\n", "a = 1\nb = 2\n"},
        {"dotted keys", "a . b   = 1\n\"q\" . 'r'=2\n", "a.b = 1\n\"q\".'r' = 2\n"},
        {"indentation goes", "  a = 1\n\t b = 2\n", "a = 1\nb = 2\n"},
        {"header", "[ t . u ]   # h\n  x=1\n[[ arr ]]\n", "[t.u] # h\nx = 1\n[[arr]]\n"},
        {"trailing blanks", "a = 1   \n", "a = 1\n"},
        {"no final newline", "a = 1", "a = 1\n"},
        {"empty", "", ""},
        {"only blank lines", "\n\n  \n", ""},
        {"spellings kept", "a = 0x1_F\nb = 1_000\nc = 'lit'\nd = 1979-05-27 07:32:00Z\ne = +inf\nf = 1e3\n",
         "a = 0x1_F\nb = 1_000\nc = 'lit'\nd = 1979-05-27 07:32:00Z\ne = +inf\nf = 1e3\n"},
    });
}

TEST("format: blank lines and comments") {
    // By default, runs of blank lines are cut to two, leading and trailing ones are dropped, and
    // comment text after `#` is kept byte for byte.
    expect({
        {"at most two blank lines", "a = 1\n\n\n\n\nb = 2\n", "a = 1\n\n\nb = 2\n"},
        {"leading and trailing blank lines go", "\n\n# top\na = 1\n\n\n", "# top\na = 1\n"},
        {"comments re-indented", "  # one\n    a = 1  # two\n", "# one\na = 1 # two\n"},
        {"comment bytes kept", "a = 1 #x   \n#\n", "a = 1 #x   \n#\n"},
        {"blank lines after a header", "[a]\n\n\n\nx = 1\n", "[a]\n\n\nx = 1\n"},
        {"comments above a header", "a = 1\n# about t\n[t]\n", "a = 1\n# about t\n[t]\n"},
    });
    // With no blank lines allowed, one still survives where removing it would attach a
    // free-standing comment to the next entry or header.
    Config one;
    one.options.allowed_blank_lines = 0;
    // One blank line stays where it keeps a comment free-standing.
    expect({{"no blank lines", "a = 1\n\n\nb = 2\n[t]\n\nc = 3\n", "a = 1\nb = 2\n[t]\nc = 3\n"},
            {"but after free comments", "a = 1\n\n# c\n\nb = 2\n# d\n\n# e\n\n[t]\n", "a = 1\n# c\n\nb = 2\n# d\n# e\n\n[t]\n"}},
           one);
    // The same Config now also sorts and aligns. Since the blank line between the two entries is
    // removed, they form one run, sort to `aa`, `b`, and pad `b` to the width of `aa`.
    one.options.reorder_keys = true;
    one.options.align_entries = true;
    expect({{"runs parted by blank lines become one", "b = 1\n\naa = 2\n", "aa = 2\nb  = 1\n"}}, one);
}

TEST("format: comments after entries line up") {
    // Comments in a block line up one column past the longest entry, including entries without a
    // comment. "ccc = [1, 2, 3]" is 15 characters, so `bb = 2` gets 10 spaces and `# c` starts at
    // column 16.
    expect({
        {"a block", "a=1\nbb=2 # c\nccc=[1,2,3]\n", "a = 1\nbb = 2          # c\nccc = [1, 2, 3]\n"},
        {"blocks end at blank lines and comment lines",
         "a=1 # x\n\nbbbb=2 # y\n# free\nc=3 # z\ndddd=4\n",
         "a = 1 # x\n\nbbbb = 2 # y\n# free\nc = 3    # z\ndddd = 4\n"},
        {"multi-line values stand alone", "a = 1 # c\nxxxxxx = \"\"\"\nm\n\"\"\" # d\nb = 2 # e\n",
         "a = 1 # c\nxxxxxx = \"\"\"\nm\n\"\"\" # d\nb = 2 # e\n"},
        {"characters, not bytes", "a = \"\xc3\xa9\" # c\nbbbb = 1 # d\n", "a = \"\xc3\xa9\"  # c\nbbbb = 1 # d\n"},
    });
    // With align_comments off, each comment keeps a single space after its entry.
    expect({{"not aligned", "a=1 # x\nbb=2 # y\n", "a = 1 # x\nbb = 2 # y\n"}}, with({{"align_comments", false}}));
    // With align_single_comments off, a block holding only one comment is left unpadded, while two
    // comments still line up.
    expect({{"single comment", "a=1 # x\nbbb=2\n", "a = 1 # x\nbbb = 2\n"},
            {"two comments", "a=1 # x\nbbb=2 # y\n", "a = 1   # x\nbbb = 2 # y\n"}},
           with({{"align_single_comments", false}}));
    // align_entries pads keys so the `=` signs line up within a block. The `[t]` header and a
    // comment line each end the block.
    expect({{"keys", "a=1\nbb=2 # c\n[t]\nccc=3\n", "a  = 1\nbb = 2 # c\n[t]\nccc = 3\n"},
            {"not across comment lines", "a = 1\n# c\nbbbb = 2\n", "a = 1\n# c\nbbbb = 2\n"}},
           with({{"align_entries", true}}));
}

TEST("format: arrays") {
    // With default options, arrays collapse onto one line when they fit the width and expand, one
    // element per line with a trailing comma, when they do not. The width check counts the
    // trailing comment, so the two long-key cases fall on either side of the limit.
    expect({
        {"one line", "x = [ 1,2 , 3, ]\n", "x = [1, 2, 3]\n"},
        {"empty", "x = [ ]\n", "x = []\n"},
        {"collapsed when it fits", "x = [\n  1,\n\n  2\n]\n", "x = [1, 2]\n"},
        {"expanded past the width",
         "x = [\"aaaaaaaaaaaaaaaaaaaa\", \"bbbbbbbbbbbbbbbbbbbbbbbbbb\", \"cccccccccccccccccccccccc\", \"ddd\"]\n",
         "x = [\n  \"aaaaaaaaaaaaaaaaaaaa\",\n  \"bbbbbbbbbbbbbbbbbbbbbbbbbb\",\n  \"cccccccccccccccccccccccc\",\n"
         "  \"ddd\",\n]\n"},
        {"comments keep it expanded", "x = [1,2, # c\n3]\n", "x = [\n  1,\n  2, # c\n  3,\n]\n"},
        {"every comment kept",
         "x = [ # open\n  1,\n  # before two\n  2, # two\n\n  # free\n\n  3 # three\n  # dangling\n]\n",
         "x = [ # open\n  1,\n  # before two\n  2, # two\n\n  # free\n\n  3, # three\n  # dangling\n]\n"},
        {"element comments line up", "x = [\n  1, # one\n  22, # two\n  333\n]\n",
         "x = [\n  1,   # one\n  22,  # two\n  333,\n]\n"},
        {"comma first", "x = [\n  1 # c\n  , 2\n]\n", "x = [\n  1, # c\n  2,\n]\n"},
        {"nested", "x = [[1,2],[3,4]]\n", "x = [[1, 2], [3, 4]]\n"},
        {"array of inline tables",
         "x = [{a=\"aaaaaaaaaaaaaaaaaaaa\", b=\"bbbbbbbbbbbbbbbbbbbbbbbbbb\"}, {c=\"cccccccccccccccccccccccc\", d=1}]\n",
         "x = [\n  { a = \"aaaaaaaaaaaaaaaaaaaa\", b = \"bbbbbbbbbbbbbbbbbbbbbbbbbb\" },\n"
         "  { c = \"cccccccccccccccccccccccc\", d = 1 },\n]\n"},
        {"width counts the comment after",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = [1, 2, 3] # c\n",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = [\n  1,\n  2,\n  3,\n] # c\n"},
        {"width is inclusive",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = [1, 2, 3] # c\n",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = [1, 2, 3] # c\n"},
    });
    // With array_auto_collapse off, an array written over several lines stays expanded and keeps
    // its blank lines.
    expect({{"kept expanded", "x = [\n1,2]\n", "x = [\n  1,\n  2,\n]\n"},
            {"blank lines kept", "x = [\n  1,\n\n  2,\n]\n", "x = [\n  1,\n\n  2,\n]\n"}},
           with({{"array_auto_collapse", false}}));
    // With array_trailing_comma off, the last element has no comma, and its comment moves one
    // column left to line up where the comma would be.
    expect({{"no trailing comma", "x = [\n1,2 # two\n]\n", "x = [\n  1,\n  2  # two\n]\n"}},
           with({{"array_trailing_comma", false}}));
    // compact_arrays off pads both brackets and braces with a space inside.
    expect({{"padded", "x = [1,2]\ny = {a=1}\n", "x = [ 1, 2 ]\ny = { a = 1 }\n"}}, with({{"compact_arrays", false}}));
}

TEST("format: inline tables") {
    // By default, an inline table written on one line stays on one line even past the width. Only
    // an array inside it may expand. A table already spread over lines collapses unless it has
    // comments.
    expect({
        {"spaced", "x = {a=1,b=2}\ny = { }\n", "x = { a = 1, b = 2 }\ny = {}\n"},
        {"never broken when written on one line",
         "x = {a=\"aaaaaaaaaaaaaaaaaaaa\", b=\"bbbbbbbbbbbbbbbbbbbbbbbbbb\", c=\"cccccccccccccccccccccccc\"}\n",
         "x = { a = \"aaaaaaaaaaaaaaaaaaaa\", b = \"bbbbbbbbbbbbbbbbbbbbbbbbbb\", c = \"cccccccccccccccccccccccc\" }\n"},
        {"an array inside expands",
         "x = {a=\"aaaaaaaaaaaaaaaaaaaa\", b=\"bbbbbbbbbbbbbbbbbbbbbbbbbb\", d=[\"cccccccccccccccccccccccc\", 2]}\n",
         "x = { a = \"aaaaaaaaaaaaaaaaaaaa\", b = \"bbbbbbbbbbbbbbbbbbbbbbbbbb\", d = [\n"
         "  \"cccccccccccccccccccccccc\",\n  2,\n] }\n"},
        {"several lines collapsed", "x = {\n  a = 1,\n  b = 2,\n}\n", "x = { a = 1, b = 2 }\n"},
        {"several lines with comments", "x = { # open\n  a = 1, # one\n  # about b\n  b = 2\n}\n",
         "x = { # open\n  a = 1, # one\n  # about b\n  b = 2,\n}\n"},
    });
    // compact_inline_tables drops the spaces inside the braces but keeps them around `=`.
    expect({{"compact", "x = { a = 1 }\n", "x = {a = 1}\n"}}, with({{"compact_inline_tables", true}}));
    // compact_entries drops the spaces around every `=`, including those inside inline tables,
    // while the brace padding stays.
    expect({{"compact entries", "x = { a = 1 }\ny  =  2\n", "x={ a=1 }\ny=2\n"}}, with({{"compact_entries", true}}));
}

TEST("format: indentation") {
    // Shared input: three nested headers, a comment above the deepest one, and an expanded array
    // under [d].
    const std::string doc = "[a]\nx=1\n[a.b]\ny=2\n# c\n[a.b.c]\nz=3\n[d]\nw=[\n1, # one\n]\n";
    // indent_tables indents each header, and the lines under it, by its depth below earlier
    // headers. A comment takes the indent of the header it precedes.
    expect({{"tables", doc, "[a]\nx = 1\n  [a.b]\n  y = 2\n    # c\n    [a.b.c]\n    z = 3\n[d]\nw = [\n  1, # one\n]\n"}},
           with({{"indent_tables", true}}));
    // indent_entries indents only the lines under a header by one step. Array elements go one step
    // further.
    expect({{"entries", doc, "[a]\n  x = 1\n[a.b]\n  y = 2\n# c\n[a.b.c]\n  z = 3\n[d]\n  w = [\n    1, # one\n  ]\n"}},
           with({{"indent_entries", true}}));
    // Both kinds of indentation add up, and indent_string replaces the default two spaces with a
    // tab.
    Config both = with({{"indent_tables", true}, {"indent_entries", true}});
    both.options.indent_string = "\t";
    expect({{"both, tabs", doc,
             "[a]\n\tx = 1\n\t[a.b]\n\t\ty = 2\n\t\t# c\n\t\t[a.b.c]\n\t\t\tz = 3\n[d]\n\tw = [\n\t\t1, # one\n\t]\n"}},
           both);
    // A header is indented only under a parent seen earlier in the file. [a.b] before [a] stays
    // flush, [x.y.z] is indented one step under [x], and [p.r] sits under [[p]].
    expect({{"only under earlier headers", "[a.b]\n[a]\n[x]\n[x.y.z]\n[[p]]\n[p.r]\n",
             "[a.b]\n[a]\n[x]\n  [x.y.z]\n[[p]]\n  [p.r]\n"}},
           with({{"indent_tables", true}}));
}

TEST("format: line endings and byte order mark") {
    // By default, the first line's ending is used for the whole output, a BOM is kept, and a CR
    // inside a multi-line string is not counted toward that line's width.
    expect({
        {"a CR inside a multi-line string is no character of its line",
         "a = 1\nx = [\"\"\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\na\"\"\"]\n",
         "a = 1\nx = [\"\"\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\na\"\"\"]\n"},
        {"crlf kept", "a=1\r\nb = \"\"\"\r\nx\r\n\"\"\"\r\n", "a = 1\r\nb = \"\"\"\r\nx\r\n\"\"\"\r\n"},
        {"the first line decides", "a=1\r\nb=2\nc=3\n", "a = 1\r\nb = 2\r\nc = 3\r\n"},
        {"bom kept", "\xEF\xBB\xBF" "a=1\n", "\xEF\xBB\xBF" "a = 1\n"},
        {"bom alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
    });
    // A forced LF ending also rewrites CRLF inside multi-line literal strings.
    Config lf;
    lf.options.line_ending = LineEnding::Lf;
    expect({{"lf forced", "a=1\r\nb = '''\r\nx'''\r\n", "a = 1\nb = '''\nx'''\n"}}, lf);
    Config crlf;
    crlf.options.line_ending = LineEnding::Crlf;
    // A forced CRLF ending applies to comments and to expanded array lines alike.
    expect({{"crlf forced", "# c\na=[\n1, # x\n]\n", "# c\r\na = [\r\n  1, # x\r\n]\r\n"}}, crlf);
    // With trailing_newline off, the output ends right after the last entry and all trailing blank
    // lines go.
    expect({{"no trailing newline", "a=1\n\n\n", "a = 1"}}, with({{"trailing_newline", false}}));
}

TEST("format: sorting") {
    // Keys are sorted only within runs bounded by blank lines and headers. The order follows
    // decoded names in byte order, so "1" < "B" < "_" < "a" < "\"c\"", and comments move with the
    // entry below them.
    const Config keys = with({{"reorder_keys", true}});
    expect({
        {"groups apart",
         "c=1\n# about b\nb=2 # bb\na=3\n\nz=1\ny=2\n[t]\nb=1\na=2\n",
         "a = 3\n# about b\nb = 2 # bb\nc = 1\n\ny = 2\nz = 1\n[t]\na = 2\nb = 1\n"},
        {"dotted keys by their parts", "b.x=1\na=2\nb.a=3\n\"a-\"=4\n", "a = 2\n\"a-\" = 4\nb.a = 3\nb.x = 1\n"},
        {"by decoded names", "B=1\na=2\n\"c\"=3\n_=4\n1=5\n", "1 = 5\nB = 1\n_ = 4\na = 2\n\"c\" = 3\n"},
        {"the opening comment stays", "# licence\nb=1\na=2\n", "# licence\na = 2\nb = 1\n"},
        {"headers stay where they are", "[z]\nb=1\n[a]\nq=1\n", "[z]\nb = 1\n[a]\nq = 1\n"},
    }, keys);
    // Array elements sort as strings, then numbers by value, then false before true. Equal values
    // fall back to their text, and nested arrays compare by their own sorted elements.
    const Config arrays = with({{"reorder_arrays", true}});
    expect({
        {"one line", "x = [\"b\", \"a\", 3, 0x2, 1.5, true, false]\n", "x = [\"a\", \"b\", 1.5, 0x2, 3, false, true]\n"},
        {"comments move with their element", "x = [\n  \"b\", # b\n  # about a\n  \"a\",\n\n  \"d\",\n  \"c\",\n]\n",
         "x = [\n  # about a\n  \"a\",\n  \"b\", # b\n\n  \"c\",\n  \"d\",\n]\n"},
        {"equal values by their text", "x = ['a', \"a\", 1.0, 1]\n", "x = [\"a\", 'a', 1, 1.0]\n"},
        {"nested arrays by their sorted elements", "x = [[4, 3, 2], [3, 4, 5]]\n", "x = [[2, 3, 4], [3, 4, 5]]\n"},
        // The width of a line after a multi-line string depends on what
        // follows it once sorted.
        {"widths in the sorted order",
         "x = [\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\", \"\"\"b\nccccccccccccccccc\"\"\"]\n",
         "x = [\n  \"\"\"b\nccccccccccccccccc\"\"\",\n  \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\",\n]\n"},
    }, arrays);
}

TEST("format: rules by key pattern") {
    // Builds a Config whose one rule turns on key sorting and turns off array collapsing only for
    // keys matching the pattern.
    Config config;
    Rule rule;
    Pattern p;
    // Passing nullptr for the error string is allowed when the pattern is expected to parse.
    CHECK(Pattern::parse("tool.*.dependencies", &p, nullptr));
    rule.keys.push_back(p);
    rule.options.set_bool(Option::ReorderKeys, true);
    rule.options.set_bool(Option::ArrayAutoCollapse, false);
    config.rules.push_back(rule);
    // The rule covers [tool.poetry.dependencies] and the table below it, but not [tool.poetry].
    // There the keys keep their order and the array collapses.
    expect({{"only where the pattern applies",
             "[tool.poetry.dependencies]\nz=1\na=[\n1]\n[tool.poetry.dependencies.sub]\nz=1\na=2\n[tool.poetry]\nz=1\na=[\n1]\n",
             "[tool.poetry.dependencies]\na = [\n  1,\n]\nz = 1\n[tool.poetry.dependencies.sub]\na = 2\nz = 1\n"
             "[tool.poetry]\nz = 1\na = [1]\n"}},
           config);

    struct PatternCase {
        const char* pattern;
        std::vector<std::string_view> path;
        bool matches;
        bool applies;
    };
    // `matches` means the pattern names this exact path. `applies` means the path is the match or
    // lies below it, as "a.b" does for a.b.c. `*` spans one part, `**` spans zero or more, `?`
    // spans one character even when it is two bytes, and quoted text is literal.
    const std::vector<PatternCase> cases = {
        {"a.b", {"a", "b"}, true, true},
        {"a.b", {"a", "b", "c"}, false, true},
        {"a.b", {"a"}, false, false},
        {"a.*.c", {"a", "x", "c"}, true, true},
        {"a.*.c", {"a", "x", "y", "c"}, false, false},
        {"a.**.c", {"a", "x", "y", "c"}, true, true},
        {"a.**.c", {"a", "c"}, true, true},
        {"**", {}, true, true},
        {"dep*", {"dependencies"}, true, true},
        {"d?p", {"dep"}, true, true},
        {"d?p", {"d\xc3\xa9p"}, true, true},
        {"\"a.b\".c", {"a.b", "c"}, true, true},
        {"'*'", {"x"}, false, false},
        {"'*'", {"*"}, true, true},
    };
    // Both predicates are checked for every path, and a failure names the pattern.
    for (const PatternCase& c : cases) {
        Pattern pattern;
        CHECK(Pattern::parse(c.pattern, &pattern, nullptr));
        if (pattern.matches(c.path) != c.matches || pattern.applies_to(c.path) != c.applies) {
            check::fail(__FILE__, __LINE__, std::string("pattern ") + c.pattern);
        }
    }
    // Each of these strings must be refused, and the error string must be filled in.
    for (const char* bad : {"", "a.", ".a", "a b", "\"a", "a..b", "a=b"}) {
        Pattern pattern;
        std::string error;
        CHECK(!Pattern::parse(bad, &pattern, &error));
        CHECK(!error.empty());
    }
}

TEST("format: invalid text is refused") {
    // A document that does not parse makes format return false, leaves `out` untouched and fills
    // in the error message.
    std::string out = "kept";
    toml::Error error;
    CHECK(!format("a = \n", Config{}, &out, &error));
    CHECK_EQ(out, std::string("kept"));
    CHECK(!error.message.empty());
}

}  // namespace
