// obj: the Wavefront OBJ reader. Reads vertices (with the colour extension), normals,
// faces, lines and points into the mesh records, and the Kd colours of the materials
// beside the file as face colours; reports what went wrong without printing.
// Needs only the C++ standard library, POSIX and file_bytes.

#include "obj.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "file_bytes.h"
#include "number_scans.h"
#include "text_values.h"

// ----- Map of the reader -------------------------------------------------------
//
// parse_obj reads the text a line at a time (ObjText): each statement goes to its
// reader by its first word (kStatements), which reads the whole line into locals and
// stores nothing until it is sure of it, so a refused line leaves no trace and its
// message comes from the one place that read it. A line that ends in a backslash goes
// on in the next: such a statement is read again from a copy of its lines joined
// (its first attempt, in place, stops at the backslash). Indices name what comes
// before them in the file, counted from 1, or back from -1 for the last one.
// Normals are given to the vertices the corners name; vertices named with two
// different normals, or faces without, leave the normals to be made from the faces.

namespace {

using text_values::ends_value;
using text_values::is_blank;
using text_values::unit_to_byte;

const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// The text from p to the end of its line, trimmed, quoted for messages; "the end of
// the line" when there is none, "a NUL byte" at one.
std::string found_at(const char* p) {
    p = skip_blanks(p);
    if (*p == '\0') return "a NUL byte";
    const char* q = p;
    while (*q != '\n' && *q != '\0') ++q;
    while (q > p && is_blank(q[-1])) --q;
    return q == p ? "the end of the line" : text_values::quoted(p, q);
}

// A real from p (blanks before it skipped) to the next blank or the line's end, as
// sscanf reads it; its end, or nullptr when the text there is not one whole number.
// One that starts before `limit` may be read eight bytes at a time (the bytes up to
// number_scans::kTokenReach past it are there to read).
template <typename T>
inline __attribute__((always_inline)) const char* read_real(const char* p, T& value,
                                                            const char* limit = nullptr) {
    p = skip_blanks(p);
    const char* fast;
    if (p < limit && (fast = number_scans::read_decimal(p, value)) && ends_value(*fast)) return fast;
    if constexpr (sizeof(T) == sizeof(float)) {
        const char* end = text_values::exact_float(p, nullptr, value);
        if (end && ends_value(*end)) return end;
    }
    const char* e = p;
    while (!ends_value(*e)) ++e;
    return text_values::read_real(p, e, value) ? e : nullptr;
}

// An index: optional sign and decimal digits, saturated far beyond any count.
// Returns its end, or nullptr when no digits start at p.
const char* read_index(const char* p, int64_t& value) {
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (static_cast<unsigned>(*p - '0') > 9) return nullptr;
    const int64_t kCap = int64_t(1) << 59;  // ten times it and a digit still fit
    int64_t v = 0;
    for (unsigned d; (d = static_cast<unsigned>(*p - '0')) <= 9; ++p) v = v < kCap ? v * 10 + d : kCap;
    value = negative ? -v : v;
    return p;
}

// What an index names, for messages: the word and the plural of what it counts.
struct IndexKind {
    const char* name;    // "vertex", "texture coordinate", "normal"
    const char* counted;  // "vertices", ...
};
const IndexKind kVertexIndex = {"vertex", "vertices"};
const IndexKind kTextureIndex = {"texture coordinate", "texture coordinates"};
const IndexKind kNormalIndex = {"normal", "normals"};

// A material's name and its Kd colour.
struct Material {
    std::string name;
    Color3ub color;
};

// The file read a line at a time, and what its statements built so far.
struct ObjText {
    MeshRead& mesh;
    std::string& error;
    const Placement* place;
    std::string directory;  // of the file, for its mtllib files: "" or ending in '/'
    long line = 1;          // of the statement being read
    // Where the statements are read in place, the first byte from which a value is
    // no longer read eight bytes at a time; in a copy, the copy's start.
    const char* limit = nullptr;
    std::vector<Point3f> normals_read;  // the vn statements
    size_t n_texture = 0;               // the vt statements
    bool any_color = false;             // some vertex had r g b
    // Per vertex, 1 + the normal its corners name (0: none yet); and whether the
    // normals can stand for the faces' corners.
    std::vector<uint32_t> normal_of;
    size_t corners_with_normal = 0, corners_without = 0;
    bool normals_disagree = false;
    std::vector<Material> materials;
    bool face_colors = false;  // a usemtl has named a material of the mtllib files
    Color3ub face_color = kNoColor;
    std::vector<uint32_t> corners, corner_normals;

