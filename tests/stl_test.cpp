// The STL reader: binary and ASCII files read back to the exact arrays, vertices
// merged, the colour conventions of the attribute word, and each bad file's message.

#include "stl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh_read.h"
#include "ply_builders.h"
#include "support.h"

namespace {

using table_rows::operator<<;

// Builds STL files in memory, reads them through read_with and read_stl_mesh, and compares the
// mesh or the message with values written out by hand. binary_stl lays out the binary inputs
// record by record; the text inputs are literals, some of them passed through with_crlf or upper.
// Two tables feed the parameterised tests, one of files that must load and one of files that must
// fail. Single tests cover what the tables leave out: polygons, the offset, vertex order in a
// large mesh, and stl_kind.
const Color3ub kGrey = kNoColor;

struct Triangle {
    Point3f corner[3];
    uint16_t attribute;
};

// A binary STL of the triangles, with `header` (padded to 80 bytes) and `count` in
// place of the true count when given.
std::string binary_stl(const std::vector<Triangle>& triangles, const std::string& header = "",
                       long count = -1) {
    // A short header is filled up with zero bytes and a longer one would be cut, so that the count
    // lands at byte 80, the position the error messages give.
    std::string s = header;
    s.resize(80, '\0');
    // A negative count stands for the true one, while 0 is written as given. The records do not
    // follow the argument: kSquare with a count of 3 still holds two of them, 184 bytes, where the
    // count asks for 234.
    const uint32_t n = count < 0 ? static_cast<uint32_t>(triangles.size()) : static_cast<uint32_t>(count);
    s.append(reinterpret_cast<const char*>(&n), 4);
    for (const Triangle& t : triangles) {
        const float normal[3] = {0, 0, 1};
        s.append(reinterpret_cast<const char*>(normal), 12);
        // Each corner goes out as its raw 12 bytes, which relies on Point3f being three packed
        // floats and on a little-endian machine, as STL numbers are little-endian.
        for (const Point3f& p : t.corner) s.append(reinterpret_cast<const char*>(&p), 12);
        // With this word a record comes to 12 + 3 * 12 + 2 = 50 bytes, so two triangles make a
        // file of 84 + 100 = 184.
        s.append(reinterpret_cast<const char*>(&t.attribute), 2);
    }
    return s;
}

// Two triangles of a unit square that share an edge.
const std::vector<Triangle> kSquare = {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0},
                                       {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0}};
// Six corners give four points, numbered as they are first named: the second triangle finds
// (0,0,0) and (1,1,0) already there as 0 and 2 and adds (0,1,0) as 3, hence its face 0, 2, 3.
const std::vector<Point3f> kSquarePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<Face> kSquareFaces = {{0, 1, 2}, {0, 2, 3}};

const std::string kAsciiSquare =
    "solid square\n"
    "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n"
    "      vertex 1 1 0\n    endloop\n  endfacet\n"
    "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 1 0\n"
    "      vertex 0 1 0\n    endloop\n  endfacet\n"
    "endsolid square\n";

// CaseName turns the name into the test's name, so two rows of a table must differ in more than
// punctuation.
struct StlCase {
    const char* name;
    std::string bytes;
    std::vector<Point3f> points;
    std::vector<Face> faces;
    // Empty means that the reader must leave its array empty, not fill it with kGrey.
    std::vector<Color3ub> face_colors;
};

