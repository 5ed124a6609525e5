// Fuzz target for the PLY reader, alone and through read_mesh's parse_mesh: any bytes must
// give a consistent mesh, or a failure with a reason; never a crash, a sanitizer report
// or a hang.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh.h"
#include "ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    std::string error;
    PlyStatus status =
        parse_ply(reinterpret_cast<const char*>(data), size, points, colors, faces, error);

    // What drawing relies on: one colour per vertex, every index names a vertex.
    if (status == PLY_OK) {
        if (colors.size() != points.size()) abort();
        for (const Face& f : faces)
            if (f.a >= points.size() || f.b >= points.size() || f.c >= points.size()) abort();
    } else if (status != PLY_BAD || error.empty()) {
        abort();
    }

    // The same bytes read for drawing: every extra array sized and indexed as the
    // drawing reads it.
    MeshExtras extras;
    const MeshStatus drawn =
        parse_mesh(reinterpret_cast<const char*>(data), size, points, colors, faces, extras, error);
    if (drawn == MESH_OK) {
        if (colors.size() != points.size()) abort();
        if (!extras.normals.empty() && extras.normals.size() != points.size()) abort();
        if (!extras.face_colors.empty() && extras.face_colors.size() != faces.size()) abort();
        for (const Face& f : faces)
            if (f.a >= points.size() || f.b >= points.size() || f.c >= points.size()) abort();
        for (const Edge& e : extras.edges)
            if (e.a >= points.size() || e.b >= points.size()) abort();
    } else if (drawn != MESH_BAD || error.empty()) {
        abort();
    }
    return 0;
}
