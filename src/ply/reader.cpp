// ply: the PLY mesh reader. Reads ASCII and binary PLY into vertex positions,
// vertex colours and triangles (and, for drawing, normals, face colours and edges),
// and reports what went wrong without printing. Needs only the C++ standard library,
// POSIX and file_bytes. This file holds the whole parse and ply.h's calls; the map of
// the reader and its parts is at the top of ply_internal.h.

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "ply.h"
#include "ply_internal.h"

using namespace ply_internal;

namespace {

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
        if (m.has_edge_color) out.edge_colors = &extras->edge_colors;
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
    out.place = mesh.place;
    out.polygons = &mesh.polygons;  // split afresh only for drawing: the plain read keeps fans
    out.box = &mesh.box;
    return parse_body(data, size, out, &mesh.extras) == PLY_OK;
}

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