    explicit ObjText(MeshRead& m) : mesh(m), error(m.error), place(m.place) {}

    bool fail(const std::string& what) {
        error = "line " + std::to_string(line) + ": " + what;
        return false;
    }
    bool expected(const char* what, const char* q) {
        return fail(std::string("expected ") + what + ", found " + found_at(q));
    }
    // The end of a statement at q: nothing but blanks before the newline.
    bool at_end(const char* q) {
        q = skip_blanks(q);
        return *q == '\n' || *q == '#' || expected("the end of the line", q);
    }

    // An index from q of the kind, as a 0-based position among the `count` that come
    // before it; q moves past it.
    bool index(const char*& q, const IndexKind& kind, size_t count, uint32_t& out) {
        int64_t v;
        const char* next = read_index(q, v);
        if (!next) return expected((std::string("a ") + kind.name + " index").c_str(), q);
        const char* const written = q;  // named as the file writes it, however long
        q = next;
        const int64_t position = v > 0 ? v - 1 : static_cast<int64_t>(count) + v;
        if (v == 0 || position < 0 || position >= static_cast<int64_t>(count))
            return fail(std::string(kind.name) + " index " + std::string(written, next) +
                        " is out of range, " + std::to_string(count) + " " + kind.counted +
                        " come before it" + (v == 0 ? " (indices start at 1)" : ""));
        out = static_cast<uint32_t>(position);
        return true;
    }

    // The corners of an f, l or p statement from q into `corners` (and their normals
    // into corner_normals, UINT32_MAX where a corner has none): v, v/vt, v//vn or
    // v/vt/vn. Lines and points may not name normals.
    bool read_corners(const char* q, bool normals_allowed) {
        corners.clear();
        corner_normals.clear();
        for (q = skip_blanks(q); *q != '\n' && *q != '#'; q = skip_blanks(q)) {
            uint32_t v, unused, n = UINT32_MAX;
            if (!index(q, kVertexIndex, mesh.points.size(), v)) return false;
            if (*q == '/') {
                ++q;
                if (*q != '/' && !index(q, kTextureIndex, n_texture, unused)) return false;
                if (*q == '/') {
                    ++q;
                    if (!normals_allowed) return fail("the corners of a line or points name no normals");
                    if (!index(q, kNormalIndex, normals_read.size(), n)) return false;
                }
            }
            if (!ends_value(*q)) return expected("a blank between corners", q);
            corners.push_back(v);
            corner_normals.push_back(n);
        }
        if (corners.empty()) return expected("a vertex index", q);
        return true;
    }