std::string with_crlf(std::string s) {
    // The insertion moves the newline to i + 1, so the search goes on from i + 2; a step of 1
    // would find the same newline again without end. In "a\nb" the newline at 1 moves to 2, and
    // the search resumes at the b, at 3.
    for (size_t i = 0; (i = s.find('\n', i)) != std::string::npos; i += 2) s.insert(i, "\r");
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Minus zero differs from zero in its bits, so merging by raw bytes would fail that row. A VisCAM
// word has a colour when its top bit is set, with red in bits 10 to 14, green in 5 to 9 and blue
// in 0 to 4; 16 of 31 becomes 132, the nearest to 16 * 255 / 31. A Materialise header reverses
// this: a clear top bit means the face's own colour with red lowest, so 31 is pure red, and a set
// one means the header's colour, here the bytes 10, 20, 30.
const StlCase kStlCases[] = {
    {"binary", binary_stl(kSquare, "made by a test"), kSquarePoints, kSquareFaces, {}},
    {"binary whose header begins with solid", binary_stl(kSquare, "solid square"), kSquarePoints,
     kSquareFaces, {}},
    {"binary header of spaces after solid", binary_stl(kSquare, "solid" + std::string(75, ' ')),
     kSquarePoints, kSquareFaces, {}},
    {"binary with no triangles", binary_stl({}, "solid empty"), {}, {}, {}},
    {"binary minus zero merges with zero",
     binary_stl({{{{-0.0f, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0}, {{{0, 0, 0}, {1, 1, 0}, {0, 1, -0.0f}}, 0}}),
     kSquarePoints, kSquareFaces, {}},
    {"binary VisCAM colours",
     binary_stl({{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0x8000 | 31 << 10},
                 {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0x8000 | 16}}),
     kSquarePoints, kSquareFaces, {{255, 0, 0}, {0, 0, 132}}},
    {"binary VisCAM face without colour",
     binary_stl({{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0x8000 | 31 << 5},
                 {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 31}}),
     kSquarePoints, kSquareFaces, {{0, 255, 0}, kGrey}},
    {"binary VisCAM colour from the second face on",
     binary_stl({{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0x7fff},
                 {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0x8000 | 31 << 10 | 31}}),
     kSquarePoints, kSquareFaces, {kGrey, {255, 0, 255}}},
    {"binary Materialise colours",
     binary_stl({{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 31}, {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0x8000}},
                std::string("COLOR=\x0a\x14\x1e\xff MATERIAL=") ),
     kSquarePoints, kSquareFaces, {{255, 0, 0}, {10, 20, 30}}},
    {"ascii", kAsciiSquare, kSquarePoints, kSquareFaces, {}},
    {"ascii crlf", with_crlf(kAsciiSquare), kSquarePoints, kSquareFaces, {}},
    {"ascii upper case", upper(kAsciiSquare), kSquarePoints, kSquareFaces, {}},
    {"ascii without names or newline at the end",
     "solid\nfacet normal 0 0 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0 endloop endfacet\n"
     "endsolid",
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}}, {}},
    {"ascii several solids share vertices",
     "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\n"
     "endfacet\nendsolid a\nsolid b\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\n"
     "vertex 0 1 0\nendloop\nendfacet\nendsolid b\n\n",
     kSquarePoints, kSquareFaces, {}},
    {"ascii quad loop as a fan",
     "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n"
     "vertex 0 1 0\nendloop\nendfacet\nendsolid q\n",
     kSquarePoints, kSquareFaces, {}},
    {"ascii exponents and tabs",
     "solid e\n\tfacet normal 0.0e+00 0 -1.0E0\n\touter loop\n\tvertex 1e-1 -2.5E+1 0\n"
     "\tvertex 0 0 0\n\tvertex 1 0 0\n\tendloop\n\tendfacet\nendsolid e\n",
     {{0.1f, -25, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}, {}},
};

class StlVariant : public testing::TestWithParam<StlCase> {};

TEST_P(StlVariant, ReadsBackToTheExactArrays) {
    const StlCase& c = GetParam();
    const ReaderResult m = read_with(read_stl_mesh, c.bytes);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.points, c.points);
    // Face colours do not reach the points: there is one colour per point even for a coloured
    // file, and each stays kGrey.
    EXPECT_EQ(m.colors, std::vector<Color3ub>(c.points.size(), kGrey));
    EXPECT_EQ(m.faces, c.faces);
    EXPECT_EQ(m.extras.face_colors, c.face_colors);
    EXPECT_FALSE(m.extras.vertex_colors);
    EXPECT_TRUE(m.extras.normals.empty());
}

// CaseName makes the row "ascii crlf" run as ascii_crlf, which is the name to filter by.
INSTANTIATE_TEST_SUITE_P(StlReader, StlVariant, testing::ValuesIn(kStlCases), CaseName());

TEST(StlReader, NotesLoopsOfMoreThanThreeVerticesForTriangulation) {
    const std::string text =
        "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n"
        "vertex 0 1 0\nendloop\nendfacet\nendsolid q\n";
    const ReaderResult m = read_with(read_stl_mesh, text);
    ASSERT_TRUE(m.ok) << m.error;
    // The table's quad row checks just the two triangles of the fan; the same text must also leave
    // one polygon entry that keeps the loop's four corners.
    ASSERT_EQ(m.polygons.size(), 1u);
    EXPECT_EQ(m.polygons[0].first, 0u);
    EXPECT_EQ(m.polygons[0].n, 4u);
}

TEST(StlReader, ReadsPositionsRelativeToTheOffset) {
    // The offset is subtracted: x 1000.5 becomes 0.5, and z 0 becomes 0 - (-0.5) = 0.5. These
    // values are exact in binary, so the points can be compared for equality.
    const double offset[3] = {1000, 0, -0.5};
    const std::vector<Triangle> far = {{{{1000.5f, 0, 0}, {1001, 0, 0}, {1001, 1, 0}}, 0}};
    const std::vector<Point3f> kRelative = {{0.5f, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}};
    for (const std::string& bytes :
         {binary_stl(far), std::string("solid f\nfacet normal 0 0 1\nouter loop\nvertex 1000.5 0 0\n"
                                       "vertex 1001 0 0\nvertex 1001 1 0\nendloop\nendfacet\nendsolid\n")}) {
        const ReaderResult m = read_with(read_stl_mesh, bytes, nullptr, offset);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.points, kRelative);
        EXPECT_EQ(m.extras.offset[0], 1000);
    }
}

