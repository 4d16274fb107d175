// str objects from UTF-8 text the module already knows to be well-formed:
// the parser's decoded strings and the serializer's non-ASCII spans.
//
// One pass measures the text (its length in code points and its largest
// byte, which tells the str's kind: a lead byte of C2 or C3 starts
// U+0080..U+00FF, C4 to EF the rest of the BMP, F0 and above the
// supplementary planes); the str is then created once at its final size and
// kind and decoded straight into. The result is the same compact str that
// PyUnicode_FromStringAndSize makes, without the interpreter's widening and
// resizing on the way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "py/py.hpp"
#include "toml/cpu.hpp"

// x86-64 always has SSE2; MSVC says so with _M_X64 alone.
#if defined(__SSE2__) || defined(_M_X64)
#define VEXIL_UNICODE_SSE2 1
#include <emmintrin.h>
#endif

namespace vexil {

namespace unicode_detail {

#if defined(VEXIL_UNICODE_SSE2)
// Sixteen zero bytes, then sixteen 0xFF: loaded from kTailMask + n, the mask
// of the last n bytes of a block.
alignas(16) inline constexpr unsigned char kTailMask[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Whether any byte of v is `bound` or above.
inline bool any_at_least(__m128i v, unsigned char bound) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(bound))), v)) != 0;
}
#endif

// The number of continuation bytes (10xxxxxx) in [p, end), and in `largest`
// the largest byte or, for 16 bytes or more, a byte of the same class
// (0xF0, 0xC4, 0x80 or 0: all max_char_class needs).
inline void measure_utf8(const unsigned char* p, const unsigned char* end, std::size_t& continuation,
                         unsigned& largest) {
    std::size_t count = 0;
    unsigned top = 0;
#if defined(VEXIL_UNICODE_SSE2)
    if (end - p >= 16) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i below = _mm_set1_epi8(static_cast<char>(0xC0));  // continuation bytes are < 0xC0 signed
        __m128i most = zero;
        while (end - p >= 16) {
            // Per-lane counts (a true compare is -1) for at most 255 blocks,
            // then summed across lanes.
            __m128i lanes = zero;
            for (int block = 0; block < 255 && end - p >= 16; ++block) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                most = _mm_max_epu8(most, v);
                lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, below));
                p += 16;
            }
            __m128i sums = _mm_sad_epu8(lanes, zero);
            count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
        }
        if (p < end) {
            // The last bytes as the end of a block that overlaps the one
            // before: only they are counted (the largest byte may be seen twice).
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
            most = _mm_max_epu8(most, v);
            __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + (end - p)));
            __m128i ones = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi8(v, below), tail), _mm_set1_epi8(1));
            __m128i sums = _mm_sad_epu8(ones, zero);
            count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
        }
        continuation = count;
        largest = any_at_least(most, 0xF0) ? 0xF0 : any_at_least(most, 0xC4) ? 0xC4 : any_at_least(most, 0x80) ? 0x80 : 0;
        return;
    }
#endif
    for (; p < end; ++p) {
        count += (*p & 0xC0) == 0x80;
        top = *p > top ? *p : top;
    }
    continuation = count;
    largest = top;
}

#if defined(VEXIL_UNICODE_SSE2)
// Stores the 16 bytes in `bytes` as 16 two- or four-byte code units at `out`.
template <class Unit>
inline void store_widened(__m128i bytes, Unit* out) {
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
    const __m128i zero = _mm_setzero_si128();
    __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    auto* dst = reinterpret_cast<__m128i*>(out);
    if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(dst, low);
        _mm_storeu_si128(dst + 1, high);
    } else {
        _mm_storeu_si128(dst, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(high, zero));
    }
}
#endif

// Copies a run of ASCII bytes into code units, sixteen (SSE2) or eight bytes
// at a time while the run lasts; returns where the run ends.
template <class Unit>
inline const unsigned char* copy_ascii_run(const unsigned char* p, const unsigned char* end, Unit*& out) {
#if defined(VEXIL_UNICODE_SSE2)
    if constexpr (sizeof(Unit) > 1) {
        while (end - p >= 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) != 0) {
                break;
            }
            store_widened(bytes, out);
            out += 16;
            p += 16;
        }
    }
#endif
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ull) != 0) {
            break;
        }
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<Unit>(p[i]);
        }
        out += 8;
        p += 8;
    }
    while (p < end && *p < 0x80) {
        *out++ = static_cast<Unit>(*p++);
    }
    return p;
}

// Words read from memory as little-endian.
inline std::uint32_t little_endian(std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::big) {
        return ((w & 0xFFu) << 24) | ((w & 0xFF00u) << 8) | ((w >> 8) & 0xFF00u) | (w >> 24);
    }
    return w;
}
inline std::uint64_t little_endian(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) {
        return static_cast<std::uint64_t>(little_endian(static_cast<std::uint32_t>(w))) << 32 |
               little_endian(static_cast<std::uint32_t>(w >> 32));
    }
    return w;
}

