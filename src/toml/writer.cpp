// vexil's TOML text writers. See writer.hpp for the forms.
#include "toml/writer.hpp"

#include <string>

#include "toml/scan.hpp"
#include "toml/text_buffer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>


namespace toml {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Byte classes for the string and key rules.
enum : std::uint8_t {
    // A byte is plain only when no bit is set; each other class is a single bit, so one byte can
    // carry several (a double quote is kEscape | kDquote).
    kPlain = 0,
    kEscape = 1,   // must be escaped in a single-line basic string
    kControl = 2,  // below 0x20 except tab and line feed, or 0x7F
    kNewline = 4,  // 0x0A
    kDquote = 8,
    kSquote = 16,
    kBackslash = 32,
};

// Built at compile time: every byte from 0x00 to 0x1F first gets kEscape | kControl, then tab and
// line feed are overwritten without kControl; bytes 0x80 and above stay plain. The single quote
// gets kSquote without kEscape, because basic strings never escape it.
constexpr auto make_classes() {
    struct Table {
        std::uint8_t c[256];
    } t{};
    for (int b = 0; b < 0x20; ++b) {
        t.c[b] = kEscape | kControl;
    }
    t.c[std::uint8_t('\t')] = kEscape;
    t.c[std::uint8_t('\n')] = kEscape | kNewline;
    t.c[0x7F] = kEscape | kControl;
    t.c[std::uint8_t('"')] = kEscape | kDquote;
    t.c[std::uint8_t('\\')] = kEscape | kBackslash;
    t.c[std::uint8_t('\'')] = kSquote;
    return t;
}
constexpr auto byte_classes = make_classes();

// The cast to unsigned char makes bytes 0x80 and above index 128..255 rather than a negative slot.
inline std::uint8_t class_of(char c) noexcept { return byte_classes.c[static_cast<unsigned char>(c)]; }

template <class Out>
void append_unicode_escape(Out& out, unsigned char b) {
    char esc[6] = {'\\', 'u', '0', '0', hex_digits[b >> 4], hex_digits[b & 15]};
    out.append(esc, 6);
}

// Appends `text` with the escapes of the basic forms. In the single-line
// form line feeds become \n and every double quote \"; in the multi-line
// form line feeds stay and only a third double quote in a row is escaped.
// Returns whether anything was escaped.
template <bool Multiline, class Out>
bool append_escaped(Out& out, std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;  // start of the bytes not yet copied
    int quotes = 0;       // double quotes written in a row (multi-line form)
    // Bytes that need no escape are not copied one by one: they stay in the pending span [run, p),
    // which is flushed only when an escape is written and once at the end.
    for (; p < end; ++p) {
#if defined(VEXIL_WRITER_SSE2)
        if (end - p >= 16) {
            // Skips to the next byte that may need an escape: the bytes
            // passed over are copied as they are and end any run of quotes.
            std::size_t plain = plain_prefix(std::string_view(p, 16));
            if (plain != 0) {
                quotes = 0;
                // One less than `plain`, because the loop's ++p takes the last step and lands on
                // the first byte not passed over.
                p += plain - 1;
                continue;
            }
        }
#endif
        unsigned char b = static_cast<unsigned char>(*p);
        std::uint8_t cls = byte_classes.c[b];
        // Bytes without kEscape, including single quotes and every byte of 0x80 and above, stay in
        // the pending span.
        if ((cls & kEscape) == 0) {
            quotes = 0;
            continue;
        }
        // In the multi-line form a line feed stays literal, and the first two double quotes of a
        // run stay too; the third is escaped and the count restarts. For `""""` this gives
        // `""\""`. Any other escaped byte also ends a run of quotes.
        if (Multiline) {
            if (b == '\n') {
                quotes = 0;
                continue;
            }
            if (b == '"') {
                if (++quotes < 3) {
                    continue;
                }
                quotes = 0;
            } else {
                quotes = 0;
            }
        }
        // Flushes the pending bytes before the escape; moving run past p drops the raw byte from
        // the next flush.
        out.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        switch (b) {
            case '\b': out.append("\\b", 2); break;
            case '\t': out.append("\\t", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\f': out.append("\\f", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            default: append_unicode_escape(out, b); break;
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    // run moves only when an escape is written, so it still equals the start exactly when nothing
    // was escaped (also for an empty text).
    return run != text.data();
}

// What the string rule needs to know about a text, from one pass.
struct StringFacts {
    bool dquote = false, squote = false, backslash = false, newline = false, control = false;
    // Set when three of that quote stand in a row anywhere in the text.
    bool dquote_run3 = false, squote_run3 = false;
};

StringFacts string_facts(std::string_view text) noexcept {
    StringFacts f;
    // Each counter counts consecutive quotes of its kind; any other byte resets it.
    int dq_run = 0, sq_run = 0;
    auto step = [&](char c) {
        std::uint8_t cls = class_of(c);
        // Most bytes take this path; a tab is not plain, so it resets the runs but sets no fact.
        if (cls == kPlain) {
            dq_run = sq_run = 0;
            return;
        }
        f.control |= (cls & kControl) != 0;
        f.newline |= (cls & kNewline) != 0;
        f.backslash |= (cls & kBackslash) != 0;
        if (cls & kDquote) {
            f.dquote = true;
            // For `a"""` the counter reaches 3 on the last quote and dquote_run3 stays set from
            // then on.
            f.dquote_run3 |= ++dq_run >= 3;
        } else {
            dq_run = 0;
        }
        if (cls & kSquote) {
            f.squote = true;
            f.squote_run3 |= ++sq_run >= 3;
        } else {
            sq_run = 0;
        }
    };
    const char* p = text.data();
    const char* end = p + text.size();
#if defined(VEXIL_WRITER_SSE2)
    // A block of 16 bytes with no byte of interest (a control byte, a quote,
    // a backslash) only ends any runs of quotes.
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i dquote = _mm_set1_epi8('"');
    const __m128i squote = _mm_set1_epi8('\'');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low), _mm_cmpeq_epi8(v, dquote)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, del)),
                         _mm_cmpeq_epi8(v, squote)));
        // A block with no hit holds only plain bytes, so the result is the same as stepping
        // through each of them.
        if (_mm_movemask_epi8(hit) == 0) {
            dq_run = sq_run = 0;
            continue;
        }
        // A block with any hit is stepped byte by byte so that the runs and facts come out as in
        // the scalar loop.
        for (int i = 0; i < 16; ++i) {
            step(p[i]);
        }
    }
