// ply: the PLY mesh reader. Reads ASCII and binary PLY into vertex positions,
// vertex colours and triangles (and, for drawing, normals, face colours and edges),
// and reports what went wrong without printing. The map of the reader follows the
// includes. Needs only the C++ standard library, POSIX and file_bytes.

#include "ply.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_bytes.h"
#include "mesh_reader.h"
#include "splat.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>

// ----- Map of the reader -------------------------------------------------------
//
// Order of the work (parse_ply, then parse_mesh):
//   1. parse_header reads the header, one function per keyword, into element and
//      property descriptions (PlyHeader).
//   2. find_layout gives the properties their roles (coordinates, colours, normals,
//      corner lists, edge ends: MeshLayout); check_ascii_counts refuses counts that
//      the bytes after the header cannot hold, before anything is allocated.
//   3. The arrays are reserved, prefaulted by helper threads, and one body parser
//      fills them, element by element in the header's order: AsciiBody or BinaryBody.
//   4. For read_mesh (read_ply_mesh), polygons of more than three corners are listed
//      as the fans they are stored as; read_mesh splits those that are not convex and
//      reads a far mesh again relative to an offset (out.offset).
//
// The ASCII body in tiers: each line goes to the first tier that takes it.
//   tier                        takes                                 else
//   read_shaped_vertex,         a line of the shape of a line seen    the next tier
//   read_shaped_triangle        (VertexShapes keeps up to 1024 vertex
//                               shapes by the places of their digits,
//                               TriangleShape one): its values read
//                               at the shape's places
//   read_vertex_line,           a plain line: the usual layout, its   the walk
//   read_triangle_line          values separated by single spaces;
//                               each number by the word reads, or by
//                               scan_real / scan_long for other forms;
//                               keeps the line's shape
//   the walk (walk_line:        any line, property by property,       reports the error
//   read_vertex_values,         through scan_long_fast and
//   read_face_values,           scan_real_fast
//   read_edge_values)
// A vertex line of the shape of the line before costs one check of its bytes; of
// another kept shape, a failed check, a lookup (a hash of its digit mask chooses
// the slot: VertexShapes::look_up) and the check of the one found. Where most
// lines change shape (as "%g" writes them), runs of 256 lines skip the first check
// and scan each line once for both the lookup and the check.
// Only the walk reports errors. A fast tier that meets anything it does not take
// returns nullptr before storing the line, and the walk reads the line from its
// start, so a refused line's message does not depend on which tier saw it first.
//
// Words used below. The walk: the property-by-property reader above. A shape: a
// line (or a value) with every digit made '0'; a line whose bytes are of the same
// kinds has its values at the same places with the same numbers of digits,
// points, signs and exponent digits, so they are read without looking for their
// ends. Plain: the layouts the whole-line tiers take (vertex_line_layout; faces
// whose only property used is the corner list). Reach: how far past the start of
// a token or a line a fast read may look. A limit: the last start in the data
// from which that reach stays inside it.
//
// The bounds the fast paths rely on, and why:
//   - Every scan stops at a newline or a NUL without checking a bound, so every
//     line the scans read ends with one: the last line, when it has no newline, is
//     read from a copy that has (AsciiBody::tail).
//   - The word reads (load8 and the 16-byte loads) look past the end of their
//     token: they read only tokens that start before fast_limit (the end less
//     kTokenReach, 32 bytes), and look no further than that from the token's start.
//   - The whole-line tiers look up to kLineReach (192) bytes past a line's start (a
//     vertex shape covers 128 bytes, digit_mask 64, a triangle shape 32): they take
//     only lines that start before line_limit (the end less kLineReach, and before
//     the tail). read_vertex_line also checks each value against fast_limit, so a
//     long line is read whole all the same.
//
// The bit-for-bit rule: every tier gives exactly what sscanf's "%f", "%lf" (then
// made float) and "%d" into a long give for the same bytes, as the walk's scans
// do: a real is rounded once, correctly (decimal_value when one exact operation
// gives it, else std::from_chars, else sscanf itself), an integer saturates as
// strtol does. A fast path that cannot be sure of that gives up (nullptr, false)
// rather than come close.
//
// Adding a fast path: hook it into AsciiBody::read_plain_vertices or
// read_plain_triangles, in front of the tier it is faster than; make it return
// nullptr for anything it does not take and store nothing then; keep its reads
// within the bounds above (or give AsciiBody a limit of its own); then give the
// equivalence tables in tests/ply_test.cpp the rows that reach it, all compared
// with sscanf bit for bit: its edge values in kWordEdgeReals or kWordEdgeInts
// (PlyWholeLines reads each at every place of a line, in every line style), its
// layout in kVertexLayouts (PlyVertexLayout), its number format in kRealFormats
// (PlyRealFormat), and lines one byte away from its shape
// (ReadsAVertexLineOneByteAwayFromTheShapeBeforeIt).
//
// ASCII values follow the rules of sscanf's "%f" and "%d": a line holds one
// record, and values after the last one needed are not read.

namespace {

// Scalar types of PLY properties.
enum PlyType { T_INT8, T_UINT8, T_INT16, T_UINT16, T_INT32, T_UINT32, T_FLOAT32, T_FLOAT64 };

// Both sets of type names that PLY writers use.
const struct {
    const char* name;
    const char* sized_name;
    PlyType type;
    size_t size;
} kPlyTypes[] = {
    {"char", "int8", T_INT8, 1},        {"uchar", "uint8", T_UINT8, 1},
    {"short", "int16", T_INT16, 2},     {"ushort", "uint16", T_UINT16, 2},
    {"int", "int32", T_INT32, 4},       {"uint", "uint32", T_UINT32, 4},
    {"float", "float32", T_FLOAT32, 4}, {"double", "float64", T_FLOAT64, 8},
};

size_t type_size(PlyType t) {
    return kPlyTypes[t].size;
}
bool is_float_type(PlyType t) {
    return t == T_FLOAT32 || t == T_FLOAT64;
}

enum PlyFormat { PLY_ASCII, PLY_BINARY_LE, PLY_BINARY_BE };

struct PlyProperty {
    std::string name;
    PlyType type;  // the scalar's type, or the type of a list's items
    bool is_list;
    PlyType count_type;  // type of a list's count
};

struct PlyElement {
    std::string name;
    long count;
    long line;  // header line that declares the element
    std::vector<PlyProperty> props;

    int find(const char* prop_name) const {
        for (size_t i = 0; i < props.size(); ++i)
            if (props[i].name == prop_name) return static_cast<int>(i);
        return -1;
    }
    // Bytes of one binary record: exact without lists, the least possible with them.
    size_t min_binary_size() const {
        size_t n = 0;
        for (const PlyProperty& p : props) n += type_size(p.is_list ? p.count_type : p.type);
        return n;
    }
};

struct PlyHeader {
    PlyFormat format = PLY_ASCII;
    std::vector<PlyElement> elements;
    size_t body = 0;     // offset of the first byte after the end_header line
    long body_line = 0;  // number of the first line after the header
};

// What a property of the vertex, face or edge element feeds (colours: of a vertex
// or of a face).
enum Role {
    SKIP,
    COORD_X,
    COORD_Y,
    COORD_Z,
    COLOR_R,
    COLOR_G,
    COLOR_B,
    NORMAL_X,
    NORMAL_Y,
    NORMAL_Z,
    INDICES,
    VERTEX1,
    VERTEX2,
    ROLE_COUNT
};

// The parse's inputs and outputs, shared by the body parsers. The pointers are null
// for what the caller does not read.
struct PlyTarget {
    std::vector<Point3f>& points;
    std::vector<Color3ub>& colors;
    std::vector<Face>& faces;
    std::string& error;
    size_t n_vertex;      // the vertex count the header declares
    Color3ub fill_color;  // the colour of a vertex without colour properties
    std::vector<Point3f>* normals = nullptr;
    std::vector<Color3ub>* face_colors = nullptr;
    std::vector<Edge>* edges = nullptr;
    const double* offset = nullptr;  // subtracted from every position, in double
    std::vector<PolygonRun>* polygons = nullptr;
    // The box of the positions, for the offset rule: gathered by a helper thread while
    // the elements after the vertices are read.
    BoxInBackground* box = nullptr;
};

std::string at_line(long n, const std::string& what) {
    return "line " + std::to_string(n) + ": " + what;
}

// The text with every control byte (NUL and newline among them) written as \xNN, so
// that text quoted from a file keeps the message whole, on one printable line.
std::string printable(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f) {
            s += static_cast<char>(c);
            continue;
        }
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        s += hex;
    }
    return s;
}

// The most bytes of a file's text (a line, a word, a name) that a message quotes.
const size_t kShownBytes = 40;

// Text from the file as a message shows it: its first kShownBytes bytes, and "..."
// where it goes on past them.
std::string shown(const std::string& text) {
    if (text.size() <= kShownBytes) return text;
    return text.substr(0, kShownBytes) + "...";
}

// The same in double quotes, "..." inside them.
std::string quoted(const std::string& text) {
    return "\"" + shown(text) + "\"";
}

bool fail(std::string& error, const std::string& what) {
    error = printable(what);
    return false;
}

// The small scans below are inlined into the body loops, whose speed they make.
#define VANTOR_HOT inline __attribute__((always_inline))

// White space that separates values within a line, as "%d" and "%f" skip it;
// a newline ends the line.
VANTOR_HOT bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

VANTOR_HOT const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// The rest of the line from p, shortened, for messages; the line must end with a
// newline. A NUL in it is quoted like any other byte.
std::string shown_from(const char* p) {
    const char* q = p;
    while (*q != '\n' && q - p < static_cast<long>(kShownBytes)) ++q;
    while (q > p && is_blank(q[-1])) --q;
    if (q == p) return "the end of the line";
    std::string s = "\"" + std::string(p, q) + "\"";
    if (*q != '\n' && !is_blank(*q)) s.insert(s.size() - 1, "...");
    return s;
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

// An integer of type t, as the C conversion to that type gives it: its low bytes,
// sign-extended for the signed types; a real type keeps it whole.
double integer_as(PlyType t, long v) {
    if (is_float_type(t)) return static_cast<double>(v);
    const int dropped = 64 - 8 * static_cast<int>(type_size(t));
    const uint64_t low = static_cast<uint64_t>(v) << dropped;
    const bool is_signed = t == T_INT8 || t == T_INT16 || t == T_INT32;
    return is_signed ? static_cast<double>(static_cast<int64_t>(low) >> dropped)
                     : static_cast<double>(low >> dropped);
}

// A float colour component from 0 to 1 as a byte: times 255, rounded to nearest,
// clamped to 0..255 (not-a-number gives 0).
inline unsigned char unit_to_byte(double v) {
    v *= 255.0;
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<unsigned char>(std::lround(v));
}

// ----- Header ---------------------------------------------------------------

// The most words of a header line that are looked at: a list property has five,
// and a sixth tells that a line has more than it should.
const size_t kMostWords = 6;

// Splits a header line into words separated by white space, the first kMostWords
// of them, so that a line of many words costs no more than a few.
std::vector<std::string> words_of(const char* p, const char* end) {
    std::vector<std::string> words;
    while (p < end && words.size() < kMostWords) {
        while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
        const char* start = p;
        while (p < end && !isspace(static_cast<unsigned char>(*p))) ++p;
        if (p > start) words.emplace_back(start, p);
    }
    return words;
}

bool type_named(const std::string& name, PlyType& type) {
    for (const auto& t : kPlyTypes)
        if (name == t.name || name == t.sized_name) {
            type = t.type;
            return true;
        }
    return false;
}

// The words separated by blanks, for messages: only as far as a message shows them.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) {
        if (!s.empty()) s += ' ';
        s.append(w, 0, kShownBytes + 1);
        if (s.size() > kShownBytes) break;
    }
    return s;
}

// Refuses a header line: the reason, prefixed with the line's number.
struct LineRefusal {
    long number;
    std::string& error;
    bool operator()(const std::string& what) const { return fail(error, at_line(number, what)); }
};

