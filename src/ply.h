// ply: the PLY mesh reader's interface: the mesh records it fills, and the calls
// that read a file or bytes in memory, returning a status and a reason instead of
// printing. ply.cpp defines it; it needs only the C++ standard library and POSIX.
#ifndef VANTOR_PLY_H
#define VANTOR_PLY_H

#include <cstddef>
#include <cstdint>
#include <string>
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

// What a mesh holds besides positions, vertex colours and triangles, for drawing it
// when it has no vertex colours, and where its positions stand.
struct MeshExtras {
    bool vertex_colors = false;  // the vertex colours came from the file, not the grey fill
    // The file's nx ny nz, one per vertex, read only when the vertices have no colours;
    // empty otherwise.
    std::vector<Point3f> normals;
    // One colour per triangle of the faces, read from the face element only when the
    // vertices have no colours; empty otherwise.
    std::vector<Color3ub> face_colors;
    std::vector<Edge> edges;  // the edge element's vertex1 vertex2 pairs
    // A position in the file is the stored one plus this offset (kFarRatio says when).
    double offset[3] = {0, 0, 0};
};

// Outcome of reading a mesh. On PLY_BAD the error text holds the reason,
// prefixed with "line <n>: " where a line is to blame.
enum PlyStatus { PLY_OK, PLY_OPEN_FAILED, PLY_BAD };

// Parses a whole PLY file held in memory. The arrays are emptied first and are
// complete only on PLY_OK.
PlyStatus parse_ply(const char* data, size_t size, std::vector<Point3f>& points,
                    std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

// Reads the PLY file at `filename` (read_file_bytes of file_bytes.h, then parse_ply);
// PLY_OPEN_FAILED when it cannot be opened or read. A mesh that memory cannot hold is PLY_BAD.
PlyStatus read_ply(const char* filename, std::vector<Point3f>& points,
                   std::vector<Color3ub>& colors, std::vector<Face>& faces, std::string& error);

// As above, and everything a mesh needs for drawing: `extras` is filled too, and the
// positions are kept relative to the offset that kFarRatio's rule chooses. PLY_BAD
// also when no vertex has finite coordinates, since nothing could be drawn.
PlyStatus parse_ply(const char* data, size_t size, std::vector<Point3f>& points,
                    std::vector<Color3ub>& colors, std::vector<Face>& faces, MeshExtras& extras,
                    std::string& error);
PlyStatus read_ply(const char* filename, std::vector<Point3f>& points,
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
