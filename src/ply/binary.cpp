// binary: the binary body of a PLY file, little- or big-endian, record by record
// (BinaryBody), with the common layouts read by loops of their own.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ply_internal.h"

namespace ply_internal {
namespace {

// ----- Binary body ----------------------------------------------------------

// The values of one vertex, or the colour of one face, as a record is decoded.
struct VertexValues {
    Point3f pt{0, 0, 0};
    Color3ub col;
    Point3f normal{0, 0, 0};
};

// Decodes one vertex value read as a double into the store, a coordinate where `place`
// keeps it when it is given.
inline void store_vertex_value(Role role, PlyType type, double v, VertexValues& r,
                               const Placement* place) {
    Point3f& pt = r.pt;
    Color3ub& col = r.col;
    if (place && role >= COORD_X && role <= COORD_Z) {
        const int axis = role - COORD_X;
        (axis == 0 ? pt.x : axis == 1 ? pt.y : pt.z) = place->place(v, axis);
        return;
    }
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

// Reads `count` records of the vertex element from vertex `first` on, when its records
// have one fixed size, so that every property sits at the same offset in each record.
// The caller has checked that the records are there. Kept out of line: inlined into
// BinaryBody's loop, its own loop takes two more instructions a vertex.
__attribute__((noinline)) void read_fixed_vertices(const unsigned char* p, size_t first,
                                                   size_t count, const PlyElement& e,
                                                   const MeshLayout& m, bool swap, PlyTarget& out) {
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
    if (float_coords && (byte_colors || !m.has_color) && !m.has_normals && !out.place) {
        for (size_t i = first; i < first + count; ++i, p += record) {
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
    for (size_t i = first; i < first + count; ++i, p += record) {
        VertexValues v;
        v.col = out.fill_color;
        for (int k = 0; k < n_used; ++k) {
            const Role r = used[k];
            store_vertex_value(r, type[r], load_scalar(p + offset[r], type[r], swap), v,
                               out.place);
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

// A binary body being read: the next record, and the byte order of its values. The
// bytes from p to end are at hand; with a source, the rest of the body comes from the
// file as they are needed (have), a chunk at a time.
struct BinaryBody {
    const unsigned char* p;  // start of the next record
    const unsigned char* end;
    BodySource* const source;
    const bool swap;  // the file's byte order is not the machine's
    PlyTarget& out;
    const size_t n_vertex;
    std::vector<uint32_t> corners;
    // The element being read, and its name in messages.
    const PlyElement* element = nullptr;
    bool is_vertex = false, is_face = false, is_edge = false;
    std::string kind;

    BinaryBody(const unsigned char* first, const unsigned char* last, BodySource* from,
               const PlyHeader& h, PlyTarget& target)
        : p(first),
          end(last),
          source(from),
          swap((h.format == PLY_BINARY_BE) != host_is_big_endian()),
          out(target),
          n_vertex(target.n_vertex) {}

    // The bytes of the body from p on, at hand or still in the file.
    size_t left() const { return static_cast<size_t>(end - p) + (source ? source->rest() : 0); }
    // Whether n bytes from p are at hand, once the source has brought them when it can.
    bool have(size_t n) {
        return static_cast<size_t>(end - p) >= n || (source && source->refill(p, end, n));
    }

    // Refuses the element: the body ends after `complete` of its records.
    bool truncated(size_t complete) {
        return fail(out.error, "binary body ends after " + std::to_string(complete) + " of " +
                                   std::to_string(element->count) + " " + kind + " records");
    }
    // Refuses record i of the element, for the reason `what`.
    bool record_error(long i, const std::string& what) {
        return fail(out.error, kind + " record " + std::to_string(i + 1) + ": " + what);
    }

    // Records of one fixed size: checked all at once, then read (the vertices, the
    // edges) or skipped, as many at a time as are at hand.
    bool read_fixed_records(const MeshLayout& m) {
        const size_t record = element->min_binary_size();
        const size_t count = static_cast<size_t>(element->count);
        if (record && left() / record < count) return truncated(left() / record);
        for (size_t i = 0; i < count;) {
            if (!have(record)) return truncated(i);
            const size_t n = record ? std::min(count - i, static_cast<size_t>(end - p) / record)
                                    : count;
            if (is_vertex) read_fixed_vertices(p, i, n, *element, m, swap, out);
            if (is_edge)
                for (size_t k = 0; k < n; ++k)
                    if (!read_edge(p + k * record, m, static_cast<long>(i + k))) return false;
            p += record * n;
            i += n;
        }
        return true;
    }

    // The usual face records, a byte count and 32-bit indices in the machine's byte
    // order, read a triangle at a time while the triangles come, as many at a time as
    // are at hand. Returns how many.
    long read_plain_triangles() {
        const size_t kTriangleRecord = 13;  // count byte and three indices
        long i = 0;
        while (i < element->count && have(kTriangleRecord)) {
            const long run = i + static_cast<long>(std::min(
                                     static_cast<size_t>(element->count - i),
                                     static_cast<size_t>(end - p) / kTriangleRecord));
            const unsigned char* q = p;
            while (i < run && q[0] == 3 && take_triangle(q + 1, n_vertex, out.faces)) {
                ++i;
                q += kTriangleRecord;
            }
            p = q;
            if (i < run) break;
        }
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
        if (!have(count_size)) return truncated(i);
        const int64_t count = static_cast<int64_t>(load_scalar(p, prop.count_type, swap));
        p += count_size;
        if (count < 0) return record_error(i, "negative list count " + std::to_string(count));
        const size_t item = type_size(prop.type);
        if (static_cast<uint64_t>(count) > left() / item || !have(count * item))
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
            if (out.edge_colors) out.edge_colors->push_back(out.colors[ends[0]]);
        }
        if (is_face && role == INDICES && count >= 3 &&
            !add_polygon(count, prop.type, static_cast<size_t>(element->count - i - 1), bad))
            return record_error(i, index_error(held_corner(count, prop.type, bad), n_vertex));
        p += count * item;
        return true;
    }

    // The edge record i at q (of a fixed size): its two ends, checked, and its colour
    // when the edges have colours.
    bool read_edge(const unsigned char* q, const MeshLayout& m, long i) {
        int64_t ends[2] = {0, 0};
        VertexValues v;
        v.col = out.fill_color;
        for (size_t j = 0; j < element->props.size(); ++j) {
            const PlyType t = element->props[j].type;
            const Role role = m.edge_roles[j];
            if (role >= VERTEX1)
                ends[role - VERTEX1] = static_cast<int64_t>(load_scalar(q, t, swap));
            else if (role != SKIP)
                store_vertex_value(role, t, load_scalar(q, t, swap), v, nullptr);
            q += type_size(t);
        }
        for (int64_t v : ends)
            if (v < 0 || static_cast<uint64_t>(v) >= n_vertex)
                return record_error(i, "edge vertex " + std::to_string(v) +
                                           " is out of range, the mesh has " +
                                           std::to_string(n_vertex) + " vertices");
        out.edges->push_back(Edge{static_cast<uint32_t>(ends[0]), static_cast<uint32_t>(ends[1])});
        if (out.edge_colors) out.edge_colors->push_back(v.col);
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
            if (!have(n)) return truncated(i);
            if (is_vertex && m.vertex_roles[j] != SKIP)
                store_vertex_value(m.vertex_roles[j], prop.type, load_scalar(p, prop.type, swap), v,
                                   out.place);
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
                         left() / std::max<size_t>(1, e.min_binary_size())));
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

}  // namespace

bool parse_binary_body(const char* data, size_t size, const PlyHeader& h, const MeshLayout& m,
                       PlyTarget& out, BodySource* source) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    BinaryBody body(bytes + h.body, bytes + size, source, h, out);
    return read_elements(body, h, m, out);
}

}  // namespace ply_internal