// "format <ascii|binary_little_endian|binary_big_endian> 1.0", once.
bool read_format_line(const std::vector<std::string>& w, const LineRefusal& bad, PlyHeader& h,
                      bool& have_format) {
    if (have_format) return bad("second format line");
    if (w.size() != 3 || w[2] != "1.0")
        return bad("unsupported format " + quoted(joined(w)) +
                   ", expected ascii, binary_little_endian or binary_big_endian 1.0");
    if (w[1] == "ascii")
        h.format = PLY_ASCII;
    else if (w[1] == "binary_little_endian")
        h.format = PLY_BINARY_LE;
    else if (w[1] == "binary_big_endian")
        h.format = PLY_BINARY_BE;
    else
        return bad("unsupported format " + quoted(w[1]) +
                   ", expected ascii, binary_little_endian or binary_big_endian");
    have_format = true;
    return true;
}

// "element <name> <count>": a new element of a name not seen before; `names` holds
// the names so far, so that many elements are checked in linear time.
bool read_element_line(const std::vector<std::string>& w, const LineRefusal& bad, PlyHeader& h,
                       std::unordered_set<std::string>& names) {
    if (w.size() < 2) return bad("element without a name");
    if (!names.insert(w[1]).second) return bad("second element named " + quoted(w[1]));
    // The count is read as "%d" reads it: base 10, anything after it ignored.
    long count;
    std::string rest = w.size() > 2 ? w[2] : "";
    const char* after = scan_long(rest.c_str(), count);
    const std::string name = shown(w[1]);
    if (!after) return bad("missing " + name + " count, expected \"element " + name + " <count>\"");
    if (count < 0) return bad("negative " + name + " count " + std::to_string(count));
    if (count > INT32_MAX) return bad(name + " count " + shown(rest) + " is too large");
    h.elements.push_back(PlyElement{w[1], count, bad.number, {}});
    return true;
}

// "property <type> <name>" or "property list <count type> <item type> <name>",
// added to the last element.
bool read_property_line(const std::vector<std::string>& w, const LineRefusal& bad, PlyHeader& h) {
    if (h.elements.empty()) return bad("property before any element");
    PlyProperty prop{};
    size_t name_at = 2;
    if (w.size() >= 2 && w[1] == "list") {
        if (w.size() < 5)
            return bad("malformed list property " + quoted(joined(w)) +
                       ", expected \"property list <count type> <item type> <name>\"");
        if (!type_named(w[2], prop.count_type)) return bad("unknown type " + quoted(w[2]));
        if (is_float_type(prop.count_type))
            return bad("list count type " + w[2] + " is not an integer type");
        if (!type_named(w[3], prop.type)) return bad("unknown type " + quoted(w[3]));
        prop.is_list = true;
        name_at = 4;
    } else {
        if (w.size() < 3)
            return bad("malformed property " + quoted(joined(w)) +
                       ", expected \"property <type> <name>\"");
        if (!type_named(w[1], prop.type)) return bad("unknown type " + quoted(w[1]));
    }
    prop.name = w[name_at];
    h.elements.back().props.push_back(prop);
    return true;
}

// A header line after the first that skipped_unread kept and that is not the end of
// the header: a format, element or property line; false when it is refused.
bool read_keyword_line(const std::string& key, const std::vector<std::string>& w,
                       const LineRefusal& bad, PlyHeader& h, bool& have_format,
                       std::unordered_set<std::string>& element_names) {
    if (key == "format") return read_format_line(w, bad, h, have_format);
    if (!have_format)
        return bad("expected \"format ascii 1.0\" or a binary format, found " + quoted(joined(w)));
    if (key == "element") return read_element_line(w, bad, h, element_names);
    return read_property_line(w, bad, h);  // once the format is known, no other line is kept
}

// The first word of the line from p to stop.
std::string_view first_word_of(const char* p, const char* stop) {
    while (p < stop && isspace(static_cast<unsigned char>(*p))) ++p;
    const char* word_end = p;
    while (word_end < stop && !isspace(static_cast<unsigned char>(*word_end))) ++word_end;
    return std::string_view(p, static_cast<size_t>(word_end - p));
}

// Whether a header line after the first is skipped unread, by its first word alone:
// a comment, or, once the format is known, a line that is no PLY keyword. Such lines
// are never split into words, so a long one costs no more than a look at its start.
bool skipped_unread(std::string_view first, bool have_format) {
    if (first == "comment" || first == "obj_info") return true;
    const bool keyword =
        first == "format" || first == "element" || first == "property" || first == "end_header";
    return have_format && !keyword;
}

// The first line of the header, from p to stop: "ply" alone.
bool read_ply_line(const char* p, const char* stop, std::string& error) {
    const std::vector<std::string> w = words_of(p, stop);
    if (w.size() != 1 || w[0] != "ply")
        return fail(error, at_line(1, "not a PLY file, the first line is not \"ply\""));
    return true;
}

// Reads the header up to and including its end_header line.
bool parse_header(const char* data, size_t size, PlyHeader& h, std::string& error) {
    const char* p = data;
    const char* end = data + size;
    bool have_format = false;
    std::unordered_set<std::string> names;  // of the elements so far
    for (long number = 1;; ++number) {
        if (p >= end) {
            if (number == 1) return fail(error, "line 1: not a PLY file, it is empty");
            return fail(error, "header is malformed: missing end_header");
        }
        const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
        const char* const stop = nl ? nl : end;
        const char* const line = p;
        p = nl ? nl + 1 : end;
        if (number == 1) {
            if (!read_ply_line(line, stop, error)) return false;
            continue;
        }
        if (skipped_unread(first_word_of(line, stop), have_format)) continue;
        const std::vector<std::string> w = words_of(line, stop);
        const std::string key = w.empty() ? "" : w[0];
        if (key == "end_header" && have_format) {
            h.body = static_cast<size_t>(p - data);
            h.body_line = number + 1;
            break;
        }
        if (!read_keyword_line(key, w, LineRefusal{number, error}, h, have_format, names))
            return false;
    }
    return true;
}

// ----- Roles ----------------------------------------------------------------

// Where the vertex positions, colours and face corners sit in the elements.
struct MeshLayout {
    int vertex = -1, face = -1, edge = -1;  // element indices, -1 when absent
    std::vector<Role> vertex_roles, face_roles, edge_roles;
    int vertex_needed = 0;  // properties up to and including the last one used
    int face_needed = 0;
    int edge_needed = 0;
    bool has_color = false;
    bool has_normals = false;     // nx ny nz, looked for only in vertices without colours
    bool has_face_color = false;  // likewise the faces' colours
};

// The colour property names writers use, in the order they are looked for.
const char* const kColorNames[][3] = {
    {"red", "green", "blue"}, {"r", "g", "b"}, {"diffuse_red", "diffuse_green", "diffuse_blue"}};

// The x, y and z properties of the vertex element v: present, and numbers.
bool find_coordinates(const PlyElement& v, MeshLayout& m, std::string& error) {
    const char* const kCoords[] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
        int at = v.find(kCoords[axis]);
        if (at < 0)
            return fail(error, at_line(v.line, std::string("vertex element has no property ") +
                                                   kCoords[axis] + ", expected x y z"));
        if (v.props[at].is_list)
            return fail(error, at_line(v.line, std::string("vertex property ") + kCoords[axis] +
                                                   " is a list, expected a number"));
        m.vertex_roles[at] = static_cast<Role>(COORD_X + axis);
        m.vertex_needed = std::max(m.vertex_needed, at + 1);
    }
    return true;
}

// The first set of colour properties of the vertex element v that are all there
// and all numbers; none leaves the vertices without colour.
bool find_color_roles(const PlyElement& e, std::vector<Role>& roles, int& needed);
void find_colors(const PlyElement& v, MeshLayout& m) {
    m.has_color = find_color_roles(v, m.vertex_roles, m.vertex_needed);
}

// Gives the first set of colour properties of element e that are all there and
// all numbers their roles; whether there was one.
bool find_color_roles(const PlyElement& e, std::vector<Role>& roles, int& needed) {
    for (const auto& names : kColorNames) {
        int at[3] = {e.find(names[0]), e.find(names[1]), e.find(names[2])};
        if (at[0] < 0 || at[1] < 0 || at[2] < 0) continue;
        if (e.props[at[0]].is_list || e.props[at[1]].is_list || e.props[at[2]].is_list) continue;
        for (int c = 0; c < 3; ++c) {
            roles[at[c]] = static_cast<Role>(COLOR_R + c);
            needed = std::max(needed, at[c] + 1);
        }
        return true;
    }
    return false;
}

// The nx ny nz properties of the vertex element v, when all three are numbers.
void find_normals(const PlyElement& v, MeshLayout& m) {
    const int at[3] = {v.find("nx"), v.find("ny"), v.find("nz")};
    for (int axis = 0; axis < 3; ++axis)
        if (at[axis] < 0 || v.props[at[axis]].is_list || m.vertex_roles[at[axis]] != SKIP) return;
    for (int axis = 0; axis < 3; ++axis) {
        m.vertex_roles[at[axis]] = static_cast<Role>(NORMAL_X + axis);
        m.vertex_needed = std::max(m.vertex_needed, at[axis] + 1);
    }
    m.has_normals = true;
}

// The vertex1 and vertex2 integers of the edge element e; an edge element without
// them is skipped.
void find_edge_ends(const PlyElement& e, MeshLayout& m) {
    const int at[2] = {e.find("vertex1"), e.find("vertex2")};
    for (int end : at)
        if (end < 0 || e.props[end].is_list || is_float_type(e.props[end].type)) {
            m.edge = -1;
            return;
        }
    m.edge_roles.assign(e.props.size(), SKIP);
    m.edge_roles[at[0]] = VERTEX1;
    m.edge_roles[at[1]] = VERTEX2;
    m.edge_needed = std::max(at[0], at[1]) + 1;
}

// The corner list of the face element f: an integer list named vertex_indices or
// vertex_index.
bool find_face_indices(const PlyElement& f, MeshLayout& m, std::string& error) {
    m.face_roles.assign(f.props.size(), SKIP);
    int at = f.find("vertex_indices");
    if (at < 0) at = f.find("vertex_index");
    if (at < 0 && !f.props.empty())
        return fail(error, at_line(f.line, "face element has no vertex_indices list"));
    if (at >= 0) {
        if (!f.props[at].is_list)
            return fail(error, at_line(f.line, "face property " + shown(f.props[at].name) +
                                                   " is not a list"));
        if (is_float_type(f.props[at].type))
            return fail(error, at_line(f.line,
                                       "face indices of a floating-point type, "
                                       "expected an integer type"));
        m.face_roles[at] = INDICES;
        m.face_needed = at + 1;
    } else {
        m.face = -1;  // a face element without properties holds no faces
    }
    return true;
}

// Finds the vertex and face elements and the roles of their properties; with
// `extras`, also the edge element, and the normals and face colours of a mesh
// whose vertices have no colours.
bool find_layout(const PlyHeader& h, MeshLayout& m, std::string& error, bool extras) {
    for (size_t i = 0; i < h.elements.size(); ++i) {
        if (h.elements[i].name == "vertex") m.vertex = static_cast<int>(i);
        if (h.elements[i].name == "face") m.face = static_cast<int>(i);
        if (extras && h.elements[i].name == "edge") m.edge = static_cast<int>(i);
    }
    if (m.vertex < 0) return fail(error, "header has no vertex element");
    const PlyElement& v = h.elements[m.vertex];
    m.vertex_roles.assign(v.props.size(), SKIP);
    if (!find_coordinates(v, m, error)) return false;
    find_colors(v, m);
    if (extras && !m.has_color) find_normals(v, m);
    if (m.edge >= 0) find_edge_ends(h.elements[m.edge], m);
    if (m.face < 0) return true;
    const PlyElement& f = h.elements[m.face];
    if (!find_face_indices(f, m, error)) return false;
    if (m.face >= 0 && extras && !m.has_color)
        m.has_face_color = find_color_roles(f, m.face_roles, m.face_needed);
    return true;
}

// Refuses ASCII counts that the lines after the header cannot hold, before
// anything is allocated: every value used takes at least one character and one
// separator. (Binary bodies are sized from the bytes they hold instead, so that
// a short one is reported with its number of complete records.)
bool check_ascii_counts(const PlyHeader& h, const MeshLayout& m, size_t size, std::string& error) {
    const unsigned long long left = size - h.body;
    unsigned long long need = 0;
    for (size_t i = 0; i < h.elements.size(); ++i) {
        const PlyElement& e = h.elements[i];
        unsigned long long line;
        if (static_cast<int>(i) == m.vertex)
            line = 2ull * m.vertex_needed;
        else if (static_cast<int>(i) == m.face)
            line = 2ull * m.face_needed;
        else if (static_cast<int>(i) == m.edge)
            line = 2ull * m.edge_needed;
        else
            line = e.props.empty() ? 0 : 1;  // a skipped line takes at least its newline
        need += line * static_cast<unsigned long long>(e.count);
        // One byte of slack: the last line may lack its newline.
        if (need > left + 1)
            return fail(error, at_line(e.line, "header declares " + std::to_string(e.count) + " " +
                                                   shown(e.name) + " records, more than the " +
                                                   std::to_string(left) +
                                                   " bytes after the header can hold"));
    }
    return true;
}

