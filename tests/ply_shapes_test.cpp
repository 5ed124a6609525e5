// The reading for drawing (parse_mesh, read_mesh on bytes in memory): normals, face
// colours and edges of meshes without vertex colours, polygons split in their plane, far
// positions kept relative to an offset, and a mesh with nothing to draw refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mesh.h"
#include "mesh_read.h"
#include "ply.h"
#include "ply_builders.h"
#include "support.h"

namespace {

using table_rows::operator<<;

using Drawn = MeshReadBack;

Drawn read(const std::string& text, const SurfaceOptions& options = SurfaceOptions()) {
    return parse_mesh_back(text, options);
}

// A header of an ASCII file: the vertex element with `vertex_props` (one "property"
// line each, written as "float x"), then the other elements as given.
std::string header(long n_vertex, const std::vector<std::string>& vertex_props,
                   const std::string& rest) {
    std::string h = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n_vertex) + "\n";
    for (const std::string& p : vertex_props) h += "property " + p + "\n";
    // `rest` must be empty or end in a newline, otherwise end_header would run on from its last
    // line.
    return h + rest + "end_header\n";
}

const std::vector<std::string> kXyz = {"float x", "float y", "float z"};
// Only the property line: the caller writes "element face <n>" before it, and may add further face
// properties after it, whose values then follow the corners.
const std::string kFaces = "property list uchar int vertex_indices\n";

TEST(PlyForDrawing, ReadsTheFilesNormalsForAMeshWithoutColours) {
    Drawn d = read(header(3, {"float x", "float y", "float z", "float nx", "float ny", "float nz"},
                          "element face 1\n" + kFaces) +
                   "0 0 0 0 0 1\n1 0 0 0 0.5 0.5\n0 1 0 1 0 0\n3 0 1 2\n");
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_FALSE(d.extras.vertex_colors);
    // Of unit length, as they are drawn.
    const float half = static_cast<float>(0.5 / std::sqrt(0.5));
    EXPECT_EQ(d.extras.normals, (std::vector<Point3f>{{0, 0, 1}, {0, half, half}, {1, 0, 0}}));
    EXPECT_EQ(d.colors, (std::vector<Color3ub>(3, Color3ub{200, 200, 200})));
}

// A surface that the lit look draws gets its faces' normals when the file has none; one
// drawn in its file's vertex colours of more than one colour or in face colours, or a
// cloud, needs none and gets none.
TEST(PlyForDrawing, GivesASurfaceWithoutColoursOrNormalsItsFacesNormals) {
    const std::string quad = "0 0 0\n2 0 0\n2 1 0\n0 1 0\n";
    Drawn grey = read(header(4, kXyz, "element face 1\n" + kFaces) + quad + "4 0 1 2 3\n");
    ASSERT_EQ(grey.status, MESH_OK) << grey.error;
    EXPECT_EQ(grey.extras.normals, (std::vector<Point3f>(4, Point3f{0, 0, 1})));

    Drawn cloud = read(header(4, kXyz, "") + quad);
    ASSERT_EQ(cloud.status, MESH_OK) << cloud.error;
    EXPECT_TRUE(cloud.extras.normals.empty());
    Drawn coloured = read(header(3, {"float x", "float y", "float z", "uchar red", "uchar green",
                                     "uchar blue"},
                                 "element face 1\n" + kFaces) +
                          "0 0 0 1 2 3\n1 0 0 1 2 5\n0 1 0 1 2 3\n3 0 1 2\n");
    ASSERT_EQ(coloured.status, MESH_OK) << coloured.error;
    EXPECT_TRUE(coloured.extras.normals.empty());
    EXPECT_FALSE(coloured.extras.uniform_color);
    Drawn faces = read(header(3, kXyz,
                              "element face 1\n" + kFaces +
                                  "property uchar red\nproperty uchar green\nproperty uchar blue\n") +
                       "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 9 9 9\n");
    ASSERT_EQ(faces.status, MESH_OK) << faces.error;
    EXPECT_EQ(faces.extras.face_colors, (std::vector<Color3ub>{{9, 9, 9}}));
    EXPECT_TRUE(faces.extras.normals.empty());
}

TEST(PlyForDrawing, LeavesTheNormalsOfAColouredMeshUnread) {
    Drawn d = read(header(1,
                          {"float x", "float y", "float z", "float nx", "float ny", "float nz",
                           "uchar red", "uchar green", "uchar blue"},
                          "") +
                   "1 2 3 0 0 1 10 20 30\n");
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_TRUE(d.extras.vertex_colors);
    EXPECT_TRUE(d.extras.normals.empty());
    EXPECT_EQ(d.colors, (std::vector<Color3ub>{{10, 20, 30}}));
}

TEST(PlyForDrawing, ReadsBinaryNormalsAsAsciiOnes) {
    std::string body;
    for (float v : {0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        body += scalar_bytes("float", v, false);
    Drawn d = read("ply\n" + binary_format(false) +
                   "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                   "property float nx\nproperty float ny\nproperty float nz\nend_header\n" +
                   body);
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_EQ(d.extras.normals, (std::vector<Point3f>{{0, 0, 1}, {0, 1, 0}}));
}

// Face colours under each of the names writers use, integer and float.
struct FaceColorCase {
    std::string name;
    std::string props;   // the face element's colour properties
    std::string values;  // the colour as the face line holds it
};

class FaceColors : public testing::TestWithParam<FaceColorCase> {};

TEST_P(FaceColors, ColourEveryTriangleOfTheirFace) {
    const FaceColorCase& c = GetParam();
    Drawn d = read(header(5, kXyz, "element face 2\n" + kFaces + c.props) +
                   "0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 2 0\n"
                   "4 0 1 2 3 " +
                   c.values + "\n3 1 4 2 " + c.values + "\n");
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_EQ(d.faces, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}, {1, 4, 2}}));
    EXPECT_EQ(d.extras.face_colors, (std::vector<Color3ub>(3, Color3ub{255, 128, 0})));
}