// Many triangles of few positions, enough to be merged in stretches side by side:
// every corner still finds its vertex, the vertices keep the order in which the file
// first names them, and the faces are coloured from the first whose word says so.
TEST(StlReader, MergesVerticesOfABigGridInFirstSeenOrder) {
    const int kSide = 400;             // 160,801 vertices, 320,000 triangles
    // The number is even, so the change falls between two cells, at the start of row 250 (200000 /
    // 2 / 400), and not inside one.
    const size_t kFirstColored = 200000;  // in a later stretch than the first
    std::vector<Triangle> grid;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const Point3f a{float(x), float(y), 0}, b{float(x + 1), float(y), 0},
                c{float(x + 1), float(y + 1), 0}, d{float(x), float(y + 1), 0};
            // The word is chosen once per cell, before either push, so both of its triangles get
            // the same one. The set word is full blue in the VisCAM layout.
            const uint16_t word = grid.size() >= kFirstColored ? 0x8000 | 31 : 0;
            grid.push_back({{a, b, c}, word});
            grid.push_back({{a, c, d}, word});
        }
    const std::string bytes = binary_stl(grid);
    const ReaderResult m = read_with(read_stl_mesh, bytes);
    ASSERT_TRUE(m.ok) << m.error;
    // A corner that failed to merge would raise this count; the loop below then shows that each
    // face still points at the right position.
    EXPECT_EQ(m.points.size(), size_t(kSide + 1) * (kSide + 1));
    ASSERT_EQ(m.faces.size(), grid.size());
    ASSERT_EQ(m.extras.face_colors.size(), grid.size());
    std::vector<bool> seen(m.points.size());
    // The lowest index not met so far. A vertex met for the first time must have exactly this
    // index: the first cell gives a, b, c and d the indices 0, 1, 2 and 3, and the next one reuses
    // 1 and 2 and adds 4 and 5.
    uint32_t next = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        const uint32_t v[3] = {m.faces[i].a, m.faces[i].b, m.faces[i].c};
        for (int k = 0; k < 3; ++k) {
            // ASSERT ends the test at the first mismatch, where EXPECT could print a failure for
            // each of 960,000 corners.
            ASSERT_EQ(m.points[v[k]], grid[i].corner[k]) << i;
            if (!seen[v[k]]) {
                ASSERT_EQ(v[k], next) << i;
                seen[v[k]] = true;
                ++next;
            }
        }
        // Faces ahead of the first coloured one are present as kGrey, so the colour array stays
        // parallel to the faces.
        const Color3ub expected = i < kFirstColored ? kGrey : Color3ub{0, 0, 255};
        ASSERT_EQ(m.extras.face_colors[i], expected) << i;
    }
}

