// ply: the PLY mesh reader. Reads ASCII and binary PLY into vertex positions,
// vertex colours and triangles (and, for drawing, normals, face colours and edges),
// and reports what went wrong without printing. Needs only the C++ standard library,
// POSIX and file_bytes. This file holds the whole parse and ply.h's calls; the map of
// the reader and its parts is at the top of ply_internal.h.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "ply.h"
#include "ply_internal.h"

using namespace ply_internal;

namespace {

// The arrays reserved for the header's counts, as far as a file of `size` bytes can hold
// them, on huge pages, prefaulted by `prefault`'s helpers when `helpers` says so, and the
// vertex arrays filled with their defaults; with `extras`, those of the extras the file
// fills.
void prepare_arrays(const PlyHeader& h, const MeshLayout& m, size_t size, PlyTarget& out,
                    MeshExtras* extras, Prefault& prefault, bool helpers) {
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
    prefault.add(out.faces.data(), n_faces * sizeof(Face));
    prefault.add(out.colors.data(), n_points * sizeof(Color3ub));
    prefault.add(out.points.data(), n_points * sizeof(Point3f));
    if (helpers) prefault.start();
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
}

// Parses a whole file held in memory; with `extras`, what the file holds for drawing, and
// its polygons in out.polygons.
PlyStatus parse_body(const char* data, size_t size, PlyTarget& out, MeshExtras* extras) {
    PlyHeader h;
    MeshLayout m;
    if (!parse_header(data, size, h, out.error) || !find_layout(h, m, out.error, extras) ||
        (h.format == PLY_ASCII && !check_ascii_counts(h, m, size, out.error)))
        return PLY_BAD;
    Prefault prefault;
    prepare_arrays(h, m, size, out, extras, prefault, true);
    bool ok = h.format == PLY_ASCII ? parse_ascii_body(data, size, h, m, out)
                                    : parse_binary_body(data, size, h, m, out);
    if (ok && extras) ok = read_splats(data, size, h, m, out, *extras);
    return ok ? PLY_OK : PLY_BAD;
}

// ----- Files a chunk at a time ------------------------------------------------
//
// A binary file on disk needs no copy of its own in memory: its header is read from its
// first bytes, and its body from a buffer of kChunkBytes that the body parser refills
// as it goes. Only files that read so to the end take this way, and only when they hold
// nothing that needs the whole file (the splats' properties): anything else (an ASCII
// file, a header longer than the first bytes, an error in the file, memory that runs
// short) is read again whole, so that every error comes out as the whole read gives it.
// A file that changes size meanwhile is refused, as the whole read refuses it.

// The bytes the header is looked for in; a longer header is read with the whole file.
const size_t kHeaderBytes = 1 << 16;
// The bytes a refill reads: enough to make the reads' own cost small, few enough to stay
// in the cache while they are parsed.
const size_t kChunkBytes = 256 << 10;
size_t g_chunk_bytes = kChunkBytes, g_header_bytes = kHeaderBytes;

// The file at `path` read into `out` a chunk at a time: CHUNKED_OK, CHUNKED_CHANGED
// (the reason in out.error), or CHUNKED_NOT_TAKEN, the arrays then holding anything.
ChunkedRead read_in_chunks(const char* path, PlyTarget& out, MeshExtras* extras) {
    FileChunks file;
    if (!file.open(path)) return CHUNKED_NOT_TAKEN;
    BodySource source{file};
    source.chunk = g_chunk_bytes;
    const size_t first = std::min(file.size(), g_header_bytes);
    source.capacity = std::max(first, source.chunk);
    source.buffer.reset(new unsigned char[source.capacity]);
    const char* const data = reinterpret_cast<const char*>(source.buffer.get());
    PlyHeader h;
    MeshLayout m;
    std::string error;  // the whole read says what is wrong
    bool ok = file.read(0, source.buffer.get(), first);
    // A header that ends where the bytes end may have been cut there.
    ok = ok && parse_header(data, first, h, error) && h.format != PLY_ASCII &&
         (h.body < first || first == file.size()) && find_layout(h, m, error, extras) &&
         !(extras && holds_splat_properties(h.elements[m.vertex]));
    if (ok) {
        source.next = first;
        // Huge pages, and the prefault helpers only where the system grants none: beside a
        // parse that reads as it goes, on huge pages they cost 1-3 ms more CPU for 2M
        // faces and gained no time; on small pages they take some 5 ms of faults off the
        // parse for 1-2 ms (measured).
        Prefault prefault;
        prepare_arrays(h, m, file.size(), out, extras, prefault, !huge_pages_granted());
        ok = parse_binary_body(data, first, h, m, out, &source);
    }
    if (file.changed(out.error)) return CHUNKED_CHANGED;
    return ok ? CHUNKED_OK : CHUNKED_NOT_TAKEN;
}

}  // namespace

bool ply_internal::BodySource::refill(const unsigned char*& p, const unsigned char*& end,
                                      size_t n) {
    if (failed) return false;
    const size_t kept = static_cast<size_t>(end - p);
    const size_t room = std::max(n, chunk);
    if (room > capacity) {
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[room]);
        memcpy(bigger.get(), p, kept);
        buffer.swap(bigger);
        capacity = room;
    } else {
        memmove(buffer.get(), p, kept);
    }
    const size_t more = std::min(room - kept, rest());
    p = buffer.get();
    end = p + kept;
    if (!file.read(next, buffer.get() + kept, more)) {
        failed = true;
        return false;
    }
    next += more;
    end += more;
    return kept + more >= n;
}

void set_binary_chunk_bytes(size_t chunk, size_t header) {
    g_chunk_bytes = chunk ? chunk : kChunkBytes;
    g_header_bytes = header ? header : kHeaderBytes;
}

ChunkedRead read_ply_mesh_file(const char* path, MeshRead& mesh) {
    PlyTarget out{mesh.points, mesh.colors, mesh.faces, mesh.error, 0, {}};
    out.place = mesh.place;
    out.polygons = &mesh.polygons;
    out.box = &mesh.box;
    return read_in_chunks(path, out, &mesh.extras);
}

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
    // Read a chunk at a time where that reads it; else (and on a refusal) the arrays
    // given back before anything else is tried.
    ChunkedRead chunks = CHUNKED_NOT_TAKEN;
    try {
        PlyTarget out{points, colors, faces, error, 0, {}};
        chunks = read_in_chunks(filename, out, nullptr);
    } catch (const std::bad_alloc&) {
        chunks = CHUNKED_NOT_TAKEN;
    }
    if (chunks == CHUNKED_OK) return PLY_OK;
    std::vector<Point3f>().swap(points);
    std::vector<Color3ub>().swap(colors);
    std::vector<Face>().swap(faces);
    if (chunks == CHUNKED_CHANGED) return PLY_BAD;
    error.clear();
    FileBytes bytes;
    const ReadStatus read = read_file_bytes(filename, bytes, error, could_start_ply);
    if (read != READ_OK) return read == READ_OPEN_FAILED ? PLY_OPEN_FAILED : PLY_BAD;
    return parse_ply(bytes.data, bytes.size, points, colors, faces, error);
}