// Appends the triangles of one polygon as a fan (v0, vi, vi+1), checking every index,
// and notes a polygon of more than three corners in `polygons` when given. `remaining`
// faces are still to come, for sizing the array when polygons outgrow it.
inline bool add_fan(const uint32_t* corners, size_t n, size_t n_vertex, std::vector<Face>& faces,
                    size_t remaining, uint32_t& bad_index,
                    std::vector<PolygonRun>* polygons = nullptr) {
    for (size_t i = 0; i < n; ++i)
        if (corners[i] >= n_vertex) {
            bad_index = corners[i];
            return false;
        }
    // The array holds one triangle per face; polygons grow it, by enough for two
    // triangles per face still to come (all quads then take one step).
    if (faces.size() + n - 2 > faces.capacity())
        faces.reserve(std::max(2 * faces.capacity(), faces.size() + n - 2 + 2 * remaining));
    if (polygons && n > 3) polygons->push_back(PolygonRun{faces.size(), n});
    for (size_t i = 1; i + 1 < n; ++i)
        faces.push_back(Face{corners[0], corners[i], corners[i + 1]});
    return true;
}

// The value a face line holds for the first of its indices from q whose 32-bit
// value is `stored` (the corner add_fan refused): -1, where the corner holds 4294967295.
long index_held(const char* q, uint32_t stored, const char* limit) {
    long v = stored;
    while ((q = scan_long_fast(q, v, limit)) && static_cast<uint32_t>(v) != stored) {
    }
    return v;
}

// An index as the file holds it, named in the message.
std::string index_error(int64_t index, size_t n_vertex) {
    return "face index " + std::to_string(index) + " is out of range, the mesh has " +
           std::to_string(n_vertex) + " vertices";
}

// ----- ASCII body -----------------------------------------------------------

// A real of type T_FLOAT32 or T_FLOAT64 at p, scanned in its own type and handed to
// `store` (`limit` as for the fast scans).
template <typename Store>
VANTOR_HOT const char* scan_real_of(const char* p, PlyType type, Store store, std::string& scratch,
                                    const char* limit) {
    if (type == T_FLOAT32) {
        float f = 0;
        p = scan_real_fast(p, f, scratch, limit);
        store(f);
        return p;
    }
    double d = 0;
    p = scan_real_fast(p, d, scratch, limit);
    store(d);
    return p;
}

// A coordinate kept relative to offset[axis]: read in double whatever its type,
// so that the digits a float would drop are kept.
inline const char* scan_offset_coord(const char* p, PlyType type, int axis, const double* offset,
                                     float& coord, std::string& scratch, const char* limit) {
    double d = 0;
    if (is_float_type(type)) {
        p = scan_real_fast(p, d, scratch, limit);
    } else {
        long v = 0;
        p = scan_long_fast(p, v, limit);
        d = integer_as(type, v);
    }
    coord = static_cast<float>(d - offset[axis]);
    return p;
}

// A value of type `type` into a float: a real as scan_real_of reads it, an integer
// as the conversion to its type gives it (`limit` as for the fast scans).
VANTOR_HOT const char* scan_float_value(const char* p, PlyType type, float& out,
                                        std::string& scratch, const char* limit) {
    if (is_float_type(type))
        return scan_real_of(
            p, type, [&out](auto v) { out = static_cast<float>(v); }, scratch, limit);
    long v = 0;
    p = scan_long_fast(p, v, limit);
    out = static_cast<float>(integer_as(type, v));
    return p;
}

// Reads one value of a vertex property into the store (`limit` as for the fast scans);
// coordinates relative to `offset` when it is given.
inline const char* scan_vertex_value(const char* p, Role role, PlyType type, Point3f& pt,
                                     Color3ub& col, Point3f& normal, const double* offset,
                                     std::string& scratch, const char* limit) {
    if (role >= NORMAL_X && role <= NORMAL_Z) {
        float& n = role == NORMAL_X ? normal.x : role == NORMAL_Y ? normal.y : normal.z;
        return scan_float_value(p, type, n, scratch, limit);
    }
    if (role >= COORD_X && role <= COORD_Z) {
        float& coord = role == COORD_X ? pt.x : role == COORD_Y ? pt.y : pt.z;
        if (offset)
            return scan_offset_coord(p, type, role - COORD_X, offset, coord, scratch, limit);
        return scan_float_value(p, type, coord, scratch, limit);
    }
    unsigned char* byte = role == COLOR_R ? &col.r : role == COLOR_G ? &col.g : &col.b;
    if (is_float_type(type))
        return scan_real_of(
            p, type, [byte](auto v) { *byte = unit_to_byte(v); }, scratch, limit);
    long v = 0;
    p = scan_long_fast(p, v, limit);
    *byte = static_cast<unsigned char>(v);  // the low 8 bits
    return p;
}

// Skips a property that is not used: one value, or a list with its count.
inline const char* skip_value(const char* p, const PlyProperty& prop, const char* limit) {
    if (!prop.is_list) return skip_token(p);
    long n;
    p = scan_long_fast(p, n, limit);
    for (long i = 0; p && i < n; ++i) p = skip_token(p);
    return p;
}

// The start of the line after the one that q is in (q is at or before its newline),
// or the end when that line has no newline.
VANTOR_HOT const char* next_line(const char* q, const char* end, const char* limit) {
    if (*q == '\n') return q + 1;
    if (q < limit) {
        // The first newline among the next 8 bytes: a zero byte of the word xor newlines.
        const uint64_t kNewlines = 0x0A0A0A0A0A0A0A0Aull, kOnes = 0x0101010101010101ull,
                       kTops = 0x8080808080808080ull;
        const uint64_t x = load8(q) ^ kNewlines;
        const uint64_t zero = (x - kOnes) & ~x & kTops;
        if (zero) return q + (__builtin_ctzll(zero) >> 3) + 1;
    }
    const char* nl = static_cast<const char*>(memchr(q, '\n', end - q));
    return nl ? nl + 1 : end;
}

// ----- Whole lines at once ---------------------------------------------------
//
// The plain vertex and face lines are read by read_vertex_line and
// read_triangle_line in one pass, with none of the walk's dispatch per property;
// a line of the shape of a recent one is read from that shape
// (read_shaped_vertex, read_shaped_triangle), without looking for the ends of its
// values, so that the next line's start does not wait for this line's digits.
// They read exactly what the walk reads; for any line they do not take they
// return nullptr and the walk reads it. They read up to kLineReach bytes past
// the line's start, so the caller keeps them away from the end of the data.
const ptrdiff_t kLineReach = 6 * kTokenReach;

// The shape of a triangle line "3 a b c" that ends right after c: which of its
// bytes are digits and which spaces, and where its indices are. Lines of a mesh
// mostly repeat the shape of the line before, and a line that has the shape is
// read from it without looking for the ends of its values.
struct TriangleShape {
    int length = 0;                       // bytes before the newline, 0 for no shape
    uint32_t line = 0;                    // bit i for each byte i before the newline
    uint32_t digits = 0, spaces = 0;      // bit i: byte i is a digit, a space
    int start[3] = {}, n_digits[3] = {};  // the indices' first bytes and lengths
};
const int kShapeBytes = 32;  // longest shaped line, its newline included

// Bit i of `digits`, `spaces` and `newlines` for each of the kShapeBytes bytes
// from p that is a digit, a space, a newline.
VANTOR_HOT void classify_bytes(const char* p, uint32_t& digits, uint32_t& spaces,
                               uint32_t& newlines) {
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // A mask of 32 bits from the comparisons of the two halves.
    auto bits = [](__m128i l, __m128i h) {
        return static_cast<uint32_t>(_mm_movemask_epi8(l)) |
               static_cast<uint32_t>(_mm_movemask_epi8(h)) << 16;
    };
    // Bytes above 0x7f compare as negative, so they are not digits.
    const __m128i below_zero = _mm_set1_epi8('0' - 1), above_nine = _mm_set1_epi8('9' + 1);
    digits =
        bits(_mm_and_si128(_mm_cmpgt_epi8(low, below_zero), _mm_cmplt_epi8(low, above_nine)),
             _mm_and_si128(_mm_cmpgt_epi8(high, below_zero), _mm_cmplt_epi8(high, above_nine)));
    const __m128i space = _mm_set1_epi8(' '), newline = _mm_set1_epi8('\n');
    spaces = bits(_mm_cmpeq_epi8(low, space), _mm_cmpeq_epi8(high, space));
    newlines = bits(_mm_cmpeq_epi8(low, newline), _mm_cmpeq_epi8(high, newline));
#else
    digits = spaces = newlines = 0;
    for (int i = 0; i < kShapeBytes; ++i) {
        digits |= static_cast<uint32_t>(is_digit(p[i])) << i;
        spaces |= static_cast<uint32_t>(p[i] == ' ') << i;
        newlines |= static_cast<uint32_t>(p[i] == '\n') << i;
    }
#endif
}

// A triangle line of the given shape, appended to the faces as read_triangle_line
// would: every byte of the same kind, so the same "3 a b c" with the same digits.
VANTOR_HOT const char* read_shaped_triangle(const char* p, const TriangleShape& s, size_t n_vertex,
                                            std::vector<Face>& faces) {
    if (!s.length || *p != '3') return nullptr;
    uint32_t digits, spaces, newlines;
    classify_bytes(p, digits, spaces, newlines);
    if ((digits & s.line) != s.digits || (spaces & s.line) != s.spaces ||
        !(newlines >> s.length & 1))
        return nullptr;
    const uint32_t a = digits_value(load8(p + s.start[0]), s.n_digits[0]);
    const uint32_t b = digits_value(load8(p + s.start[1]), s.n_digits[1]);
    const uint32_t c = digits_value(load8(p + s.start[2]), s.n_digits[2]);
    if (!(a < n_vertex && b < n_vertex && c < n_vertex)) return nullptr;
    faces.push_back(Face{a, b, c});
    return p + s.length + 1;
}

// A face line "3 a b c" (whatever follows) with indices below n_vertex, appended
// to the faces (which must have room). Returns the start of the next line, and
// leaves the line's shape in `shape` (no shape when more follows c).
VANTOR_HOT const char* read_triangle_line(const char* p, const char* end, const char* limit,
                                          size_t n_vertex, std::vector<Face>& faces,
                                          TriangleShape& shape) {
    const uint64_t kTriangleStart = '3' | ' ' << 8;  // "3 "
    if ((load8(p) & 0xFFFF) != kTriangleStart) return nullptr;
    uint32_t index[3];
    const char* start[3];
    const char* q = p + 1;
    for (int k = 0; k < 3; ++k) {
        if (*q != ' ') return nullptr;
        start[k] = q + 1;
        if (!(q = read_short_integer(q + 1, index[k]))) return nullptr;
    }
    if (!(index[0] < n_vertex && index[1] < n_vertex && index[2] < n_vertex)) return nullptr;
    faces.push_back(Face{index[0], index[1], index[2]});
    shape.length = 0;
    if (*q == '\n' && q - p < kShapeBytes) {
        uint32_t digits, spaces, newlines;
        classify_bytes(p, digits, spaces, newlines);
        shape.length = static_cast<int>(q - p);
        shape.line = (1u << shape.length) - 1;
        shape.digits = digits & shape.line;
        shape.spaces = spaces & shape.line;
        for (int k = 0; k < 3; ++k) {
            shape.start[k] = static_cast<int>(start[k] - p);
            shape.n_digits[k] = static_cast<int>((k < 2 ? start[k + 1] - 1 : q) - start[k]);
        }
        return q + 1;
    }
    return next_line(q, end, limit);
}