    bool plain_triangle(const char* q, Face& f, uint32_t normal[3]);
    void give_normal(uint32_t v, uint32_t vn);
    bool vertex(const char* q);
    bool normal(const char* q);
    bool texture(const char* q);
    bool face(const char* q);
    bool polyline(const char* q);
    bool points(const char* q);
    bool use_material(const char* q);
    bool material_library(const char* q);
    void read_materials(const std::string& path);
};

// v x y z [w], or v x y z r g b [a]: the position (relative to the offset), and the
// colour when given.
bool ObjText::vertex(const char* q) {
    Point3f p;
    float* const coord[3] = {&p.x, &p.y, &p.z};
    const char* const kAxes[3] = {"an x coordinate", "a y coordinate", "a z coordinate"};
    for (int k = 0; k < 3; ++k) {
        const char* next;
        if (place) {
            double d;
            next = read_real(q, d, limit);
            *coord[k] = place->place(d, k);
        } else {
            next = read_real(q, *coord[k], limit);
        }
        if (!next) return expected(kAxes[k], q);
        q = next;
    }
    double more[4];
    int n_more = 0;
    // Most vertices end after z: nothing more to try to read.
    q = skip_blanks(q);
    if (*q != '\n')
        for (const char* next; n_more < 4 && (next = read_real(q, more[n_more], limit)); q = next)
            ++n_more;
    if (!at_end(q)) return false;
    if (n_more == 2)
        return fail("a vertex holds x y z, then a weight or r g b, not two more values");
    if (mesh.points.size() == UINT32_MAX) return fail("more vertices than 4294967295");
    mesh.points.push_back(p);
    if (n_more >= 3) {
        mesh.colors.push_back(
            Color3ub{unit_to_byte(more[0]), unit_to_byte(more[1]), unit_to_byte(more[2])});
        any_color = true;
    } else {
        mesh.colors.push_back(kNoColor);
    }
    return true;
}

// vn x y z
bool ObjText::normal(const char* q) {
    float n[3];
    const char* const kAxes[3] = {"a normal's x", "a normal's y", "a normal's z"};
    for (int k = 0; k < 3; ++k) {
        const char* next = read_real(q, n[k], limit);
        if (!next) return expected(kAxes[k], q);
        q = next;
    }
    if (!at_end(q)) return false;
    normals_read.push_back(Point3f{n[0], n[1], n[2]});
    return true;
}

// vt u [v [w]]: counted, for the indices that name them.
bool ObjText::texture(const char* q) {
    float t;
    const char* next = read_real(q, t, limit);
    if (!next) return expected("a texture coordinate", q);
    for (q = next; (next = read_real(q, t, limit));) q = next;
    if (!at_end(q)) return false;
    ++n_texture;
    return true;
}

// A positive index of at most `count` at q, as a 0-based position; q moves past it.
// False for anything else (signs, zero, too many digits), which index() then reads.
// Before `limit`, up to 7 digits are read eight bytes at a time.
inline __attribute__((always_inline)) bool plain_index(const char*& q, size_t count,
                                                       uint32_t& out, const char* limit) {
    uint64_t v = 0;
    const char* const digits = q;
    uint32_t short_value;
    const char* end;
    if (q < limit && (end = number_scans::read_short_integer(q, short_value))) {
        v = short_value;
        q = end;
    } else {
        for (unsigned d; (d = static_cast<unsigned>(*q - '0')) <= 9 && q - digits < 10; ++q)
            v = v * 10 + d;
    }
    if (q == digits || v == 0 || v > count) return false;
    out = static_cast<uint32_t>(v - 1);
    return true;
}

// The corners of "f a b c" or "f a//n b//n c//n" at q, with positive indices of what
// comes before: the usual face lines, read without the general corner forms. False
// for anything else, which read_corners then reads.
bool ObjText::plain_triangle(const char* q, Face& f, uint32_t normal[3]) {
    uint32_t* const corner[3] = {&f.a, &f.b, &f.c};
    for (int k = 0; k < 3; ++k) {
        q = skip_blanks(q);
        if (!plain_index(q, mesh.points.size(), *corner[k], limit)) return false;
        normal[k] = UINT32_MAX;
        if (q[0] == '/' && q[1] == '/' && !plain_index(q += 2, normals_read.size(), normal[k], limit))
            return false;
        if (!is_blank(*q) && *q != '\n') return false;
    }
    return *skip_blanks(q) == '\n';
}

// The normal a corner names (UINT32_MAX: none) given to its vertex v.
void ObjText::give_normal(uint32_t v, uint32_t vn) {
    if (vn == UINT32_MAX) {
        ++corners_without;
        return;
    }
    ++corners_with_normal;
    if (normal_of.size() <= v) normal_of.resize(mesh.points.size(), 0);
    uint32_t& held = normal_of[v];
    if (held != 0 && held != vn + 1) {
        const Point3f &a = normals_read[held - 1], &b = normals_read[vn];
        normals_disagree |= a.x != b.x || a.y != b.y || a.z != b.z;
    }
    held = vn + 1;
}

// f with three corners or more: a triangle, or a polygon as a fan; two corners are
// an edge, as for PLY's faces of two corners; one is a point, no triangle.
bool ObjText::face(const char* q) {
    Face plain;
    uint32_t normal[3];
    if (plain_triangle(q, plain, normal)) {
        for (int k = 0; k < 3; ++k) give_normal((&plain.a)[k], normal[k]);
        mesh.faces.push_back(plain);
        if (face_colors) mesh.extras.face_colors.push_back(face_color);
        return true;
    }
    if (!read_corners(q, true)) return false;
    const size_t n = corners.size();
    if (n == 2) {
        mesh.extras.edges.push_back(Edge{corners[0], corners[1]});
        return true;
    }
    if (n < 3) return true;
    for (size_t i = 0; i < n; ++i) give_normal(corners[i], corner_normals[i]);
    if (n > 3) mesh.polygons.push_back(PolygonRun{mesh.faces.size(), n});
    for (size_t i = 1; i + 1 < n; ++i) mesh.faces.push_back(Face{corners[0], corners[i], corners[i + 1]});
    if (face_colors) mesh.extras.face_colors.resize(mesh.faces.size(), face_color);
    return true;
}

// l v1 v2 ...: the edges between its vertices in turn.
bool ObjText::polyline(const char* q) {
    if (!read_corners(q, false)) return false;
    if (corners.size() < 2) return fail("a line needs at least two vertices");
    for (size_t i = 0; i + 1 < corners.size(); ++i)
        mesh.extras.edges.push_back(Edge{corners[i], corners[i + 1]});
    return true;
}

// p v1 v2 ...: points, which every vertex is drawn as already; only checked.
bool ObjText::points(const char* q) {
    return read_corners(q, false);
}

// The rest of the line from q, trimmed: a name.
std::string rest_of_line(const char* q) {
    q = skip_blanks(q);
    const char* e = q;
    while (*e != '\n' && *e != '\0') ++e;
    while (e > q && is_blank(e[-1])) --e;
    return std::string(q, e);
}

// usemtl name: the faces that follow take its Kd colour, grey where it has none.
bool ObjText::use_material(const char* q) {
    if (materials.empty()) return true;
    const std::string name = rest_of_line(q);
    face_color = kNoColor;
    for (const Material& m : materials)
        if (m.name == name) face_color = m.color;
    if (!face_colors) {
        face_colors = true;
        mesh.extras.face_colors.assign(mesh.faces.size(), kNoColor);
    }
    return true;
}

// mtllib file...: each file's materials, where it can be read.
bool ObjText::material_library(const char* q) {
    const std::string names = rest_of_line(q);
    size_t i = 0;
    while (i < names.size()) {
        while (i < names.size() && is_blank(names[i])) ++i;
        size_t j = i;
        while (j < names.size() && !is_blank(names[j])) ++j;
        if (j > i) {
            const std::string name = names.substr(i, j - i);
            read_materials(name[0] == '/' ? name : directory + name);
        }
        i = j;
    }
    return true;
}

// The newmtl and Kd lines of a material file; a file that cannot be read, or lines
// that are not understood, add nothing.
void ObjText::read_materials(const std::string& path) {
    const off_t kMostBytes = 64 << 20;  // far beyond any material file
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostBytes) return;
    FileBytes bytes;
    std::string unused;
    if (read_file_bytes(path.c_str(), bytes, unused) != READ_OK) return;
    std::string text(bytes.data, bytes.size);
    text += '\n';
    Material* current = nullptr;
    for (const char* p = text.c_str(); *p; ++p) {
        p = skip_blanks(p);
        if (strncmp(p, "newmtl", 6) == 0 && is_blank(p[6])) {
            materials.push_back(Material{rest_of_line(p + 6), kNoColor});
            current = &materials.back();
        } else if (current && p[0] == 'K' && p[1] == 'd' && is_blank(p[2])) {
            double c[3];
            const char* q = p + 2;
            int k = 0;
            for (const char* next; k < 3 && (next = read_real(q, c[k])); q = next) ++k;
            if (k == 3)
                current->color = Color3ub{unit_to_byte(c[0]), unit_to_byte(c[1]), unit_to_byte(c[2])};
        }
        p = static_cast<const char*>(memchr(p, '\n', text.c_str() + text.size() - p));
        if (!p) break;
    }
}