// The last row also covers the scaling of real colours: 0.5 times 255 is 127.5, which has to round
// up to the expected 128.
const FaceColorCase kFaceColorCases[] = {
    {"red_green_blue", "property uchar red\nproperty uchar green\nproperty uchar blue\n",
     "255 128 0"},
    {"r_g_b", "property uchar r\nproperty uchar g\nproperty uchar b\n", "255 128 0"},
    {"diffuse",
     "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n",
     "255 128 0"},
    {"float", "property float red\nproperty float green\nproperty float blue\n", "1 0.5 0"},
};
INSTANTIATE_TEST_SUITE_P(PlyForDrawing, FaceColors, testing::ValuesIn(kFaceColorCases), CaseName());

TEST(PlyForDrawing, ReadsFaceColoursOfABinaryFile) {
    std::string body;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        body += scalar_bytes("float", v, true);
    body += scalar_bytes("uchar", 3, true);
    for (int i : {0, 1, 2}) body += scalar_bytes("int", i, true);
    for (int c : {9, 99, 199}) body += scalar_bytes("uchar", c, true);
    Drawn d =
        read("ply\n" + binary_format(true) +
             "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\n" +
             kFaces +
             "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n" + body);
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_EQ(d.extras.face_colors, (std::vector<Color3ub>{{9, 99, 199}}));
}

TEST(PlyForDrawing, IgnoresFaceColoursWhereTheVerticesHaveTheirOwn) {
    Drawn d =
        read(header(3, {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue"},
                    "element face 1\n" + kFaces +
                        "property uchar red\nproperty uchar green\nproperty uchar blue\n") +
             "0 0 0 1 2 3\n1 0 0 1 2 3\n0 1 0 1 2 3\n3 0 1 2 200 0 0\n");
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_TRUE(d.extras.face_colors.empty());
    EXPECT_EQ(d.faces, (std::vector<Face>{{0, 1, 2}}));
}

TEST(PlyForDrawing, ReadsEdgesAsciiAndBinary) {
    const std::string props =
        "element edge 2\nproperty int vertex1\nproperty int vertex2\n"
        "property uchar red\n";
    Drawn ascii = read(header(3, kXyz, props) + "0 0 0\n1 0 0\n0 1 0\n0 1 7\n1 2 7\n");
    ASSERT_EQ(ascii.status, MESH_OK) << ascii.error;
    ASSERT_EQ(ascii.extras.edges.size(), 2u);
    EXPECT_EQ(ascii.extras.edges[1].a, 1u);
    EXPECT_EQ(ascii.extras.edges[1].b, 2u);

    std::string body;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        body += scalar_bytes("float", v, false);
    for (int v : {0, 1, 7, 1, 2, 7}) body += scalar_bytes(v == 7 ? "uchar" : "int", v, false);
    Drawn binary = read("ply\n" + binary_format(false) +
                        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n" +
                        props + "end_header\n" + body);
    ASSERT_EQ(binary.status, MESH_OK) << binary.error;
    ASSERT_EQ(binary.extras.edges.size(), 2u);
    EXPECT_EQ(binary.extras.edges[0].a, 0u);
    EXPECT_EQ(binary.extras.edges[0].b, 1u);
    EXPECT_EQ(binary.extras.edges[1].b, 2u);
}

TEST(PlyForDrawing, ReadsFacesOfTwoCornersAsEdges) {
    // As some converters write a line set: faces of two corners, beside a triangle.
    Drawn ascii = read(header(3, kXyz, "element face 3\n" + kFaces) +
                       "0 0 0\n1 0 0\n0 1 0\n2 0 1\n3 0 1 2\n2 1 2\n");
    ASSERT_EQ(ascii.status, MESH_OK) << ascii.error;
    EXPECT_EQ(ascii.faces, (std::vector<Face>{{0, 1, 2}}));
    ASSERT_EQ(ascii.extras.edges.size(), 2u);
    EXPECT_EQ(ascii.extras.edges[1].a, 1u);
    EXPECT_EQ(ascii.extras.edges[1].b, 2u);

    std::string body;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f}) body += scalar_bytes("float", v, true);
    body += scalar_bytes("uchar", 2, true) + scalar_bytes("int", 1, true) +
            scalar_bytes("int", 0, true);
    Drawn binary = read("ply\n" + binary_format(true) +
                        "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                        "element face 1\n" +
                        kFaces + "end_header\n" + body);
    ASSERT_EQ(binary.status, MESH_OK) << binary.error;
    ASSERT_EQ(binary.extras.edges.size(), 1u);
    EXPECT_EQ(binary.extras.edges[0].a, 1u);
    EXPECT_EQ(binary.extras.edges[0].b, 0u);

    Drawn bad = read(header(2, kXyz, "element face 1\n" + kFaces) + "0 0 0\n1 0 0\n2 0 5\n");
    EXPECT_EQ(bad.status, MESH_BAD);
    EXPECT_EQ(bad.error, "line 12: face index 5 is out of range, the mesh has 2 vertices");
}