// A skipped value as skip_token reads it: a run of bytes above ' ' (so no blank,
// newline or NUL among them) of at most kTokenReach bytes. Returns the first byte
// of ' ' or below after it, which the caller checks is the space before the next
// value, or nullptr for no such run. p must be before a limit.
VANTOR_HOT const char* skip_short_token(const char* p) {
    const uint64_t kSpaces = 0x2121212121212121ull, kTops = 0x8080808080808080ull;
    for (int i = 0; i < kTokenReach; i += 8) {
        const uint64_t v = load8(p + i);
        // The top bit of each byte below 0x21 (exact up to the first one, where no
        // borrow from a lower byte reaches).
        const uint64_t low = (v - kSpaces) & ~v & kTops;
        if (low) {
            const char* const q = p + i + (__builtin_ctzll(low) >> 3);
            return q > p ? q : nullptr;
        }
    }
    return nullptr;
}

// The shape of a vertex line of fewer than kVertexShapeBytes bytes with its
// newline: the line with every digit made '0', and where its values are. A line
// whose bytes are of the same kinds (a digit where the shape has one, the same
// byte elsewhere) holds its values at the same places with the same numbers of
// digits, points, signs and exponents, and is read from the shape; the values it
// skips keep their places too, so they are skipped by the shape's check alone.
const int kVertexShapeBytes = 128;

// Small, so that the hundreds of shapes of a file of "%g" lines stay in a core's
// cache: a shape's first 64 bytes hold all but its kinds.
struct alignas(64) VertexShape {
    int16_t length = 0;   // bytes before the newline, 0 for no shape
    uint8_t chunks = 0;   // 16-byte pieces that hold the line
    bool simple = false;  // every real of one word, at most 7 digits, no exponent
    // Colours: the first digit of each and its digits.
    uint8_t start[3] = {};
    uint8_t n_digits[3] = {};
    uint16_t care[kVertexShapeBytes / 16] = {};  // bit i for each byte of a piece in the line
    DecimalForm coord[6];  // the coordinates', then the normal's when the line has one
    alignas(16) char kinds[kVertexShapeBytes] = {};  // the line, its digits made '0'
};
static_assert(sizeof(VertexShape) == 256, "a vertex shape fills four cache lines");

#if defined(__SSE2__)
// Each byte of x that is a decimal digit made 0xFF, every other 0: a byte less '0'
// is 0 to 9, as an unsigned byte, for a digit only.
VANTOR_HOT __m128i digits_in(__m128i x) {
    const __m128i above_zero = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    return _mm_cmpeq_epi8(_mm_min_epu8(above_zero, _mm_set1_epi8(9)), above_zero);
}

// The 16 bytes x with every digit made '0'.
VANTOR_HOT __m128i kinds_of(__m128i x) {
    const __m128i above_zero = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    return _mm_sub_epi8(x, _mm_and_si128(digits_in(x), above_zero));
}
#endif

// Whether the bytes from p up to the shape's newline are of the kinds of its line.
VANTOR_HOT bool has_shape(const char* p, const VertexShape& s) {
#if defined(__SSE2__)
    unsigned differ = 0;
    for (int c = 0; c < s.chunks; ++c) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
        const __m128i match = _mm_cmpeq_epi8(
            kinds_of(x), _mm_load_si128(reinterpret_cast<const __m128i*>(s.kinds + 16 * c)));
        differ |= ~static_cast<unsigned>(_mm_movemask_epi8(match)) & s.care[c];
    }
    return !differ;
#else
    for (int i = 0; i <= s.length; ++i)
        if ((is_digit(p[i]) ? '0' : p[i]) != s.kinds[i]) return false;
    return true;
#endif
}

// Bit i for each of the 64 bytes from p that is a newline.
VANTOR_HOT uint64_t newline_mask(const char* p) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i kNewline = _mm_set1_epi8('\n');
    for (int c = 0; c < 4; ++c) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
        mask |= static_cast<uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, kNewline))))
                << (16 * c);
    }
#else
    for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(p[i] == '\n') << i;
#endif
    return mask;
}

// Bit i for each of the 64 bytes from p that is a decimal digit.
VANTOR_HOT uint64_t digit_mask(const char* p) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    for (int c = 0; c < 4; ++c) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
        mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digits_in(x))))
                << (16 * c);
    }
#else
    for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(is_digit(p[i])) << i;
#endif
    return mask;
}

// A coordinate of type T (float or double, then made float) from the digits of
// the line at p where the shape has them: the value read_decimal gives for them.
// False when decimal_value cannot give it, for read_vertex_line to read the line.
template <typename T>
VANTOR_HOT bool shaped_coord(const char* p, const DecimalForm& r, float& coord) {
    const uint64_t word = load8(p + r.start);
    uint64_t mantissa;
    if (!r.fraction) {
        const uint64_t joined = (word & r.before) | ((word >> 8) & ~r.before);
        mantissa = digits_value(joined, r.n_digits);
    } else {
        mantissa = digits_value(word, r.n_digits) * kPow10Int[r.n_fraction] +
                   digits_value(load8(p + r.fraction), r.n_fraction);
    }
    int scale = -r.n_fraction;
    if (r.n_exponent) {
        const int e = static_cast<int>(digits_value(load8(p + r.exponent), r.n_exponent));
        scale += r.exponent_negative ? -e : e;
    }
    T v;
    if (!decimal_value(mantissa, scale, r.negative, v)) return false;
    coord = static_cast<float>(v);
    return true;
}

// How the whole-line vertex reads take the properties of a line up to the last
// one used: coordinates and normals of type float or double, integer colours, and
// any other scalar skipped as a token. Lines of other layouts are left to the walk.
const int kMaxLineValues = 16;  // properties a whole line may hold before its last used one
enum LineValue : unsigned char { LINE_SKIP, LINE_FLOAT, LINE_DOUBLE, LINE_INTEGER };
struct VertexLineLayout {
    int n_values = 0;  // properties read from a line, 0 when lines are not read whole
    LineValue value[kMaxLineValues] = {};
    Role role[kMaxLineValues] = {};
    bool colors = false;        // whether the line holds red, green and blue
    int n_reals = 3;            // the coordinates, and the normal when it is read
    bool coord_double[6] = {};  // by real: whether it is a double
};

// The layout of the vertex element's lines, or none (n_values 0) when a value
// the reader uses is of a type the whole-line reads do not take, or a list comes
// before the last one used.
// Gives property j, of role `role`, its place in the layout: false when the
// whole-line reads do not take a property of its kind in that role.
bool add_line_value(VertexLineLayout& layout, int j, const PlyProperty& prop, Role role) {
    if (prop.is_list) return false;
    if (role >= COORD_X && role <= COORD_Z) {
        if (!is_float_type(prop.type)) return false;
        layout.value[j] = prop.type == T_FLOAT32 ? LINE_FLOAT : LINE_DOUBLE;
        layout.coord_double[role - COORD_X] = prop.type == T_FLOAT64;
    } else if (role >= COLOR_R && role <= COLOR_B) {
        if (is_float_type(prop.type)) return false;
        layout.value[j] = LINE_INTEGER;
    } else if (role >= NORMAL_X && role <= NORMAL_Z) {
        if (!is_float_type(prop.type)) return false;
        layout.value[j] = prop.type == T_FLOAT32 ? LINE_FLOAT : LINE_DOUBLE;
        layout.coord_double[3 + role - NORMAL_X] = prop.type == T_FLOAT64;
        layout.n_reals = 6;
    } else if (role != SKIP) {
        return false;  // no other role is read from a vertex line
    } else {
        layout.value[j] = LINE_SKIP;
    }
    layout.role[j] = role;
    return true;
}

VertexLineLayout vertex_line_layout(const PlyElement& e, const MeshLayout& m) {
    VertexLineLayout layout;
    if (m.vertex_needed > kMaxLineValues) return layout;
    for (int j = 0; j < m.vertex_needed; ++j)
        if (!add_line_value(layout, j, e.props[j], m.vertex_roles[j])) return VertexLineLayout{};
    layout.colors = m.has_color;
    layout.n_values = m.vertex_needed;
    return layout;
}

// A coordinate of the usual short kind (VertexShape::simple): the quotient of its
// digits, at most 7, by a power of ten up to 10^7, both exact in a float, so that
// the float quotient is the one rounding. For a coordinate of type double it is
// the same float: a quotient rounded through a format of more than twice a
// float's precision, then to float, is rounded once.
VANTOR_HOT float simple_coord(const char* p, const DecimalForm& r) {
    const uint64_t word = load8(p + r.start);
    const uint64_t joined = (word & r.before) | ((word >> 8) & ~r.before);
    static constexpr float kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};  // exact
    return negated_if(static_cast<float>(digits_value(joined, r.n_digits)) / kScale[r.n_fraction],
                      r.negative);
}

// A vertex line of the shape, read as read_vertex_line reads it: the same values
// from the same digits. Returns the start of the next line, or nullptr for a line
// of another shape, or one whose coordinates decimal_value leaves to scan_real.
// The values of a line that has the shape s (read_shaped_vertex's second step).
VANTOR_HOT const char* read_shape_values(const char* p, const VertexShape& s,
                                         const VertexLineLayout& layout, Point3f& pt,
                                         Point3f& normal, Color3ub& col) {
    if (s.simple) {
        pt = Point3f{simple_coord(p, s.coord[0]), simple_coord(p, s.coord[1]),
                     simple_coord(p, s.coord[2])};
        if (layout.n_reals > 3)
            normal = Point3f{simple_coord(p, s.coord[3]), simple_coord(p, s.coord[4]),
                             simple_coord(p, s.coord[5])};
    } else {
        float* const real[6] = {&pt.x, &pt.y, &pt.z, &normal.x, &normal.y, &normal.z};
        for (int k = 0; k < layout.n_reals; ++k)
            if (!(layout.coord_double[k] ? shaped_coord<double>(p, s.coord[k], *real[k])
                                         : shaped_coord<float>(p, s.coord[k], *real[k])))
                return nullptr;
    }
    if (layout.colors)
        col = Color3ub{
            static_cast<unsigned char>(digits_value(load8(p + s.start[0]), s.n_digits[0])),
            static_cast<unsigned char>(digits_value(load8(p + s.start[1]), s.n_digits[1])),
            static_cast<unsigned char>(digits_value(load8(p + s.start[2]), s.n_digits[2]))};
    return p + s.length + 1;
}

VANTOR_HOT const char* read_shaped_vertex(const char* p, const VertexShape& s,
                                          const VertexLineLayout& layout, Point3f& pt,
                                          Point3f& normal, Color3ub& col) {
    if (!s.length || !has_shape(p, s)) return nullptr;
    return read_shape_values(p, s, layout, pt, normal, col);
}

// The shape of the vertex line at p that read_vertex_line has just read, the next
// line at `next`: kept in `shape` (whose forms of the n_reals reals, coordinates
// then normals, and places of the colours read_vertex_line has filled in) when the
// line ends with a newline within the bytes a shape covers, every real has a form,
// and `shapeable` (every colour of 1 to 7 plain digits); no shape otherwise. The
// values skipped need nothing of it: the shape's check alone keeps them in their
// places.
VANTOR_HOT void record_vertex_shape(const char* p, const char* next, bool shapeable, int n_reals,
                                    VertexShape& shape) {
    const int length = static_cast<int>(next - 1 - p);
    if (!shapeable || length >= kVertexShapeBytes - 1 || next[-1] != '\n') return;
    bool simple = true;
    for (int k = 0; k < n_reals; ++k) {
        const DecimalForm& r = shape.coord[k];
        if (!r.n_digits) return;
        simple &= ((r.fraction | r.n_exponent) == 0) & (r.n_digits <= 7);
    }
    shape.simple = simple;
    shape.chunks = length / 16 + 1;
    for (int c = 0; c < shape.chunks; ++c) {
#if defined(__SSE2__)
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
        _mm_store_si128(reinterpret_cast<__m128i*>(shape.kinds + 16 * c), kinds_of(x));
#else
        for (int i = 16 * c; i < 16 * c + 16; ++i) shape.kinds[i] = is_digit(p[i]) ? '0' : p[i];
#endif
        // The bytes of the piece up to the newline.
        const int in_line = std::min(16, length + 1 - 16 * c);
        shape.care[c] = static_cast<uint16_t>((1u << in_line) - 1);
    }
    // Nothing of a longer line that the slot held before is checked.
    for (int c = shape.chunks; c < kVertexShapeBytes / 16; ++c) shape.care[c] = 0;
    shape.length = length;
}

