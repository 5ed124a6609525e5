// What the OBJ and STL fuzz targets check: the format's reader alone, as read_mesh calls
// it (with and without a far offset), leaves arrays that drawing can index or one
// printable line of reason; and so does parse_mesh, the whole seam. Aborts otherwise.
#ifndef VANTOR_FUZZ_MESH_CHECK_H
#define VANTOR_FUZZ_MESH_CHECK_H

#include <cstdlib>
#include <string>
#include <vector>

#include "mesh_reader.h"

inline void check_reason(const std::string& error) {
    if (error.empty()) abort();
    for (unsigned char c : error)
        if (c < 0x20 || c == 0x7f) abort();
}

inline void check_arrays(const std::vector<Point3f>& points, const std::vector<Color3ub>& colors,
                         const std::vector<Face>& faces, const MeshExtras& extras) {
    const size_t n = points.size();
    if (colors.size() != n) abort();
    if (!extras.normals.empty() && extras.normals.size() != n) abort();
    if (!extras.face_colors.empty() && extras.face_colors.size() != faces.size()) abort();
    for (const Face& f : faces)
        if (f.a >= n || f.b >= n || f.c >= n) abort();
    for (const Edge& e : extras.edges)
        if (e.a >= n || e.b >= n) abort();
}

inline void check_format(bool (*read)(const char*, size_t, MeshRead&), const uint8_t* bytes,
                         size_t size) {
    const char* data = reinterpret_cast<const char*>(bytes);
    FileBox seen;
    const Placement kFar = {{6378137, -1e6, 0.5}, 0x1p-70, &seen};
    for (const Placement* place : {static_cast<const Placement*>(nullptr), &kFar}) {
        std::vector<Point3f> points;
        std::vector<Color3ub> colors;
        std::vector<Face> faces;
        MeshExtras extras;
        std::string error;
        MeshRead mesh{{points, colors, faces, extras, error}, place, nullptr, {}, {}};
        if (!read(data, size, mesh)) {
            check_reason(error);
            continue;
        }
        check_arrays(points, colors, faces, extras);
        for (const PolygonRun& p : mesh.polygons)
            if (p.n < 4 || p.first + p.n - 2 > faces.size()) abort();
    }
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    std::string error;
    if (parse_mesh(data, size, points, colors, faces, extras, error) == MESH_OK)
        check_arrays(points, colors, faces, extras);
    else
        check_reason(error);
}

#endif
