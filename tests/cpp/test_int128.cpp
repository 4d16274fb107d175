// Tests of the 128-bit integers. The checks of known values hold for the
// built-in types and for vexil's own classes alike; where the compiler has
// __int128 but the classes are in use (VEXIL_PORTABLE_INT128), the classes
// are also compared with the built-in types on many operands.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "check.hpp"
#include "toml/int128.hpp"

namespace {

using toml::int128;
using toml::uint128;

// Formats a value as 32 lowercase hex digits, high half first, so results compare as strings and a
// failure prints both patterns; the shift by 64 isolates the high half and the cast keeps the low
// 64 bits. For example, make(1, 0) prints sixteen zeros ending in 1, then sixteen zeros.
std::string hex(uint128 v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(v >> 64),
                  static_cast<unsigned long long>(v));
    return buf;
}

// Signed values print as their two's-complement bit pattern, so int128(-1) shows as 32 f's.
std::string hex(int128 v) { return hex(static_cast<uint128>(v)); }

// Builds a value from its two 64-bit halves; make(1, 0) is 2^64 and make(1, 0) - 1 is UINT64_MAX.
uint128 make(std::uint64_t hi, std::uint64_t lo) { return (uint128(hi) << 64) | lo; }

// All 128 bits set, that is 2^128 - 1.
const uint128 kMax = ~uint128(0);
// 10^19 fits in 64 bits, and its square 10^38 is still below 2^128, so it serves as a one-word
// divisor and as a source of two-word dividends.
const uint128 kTen19 = 10000000000000000000ULL;

}  // namespace

// The cases cover the carry from the low half into the high half (UINT64_MAX + 1), the borrow back
// (2^64 - 1), and products that cross the halves. For example, (2^64 - 1)^2 = 2^128 - 2^65 + 1
// gives fffffffffffffffe in the high half and 1 in the low half. Also, kMax * kMax wraps to 1,
// since (-1)(-1) = 1 mod 2^128.
TEST("uint128 arithmetic wraps modulo 2^128 and carries between the halves") {
    struct Case {
        uint128 got;
        const char* want;
    };
    const Case cases[] = {
        {kMax, "ffffffffffffffffffffffffffffffff"},
        {kMax + 1, "00000000000000000000000000000000"},
        {uint128(0) - 1, "ffffffffffffffffffffffffffffffff"},
        {uint128(-1), "ffffffffffffffffffffffffffffffff"},  // sign-extended
        {uint128(std::numeric_limits<std::int64_t>::min()), "ffffffffffffffff8000000000000000"},
        {uint128(UINT64_MAX) + 1, "00000000000000010000000000000000"},
        {make(1, 0) - 1, "0000000000000000ffffffffffffffff"},
        {uint128(UINT64_MAX) * UINT64_MAX, "fffffffffffffffe0000000000000001"},
        {uint128(0xFFFFFFFFu) * 0x100000001ULL, "0000000000000000ffffffffffffffff"},
        {make(1, 0) * (uint128(1) << 63), "80000000000000000000000000000000"},
        {kMax * kMax, "00000000000000000000000000000001"},
        {make(0x0123456789abcdefULL, 0xfedcba9876543210ULL) * 3, "0369d0369d0369cffc962fc962fc9630"},
        {-uint128(1), "ffffffffffffffffffffffffffffffff"},
    };
    for (const Case& c : cases) CHECK_EQ(hex(c.got), std::string(c.want));
}

