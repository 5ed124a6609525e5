// What the OBJ and STL fuzz targets check of a reader's result: a mesh that drawing
// can index, or one printable line of reason. Aborts otherwise.
#ifndef VANTOR_FUZZ_MESH_CHECK_H
#define VANTOR_FUZZ_MESH_CHECK_H

#include <cstdlib>
#include <string>

#include "mesh_reader.h"

inline void check_read(bool ok, const ReadMesh& m, const std::string& error) {
    if (!ok) {
        if (error.empty() || !m.points.empty() || !m.faces.empty()) abort();
        for (unsigned char c : error)
            if (c < 0x20 || c == 0x7f) abort();
        return;
    }
    const size_t n = m.points.size();
    if (m.colors.size() != n) abort();
    if (!m.extras.normals.empty() && m.extras.normals.size() != n) abort();
    if (!m.extras.face_colors.empty() && m.extras.face_colors.size() != m.faces.size()) abort();
    for (const Face& f : m.faces)
        if (f.a >= n || f.b >= n || f.c >= n) abort();
    for (const Edge& e : m.extras.edges)
        if (e.a >= n || e.b >= n) abort();
    for (const PolygonFan& p : m.polygons)
        if (p.n < 4 || p.first + p.n - 2 > m.faces.size()) abort();
}

#endif