// Whether a three-byte sequence's code point is one it may encode: not
// overlong, not a surrogate.
inline bool three_byte_code_point(std::uint32_t c) { return c >= 0x800 && c - 0xD800 >= 0x800; }

#if defined(VEXIL_SSSE3)
// Decodes a run of three-byte sequences four at a time, while sixteen bytes
// can be read: the shape of all four (lead bytes E0..EF, continuation bytes
// after them) checked at once, each sequence's bytes shuffled into a lane of
// its own, the code points put together and checked (an overlong form or a
// surrogate stops the loop, for the caller to find). Returns where it
// stopped: before the first four that are not four such sequences.
template <class Unit>
VEXIL_SSSE3_TARGET const unsigned char* decode_three_byte_quads(const unsigned char* p, const unsigned char* end,
                                                                Unit*& out) {
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
    const __m128i shape_mask = _mm_setr_epi8(-16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0, 0, 0, 0);
    const __m128i shape =
        _mm_setr_epi8(-32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0, 0, 0, 0);
    // Lane k: its sequence's third byte, second and lead, then a zero.
    const __m128i gather = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i low6 = _mm_set1_epi32(0x3F), middle6 = _mm_set1_epi32(0xFC0), top4 = _mm_set1_epi32(0xF000);
    const __m128i smallest = _mm_set1_epi32(0x800), block = _mm_set1_epi32(0xF800), surrogates = _mm_set1_epi32(0xD800);
    Unit* o = out;
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, shape_mask), shape)) != 0xFFFF) {
            break;
        }
        __m128i lanes = _mm_shuffle_epi8(v, gather);
        __m128i c = _mm_or_si128(_mm_or_si128(_mm_and_si128(lanes, low6), _mm_and_si128(_mm_srli_epi32(lanes, 2), middle6)),
                                 _mm_and_si128(_mm_srli_epi32(lanes, 4), top4));
        __m128i bad = _mm_or_si128(_mm_cmplt_epi32(c, smallest), _mm_cmpeq_epi32(_mm_and_si128(c, block), surrogates));
        if (_mm_movemask_epi8(bad) != 0) {
            break;
        }
        if constexpr (sizeof(Unit) == 2) {
            const __m128i narrow = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(c, narrow));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), c);
        }
        o += 4;
        p += 12;
    }
    out = o;
    return p;
}
#endif