TEST(PlyForDrawing, RefusesAnEdgeToAVertexThatIsNotThere) {
    Drawn d = read(header(2, kXyz, "element edge 1\nproperty int vertex1\nproperty int vertex2\n") +
                   "0 0 0\n1 0 0\n0 2\n");
    EXPECT_EQ(d.status, MESH_BAD);
    EXPECT_EQ(d.error, "line 13: edge line: vertex 2 is out of range, the mesh has 2 vertices");
}

// Edge elements in the layouts writers use: the ends in either order, among other
// properties, of every integer type; ends that are not integers leave the element unread.
// Colours of any numeric type, as the vertices' are (integers as levels, floats 0..1).
struct EdgeLayoutCase {
    std::string name;
    std::string props;                  // the edge element's property lines
    std::string line;                   // its one record, ASCII
    std::vector<std::string> binary;    // the same record's values' types, for binary
    std::vector<double> values;         // and values
    std::vector<Edge> edges;
    std::vector<Color3ub> colors;  // the edge's colour, when it has one
};

class EdgeLayouts : public testing::TestWithParam<EdgeLayoutCase> {};

TEST_P(EdgeLayouts, AreReadByTheEndsNames) {
    const EdgeLayoutCase& c = GetParam();
    const std::string head = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                             "element edge 1\n" + c.props + "end_header\n";
    Drawn ascii = read("ply\nformat ascii 1.0\n" + head + "0 0 0\n1 0 0\n0 1 0\n" + c.line + "\n");
    ASSERT_EQ(ascii.status, MESH_OK) << ascii.error;
    EXPECT_EQ(ascii.extras.edges, c.edges) << "ascii";
    EXPECT_EQ(ascii.extras.edge_colors, c.colors) << "ascii";
    for (bool big : {false, true}) {
        std::string body;
        for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
            body += scalar_bytes("float", v, big);
        for (size_t i = 0; i < c.values.size(); ++i) body += scalar_bytes(c.binary[i], c.values[i], big);
        Drawn binary = read("ply\n" + binary_format(big) + head + body);
        ASSERT_EQ(binary.status, MESH_OK) << binary.error;
        EXPECT_EQ(binary.extras.edges, c.edges) << (big ? "big-endian" : "little-endian");
        EXPECT_EQ(binary.extras.edge_colors, c.colors) << (big ? "big-endian" : "little-endian");
    }
}

const EdgeLayoutCase kEdgeLayoutCases[] = {
    {"vertex2_before_vertex1", "property int vertex2\nproperty int vertex1\n", "2 0",
     {"int", "int"}, {2, 0}, {{0, 2}}, {}},
    {"among_other_properties",
     "property float weight\nproperty uchar vertex1\nproperty short flags\nproperty ushort vertex2\n",
     "0.5 1 -3 2", {"float", "uchar", "short", "ushort"}, {0.5, 1, -3, 2}, {{1, 2}}, {}},
    {"float_ends", "property float vertex1\nproperty float vertex2\n", "0 1", {"float", "float"},
     {0, 1}, {}, {}},
    {"one_float_end", "property int vertex1\nproperty double vertex2\n", "0 1", {"int", "double"},
     {0, 1}, {}, {}},
    {"one_end_missing", "property int vertex1\nproperty int vertex3\n", "0 1", {"int", "int"},
     {0, 1}, {}, {}},
    {"uchar_colours_before_the_ends",
     "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty int vertex1\n"
     "property int vertex2\n",
     "200 7 99 0 2", {"uchar", "uchar", "uchar", "int", "int"}, {200, 7, 99, 0, 2}, {{0, 2}},
     {{200, 7, 99}}},
    {"float_colours",
     "property int vertex1\nproperty int vertex2\nproperty float red\nproperty float green\n"
     "property float blue\n",
     "1 2 1 0 1", {"int", "int", "float", "float", "float"}, {1, 2, 1, 0, 1}, {{1, 2}},
     {{255, 0, 255}}},
    {"double_diffuse_colours",
     "property int vertex1\nproperty int vertex2\nproperty double diffuse_red\n"
     "property double diffuse_green\nproperty double diffuse_blue\n",
     "1 0 0 1 0", {"int", "int", "double", "double", "double"}, {1, 0, 0, 1, 0}, {{1, 0}},
     {{0, 255, 0}}},
};
INSTANTIATE_TEST_SUITE_P(PlyForDrawing, EdgeLayouts, testing::ValuesIn(kEdgeLayoutCases), CaseName());

TEST(PlyForDrawing, RefusesABinaryFaceOfTwoCornersOutOfRange) {
    std::string body;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f}) body += scalar_bytes("float", v, false);
    body += scalar_bytes("uchar", 2, false) + scalar_bytes("int", 0, false) +
            scalar_bytes("int", 2, false);
    Drawn d = read("ply\n" + binary_format(false) +
                   "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                   "element face 1\n" + kFaces + "end_header\n" + body);
    EXPECT_EQ(d.status, MESH_BAD);
    EXPECT_NE(d.error.find("index 2 is out of range, the mesh has 2 vertices"), std::string::npos)
        << d.error;
}

