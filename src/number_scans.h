// number_scans: the number scans of the PLY and OBJ readers (see the table below):
// each gives the value that sscanf's "%d" (into a long) or "%f" gives for the same
// bytes, the plain forms read directly (eight bytes at a time where the caller allows
// it), the rest through sscanf. Inlined into the loops that call them. Header only;
// the standard library alone.
#ifndef VANTOR_NUMBER_SCANS_H
#define VANTOR_NUMBER_SCANS_H

#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

// The small scans below are inlined into the body loops, whose speed they make.
#ifndef VANTOR_HOT
#define VANTOR_HOT inline __attribute__((always_inline))
#endif

namespace number_scans {

// White space that separates values within a line, as "%d" and "%f" skip it;
// a newline ends the line.
VANTOR_HOT bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

VANTOR_HOT const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// ----- Number scans ---------------------------------------------------------
//
// Every number scan gives the value that sscanf's "%d" (into a long) or "%f" gives
// for the same bytes, and returns the end of what it took, or nullptr:
//
//   scan                  takes                              looks at
//   scan_real_sscanf      any token, through sscanf on a     the rest of the line
//                         copy of the line
//   scan_long, scan_real  any token: the plain forms read    the line up to its
//                         directly, the rest by sscanf       newline (or a NUL)
//   read_short_integer    1 to 7 plain digits                whole 8-byte words past
//   read_decimal          a sign, up to 8 digits, a point    the token: only before
//                         and up to 16 more, an exponent,    a limit
//                         one exact operation away;
//                         nullptr for anything else (its
//                         steps: read_split_decimal and
//                         read_long_fraction for a fraction
//                         past the first word,
//                         read_decimal_exponent)
//   scan_long_fast,       any token: read_short_integer or   as those before the
//   scan_real_fast        read_decimal for one before the    limit
//                         limit, else scan_long, scan_real

// "%d" into a long: blanks, optional sign, decimal digits, the value as strtol
// gives it (saturated at the long's range). Returns the end, or nullptr when no
// number starts here. Like every scan below it stops at the line's newline (or
// a NUL), which the caller guarantees, so it needs no bound.
inline const char* scan_long(const char* p, long& value) {
    p = skip_blanks(p);
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (static_cast<unsigned>(*p - '0') > 9) return nullptr;
    // Up to 18 digits cannot overflow; longer numbers are checked digit by digit.
    const int kSafeDigits = 18;
    unsigned long magnitude = 0;
    const char* const digits = p;
    for (unsigned d; p - digits < kSafeDigits && (d = static_cast<unsigned>(*p - '0')) <= 9; ++p)
        magnitude = magnitude * 10 + d;
    bool overflow = false;
    for (unsigned d; (d = static_cast<unsigned>(*p - '0')) <= 9; ++p)
        overflow |= __builtin_mul_overflow(magnitude, 10ul, &magnitude) ||
                    __builtin_add_overflow(magnitude, d, &magnitude);
    const unsigned long kLongMax = static_cast<unsigned long>(LONG_MAX);
    if (negative)
        value = overflow || magnitude > kLongMax + 1 ? LONG_MIN : static_cast<long>(0 - magnitude);
    else
        value = overflow || magnitude > kLongMax ? LONG_MAX : static_cast<long>(magnitude);
    return p;
}

// "%f" (float) or "%lf" (double), through sscanf on a copy of the rest of the line,
// so that every form sscanf takes (hexadecimal, inf, nan, partial exponents) is
// read exactly as it reads it. Returns the end, or nullptr when it takes nothing.
template <typename T>
const char* scan_real_sscanf(const char* p, T& value, std::string& scratch) {
    size_t n = strcspn(p, "\n");
    scratch.assign(p, n);
    int used = 0;
    if (sscanf(scratch.c_str(), sizeof(T) == sizeof(float) ? "%f%n" : "%lf%n", &value, &used) != 1)
        return nullptr;
    return p + used;
}

// Powers of ten that are exact in a double (and up to 1e10 in a float).
const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Largest mantissa and power of ten that are both exact in T: a product or quotient
// of two exact values is rounded once, so it is the correctly rounded result.
template <typename T>
struct ExactDecimal;
template <>
struct ExactDecimal<float> {
    static constexpr uint64_t kMantissa = 1ull << 24;
    static constexpr int kPower = 10;
};
template <>
struct ExactDecimal<double> {
    static constexpr uint64_t kMantissa = 1ull << 53;
    static constexpr int kPower = 22;
};

// The exponent after a decimal's digits, q at its 'e' or 'E': added to `scale`,
// and its end returned; q itself when no digit follows, the 'e' not being part of it.
VANTOR_HOT const char* scan_exponent(const char* q, int& scale) {
    const char* e = q + 1;
    const bool e_negative = *e == '-';
    if (*e == '-' || *e == '+') ++e;
    if (static_cast<unsigned>(*e - '0') <= 9) {
        int exponent = 0;
        const int kExponentCap = 100000;  // far beyond any float's range
        for (unsigned d; (d = static_cast<unsigned>(*e - '0')) <= 9; ++e)
            if (exponent < kExponentCap) exponent = exponent * 10 + d;
        scale += e_negative ? -exponent : exponent;
        q = e;
    }
    return q;
}

// "%f" (float) or "%lf" (double) without sscanf for the plain decimal forms:
// optional '-', digits with an optional fraction and exponent, then a blank or the
// end of the line. Short ones are computed exactly from mantissa and power of ten;
// longer ones go to std::from_chars, which rounds exactly as sscanf does without
// consulting the locale. Anything else (a '+', hexadecimal, inf, nan, a value out
// of range, a number glued to other text) goes to sscanf above.
template <typename T>
inline const char* scan_real(const char* p, T& value, std::string& scratch) {
    p = skip_blanks(p);
    const char* q = p;
    const bool negative = *q == '-';
    if (negative) ++q;
    const int kMaxDigits = 19;  // digits that always fit the 64-bit mantissa
    uint64_t mantissa = 0;
    int n_digits = 0, scale = 0;
    for (unsigned d; (d = static_cast<unsigned>(*q - '0')) <= 9; ++q, ++n_digits)
        mantissa = mantissa * 10 + d;
    if (*q == '.') {
        for (unsigned d; (d = static_cast<unsigned>(*++q - '0')) <= 9; ++n_digits, --scale)
            mantissa = mantissa * 10 + d;
    }
    if (n_digits && (*q == 'e' || *q == 'E')) q = scan_exponent(q, scale);
    if (n_digits && (is_blank(*q) || *q == '\n' || *q == '\0')) {
        using Exact = ExactDecimal<T>;
        if (n_digits <= kMaxDigits && mantissa <= Exact::kMantissa && scale >= -Exact::kPower &&
            scale <= Exact::kPower) {
            T v = static_cast<T>(mantissa);
            v = scale < 0 ? v / static_cast<T>(kPow10[-scale]) : v * static_cast<T>(kPow10[scale]);
            value = negative ? -v : v;
            return q;
        }
        std::from_chars_result r = std::from_chars(p, q, value);
        if (r.ec == std::errc() && r.ptr == q) return q;
    }
    return scan_real_sscanf(p, value, scratch);
}

// Skips one value of a property that is not used: a run of non-blank characters.
inline const char* skip_token(const char* p) {
    p = skip_blanks(p);
    const char* start = p;
    while (*p && *p != '\n' && !is_blank(*p)) ++p;
    return p == start ? nullptr : p;
}

// ----- Eight bytes at a time ------------------------------------------------
//
// The fast scans below read whole 8-byte words, so they may look at bytes past
// the end of their token (into the next line, never past the data): a caller
// hands them `limit`, and a token that starts at or after it goes to the scans
// above instead. A token read this way ends within kTokenReach bytes of its start.
const ptrdiff_t kTokenReach = 32;

// The 8 bytes at p as a number whose lowest byte is p[0].
VANTOR_HOT uint64_t load8(const char* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Byte patterns: every byte 0x30 ('0'), 0x06, 0xF0.
const uint64_t kZeros = 0x3030303030303030ull, kSixes = 0x0606060606060606ull,
               kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;

// Nonzero in each byte of v that is not a decimal digit, zero in each digit. A
// carry between bytes comes only out of a byte of 0xFA or more, so every byte up
// to the first such one is classified exactly.
VANTOR_HOT uint64_t non_digits(uint64_t v) {
    return ((v & kHighNibbles) ^ kZeros) | (((v + kSixes) & kHighNibbles) ^ kZeros);
}

// The index of the lowest nonzero byte of flags, 8 when there is none.
VANTOR_HOT int first_flagged(uint64_t flags) {
    // Branch-free: with the top bit set, no flags count 63 + 1.
    return (__builtin_ctzll(flags | 1ull << 63) + (flags == 0)) >> 3;
}

// How many of the bytes of v, from the lowest up, are decimal digits before the
// first one that is not (0 to 8).
VANTOR_HOT int digit_run(uint64_t v) {
    return first_flagged(non_digits(v));
}

VANTOR_HOT bool is_digit(char c) {
    return static_cast<unsigned>(c - '0') <= 9;
}

// The value of the digits in d, one 0 to 9 in each byte, the first in the lowest
// byte: pairs, quads and the eight combine.
VANTOR_HOT uint32_t combine_digits(uint64_t d) {
    d = d * 10 + (d >> 8);
    const uint64_t kPairs = 0x000000FF000000FFull;
    const uint64_t kHundredMillion = 100 + (1000000ull << 32), kTenThousand = 1 + (10000ull << 32);
    return static_cast<uint32_t>(
        ((d & kPairs) * kHundredMillion + ((d >> 16) & kPairs) * kTenThousand) >> 32);
}

// The value of the n (1 to 8) digits in the lowest bytes of v: they move to the
// top, behind leading zeros.
VANTOR_HOT uint32_t digits_value(uint64_t v, int n) {
    return combine_digits((v - kZeros) << (8 * (8 - n)));
}

// Powers of ten as integers, for joining the digits before and after a point.
const uint64_t kPow10Int[] = {1ull,
                              10ull,
                              100ull,
                              1000ull,
                              10000ull,
                              100000ull,
                              1000000ull,
                              10000000ull,
                              100000000ull,
                              1000000000ull,
                              10000000000ull,
                              100000000000ull,
                              1000000000000ull,
                              10000000000000ull,
                              100000000000000ull,
                              1000000000000000ull,
                              10000000000000000ull,
                              100000000000000000ull,
                              1000000000000000000ull};

// -v when `negative`, else v: the sign bit flipped without a branch, since the
// signs of coordinates follow no pattern a branch predictor could learn.
template <typename T>
VANTOR_HOT T negated_if(T v, bool negative) {
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    Bits bits;
    memcpy(&bits, &v, sizeof v);
    bits ^= static_cast<Bits>(negative) << (8 * sizeof(T) - 1);
    memcpy(&v, &bits, sizeof v);
    return v;
}

// A run of 1 to 7 plain digits at p as scan_long reads it, and its end; nullptr
// for anything else (a sign, no digit, 8 digits or more). p must be before a limit.
VANTOR_HOT const char* read_short_integer(const char* p, uint32_t& value) {
    const uint64_t v = load8(p);
    // Each byte less '0'. Only a byte below '0' borrows, from the bytes above it.
    const uint64_t d = v - kZeros;
    // The top bit of each byte that is not a digit: below '0' (in d), above '9'
    // (in v + 0x46, which carries only out of a byte above '9'), above 0x7f (in v).
    const uint64_t kAboveNine = 0x4646464646464646ull, kTops = 0x8080808080808080ull;
    const int n = first_flagged(((v + kAboveNine) | d | v) & kTops);
    if (static_cast<unsigned>(n - 1) >= 7) return nullptr;
    value = combine_digits(d << (8 * (8 - n)));
    return p + n;
}

// The float nearest to the double v is not always the float nearest to the decimal
// that v was rounded from: when v lies exactly halfway between two floats, the
// decimal may lie on either side. Anywhere else both round alike, since rounding
// keeps every decimal on its side of each such halfway point (a double, as a
// float's 24 bits and one more fit in a double's 53). For doubles of a normal
// float's range: the 29 bits that a float drops are 1 followed by zeros.
VANTOR_HOT bool halfway_between_floats(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    const uint64_t kDropped = (1ull << 29) - 1, kHalf = 1ull << 28;
    return (bits & kDropped) == kHalf;
}

// Powers of ten exact in T, as far as ExactDecimal<T>::kPower.
template <typename T>
constexpr T kPow10Of[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// mantissa x 10^scale, negated when `negative`, as T, rounded once to nearest as
// strtof and strtod round it. False when that takes more than one exact operation:
// a mantissa or a power of ten that T (for a float: a double) does not hold
// exactly, or a float quotient that lands halfway between two floats.
template <typename T>
VANTOR_HOT bool decimal_value(uint64_t mantissa, int scale, bool negative, T& value) {
    using Exact = ExactDecimal<T>;
    T v;
    if (mantissa <= Exact::kMantissa && scale >= -Exact::kPower && scale <= Exact::kPower) {
        // Both exact in T: the one rounding is the division's or the product's.
        v = static_cast<T>(mantissa);
        v = scale < 0 ? v / kPow10Of<T>[-scale] : v * kPow10Of<T>[scale];
    } else if (mantissa == 0) {
        v = 0;  // zero at any scale
    } else if (std::is_same_v<T, float> && mantissa <= ExactDecimal<double>::kMantissa &&
               scale >= -ExactDecimal<double>::kPower && scale <= ExactDecimal<double>::kPower) {
        // Exact in a double, rounded to a float through it; its range is a normal float's.
        const double d = scale < 0 ? static_cast<double>(mantissa) / kPow10[-scale]
                                   : static_cast<double>(mantissa) * kPow10[scale];
        if (halfway_between_floats(d)) return false;
        v = static_cast<T>(d);
    } else {
        return false;
    }
    value = negated_if(v, negative);
    return true;
}

// Where a decimal's digits are in its line, as read_decimal found them, so that a
// line of the same shape is read from the same places (read_shaped_vertex). Its
// mantissa comes from one word (the digits and the point within 8 bytes: the
// word's bytes before the point joined to those after it) or from two (1 to 8
// digits before the point from one, 1 to 8 after it from the other); its
// exponent, when it has one, from a third.
struct DecimalForm {
    uint64_t before = 0;     // one word: its bytes before the point (all without one)
    uint8_t start = 0;       // the first digit (after a sign)
    uint8_t fraction = 0;    // the first digit after the point when split in two words, else 0
    uint8_t n_digits = 0;    // one word: all its digits; two: those before the point; 0: no form
    uint8_t n_fraction = 0;  // digits after the point
    uint8_t exponent = 0;    // the exponent's first digit, 0 for none
    uint8_t n_exponent = 0;  // its digits
    bool negative = false, exponent_negative = false;
};

// The digits of a fraction that goes on past its decimal's first word, from the one
// or two words at `fraction`: their value and their count; false for 16 or more. A
// form loses its digits (n_digits 0) when they take a second word.
VANTOR_HOT bool read_long_fraction(const char* fraction, uint64_t& digits, int& n_fraction,
                                   DecimalForm* form) {
    const uint64_t first = load8(fraction);
    n_fraction = digit_run(first);
    digits = digits_value(first, n_fraction);
    if (n_fraction < 8) return true;
    const uint64_t second = load8(fraction + 8);
    const int more = digit_run(second);
    if (more == 8) return false;
    if (more) {
        digits = digits * kPow10Int[more] + digits_value(second, more);
        if (form) form->n_digits = 0;
    }
    n_fraction += more;
    return true;
}

// The digits of a decimal at q whose fraction goes on past its first word (`word`,
// n_whole digits and the point): its mantissa and the digits after the point, and
// the end of the fraction; nullptr for more than 19 digits. Where its digits are is
// left in `form` when one is given, as for read_decimal.
VANTOR_HOT const char* read_split_decimal(const char* q, uint64_t word, int n_whole,
                                          uint64_t& mantissa, int& n_fraction, DecimalForm* form,
                                          const char* line) {
    const char* const fraction = q + n_whole + 1;
    if (form) {
        form->fraction = static_cast<int>(fraction - line);
        form->n_digits = n_whole;  // none when 0: a split needs digits on both sides
    }
    uint64_t digits;
    if (!read_long_fraction(fraction, digits, n_fraction, form)) return nullptr;
    // At most 19 digits, which a 64-bit mantissa always holds.
    if (n_whole + n_fraction > 19) return nullptr;
    mantissa = (n_whole ? digits_value(word, n_whole) * kPow10Int[n_fraction] : 0) + digits;
    return fraction + n_fraction;
}

// A decimal's exponent at q (at its 'e' or 'E'), added to `scale`: its end, or
// nullptr for an 'e' without digits, which ends the number. Where its digits are is
// left in `form` when one is given, as for read_decimal.
VANTOR_HOT const char* read_decimal_exponent(const char* q, int& scale, DecimalForm* form,
                                             const char* line) {
    const char* const e = q;
    q = scan_exponent(q, scale);
    if (q == e) return nullptr;
    if (form) {
        const bool sign = e[1] == '-' || e[1] == '+';
        form->exponent_negative = e[1] == '-';
        form->exponent = static_cast<int>(e + 1 + sign - line);
        form->n_exponent = static_cast<int>(q - (e + 1 + sign));
        if (form->n_exponent > 8) form->n_digits = 0;
    }
    return q;
}

// The decimal at p as scan_real reads it when a blank or the line's end follows:
// an optional sign, digits (up to 8 before a point and up to 16 after it, at least
// one in all), an optional exponent, its value one exact operation away
// (decimal_value). Returns its end (the caller checks what follows), or nullptr for
// anything else, which scan_real then reads. Where its digits are is left in
// `form` when one is given, as offsets from `line` (n_digits 0 for a decimal whose
// digits a shape does not carry). p must be before a limit.
template <typename T>
VANTOR_HOT const char* read_decimal(const char* p, T& value, DecimalForm* form = nullptr,
                                    const char* line = nullptr) {
    const bool negative = *p == '-';
    const char* q = p + (negative || *p == '+');
    if (form) {
        form->start = static_cast<int>(q - line);
        form->negative = negative;
        form->fraction = 0;
        form->exponent = form->n_exponent = 0;
    }
    const uint64_t word = load8(q);
    const uint64_t flags = non_digits(word);
    const int n_whole = first_flagged(flags);
    uint64_t mantissa;
    int n_fraction;
    if (n_whole < 8 && q[n_whole] == '.') {
        // The first non-digit past the point (a '.' carries nothing into it).
        const int stop = first_flagged(flags & ~(0xFFull << (8 * n_whole)));
        if (stop < 8 || !is_digit(q[8])) {
            // The whole number is in the word: its digits, the point taken out.
            if (stop == 1) return nullptr;  // a point without digits
            const uint64_t before = (1ull << (8 * n_whole)) - 1;
            const uint64_t joined = (word & before) | ((word >> 8) & ~before);
            mantissa = digits_value(joined, stop - 1);
            n_fraction = stop - 1 - n_whole;
            if (form) {
                form->before = before;
                form->n_digits = stop - 1;
            }
            q += stop;
        } else if (  // the fraction goes on past the word
            !(q = read_split_decimal(q, word, n_whole, mantissa, n_fraction, form, line))) {
            return nullptr;
        }
    } else {
        if (n_whole == 0 || n_whole == 8) return nullptr;
        mantissa = digits_value(word, n_whole);
        n_fraction = 0;
        if (form) {
            form->before = ~0ull;
            form->n_digits = n_whole;
        }
        q += n_whole;
    }
    int scale = -n_fraction;
    if ((*q | 0x20) == 'e' && !(q = read_decimal_exponent(q, scale, form, line))) return nullptr;
    if (form) form->n_fraction = n_fraction;
    return decimal_value(mantissa, scale, negative, value) ? q : nullptr;
}

// The end of a real that scan_real accepts as such: a blank, the newline, a NUL.
VANTOR_HOT bool ends_real(char c) {
    return is_blank(c) || c == '\n' || c == '\0';
}

// scan_long, the short way for a token before `limit`.
VANTOR_HOT const char* scan_long_fast(const char* p, long& value, const char* limit) {
    p = skip_blanks(p);
    uint32_t v;
    const char* r;
    if (p < limit && (r = read_short_integer(p, v))) {
        value = v;
        return r;
    }
    return scan_long(p, value);
}

// scan_real, the short way for a token before `limit`.
template <typename T>
VANTOR_HOT const char* scan_real_fast(const char* p, T& value, std::string& scratch,
                                      const char* limit) {
    p = skip_blanks(p);
    const char* r;
    if (p < limit && (r = read_decimal(p, value)) && ends_real(*r)) return r;
    return scan_real(p, value, scratch);
}

}  // namespace number_scans

#endif