#endif
    // The tail shorter than 16 bytes, or the whole text without SSE2.
    for (; p < end; ++p) {
        step(*p);
    }
    return f;
}

template <class Out>
std::size_t append_basic(Out& out, std::string_view text) {
    out.push_back('"');
    bool escaped = append_escaped<false>(out, text);
    out.push_back('"');
    // Returns the closing quote's size (1) only when the text stands unescaped before it.
    return escaped ? 0 : 1;
}

template <class Out>
std::size_t append_multiline_basic(Out& out, std::string_view text, bool newline) {
    // A text that holds a line feed gets one right after the opening delimiter; TOML trims a line
    // feed there, so the text's own first line feed survives.
    out.append(newline ? "\"\"\"\n" : "\"\"\"", newline ? 4 : 3);
    bool escaped = append_escaped<true>(out, text);
    out.append("\"\"\"", 3);
    return escaped ? 0 : 3;
}

// Writes the last two decimal digits, zero-padded: 5 gives "05", 123 gives "23".
void append_two_digits(char* at, unsigned value) noexcept {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

KeyForm key_form(std::string_view text) noexcept {
    // A bare key cannot be empty, so the empty key is written quoted as "".
    if (text.empty()) {
        return KeyForm::Basic;
    }
    // The reader's table of bare-key characters (scan.hpp), so that what is
    // written bare is exactly what reads as a bare key.
    std::size_t i = 0;
    while (i < text.size() && scan::is(static_cast<unsigned char>(text[i]), scan::kBare)) {
        ++i;
    }
    if (i == text.size()) {
        return KeyForm::Bare;  // the common case, decided in one tight loop
    }
    // Literal is chosen only when a backslash or double quote would need escaping in a basic key
    // and the text has no single quote, control byte or line feed: `a"b` becomes 'a"b'. Anything
    // else, e.g. `a b`, is written as a basic key.
    bool special = false, squote = false, control = false;
    for (char c : text) {
        std::uint8_t cls = class_of(c);
        special |= (cls & (kBackslash | kDquote)) != 0;
        squote |= (cls & kSquote) != 0;
        control |= (cls & (kControl | kNewline)) != 0;
    }
    if (special && !squote && !control) {
        return KeyForm::Literal;
    }
    return KeyForm::Basic;
}

// Writes `text` in the form asked for, or returns false when that form cannot hold it: a literal
// string with a single quote, line feed or control byte, or a multi-line literal with a control
// byte, three single quotes in a row or a single quote at the end, which would merge with the
// closing '''. Basic forms always succeed.
bool write_string_as(std::string& out, std::string_view text, StringForm form, bool newline_first,
                     std::string_view newline) {
    const StringFacts f = string_facts(text);
    // A text that starts with a line feed needs the leading line feed, or the reader would trim
    // the text's own.
    newline_first = newline_first || (!text.empty() && text[0] == '\n');
    // A multi-line body with its line feeds written as `newline`.
    auto body = [&](std::string&& written) {
        if (newline == "\n") {
            out += written;
            return;
        }
        for (char c : written) {
            if (c == '\n') {
                out.append(newline);
            } else {
                out.push_back(c);
            }
        }
    };
    switch (form) {
        case StringForm::Basic:
            append_basic(out, text);
            return true;
        case StringForm::Literal:
            if (f.squote || f.newline || f.control) return false;
            out.push_back('\'');
            out.append(text);
            out.push_back('\'');
            return true;
        case StringForm::MultilineBasic: {
            std::string written;
            append_multiline_basic(written, text, newline_first);
            body(std::move(written));
            return true;
        }
        case StringForm::MultilineLiteral: {
            if (f.control || f.squote_run3 || (!text.empty() && text.back() == '\'')) return false;
            std::string written = newline_first ? "'''\n" : "'''";
            written.append(text);
            written.append("'''");
            body(std::move(written));
            return true;
        }
    }
    // Reached only for a form outside the enumerators.
    return false;
}

// The writers, for any output with std::string's append and push_back
// (std::string itself and TextBuffer); the overloads below instantiate them.
namespace impl {

// Both return the size of the closing delimiter when the text stands
// unescaped right before it, else 0.
template <class Out>
std::size_t write_string(Out& out, std::string_view text) {
    // When plain_prefix reports the whole text, it is quoted as it stands.
    std::size_t plain = plain_prefix(text);
    if (plain == text.size()) {
        // Rule 1 with nothing to escape: the common case.
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return 1;
    }
    // The rules are tried in order, each one only when it needs no escape, until rules 5 and 6,
    // which escape. For example `a\b'c` has a backslash and a single quote, so rules 1 to 3 fail
    // and rule 4 writes '''a\b'c'''.
    StringFacts f = string_facts(text);
    if (!f.dquote && !f.backslash && !f.newline && !f.control) {
        return append_basic(out, text);  // rule 1 (a tab needs escaping)
    }
    if (!f.squote && !f.newline && !f.control) {
        out.push_back('\'');  // rule 2
        out.append(text);
        out.push_back('\'');
        return 1;
    }
    if (!f.control && !f.backslash && !f.dquote_run3) {
        return append_multiline_basic(out, text, f.newline);  // rule 3
    }
    if (!f.control && !f.squote_run3) {
        out.append(f.newline ? "'''\n" : "'''", f.newline ? 4 : 3);  // rule 4
        out.append(text);
        out.append("'''", 3);
        return 3;
    }
    // Rule 5 keeps line feeds readable in a multi-line basic string with escapes; without a line
    // feed, rule 6 escapes in a single-line basic string.
    if (f.newline) {
        return append_multiline_basic(out, text, true);  // rule 5
    }
    return append_basic(out, text);  // rule 6
}

template <class Out>
std::size_t write_string(Out& out, std::string_view text, bool multiline) {
    if (multiline) {
        return impl::write_string(out, text);
    }
    std::size_t plain = plain_prefix(text);
    if (plain == text.size()) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return 1;
    }
    StringFacts f = string_facts(text);
    if (!f.squote && !f.newline && !f.control && (f.dquote || f.backslash)) {
        out.push_back('\'');  // rule 2
        out.append(text);
        out.push_back('\'');
        return 1;
    }
    return append_basic(out, text);  // rules 1 and 6
}

template <class Out>
void write_key(Out& out, std::string_view text, KeyForm form) {
    // The form is used as given; the overload below picks one with key_form.
    switch (form) {
        case KeyForm::Bare:
            out.append(text);
            break;
        case KeyForm::Literal:
            out.push_back('\'');
            out.append(text);
            out.push_back('\'');
            break;
        case KeyForm::Basic:
            append_basic(out, text);
            break;
    }
}

template <class Out>
void write_key(Out& out, std::string_view text) { write_key(out, text, key_form(text)); }

template <class Out>
void write_integer(Out& out, std::int64_t value) {
    // 24 bytes hold the longest int64, "-9223372036854775808" (20 characters).
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

namespace {

template <class Out>
void write_magnitude(Out& out, uint128 magnitude, bool negative) {
    // 48 bytes hold the 39 digits of 2^128-1 and a sign.
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = end;
    // Peel off 19 decimal digits at a time so the inner divisions are 64-bit.
    constexpr std::uint64_t chunk = 10000000000000000000ULL;
    // 10^19 is the largest power of ten below 2^64. Each full chunk gives exactly 19 digits,
    // leading zeros included, and only the top part is unpadded: 10^19 is written as "1" and
    // nineteen zeros.
    while (magnitude >= chunk) {
        std::uint64_t low = static_cast<std::uint64_t>(magnitude % chunk);
        magnitude /= chunk;
        for (int i = 0; i < 19; ++i) {
            *--p = static_cast<char>('0' + low % 10);
            low /= 10;
        }
    }
    std::uint64_t high = static_cast<std::uint64_t>(magnitude);
    // do-while so that a magnitude of zero still gives "0".
    do {
        *--p = static_cast<char>('0' + high % 10);
        high /= 10;
    } while (high != 0);
    if (negative) {
        *--p = '-';
    }
    out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

template <class Out>
void write_integer(Out& out, int128 value) {
    // Values that fit in int64 take the to_chars path.
    if (value >= INT64_MIN && value <= INT64_MAX) {
        write_integer(out, static_cast<std::int64_t>(value));
        return;
    }
    // The magnitude is negated in unsigned arithmetic, which also holds for -2^127, whose negation
    // does not fit in int128.
    write_magnitude(out, value < 0 ? uint128(0) - static_cast<uint128>(value) : static_cast<uint128>(value), value < 0);
}

template <class Out>
void write_integer(Out& out, uint128 value) { write_magnitude(out, value, false); }

template <class Out>
bool write_float(Out& out, double value) {
    // The sign of a NaN is not written.
    if (std::isnan(value)) {
        out.append("nan", 3);
        return true;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            out.append("-inf", 4);
        } else {
            out.append("inf", 3);
        }
        return true;
    }
    // Written with ".0" so that zero reads back as a float, with its sign kept.
    if (value == 0.0) {
        if (std::signbit(value)) {
            out.append("-0.0", 4);
        } else {
            out.append("0.0", 3);
        }
        return true;
    }
    // The shortest digits that read back as the same double come from the
    // scientific form ("d.ddde+XX"); they are then laid out positionally.
    // (The positional form of to_chars is no help: among texts of equal
    // length it picks the exact value, 1e23 -> 99999999999999991611392.)
    char sci[32];
    // to_chars without a precision gives the shortest digits that read back as the same double, or
    // fails and returns false.
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    if (res.ec != std::errc()) {
        return false;
    }
    const char* p = sci;
    const char* end = res.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int count = 0;
    // Gathers the significant digits without the point, stopping at 'e'; a double needs at most 17
    // of them.
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') {
            digits[count++] = *p;
        }
    }
    if (p == end || count == 0) {
        return false;
    }
    int exponent = 0;
    // from_chars does not take a leading '+', so it is skipped; a '-' is parsed. "1.5e+02" gives
    // digits "15" and exponent 2.
    auto exp = std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    if (exp.ec != std::errc()) {
        return false;
    }
    // value = d1.d2...dn x 10^exponent
    if (exponent >= count - 1) {
        // A whole number: the digits, the zeros up to the decimal point, ".0".
        out.append(digits, static_cast<std::size_t>(count));
        // "1.5e+02": "15", one zero, ".0" gives "150.0"; 1e23 gives "1", 22 zeros and ".0".
        out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
        out.append(".0", 2);
    } else if (exponent >= 0) {
        // "1.2345e+02": exponent + 1 = 3 digits before the point gives "123.45".
        out.append(digits, static_cast<std::size_t>(exponent + 1));
        out.push_back('.');
        out.append(digits + exponent + 1, static_cast<std::size_t>(count - exponent - 1));
    } else {
        // "1.5e-03": "0.", two zeros, then "15" gives "0.0015".
        out.append("0.", 2);
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<std::size_t>(count));
    }
    return true;
}