// The statements read, by their first word. Those of the format that describe what
// vantor does not draw (curves, surfaces, groups, smoothing, texture maps, display
// attributes) are read and ignored.
struct Statement {
    const char* word;
    bool (ObjText::*read)(const char* rest);  // null: ignored
};
const Statement kStatements[] = {
    {"v", &ObjText::vertex},      {"vn", &ObjText::normal},        {"vt", &ObjText::texture},
    {"f", &ObjText::face},        {"fo", &ObjText::face},          {"l", &ObjText::polyline},
    {"p", &ObjText::points},      {"usemtl", &ObjText::use_material},
    {"mtllib", &ObjText::material_library},
    {"o", nullptr},  {"g", nullptr},     {"s", nullptr},      {"mg", nullptr},
    {"vp", nullptr}, {"cstype", nullptr}, {"deg", nullptr},    {"bmat", nullptr},
    {"step", nullptr}, {"curv", nullptr}, {"curv2", nullptr},  {"surf", nullptr},
    {"parm", nullptr}, {"trim", nullptr}, {"hole", nullptr},   {"scrv", nullptr},
    {"sp", nullptr},  {"end", nullptr},   {"con", nullptr},    {"lod", nullptr},
    {"maplib", nullptr}, {"usemap", nullptr}, {"shadow_obj", nullptr},
    {"trace_obj", nullptr}, {"ctech", nullptr}, {"stech", nullptr}, {"bevel", nullptr},
    {"c_interp", nullptr}, {"d_interp", nullptr}, {"call", nullptr}, {"csh", nullptr},
};