// The shapes of vertex lines seen, by the places of their digits. Lines often
// change shape: "%g" writes every value to its own width and drops a fraction's
// trailing zeros, so the lines of a file take hundreds of shapes, each of them
// again and again. A line's digits in its first 64 bytes (and where its newline is)
// choose its slot in a table; the shape held there is checked whole, as for the
// shape of the line before. The check of that one comes first while most lines
// repeat the line before (lines of fixed decimals); for lines that mostly do not,
// it is skipped, since it would fail as often as not, and a branch that does
// costs more than the lookup.
struct VertexShapes {
    std::vector<VertexShape> slot;  // a power of two of them
    unsigned slot_bits;             // its log2
    size_t last = 0;                // the slot of the line before
    bool look_up_first = false;     // whether to skip the check of the line before's shape
    // How many lines since the last choice of look_up_first did not have the line
    // before's slot.
    int changes = 0;
    static constexpr int kChooseEvery = 256;  // lines between choices
    static constexpr int kMostChanges = 16;   // changes among them that the check of the
                                              // line before's shape is still worth

    // Table sizes from 16 slots for a few lines up to 1024 for a million; a table
    // of a million lines' shapes takes a quarter of a megabyte.
    explicit VertexShapes(long n_lines) {
        slot_bits = 4;
        while (slot_bits < 10 && (1l << (slot_bits + 10)) < n_lines) ++slot_bits;
        slot.resize(size_t{1} << slot_bits);
    }

    VANTOR_HOT size_t slot_index(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits));
    }

    // A line of the shape of the line before or of the shape in its slot, read by
    // read_shaped_vertex; nullptr when it has neither, and the whole-line read is to
    // fill the slot `last` then.
    VANTOR_HOT const char* read(const char* p, const VertexLineLayout& layout, Point3f& pt,
                                Point3f& normal, Color3ub& col) {
        if (const char* next = read_shaped_vertex(p, slot[last], layout, pt, normal, col))
            return next;
        return look_up(p, layout, pt, normal, col);
    }

    // A line looked up by the places of its digits: its slot chosen and its shape
    // checked in one pass over its bytes when it ends within 48 bytes, as the lines
    // of most files whose lines change shape do; through read_shaped_vertex
    // otherwise. Returns as read.
    VANTOR_HOT const char* look_up(const char* p, const VertexLineLayout& layout, Point3f& pt,
                                   Point3f& normal, Color3ub& col) {
        return look_up(p, LineScan(p), layout, pt, normal, col);
    }

    // The first 48 bytes of a line, and which of them are digits and newlines.
    struct LineScan {
#if defined(__SSE2__)
        __m128i x[3], above_zero[3], digit[3];
#endif
        uint64_t digits = 0, newlines = 0;
        LineScan() = default;
        VANTOR_HOT explicit LineScan(const char* p) {
#if defined(__SSE2__)
            const __m128i kZero = _mm_set1_epi8('0'), kNine = _mm_set1_epi8(9),
                          kNewline = _mm_set1_epi8('\n');
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) {
                x[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
                above_zero[c] = _mm_sub_epi8(x[c], kZero);
                digit[c] = _mm_cmpeq_epi8(_mm_min_epu8(above_zero[c], kNine), above_zero[c]);
                digits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digit[c])))
                          << (16 * c);
                newlines |= static_cast<uint64_t>(static_cast<unsigned>(
                                _mm_movemask_epi8(_mm_cmpeq_epi8(x[c], kNewline))))
                            << (16 * c);
            }
#else
            (void)p;
#endif
        }
    };

    // As look_up, from the line's scan.
    VANTOR_HOT const char* look_up(const char* p, const LineScan& line,
                                   const VertexLineLayout& layout, Point3f& pt, Point3f& normal,
                                   Color3ub& col) {
        int length;
#if defined(__SSE2__)
        if (line.newlines) {
            length = __builtin_ctzll(line.newlines);
            const size_t k = slot_index(line_key(line.digits, length));
            changes += k != last;
            last = k;
            const VertexShape& s = slot[k];
            // A line of another length, or an empty one, which no shape is.
            if (s.length != length || !length) return nullptr;
            unsigned differ = 0;
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) {
                const __m128i kinds =
                    _mm_sub_epi8(line.x[c], _mm_and_si128(line.digit[c], line.above_zero[c]));
                const __m128i match = _mm_cmpeq_epi8(
                    kinds, _mm_load_si128(reinterpret_cast<const __m128i*>(s.kinds + 16 * c)));
                differ |= ~static_cast<unsigned>(_mm_movemask_epi8(match)) & s.care[c];
            }
            if (differ || !read_shape_values(p, s, layout, pt, normal, col)) return nullptr;
            // The next line's start from the newline found here, not from the slot, so
            // that it waits for none of the slot's loads.
            return p + length + 1;
        }
#endif
        const uint64_t newlines_64 = newline_mask(p);
        length = newlines_64 ? __builtin_ctzll(newlines_64) : 64;
        const size_t k = slot_index(line_key(digit_mask(p), length));
        changes += k != last;
        last = k;
        return read_shaped_vertex(p, slot[k], layout, pt, normal, col);
    }

    // A line's key: the places of the digits in its first 64 bytes up to its newline,
    // and of its newline when that is among them.
    VANTOR_HOT static uint64_t line_key(uint64_t digits, int length) {
        if (length >= 64) return digits;
        const uint64_t newline = 1ull << length;
        return (digits & (newline - 1)) | newline;
    }

    // Chooses how to look for the next kChooseEvery lines' shapes.
    void choose() {
        look_up_first = changes > kMostChanges;
        changes = 0;
    }

    // The slot for the shape of the line that read has just refused.
    VertexShape& fresh() {
        return slot[last];
    }
};

// A real of a whole vertex line at `at`, of the line at `line`: by read_decimal,
// which leaves its digits' places in `form`, else by scan_real (no form then).
template <typename T>
VANTOR_HOT const char* read_line_real(const char* at, const char* line, T& value, DecimalForm& form,
                                      std::string& scratch) {
    if (const char* q = read_decimal(at, value, &form, line)) return q;
    form.n_digits = 0;
    return scan_real(at, value, scratch);
}

// A vertex line of the layout, its values separated by single spaces (whatever
// follows the last one used): the coordinates and normals as reals (read_decimal, or
// scan_real for the other forms), the colours as integers, the values skipped as tokens.
// Returns the start of the next line, or nullptr for a line the walk reads (other
// separators, a value missing or glued to text, a value past `limit`), and leaves
// the line's shape in `shape` (none for a line record_vertex_shape refuses).
VANTOR_HOT const char* read_vertex_line(const char* p, const char* end, const char* limit,
                                        const VertexLineLayout& layout, Point3f& pt,
                                        Point3f& normal, Color3ub& col, VertexShape& shape,
                                        std::string& scratch) {
    shape.length = 0;  // its forms are rewritten below
    bool shapeable = true;
    uint32_t channel[3];
    float* const real[6] = {&pt.x, &pt.y, &pt.z, &normal.x, &normal.y, &normal.z};
    const char* q = p;
    for (int j = 0; j < layout.n_values; ++j) {
        if (j && *q++ != ' ') return nullptr;
        // The word reads below look at most a token's reach past the value's start.
        if (q >= limit) return nullptr;
        // By role: coordinates 0 to 2, colours 3 to 5, normals 6 to 8; negative for a
        // value skipped. A real's index: coordinates 0 to 2, normals 3 to 5.
        const int k = layout.role[j] - COORD_X, r = k < 3 ? k : k - 3;
        const char* const at = q;
        switch (layout.value[j]) {
            case LINE_SKIP:
                if (!(q = skip_short_token(at))) q = skip_token(at);
                break;
            case LINE_FLOAT:
                q = read_line_real(at, p, *real[r], shape.coord[r], scratch);
                break;
            case LINE_DOUBLE: {
                double d = 0;
                q = read_line_real(at, p, d, shape.coord[r], scratch);
                *real[r] = static_cast<float>(d);
                break;
            }
            case LINE_INTEGER:
                if ((q = read_short_integer(at, channel[k - 3]))) {
                    shape.start[k - 3] = static_cast<int>(at - p);
                    shape.n_digits[k - 3] = static_cast<int>(q - at);
                } else {
                    long v;
                    q = scan_long(at, v);
                    channel[k - 3] = static_cast<uint32_t>(v);  // the low 8 bits are kept
                    shapeable = false;
                }
                break;
        }
        if (!q) return nullptr;
    }
    // A real ends at a blank or the line's end; what follows an integer is not read.
    if (layout.value[layout.n_values - 1] != LINE_INTEGER && !ends_real(*q)) return nullptr;
    if (layout.colors)  // the low 8 bits, as for every integer colour
        col =
            Color3ub{static_cast<unsigned char>(channel[0]), static_cast<unsigned char>(channel[1]),
                     static_cast<unsigned char>(channel[2])};
    const char* const next = next_line(q, end, limit);
    record_vertex_shape(p, next, shapeable, layout.n_reals, shape);
    return next;
}

std::string what_for(const PlyProperty& prop) {
    return (prop.is_list ? "a list count for " : "a value for ") + shown(prop.name);
}

// Corners of the face being read: polygons up to kSmallPolygon corners on the stack.
const size_t kSmallPolygon = 16;

// An ASCII body being read: the line it is at, and the bounds its scans keep to.
struct AsciiBody {
    const char* p;  // start of the next line
    const char* const end;
    long line;  // number of the line at p
    PlyTarget& out;
    const size_t n_vertex;
    std::string scratch;
    uint32_t small_corners[kSmallPolygon];
    std::vector<uint32_t> corners;
    // The scans stop at a newline (or a NUL) without checking a bound, so every
    // line they read ends with one: the lines up to the last newline in place,
    // a last line without newline from a copy that is given one.
    const char* tail;
    std::string tail_copy;
    // Tokens in place that start before this read 8-byte words.
    const char* fast_limit;
    // Lines in place that start before this may be read whole.
    const char* line_limit;

    AsciiBody(const char* data, size_t size, const PlyHeader& h, PlyTarget& target)
        : p(data + h.body),
          end(data + size),
          line(h.body_line),
          out(target),
          n_vertex(target.n_vertex) {
        const char* const last_newline = static_cast<const char*>(memrchr(p, '\n', end - p));
        tail = last_newline ? last_newline + 1 : p;
        fast_limit = static_cast<ptrdiff_t>(size - h.body) > kTokenReach ? end - kTokenReach : p;
        line_limit = static_cast<ptrdiff_t>(size - h.body) > kLineReach
                         ? std::min(tail, end - kLineReach)
                         : p;
    }

    // Refuses a line that ends, or holds something else, where a value of prop is due at q.
    bool short_line(const char* kind, const PlyProperty& prop, const char* q) {
        return fail(out.error,
                    at_line(line, std::string(kind) + " line: expected " + what_for(prop) +
                                      ", found " + shown_from(skip_blanks(q))));
    }

    // The usual triangle lines from p, as many as come in a row, up to `left` of
    // them: appended to the faces, p and line past them. Returns how many were read.
    long read_plain_triangles(long left, TriangleShape& shape) {
        const char* q = p;
        const char* next;
        long n = 0;
        while (n < left && q < line_limit && out.faces.size() < out.faces.capacity() &&
               ((next = read_shaped_triangle(q, shape, n_vertex, out.faces)) ||
                (next = read_triangle_line(q, end, fast_limit, n_vertex, out.faces, shape)))) {
            q = next;
            ++n;
        }
        p = q;
        line += n;
        return n;
    }

    // The usual vertex lines from p, as many as come in a row, into vertices i up
    // to `count`: p and line past them. Returns how many were read.
    long read_plain_vertices(long i, long count, VertexShapes& shapes,
                             const VertexLineLayout& layout) {
        const long first = i;
        // In runs of lines between choices of how to look for a line's shape.
        bool more = true;
        while (more && i < count) {
            const long stop = std::min(count, i + VertexShapes::kChooseEvery);
            more = shapes.look_up_first ? read_vertex_run<true>(i, stop, shapes, layout)
                                        : read_vertex_run<false>(i, stop, shapes, layout);
            shapes.choose();
        }
        line += i - first;
        return i - first;
    }

