// The PLY reader: what each file yields, and how each bad file is reported.

#include <gtest/gtest.h>

#include "vantor.h"

namespace {

const char kTriangle[] =
    "ply\nformat ascii 1.0\ncomment one triangle\nelement vertex 3\n"
    "property float x\nproperty float y\nproperty float z\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n3 0 1 2\n";

TEST(PlyReader, ReadsTheOneTriangleExample) {
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(parse_ply(kTriangle, sizeof kTriangle - 1, p, c, f, error), PLY_OK) << error;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].x, 1.0f);
    EXPECT_EQ(c[2].b, 255);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].c, 2u);
}

}  // namespace