// The statement whose first word starts the line at p (blanks skipped), and the text
// after that word; null for a word the format does not have.
const Statement* statement_at(const char* p, const char*& rest) {
    const char* e = p;
    while (!ends_value(*e)) ++e;
    const std::string_view word(p, e - p);
    rest = e;
    for (const Statement& s : kStatements)
        if (word == s.word) return &s;
    return nullptr;
}

// Whether the first word of the line at p is one of the format's statements; or, when
// the line may be cut short (`partial`) within that word, the start of one.
bool names_a_statement(const char* p, bool partial) {
    p = skip_blanks(p);
    const char* e = p;
    while (!ends_value(*e)) ++e;
    const std::string_view word(p, e - p);
    const bool whole = !partial || *e != '\n';
    for (const Statement& s : kStatements)
        if (whole ? word == s.word : std::string_view(s.word).substr(0, word.size()) == word)
            return true;
    return false;
}

// Whether the line at p is blank or a comment.
bool is_empty_line(const char* p) {
    p = skip_blanks(p);
    return *p == '\n' || *p == '#';
}

// One statement from p, the first of its line: read, ignored, or refused.
bool read_statement(ObjText& t, const char* p) {
    p = skip_blanks(p);
    // The usual statements first, without a lookup.
    if (p[0] == 'v' && is_blank(p[1])) return t.vertex(p + 1);
    if (p[0] == 'f' && is_blank(p[1])) return t.face(p + 1);
    if (*p == '\n' || *p == '#') return true;
    const char* rest;
    const Statement* s = statement_at(p, rest);
    if (!s) {
        if (*p == '\0') return t.fail("expected a statement, found a NUL byte");
        return t.fail("unknown statement " + text_values::quoted(p, rest) +
                      ", expected v, vn, vt, f, l, p or another of the format's");
    }
    return !s->read || (t.*s->read)(rest);
}

// Whether the line from `start` to its newline at `nl` goes on in the next: its last
// character before the newline (and a CR) is a backslash.
bool goes_on(const char* start, const char* nl) {
    const char* e = nl;
    if (e > start && e[-1] == '\r') --e;
    return e > start && e[-1] == '\\';
}

// The lines from p that a backslash joins, as one line (the backslashes made blanks)
// ending in a newline; p moves past them and `lines` counts them.
std::string joined_lines(const char*& p, const char* end, long& lines) {
    std::string s;
    lines = 0;
    for (;;) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
        if (!nl) nl = end;
        ++lines;
        const bool more = nl < end && goes_on(p, nl);
        const char* e = nl;
        if (more) {
            if (e[-1] == '\r') --e;
            --e;  // the backslash
        }
        s.append(p, e);
        s += ' ';
        p = nl < end ? nl + 1 : end;
        if (!more || p == end) break;
    }
    s += '\n';
    return s;
}

bool read_lines(ObjText& t, const char* data, size_t size) {
    const char* p = data;
    const char* const end = data + size;
    // Lines are read in place up to the last newline; a last line without one, from
    // a copy that has one, since the reads stop only at a newline or a NUL.
    const char* last_newline = size ? static_cast<const char*>(memrchr(data, '\n', size)) : nullptr;
    const char* const in_place = last_newline ? last_newline + 1 : data;
    const auto reach = static_cast<size_t>(number_scans::kTokenReach);
    const char* const fast_limit = size > reach ? end - reach : data;
    t.limit = fast_limit;
    while (p < in_place) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', in_place - p));
        const bool read = read_statement(t, p);
        if (!goes_on(p, nl) || (read && *skip_blanks(p) == '#')) {
            if (!read) return false;
            p = nl + 1;
            ++t.line;
            continue;
        }
        // A statement that goes on: a failed first attempt is read again whole; an
        // ignored one (read) only skips its lines.
        long lines;
        const std::string whole = joined_lines(p, end, lines);
        t.limit = whole.c_str();  // no eight-byte reads in the copy
        if (!read && !read_statement(t, whole.c_str())) return false;
        t.limit = fast_limit;
        t.line += lines;
    }
    if (p < end) {
        const std::string tail = std::string(p, end) + '\n';
        t.limit = tail.c_str();
        if (!read_statement(t, tail.c_str())) return false;
    }
    return true;
}