// A binary float mesh far away: the offset taken once, the positions relative to it.
TEST(PlyForDrawing, KeepsBinaryFloatsFarAwayRelativeToTheOffset) {
    std::string body;
    for (float v : {4000000.5f, -20.f, 3.f, 4000001.5f, -19.5f, 3.f, 4000001.f, -19.f, 3.5f})
        body += scalar_bytes("float", v, true);
    body += scalar_bytes("uchar", 3, true);
    for (int i : {0, 1, 2}) body += scalar_bytes("int", i, true);
    Drawn d = read("ply\n" + binary_format(true) +
                   "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                   "element face 1\n" + kFaces + "end_header\n" + body);
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_EQ(d.extras.offset[0], 4000001);
    EXPECT_EQ(d.extras.offset[1], -20);  // -19.5 rounded away from zero
    EXPECT_EQ(d.extras.offset[2], 3);
    EXPECT_EQ(d.points, (std::vector<Point3f>{{-0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 1, 0.5f}}));
    // The normals are of the relative positions: finite, the face's own direction.
    ASSERT_EQ(d.extras.normals.size(), 3u);
    for (const Point3f& n : d.extras.normals) {
        EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
        EXPECT_NE(n.x * n.x + n.y * n.y + n.z * n.z, 0);
    }
}

// A face with an infinite corner adds nothing to its neighbours' normals.
TEST(PlyForDrawing, AFaceWithAnInfiniteCornerLeavesItsNeighboursNormalsFinite) {
    Drawn d = read(header(5, kXyz, "element face 3\n" + kFaces) +
                   "0 0 0\n1 0 0\n0 1 0\ninf 0 0\n1 1 0\n3 0 1 2\n3 1 3 2\n3 1 4 2\n");
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    ASSERT_EQ(d.extras.normals.size(), 5u);
    // Both good faces face +z; normals are of unit length.
    EXPECT_EQ(d.extras.normals[0], (Point3f{0, 0, 1}));
    EXPECT_EQ(d.extras.normals[1], (Point3f{0, 0, 1}));
    EXPECT_EQ(d.extras.normals[2], (Point3f{0, 0, 1}));
    EXPECT_EQ(d.extras.normals[3], (Point3f{0, 0, 0}));
    EXPECT_EQ(d.extras.normals[4], (Point3f{0, 0, 1}));
}

// Polygons: split in their plane when not convex, the fan kept otherwise.
struct PolygonCase {
    std::string name;
    std::vector<Point3f> corners;
    // True where the triangles must be exactly the fan from the first corner, in its order; false
    // where they must differ from it and cover the polygon once.
    bool keeps_fan;
};

// The coordinates are widened to double before the subtraction, so that float rounding does not
// blur the area checks. Taking away {0, 0, 0} turns a point into a vector.
std::vector<double> minus(const Point3f& a, const Point3f& b) {
    return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z};
}
// For two sides of a triangle, the result stands at right angles to it and is twice its area long;
// its sign tells which way the corners turn.
std::vector<double> cross(const std::vector<double>& u, const std::vector<double>& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
double dot(const std::vector<double>& u, const std::vector<double>& v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

class Polygons : public testing::TestWithParam<PolygonCase> {};

TEST_P(Polygons, AreSplitOnlyWhereTheFanWouldBeWrong) {
    const PolygonCase& c = GetParam();
    const size_t n = c.corners.size();
    std::string text = header(static_cast<long>(n), kXyz, "element face 1\n" + kFaces);
    for (const Point3f& p : c.corners)
        text += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
    text += std::to_string(n);
    for (size_t i = 0; i < n; ++i) text += " " + std::to_string(i);
    Drawn d = read(text + "\n", smooth());
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    std::vector<Face> fan;
    for (uint32_t i = 1; i + 1 < n; ++i) fan.push_back({0, i, i + 1});
    if (c.keeps_fan) {
        EXPECT_EQ(d.faces, fan);
        return;
    }
    EXPECT_NE(d.faces, fan);
    ASSERT_EQ(d.faces.size(), n - 2);
    // Twice the polygon's area as a vector (Newell), against its triangles': each one
    // turns the polygon's way, and together they cover its area once.
    std::vector<double> twice_area = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const std::vector<double> e =
            cross(minus(c.corners[i], {0, 0, 0}), minus(c.corners[(i + 1) % n], {0, 0, 0}));
        for (int k = 0; k < 3; ++k) twice_area[k] += e[k];
    }
    const double whole = std::sqrt(dot(twice_area, twice_area));
    double covered = 0;
    for (const Face& f : d.faces) {
        const std::vector<double> t =
            cross(minus(d.points[f.b], d.points[f.a]), minus(d.points[f.c], d.points[f.a]));
        EXPECT_GE(dot(t, twice_area), -1e-9) << "a triangle turned over";
        covered += std::sqrt(dot(t, t));
    }
    EXPECT_NEAR(covered, whole, 1e-5 * whole);
}

// In the hexagon the first three corners lie on one line, so the fan's first triangle has no area;
// that alone is no reason to give up the fan.
const PolygonCase kPolygonCases[] = {
    {"convex_quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
    {"convex_hexagon_with_a_straight_corner",
     {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}},
     true},
    // An L whose fan from its first corner would cover the corner it lacks.
    {"l", {{2, 1, 0}, {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 1, 0}}, false},
    // The same L standing in the y z plane, turning the other way there.
    {"upright_l", {{0, 1, 2}, {0, 0, 2}, {0, 0, 0}, {0, 2, 0}, {0, 2, 1}, {0, 1, 1}}, false},
    // A dart whose reflex corner is the fan's second: the fan would cover its notch.
    {"dart", {{0, 0, 0}, {1, 0.25f, 0}, {2, 0, 0}, {1, 1, 0}}, false},
    // Crossing itself: no inside to cover, so the fan stays.
    {"bow_tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, true},
    {"pentagram",
     {{0, 1, 0},
      {0.588f, -0.809f, 0},
      {-0.951f, 0.309f, 0},
      {0.951f, 0.309f, 0},
      {-0.588f, -0.809f, 0}},
     true},
    // All corners on one line: no area, the fan stays.
    {"flat", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, true},
};
INSTANTIATE_TEST_SUITE_P(PlyForDrawing, Polygons, testing::ValuesIn(kPolygonCases), CaseName());

// Twice the area of the triangles `faces` in the z = 0 plane, each counted with its
// sign (positive counter-clockwise).
double signed_twice_area(const std::vector<Point3f>& p, const Face* faces, size_t n) {
    double sum = 0;
    for (const Face* f = faces; f != faces + n; ++f)
        sum += (double(p[f->b].x) - p[f->a].x) * (double(p[f->c].y) - p[f->a].y) -
               (double(p[f->b].y) - p[f->a].y) * (double(p[f->c].x) - p[f->a].x);
    return sum;
}

// Ear clipping takes some n^2 steps a polygon, and a file's polygons share a budget of
// them: of 20 spiral bands of 4096 corners the first are split exactly, the others keep
// their fans, and one note says how many.
TEST(PlyForDrawing, SplitsPolygonsWithinABudgetAndSaysHowManyKeptTheirFans) {
    const size_t n = 4096, copies = 20, each = n - 2;
    Drawn d = read(spiral_bands_ply(n, copies), smooth());
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    ASSERT_EQ(d.faces.size(), copies * each);
    EXPECT_EQ(d.extras.notes, (std::vector<std::string>{
                                  "11 polygons that are not convex are drawn as fans, not split: "
                                  "splitting them would take too long"}));
    std::vector<Face> fan;
    for (uint32_t i = 1; i + 1 < n; ++i) fan.push_back({0, i, i + 1});
    // The polygon's own area (Newell, in the plane), against its triangles'.
    double whole = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point3f &a = d.points[i], &b = d.points[(i + 1) % n];
        whole += double(a.x) * b.y - double(b.x) * a.y;
    }
    for (size_t k = 0; k < copies; ++k) {
        const Face* first = &d.faces[k * each];
        const bool kept = std::equal(fan.begin(), fan.end(), first);
        EXPECT_EQ(kept, k >= 9) << "polygon " << k;
        if (kept) continue;
        double covered = 0;
        for (size_t t = 0; t < each; ++t) {
            const double twice = signed_twice_area(d.points, first + t, 1);
            EXPECT_GE(twice * whole, -1e-12) << "a triangle turned over in polygon " << k;
            covered += std::fabs(twice);
        }
        EXPECT_NEAR(covered, std::fabs(whole), 1e-4 * std::fabs(whole)) << "polygon " << k;
    }
}

TEST(PlyForDrawing, SplitPolygonsCoverTheirArea) {
    // A ring written as one face: 16 outer corners, the seam, 16 inner ones back.
    const int n = 16;
    std::string vertices;
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < n; ++k) {
            const double a = 2 * M_PI * k / n, radius = r == 0 ? 2 : 1;
            vertices += std::to_string(radius * std::cos(a)) + " " +
                        std::to_string(radius * std::sin(a)) + " 0\n";
        }
    std::string face = std::to_string(2 * n + 2);
    for (int k = 0; k < n; ++k) face += " " + std::to_string(k);
    face += " 0 " + std::to_string(n);
    for (int k = n - 1; k >= 1; --k) face += " " + std::to_string(n + k);
    face += " " + std::to_string(n);
    Drawn d = read(header(2 * n, kXyz, "element face 1\n" + kFaces) + vertices + face + "\n");
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    ASSERT_EQ(d.faces.size(), static_cast<size_t>(2 * n));
    double area = 0;
    for (const Face& f : d.faces) {
        const Point3f &a = d.points[f.a], &b = d.points[f.b], &c = d.points[f.c];
        const double signed_area = ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
        EXPECT_GE(signed_area, -1e-6) << "a triangle turned over";
        area += std::fabs(signed_area);
    }
    // The two polygons' areas apart, with no triangle over the hole.
    const double outer = n / 2.0 * 4 * std::sin(2 * M_PI / n), inner = outer / 4;
    EXPECT_NEAR(area, outer - inner, 1e-4);
}

