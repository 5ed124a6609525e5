// One read of a format's reader as read_mesh makes it (mesh_reader.h), for the readers'
// tests: the arrays, extras and polygons it left, and its verdict.
#ifndef VANTOR_TEST_MESH_READ_H
#define VANTOR_TEST_MESH_READ_H

#include <string>
#include <vector>

#include "mesh_reader.h"

struct ReaderResult {
    bool ok = false;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    std::vector<PolygonRun> polygons;
    std::string error;
};

// The bytes read by `read` (read_obj_mesh, read_stl_mesh, ...), with the file's path
// and the offset the positions are read relative to, when given.
inline ReaderResult read_with(bool (*read)(const char*, size_t, MeshRead&), const std::string& bytes,
                              const char* path = nullptr, const double* offset = nullptr) {
    ReaderResult r;
    MeshRead mesh{{r.points, r.colors, r.faces, r.extras, r.error}, offset, path, {}, {}};
    if (offset) std::copy(offset, offset + 3, r.extras.offset);
    r.ok = read(bytes.data(), bytes.size(), mesh);
    r.polygons = mesh.polygons;
    return r;
}

#endif
