// The closed-surface test of a mesh's triangles and the culling a frame's matrices allow:
// small meshes with one fault each, and the frames where cut-open or inside views forbid it.

#include "closed_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support.h"

namespace {

using table_rows::operator<<;

// A tetrahedron whose faces run counter-clockwise seen from outside.
const std::vector<Point3f> kTetraPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Neighbouring faces run their shared edge in opposite directions: {0, 2, 1} goes 1 to 0 and {0,
// 1, 3} goes 0 to 1. The cases below each break or keep this pairing.
const std::vector<Face> kTetraFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// Swapping two corners turns a face's winding round without changing its edges. The list is taken
// by value, so the shared constant stays as it is.
std::vector<Face> reversed(std::vector<Face> faces) {
    for (Face& f : faces) std::swap(f.b, f.c);
    return faces;
}

// Two tetrahedra apart: the second's corners follow the first's.
std::vector<Point3f> two_tetra_points() {
    std::vector<Point3f> points = kTetraPoints;
    // The first part spans x from 0 to 1 and the copy 3 to 4, so they share no corner or edge.
    for (const Point3f& p : kTetraPoints) points.push_back({p.x + 3, p.y, p.z});
    return points;
}
// The shift is the number of points in kTetraPoints, so {0, 2, 1} becomes {4, 6, 5}; it must
// change if that list grows.
std::vector<Face> second_tetra(const std::vector<Face>& faces) {
    std::vector<Face> out;
    for (const Face& f : faces) out.push_back({f.a + 4, f.b + 4, f.c + 4});
    return out;
}
std::vector<Face> joined(std::vector<Face> a, const std::vector<Face>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SurfaceCase {
    const char* name;
    std::vector<Point3f> points;
    std::vector<Face> faces;
    // Expected result: 1 for counter-clockwise seen from outside, -1 for clockwise, 0 when no
    // single outward winding exists.
    int outward;
};

// The flipped row has {0, 2, 3} for {0, 3, 2}, so edge 0 to 2 is run twice the same way. In the
// three-face row, {0, 4, 1} hangs a third face on edge 0-1. The two-sided sheet pairs every edge
// correctly and fails only because its volume is zero.
const SurfaceCase kSurfaceCases[] = {
    {"counter-clockwise tetrahedron", kTetraPoints, kTetraFaces, 1},
    {"clockwise tetrahedron", kTetraPoints, reversed(kTetraFaces), -1},
    {"two parts wound alike", two_tetra_points(),
     joined(kTetraFaces, second_tetra(kTetraFaces)), 1},
    {"two parts wound apart", two_tetra_points(),
     joined(kTetraFaces, second_tetra(reversed(kTetraFaces))), 0},
    {"one face flipped", kTetraPoints, {{0, 2, 1}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}, 0},
    {"open: a face missing", kTetraPoints, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}}, 0},
    {"a face twice", kTetraPoints, joined(kTetraFaces, {{1, 2, 3}}), 0},
    {"an edge of three faces", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}},
     joined(kTetraFaces, {{0, 4, 1}}), 0},
    {"a sheet wound both ways encloses nothing", kTetraPoints, {{0, 1, 2}, {0, 2, 1}}, 0},
    {"a face with a corner twice", kTetraPoints, joined(kTetraFaces, {{1, 1, 2}}), 0},
    {"a corner not finite", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, NAN}}, kTetraFaces, 0},
    {"no faces", kTetraPoints, {}, 0},
};

class ClosedSurfaceCases : public testing::TestWithParam<SurfaceCase> {};

TEST_P(ClosedSurfaceCases, FindsTheOutwardWindingOnlyOfAClosedConsistentSurface) {
    const SurfaceCase& c = GetParam();
    EXPECT_EQ(closed_surface(c.points, c.faces).outward, c.outward);
}

INSTANTIATE_TEST_SUITE_P(ClosedSurface, ClosedSurfaceCases, testing::ValuesIn(kSurfaceCases),
                         CaseName());

TEST(ClosedSurface, BoxHoldsEveryPoint) {
    // A point that no face uses widens the box, which only makes culling rarer.
    std::vector<Point3f> points = kTetraPoints;
    points.push_back({9, -9, 0.5f});
    const ClosedSurface s = closed_surface(points, kTetraFaces);
    ASSERT_EQ(s.outward, 1);
    // The added point sets the high x and the low y; its z of 0.5 lies within the tetrahedron's 0
    // to 1 and changes nothing.
    const float low[3] = {0, -9, 0}, high[3] = {9, 1, 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.low[k], low[k]);
        EXPECT_EQ(s.high[k], high[k]);
    }
}

