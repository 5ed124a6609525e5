// A mesh read back for the tests: one read of a format's reader as read_mesh makes it
// (mesh_reader.h), for the readers' tests, and a whole read through read_mesh or
// parse_mesh, for the tests of what runs after the readers.
#ifndef VANTOR_TEST_MESH_READ_H
#define VANTOR_TEST_MESH_READ_H

#include <string>
#include <vector>

#include "mesh.h"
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
    Placement place;
    if (offset) std::copy(offset, offset + 3, place.offset);
    MeshRead mesh{{r.points, r.colors, r.faces, r.extras, r.error}, offset ? &place : nullptr, path, {}, {}};
    if (offset) std::copy(offset, offset + 3, r.extras.offset);
    r.ok = read(bytes.data(), bytes.size(), mesh);
    r.polygons = mesh.polygons;
    return r;
}

struct MeshReadBack {
    MeshStatus status = MESH_BAD;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    std::string error;
};

// The file at `path`, through read_mesh.
inline MeshReadBack read_mesh_back(const std::string& path,
                                   const SurfaceOptions& options = SurfaceOptions()) {
    MeshReadBack r;
    r.status = read_mesh(path.c_str(), r.points, r.colors, r.faces, r.extras, r.error, options);
    return r;
}

// The file's bytes `text`, through parse_mesh.
inline MeshReadBack parse_mesh_back(const std::string& text,
                                    const SurfaceOptions& options = SurfaceOptions()) {
    MeshReadBack r;
    r.status = parse_mesh(text.data(), text.size(), r.points, r.colors, r.faces, r.extras,
                          r.error, options);
    return r;
}

// Normals fully smooth: no vertex copied at a sharp edge, the store the file's vertices.
inline SurfaceOptions smooth() {
    SurfaceOptions o;
    o.crease_degrees = 180;
    return o;
}

#endif
