// mesh: the mesh records every reader fills and the viewer draws, and read_mesh, the one
// call that reads a mesh file of any format the readers know, choosing the reader by the
// file's content and doing once, for all of them, what is not a format's job: polygons
// split into triangles, normals for a surface without them, the offset of a far mesh.
// mesh.cpp defines it; it needs only the C++ standard library and POSIX.
#ifndef VANTOR_MESH_H
#define VANTOR_MESH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct Point3f {
    float x, y, z;
};

struct Color3ub {
    unsigned char r, g, b;
};

struct Face {
    uint32_t a, b, c;
};

struct Edge {
    uint32_t a, b;
};

// A symmetric 3x3 matrix: xx, xy, xz, yy, yz, zz.
struct Sym3 {
    float m[6];
};

// An allocator whose resize leaves the new elements unwritten (for plain records): the
// threads that fill a big array then touch its fresh pages first, side by side, instead of
// one thread zeroing them all before.
template <class T>
struct FillLater {
    using value_type = T;
    FillLater() = default;
    template <class U>
    FillLater(const FillLater<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const FillLater<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const FillLater<U>&) const {
        return false;
    }
};

// The Gaussians of a splat file (3D Gaussian Splatting's PLY files), one per point: the
// points are their centres. Every array has one entry per Gaussian (sh: (degree + 1)^2 * 3
// each); splat.h holds their maths.
struct Splats {
    int degree = 0;
    std::vector<float, FillLater<float>> opacity;   // sigmoid of the file's opacity, in [0, 1]
    std::vector<Sym3, FillLater<Sym3>> covariance;  // R S S^T R^T, in model units squared
    // Per Gaussian, coefficient k of channel c at k * 3 + c; k = 0 the f_dc term. The
    // file's f_rest_* hold channel 0's coefficients 1.., then channel 1's, then channel 2's.
    std::vector<float, FillLater<float>> sh;
    size_t size() const { return opacity.size(); }
};

// What a mesh holds besides positions, vertex colours and triangles, for drawing it
// when it has no vertex colours, and where its positions stand.
struct MeshExtras {
    bool vertex_colors = false;  // the vertex colours came from the file, not the grey fill
    // One normal per vertex for a mesh without vertex colours, of unit length (zero where
    // none has a direction): the file's nx ny nz, the faces' where those are zero or not
    // finite, or, for a surface drawn lit that has none (no colours at all, one colour, or
    // any vertex colours with SurfaceOptions::shade_colors), its faces' (crease_normals);
    // empty otherwise.
    std::vector<Point3f> normals;
    // One colour per triangle of the faces, read from the face element only when the
    // vertices have no colours; empty otherwise.
    std::vector<Color3ub> face_colors;
    std::vector<Edge> edges;  // the edge element's vertex1 vertex2 pairs
    // One colour per edge when the edge element has red green blue (an edge from a face
    // of two corners takes its first vertex's colour); empty otherwise, and the edges are
    // drawn in their vertices' colours.
    std::vector<Color3ub> edge_colors;
    // A position in the file is the stored one divided by `scale`, plus `offset`
    // (kFarRatio says when there is an offset; `scale` is a power of two, 1 but for a
    // mesh larger than 2^64). A splat file's covariances are in the stored units too.
    double offset[3] = {0, 0, 0};
    double scale = 1;
    // The vertex colours came from the file and are all one colour, to within a level in
    // each channel: drawn lit in that colour, as a mesh without colours is.
    bool uniform_color = false;
    // SurfaceOptions::shade_colors as read: vertex and face colours of any kind are lit.
    bool shade_colors = false;
    // A splat file's Gaussians, one per point; empty for any other file.
    Splats splats;
    // Why a file with some of the splats' properties is read as a point cloud, one line
    // for the user ("it has no rot_0 ..."); empty otherwise.
    std::string not_splats;
    // What the reading drew otherwise than the file says, one line each for the user
    // ("12 normals of the file are zero or not finite: ..."); empty for most files.
    std::vector<std::string> notes;
};

