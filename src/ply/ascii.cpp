// ascii: the ASCII body of a PLY file, line by line through the tiers of the map in
// ply_internal.h (AsciiBody): lines of a shape seen before, plain lines read whole, and
// the walk, property by property, which alone reports errors.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "numbers.h"
#include "ply_internal.h"

namespace ply_internal {
namespace {

// The value a face line holds for the first of its indices from q whose 32-bit
// value is `stored` (the corner add_fan refused): -1, where the corner holds 4294967295.
long index_held(const char* q, uint32_t stored, const char* limit) {
    long v = stored;
    while ((q = scan_long_fast(q, v, limit)) && static_cast<uint32_t>(v) != stored) {
    }
    return v;
}

// ----- ASCII body -----------------------------------------------------------

// A coordinate kept where `place` says: read in double whatever its type, so that the
// digits a float would drop are kept.
inline const char* scan_placed_coord(const char* p, PlyType type, int axis, const Placement& place,
                                     float& coord, std::string& scratch, const char* limit) {
    double d = 0;
    if (is_float_type(type)) {
        p = scan_real_fast(p, d, scratch, limit);
    } else {
        long v = 0;
        p = scan_long_fast(p, v, limit);
        d = integer_as(type, v);
    }
    coord = place.place(d, axis);
    return p;
}

// Reads one value of a vertex property into the store (`limit` as for the fast scans);
// coordinates where `place` keeps them when it is given.
inline const char* scan_vertex_value(const char* p, Role role, PlyType type, Point3f& pt,
                                     Color3ub& col, Point3f& normal, const Placement* place,
                                     std::string& scratch, const char* limit) {
    if (role >= NORMAL_X && role <= NORMAL_Z) {
        float& n = role == NORMAL_X ? normal.x : role == NORMAL_Y ? normal.y : normal.z;
        return scan_float_value(p, type, n, scratch, limit);
    }
    if (role >= COORD_X && role <= COORD_Z) {
        float& coord = role == COORD_X ? pt.x : role == COORD_Y ? pt.y : pt.z;
        if (place)
            return scan_placed_coord(p, type, role - COORD_X, *place, coord, scratch, limit);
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
                                                       normal, out.place, scratch, limit);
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
        if (out.edge_colors) out.edge_colors->push_back(out.colors[ends[0]]);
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

    // Edge i from its line at q: its two ends, checked against the vertex count, and
    // its colour when the edges have colours.
    bool read_edge_values(const char*& q, const char* limit, const PlyElement& e,
                          const MeshLayout& m) {
        long ends[2] = {0, 0};
        Color3ub color = out.fill_color;
        Point3f unused_pt, unused_normal;
        for (int j = 0; j < m.edge_needed; ++j) {
            const PlyProperty& prop = e.props[j];
            const Role role = m.edge_roles[j];
            const char* next =
                role == SKIP      ? skip_value(q, prop, limit)
                : role >= VERTEX1 ? scan_long_fast(q, ends[role - VERTEX1], limit)
                                  : scan_vertex_value(q, role, prop.type, unused_pt, color,
                                                      unused_normal, nullptr, scratch, limit);
            if (!next) return short_line("edge", prop, q);
            q = next;
        }
        for (long end : ends)
            if (end < 0 || static_cast<unsigned long>(end) >= n_vertex)
                return fail(out.error, at_line(line, "edge line: vertex " + std::to_string(end) +
                                                         " is out of range, the mesh has " +
                                                         std::to_string(n_vertex) + " vertices"));
        out.edges->push_back(Edge{static_cast<uint32_t>(ends[0]), static_cast<uint32_t>(ends[1])});
        if (out.edge_colors) out.edge_colors->push_back(color);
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
        const bool plain_vertices = line_layout.n_values > 0 && !out.place;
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

}  // namespace

// Every line of the body through the tiers of the map, element by element.
bool parse_ascii_body(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                      PlyTarget& out) {
    return read_elements(AsciiBody(data, size, h, out), h, m, out);
}

}  // namespace ply_internal