    // Vertex lines from p into vertices i up to `stop`, p and i past them, looking
    // their shapes up first (kLookUpFirst) or trying the line before's first. False
    // when a line is left to the walk or the lines come near the end of the data.
    template <bool kLookUpFirst>
    bool read_vertex_run(long& i, long stop, VertexShapes& shapes, const VertexLineLayout& layout) {
        const char* q = p;
        Point3f pt, normal;
        Color3ub col = out.fill_color;
        // Looking up: the next line is scanned before this one is read, so that its
        // lookup does not wait for the reads of this one.
        VertexShapes::LineScan line, next_line_scan;
        if (kLookUpFirst && q < line_limit) line = VertexShapes::LineScan(q);
        for (; i < stop && q < line_limit; ++i) {
            const char* after = nullptr;
            if (kLookUpFirst) {
                after = line.newlines ? q + __builtin_ctzll(line.newlines) + 1 : nullptr;
                if (after && after < line_limit) next_line_scan = VertexShapes::LineScan(after);
            }
            const char* next = kLookUpFirst ? shapes.look_up(q, line, layout, pt, normal, col)
                                            : shapes.read(q, layout, pt, normal, col);
            // Else its shape goes to its slot (none when the walk is to read the line).
            if (!next && !(next = read_vertex_line(q, end, fast_limit, layout, pt, normal, col,
                                                   shapes.fresh(), scratch)))
                break;
            store_vertex(i, pt, normal, col);
            if (kLookUpFirst && next < line_limit)
                line = next == after ? next_line_scan : VertexShapes::LineScan(next);
            q = next;
        }
        p = q;
        return i == stop;
    }

    void store_vertex(long i, const Point3f& pt, const Point3f& normal, const Color3ub& col) {
        out.points[i] = pt;
        out.colors[i] = col;
        if (out.normals) (*out.normals)[i] = normal;
    }

    // Vertex i from its line at q, property by property (`limit` as for the fast scans).
    bool read_vertex_values(const char*& q, const char* limit, const PlyElement& e,
                            const MeshLayout& m, long i) {
        Point3f pt{0, 0, 0}, normal{0, 0, 0};
        Color3ub col = out.fill_color;
        for (int j = 0; j < m.vertex_needed; ++j) {
            const PlyProperty& prop = e.props[j];
            const char* next = m.vertex_roles[j] == SKIP
                                   ? skip_value(q, prop, limit)
                                   : scan_vertex_value(q, m.vertex_roles[j], prop.type, pt, col,
                                                       normal, out.offset, scratch, limit);
            if (!next) return short_line("vertex", prop, q);
            q = next;
        }
        out.points[i] = pt;
        out.colors[i] = col;
        if (out.normals) (*out.normals)[i] = normal;
        return true;
    }

    // The corner indices of a polygon of `declared` corners at q, appended as a fan;
    // `remaining` faces are still to come.
    bool read_polygon(const char*& q, const char* limit, long declared, size_t remaining) {
        // The fan runs over the indices the line holds, up to the declared count.
        size_t held = 0;
        long index;
        const char* next;
        const char* const first_index = q;
        while (static_cast<long>(held) < declared && (next = scan_long_fast(q, index, limit))) {
            if (held < kSmallPolygon)
                small_corners[held] = static_cast<uint32_t>(index);
            else {
                if (held == kSmallPolygon)
                    corners.assign(small_corners, small_corners + kSmallPolygon);
                corners.push_back(static_cast<uint32_t>(index));
            }
            ++held;
            q = next;
        }
        if (held < 3)
            return fail(out.error, at_line(line, "face line: declares " + std::to_string(declared) +
                                                     " corners but holds " + std::to_string(held) +
                                                     " indices, expected at least 3"));
        uint32_t bad;
        if (!add_fan(held <= kSmallPolygon ? small_corners : corners.data(), held, n_vertex,
                     out.faces, remaining, bad, out.polygons))
            return fail(out.error,
                        at_line(line, index_error(index_held(first_index, bad, limit), n_vertex)));
        return true;
    }

    // The two corner indices of a face of two corners at q (its list `prop`), appended
    // as an edge after they are checked against the vertex count.
    bool read_face_edge(const char*& q, const char* limit, const PlyProperty& prop) {
        long ends[2];
        const char* first = scan_long_fast(q, ends[0], limit);
        const char* second = first ? scan_long_fast(first, ends[1], limit) : nullptr;
        if (!second) return short_line("face", prop, q);
        for (long end : ends)
            if (end < 0 || static_cast<unsigned long>(end) >= n_vertex)
                return fail(out.error, at_line(line, index_error(end, n_vertex)));
        out.edges->push_back(Edge{static_cast<uint32_t>(ends[0]), static_cast<uint32_t>(ends[1])});
        q = second;
        return true;
    }

    // Face i from its line at q, property by property: its polygon appended as a fan,
    // and its colour given to each of its triangles when the faces have colours.
    bool read_face_values(const char*& q, const char* limit, const PlyElement& e,
                          const MeshLayout& m, long i) {
        Color3ub color = out.fill_color;
        Point3f unused_pt, unused_normal;
        for (int j = 0; j < m.face_needed; ++j) {
            const PlyProperty& prop = e.props[j];
            const Role role = m.face_roles[j];
            if (role != INDICES) {
                const char* next = role == SKIP
                                       ? skip_value(q, prop, limit)
                                       : scan_vertex_value(q, role, prop.type, unused_pt, color,
                                                           unused_normal, nullptr, scratch, limit);
                if (!next) return short_line("face", prop, q);
                q = next;
                continue;
            }
            long declared;
            const char* next = scan_long_fast(q, declared, limit);
            if (!next) return short_line("face", prop, q);
            q = next;
            if (declared < 0)
                return fail(out.error, at_line(line, "face line: negative corner count " +
                                                         std::to_string(declared)));
            // A face of two corners is a line, as some writers store edges: an edge for
            // drawing, when edges are read. A point, or a line otherwise: no triangle.
            if (declared == 2 && out.edges) {
                if (!read_face_edge(q, limit, prop)) return false;
                continue;
            }
            if (declared < 3) break;
            if (!read_polygon(q, limit, declared, static_cast<size_t>(e.count - i - 1)))
                return false;
        }
        if (out.face_colors) out.face_colors->resize(out.faces.size(), color);
        return true;
    }

    // Edge i from its line at q: its two ends, checked against the vertex count.
    bool read_edge_values(const char*& q, const char* limit, const PlyElement& e,
                          const MeshLayout& m) {
        long ends[2] = {0, 0};
        for (int j = 0; j < m.edge_needed; ++j) {
            const PlyProperty& prop = e.props[j];
            const Role role = m.edge_roles[j];
            const char* next = role == SKIP ? skip_value(q, prop, limit)
                                            : scan_long_fast(q, ends[role - VERTEX1], limit);
            if (!next) return short_line("edge", prop, q);
            q = next;
        }
        for (long end : ends)
            if (end < 0 || static_cast<unsigned long>(end) >= n_vertex)
                return fail(out.error, at_line(line, "edge line: vertex " + std::to_string(end) +
                                                         " is out of range, the mesh has " +
                                                         std::to_string(n_vertex) + " vertices"));
        out.edges->push_back(Edge{static_cast<uint32_t>(ends[0]), static_cast<uint32_t>(ends[1])});
        return true;
    }

    // Record i of element e (the ei-th of the header) from the line at p by the walk,
    // and p moved to the next line. Kept out of read_element's loop, so that the
    // general path does not take the registers of the whole-line tiers inlined there.
    __attribute__((noinline)) bool walk_line(const PlyElement& e, int ei, const MeshLayout& m,
                                             long i) {
        const char* q = p;
        const char* limit = fast_limit;
        if (p >= tail) {
            tail_copy.assign(p, end);
            tail_copy += '\n';
            q = tail_copy.c_str();
            limit = q;  // no fast scans in the copy
        }
        if (ei == m.vertex && !read_vertex_values(q, limit, e, m, i)) return false;
        if (ei == m.face && !read_face_values(q, limit, e, m, i)) return false;
        if (ei == m.edge && out.edges && !read_edge_values(q, limit, e, m)) return false;
        // The rest of the line is not read.
        p = p >= tail ? end : next_line(q, end, limit);
        return true;
    }

    // The lines of element e (the ei-th of the header), one record each.
    bool read_element(const PlyElement& e, int ei, const MeshLayout& m) {
        const bool is_vertex = ei == m.vertex;
        const bool is_face = ei == m.face;
        const bool is_edge = ei == m.edge && out.edges;
        if (e.props.empty()) return true;  // records without values take no lines
        const std::string shown_name = shown(e.name);
        const char* kind = is_vertex ? "vertex" : is_face ? "face" : shown_name.c_str();
        if (is_edge) out.edges->reserve(e.count);
        // The usual layouts, whose lines are read whole first: faces whose first
        // property is the corner list, and vertices whose properties up to the last
        // one used are scalars that vertex_line_layout takes.
        const bool plain_faces = is_face && m.face_needed == 1 && m.face_roles[0] == INDICES;
        TriangleShape triangle_shape;
        const VertexLineLayout line_layout =
            is_vertex ? vertex_line_layout(e, m) : VertexLineLayout{};
        const bool plain_vertices = line_layout.n_values > 0 && !out.offset;
        VertexShapes vertex_shapes(plain_vertices ? e.count : 0);
        for (long i = 0; i < e.count; ++i, ++line) {
            // The usual lines, as many as come in a row.
            if (plain_faces) i += read_plain_triangles(e.count - i, triangle_shape);
            if (plain_vertices) i += read_plain_vertices(i, e.count, vertex_shapes, line_layout);
            if (i == e.count) break;

            if (p >= end)
                return fail(out.error,
                            at_line(line, "file ends after " + std::to_string(i) + " of " +
                                              std::to_string(e.count) + " " + kind + " lines"));
            if (!walk_line(e, ei, m, i)) return false;
        }
        return true;
    }
};

// Reads the body's elements in the header's order with `body`, an AsciiBody or a BinaryBody.
// The box of the positions, when asked for, starts as soon as they are read, unless
// nothing comes after them to read meanwhile.
template <class Body>
bool read_elements(Body&& body, const PlyHeader& h, const MeshLayout& m, PlyTarget& out) {
    for (size_t ei = 0; ei < h.elements.size(); ++ei) {
        if (!body.read_element(h.elements[ei], static_cast<int>(ei), m)) return false;
        if (out.box && static_cast<int>(ei) == m.vertex && ei + 1 < h.elements.size())
            out.box->start(out.points);
    }
    return true;
}

bool parse_ascii_body(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                      PlyTarget& out) {
    return read_elements(AsciiBody(data, size, h, out), h, m, out);
}

// ----- Binary body ----------------------------------------------------------

// One scalar of type t at p, in the file's byte order (`swap`: not the machine's).
inline double load_scalar(const unsigned char* p, PlyType t, bool swap) {
    if (t == T_UINT8) return *p;
    unsigned char b[8];
    const size_t n = type_size(t);
    for (size_t i = 0; i < n; ++i) b[i] = p[swap ? n - 1 - i : i];
    switch (t) {
        case T_INT8:
            return static_cast<int8_t>(b[0]);
#define VANTOR_LOAD(T)           \
    {                            \
        T v;                     \
        memcpy(&v, b, sizeof v); \
        return v;                \
    }
        case T_INT16:
            VANTOR_LOAD(int16_t)
        case T_UINT16:
            VANTOR_LOAD(uint16_t)
        case T_INT32:
            VANTOR_LOAD(int32_t)
        case T_UINT32:
            VANTOR_LOAD(uint32_t)
        case T_FLOAT32:
            VANTOR_LOAD(float)
        case T_FLOAT64:
            VANTOR_LOAD(double)
#undef VANTOR_LOAD
        default:  // T_UINT8, read before the copy
            break;
    }
    return 0;
}

// The values of one vertex, or the colour of one face, as a record is decoded.
struct VertexValues {
    Point3f pt{0, 0, 0};
    Color3ub col;
    Point3f normal{0, 0, 0};
};