struct StlErrorCase {
    const char* name;
    std::string bytes;
    std::string error;
};

const StlErrorCase kStlErrorCases[] = {
    {"binary count larger than the file", binary_stl(kSquare, "x", 3),
     "byte 80: the count of 3 triangles needs 234 bytes, the file has 184"},
    {"binary count smaller than the file", binary_stl(kSquare, "x", 1),
     "byte 80: the count of 1 triangles needs 134 bytes, the file has 184"},
    {"binary record cut short", binary_stl(kSquare, "x").substr(0, 150),
     "byte 80: the count of 2 triangles needs 184 bytes, the file has 150"},
    {"binary header cut short", std::string(50, 'x'),
     "byte 50: the file ends inside the 84 bytes of a binary STL's header and count"},
    {"solid header with a wrong count", binary_stl(kSquare, "solid binary", 7),
     "byte 80: the count of 7 triangles needs 434 bytes, the file has 184"},
    {"ascii malformed number",
     "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0.5.5 0\n",
     "line 5: expected a vertex's y, found \"0.5.5\""},
    {"ascii missing keyword", "solid s\nfacet 0 0 1\n", "line 2: expected \"normal\", found \"0\""},
    {"ascii cut inside a facet",
     "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0\n\n",
     "line 5: expected a vertex's z, found the end of the file"},
    {"ascii loop of two vertices",
     "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n"
     "endsolid\n",
     "line 6: a facet has 2 vertices, expected 3"},
    {"ascii without endsolid", kAsciiSquare.substr(0, kAsciiSquare.rfind("endsolid")),
     "line 15: expected \"facet\" or \"endsolid\", found the end of the file"},
    {"ascii text after endsolid", kAsciiSquare + "garbage\n",
     "line 17: expected \"solid\", found \"garbage\""},
    {"ascii normal not a number", "solid s\nfacet normal 0 zero 1\n",
     "line 2: expected a normal's y, found \"zero\""},
};

class StlError : public testing::TestWithParam<StlErrorCase> {};

TEST_P(StlError, IsReportedWithItsLineOrByte) {
    const StlErrorCase& c = GetParam();
    const ReaderResult m = read_with(read_stl_mesh, c.bytes);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(StlReader, StlError, testing::ValuesIn(kStlErrorCases), CaseName());

TEST(StlReader, TellsBinaryFromAsciiBySizeBeforeTheFirstWord) {
    const std::string binary = binary_stl(kSquare, "solid looks like text");
    EXPECT_EQ(stl_kind(binary.data(), binary.size()), STL_BINARY);
    EXPECT_EQ(stl_kind(kAsciiSquare.data(), kAsciiSquare.size()), STL_ASCII);
    // Five triangles would need 334 bytes and the file has 184, so it is not binary, and beginning
    // with "solid" does not make it text.
    const std::string wrong_count = binary_stl(kSquare, "solid x", 5);
    EXPECT_EQ(stl_kind(wrong_count.data(), wrong_count.size()), STL_NONE);
    // "solidity" must not pass for "solid": the first word has to match as a whole.
    for (const char* text : {"solidity\n", "ply\n", "v 0 0 0\n", ""})
        EXPECT_EQ(stl_kind(text, strlen(text)), STL_NONE) << text;
}

}  // namespace