// The angle in degrees between two faces' normals above which the edge they share is
// drawn sharp: a sphere and a cylinder of 10 sides (36 degrees apart) or more stay
// smooth, a box's, a pyramid's, an icosahedron's (42) and a 9-sided (40) or 8-sided (45)
// prism's edges crisp. Halfway between 36 and 40, the angles of the posts and holes CAD
// tools write with 10 and 9 sides, so that rounding never makes some of their sides
// smooth and others sharp.
const double kCreaseDegrees = 38;

// How read_mesh makes the normals of a surface it draws lit.
struct SurfaceOptions {
    // Corners average the faces round them within this angle: 180 fully smooth (every
    // corner its vertex's average), 0 fully flat (each face its own normal).
    double crease_degrees = kCreaseDegrees;
    // Vertex colours of more than one colour are lit too, so they get normals.
    bool shade_colors = false;
};

// Outcome of reading a mesh. On MESH_BAD the error text holds the reason, prefixed
// with "line <n>: " where a line is to blame.
enum MeshStatus { MESH_OK, MESH_OPEN_FAILED, MESH_BAD };

// Reads the mesh file at `path` (read_file_bytes of file_bytes.h) with the reader its
// content names, and everything it is drawn with: `extras` is filled, polygons that are
// not convex are split afresh, a surface without colours or normals gets its faces'
// normals, and the positions are kept relative to the offset that kFarRatio's rule
// chooses. MESH_OPEN_FAILED when the file cannot be opened or read; MESH_BAD when it is
// refused, when memory cannot hold the mesh, and when no vertex has three finite
// coordinates, since nothing could be drawn. The arrays are emptied
// first and complete only on MESH_OK.
MeshStatus read_mesh(const char* path, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
                     std::vector<Face>& faces, MeshExtras& extras, std::string& error,
                     const SurfaceOptions& options = SurfaceOptions());

// The same for a whole file held in memory.
MeshStatus parse_mesh(const char* data, size_t size, std::vector<Point3f>& points,
                      std::vector<Color3ub>& colors, std::vector<Face>& faces, MeshExtras& extras,
                      std::string& error, const SurfaceOptions& options = SurfaceOptions());

// The offset a mesh's positions are kept relative to, held in MeshExtras: where float
// positions would lose its detail, that is where its largest finite coordinate is more
// than kFarRatio times the longest side of its bounding box (both in double, over the
// vertices with three finite coordinates; a box of no size, a single point, counts as
// one of side 1, the sphere an orbit frames about it), the box's centre with each
// coordinate rounded to a whole number; (0, 0, 0) otherwise. Below the ratio floats keep
// steps of at most 1/8192 of a mesh's size. Coordinates beyond what a float holds are
// read in double, and a mesh whose coordinates reach past 2^64 from the offset is stored
// scaled down by a power of two (MeshExtras::scale) to within it.
const double kFarRatio = 1024;

// Area-weighted vertex normals of the triangles (not normalised; zero for a vertex on
// no triangle), one per point.
void face_normals(const std::vector<Point3f>& points, const std::vector<Face>& faces,
                  std::vector<Point3f>& normals);

// Normals that keep a surface's sharp edges: a corner's normal is the area-weighted sum
// of the faces round its vertex whose normals lie within `crease_degrees` of its own
// face's (not normalised). Where the corners of one vertex get different normals, each
// normal but the first gets a copy of the vertex (position and colour appended to
// `points` and `colors`) and the faces' corners are renumbered to it; the vertices the
// file gave keep their indices. `normals` gets one entry per vertex, copies included. At
// 180 degrees or more this is face_normals, with nothing copied.
void crease_normals(std::vector<Point3f>& points, std::vector<Color3ub>& colors,
                    std::vector<Face>& faces, double crease_degrees,
                    std::vector<Point3f>& normals);

// Whether every colour is within one level of the first in each channel.
bool one_colour(const std::vector<Color3ub>& colors);

#endif