// Decodes one vertex value read as a double into the store, a coordinate relative
// to `offset` when it is given.
inline void store_vertex_value(Role role, PlyType type, double v, VertexValues& r,
                               const double* offset) {
    Point3f& pt = r.pt;
    Color3ub& col = r.col;
    if (offset && role >= COORD_X && role <= COORD_Z) v -= offset[role - COORD_X];
    switch (role) {
        case COORD_X:
            pt.x = static_cast<float>(v);
            break;
        case COORD_Y:
            pt.y = static_cast<float>(v);
            break;
        case COORD_Z:
            pt.z = static_cast<float>(v);
            break;
        case NORMAL_X:
            r.normal.x = static_cast<float>(v);
            break;
        case NORMAL_Y:
            r.normal.y = static_cast<float>(v);
            break;
        case NORMAL_Z:
            r.normal.z = static_cast<float>(v);
            break;
        case COLOR_R:
        case COLOR_G:
        case COLOR_B: {
            unsigned char byte = is_float_type(type)
                                     ? unit_to_byte(v)
                                     : static_cast<unsigned char>(static_cast<int64_t>(v));
            (role == COLOR_R ? col.r : role == COLOR_G ? col.g : col.b) = byte;
            break;
        }
        default:
            break;
    }
}

// Reads the vertex element when its records have one fixed size, so that every
// property sits at the same offset in each record. The caller has checked that
// all records are there.
void read_fixed_vertices(const unsigned char* p, const PlyElement& e, const MeshLayout& m,
                         bool swap, PlyTarget& out) {
    size_t offset[ROLE_COUNT] = {};  // by role: where the value sits in a record
    PlyType type[ROLE_COUNT] = {};
    Role used[ROLE_COUNT];  // the roles the records hold, in record order
    int n_used = 0;
    size_t record = 0;
    for (size_t j = 0; j < e.props.size(); ++j) {
        const Role role = m.vertex_roles[j];
        offset[role] = record;
        type[role] = e.props[j].type;
        if (role != SKIP) used[n_used++] = role;
        record += type_size(e.props[j].type);
    }
    // The usual layout, float coordinates and byte colours in the machine's byte
    // order, is copied field by field without conversion.
    const bool float_coords = !swap && type[COORD_X] == T_FLOAT32 && type[COORD_Y] == T_FLOAT32 &&
                              type[COORD_Z] == T_FLOAT32;
    const bool byte_colors = m.has_color && type_size(type[COLOR_R]) == 1 &&
                             type_size(type[COLOR_G]) == 1 && type_size(type[COLOR_B]) == 1;
    if (float_coords && (byte_colors || !m.has_color) && !m.has_normals && !out.offset) {
        for (long i = 0; i < e.count; ++i, p += record) {
            Point3f& pt = out.points[i];
            memcpy(&pt.x, p + offset[COORD_X], 4);
            memcpy(&pt.y, p + offset[COORD_Y], 4);
            memcpy(&pt.z, p + offset[COORD_Z], 4);
            if (byte_colors)
                out.colors[i] =
                    Color3ub{p[offset[COLOR_R]], p[offset[COLOR_G]], p[offset[COLOR_B]]};
        }
        return;
    }
    for (long i = 0; i < e.count; ++i, p += record) {
        VertexValues v;
        v.col = out.fill_color;
        for (int k = 0; k < n_used; ++k) {
            const Role r = used[k];
            store_vertex_value(r, type[r], load_scalar(p + offset[r], type[r], swap), v,
                               out.offset);
        }
        out.points[i] = v.pt;
        out.colors[i] = v.col;
        if (out.normals) (*out.normals)[i] = v.normal;
    }
}

// The usual triangle at p, three 32-bit indices in the machine's byte order, appended
// when every index is below n_vertex and the faces have room; false (nothing
// appended) otherwise.
VANTOR_HOT bool take_triangle(const unsigned char* p, size_t n_vertex, std::vector<Face>& faces) {
    Face t;
    memcpy(&t, p, sizeof t);
    if (!(t.a < n_vertex && t.b < n_vertex && t.c < n_vertex) || faces.size() == faces.capacity())
        return false;
    faces.push_back(t);
    return true;
}

// Whether this machine stores the high byte of a number first.
bool host_is_big_endian() {
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 0;
}

// A binary body being read: the next record, and the byte order of its values.
struct BinaryBody {
    const unsigned char* p;  // start of the next record
    const unsigned char* const end;
    const bool swap;  // the file's byte order is not the machine's
    PlyTarget& out;
    const size_t n_vertex;
    std::vector<uint32_t> corners;
    // The element being read, and its name in messages.
    const PlyElement* element = nullptr;
    bool is_vertex = false, is_face = false, is_edge = false;
    std::string kind;

    BinaryBody(const char* data, size_t size, const PlyHeader& h, PlyTarget& target)
        : p(reinterpret_cast<const unsigned char*>(data) + h.body),
          end(reinterpret_cast<const unsigned char*>(data) + size),
          swap((h.format == PLY_BINARY_BE) != host_is_big_endian()),
          out(target),
          n_vertex(target.n_vertex) {}

    // Refuses the element: the body ends after `complete` of its records.
    bool truncated(size_t complete) {
        return fail(out.error, "binary body ends after " + std::to_string(complete) + " of " +
                                   std::to_string(element->count) + " " + kind + " records");
    }
    // Refuses record i of the element, for the reason `what`.
    bool record_error(long i, const std::string& what) {
        return fail(out.error, kind + " record " + std::to_string(i + 1) + ": " + what);
    }

    // Records of one fixed size: checked all at once, then read (the vertices) or skipped.
    bool read_fixed_records(const MeshLayout& m) {
        const size_t record = element->min_binary_size();
        const size_t left = static_cast<size_t>(end - p);
        if (record && left / record < static_cast<size_t>(element->count))
            return truncated(left / record);
        if (is_vertex) read_fixed_vertices(p, *element, m, swap, out);
        if (is_edge)
            for (long i = 0; i < element->count; ++i)
                if (!read_edge(p + i * record, m, i)) return false;
        p += record * element->count;
        return true;
    }

    // The usual face records, a byte count and 32-bit indices in the machine's byte
    // order, read a triangle at a time while the triangles come. Returns how many.
    long read_plain_triangles() {
        const size_t kTriangleRecord = 13;  // count byte and three indices
        const long run = static_cast<long>(std::min(
            static_cast<size_t>(element->count), static_cast<size_t>(end - p) / kTriangleRecord));
        const unsigned char* q = p;
        long i = 0;
        while (i < run && q[0] == 3 && take_triangle(q + 1, n_vertex, out.faces)) {
            ++i;
            q += kTriangleRecord;
        }
        p = q;
        return i;
    }

    // The polygon of `count` corners of type t at p (which stays there), appended as
    // a fan; `remaining` faces are still to come.
    bool add_polygon(int64_t count, PlyType t, size_t remaining, uint32_t& bad) {
        const size_t item = type_size(t);
        if (count == 3 && item == 4 && !swap && take_triangle(p, n_vertex, out.faces)) return true;
        corners.resize(count);
        for (int64_t k = 0; k < count; ++k)
            corners[k] =
                static_cast<uint32_t>(static_cast<int64_t>(load_scalar(p + k * item, t, swap)));
        return add_fan(corners.data(), count, n_vertex, out.faces, remaining, bad, out.polygons);
    }

    // The value the file holds for the first of the `count` corners of type t at p
    // whose 32-bit value is `stored` (the corner add_fan refused): int8 -2, not 4294967294.
    int64_t held_corner(int64_t count, PlyType t, uint32_t stored) const {
        const size_t item = type_size(t);
        for (int64_t k = 0; k < count; ++k) {
            const auto held = static_cast<int64_t>(load_scalar(p + k * item, t, swap));
            if (static_cast<uint32_t>(held) == stored) return held;
        }
        return stored;
    }

    // A list property of record i: its count, then its items, the face corners taken.
    bool read_list(const PlyProperty& prop, Role role, long i) {
        const size_t count_size = type_size(prop.count_type);
        if (static_cast<size_t>(end - p) < count_size) return truncated(i);
        const int64_t count = static_cast<int64_t>(load_scalar(p, prop.count_type, swap));
        p += count_size;
        if (count < 0) return record_error(i, "negative list count " + std::to_string(count));
        const size_t item = type_size(prop.type);
        if (static_cast<uint64_t>(count) > static_cast<size_t>(end - p) / item)
            return record_error(
                i, "list count " + std::to_string(count) + " runs past the end of the file");
        uint32_t bad;
        // A face of two corners is a line: an edge for drawing, when edges are read.
        if (is_face && role == INDICES && count == 2 && out.edges) {
            int64_t ends[2];
            for (int k = 0; k < 2; ++k) {
                ends[k] = static_cast<int64_t>(load_scalar(p + k * item, prop.type, swap));
                if (ends[k] < 0 || static_cast<uint64_t>(ends[k]) >= n_vertex)
                    return record_error(i, index_error(ends[k], n_vertex));
            }
            out.edges->push_back(
                Edge{static_cast<uint32_t>(ends[0]), static_cast<uint32_t>(ends[1])});
        }
        if (is_face && role == INDICES && count >= 3 &&
            !add_polygon(count, prop.type, static_cast<size_t>(element->count - i - 1), bad))
            return record_error(i, index_error(held_corner(count, prop.type, bad), n_vertex));
        p += count * item;
        return true;
    }

    // The edge record i at q (of a fixed size): its two ends, checked.
    bool read_edge(const unsigned char* q, const MeshLayout& m, long i) {
        int64_t ends[2] = {0, 0};
        for (size_t j = 0; j < element->props.size(); ++j) {
            const PlyType t = element->props[j].type;
            if (m.edge_roles[j] != SKIP)
                ends[m.edge_roles[j] - VERTEX1] = static_cast<int64_t>(load_scalar(q, t, swap));
            q += type_size(t);
        }
        for (int64_t v : ends)
            if (v < 0 || static_cast<uint64_t>(v) >= n_vertex)
                return record_error(i, "edge vertex " + std::to_string(v) +
                                           " is out of range, the mesh has " +
                                           std::to_string(n_vertex) + " vertices");
        out.edges->push_back(Edge{static_cast<uint32_t>(ends[0]), static_cast<uint32_t>(ends[1])});
        return true;
    }

    // Record i of an element with lists, walked property by property; a face's colour
    // given to each of its triangles when the faces have colours.
    bool read_list_record(const MeshLayout& m, long i) {
        VertexValues v;
        v.col = out.fill_color;
        const bool face_colors = is_face && out.face_colors;
        for (size_t j = 0; j < element->props.size(); ++j) {
            const PlyProperty& prop = element->props[j];
            if (prop.is_list) {
                if (!read_list(prop, is_face ? m.face_roles[j] : SKIP, i)) return false;
                continue;
            }
            const size_t n = type_size(prop.type);
            if (static_cast<size_t>(end - p) < n) return truncated(i);
            if (is_vertex && m.vertex_roles[j] != SKIP)
                store_vertex_value(m.vertex_roles[j], prop.type, load_scalar(p, prop.type, swap), v,
                                   out.offset);
            if (face_colors && m.face_roles[j] != SKIP)
                store_vertex_value(m.face_roles[j], prop.type, load_scalar(p, prop.type, swap), v,
                                   nullptr);
            p += n;
        }
        if (is_vertex) {
            out.points[i] = v.pt;
            out.colors[i] = v.col;
            if (out.normals) (*out.normals)[i] = v.normal;
        }
        if (face_colors) out.face_colors->resize(out.faces.size(), v.col);
        return true;
    }

    // The records of element e (the ei-th of the header).
    bool read_element(const PlyElement& e, int ei, const MeshLayout& m) {
        element = &e;
        is_vertex = ei == m.vertex;
        is_face = ei == m.face;
        is_edge = ei == m.edge && out.edges;
        kind = is_vertex ? "vertex" : is_face ? "face" : shown(e.name);
        if (is_edge)
            out.edges->reserve(
                std::min(static_cast<size_t>(e.count),
                         static_cast<size_t>(end - p) / std::max<size_t>(1, e.min_binary_size())));
        bool fixed = true;
        for (const PlyProperty& prop : e.props) fixed &= !prop.is_list;
        if (fixed) return read_fixed_records(m);
        // The usual triangles first; any other record goes on to the general walk.
        long i = 0;
        if (is_face && e.props.size() == 1 && type_size(e.props[0].count_type) == 1 &&
            type_size(e.props[0].type) == 4 && !swap)
            i = read_plain_triangles();
        for (; i < e.count; ++i)
            if (!read_list_record(m, i)) return false;
        return true;
    }
};

bool parse_binary_body(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                       PlyTarget& out) {
    return read_elements(BinaryBody(data, size, h, out), h, m, out);
}