// What the statements left, made into the extras: normals where every corner named
// one and no vertex two different ones; no face colours where vertices have colours.
void finish(ObjText& t) {
    MeshRead& m = t.mesh;
    m.extras.vertex_colors = t.any_color;
    if (t.any_color) {
        m.extras.face_colors.clear();
        return;
    }
    if (t.corners_with_normal == 0 || t.corners_without != 0 || t.normals_disagree) return;
    m.extras.normals.assign(m.points.size(), Point3f{0, 0, 0});
    for (size_t v = 0; v < t.normal_of.size(); ++v)
        if (t.normal_of[v]) m.extras.normals[v] = t.normals_read[t.normal_of[v] - 1];
}

// The statements' counts a file of these bytes likely holds, to size the arrays once:
// counted in the whole of a small file, and in evenly spread samples of a big one
// (writers put all vertices first, then all faces), a tenth added for the error.
struct StatementCounts {
    size_t vertices = 0, normals = 0, faces = 0;
};

StatementCounts likely_counts(const char* data, size_t size) {
    const size_t kSamples = 64, kSampleBytes = 1 << 16;
    const bool whole = size <= kSamples * kSampleBytes;
    const size_t n = whole ? 1 : kSamples, span = whole ? size : kSampleBytes;
    StatementCounts c;
    for (size_t i = 0; i < n; ++i) {
        const char* p = data + (whole ? 0 : (size - span) / (kSamples - 1) * i);
        const char* const end = p + span;
        // A sample begins after the line it cuts (a whole file's first line counts).
        if (!whole) p = static_cast<const char*>(memchr(p, '\n', end - p));
        for (p = p ? p + !whole : end; p + 1 < end;) {
            c.vertices += p[0] == 'v' && p[1] == ' ';
            c.normals += p[0] == 'v' && p[1] == 'n';
            c.faces += p[0] == 'f' && p[1] == ' ';
            p = static_cast<const char*>(memchr(p, '\n', end - p));
            if (!p) break;
            ++p;
        }
    }
    double scale = whole ? 1 : 1.1 * size / (n * span);
    // No more statements than lines of "v 0 0 0\n" fill the file, whatever the lines
    // that merely begin like them (the parse refuses those).
    const double kShortestLine = 8, most = size / kShortestLine + 1;
    const double total = scale * (c.vertices + c.normals + c.faces);
    if (total > most) scale *= most / total;
    c.vertices = static_cast<size_t>(c.vertices * scale) + 16;
    c.normals = static_cast<size_t>(c.normals * scale);
    c.faces = static_cast<size_t>(c.faces * scale) + 16;
    return c;
}

// The UTF-8 byte order mark that some Windows tools write first.
const char kByteOrderMark[] = "\xef\xbb\xbf";

}  // namespace

bool read_obj_mesh(const char* data, size_t size, MeshRead& mesh) {
    ObjText t(mesh);
    if (mesh.path) {
        const char* slash = strrchr(mesh.path, '/');
        if (slash) t.directory.assign(mesh.path, slash + 1);
    }
    if (size >= 3 && memcmp(data, kByteOrderMark, 3) == 0) data += 3, size -= 3;
    // The arrays sized once, their fresh pages faulted in by helper threads meanwhile.
    const StatementCounts likely = likely_counts(data, size);
    mesh.points.reserve(likely.vertices);
    mesh.colors.reserve(likely.vertices);
    mesh.faces.reserve(likely.faces);
    t.normals_read.reserve(likely.normals);
    Prefault prefault;
    prefault.add(mesh.faces.data(), likely.faces * sizeof(Face));
    prefault.add(mesh.points.data(), likely.vertices * sizeof(Point3f));
    prefault.add(mesh.colors.data(), likely.vertices * sizeof(Color3ub));
    prefault.start();
    if (!read_lines(t, data, size)) return false;
    finish(t);
    return true;
}

bool could_start_obj(const char* data, size_t size) {
    if (size >= 3 && memcmp(data, kByteOrderMark, 3) == 0) data += 3, size -= 3;
    // The first line that is neither blank nor a comment, once it is there.
    const char* p = data;
    const char* const end = data + size;
    for (;;) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
        const std::string line = std::string(p, nl ? nl : end) + '\n';
        if (!is_empty_line(line.c_str())) return names_a_statement(line.c_str(), !nl);
        if (!nl) return true;
        p = nl + 1;
    }
}
