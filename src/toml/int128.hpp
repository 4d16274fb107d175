// 128-bit integers for integer literals: the parser reads magnitudes up to
// 2^128-1 and the writers write values from -2^127 to 2^128-1.
//
// GCC and Clang have them built in (unsigned __int128). Where they are not
// (MSVC; also clang-cl, whose __int128 division needs a runtime library that
// MSVC's linker does not bring), or when VEXIL_PORTABLE_INT128 is defined
// (so that a GCC build can test this code), uint128 and int128 are small
// classes of two 64-bit halves with the same arithmetic: wrap-around modulo
// 2^128, two's complement for int128, explicit conversions to the built-in
// integers that keep the low bits. They have exactly the operators the
// library and its tests use; int128 has no division, which nothing needs.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <type_traits>

#if defined(__SIZEOF_INT128__) && !defined(_MSC_VER) && !defined(VEXIL_PORTABLE_INT128)
#define VEXIL_NATIVE_INT128 1
#else
#define VEXIL_NATIVE_INT128 0
#if defined(_MSC_VER) && defined(_M_X64) && !defined(__clang__)
#include <intrin.h>  // _umul128
#endif
#endif

namespace toml {

#if VEXIL_NATIVE_INT128

__extension__ typedef unsigned __int128 uint128;
__extension__ typedef __int128 int128;

#else

template <class T>
concept BuiltinInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

class uint128 {
public:
    // Trivial, like a built-in integer (uint128 lives in unions): a default
    // uint128 is uninitialized, uint128{} is zero.
    uint128() = default;

    // From any built-in integer, as its value modulo 2^128 (a negative one
    // sign-extends, as a conversion to unsigned __int128 does).
    template <BuiltinInteger T>
    constexpr uint128(T v) noexcept  // NOLINT: implicit, like the built-in type
        : lo_(static_cast<std::uint64_t>(v)), hi_(high_of(v)) {}

    static constexpr uint128 from_halves(std::uint64_t hi, std::uint64_t lo) noexcept {
        uint128 r;
        r.hi_ = hi;
        r.lo_ = lo;
        return r;
    }
    constexpr std::uint64_t high() const noexcept { return hi_; }
    constexpr std::uint64_t low() const noexcept { return lo_; }

    template <BuiltinInteger T>
    explicit constexpr operator T() const noexcept {
        return static_cast<T>(lo_);
    }
    explicit constexpr operator bool() const noexcept { return (lo_ | hi_) != 0; }

    friend constexpr bool operator==(uint128 a, uint128 b) noexcept { return a.lo_ == b.lo_ && a.hi_ == b.hi_; }
    friend constexpr std::strong_ordering operator<=>(uint128 a, uint128 b) noexcept {
        if (a.hi_ != b.hi_) return a.hi_ <=> b.hi_;
        return a.lo_ <=> b.lo_;
    }

    friend constexpr uint128 operator~(uint128 a) noexcept { return from_halves(~a.hi_, ~a.lo_); }
    friend constexpr uint128 operator-(uint128 a) noexcept { return uint128(0) - a; }
    friend constexpr uint128 operator&(uint128 a, uint128 b) noexcept { return from_halves(a.hi_ & b.hi_, a.lo_ & b.lo_); }
    friend constexpr uint128 operator|(uint128 a, uint128 b) noexcept { return from_halves(a.hi_ | b.hi_, a.lo_ | b.lo_); }
    friend constexpr uint128 operator^(uint128 a, uint128 b) noexcept { return from_halves(a.hi_ ^ b.hi_, a.lo_ ^ b.lo_); }

    friend constexpr uint128 operator+(uint128 a, uint128 b) noexcept {
        std::uint64_t lo = a.lo_ + b.lo_;
        return from_halves(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
    }
    friend constexpr uint128 operator-(uint128 a, uint128 b) noexcept {
        std::uint64_t lo = a.lo_ - b.lo_;
        return from_halves(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), lo);
    }
    friend constexpr uint128 operator*(uint128 a, uint128 b) noexcept {
        uint128 r = multiply(a.lo_, b.lo_);
        r.hi_ += a.lo_ * b.hi_ + a.hi_ * b.lo_;
        return r;
    }
    // Division by zero is undefined, as for the built-in type.
    friend constexpr uint128 operator/(uint128 a, uint128 b) noexcept {
        uint128 q, r;
        divide(a, b, q, r);
        return q;
    }
    friend constexpr uint128 operator%(uint128 a, uint128 b) noexcept {
        uint128 q, r;
        divide(a, b, q, r);
        return r;
    }

    // Shift counts from 0 to 127, as for the built-in type.
    friend constexpr uint128 operator<<(uint128 a, unsigned n) noexcept {
        if (n == 0) return a;
        if (n >= 64) return from_halves(a.lo_ << (n - 64), 0);
        return from_halves((a.hi_ << n) | (a.lo_ >> (64 - n)), a.lo_ << n);
    }
    friend constexpr uint128 operator>>(uint128 a, unsigned n) noexcept {
        if (n == 0) return a;
        if (n >= 64) return from_halves(0, a.hi_ >> (n - 64));
        return from_halves(a.hi_ >> n, (a.lo_ >> n) | (a.hi_ << (64 - n)));
    }