// ----- Gaussian splats ------------------------------------------------------
//
// A vertex element with f_dc_0..2, opacity, scale_0..2 and rot_0..3 (f_rest_0.. too for
// spherical harmonics of degree 1 to 3) holds the Gaussians of a splat file. After the
// body's parse, read_splats reads those properties of every vertex once more, in any
// order, type and format, into extras.splats; a file with some but not all of them stays
// a point cloud, with the reason in extras.not_splats.

// The properties every Gaussian has, in the order of a SplatValues record.
const char* const kSplatNames[] = {"f_dc_0",  "f_dc_1",  "f_dc_2", "opacity",
                                   "scale_0", "scale_1", "scale_2", "rot_0",
                                   "rot_1",   "rot_2",   "rot_3"};
const int kSplatFixed = 11;
// The most values a Gaussian has: the fixed ones and 45 f_rest.
const int kMostSplatValues = kSplatFixed + 3 * (sh_count(kMostShDegree) - 1);

// Where a vertex element's splat values sit: per property, its place in a Gaussian's
// values (-1: not one of them).
struct SplatLayout {
    std::vector<int> slot;
    int degree = 0;
    int values = 0;
};

bool is_rest_name(const std::string& name) {
    return name.compare(0, 7, "f_rest_") == 0;
}

// The splat layout of vertex element v; false when it is none, with the reason for the
// user in `why` when v has some of the properties (empty when it has none).
bool find_splat_layout(const PlyElement& v, SplatLayout& s, std::string& why) {
    s.slot.assign(v.props.size(), -1);
    std::vector<std::string> missing;
    size_t found = 0, rest = 0;
    for (int k = 0; k < kSplatFixed; ++k) {
        const int at = v.find(kSplatNames[k]);
        if (at < 0) {
            missing.push_back(kSplatNames[k]);
            continue;
        }
        ++found;
        s.slot[at] = k;
    }
    for (const PlyProperty& prop : v.props) rest += is_rest_name(prop.name);
    if (found == 0 && rest == 0) return false;
    if (!missing.empty()) {
        why = "it has no " + joined(missing);
        return false;
    }
    s.degree = sh_degree_of_rest(rest);
    if (s.degree < 0) {
        why = "it has " + std::to_string(rest) + " f_rest properties, expected 0, 9, 24 or 45";
        return false;
    }
    for (size_t k = 0; k < rest; ++k) {
        const int at = v.find(("f_rest_" + std::to_string(k)).c_str());
        if (at < 0) {
            why = "it has no f_rest_" + std::to_string(k) + " among its " + std::to_string(rest) +
                  " f_rest properties";
            return false;
        }
        s.slot[at] = kSplatFixed + static_cast<int>(k);
    }
    for (size_t j = 0; j < v.props.size(); ++j)
        if (s.slot[j] >= 0 && v.props[j].is_list) {
            why = "its property " + shown(v.props[j].name) + " is a list";
            return false;
        }
    s.values = kSplatFixed + static_cast<int>(rest);
    return true;
}

// One Gaussian from its values (in kSplatNames' order, then f_rest), appended to `splats`;
// its point takes the colour of its f_dc term.
void add_splat_values(const float* v, Splats& splats, Color3ub& color) {
    SplatProperties p;
    p.opacity = v[3];
    for (int k = 0; k < 3; ++k) p.scale[k] = v[4 + k];
    for (int k = 0; k < 4; ++k) p.rot[k] = v[7 + k];
    add_splat(splats, p, v, v + kSplatFixed);
    color = Color3ub{unit_to_byte(0.5 + kShC0 * v[0]), unit_to_byte(0.5 + kShC0 * v[1]),
                     unit_to_byte(0.5 + kShC0 * v[2])};
}

// The splat values of the vertex records of a binary body, each of `record` bytes from p.
void read_binary_splats(const unsigned char* p, size_t record, const PlyElement& e,
                        const SplatLayout& s, bool swap, PlyTarget& out, Splats& splats) {
    std::vector<size_t> at;  // offset of each value in a record, in slot order
    std::vector<PlyType> type;
    at.resize(s.values);
    type.resize(s.values);
    for (size_t j = 0, offset = 0; j < e.props.size(); offset += type_size(e.props[j].type), ++j)
        if (s.slot[j] >= 0) at[s.slot[j]] = offset, type[s.slot[j]] = e.props[j].type;
    float v[kMostSplatValues];
    for (size_t i = 0; i < out.points.size(); ++i, p += record) {
        for (int k = 0; k < s.values; ++k)
            v[k] = static_cast<float>(load_scalar(p + at[k], type[k], swap));
        add_splat_values(v, splats, out.colors[i]);
    }
}

// The splat values of the vertex lines of an ASCII body from p; false with the line's
// number and the value missing in out.error.
bool read_ascii_splats(const char* p, const char* end, long line, const PlyElement& e,
                       const SplatLayout& s, PlyTarget& out, Splats& splats) {
    std::string scratch, last;
    float v[kMostSplatValues];
    for (size_t i = 0; i < out.points.size(); ++i, ++line) {
        // The scans stop at a newline: a last line without one is read from a copy.
        const char* newline = static_cast<const char*>(memchr(p, '\n', end - p));
        const char* q = p;
        if (!newline) {
            last.assign(p, end);
            last += '\n';
            q = last.c_str();
        }
        for (size_t j = 0; j < e.props.size(); ++j) {
            const PlyProperty& prop = e.props[j];
            const char* next = s.slot[j] >= 0
                                   ? scan_float_value(q, prop.type, v[s.slot[j]], scratch, nullptr)
                                   : skip_value(q, prop, nullptr);
            if (!next)
                return fail(out.error, at_line(line, "vertex line: expected " + what_for(prop) +
                                                         ", found " + shown_from(skip_blanks(q))));
            q = next;
        }
        add_splat_values(v, splats, out.colors[i]);
        p = newline ? newline + 1 : end;
    }
    return true;
}

// Reads the Gaussians of a splat file into extras.splats after the body's parse, or
// notes why a file with some of their properties is not one. False with out.error set
// when a value is missing from an ASCII line.
bool read_splats(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                 PlyTarget& out, MeshExtras& extras) {
    const PlyElement& v = h.elements[m.vertex];
    SplatLayout s;
    std::string& why = extras.not_splats;
    if (!find_splat_layout(v, s, why)) return true;
    // Where the vertex records start: past the records of the elements before them.
    size_t start = h.body;
    long line = h.body_line;
    const char* p = data + h.body;
    const char* const end = data + size;
    for (int ei = 0; ei < m.vertex; ++ei) {
        const PlyElement& before = h.elements[ei];
        if (h.format == PLY_ASCII) {
            for (long r = 0; r < before.count && !before.props.empty(); ++r, ++line) {
                const char* newline = static_cast<const char*>(memchr(p, '\n', end - p));
                p = newline ? newline + 1 : end;
            }
            continue;
        }
        for (const PlyProperty& prop : before.props)
            if (prop.is_list) {
                why = "its vertex element follows an element of lists";
                return true;
            }
        start += before.min_binary_size() * static_cast<size_t>(before.count);
    }
    if (h.format != PLY_ASCII)
        for (const PlyProperty& prop : v.props)
            if (prop.is_list) {
                why = "its vertex element has a list property, " + shown(prop.name);
                return true;
            }
    Splats& splats = extras.splats;
    splats = Splats();
    splats.degree = s.degree;
    const size_t n = out.points.size();
    splats.opacity.reserve(n);
    splats.covariance.reserve(n);
    splats.sh.reserve(n * 3 * sh_count(s.degree));
    // The normals of a splat file (zero, as the trainers write them) draw nothing.
    std::vector<Point3f>().swap(extras.normals);
    if (h.format == PLY_ASCII) return read_ascii_splats(p, end, line, v, s, out, splats);
    read_binary_splats(reinterpret_cast<const unsigned char*>(data) + start, v.min_binary_size(), v,
                       s, (h.format == PLY_BINARY_BE) != host_is_big_endian(), out, splats);
    return true;
}

// Parses a whole file held in memory; with `extras`, what the file holds for drawing, and
// its polygons in out.polygons.
PlyStatus parse_body(const char* data, size_t size, PlyTarget& out, MeshExtras* extras) {
    PlyHeader h;
    MeshLayout m;
    if (!parse_header(data, size, h, out.error) || !find_layout(h, m, out.error, extras) ||
        (h.format == PLY_ASCII && !check_ascii_counts(h, m, size, out.error)))
        return PLY_BAD;
    const PlyElement& vertex = h.elements[m.vertex];
    out.n_vertex = vertex.count;
    out.fill_color = m.has_color ? Color3ub{0, 0, 0} : kNoColor;
    // A binary body holds at most as many records as its bytes allow; a shorter
    // one fails before the arrays would need more.
    size_t n_points = out.n_vertex;
    size_t n_faces = m.face >= 0 ? h.elements[m.face].count : 0;
    if (h.format != PLY_ASCII) {
        n_points = std::min(n_points, (size - h.body) / vertex.min_binary_size());
        if (m.face >= 0)
            n_faces = std::min(n_faces, (size - h.body) / h.elements[m.face].min_binary_size());
    }
    out.points.reserve(n_points);
    out.colors.reserve(n_points);
    out.faces.reserve(n_faces);
    // The faces first: the parse fills the vertex arrays first, from their start.
    Prefault prefault;
    prefault.add(out.faces.data(), n_faces * sizeof(Face));
    prefault.add(out.colors.data(), n_points * sizeof(Color3ub));
    prefault.add(out.points.data(), n_points * sizeof(Point3f));
    prefault.start();
    out.points.resize(n_points, Point3f{0, 0, 0});
    out.colors.resize(n_points, out.fill_color);
    if (extras) {
        extras->vertex_colors = m.has_color;
        if (m.has_normals) {
            extras->normals.resize(n_points, Point3f{0, 0, 0});
            out.normals = &extras->normals;
        }
        if (m.has_face_color) {
            extras->face_colors.reserve(n_faces);
            out.face_colors = &extras->face_colors;
        }
        out.edges = &extras->edges;  // from an edge element, or faces of two corners
    }
    bool ok = h.format == PLY_ASCII ? parse_ascii_body(data, size, h, m, out)
                                    : parse_binary_body(data, size, h, m, out);
    if (ok && extras) ok = read_splats(data, size, h, m, out, *extras);
    return ok ? PLY_OK : PLY_BAD;
}

}  // namespace

// ----- Whole files -----------------------------------------------------------

bool could_start_ply(const char* p, size_t n) {
    const char* const end = p + n;
    while (p < end && is_blank(*p)) ++p;
    for (const char* k = "ply"; *k && p < end; ++k, ++p)
        if (*p != *k) return false;
    while (p < end && is_blank(*p)) ++p;
    return p == end || *p == '\n';
}

bool read_ply_mesh(const char* data, size_t size, MeshRead& mesh) {
    PlyTarget out{mesh.points, mesh.colors, mesh.faces, mesh.error, 0, {}};
    out.offset = mesh.offset;
    out.polygons = &mesh.polygons;  // split afresh only for drawing: the plain read keeps fans
    out.box = &mesh.box;
    return parse_body(data, size, out, &mesh.extras) == PLY_OK;
}

#undef VANTOR_HOT

// Parses the bytes into the caller's arrays; memory that runs short is reported,
// and the arrays are given back, instead of ending the process.
PlyStatus parse_ply(const char* data, size_t size, std::vector<Point3f>& points,
                    std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error) {
    points.clear();
    colors.clear();
    faces.clear();
    PlyTarget out{points, colors, faces, error, 0, {}};
    try {
        return parse_body(data, size, out, nullptr);
    } catch (const std::bad_alloc&) {
        std::vector<Point3f>().swap(points);
        std::vector<Color3ub>().swap(colors);
        std::vector<Face>().swap(faces);
        fail(error, "not enough memory for the mesh" + memory_limits_in_force());
        return PLY_BAD;
    }
}

PlyStatus read_ply(const char* filename, std::vector<Point3f>& points,
                   std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error) {
    points.clear();
    colors.clear();
    faces.clear();
    FileBytes bytes;
    const ReadStatus read = read_file_bytes(filename, bytes, error, could_start_ply);
    if (read != READ_OK) return read == READ_OPEN_FAILED ? PLY_OPEN_FAILED : PLY_BAD;
    return parse_ply(bytes.data, bytes.size, points, colors, faces, error);
}