// Divisors of one word (7, 10, 10^19) can give quotients wider than 64 bits, while divisors with a
// nonzero high half give small quotients. For example, kMax / 10^19 = 34028236692093846346
// remainder 3374607431768211455. That quotient exceeds 2^64, so its high half is 1.
TEST("uint128 division and remainder, 64-bit and long") {
    struct Case {
        uint128 n, d, q, r;
    };
    const uint128 ten38 = kTen19 * kTen19;
    const Case cases[] = {
        {100, 7, 14, 2},
        {kMax, 10, make(0x1999999999999999ULL, 0x9999999999999999ULL), 5},
        {ten38 + 12345, kTen19, kTen19, 12345},
        {kMax, kTen19, make(1, 0xd83c94fb6d2ac34aULL), 3374607431768211455ULL},
        {kMax, kMax, 1, 0},
        {kMax - 1, kMax, 0, kMax - 1},
        {make(1, 0), make(1, 0) - 1, 1, 1},
        {make(5, 7), make(1, 1), 5, 2},
        {12, make(1, 0), 0, 12},
    };
    for (const Case& c : cases) {
        CHECK_EQ(hex(c.n / c.d), hex(c.q));
        CHECK_EQ(hex(c.n % c.d), hex(c.r));
        // Whatever the expected values, n = (n / d) * d + n % d must hold, tying division and
        // remainder to multiplication.
        CHECK_EQ(hex(c.n / c.d * c.d + c.n % c.d), hex(c.n));
    }
    // Converting kMax to decimal divides by 10 thirty-nine times. Each remainder is the lowest
    // digit left, so it is inserted at the front.
    uint128 v = kMax;
    std::string digits;
    while (v != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    CHECK_EQ(digits, std::string("340282366920938463463374607431768211455"));
}

// For each n, 1 must survive a shift up and back down, and kMax shifted down and up must equal
// kMax with its low n bits cleared. Also, kMax >> n must have 128 - n bits set, counted over both
// halves. The values 0, 63, 64, 65 and 127 are where the halves meet or a half empties.
TEST("uint128 shifts across the halves and comparisons") {
    const uint128 one = 1;
    for (unsigned n : {0u, 1u, 31u, 63u, 64u, 65u, 100u, 127u}) {
        CHECK((one << n) >> n == one);
        CHECK(((kMax >> n) << n) == (kMax & ~((one << n) - 1)));
        CHECK(static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(kMax >> n))) +
                  static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>((kMax >> n) >> 64))) ==
              128 - n);
    }
    // A bit shifted by exactly 64 lands at the bottom of the high half; make(1, 0) >> 1 moves it
    // back to the top of the low half.
    CHECK_EQ(hex(one << 64), std::string("00000000000000010000000000000000"));
    CHECK_EQ(hex(make(1, 0) >> 1), std::string("00000000000000008000000000000000"));
    // A 64-bit operand is promoted before comparing, so 2^64 > UINT64_MAX.
    CHECK(make(1, 0) > UINT64_MAX);
    CHECK(make(1, 0) < make(1, 1));
    CHECK(make(2, 0) > make(1, UINT64_MAX));
    CHECK(uint128(5) == 5 && 5 == uint128(5) && uint128(5) != make(1, 5));
    // Narrowing casts keep only the low bits, so 0x1ff becomes 0xff as an unsigned char.
    CHECK(static_cast<std::uint64_t>(make(7, 9)) == 9);
    CHECK(static_cast<unsigned char>(make(7, 0x1ff)) == 0xff);
    uint128 bits = 0;
    // Bytes go in from 15 down to 0, each after a shift left by 8, so byte i ends at bits 8i..8i+7
    // across both halves.
    for (int i = 15; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(i);
    CHECK_EQ(hex(bits), std::string("0f0e0d0c0b0a09080706050403020100"));  // byte i at bits 8i
}

// min is the sign bit alone and max is its complement. Order is signed, >> is arithmetic (the sign
// is copied in, so -1 >> 1 stays -1 and -4 >> 1 is -2), and conversions between int128 and uint128
// keep the bit pattern.
TEST("int128 is two's complement with signed order") {
    const int128 one = 1;
    const int128 min = one << 127;
    const int128 max = ~min;
    CHECK(min < 0 && max > 0 && min < max);
    CHECK(static_cast<uint128>(min) == uint128(1) << 127);
    CHECK(-max - 1 == min);
    CHECK(int128(-1) < int128(0) && int128(-2) < int128(-1));
    // -1 << 64 is -2^64, below every int64 value.
    CHECK(int128(-1) << 64 < int128(std::numeric_limits<std::int64_t>::min()));
    CHECK(int128(std::numeric_limits<std::int64_t>::min()) >= std::numeric_limits<std::int64_t>::min());
    CHECK(int128(std::numeric_limits<std::int64_t>::max()) + 1 > std::numeric_limits<std::int64_t>::max());
    CHECK(int128(-1) >> 1 == -1);
    CHECK(int128(-4) >> 1 == -2);
    CHECK(min >> 127 == -1);
    CHECK(max >> 126 == 1);
    CHECK(int128(kMax) == -1);
    CHECK(static_cast<uint128>(int128(-1)) == kMax);
    CHECK(static_cast<std::int64_t>(int128(-5)) == -5);
    CHECK(int128(10000000000000000000ULL) > 0);
    // 10^19 exceeds INT64_MAX but is a positive int128. Times -10 it is -10^20, whose bits equal
    // 2^128 - 10^20.
    CHECK_EQ(hex(int128(10000000000000000000ULL) * -10), hex(uint128(0) - kTen19 * 10));
    CHECK_EQ(hex(min), std::string("80000000000000000000000000000000"));
}

