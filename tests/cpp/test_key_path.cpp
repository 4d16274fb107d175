// Tests of key paths: parsing (keys as documents spell them, indexes,
// errors with their offsets) and writing back.
#include <string>
#include <vector>

#include "check.hpp"
#include "toml/key_path.hpp"

namespace {

// A path's steps as text, one per step: keys as `key`, indexes as [N].
std::string steps_of(std::string_view text, std::string* message = nullptr, std::size_t* offset = nullptr) {
    std::vector<toml::PathStep> steps;
    toml::Error error;
    // The message and offset are copied out only when the caller asked for them. The result
    // "error" differs from any rendering with at least one step, since that begins with a backtick
    // or a bracket.
    if (!toml::parse_key_path(text, steps, error)) {
        if (message) *message = error.message;
        if (offset) *offset = error.offset;
        return "error";
    }
    std::string out;
    for (const auto& step : steps) {
        // Backticks mark where each key ends, so the empty key shows as `` and a key holding dots
        // stays visibly one step.
        out += step.is_index ? "[" + std::to_string(step.index) + "]" : "`" + step.key + "`";
    }
    return out;
}

// A parse failure is reported by the CHECK; the written text is still returned.
std::string rewritten(std::string_view text) {
    std::vector<toml::PathStep> steps;
    toml::Error error;
    CHECK(toml::parse_key_path(text, steps, error));
    std::string out;
    toml::write_key_path(out, steps);
    return out;
}

}  // namespace

// Spaces and tabs around keys, dots and brackets are dropped, while quoted parts keep their dots
// and spaces. Digits and a leading '-' form bare keys, but inside brackets '-' makes a negative
// index. Indexes span the full signed 64-bit range.
TEST("key paths read keys as a document spells them, and indexes") {
    struct Case {
        std::string text, steps;
    } cases[] = {
        {"a", "`a`"},
        {"tool.poetry.version", "`tool``poetry``version`"},
        {"servers[0].ip", "`servers`[0]`ip`"},
        {"a[-1][2]", "`a`[-1][2]"},
        {"  a . b [ 3 ] . c  ", "`a``b`[3]`c`"},
        {"\t'a.b'.\"c d\"", "`a.b``c d`"},
        {"\"\\u00e9\\t\".x", "`\xC3\xA9\t``x`"},       // escapes decoded
        {"\"caf\xC3\xA9\"", "`caf\xC3\xA9`"},           // non-ASCII in a quoted part
        {"''", "``"},                                   // the empty key
        {"1.2", "`1``2`"},                              // digits are a bare key
        {"-x", "`-x`"},
        {"a[9223372036854775807]", "`a`[9223372036854775807]"},
        {"a[-9223372036854775808]", "`a`[-9223372036854775808]"},
    };
    for (const auto& c : cases) {
        CHECK_EQ(steps_of(c.text), c.steps);
    }
}

// Offsets are byte positions: for "a..b" the second dot is at 2, and for "a[1" the end is at 3. An
// out-of-range index is reported at its '[' (offset 1), and a bad escape at its backslash. The
// offset starts at 99 so an unwritten offset shows up.
TEST("key path errors say what was expected, and where") {
    struct Case {
        std::string text, message;
        std::size_t offset;
    } cases[] = {
        {"", "expected a key, found end of input", 0},
        {"a..b", "expected a key, found `.`", 2},
        {"a.", "expected a key, found end of input", 2},
        {"[0]", "expected a key, found `[`", 0},
        {"a[x]", "expected an integer index, found `x`", 2},
        {"a[1", "expected `]` after the index, found end of input", 3},
        {"a[+1]", "expected an integer index, found `+`", 2},
        {"a b", "expected `.`, `[` or the end of the key, found `b`", 2},
        {"a[9223372036854775808]", "index out of range: more than 63 bits", 1},
        {"caf\xC3\xA9", "expected `.`, `[` or the end of the key, found `\xC3\xA9`", 3},
        {"\"a", "unterminated string: no closing `\"` before the end of the input", 0},
        {"\"\"\"a\"\"\"", "a key cannot be a multi-line string", 0},
        {"\"\\q\"", "invalid escape sequence `\\q`", 1},
    };
    for (const auto& c : cases) {
        std::string message;
        std::size_t offset = 99;
        CHECK_EQ(steps_of(c.text, &message, &offset), "error");
        CHECK_EQ(message, c.message);
        CHECK_EQ(offset, c.offset);
    }
}

// Writing back drops the spacing and writes a key bare when it can be bare. A key with spaces or a
// double quote is quoted in a form that needs no escape. An apostrophe plus a newline forces a
// basic string with \n, and the empty key becomes "".
TEST("key paths are written back in the writer's key forms") {
    struct Case {
        std::string text, written;
    } cases[] = {
        {"a . b[ 1 ]", "a.b[1]"},
        {"'plain'", "plain"},
        {"\"k e y\".x", "\"k e y\".x"},
        {"'say \"hi\"'", "'say \"hi\"'"},
        {"\"it's\\n\"[-2]", "\"it's\\n\"[-2]"},
        {"''", "\"\""},
    };
    for (const auto& c : cases) {
        CHECK_EQ(rewritten(c.text), c.written);
    }
}
