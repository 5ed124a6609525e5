// closed_surface: the edge test (each directed edge once, its reverse once) through each
// vertex's outgoing edges, the parts through the faces each edge joins, each part's
// signed volume for its winding; and the frame's test through the box's clip-space corners.

#include "closed_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "matrix.h"

namespace {

// An edge leaving a vertex: the vertex it reaches and the face it belongs to.
struct OutEdge {
    uint32_t to, face;
};

// Each vertex's outgoing edges, together: those of vertex v at [first[v], first[v + 1]).
struct OutEdges {
    std::vector<uint32_t> first;
    std::vector<OutEdge> edges;
};

OutEdges out_edges(size_t vertices, const std::vector<Face>& faces) {
    OutEdges out;
    out.first.assign(vertices + 1, 0);
    for (const Face& f : faces)
        for (uint32_t v : {f.a, f.b, f.c}) ++out.first[v + 1];
    std::partial_sum(out.first.begin(), out.first.end(), out.first.begin());
    std::vector<uint32_t> next(out.first.begin(), out.first.end() - 1);
    out.edges.resize(3 * faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        const uint32_t face = static_cast<uint32_t>(i);
        out.edges[next[f.a]++] = {f.b, face};
        out.edges[next[f.b]++] = {f.c, face};
        out.edges[next[f.c]++] = {f.a, face};
    }
    return out;
}

// The face of the edge from `from` to `to`; false if there is none.
bool edge_face(const OutEdges& out, uint32_t from, uint32_t to, uint32_t& face) {
    for (uint32_t i = out.first[from]; i < out.first[from + 1]; ++i)
        if (out.edges[i].to == to) {
            face = out.edges[i].face;
            return true;
        }
    return false;
}

// Faces joined into parts (union by size, with path halving).
struct Parts {
    std::vector<uint32_t> parent;
    uint32_t root(uint32_t f) {
        while (parent[f] != f) f = parent[f] = parent[parent[f]];
        return f;
    }
    void join(uint32_t a, uint32_t b) {
        a = root(a), b = root(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// A part's volume against the sum of its terms' sizes: below this share it encloses
// nothing (a sheet with both windings, say), whatever rounding left of the sum.
const double kLeastVolumeShare = 1e-9;

// Every corner a vertex of `vertices`, and no face with two corners alike.
bool faces_valid(size_t vertices, const std::vector<Face>& faces) {
    for (const Face& f : faces)
        if (f.a >= vertices || f.b >= vertices || f.c >= vertices || f.a == f.b || f.b == f.c ||
            f.c == f.a)
            return false;
    return true;
}

// Every directed edge once (no vertex has two edges to the same vertex), and as many
// edges running up (to a higher vertex) as down, each edge up having its reverse: then
// the reverses of the edges up are all the edges down, and every edge has its reverse.
// Each edge's two faces joined in `parts`; false when an edge fails.
bool edges_paired(size_t vertices, const std::vector<Face>& faces, Parts& parts) {
    const OutEdges out = out_edges(vertices, faces);
    size_t up = 0;
    for (uint32_t v = 0; v < vertices; ++v)
        for (uint32_t i = out.first[v]; i < out.first[v + 1]; ++i) {
            const OutEdge& e = out.edges[i];
            for (uint32_t j = i + 1; j < out.first[v + 1]; ++j)
                if (out.edges[j].to == e.to) return false;
            if (e.to < v) continue;
            ++up;
            uint32_t twin;
            if (!edge_face(out, e.to, v, twin)) return false;
            parts.join(e.face, twin);
        }
    return 2 * up == out.edges.size();
}

// The box of every point (a point outside every face only makes it larger) into
// `surface`; false when a point is not finite.
bool bound_points(const std::vector<Point3f>& points, ClosedSurface& surface) {
    std::fill(surface.low, surface.low + 3, HUGE_VALF);
    std::fill(surface.high, surface.high + 3, -HUGE_VALF);
    bool finite = true;
    for (const Point3f& p : points) {
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        surface.low[0] = std::min(surface.low[0], p.x), surface.high[0] = std::max(surface.high[0], p.x);
        surface.low[1] = std::min(surface.low[1], p.y), surface.high[1] = std::max(surface.high[1], p.y);
        surface.low[2] = std::min(surface.low[2], p.z), surface.high[2] = std::max(surface.high[2], p.z);
    }
    return finite;
}

// Each part's signed volume about `centre` (in double), and the sum of its terms' sizes;
// face i belongs to part part[i] of `count`.
void part_volumes(const std::vector<Point3f>& points, const std::vector<Face>& faces,
                  const std::vector<uint32_t>& part, uint32_t count, const double centre[3],
                  std::vector<double>& volume, std::vector<double>& size) {
    volume.assign(count, 0), size.assign(count, 0);
    for (uint32_t i = 0; i < faces.size(); ++i) {
        double c[3][3];
        const uint32_t corners[3] = {faces[i].a, faces[i].b, faces[i].c};
        for (int j = 0; j < 3; ++j) {
            const Point3f& p = points[corners[j]];
            c[j][0] = p.x - centre[0], c[j][1] = p.y - centre[1], c[j][2] = p.z - centre[2];
        }
        const double term = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                            c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                            c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
        volume[part[i]] += term;
        size[part[i]] += std::fabs(term);
    }
}

// The winding all parts share, 1 outward or -1 inward, by their volumes' signs; 0 when a
// part encloses nothing or two parts differ.
int shared_winding(const std::vector<double>& volume, const std::vector<double>& size) {
    int outward = 0;
    for (size_t i = 0; i < volume.size(); ++i) {
        if (!(std::fabs(volume[i]) > kLeastVolumeShare * size[i])) return 0;
        const int winding = volume[i] > 0 ? 1 : -1;
        if (outward != 0 && winding != outward) return 0;
        outward = winding;
    }
    return outward;
}

// Every corner of the box of `surface` in front of the eye (w > 0) and strictly between
// near and far (|z| < w) under the combined matrix `m`: the box is convex, so then all of
// it is.
bool box_within_depth(const ClosedSurface& surface, const double m[16]) {
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {corner & 1 ? surface.high[0] : surface.low[0],
                             corner & 2 ? surface.high[1] : surface.low[1],
                             corner & 4 ? surface.high[2] : surface.low[2]};
        const double z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
        const double w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
        if (!(w > 0 && std::fabs(z) < w)) return false;
    }
    return true;
}

// The determinant of the 4 x 4 column-major matrix `m`, along its row 0.
double determinant(const double m[16]) {
    double det = 0;
    for (int c = 0; c < 4; ++c) {
        // The 3 x 3 minor without row 0 and column c, by its columns.
        double minor[9];
        for (int cc = 0, j = 0; cc < 4; ++cc) {
            if (cc == c) continue;
            for (int r = 1; r < 4; ++r) minor[3 * j + r - 1] = m[4 * cc + r];
            ++j;
        }
        const double d = minor[0] * (minor[4] * minor[8] - minor[7] * minor[5]) -
                         minor[3] * (minor[1] * minor[8] - minor[7] * minor[2]) +
                         minor[6] * (minor[1] * minor[5] - minor[4] * minor[2]);
        det += (c % 2 ? -1 : 1) * m[4 * c] * d;
    }
    return det;
}

}  // namespace

ClosedSurface closed_surface(const std::vector<Point3f>& points, const std::vector<Face>& faces) {
    ClosedSurface none;
    if (faces.empty() || !faces_valid(points.size(), faces)) return none;
    Parts parts;
    parts.parent.resize(faces.size());
    std::iota(parts.parent.begin(), parts.parent.end(), 0u);
    if (!edges_paired(points.size(), faces, parts)) return none;
    // Each part numbered: a part's root is its lowest face, so it is met first.
    std::vector<uint32_t> part(faces.size());
    uint32_t count = 0;
    for (uint32_t i = 0; i < faces.size(); ++i) {
        const uint32_t r = parts.root(i);
        part[i] = r == i ? count++ : part[r];
    }
    ClosedSurface surface;
    if (!bound_points(points, surface)) return none;
    double centre[3];
    for (int k = 0; k < 3; ++k) centre[k] = (double(surface.low[k]) + surface.high[k]) / 2;
    std::vector<double> volume, size;
    part_volumes(points, faces, part, count, centre, volume, size);
    surface.outward = shared_winding(volume, size);
    return surface.outward == 0 ? none : surface;
}

FaceCull safe_face_cull(const ClosedSurface& surface, const double modelview[16],
                        const double projection[16]) {
    if (surface.outward == 0) return CULL_NONE;
    double m[16];
    multiply_matrices(projection, modelview, m);
    if (!box_within_depth(surface, m)) return CULL_NONE;
    // The eye's usual matrices turn space over (OpenGL's clip space is left-handed), and
    // then a face counter-clockwise seen from outside is counter-clockwise on the screen,
    // a front face; a mirroring matrix keeps space's handedness and swaps the sides.
    const double det = determinant(m);
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return CULL_NONE;
    const int facing = det < 0 ? surface.outward : -surface.outward;
    return facing > 0 ? CULL_BACK : CULL_FRONT;
}