TEST(PlyForDrawing, PlainArraysKeepTheFanOfAConcavePolygon) {
    const std::string text =
        header(4, kXyz, "element face 1\n" + kFaces) + "0 0 0\n1 0.2 0\n2 0 0\n1 1 0\n4 0 1 2 3\n";
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(parse_ply(text.data(), text.size(), p, c, f, error), PLY_OK) << error;
    // The second corner is a notch, as in the dart above, but without MeshExtras the polygon is
    // not split in its plane and the plain fan is expected.
    EXPECT_EQ(f, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}}));
}

// Far positions: when an offset is taken and which.
struct OffsetCase {
    std::string name;
    std::string type;  // of the coordinates
    std::vector<std::string> lines;
    double offset[3];
    std::vector<Point3f> points;  // as stored
    double scale = 1;             // the stored positions' scale
};

class Offsets : public testing::TestWithParam<OffsetCase> {};

TEST_P(Offsets, AreTakenOnlyWhereFloatsWouldLoseTheDetail) {
    const OffsetCase& c = GetParam();
    std::string text = header(static_cast<long>(c.lines.size()),
                              {c.type + " x", c.type + " y", c.type + " z"}, "");
    for (const std::string& line : c.lines) text += line + "\n";
    Drawn d = read(text);
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d.extras.offset[k], c.offset[k]) << k;
    EXPECT_EQ(d.extras.scale, c.scale);
    EXPECT_EQ(d.points, c.points);
}

