// Key paths: parsing with the scanner's key reader, writing with the
// writer's key forms.
#include "toml/key_path.hpp"

#include <limits>

#include "toml/scan.hpp"
#include "toml/writer.hpp"

namespace toml {
namespace {

// Returns the first byte at or after `p` that is neither a space nor a tab, or `end`; newlines are
// not skipped, so a path never spans lines.
const char* skip_blanks(const char* p, const char* end) noexcept {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

// `[N]` at cur.p (which is at the `[`).
bool scan_index(scan::Cursor& cur, scan::Context& cx, std::int64_t& out) {
    const char* open = cur.p;
    const char* p = skip_blanks(cur.p + 1, cur.end);
    bool negative = p < cur.end && *p == '-';
    if (negative) ++p;
    if (!(p < cur.end && scan::is_digit(*p))) return cx.fail_expected(p, cur.end, "an integer index");
    // Magnitudes up to 2^63 (so that -2^63 fits); anything longer is no index
    // of any array.
    std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; p < cur.end && scan::is_digit(*p); ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests `value * 10 + digit > limit` without overflowing: for the positive limit
        // 9223372036854775807, value 922337203685477580 with digit 8 gives (limit - 8) / 10 =
        // 922337203685477579 and fails, while digit 7 passes.
        if (value > (limit - digit) / 10) return cx.fail(open, "index out of range: more than 63 bits");
        value = value * 10 + digit;
    }
    p = skip_blanks(p, cur.end);
    if (!(p < cur.end && *p == ']')) return cx.fail_expected(p, cur.end, "`]` after the index");
    cur.p = p + 1;
    // `0 - value` wraps in unsigned arithmetic, and the cast reads those bits as two's complement,
    // so a magnitude of 2^63 with a minus becomes -2^63 without negating a signed value.
    out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    return true;
}

}  // namespace

bool parse_key_path(std::string_view text, std::vector<PathStep>& steps, Error& error) {
    steps.clear();
    scan::Context cx(text.data());
    scan::Cursor cur{text.data(), text.data() + text.size()};
    cur.p = skip_blanks(cur.p, cur.end);
    while (true) {
        scan::StringToken token;
        if (!scan::scan_simple_key(cur, cx, token)) break;
        PathStep& key = steps.emplace_back();
        key.key.assign(token.data, token.size);
        cur.p = skip_blanks(cur.p, cur.end);
        while (cur.p < cur.end && *cur.p == '[') {
            PathStep index;
            index.is_index = true;
            // A failed index ends the bracket loop, and the `cx.failed` check just below then
            // stops the whole parse.
            if (!scan_index(cur, cx, index.index)) break;
            steps.push_back(std::move(index));
            cur.p = skip_blanks(cur.p, cur.end);
        }
        // Reaching the end right after a key or index is the normal way out; trailing blanks have
        // already been skipped.
        if (cx.failed || cur.p >= cur.end) break;
        if (*cur.p != '.') {
            cx.fail_expected(cur.p, cur.end, "`.`, `[` or the end of the key");
            break;
        }
        // After a dot only blanks may come before the next key, so a trailing dot makes the next
        // pass scan for a key at the end.
        cur.p = skip_blanks(cur.p + 1, cur.end);
    }
    if (cx.failed) {
        error = std::move(cx.error);
        // On failure the steps are cleared, so a caller never sees a partial path.
        steps.clear();
        return false;
    }
    return true;
}

// Appends to `out` without clearing it. A dot goes only before keys that are not first, so steps
// servers, [0], ip give `servers[0].ip`; negative indexes print with their minus sign.
void write_key_path(std::string& out, const std::vector<PathStep>& steps) {
    bool first = true;
    for (const PathStep& step : steps) {
        if (step.is_index) {
            out += '[';
            out += std::to_string(step.index);
            out += ']';
        } else {
            if (!first) out += '.';
            write_key(out, step.key);
        }
        first = false;
    }
}

}  // namespace toml
