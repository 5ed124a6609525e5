// closed_surface: whether a mesh's triangles enclose space with one winding, found once
// at load, and whether a frame's matrices let back faces go undrawn without changing the
// picture. Pure functions, no OpenGL.
#ifndef VANTOR_CLOSED_SURFACE_H
#define VANTOR_CLOSED_SURFACE_H

#include <vector>

#include "mesh.h"

// What culling needs to know of a mesh's triangles.
//   outward  +1: the surface is closed and consistently wound (every edge is shared by
//            exactly two triangles, which run along it in opposite directions), and every
//            part of it (triangles joined through their edges) encloses space with its
//            corners counter-clockwise seen from outside; -1: the same, clockwise; 0: not
//            such a surface (open, a flipped triangle, an edge of one or of three
//            triangles, a part enclosing nothing, parts wound differently, a point that
//            is not finite), when both sides are drawn.
//   low, high: the points' bounding box (when outward is not 0).
struct ClosedSurface {
    int outward = 0;
    float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
};

ClosedSurface closed_surface(const std::vector<Point3f>& points, const std::vector<Face>& faces);

// Which faces a frame may leave undrawn.
enum FaceCull { CULL_NONE, CULL_BACK, CULL_FRONT };

// The culling that cannot change the frame of `surface` drawn under `modelview` and
// `projection` (column-major 4 x 4): CULL_BACK or CULL_FRONT (whichever side faces away
// from the eye as OpenGL's counter-clockwise front faces see it, a mirroring matrix
// included) when the surface is closed, its box lies wholly between the near and far
// planes and in front of the eye (so the eye is outside it); CULL_NONE otherwise. Seen
// from outside, a closed surface hides every face turned away behind one turned towards
// the eye, but where near or far cuts it open, or from inside, those faces show.
FaceCull safe_face_cull(const ClosedSurface& surface, const double modelview[16],
                        const double projection[16]);

#endif