const OffsetCase kOffsetCases[] = {
    {"near_the_origin", "float", {"1 2 3", "2 3 4"}, {0, 0, 0}, {{1, 2, 3}, {2, 3, 4}}},
    // 1000 times the extent from the origin: floats keep a step of 1/16384 of it.
    {"a_thousand_extents_away",
     "double",
     {"1000 0 0", "1001 0 0"},
     {0, 0, 0},
     {{1000, 0, 0}, {1001, 0, 0}}},
    {"georeferenced_centimetres",
     "double",
     {"4000000.01 5000000.02 0.5", "4000000.03 5000000.06 1.5"},
     {4000000, 5000000, 1},
     {{0.01f, 0.02f, -0.5f}, {0.03f, 0.06f, 0.5f}}},
    // Written as float, read with the digits its text holds.
    {"georeferenced_float_text",
     "float",
     {"4000000.25 0 0", "4000000.5 0 0.25"},
     {4000000, 0, 0},
     {{0.25f, 0, 0}, {0.5f, 0, 0.25f}}},
    // A point counts as of size 1, the sphere an orbit frames about it.
    {"a_single_far_point", "double", {"4000000 5000000 0"}, {4000000, 5000000, 0}, {{0, 0, 0}}},
    {"a_single_point_1024_away", "double", {"1024 -3 0.25"}, {0, 0, 0}, {{1024, -3, 0.25f}}},
    {"a_single_point_just_past_1024", "double", {"0 -1025 0.25"}, {0, -1025, 0}, {{0, 0, 0.25f}}},
    {"a_point_at_1e30", "double", {"1e30 -1e30 0"}, {1e30, -1e30, 0}, {{0, 0, 0}}},
    // The float a float property's text gives is not the offset: the text's digits are.
    {"a_float_point_at_1e30", "float", {"1e30 0 0"}, {1e30, 0, 0}, {{0, 0, 0}}},
    {"a_point_at_the_floats_limit", "double", {"3.4028234663852886e38 -3.4e38 0"},
     {3.4028234663852886e38, -3.4e38, 0}, {{0, 0, 0}}},
    {"a_point_past_the_floats_limit", "double", {"1e300 -1e39 0"}, {1e300, -1e39, 0}, {{0, 0, 0}}},
    {"coinciding_far_points", "double", {"1e30 0 0", "1e30 0 0"}, {1e30, 0, 0}, {{0, 0, 0}, {0, 0, 0}}},
    // Past 2^60 from the offset positions are stored scaled down by a power of two.
    {"reaching_exactly_2_to_the_60", "double", {"1152921504606846976 0 0", "-1152921504606846976 0 0"},
     {0, 0, 0}, {{0x1p60, 0, 0}, {-0x1p60, 0, 0}}},
    {"reaching_past_2_to_the_60", "double", {"1180591620717411303424 0 0", "-1e20 0 0"},
     {0, 0, 0}, {{0x1p59, 0, 0}, {static_cast<float>(-1e20 * 0x1p-11), 0, 0}}, 0x1p-11},
    {"spanning_the_floats_range", "float", {"-3e38 -3e38 -3e38", "3e38 3e38 3e38"}, {0, 0, 0},
     {{static_cast<float>(-3e38 * 0x1p-68), static_cast<float>(-3e38 * 0x1p-68),
       static_cast<float>(-3e38 * 0x1p-68)},
      {static_cast<float>(3e38 * 0x1p-68), static_cast<float>(3e38 * 0x1p-68),
       static_cast<float>(3e38 * 0x1p-68)}},
     0x1p-68},
    {"past_the_floats_limit_close_together", "double", {"4e39 0 0", "4.5e39 0 0"}, {0, 0, 0},
     {{static_cast<float>(4e39 * 0x1p-72), 0, 0}, {static_cast<float>(4.5e39 * 0x1p-72), 0, 0}},
     0x1p-72},
    // The rule's boundary: a largest coordinate of exactly 1024 extents takes no offset,
    // one past it does.
    {"exactly_1024_extents_away", "double", {"1023 0 0", "1024 0 0"}, {0, 0, 0},
     {{1023, 0, 0}, {1024, 0, 0}}},
    {"just_past_1024_extents", "double", {"1024 0 0", "1025 0 0"}, {1025, 0, 0},
     {{-1, 0, 0}, {0, 0, 0}}},
    {"exactly_1024_extents_below", "double", {"0 -1023 0", "0 -1024 0"}, {0, 0, 0},
     {{0, -1023, 0}, {0, -1024, 0}}},
    {"just_past_1024_extents_below", "double", {"0 -1025.5 0", "0 -1024.5 0"}, {0, -1025, 0},
     {{0, -0.5f, 0}, {0, 0.5f, 0}}},
    // A centre of 1000000.625 is rounded to the nearer whole number, not truncated.
    {"a_centre_rounded_up", "double", {"1000000.125 0 0", "1000001.125 0 0"}, {1000001, 0, 0},
     {{-0.875f, 0, 0}, {0.125f, 0, 0}}},
    {"holes_left_out",
     "double",
     {"inf 0 0", "-3000000.5 7 0", "-3000000.25 7.25 0"},
     {-3000000, 7, 0},
     {{INFINITY, -7, 0}, {-0.5f, 0, 0}, {-0.25f, 0.25f, 0}}},
};
INSTANTIATE_TEST_SUITE_P(PlyForDrawing, Offsets, testing::ValuesIn(kOffsetCases), CaseName());

