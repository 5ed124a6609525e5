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
    // One normal per vertex for a mesh without vertex colours: the file's nx ny nz, or,
    // for a surface with neither normals nor face colours, its faces' (face_normals);
    // empty otherwise.
    std::vector<Point3f> normals;
    // One colour per triangle of the faces, read from the face element only when the
    // vertices have no colours; empty otherwise.
    std::vector<Color3ub> face_colors;
    std::vector<Edge> edges;  // the edge element's vertex1 vertex2 pairs
    // A position in the file is the stored one plus this offset (kFarRatio says when).
    double offset[3] = {0, 0, 0};
    // A splat file's Gaussians, one per point; empty for any other file.
    Splats splats;
    // Why a file with some of the splats' properties is read as a point cloud, one line
    // for the user ("it has no rot_0 ..."); empty otherwise.
    std::string not_splats;
};

// Outcome of reading a mesh. On MESH_BAD the error text holds the reason, prefixed
// with "line <n>: " where a line is to blame.
enum MeshStatus { MESH_OK, MESH_OPEN_FAILED, MESH_BAD };

// Reads the mesh file at `path` (read_file_bytes of file_bytes.h) with the reader its
// content names, and everything it is drawn with: `extras` is filled, polygons that are
// not convex are split afresh, a surface without colours or normals gets its faces'
// normals, and the positions are kept relative to the offset that kFarRatio's rule
// chooses. MESH_OPEN_FAILED when the file cannot be opened or read; MESH_BAD when it is
// refused, when memory cannot hold the mesh, and when no vertex has finite coordinates,
// since nothing could be drawn. The arrays are emptied first and complete only on MESH_OK.
MeshStatus read_mesh(const char* path, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
                     std::vector<Face>& faces, MeshExtras& extras, std::string& error);

// The same for a whole file held in memory.
MeshStatus parse_mesh(const char* data, size_t size, std::vector<Point3f>& points,
                      std::vector<Color3ub>& colors, std::vector<Face>& faces, MeshExtras& extras,
                      std::string& error);

// The offset a mesh's positions are kept relative to, held in MeshExtras: where float
// positions would lose its detail, that is where its largest finite coordinate is more
// than kFarRatio times the longest side of its bounding box (both in double, over the
// vertices with three finite coordinates), the box's centre with each coordinate
// rounded to a whole number; (0, 0, 0) otherwise, a single point included. Below the
// ratio floats keep steps of at most 1/8192 of a mesh's size.
const double kFarRatio = 1024;

// Area-weighted vertex normals of the triangles (not normalised; zero for a vertex on
// no triangle), one per point.
void face_normals(const std::vector<Point3f>& points, const std::vector<Face>& faces,
                  std::vector<Point3f>& normals);

#endif