#if !VEXIL_NATIVE_INT128 && defined(__SIZEOF_INT128__)

namespace {

// The built-in types exist only where __SIZEOF_INT128__ is defined; __extension__ keeps pedantic
// modes from warning about them.
__extension__ typedef unsigned __int128 native_u128;
__extension__ typedef __int128 native_i128;

// A xorshift64* generator: a zero state would stay zero, so the seed is nonzero.
std::uint64_t next(std::uint64_t& state) {
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

// Operands of every size: whole halves, small numbers, powers of two and
// their neighbours, the extremes.
std::uint64_t half(std::uint64_t& state) {
    // The low three bits choose the kind. Case 1 keeps the top 4 bits (0..15). Cases 2 and 3 use
    // the top 6 bits as a shift of 0..63, which stays in range. Cases 5 to 7 draw a fresh full
    // word.
    std::uint64_t r = next(state);
    switch (r & 7) {
        case 0: return 0;
        case 1: return r >> 60;
        case 2: return std::uint64_t{1} << (r >> 58);
        case 3: return (std::uint64_t{1} << (r >> 58)) - 1;
        case 4: return ~std::uint64_t{0};
        default: return next(state);
    }
}

// Rebuilds the built-in value from high() and low(), so the comparison needs no operator of the
// class under test.
native_u128 native(uint128 v) { return (native_u128(v.high()) << 64) | v.low(); }

}  // namespace

// Runs 200,000 random operand pairs, comparing every operation with the built-in result. The shift
// count n is 0..127, in range for both types.
TEST("uint128 and int128 agree with the built-in types") {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 200000; ++i) {
        uint128 a = uint128::from_halves(half(state), half(state));
        uint128 b = uint128::from_halves(half(state), half(state));
        native_u128 na = native(a), nb = native(b);
        unsigned n = static_cast<unsigned>(next(state) & 127);
        bool ok = native(a + b) == na + nb && native(a - b) == na - nb && native(a * b) == na * nb &&
                  native(a & b) == (na & nb) && native(a | b) == (na | nb) && native(a ^ b) == (na ^ nb) &&
                  native(~a) == ~na && native(-a) == -na && native(a << n) == na << n && native(a >> n) == na >> n &&
                  (a < b) == (na < nb) && (a == b) == (na == nb) && (a >= b) == (na >= nb);
        // Division runs only for nonzero b, since dividing a built-in value by zero is undefined.
        if (b != 0) ok = ok && native(a / b) == na / nb && native(a % b) == na % nb;
        int128 sa(a), sb(b);
        // In C++20, converting unsigned to signed __int128 wraps modulo 2^128, giving the same
        // bits as sa and sb.
        native_i128 nsa = static_cast<native_i128>(na), nsb = static_cast<native_i128>(nb);
        ok = ok && (sa < sb) == (nsa < nsb) && (sa > sb) == (nsa > nsb) &&
             native(static_cast<uint128>(sa >> n)) == static_cast<native_u128>(nsa >> n) &&
             native(static_cast<uint128>(sa * sb)) == static_cast<native_u128>(na * nb) &&
             static_cast<std::int64_t>(sa) == static_cast<std::int64_t>(nsa);
        // On the first disagreement, a CHECK_EQ that always fails prints the operands and shift
        // count. The loop then stops, so one fault yields one report.
        if (!ok) {
            CHECK_EQ(hex(a) + " " + hex(b) + " " + std::to_string(n), std::string("(all operations agree)"));
            break;
        }
    }
}

#endif