template <class Out>
void write_datetime(Out& out, const DateTime& value) {
    // The longest date-time text here is 10 date bytes, 'T' and 19 time bytes, well inside 48.
    char buf[48];
    char* p = buf;
    if (value.has_date) {
        // Written as two halves so the year always has four digits: 987 gives "0987".
        unsigned year = value.date.year;
        append_two_digits(p, year / 100);
        append_two_digits(p + 2, year % 100);
        p[4] = '-';
        append_two_digits(p + 5, value.date.month);
        p[7] = '-';
        append_two_digits(p + 8, value.date.day);
        p += 10;
        if (value.has_time) {
            *p++ = 'T';
        }
    }
    if (value.has_time) {
        append_two_digits(p, value.time.hour);
        p[2] = ':';
        append_two_digits(p + 3, value.time.minute);
        p += 5;
        // A time with a fraction but no seconds gets ":00" before the fraction; 07:30 without
        // seconds stays "07:30".
        if (value.time.has_second || value.time.has_fraction) {
            *p++ = ':';
            append_two_digits(p, value.time.has_second ? value.time.second : 0);
            p += 2;
        }
        if (value.time.has_fraction) {
            *p++ = '.';
            char digits[9];
            std::uint32_t ns = value.time.nanosecond;
            // Nine zero-padded digits with trailing zeros trimmed, keeping at least one: 500000000
            // gives ".5", and 0 gives ".0".
            for (int i = 8; i >= 0; --i) {
                digits[i] = static_cast<char>('0' + ns % 10);
                ns /= 10;
            }
            int n = 9;
            while (n > 1 && digits[n - 1] == '0') {
                --n;
            }
            std::memcpy(p, digits, static_cast<std::size_t>(n));
            p += n;
        }
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
    // The offset follows the time. An offset of 0 minutes is written "+00:00", not "Z".
    if (value.offset == OffsetKind::Utc) {
        out.push_back('Z');
    } else if (value.offset == OffsetKind::Minutes) {
        int minutes = value.offset_minutes;
        out.push_back(minutes < 0 ? '-' : '+');
        // -330 minutes gives "-05:30"; hours of 100 or more get a third digit, so 6000 minutes
        // gives "+100:00".
        unsigned magnitude = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
        unsigned hours = magnitude / 60;
        char off[8];
        std::size_t n = 0;
        if (hours >= 100) {
            off[n++] = static_cast<char>('0' + hours / 100);
        }
        append_two_digits(off + n, hours % 100);
        n += 2;
        off[n++] = ':';
        append_two_digits(off + n, magnitude % 60);
        n += 2;
        out.append(off, n);
    }
}

}  // namespace impl