    constexpr uint128& operator+=(uint128 b) noexcept { return *this = *this + b; }
    constexpr uint128& operator-=(uint128 b) noexcept { return *this = *this - b; }
    constexpr uint128& operator*=(uint128 b) noexcept { return *this = *this * b; }
    constexpr uint128& operator/=(uint128 b) noexcept { return *this = *this / b; }
    constexpr uint128& operator%=(uint128 b) noexcept { return *this = *this % b; }
    constexpr uint128& operator&=(uint128 b) noexcept { return *this = *this & b; }
    constexpr uint128& operator|=(uint128 b) noexcept { return *this = *this | b; }
    constexpr uint128& operator^=(uint128 b) noexcept { return *this = *this ^ b; }
    constexpr uint128& operator<<=(unsigned n) noexcept { return *this = *this << n; }
    constexpr uint128& operator>>=(unsigned n) noexcept { return *this = *this >> n; }

    // The full 128-bit product of two 64-bit numbers.
    static constexpr uint128 multiply(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(_MSC_VER) && defined(_M_X64) && !defined(__clang__)
        if (!std::is_constant_evaluated()) {
            std::uint64_t hi;
            std::uint64_t lo = _umul128(a, b, &hi);
            return from_halves(hi, lo);
        }
#endif
        // Four 32-bit partial products; `mid` gathers the carries into the
        // high half.
        std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
        std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        return from_halves(p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu));
    }

private:
    // Little-endian order, as the built-in type lies in memory on x86-64.
    std::uint64_t lo_;
    std::uint64_t hi_;

    template <class T>
    static constexpr std::uint64_t high_of(T v) noexcept {
        if constexpr (std::is_signed_v<T>) {
            return v < 0 ? ~std::uint64_t{0} : 0;
        } else {
            return 0;
        }
    }

    static constexpr int leading_zeros(uint128 a) noexcept {
        return a.hi_ != 0 ? std::countl_zero(a.hi_) : 64 + std::countl_zero(a.lo_);
    }

    // Quotient and remainder: 64-bit division when both fit, otherwise
    // binary long division from the divisor shifted under the dividend's top
    // bit (at most 128 steps; only literals of 20 digits or more get here).
    static constexpr void divide(uint128 n, uint128 d, uint128& q, uint128& r) noexcept {
        if (n.hi_ == 0 && d.hi_ == 0) {
            q = n.lo_ / d.lo_;
            r = n.lo_ % d.lo_;
            return;
        }
        q = 0;
        if (d > n) {
            r = n;
            return;
        }
        int shift = leading_zeros(d) - leading_zeros(n);
        d <<= static_cast<unsigned>(shift);
        for (int i = 0; i <= shift; ++i) {
            q <<= 1;
            if (n >= d) {
                n -= d;
                q.lo_ |= 1;
            }
            d >>= 1;
        }
        r = n;
    }
};

class int128 {
public:
    int128() = default;

    template <BuiltinInteger T>
    constexpr int128(T v) noexcept : bits_(v) {}  // NOLINT: implicit, like the built-in type
    // The same 128 bits, read as two's complement.
    explicit constexpr int128(uint128 bits) noexcept : bits_(bits) {}

    explicit constexpr operator uint128() const noexcept { return bits_; }
    template <BuiltinInteger T>
    explicit constexpr operator T() const noexcept {
        return static_cast<T>(bits_);
    }
    explicit constexpr operator bool() const noexcept { return static_cast<bool>(bits_); }

    friend constexpr bool operator==(int128 a, int128 b) noexcept { return a.bits_ == b.bits_; }
    friend constexpr std::strong_ordering operator<=>(int128 a, int128 b) noexcept {
        // The high halves compare as signed, the low ones as unsigned.
        auto ah = static_cast<std::int64_t>(a.bits_.high()), bh = static_cast<std::int64_t>(b.bits_.high());
        if (ah != bh) return ah <=> bh;
        return a.bits_.low() <=> b.bits_.low();
    }

    friend constexpr int128 operator~(int128 a) noexcept { return int128(~a.bits_); }
    friend constexpr int128 operator-(int128 a) noexcept { return int128(-a.bits_); }
    friend constexpr int128 operator+(int128 a, int128 b) noexcept { return int128(a.bits_ + b.bits_); }
    friend constexpr int128 operator-(int128 a, int128 b) noexcept { return int128(a.bits_ - b.bits_); }
    friend constexpr int128 operator*(int128 a, int128 b) noexcept { return int128(a.bits_ * b.bits_); }
    friend constexpr int128 operator&(int128 a, int128 b) noexcept { return int128(a.bits_ & b.bits_); }
    friend constexpr int128 operator|(int128 a, int128 b) noexcept { return int128(a.bits_ | b.bits_); }
    friend constexpr int128 operator^(int128 a, int128 b) noexcept { return int128(a.bits_ ^ b.bits_); }
    friend constexpr int128 operator<<(int128 a, unsigned n) noexcept { return int128(a.bits_ << n); }
    // Arithmetic: the sign bit is copied in from the left.
    friend constexpr int128 operator>>(int128 a, unsigned n) noexcept {
        uint128 shifted = a.bits_ >> n;
        if (a < 0 && n != 0) shifted |= ~(~uint128(0) >> n);
        return int128(shifted);
    }

    constexpr int128& operator+=(int128 b) noexcept { return *this = *this + b; }
    constexpr int128& operator-=(int128 b) noexcept { return *this = *this - b; }
    constexpr int128& operator*=(int128 b) noexcept { return *this = *this * b; }
    constexpr int128& operator<<=(unsigned n) noexcept { return *this = *this << n; }
    constexpr int128& operator>>=(unsigned n) noexcept { return *this = *this >> n; }

private:
    uint128 bits_;
};

#endif

static_assert(sizeof(uint128) == 16 && sizeof(int128) == 16);
static_assert(std::is_trivially_copyable_v<uint128> && std::is_trivially_default_constructible_v<uint128>);

}  // namespace toml