// Column-major matrices as OpenGL builds them.
struct Matrix {
    // Starts as the identity, so the builders below write only the entries that differ. Column c,
    // row r is m[4 * c + r], which puts a translation in 12 to 14.
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
// The eye looks down -z, so the visible z runs from -near to -far: ortho(-0.5, 10) shows 0.5 down
// to -10 and cuts a box that reaches z = 1.
Matrix ortho(double near, double far) {  // glOrtho(-2, 2, -2, 2, near, far)
    Matrix o;
    o.m[0] = o.m[5] = 0.5;
    o.m[10] = -2 / (far - near);
    o.m[14] = -(far + near) / (far - near);
    return o;
}
Matrix frustum(double near, double far) {  // glFrustum(-1, 1, -1, 1, near, far)
    Matrix f;
    f.m[0] = f.m[5] = near;
    f.m[10] = -(far + near) / (far - near);
    f.m[11] = -1;
    f.m[14] = -2 * far * near / (far - near);
    // Clears the identity's 1, so that w is exactly -z, the distance in front of the eye.
    f.m[15] = 0;
    return f;
}
// An sx of -1 mirrors the model and turns its winding round on screen; 0 flattens it to a plane.
// The translation is not scaled.
Matrix moved(double x, double y, double z, double sx = 1) {  // translate, then scale x
    Matrix t;
    t.m[0] = sx;
    t.m[12] = x, t.m[13] = y, t.m[14] = z;
    return t;
}

// A box from -1 to 1 on every axis, wound counter-clockwise outward unless said.
ClosedSurface unit_box(int outward = 1) {
    ClosedSurface s;
    s.outward = outward;
    for (int k = 0; k < 3; ++k) s.low[k] = -1, s.high[k] = 1;
    return s;
}

struct CullCase {
    const char* name;
    ClosedSurface surface;
    Matrix modelview, projection;
    FaceCull cull;
};

// CULL_FRONT is expected when exactly one of the winding and the model view is reversed, since the
// outward faces then appear clockwise. In the perspective rows, a shift of -5 puts the box at z
// from -6 to -4, inside the 1 to 10 range; -0.5 puts it at -1.5 to 0.5, around the eye.
const CullCase kCullCases[] = {
    {"orthographic, inside near and far", unit_box(), Matrix(), ortho(-10, 10), CULL_BACK},
    {"clockwise outward", unit_box(-1), Matrix(), ortho(-10, 10), CULL_FRONT},
    {"mirrored by the model view", unit_box(), moved(0, 0, 0, -1), ortho(-10, 10), CULL_FRONT},
    {"cut by the near plane", unit_box(), Matrix(), ortho(-0.5, 10), CULL_NONE},
    {"cut by the far plane", unit_box(), Matrix(), ortho(-10, 0.5), CULL_NONE},
    {"touching the near plane", unit_box(), Matrix(), ortho(-1, 10), CULL_NONE},
    {"perspective, eye outside", unit_box(), moved(0, 0, -5), frustum(1, 10), CULL_BACK},
    {"perspective, eye inside", unit_box(), moved(0, 0, -0.5), frustum(0.1, 10), CULL_NONE},
    {"perspective, behind the eye", unit_box(), moved(0, 0, 5), frustum(1, 10), CULL_NONE},
    {"not a closed surface", unit_box(0), Matrix(), ortho(-10, 10), CULL_NONE},
    {"a flat projection", unit_box(), moved(0, 0, 0, 0), ortho(-10, 10), CULL_NONE},
};

class FaceCullCases : public testing::TestWithParam<CullCase> {};

TEST_P(FaceCullCases, CullsOnlyWhatTheEyeCannotSee) {
    const CullCase& c = GetParam();
    EXPECT_EQ(safe_face_cull(c.surface, c.modelview.m, c.projection.m), c.cull);
}

INSTANTIATE_TEST_SUITE_P(SafeFaceCull, FaceCullCases, testing::ValuesIn(kCullCases), CaseName());

}  // namespace
