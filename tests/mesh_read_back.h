// A mesh read as the viewer reads it, everything read_mesh and parse_mesh give back in one
// record, for the tests of the readers behind the seam and of what runs after them.
#ifndef VANTOR_TEST_MESH_READ_BACK_H
#define VANTOR_TEST_MESH_READ_BACK_H

#include <string>
#include <vector>

#include "mesh.h"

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
