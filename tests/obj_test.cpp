// The OBJ reader: each variant of the format read back to the exact arrays, and each
// bad file's whole message.

#include "obj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh_read.h"
#include "ply_builders.h"
#include "support.h"

namespace {

using table_rows::operator<<;

const Color3ub kGrey = kNoColor;  // the fill of a vertex without colour

// What a file should read back to; empty arrays where the row does not care.
struct ObjCase {
    const char* name;
    std::string text;
    std::vector<Point3f> points;
    // One colour for each vertex, also in files that give none: such vertices are expected as
    // kGrey, so this list is as long as points in each row.
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    // Compared end by end in file order, so direction counts: "l 4/1 1/1" must come back as {3,
    // 0}, not {0, 3}.
    std::vector<Edge> edges;
    // Compared in full by the test: an empty list means the reader must return no normals, which
    // tells the rows whose normals are dropped from those that keep one per vertex.
    std::vector<Point3f> normals;
    bool vertex_colors;
};

// Reads text that must be accepted. The check is an EXPECT because an ASSERT cannot stand in a
// function that returns a value, so a failed read still hands back its result.
ReaderResult read(const std::string& text, const char* path = nullptr, const double* offset = nullptr) {
    ReaderResult r = read_with(read_obj_mesh, text, path, offset);
    EXPECT_TRUE(r.ok) << r.error;
    return r;
}

const std::string kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
const std::vector<Point3f> kSquarePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<Color3ub> kGrey4(4, kNoColor);

// Indices in the text start at 1, in the arrays at 0. A polygon becomes a fan from its first
// corner. A negative index counts back from the latest vertex: with four vertices, -4 is index 0
// and -1 is index 3. A polyline gives an edge for each neighbouring pair. Colour values are
// clamped to 0 to 1 and scaled to 255, so 0.5 becomes 128, 2 becomes 255, and -1 and nan become 0.
const ObjCase kObjCases[] = {
    {"triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
     {kGrey, kGrey, kGrey}, {{0, 1, 2}}, {}, {}, false},
    {"quad as a fan", kSquare + "f 1 2 3 4\n", kSquarePoints, kGrey4, {{0, 1, 2}, {0, 2, 3}}, {}, {},
     false},
    {"negative indices", kSquare + "f -4 -3 -2\nf -4 -2 -1\n", kSquarePoints, kGrey4,
     {{0, 1, 2}, {0, 2, 3}}, {}, {}, false},
    {"v/vt corners", kSquare + "vt 0 0\nvt 1 0\nvt 1 1\nf 1/1 2/2 3/3\n", kSquarePoints, kGrey4,
     {{0, 1, 2}}, {}, {}, false},
    {"v//vn corners", kSquare + "vn 0 0 1\nf 1//1 2//1 3//1 4//1\n", kSquarePoints, kGrey4,
     {{0, 1, 2}, {0, 2, 3}}, {}, std::vector<Point3f>(4, Point3f{0, 0, 1}), false},
    {"v/vt/vn corners", kSquare + "vt 0 0\nvn 0 0 -1\nf 1/1/1 2/1/1 3/1/1\n", kSquarePoints, kGrey4,
     {{0, 1, 2}}, {}, {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 0}}, false},
    {"vertex colours", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 0.5\nf 1 2 3\n",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 128}}, {{0, 1, 2}}, {}, {},
     true},
    {"colours clamped", "v 0 0 0 2 -1 nan\n", {{0, 0, 0}}, {{255, 0, 0}}, {}, {}, {}, true},
    {"weight ignored", "v 1 2 3 0.5\n", {{1, 2, 3}}, {kGrey}, {}, {}, {}, false},
    {"lines as edges", kSquare + "vt 0 0\nl 1 2 3\nl 4/1 1/1\n", kSquarePoints, kGrey4, {},
     {{0, 1}, {1, 2}, {3, 0}}, {}, false},
    {"face of two corners is an edge", kSquare + "f 1 3\n", kSquarePoints, kGrey4, {}, {{0, 2}}, {},
     false},
    {"points", kSquare + "p 1 2 3 -1\n", kSquarePoints, kGrey4, {}, {}, {}, false},
    {"groups objects smoothing materials", "o thing\ng a b\ns 1\ns off\nusemtl none\nmtllib no.mtl\n" +
                                               kSquare + "f 1 2 3\n",
     kSquarePoints, kGrey4, {{0, 1, 2}}, {}, {}, false},
    {"comments and blank lines", "# made by hand\n\n   \nv 0 0 0 # origin\n\t\nv 1 0 0\nv 0 1 0\nf 1 2 3 # one\n",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {kGrey, kGrey, kGrey}, {{0, 1, 2}}, {}, {}, false},
    {"crlf", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
     {kGrey, kGrey, kGrey}, {{0, 1, 2}}, {}, {}, false},
    {"no newline at the end", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
     {kGrey, kGrey, kGrey}, {{0, 1, 2}}, {}, {}, false},
    {"line continuations", "v 0 0 \\\n 0\nv 1 0 0\nv 0 1 0\nf 1 \\\r\n2 \\\n3\ng a \\\nb\n",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {kGrey, kGrey, kGrey}, {{0, 1, 2}}, {}, {}, false},
    {"byte order mark", "\xef\xbb\xbfv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {kGrey, kGrey, kGrey}, {{0, 1, 2}}, {}, {}, false},
    {"tabs and exponents", "v\t1e0\t-2.5E-1 +3\n", {{1, -0.25f, 3}}, {kGrey}, {}, {}, {}, false},
    {"curves and surfaces ignored", "cstype bspline\ndeg 3\nv 0 0 0\ncurv 0 1 1 1\nparm u 0 1\nend\n",
     {{0, 0, 0}}, {kGrey}, {}, {}, {}, false},
    // Normals that name two different directions for one vertex, or corners without
    // one, cannot stand per vertex: the faces give them instead.
    {"normals that disagree are dropped",
     kSquare + "vn 0 0 1\nvn 0 0 -1\nf 1//1 2//1 3//1\nf 1//2 3//2 4//2\n", kSquarePoints, kGrey4,
     {{0, 1, 2}, {0, 2, 3}}, {}, {}, false},
    {"normals on some corners only are dropped", kSquare + "vn 0 0 1\nf 1//1 2//1 3//1\nf 1 3 4\n",
     kSquarePoints, kGrey4, {{0, 1, 2}, {0, 2, 3}}, {}, {}, false},
    {"normals with vertex colours are dropped", "v 0 0 0 1 1 1\nv 1 0 0 1 1 1\nv 0 1 0 1 1 1\nvn 0 0 1\nf 1//1 2//1 3//1\n",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
     {{0, 1, 2}}, {}, {}, true},
};

class ObjVariant : public testing::TestWithParam<ObjCase> {};

TEST_P(ObjVariant, ReadsBackToTheExactArrays) {
    const ObjCase& c = GetParam();
    const ReaderResult m = read(c.text);
    EXPECT_EQ(m.points, c.points);
    EXPECT_EQ(m.colors, c.colors);
    EXPECT_EQ(m.faces, c.faces);
    ASSERT_EQ(m.extras.edges.size(), c.edges.size());
    for (size_t i = 0; i < c.edges.size(); ++i) {
        EXPECT_EQ(m.extras.edges[i].a, c.edges[i].a) << i;
        EXPECT_EQ(m.extras.edges[i].b, c.edges[i].b) << i;
    }
    EXPECT_EQ(m.extras.normals, c.normals);
    EXPECT_EQ(m.extras.vertex_colors, c.vertex_colors);
    EXPECT_TRUE(m.extras.face_colors.empty());
}

INSTANTIATE_TEST_SUITE_P(ObjReader, ObjVariant, testing::ValuesIn(kObjCases), CaseName());

// A noted polygon keeps the index of its first triangle in faces and its number of corners; n
// corners make n - 2 triangles. The plain triangle is face 0 and is not noted, the quad fills
// faces 1 and 2, and the five corners fill faces 3 to 5, which makes 6.
TEST(ObjReader, NotesPolygonsOfMoreThanThreeCornersForTriangulation) {
    const ReaderResult m = read(kSquare + "v 2 0 0\nf 1 2 3\nf 1 2 3 4\nf 1 2 5 3 4\n");
    ASSERT_EQ(m.polygons.size(), 2u);
    EXPECT_EQ(m.polygons[0].first, 1u);
    EXPECT_EQ(m.polygons[0].n, 4u);
    EXPECT_EQ(m.polygons[1].first, 3u);
    EXPECT_EQ(m.polygons[1].n, 5u);
    EXPECT_EQ(m.faces.size(), 6u);
}

// The offset has to be subtracted before the value is narrowed to float. Floats near 6378137 are
// 0.5 apart, so 6378137.25 could not keep its quarter, while 6378137.25 - 6378137 = 0.25 is exact;
// likewise -999999.5 + 1000000 = 0.5.
TEST(ObjReader, ReadsPositionsRelativeToTheOffsetInDouble) {
    const double offset[3] = {6378137, -1000000, 0.5};
    const ReaderResult m = read("v 6378137.25 -999999.5 0.5\nv 6378138 -1000000 1\n", nullptr, offset);
    EXPECT_EQ(m.points, (std::vector<Point3f>{{0.25f, 0.5f, 0}, {1, 0, 0.5f}}));
    EXPECT_EQ(m.extras.offset[0], 6378137);
    EXPECT_EQ(m.extras.offset[1], -1000000);
}

// The values sscanf would read, bit for bit, across the forms writers use.
TEST(ObjReader, ReadsCoordinatesAsSscanfReadsThem) {
    const char* kValues[] = {"0.1",   "-0.000001", "3.4028234e38", "1e-45", "123456789.123456789",
                             "+2.5",  "0x1.8p1",   "1e999",        "-0",    "7.038531e-26",
                             "00012", "1.",        ".5",           "inf",   "-INF"};
    for (const char* value : kValues) {
        const std::string text = std::string("v ") + value + " 0 0\n";
        const ReaderResult m = read_with(read_obj_mesh, text);
        ASSERT_TRUE(m.ok) << value << m.error;
        float expected;
        ASSERT_EQ(sscanf(value, "%f", &expected), 1);
        uint32_t a, b;
        // The bit patterns are compared because == calls -0 and 0 equal, and the sign of "-0" has
        // to survive.
        memcpy(&a, &m.points[0].x, 4);
        memcpy(&b, &expected, 4);
        EXPECT_EQ(a, b) << value;
    }
}

// A file of materials beside the OBJ file.
class ObjMaterials : public testing::Test {
   protected:
    // The red material has a black Ka beside its Kd, so a reader that took the wrong line would
    // give black. The second name holds a blank and its Kd is indented, and plain has no Kd.
    void SetUp() override {
        dir_ = make_temp_dir();
        write_file(dir_ + "/colours.mtl",
                   "# two colours\nnewmtl red\nKa 0 0 0\nKd 1 0 0\n\nnewmtl blue paint\n  Kd 0 0 1\n"
                   "newmtl plain\nNs 10\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// usemtl sets the colour for the faces after it, with one entry per triangle. The first face comes
// before any usemtl and is grey, the quad gives two reds, blue paint gives one blue, and both
// plain (no Kd) and unknown (not in the file) fall back to grey.
TEST_F(ObjMaterials, GiveFacesTheKdColourOfTheirMaterial) {
    const std::string obj = kSquare + "f 1 2 3\nmtllib colours.mtl\nusemtl red\nf 1 2 3 4\n"
                            "usemtl blue paint\nf 2 3 4\nusemtl plain\nf 1 2 4\nusemtl unknown\nf 1 3 4\n";
    // The fixture writes no mesh.obj: the path only tells the reader in which directory to look
    // for colours.mtl.
    const ReaderResult m = read(obj, (dir_ + "/mesh.obj").c_str());
    EXPECT_EQ(m.extras.face_colors,
              (std::vector<Color3ub>{kGrey, {255, 0, 0}, {255, 0, 0}, {0, 0, 255}, kGrey, kGrey}));
    EXPECT_EQ(m.faces.size(), 6u);
}

// The list must be empty here, not filled with grey for each face. A missing mtllib file is no
// error, since read() expects success. In the second text red is defined and in use, but the
// colours on the vertices win.
TEST_F(ObjMaterials, AreIgnoredWhenTheFileIsMissingOrTheVerticesHaveColours) {
    const ReaderResult missing =
        read("mtllib gone.mtl\nusemtl red\n" + kSquare + "f 1 2 3\n", (dir_ + "/m.obj").c_str());
    EXPECT_TRUE(missing.extras.face_colors.empty());
    const ReaderResult colored = read("mtllib colours.mtl\nusemtl red\nv 0 0 0 1 1 1\nv 1 0 0 1 1 1\n"
                                      "v 0 1 0 1 1 1\nf 1 2 3\n",
                                      (dir_ + "/m.obj").c_str());
    EXPECT_TRUE(colored.extras.face_colors.empty());
    EXPECT_TRUE(colored.extras.vertex_colors);
}

// A bad file and the whole message that names its fault.
struct ObjErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

const ObjErrorCase kObjErrorCases[] = {
    {"index past the vertices", kSquare + "f 1 2 5\n",
     "line 5: vertex index 5 is out of range, 4 vertices come before it"},
    {"index past any count", kSquare + "f 1 2 123456789012345678901234567890\n",
     "line 5: vertex index 123456789012345678901234567890 is out of range, 4 vertices come before "
     "it"},
    {"index zero", kSquare + "f 0 1 2\n",
     "line 5: vertex index 0 is out of range, 4 vertices come before it (indices start at 1)"},
    {"negative index too far back", kSquare + "f -1 -2 -5\n",
     "line 5: vertex index -5 is out of range, 4 vertices come before it"},
    {"index of a later vertex", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n",
     "line 2: vertex index 2 is out of range, 1 vertices come before it"},
    {"normal index past the normals", kSquare + "vn 0 0 1\nf 1//1 2//2 3//1\n",
     "line 6: normal index 2 is out of range, 1 normals come before it"},
    {"texture index with none", kSquare + "f 1/1 2/1 3/1\n",
     "line 5: texture coordinate index 1 is out of range, 0 texture coordinates come before it"},
    {"malformed coordinate", "v 0 0 0\nv 1 0.5.5 0\n",
     "line 2: expected a y coordinate, found \"0.5.5 0\""},
    {"missing coordinate", "v 1 2\n", "line 1: expected a z coordinate, found the end of the line"},
    {"two values after the position", "v 1 2 3 4 5\n",
     "line 1: a vertex holds x y z, then a weight or r g b, not two more values"},
    {"text after the values", "v 1 2 3 1 1 1 1 1\n",
     "line 1: expected the end of the line, found \"1\""},
    {"malformed normal", "vn 0 x 1\n", "line 1: expected a normal's y, found \"x 1\""},
    {"face without corners", kSquare + "f\n", "line 5: expected a vertex index, found the end of the line"},
    {"face corner not a number", kSquare + "f 1 2 three\n",
     "line 5: expected a vertex index, found \"three\""},
    {"corner glued to text", kSquare + "f 1 2 3x\n",
     "line 5: expected a blank between corners, found \"x\""},
    {"line naming normals", kSquare + "vn 0 0 1\nl 1//1 2//1\n",
     "line 6: the corners of a line or points name no normals"},
    {"line of one vertex", kSquare + "l 1\n", "line 5: a line needs at least two vertices"},
    {"unknown statement", "v 0 0 0\nvertex 1 2 3\n",
     "line 2: unknown statement \"vertex\", expected v, vn, vt, f, l, p or another of the format's"},
    {"binary bytes", std::string("v 0 0 0\n\x01\x02\x03\n", 12),
     "line 2: unknown statement \"\\x01\\x02\\x03\", expected v, vn, vt, f, l, p or another of the "
     "format's"},
    {"NUL in a line", std::string("v 0 0 0\0\n", 9),
     "line 1: expected the end of the line, found a NUL byte"},
    {"error after a continuation", "v 0 0 0\nv 1 \\\n 0 \\\n x\n",
     "line 2: expected a z coordinate, found \"x\""},
    {"line numbers after continuations", "v 0 \\\n0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
     "line 5: vertex index 4 is out of range, 3 vertices come before it"},
    {"error on a last line without newline", "v 0 0 0\nv 1 0 y",
     "line 2: expected a z coordinate, found \"y\""},
};

class ObjError : public testing::TestWithParam<ObjErrorCase> {};

TEST_P(ObjError, IsReportedWithItsLine) {
    const ObjErrorCase& c = GetParam();
    const ReaderResult m = read_with(read_obj_mesh, c.text);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(ObjReader, ObjError, testing::ValuesIn(kObjErrorCases), CaseName());

// The first bytes of a stream tell an OBJ file from anything else.
TEST(ObjReader, KnowsAnObjFileByItsFirstStatement) {
    // The text may be cut anywhere, so what could still become an OBJ file counts: nothing at all,
    // only a comment, or "us", the start of usemtl. Leading blank lines, comments and a byte order
    // mark are passed over.
    for (const char* text : {"", "# comment only", "\n\n# c\nv 1 2 3\n", "mtllib a.mtl\n", "o", "us",
                             "vn 0 0 1\n", "\xef\xbb\xbfv 0 0 0\n"})
        EXPECT_TRUE(could_start_obj(text, strlen(text))) << text;
    // The first word has to match a statement, not just begin like one: "vertex" starts with v and
    // is refused. The ELF literal is split because E is a hexadecimal digit and would be taken
    // into the escape before it.
    for (const char* text : {"ply\nformat ascii 1.0\n", "solid x\n", "hello world\n", "vertex 1",
                             "\x7f" "ELF", "# c\nxyz"})
        EXPECT_FALSE(could_start_obj(text, strlen(text))) << text;
}

}  // namespace