// Defines the public overloads for one output type by forwarding to the templates;
// write_string_copied passes on the closing delimiter's size, while write_string drops it.
#define VEXIL_TOML_WRITER_OVERLOADS(Out)                                                               \
    void write_string(Out& out, std::string_view text) { impl::write_string(out, text); }             \
    void write_string(Out& out, std::string_view text, bool multiline) {                               \
        impl::write_string(out, text, multiline);                                                      \
    }                                                                                                  \
    std::size_t write_string_copied(Out& out, std::string_view text, bool multiline) {                 \
        return impl::write_string(out, text, multiline);                                               \
    }                                                                                                  \
    void write_key(Out& out, std::string_view text) { impl::write_key(out, text); }                   \
    void write_key(Out& out, std::string_view text, KeyForm form) { impl::write_key(out, text, form); } \
    void write_integer(Out& out, std::int64_t value) { impl::write_integer(out, value); }             \
    void write_integer(Out& out, int128 value) { impl::write_integer(out, value); }                   \
    void write_integer(Out& out, uint128 value) { impl::write_integer(out, value); }                  \
    bool write_float(Out& out, double value) { return impl::write_float(out, value); }                \
    void write_datetime(Out& out, const DateTime& value) { impl::write_datetime(out, value); }

// One set of overloads for std::string and one for TextBuffer, the two outputs the templates are
// built for.
VEXIL_TOML_WRITER_OVERLOADS(std::string)
VEXIL_TOML_WRITER_OVERLOADS(TextBuffer)

#undef VEXIL_TOML_WRITER_OVERLOADS

}  // namespace toml