TEST(PlyForDrawing, KeepsBinaryDoublesFarAwayRelativeToTheOffset) {
    std::string body;
    for (double v : {4000000.125, 5000000.0, 0.0, 4000000.0, 5000000.0625, 0.0})
        body += scalar_bytes("double", v, false);
    Drawn d = read("ply\n" + binary_format(false) +
                   "element vertex 2\nproperty double x\nproperty double y\nproperty double z\n"
                   "end_header\n" +
                   body);
    ASSERT_EQ(d.status, MESH_OK) << d.error;
    EXPECT_EQ(d.extras.offset[0], 4000000);
    EXPECT_EQ(d.extras.offset[1], 5000000);
    EXPECT_EQ(d.points, (std::vector<Point3f>{{0.125f, 0, 0}, {0, 0.0625f, 0}}));
}

TEST(PlyForDrawing, RefusesAMeshWithoutAFiniteVertex) {
    for (const std::string& body : {std::string(""), std::string("nan 0 0\ninf 1 1\n")}) {
        const long n = body.empty() ? 0 : 2;
        Drawn d = read(header(n, kXyz, "") + body);
        EXPECT_EQ(d.status, MESH_BAD) << body;
        EXPECT_EQ(d.error, "no vertex has finite coordinates, nothing can be drawn");
    }
}

TEST(PlyForDrawing, FaceNormalsWeighTheFacesByArea) {
    // The last point belongs to no face and must get a zero normal instead of being left out.
    const std::vector<Point3f> points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}, {5, 5, 5}};
    // One face in the z = 0 plane (area 2), one in the x = 0 plane (area 1).
    const std::vector<Face> faces = {{0, 1, 2}, {0, 2, 3}};
    std::vector<Point3f> normals;
    face_normals(points, faces, normals);
    // Each face adds its cross product, twice its area long, to its three corners, and the sums
    // are not scaled to unit length. The first face gives (0, 0, 4) and the second (2, 0, 0), so
    // points 0 and 2, which both faces share, get (2, 0, 4).
    EXPECT_EQ(normals,
              (std::vector<Point3f>{{2, 0, 4}, {0, 0, 4}, {2, 0, 4}, {2, 0, 0}, {0, 0, 0}}));
}

}  // namespace

namespace {

// A cube of side 2 whose six sides are grids of n x n quads over shared vertices (edges
// and corners shared between sides): 12 n^2 triangles.
void grid_cube(int n, std::vector<Point3f>& points, std::vector<Face>& faces) {
    std::map<std::array<int, 3>, uint32_t> index;
    auto vertex = [&](std::array<int, 3> c) {
        auto [it, added] = index.emplace(c, static_cast<uint32_t>(points.size()));
        if (added) points.push_back({2.0f * c[0] / n - 1, 2.0f * c[1] / n - 1, 2.0f * c[2] / n - 1});
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side : {0, n})
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    auto at = [&](int u, int v) {
                        std::array<int, 3> c;
                        c[axis] = side, c[(axis + 1) % 3] = u, c[(axis + 2) % 3] = v;
                        return vertex(c);
                    };
                    const uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
                    faces.push_back({a, b, c});
                    faces.push_back({a, c, d});
                }
}

// Small and big (helper threads look for the sharp vertices of a big mesh) alike, every
// corner of a box takes its own side's normal, and only the edges' vertices are copied.
TEST(CreaseNormals, GiveEveryCornerOfABoxItsSidesNormal) {
    for (int n : {1, 4, 140}) {
        std::vector<Point3f> points;
        std::vector<Face> faces;
        grid_cube(n, points, faces);
        const size_t vertices = points.size();
        std::vector<Color3ub> colors(vertices, Color3ub{1, 2, 3});
        std::vector<Point3f> normals;
        crease_normals(points, colors, faces, kCreaseDegrees, normals);
        ASSERT_EQ(normals.size(), points.size()) << n;
        ASSERT_EQ(colors.size(), points.size()) << n;
        // 12 edges of n - 1 inner vertices each get one copy, 8 corners two.
        EXPECT_EQ(points.size() - vertices, size_t(12 * (n - 1) + 16)) << n;
        for (const Face& f : faces) {
            const Point3f &a = points[f.a], &b = points[f.b], &c = points[f.c];
            const float side[3] = {
                (b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y),
                (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z),
                (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)};
            for (uint32_t v : {f.a, f.b, f.c}) {
                const Point3f m = normals[v];
                const double along = m.x * side[0] + m.y * side[1] + m.z * side[2];
                const double lengths = std::sqrt(double(m.x) * m.x + double(m.y) * m.y + double(m.z) * m.z) *
                                       std::sqrt(double(side[0]) * side[0] + double(side[1]) * side[1] +
                                                 double(side[2]) * side[2]);
                ASSERT_NEAR(along / lengths, 1, 1e-6) << "n " << n << ", vertex " << v;
            }
        }
    }
}

}  // namespace