// Decodes UTF-8 into the code units of a str (one, two or four bytes each).
// Returns where the units written end, or nullptr on a malformed sequence. A continuation byte XOR 0x80 is its
// six payload bits and anything else comes out at 0x40 or above, so one
// compare checks a whole sequence's tail. Each unit written consumes one
// byte that is not a continuation byte, so a malformed text can never write
// past the measured length: decoding stops at the first bad sequence.
template <class Unit>
Unit* decode_utf8_to(const unsigned char* p, const unsigned char* end, Unit* out) {
    while (p < end) {
        std::uint32_t c = *p;
        if (c < 0x80) {
            p = copy_ascii_run(p, end, out);
            continue;
        }
        std::ptrdiff_t left = end - p;
        if (c >= 0xE0) {
            if (c < 0xF0) {
                // A run of three-byte sequences (most CJK text) in one loop:
                // four at a time where the processor can shuffle bytes, else
                // two at a time while eight bytes can be read (both
                // lead bytes and all four continuation bytes checked with one
                // mask), then one at a time, four bytes read, the fourth
                // telling whether the run goes on.
                while (true) {
#if defined(VEXIL_SSSE3)
                    if constexpr (sizeof(Unit) > 1) {
                        if (toml::cpu::has_ssse3) {
                            p = decode_three_byte_quads(p, end, out);
                        }
                    }
#endif
                    while (end - p >= 8) {
                        std::uint64_t w;
                        std::memcpy(&w, p, 8);
                        w = little_endian(w);
                        if ((w & 0xC0C0F0C0C0F0ull) != 0x8080E08080E0ull) {
                            break;
                        }
                        std::uint32_t c0 = static_cast<std::uint32_t>(((w & 0x0F) << 12) | ((w >> 2) & 0xFC0) |
                                                                      ((w >> 16) & 0x3F));
                        std::uint32_t c1 = static_cast<std::uint32_t>(((w >> 12) & 0xF000) | ((w >> 26) & 0xFC0) |
                                                                      ((w >> 40) & 0x3F));
                        if (!three_byte_code_point(c0) || !three_byte_code_point(c1)) {
                            return nullptr;
                        }
                        out[0] = static_cast<Unit>(c0);
                        out[1] = static_cast<Unit>(c1);
                        out += 2;
                        p += 6;
                    }
                    if (end - p < 4) {
                        break;
                    }
                    std::uint32_t w;
                    std::memcpy(&w, p, 4);
                    w = little_endian(w);
                    if ((w & 0xC0C0F0u) != 0x8080E0u) {
                        if ((w & 0xF0u) == 0xE0u) {
                            return nullptr;
                        }
                        break;
                    }
                    c = ((w & 0x0Fu) << 12) | ((w & 0x3F00u) >> 2) | ((w >> 16) & 0x3Fu);
                    if (!three_byte_code_point(c)) {
                        return nullptr;
                    }
                    *out++ = static_cast<Unit>(c);
                    p += 3;
                    if ((w >> 28) != 0xE) {
                        break;
                    }
                }
                if (end - p < 4 && p < end && (*p & 0xF0) == 0xE0) {
                    c = *p;
                } else {
                    continue;
                }
                while (true) {
                    if (end - p < 3) {
                        return nullptr;
                    }
                    std::uint32_t b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u;
                    if ((b1 | b2) >= 0x40) {
                        return nullptr;
                    }
                    c = ((c & 0x0F) << 12) | (b1 << 6) | b2;
                    if (c < 0x800 || c - 0xD800 < 0x800) {  // overlong, or a surrogate
                        return nullptr;
                    }
                    *out++ = static_cast<Unit>(c);
                    p += 3;
                    if (p == end || (*p & 0xF0) != 0xE0) {
                        break;
                    }
                    c = *p;
                }
                continue;
            } else {
                if (c > 0xF4 || left < 4) {
                    return nullptr;
                }
                std::uint32_t b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u, b3 = p[3] ^ 0x80u;
                if ((b1 | b2 | b3) >= 0x40) {
                    return nullptr;
                }
                c = ((c & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
                if (c < 0x10000 || c > 0x10FFFF) {
                    return nullptr;
                }
                p += 4;
            }
        } else {
            if (c < 0xC2 || left < 2) {
                return nullptr;
            }
            std::uint32_t b1 = p[1] ^ 0x80u;
            if (b1 >= 0x40) {
                return nullptr;
            }
            c = ((c & 0x1F) << 6) | b1;
            p += 2;
        }
        *out++ = static_cast<Unit>(c);
    }
    return out;
}

template <class Unit>
bool decode_utf8(const unsigned char* p, const unsigned char* end, Unit* out) {
    return decode_utf8_to(p, end, out) != nullptr;
}

// The maxchar argument of PyUnicode_New for UTF-8 text whose largest byte is
// `largest`: a lead byte of C2 or C3 starts U+0080..U+00FF, C4 to EF the
// rest of the BMP, F0 and above the supplementary planes.
inline Py_UCS4 max_char_class(unsigned largest) {
    return largest >= 0xF0 ? 0x10FFFF : largest >= 0xC4 ? 0xFFFF : largest >= 0x80 ? 0xFF : 0x7F;
}

// Copies `count` code units into wider (or equally wide) ones; returns the
// end of what it wrote. The serializer builds its str this way from ASCII
// text and from the strs it wrote.
template <class From, class To>
inline To* widen(const From* p, std::size_t count, To* out) {
    static_assert(sizeof(From) <= sizeof(To));
    if constexpr (sizeof(From) == sizeof(To)) {
        std::memcpy(out, p, count * sizeof(To));
        return out + count;
    } else {
        const From* end = p + count;
#if defined(VEXIL_UNICODE_SSE2)
        if constexpr (sizeof(From) == 1) {
            while (end - p >= 16) {
                store_widened(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), out);
                out += 16;
                p += 16;
            }
        } else {
            const __m128i zero = _mm_setzero_si128();
            while (end - p >= 8) {  // two-byte units to four
                __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                auto* dst = reinterpret_cast<__m128i*>(out);
                _mm_storeu_si128(dst, _mm_unpacklo_epi16(units, zero));
                _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(units, zero));
                out += 8;
                p += 8;
            }
        }
#endif
        while (p < end) {
            *out++ = static_cast<To>(*p++);
        }
        return out;
    }
}

}  // namespace unicode_detail

// A new str holding `text`, which should be well-formed UTF-8; if it is not
// after all, the interpreter's decoder is asked and reports what is wrong.
// Returns nullptr with a Python exception set on failure.
inline PyObject* str_from_utf8(std::string_view text) {
    using namespace unicode_detail;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    std::size_t continuation = 0;
    unsigned largest = 0;
    measure_utf8(begin, end, continuation, largest);
    auto length = static_cast<Py_ssize_t>(text.size() - continuation);
    Py_UCS4 maxchar = max_char_class(largest);
    PyRef str = PyRef::steal(PyUnicode_New(length, maxchar));
    if (!str) {
        return nullptr;
    }
    bool decoded = true;
    switch (PyUnicode_KIND(str.get())) {
        case PyUnicode_1BYTE_KIND:
            if (maxchar == 0x7F) {
                std::memcpy(PyUnicode_1BYTE_DATA(str.get()), begin, text.size());
            } else {
                decoded = decode_utf8(begin, end, PyUnicode_1BYTE_DATA(str.get()));
            }
            break;
        case PyUnicode_2BYTE_KIND:
            decoded = decode_utf8(begin, end, PyUnicode_2BYTE_DATA(str.get()));
            break;
        default:
            decoded = decode_utf8(begin, end, PyUnicode_4BYTE_DATA(str.get()));
            break;
    }
    if (!decoded) {
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    }
    return str.release();
}

}  // namespace vexil
