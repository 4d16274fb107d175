// vexil's TOML text writers: the forms in which single values are written.
//
// Every function appends to a caller-owned std::string and chooses its form
// from the bytes of its input alone. They know nothing about documents or
// layout (that is the caller's business); they only guarantee that what they
// append reads back, in any TOML 1.1.0 reader, as exactly the value given.
//
// Texts are UTF-8 and are never validated or transcoded here: bytes of
// non-ASCII characters are copied as they are.
//
// Each writer comes for two outputs: std::string, and TextBuffer (the
// serializer's buffer). Both write the same bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "toml/text_buffer.hpp"
#include "toml/toml.hpp"

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(VEXIL_TOML_NO_SIMD)
#define VEXIL_WRITER_SSE2 1
#include <emmintrin.h>
#endif

namespace toml {

// A string value in the first of these forms that can hold it:
//   1. basic "..."            no double quote, backslash, line feed or control byte
//   2. literal '...'          no single quote, line feed or control byte
//   3. multi-line basic       no control byte, no backslash, no run of three double quotes
//   4. multi-line literal     no control byte, no run of three single quotes
//   5. multi-line basic       anything else that holds a line feed (with escapes)
//   6. basic                  anything else
// A control byte is one below 0x20 other than tab and line feed, or 0x7F.
// The multi-line forms start with a line feed after the opening quotes when
// the text holds one, so the reader's dropped first newline costs nothing.
void write_string(std::string& out, std::string_view text);
void write_string(TextBuffer& out, std::string_view text);
// The same, or with `multiline` false never a multi-line form: rule 2 when
// it applies, else basic with escapes (a line feed written as \n).
void write_string(std::string& out, std::string_view text, bool multiline);
void write_string(TextBuffer& out, std::string_view text, bool multiline);
// The same, returning the size of the closing delimiter when `text` stands
// unescaped right before it (the serializer then knows where its UTF-8 lies
// in the output), else 0.
std::size_t write_string_copied(std::string& out, std::string_view text, bool multiline);
std::size_t write_string_copied(TextBuffer& out, std::string_view text, bool multiline);

// A string value in a given form, for an editor that keeps the form a value
// was written in. Returns false, appending nothing, when the form cannot
// hold the text: a literal form with a control byte (or, single-line, a
// single quote or line feed; multi-line, a run of three single quotes).
// The basic forms hold anything, with escapes. The multi-line forms start
// with a line feed after the opening quotes when `newline_first` is set or
// the text starts with one (a reader drops that first line feed), and write
// each line feed of the text as `newline` ("\n" or "\r\n").
enum class StringForm : std::uint8_t { Basic, Literal, MultilineBasic, MultilineLiteral };
bool write_string_as(std::string& out, std::string_view text, StringForm form, bool newline_first,
                     std::string_view newline = "\n");

// How a key is written: bare when it is non-empty and only ASCII letters,
// digits, '-' and '_'; literal ('...') when it holds a backslash or a double
// quote but no single quote and no control character (tab allowed); basic
// ("..." with escapes) otherwise.
enum class KeyForm : std::uint8_t { Bare, Literal, Basic };
KeyForm key_form(std::string_view text) noexcept;

// Appends the key in the form key_form() chooses.
void write_key(std::string& out, std::string_view text);
void write_key(TextBuffer& out, std::string_view text);
// Appends the key in the given form (the caller guarantees it can hold it).
void write_key(std::string& out, std::string_view text, KeyForm form);
void write_key(TextBuffer& out, std::string_view text, KeyForm form);

// Integers in plain decimal: a '-' for negatives, no '+', no separators.
void write_integer(std::string& out, std::int64_t value);
void write_integer(TextBuffer& out, std::int64_t value);
void write_integer(std::string& out, int128 value);
void write_integer(TextBuffer& out, int128 value);
void write_integer(std::string& out, uint128 value);  // up to 2^128-1
void write_integer(TextBuffer& out, uint128 value);

// A float in shortest round-trip positional notation (never an exponent):
// "nan" for any NaN, "inf"/"-inf", "0.0"/"-0.0", whole numbers with ".0"
// appended (1e16 -> "10000000000000000.0"), others as they are (1e-7 ->
// "0.0000001"). Returns false only if the number could not be formatted.
bool write_float(std::string& out, double value);
bool write_float(TextBuffer& out, double value);

// A date-time value from its components: the date as YYYY-MM-DD, "T" between
// date and time, the time as HH:MM[:SS][.fraction] (seconds written when
// present or when a fraction is), the fraction as its nanoseconds in nine
// digits with trailing zeros removed, then "Z" or +HH:MM / -HH:MM.
void write_datetime(std::string& out, const DateTime& value);
void write_datetime(TextBuffer& out, const DateTime& value);

// The length of the leading stretch of `text` that a single-line basic
// string can hold unescaped: no byte below 0x20, no 0x7F, '"' or '\\'. When
// it is the whole text, write_string writes "text". Most strings are nothing
// but such a stretch, so this runs 16 (or 8) bytes at a time; inline for the
// serializer's own fast path.
inline std::size_t plain_prefix(std::string_view text) noexcept {
    const char* begin = text.data();
    const char* p = begin;
    const char* end = begin + text.size();
#if defined(VEXIL_WRITER_SSE2)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i dquote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i del = _mm_set1_epi8(0x7F);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low), _mm_cmpeq_epi8(v, dquote)),
            _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, del)));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
        p += 16;
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t hit = ((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) |
                            has_zero(w ^ (ones * '\\')) | has_zero(w ^ (ones * 0x7F));
        if (hit != 0) {
            break;  // the byte loop below finds the exact position
        }
        p += 8;
    }
#endif
    while (p < end) {
        unsigned char b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') {
            break;
        }
        ++p;
    }
    return static_cast<std::size_t>(p - begin);
}

}  // namespace toml