namespace {

// An n-sided post as openscad writes a cylinder into STL: a ring of n corners at the
// bottom and the top, shared between the sides and the caps (fans), each coordinate
// rounded to the 6 significant digits its STL holds. Off the origin, as in a part.
void openscad_post(int n, std::vector<Point3f>& points, std::vector<Face>& faces) {
    auto rounded = [](double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", x);
        return std::strtof(text, nullptr);
    };
    for (double z : {4.0, 14.0})
        for (int i = 0; i < n; ++i) {
            const double a = 2 * 3.14159265358979323846 * i / n;
            points.push_back({rounded(20 + 2.75 * std::cos(a)), rounded(12 + 2.75 * std::sin(a)),
                              static_cast<float>(z)});
        }
    const uint32_t m = static_cast<uint32_t>(n);
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t j = (i + 1) % m;
        faces.push_back({i, j, m + j});
        faces.push_back({i, m + j, m + i});
    }
    for (uint32_t i = 1; i + 1 < m; ++i) {
        faces.push_back({0, i + 1, i});
        faces.push_back({m, m + i, m + i + 1});
    }
}

// Of the corners of the first `count` faces, how many have their face's own normal
// (`flat`) and how many another (`rounded`).
void count_corners(const std::vector<Point3f>& points, const std::vector<Face>& faces,
                   const std::vector<Point3f>& normals, size_t count, int& flat, int& rounded) {
    for (size_t f = 0; f < count; ++f) {
        const Point3f &a = points[faces[f].a], &b = points[faces[f].b], &p = points[faces[f].c];
        const double side[3] = {double(b.y - a.y) * (p.z - a.z) - double(b.z - a.z) * (p.y - a.y),
                                double(b.z - a.z) * (p.x - a.x) - double(b.x - a.x) * (p.z - a.z),
                                double(b.x - a.x) * (p.y - a.y) - double(b.y - a.y) * (p.x - a.x)};
        for (uint32_t v : {faces[f].a, faces[f].b, faces[f].c}) {
            const Point3f m = normals[v];
            const double cosine = (m.x * side[0] + m.y * side[1] + m.z * side[2]) /
                                  std::sqrt(double(m.x) * m.x + double(m.y) * m.y + double(m.z) * m.z) /
                                  std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
            (cosine > 1 - 1e-6 ? flat : rounded) += 1;
        }
    }
}

struct PostCase {
    std::string name;
    int sides;    // 360 / sides degrees between neighbouring sides
    bool smooth;  // the default crease rounds the sides, else draws each flat
};

class DefaultCrease : public testing::TestWithParam<PostCase> {};

// The default crease lies off the angles between the sides of the posts and holes CAD
// tools write (openscad gives a hole of 5.5 mm 9 sides, 40 degrees apart; of 6 mm 10,
// 36 apart): every side of one post is drawn alike, all rounded or all flat, never a
// mixture chosen by the rounding of its corners.
TEST_P(DefaultCrease, DrawsEverySideOfAPostAlike) {
    const PostCase& c = GetParam();
    std::vector<Point3f> points;
    std::vector<Face> faces;
    openscad_post(c.sides, points, faces);
    std::vector<Color3ub> colors(points.size(), Color3ub{200, 200, 200});
    std::vector<Point3f> normals;
    crease_normals(points, colors, faces, kCreaseDegrees, normals);
    ASSERT_EQ(normals.size(), points.size());
    int flat = 0, rounded = 0;
    count_corners(points, faces, normals, 2 * static_cast<size_t>(c.sides), flat, rounded);
    EXPECT_EQ(rounded, c.smooth ? 6 * c.sides : 0) << flat << " corners drawn flat";
    EXPECT_EQ(flat, c.smooth ? 0 : 6 * c.sides) << rounded << " corners drawn rounded";
}

const PostCase kPostCases[] = {{"octagon_flat", 8, false},     {"nine_sides_flat", 9, false},
                               {"ten_sides_round", 10, true},  {"eleven_sides_round", 11, true},
                               {"twelve_sides_round", 12, true}, {"thirty_sides_round", 30, true}};
INSTANTIATE_TEST_SUITE_P(CreaseNormals, DefaultCrease, testing::ValuesIn(kPostCases), CaseName());

// An icosahedron's faces are 41.8 degrees apart: the default crease draws each flat, as
// a die or a low-poly model means it.
TEST(CreaseNormals, DrawAnIcosahedronsFacesFlat) {
    const float t = (1 + std::sqrt(5.0f)) / 2;
    std::vector<Point3f> points = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0},
                                   {0, -1, t}, {0, 1, t},  {0, -1, -t}, {0, 1, -t},
                                   {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<Face> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    std::vector<Color3ub> colors(points.size(), Color3ub{200, 200, 200});
    std::vector<Point3f> normals;
    crease_normals(points, colors, faces, kCreaseDegrees, normals);
    int flat = 0, rounded = 0;
    count_corners(points, faces, normals, faces.size(), flat, rounded);
    EXPECT_EQ(flat, 60);
    EXPECT_EQ(rounded, 0);
}

}  // namespace
