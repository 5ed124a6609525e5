// ply_internal: what the PLY reader's parts share: the header's records, the roles of
// properties, the parse's target, messages, and the calls between the parts. Included by
// src/ply/*.cpp only; the reader's interface is src/ply.h.
//
// The parts, one job each:
//   reader.cpp   the whole parse (parse_body) and the interface of ply.h
//   header.cpp   the header (parse_header) and the roles of its properties (find_layout)
//   numbers.h    the number scans: what sscanf's "%d" and "%f" give, fast (ASCII only)
//   ascii.cpp    the ASCII body, in tiers (AsciiBody)
//   binary.cpp   the binary body (BinaryBody)
//   splats.cpp   the Gaussians of a splat file, read after the body (read_splats)
//
// ----- Map of the reader -------------------------------------------------------
//
// Order of the work (parse_body, in reader.cpp):
//   1. parse_header reads the header, one function per keyword, into element and
//      property descriptions (PlyHeader).
//   2. find_layout gives the properties their roles (coordinates, colours, normals,
//      corner lists, edge ends: MeshLayout); check_ascii_counts refuses counts that
//      the bytes after the header cannot hold, before anything is allocated.
//   3. The arrays are reserved, prefaulted by helper threads, and one body parser
//      fills them, element by element in the header's order: AsciiBody or BinaryBody;
//      for drawing, read_splats then reads a splat file's Gaussians.
//      A binary file on disk (read_in_chunks) is parsed as it is read instead: its
//      header from its first 64 KiB, its body by BinaryBody from a BodySource, one
//      buffer refilled a chunk at a time, with prefault helpers only where there are no
//      huge pages. What it does not read to the end (errors too) is read again whole,
//      and reported from there.
//   4. For read_mesh (read_ply_mesh), polygons of more than three corners are listed
//      as the fans they are stored as; read_mesh splits those that are not convex and
//      reads a far mesh again relative to an offset (out.place).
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

#ifndef VANTOR_PLY_INTERNAL_H
#define VANTOR_PLY_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "mesh_reader.h"
#include "ply.h"

namespace ply_internal {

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

inline size_t type_size(PlyType t) {
    return kPlyTypes[t].size;
}
inline bool is_float_type(PlyType t) {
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
    std::vector<Color3ub>* edge_colors = nullptr;  // with edges, when the edges have colours
    const Placement* place = nullptr;  // where positions are kept (mesh_reader.h), in double
    std::vector<PolygonRun>* polygons = nullptr;
    // The box of the positions, for the offset rule: gathered by a helper thread while
    // the elements after the vertices are read.
    BoxInBackground* box = nullptr;
};

inline std::string at_line(long n, const std::string& what) {
    return "line " + std::to_string(n) + ": " + what;
}

// The text with every control byte (NUL and newline among them) written as \xNN, so
// that text quoted from a file keeps the message whole, on one printable line.
inline std::string printable(const std::string& text) {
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
inline std::string shown(const std::string& text) {
    if (text.size() <= kShownBytes) return text;
    return text.substr(0, kShownBytes) + "...";
}

// The same in double quotes, "..." inside them.
inline std::string quoted(const std::string& text) {
    return "\"" + shown(text) + "\"";
}

inline bool fail(std::string& error, const std::string& what) {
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
inline std::string shown_from(const char* p) {
    const char* q = p;
    while (*q != '\n' && q - p < static_cast<long>(kShownBytes)) ++q;
    while (q > p && is_blank(q[-1])) --q;
    if (q == p) return "the end of the line";
    std::string s = "\"" + std::string(p, q) + "\"";
    if (*q != '\n' && !is_blank(*q)) s.insert(s.size() - 1, "...");
    return s;
}

// An integer of type t, as the C conversion to that type gives it: its low bytes,
// sign-extended for the signed types; a real type keeps it whole.
inline double integer_as(PlyType t, long v) {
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
    bool has_edge_color = false;  // the edge element's red green blue
};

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

// An index as the file holds it, named in the message.
inline std::string index_error(int64_t index, size_t n_vertex) {
    return "face index " + std::to_string(index) + " is out of range, the mesh has " +
           std::to_string(n_vertex) + " vertices";
}

// The words separated by blanks, for messages: only as far as a message shows them.
inline std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) {
        if (!s.empty()) s += ' ';
        s.append(w, 0, kShownBytes + 1);
        if (s.size() > kShownBytes) break;
    }
    return s;
}

inline std::string what_for(const PlyProperty& prop) {
    return (prop.is_list ? "a list count for " : "a value for ") + shown(prop.name);
}

// Whether this machine stores the high byte of a number first.
inline bool host_is_big_endian() {
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 0;
}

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

// A binary body read from a file a chunk at a time into one buffer, reused: the body
// parser keeps its window of bytes at hand in it and asks for more (refill) as it reads.
// At first the buffer holds the bytes the header was read from, `next` of them.
struct BodySource {
    FileChunks& file;
    std::unique_ptr<unsigned char[]> buffer;
    size_t capacity = 0;  // of the buffer
    size_t next = 0;      // offset in the file of the first byte not yet read
    size_t chunk = 0;     // bytes a refill reads at least
    bool failed = false;  // a read failed, or met the file's end before its size

    explicit BodySource(FileChunks& from) : file(from) {}

    // The bytes of the file not yet read.
    size_t rest() const { return file.size() - next; }
    // The window [p, end) moved to the buffer's start and followed by the rest's next
    // bytes, up to `chunk` or n bytes from p, whichever is more (the buffer grown for
    // them if it must); whether n bytes are then at hand from p.
    bool refill(const unsigned char*& p, const unsigned char*& end, size_t n);
};

// The parts' calls, in the order parse_body makes them.
bool parse_header(const char* data, size_t size, PlyHeader& h, std::string& error);
bool find_layout(const PlyHeader& h, MeshLayout& m, std::string& error, bool extras);
bool check_ascii_counts(const PlyHeader& h, const MeshLayout& m, size_t size, std::string& error);
bool parse_ascii_body(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                      PlyTarget& out);
bool parse_binary_body(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                       PlyTarget& out, BodySource* source = nullptr);
bool read_splats(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                 PlyTarget& out, MeshExtras& extras);
// Whether the vertex element has any of the splats' properties, which read_splats then
// reads from the whole file (when it has none, read_splats does nothing).
bool holds_splat_properties(const PlyElement& v);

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

}  // namespace ply_internal

#endif
