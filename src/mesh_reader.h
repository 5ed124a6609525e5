// mesh_reader: what the OBJ and STL readers fill: the mesh records, their polygons
// still as fans, and the offset their positions are read relative to. Header only.
#ifndef VANTOR_MESH_READER_H
#define VANTOR_MESH_READER_H

#include <cstddef>
#include <string>
#include <vector>

#include "ply.h"

// A polygon of more than three corners, held in `faces` as the fan of n - 2 triangles
// (c0, ci, ci+1) from faces[first], to be split afresh where it is not convex.
struct PolygonFan {
    size_t first, n;
};

// A mesh as a reader leaves it. The reader empties it first; it is complete only when
// the reader returns true.
struct ReadMesh {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;  // one per point; the grey fill where the file has none
    std::vector<Face> faces;
    MeshExtras extras;  // extras.offset is the offset the positions were read relative to
    std::vector<PolygonFan> polygons;
};

// The colour of a vertex or face the file gives none: light grey, as for PLY.
const Color3ub kNoColor = {200, 200, 200};

#endif
