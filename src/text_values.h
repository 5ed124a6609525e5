// text_values: what the OBJ and STL readers share to read values from text: blanks,
// reals read as sscanf reads them, colours from 0 to 1 as bytes, and text quoted for
// messages. Header only; the standard library alone.
#ifndef VANTOR_TEXT_VALUES_H
#define VANTOR_TEXT_VALUES_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace text_values {

// White space within a line; a newline ends it. One test of a bit in a mask of the
// five (tab, vertical tab, form feed, carriage return, space), with no branch.
inline bool is_blank(char c) {
    const auto u = static_cast<unsigned char>(c);
    const uint64_t kBlanks = 1ull << '\t' | 1ull << '\v' | 1ull << '\f' | 1ull << '\r' | 1ull << ' ';
    return u <= ' ' && (kBlanks >> u & 1);
}

// Where a value's text ends: a blank, a newline or a NUL.
inline bool ends_value(char c) {
    return is_blank(c) || c == '\n' || c == '\0';
}

// The real that the text [p, e) is, as sscanf's "%f" (float) or "%lf" (double) reads
// it: the decimal forms by std::from_chars, which rounds as sscanf does without the
// locale; the rest ('+', hexadecimal, values beyond the type's range) by strtof or
// strtod on a copy. False when the text is not one whole number.
// Powers of ten that floats hold exactly.
const float kFloatPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// A plain decimal from p as a float, when one exact operation gives it: an optional
// '-', digits and a fraction, no exponent, a mantissa of at most 2^24 and at most ten
// decimals, so that mantissa / 10^decimals rounds once, correctly. It ends at `e`, or
// (e null) at the first byte that cannot go on with it; returns that end, or nullptr
// when the decimal is not of that kind.
inline const char* exact_float(const char* p, const char* e, float& value) {
    const bool negative = *p == '-';
    p += negative;
    uint32_t mantissa = 0;
    int digits = 0, decimals = -1;
    for (; p != e; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (d <= 9) {
            mantissa = mantissa * 10 + d;
            decimals += decimals >= 0;
            if (++digits > 8) return nullptr;
        } else if (*p == '.' && decimals < 0) {
            decimals = 0;
        } else {
            break;
        }
    }
    if (digits == 0 || mantissa > (1u << 24) || decimals > 10) return nullptr;
    const float v = static_cast<float>(mantissa) / kFloatPow10[decimals < 0 ? 0 : decimals];
    value = negative ? -v : v;
    return p;
}

template <typename T>
bool read_real(const char* p, const char* e, T& value) {
    if (e == p) return false;
    if constexpr (sizeof(T) == sizeof(float))
        if (exact_float(p, e, value) == e) return true;
    const std::from_chars_result r = std::from_chars(p, e, value);
    if (r.ec == std::errc() && r.ptr == e) return true;
    const std::string copy(p, e);
    char* stop;
    if constexpr (sizeof(T) == sizeof(float))
        value = strtof(copy.c_str(), &stop);
    else
        value = strtod(copy.c_str(), &stop);
    return stop == copy.c_str() + copy.size();
}

// A colour component from 0 to 1 as a byte: times 255, rounded to nearest, clamped to
// 0..255 (not-a-number gives 0), as the PLY reader makes float colours.
inline unsigned char unit_to_byte(double v) {
    v *= 255.0;
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<unsigned char>(std::lround(v));
}

// Text from a file as a message quotes it: its first 40 bytes in double quotes, "..."
// inside them where it goes on, control bytes as \xNN so the message stays one line.
inline std::string quoted(const char* p, const char* e) {
    const size_t kShown = 40;
    const bool cut = static_cast<size_t>(e - p) > kShown;
    if (cut) e = p + kShown;
    std::string s = "\"";
    for (; p < e; ++p) {
        const unsigned char u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && u != 0x7f) {
            s += *p;
            continue;
        }
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", u);
        s += hex;
    }
    return s + (cut ? "...\"" : "\"");
}

}  // namespace text_values

#endif
