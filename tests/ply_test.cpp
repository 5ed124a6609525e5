// The PLY reader: what each file yields, and how each bad file is reported (the
// reason text). load_test.cpp checks the viewer's messages for the same files.

#include "ply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "file_bytes.h"
#include "mesh_read.h"
#include "ply_builders.h"
#include "ply_cases.h"
#include "support.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

// What one parse left behind.
struct Mesh {
    PlyStatus status = PLY_BAD;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    std::string error;
};

Mesh parse(const std::string& text) {
    Mesh m;
    m.status = parse_ply(text.data(), text.size(), m.points, m.colors, m.faces, m.error);
    return m;
}

// Replaces every "\n" of `text` by "\r\n".
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void expect_same_mesh(const Mesh& a, const Mesh& b) {
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.colors, b.colors);
    EXPECT_EQ(a.faces, b.faces);
}

TEST(PlyReader, ReadsTheOneTriangleExample) {
    Mesh m = parse(kTriangle);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.points, (std::vector<Point3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(m.colors, (std::vector<Color3ub>{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
    EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}}));
}

TEST(PlyReader, ReadsAnEmptyMeshAsThreeEmptyArrays) {
    Mesh m = parse(header("0", "0") + "this line is never read\n");
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_TRUE(m.points.empty());
    EXPECT_TRUE(m.colors.empty());
    EXPECT_TRUE(m.faces.empty());
}

TEST(PlyReader, IgnoresLinesAfterTheLastFace) {
    Mesh plain = parse(kTriangle);
    Mesh trailing = parse(kTriangle + "3 2 1 0\n0 0 0 9 9 9\nnot a number\n\n");
    ASSERT_EQ(trailing.status, PLY_OK) << trailing.error;
    expect_same_mesh(plain, trailing);
}

TEST(PlyReader, ReadsCrlfLineEndsLikeLf) {
    Mesh lf = parse(kTriangle);
    Mesh crlf = parse(with_crlf(kTriangle));
    ASSERT_EQ(crlf.status, PLY_OK) << crlf.error;
    expect_same_mesh(lf, crlf);
}

TEST(PlyReader, TakesALongHeaderLineAsOneLine) {
    std::string text = kTriangle;
    text.insert(text.find("comment"), "comment " + std::string(5000, 'x') + "\n");
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    expect_same_mesh(parse(kTriangle), m);
}

TEST(PlyReader, ReadsAHeaderWithMoreCommentLines) {
    std::string text = kTriangle;
    text.insert(text.find("element vertex"), "comment second\nobj_info made by hand\n");
    text.insert(text.find("end_header"), "comment last\n");
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    expect_same_mesh(parse(kTriangle), m);
}

// A comment or obj_info line between any two header lines, before the format line
// too, changes nothing.
TEST(PlyReader, TakesCommentAndObjInfoLinesAnywhereInTheHeader) {
    const Mesh plain = parse(kTriangle);
    const size_t header_end = kTriangle.find("end_header");
    for (const char* line : {"comment anywhere\n", "obj_info anywhere\n", "comment\n"})
        for (size_t at = kTriangle.find('\n') + 1; at <= header_end;
             at = kTriangle.find('\n', at) + 1) {
            std::string text = kTriangle;
            text.insert(at, line);
            Mesh m = parse(text);
            ASSERT_EQ(m.status, PLY_OK) << m.error << "\n" << text.substr(0, header_end);
            expect_same_mesh(plain, m);
        }
}

// A count line read in place of "element vertex 3".
struct CountCase {
    const char* name;
    const char* count;
    size_t n_vertex;
};

class PlyCountLine : public testing::TestWithParam<CountCase> {};

TEST_P(PlyCountLine, GivesTheVertexCount) {
    std::string text = header(GetParam().count, "0");
    for (size_t i = 0; i < GetParam().n_vertex; ++i) text += "0 0 0 1 2 3\n";
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.points.size(), GetParam().n_vertex);
    EXPECT_EQ(m.colors.size(), GetParam().n_vertex);
}

const CountCase kCountCases[] = {
    {"LeadingZeroIsDecimal", "010", 10},
    {"TrailingWordIgnored", "8 extra", 8},
    {"PlusSign", "+2", 2},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyCountLine, testing::ValuesIn(kCountCases), CaseName());

// One vertex line read as the only vertex.
struct VertexCase {
    const char* name;
    const char* line;
    Point3f point;
    Color3ub color;
};

class PlyVertexLine : public testing::TestWithParam<VertexCase> {};

TEST_P(PlyVertexLine, GivesThePositionAndColour) {
    Mesh m = parse(header("1", "0") + GetParam().line + "\n");
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    ASSERT_EQ(m.points.size(), 1u);
    EXPECT_EQ(m.points[0], GetParam().point);
    EXPECT_EQ(m.colors[0], GetParam().color);
}

const VertexCase kVertexCases[] = {
    {"FractionSignAndExponent", "0.5 -2 1e2 10 20 30", {0.5f, -2, 100}, {10, 20, 30}},
    {"ColoursKeepTheirLowEightBits", "0 0 0 256 300 -1", {0, 0, 0}, {0, 44, 255}},
    {"SeventhValueAndMoreIgnored", "1 2 3 4 5 6 7 junk 9", {1, 2, 3}, {4, 5, 6}},
    {"ColourTextAfterTheDigitsIgnored", "1 2 3 4 5 6abc", {1, 2, 3}, {4, 5, 6}},
    {"TabsAndLeadingBlanks", "\t 1\t2  3 4\t5 6", {1, 2, 3}, {4, 5, 6}},
    {"NearestFloat", "0.1 16777217 -1e-3 0 0 0", {0.1f, 16777216.0f, -0.001f}, {0, 0, 0}},
    {"ColourOverflowLikeScanf",
     "0 0 0 4294967551 99999999999999999999 010",
     {0, 0, 0},
     {255, 255, 10}},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyVertexLine, testing::ValuesIn(kVertexCases), CaseName());

// One face line read as the only face, over four vertices.
struct FaceCase {
    const char* name;
    const char* line;
    std::vector<Face> faces;
};

class PlyFaceLine : public testing::TestWithParam<FaceCase> {};

TEST_P(PlyFaceLine, GivesTheTriangles) {
    Mesh m = parse(header("4", "1") + "0 0 0 0 0 0\n1 0 0 0 0 0\n0 1 0 0 0 0\n1 1 0 0 0 0\n" +
                   GetParam().line + "\n");
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.faces, GetParam().faces);
}

const FaceCase kFaceCases[] = {
    {"Triangle", "3 0 1 2", {{0, 1, 2}}},
    {"QuadBecomesAFanOfTwo", "4 0 1 2 3", {{0, 1, 2}, {0, 2, 3}}},
    {"FanRunsOverTheIndicesTheLineHolds", "5 0 1 2", {{0, 1, 2}}},
    {"FanStopsAtTheDeclaredCount", "3 0 1 2 3", {{0, 1, 2}}},
    {"FanStopsAtTextThatIsNoIndex", "4 0 1 2 x 3", {{0, 1, 2}}},
    {"TwoCornersGiveNoTriangle", "2 0 1", {}},
    {"OneCornerGivesNoTriangle", "1 3", {}},
    {"NoCornersGiveNoTriangle", "0", {}},
    {"TextAfterTheIndicesIgnored", "3 3 2 1 junk", {{3, 2, 1}}},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyFaceLine, testing::ValuesIn(kFaceCases), CaseName());

class PlyBadFile : public testing::TestWithParam<BadCase> {};

TEST_P(PlyBadFile, IsRefusedWithTheReason) {
    Mesh m = parse(GetParam().text);
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error.rfind(expected_prefix(GetParam()), 0), 0u) << m.error;
    if (!GetParam().line) {
        EXPECT_NE(m.error.rfind("line ", 0), 0u) << m.error;
    }
    EXPECT_NE(m.error.find(GetParam().reason), std::string::npos) << m.error;
    EXPECT_EQ(m.error.find('\n'), std::string::npos) << m.error;
}

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyBadFile, testing::ValuesIn(kBadCases), CaseName());

TEST(PlyReader, ReportsAFileThatCannotBeOpened) {
    std::string path = make_temp_dir() + "/missing.ply";
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    EXPECT_EQ(read_ply(path.c_str(), p, c, f, error), PLY_OPEN_FAILED);
}

// ----- Files in the shapes that real tools write (tests/data) ----------------

std::string data_path(const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/" + name;
}

Mesh read(const std::string& name) {
    Mesh m;
    m.status = read_ply(data_path(name).c_str(), m.points, m.colors, m.faces, m.error);
    return m;
}

// Most fixtures hold this unit square: four coloured corners, two triangles.
const std::vector<Point3f> kSquarePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<Color3ub> kSquareColors = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
const std::vector<Face> kSquareFaces = {{0, 1, 2}, {0, 2, 3}};
const std::vector<Color3ub> kGrey(4, Color3ub{200, 200, 200});

// A file of tests/data, named without its ".ply".
struct FixtureCase {
    const char* name;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
};

class PlyFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(PlyFixture, GivesTheExpectedArrays) {
    Mesh m = read(std::string(GetParam().name) + ".ply");
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.points, GetParam().points);
    EXPECT_EQ(m.colors, GetParam().colors);
    EXPECT_EQ(m.faces, GetParam().faces);
}

const FixtureCase kFixtures[] = {
    {"normals-before-colours", kSquarePoints, kSquareColors, kSquareFaces},
    {"normals-after-colours", kSquarePoints, kSquareColors, kSquareFaces},
    {"texcoords-between-position-and-colour", kSquarePoints, kSquareColors, kSquareFaces},
    {"short-colour-names-rgb", kSquarePoints, kSquareColors, kSquareFaces},
    {"diffuse-colour-names", kSquarePoints, kSquareColors, kSquareFaces},
    {"sized-type-names", kSquarePoints, kSquareColors, kSquareFaces},
    {"double-coordinates", kSquarePoints, kSquareColors, kSquareFaces},
    {"vertex-index-list-name", kSquarePoints, kSquareColors, kSquareFaces},
    {"one-quad", kSquarePoints, kSquareColors, kSquareFaces},
    {"edge-element-between", kSquarePoints, kSquareColors, kSquareFaces},
    {"face-colours-and-second-list", kSquarePoints, kSquareColors, kSquareFaces},
    {"header-line-without-keyword", kSquarePoints, kSquareColors, kSquareFaces},
    {"trailing-blanks", kSquarePoints, kSquareColors, kSquareFaces},
    {"crlf-line-ends", kSquarePoints, kSquareColors, kSquareFaces},
    {"points-and-lines-among-triangles", kSquarePoints, kSquareColors, kSquareFaces},
    {"no-colours", kSquarePoints, kGrey, kSquareFaces},
    // Times 255, rounded to nearest, clamped: 0.5 is 128, 0.1f is 26, 0.002 is 1.
    {"float-colours",
     kSquarePoints,
     {{255, 0, 0}, {128, 51, 26}, {255, 0, 255}, {1, 254, 0}},
     kSquareFaces},
    {"pentagon",
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 1.5f, 0}},
     {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {9, 9, 9}},
     {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
    {"point-cloud-face-count-zero", kSquarePoints, kSquareColors, {}},
    {"point-cloud-face-without-properties", kSquarePoints, kSquareColors, {}},
    {"point-cloud-without-face-element", kSquarePoints, kSquareColors, {}},
    {"mixed-types-square.ascii", kSquarePoints, kSquareColors, kSquareFaces},
    {"mixed-types-square.binary-le", kSquarePoints, kSquareColors, kSquareFaces},
    {"mixed-types-square.binary-be", kSquarePoints, kSquareColors, kSquareFaces},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyFixture, testing::ValuesIn(kFixtures), CaseName());

TEST(PlyReader, GivesTheSameArraysForAsciiAndBothBinaryByteOrders) {
    Mesh ascii = read("mixed-types-square.ascii.ply");
    Mesh little = read("mixed-types-square.binary-le.ply");
    Mesh big = read("mixed-types-square.binary-be.ply");
    ASSERT_EQ(ascii.status, PLY_OK) << ascii.error;
    ASSERT_EQ(little.status, PLY_OK) << little.error;
    ASSERT_EQ(big.status, PLY_OK) << big.error;
    expect_same_mesh(ascii, little);
    expect_same_mesh(ascii, big);
}

// The binary square's body: vertex records end at 36, 64, 96 and 132 bytes (they
// hold a list), the edge record at 140, the faces at 170 and 184.
std::string binary_square() {
    return read_file(data_path("mixed-types-square.binary-le.ply"));
}
size_t body_start(const std::string& text) {
    return text.find("end_header\n") + 11;
}

struct CutCase {
    const char* name;
    size_t body_bytes;  // bytes of the body that are kept
    const char* reason;
};

class PlyTruncatedBinary : public testing::TestWithParam<CutCase> {};

TEST_P(PlyTruncatedBinary, SaysHowManyRecordsWereComplete) {
    std::string text = binary_square();
    text.resize(body_start(text) + GetParam().body_bytes);
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error, GetParam().reason);
}

const CutCase kCuts[] = {
    {"NoBody", 0, "binary body ends after 0 of 4 vertex records"},
    {"InTheFourthVertex", 100, "binary body ends after 3 of 4 vertex records"},
    {"InAVertexList", 70, "binary body ends after 2 of 4 vertex records"},
    {"InTheEdges", 136, "binary body ends after 0 of 1 edge records"},
    {"AfterAFaceCount", 145, "face record 1: list count 4 runs past the end of the file"},
    {"AfterTheFirstFace", 170, "binary body ends after 1 of 2 face records"},
    {"OneByteShort", 183, "binary body ends after 1 of 2 face records"},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyTruncatedBinary, testing::ValuesIn(kCuts), CaseName());

// Overwrites the first face's corner count, a little-endian int at body byte 141.
std::string with_face_count(uint32_t count) {
    std::string text = binary_square();
    for (int i = 0; i < 4; ++i) text[body_start(text) + 141 + i] = char(count >> (8 * i));
    return text;
}

TEST(PlyReader, RefusesABinaryListCountPastTheEnd) {
    for (uint32_t count : {100u, 0x7fffffffu}) {
        Mesh m = parse(with_face_count(count));
        ASSERT_EQ(m.status, PLY_BAD);
        EXPECT_EQ(m.error, "face record 1: list count " + std::to_string(count) +
                               " runs past the end of the file");
    }
}

TEST(PlyReader, RefusesANegativeBinaryListCount) {
    Mesh m = parse(with_face_count(0xffffffffu));
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error, "face record 1: negative list count -1");
}

TEST(PlyReader, RefusesABinaryFaceIndexPastTheVertices) {
    std::string text = binary_square();
    text[body_start(text) + 145 + 8] = 4;  // the third corner of the quad
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error, "face record 1: face index 4 is out of range, the mesh has 4 vertices");
}

TEST(PlyReader, RefusesEveryShortenedBinaryFileWithoutReadingPastItsEnd) {
    const std::string text = binary_square();
    for (size_t n = body_start(text); n < text.size(); ++n) {
        // An exact-size heap copy, so that a read past its end is caught by sanitizers.
        std::unique_ptr<char[]> copy(new char[n]);
        memcpy(copy.get(), text.data(), n);
        Mesh m;
        m.status = parse_ply(copy.get(), n, m.points, m.colors, m.faces, m.error);
        EXPECT_EQ(m.status, PLY_BAD) << n;
    }
}

TEST(PlyReader, ReadsAHugeBinaryVertexCountAsTruncationWithoutAllocatingIt) {
    std::string text = binary_square();
    text.replace(text.find("vertex 4"), 8, "vertex 2000000000");
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_BAD);
    // The bytes after the four vertices are read as a fifth one, then the body ends.
    EXPECT_EQ(m.error, "binary body ends after 5 of 2000000000 vertex records");
    EXPECT_LT(m.points.capacity(), 1000u);
}

}  // namespace

// ----- The fast conversions against sscanf -----------------------------------

namespace {

// Numbers written the way a fast float parser could get wrong, or that only
// sscanf's own rules decide.
const char* const kTrickyReals[] = {
    "0",
    "-0",
    "-0.0",
    "+0",
    "+1.5",
    "+.5",
    ".5",
    "-.5",
    "5.",
    "5.e3",
    "00012.5",
    "1e10",
    "1E-5",
    "1e+3",
    "12345e-3",
    "1e38",
    "3.4028235e38",
    "3.4028236e38",
    "1e39",
    "-1e39",
    "1e-38",
    "1.17549435e-38",
    "1e-40",
    "1.4e-45",
    "7.1e-46",
    "7e-46",
    "1e-50",
    "1e-400",
    "1e400",
    "16777216",
    "16777217",
    "16777219",
    "33554433",
    "0.1",
    "0.2",
    "0.3",
    "1.000000059604644775390625",
    "1.0000000596046447753906251",
    "1.0000000596046447753906249",
    "0.1000000000000000055511151231257827021181583404541015625",
    "123456789012345678901234567890",
    "0.000000000000000000000000000000000000000000001401298464",
    "4.9406564584124654e-324",
    "2.5e-8",
    "9.99999999e-1",
    "0x1p3",
    "0x1.8p1",
    "-0X10",
    "0x",
    "inf",
    "-inf",
    "INF",
    "Infinity",
    "-infinity",
    "nan",
    "NAN",
    "-nan",
    "nan(123)",
    "infin",
    "1e",
    "1e+",
    "1e-",
    "1.5e5f",
    "1..2",
    ".",
    "-",
    "+",
    "e5",
    "1,5",
    "1.5abc",
    "٣",
    // Exponents as %g and %e write them, and at the edges of the exact range.
    "1e-05",
    "-1.23457e-05",
    "5.51091e-17",
    "1.5E+12",
    "-9.99999E-06",
    "3.40282e+38",
    "1.17549e-38",
    "1.4013e-45",
    "1e22",
    "1e23",
    "-1e-22",
    "1e-23",
    "1e+00",
    "1e-0",
    "1.e5",
    ".5e-3",
    "-.5E+3",
    "1e0000000000000000000000001",
    "0e999",
    "-0e-999",
    "0.0000000000000000000000001e25",
    "123456789e-30",
    // Mantissas past a float's 2^24 and a double's 2^53, and decimals at or next to
    // the point halfway between two floats, which a double quotient can land on.
    "16777217",
    "16777217e0",
    "1.6777217e7",
    "0.16777217e8",
    "167772170e-1",
    "16777217.000001",
    "16777216.999999",
    "33554435e-1",
    "3.3554435e6",
    "9007199254740993",
    "9007199254740993e-10",
    "1.00000005960464477539",
    "1.0000000596046448",
    "0.000000059604644775390625",
};

const char* const kTrickyInts[] = {
    "0",
    "255",
    "256",
    "300",
    "-1",
    "-256",
    "+7",
    "010",
    "0x10",
    "2147483647",
    "2147483648",
    "-2147483648",
    "-2147483649",
    "4294967295",
    "4294967296",
    "4294967551",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551616",
    "99999999999999999999",
    "-99999999999999999999",
    "000000000000000000000000255",
    "12abc",
    "1.0",
    "-",
    "+",
    "- 5",
    "",
};

// A float near `f`: `f`, halfway to its neighbour (exactly, or just off), or
// printed with a varying number of digits.
std::string random_real(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<uint32_t> bits;
    float f;
    do {
        uint32_t b = bits(rng);
        memcpy(&f, &b, 4);
    } while (!std::isfinite(f));
    if (kind(rng) < 5)
        f = std::ldexp(static_cast<float>(bits(rng) % 2000000) / 1e6f - 1, kind(rng));
    char text[128];
    const double next = std::nextafter(f, INFINITY);
    const double halfway = (static_cast<double>(f) + next) / 2;
    switch (kind(rng)) {
        case 0:
            snprintf(text, sizeof text, "%.40g", halfway);
            break;  // exact decimal
        case 1:
            snprintf(text, sizeof text, "%.17g", halfway);
            break;
        case 2:
            snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
            break;
        case 3:
            snprintf(text, sizeof text, "%.12e", halfway);
            break;
        case 4:
            snprintf(text, sizeof text, "%.8g", static_cast<double>(f));
            break;
        case 5:
            snprintf(text, sizeof text, "%.25f", static_cast<double>(f));
            break;
        case 6:
            snprintf(text, sizeof text, "%.3f", static_cast<double>(f));
            break;
        case 7:
            snprintf(text, sizeof text, kind(rng) < 5 ? "%g" : "%.9G", static_cast<double>(f));
            break;
        default:
            snprintf(text, sizeof text, "%f", static_cast<double>(f));
            break;
    }
    return text;
}

// The reference conversions of one vertex line, "%f %f %f %d %d %d" through sscanf.
bool reference_vertex(const std::string& line, Point3f& p, Color3ub& c) {
    int r, g, b;
    if (sscanf(line.c_str(), "%f %f %f %d %d %d", &p.x, &p.y, &p.z, &r, &g, &b) != 6) return false;
    c = Color3ub{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                 static_cast<unsigned char>(b)};
    return true;
}

std::string random_vertex_line(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 99);
    auto real = [&] {
        int k = pick(rng);
        return k < 15 ? std::string(kTrickyReals[k % std::size(kTrickyReals)]) : random_real(rng);
    };
    auto integer = [&] {
        int k = pick(rng);
        return k < 15 ? std::string(kTrickyInts[pick(rng) % std::size(kTrickyInts)])
                      : std::to_string(pick(rng) * 3);
    };
    const char* const kGaps[] = {" ", "  ", "\t", " \t ", "\v", "\f"};
    auto gap = [&] { return pick(rng) < 90 ? std::string(" ") : kGaps[pick(rng) % 6]; };
    std::string line = (pick(rng) < 5 ? " " : "") + real();
    for (int i = 0; i < 2; ++i) line += gap() + real();
    for (int i = 0; i < 3; ++i) line += gap() + integer();
    if (pick(rng) < 50) line += " 255";
    if (pick(rng) < 5) line += " trailing words";
    return line;
}

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || !memcmp(a.data(), b.data(), a.size() * sizeof(T)));
}

bool same_bits(const Mesh& a, const Mesh& b) {
    return same_bytes(a.points, b.points) && same_bytes(a.colors, b.colors) &&
           same_bytes(a.faces, b.faces);
}

TEST(PlyFastReader, GivesTheSameBitsAsSscanfOnGeneratedFiles) {
    std::mt19937 rng(20240611);
    const int kLines = 20000;
    Mesh expected;
    expected.status = PLY_OK;
    std::string body;
    std::vector<std::string> refused;
    for (int i = 0; i < kLines; ++i) {
        std::string line = random_vertex_line(rng);
        Point3f p;
        Color3ub c;
        if (!reference_vertex(line, p, c)) {
            if (refused.size() < 300) refused.push_back(line);
            continue;
        }
        expected.points.push_back(p);
        expected.colors.push_back(c);
        body += line + "\n";
    }
    // Faces over those vertices, their numbers written in the ways "%d" reads.
    const size_t n = expected.points.size();
    std::uniform_int_distribution<size_t> vertex(0, n - 1);
    for (int i = 0; i < kLines; ++i) {
        Face f{uint32_t(vertex(rng)), uint32_t(vertex(rng)), uint32_t(vertex(rng))};
        const char* const kForms[] = {"%s%u", "%s+%u", "%s00%u", "%s%u"};
        std::string line = i % 7 ? "3" : "+03";
        for (uint32_t v : {f.a, f.b, f.c}) {
            char text[32];
            snprintf(text, sizeof text, kForms[i % 4], " ", v);
            line += text;
        }
        body += line + (i % 5 ? "\n" : "abc\n");
        expected.faces.push_back(f);
    }
    const std::string text =
        header(std::to_string(n), std::to_string(expected.faces.size())) + body;

    Mesh fast = parse(text);
    ASSERT_EQ(fast.status, PLY_OK) << fast.error;
    EXPECT_TRUE(same_bits(fast, expected));
    for (size_t i = 0, shown = 0; i < n && shown < 10; ++i)
        if (memcmp(&fast.points[i], &expected.points[i], sizeof(Point3f)) ||
            memcmp(&fast.colors[i], &expected.colors[i], sizeof(Color3ub))) {
            ADD_FAILURE() << "vertex " << i << ": " << fast.points[i] << " " << fast.colors[i]
                          << ", sscanf gives " << expected.points[i] << " " << expected.colors[i];
            ++shown;
        }

    // The same through a file on disk, with CRLF line ends, and in both binary orders.
    std::string path = make_temp_dir() + "/generated.ply";
    ASSERT_TRUE(write_file(path, text));
    Mesh from_file;
    from_file.status = read_ply(path.c_str(), from_file.points, from_file.colors, from_file.faces,
                                from_file.error);
    ASSERT_EQ(from_file.status, PLY_OK) << from_file.error;
    EXPECT_TRUE(same_bits(from_file, expected));
    Mesh crlf = parse(with_crlf(text));
    ASSERT_EQ(crlf.status, PLY_OK) << crlf.error;
    EXPECT_TRUE(same_bits(crlf, expected));
    for (bool big : {false, true}) {
        Mesh binary = parse(binary_ply(expected.points, expected.colors, expected.faces, big));
        ASSERT_EQ(binary.status, PLY_OK) << binary.error;
        EXPECT_TRUE(same_bits(binary, expected)) << (big ? "big" : "little") << "-endian";
    }

    // Every line that sscanf refuses is refused by the reader too.
    EXPECT_FALSE(refused.empty());
    for (const std::string& line : refused)
        EXPECT_EQ(parse(header("1", "0") + line + "\n").status, PLY_BAD) << line;
}

TEST(PlyFastReader, ReadsEveryTrickyNumberAsSscanfDoes) {
    for (const char* real : kTrickyReals)
        for (const char* integer : kTrickyInts)
            for (const std::string& line :
                 {std::string(real) + " 0 0 1 2 3",
                  "0 " + std::string(real) + " 0 " + integer + " " + integer + " " + integer}) {
                Mesh expected;
                expected.points.resize(1);
                expected.colors.resize(1);
                const bool ok = reference_vertex(line, expected.points[0], expected.colors[0]);
                Mesh m = parse(header("1", "0") + line);  // also the last line without newline
                ASSERT_EQ(m.status, ok ? PLY_OK : PLY_BAD) << line << ": " << m.error;
                if (ok) {
                    EXPECT_TRUE(same_bits(m, expected)) << line;
                }
            }
}

// ----- The whole-line and 8-byte reads against sscanf -------------------------

// Text placed so that its last byte is the last one before a page that cannot
// be read: a read past the end of the data stops the test.
class GuardedText {
   public:
    explicit GuardedText(const std::string& text) {
        const size_t page = sysconf(_SC_PAGESIZE);
        span_ = (text.size() + page - 1) / page * page + page;
        base_ = static_cast<char*>(
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        mprotect(base_ + span_ - page, page, PROT_NONE);
        data_ = base_ + span_ - page - text.size();
        memcpy(data_, text.data(), text.size());
        size_ = text.size();
    }
    ~GuardedText() {
        if (base_) munmap(base_, span_);
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    Mesh parse() const {
        Mesh m;
        if (base_) m.status = parse_ply(data_, size_, m.points, m.colors, m.faces, m.error);
        return m;
    }

    // As parse(), through the call for drawing, which also reads normals; its status as
    // the reader's.
    Mesh parse_for_drawing(MeshExtras& extras) const {
        Mesh m;
        if (base_)
            m.status =
                parse_mesh(data_, size_, m.points, m.colors, m.faces, extras, m.error) == MESH_OK
                    ? PLY_OK
                    : PLY_BAD;
        return m;
    }

   private:
    char* base_ = nullptr;
    char* data_ = nullptr;
    size_t span_ = 0, size_ = 0;
};

// Numbers at the edges of the 8-byte words that the reader converts at once.
const char* const kWordEdgeReals[] = {
    "1.234567",
    "-1.234567",
    "12.345678",
    "-12.34567",
    "1.2345678",
    "1.23456789",
    "1234567.",
    "1234567.8",
    "12345678",
    "12345678.5",
    "1234567",
    "0.0000001",
    "-0.0000000",
    "0.00000001",
    ".1234567",
    "-.1234567",
    ".12345678",
    "00000000.5",
    "16777216.",
    "1677721.6",
    "1677721.7",
    "16777.217",
    "9.999999",
    "1.234567e1",
    "1.5e3",
    "-.",
    "1.\3775",
    "1\xfa",
    "1.5\r",
    "-0",
    // As %g, %.9g and %.17g write them: fractions past a word, exponents.
    "0.00565484",
    "-0.0456789",
    "0.000123457",
    "1.23457e-05",
    "-1.5e+06",
    "1234567.89",
    "12345678.9",
    "1.2345678e-05",
    "0.12345678912345678",
    "-2.4000000000000004",
    "2.2250738585072014e-308",
    "1.5e-3\t",
    "1.5e-\xfa",
    "1.5e-",
};
const char* const kWordEdgeInts[] = {
    "1234567",
    "12345678",
    "123456789",
    "0000000",
    "00000000",
    "0000000000000000",
    "1234567890123456",
    "1234567890123456789",
    "12345678901234567890",
    "-0",
    "+5",
    "+0",
    "07",
    "7\xfa",
    "99999999",
    "65791",
    "12:",
    "12/",
    "\26012",
    "1\2602",
};

// sscanf's conversions of a face line that holds three indices: its triangle, no
// triangle (a corner count from 0 to 2), or none at all (a bad line).
enum FaceLine { TRIANGLE, NO_TRIANGLE, BAD_LINE };
FaceLine reference_face(const std::string& line, size_t n_vertex, Face& f) {
    int count, a, b, c;
    if (sscanf(line.c_str(), "%d %d %d %d", &count, &a, &b, &c) != 4 || count < 0) return BAD_LINE;
    if (count < 3) return NO_TRIANGLE;
    f = Face{static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
    return f.a < n_vertex && f.b < n_vertex && f.c < n_vertex ? TRIANGLE : BAD_LINE;
}

// How a generated line separates its values and ends.
struct LineStyle {
    const char* name;
    const char* gap;  // between values
    const char* end;  // after the last value
};
const LineStyle kLineStyles[] = {
    {"SingleSpaces", " ", "\n"}, {"SingleSpacesAndAlpha", " ", " 255\n"},
    {"Tabs", "\t", "\n"},        {"DoubleSpaces", "  ", "\n"},
    {"CrBeforeLf", " ", "\r\n"}, {"TrailingBlanks", " ", " \t \n"},
};

class PlyWholeLines : public testing::TestWithParam<LineStyle> {
   protected:
    // A line of `values` in this style.
    std::string line_of(const std::vector<std::string>& values) const {
        std::string line;
        for (size_t k = 0; k < values.size(); ++k) line += (k ? GetParam().gap : "") + values[k];
        return line + GetParam().end;
    }
};

// The digits of `line` changed (each to the next, 9 to 8): a line of the same shape.
std::string same_shape(std::string line) {
    for (char& c : line)
        if (c >= '0' && c <= '9') c = c == '9' ? '8' : c + 1;
    return line;
}

// Every edge value at every position of a vertex line, in the middle of a file so
// that the line is read whole, after a line of its shape, gives sscanf's bits, or
// is refused where sscanf refuses it.
TEST_P(PlyWholeLines, ReadVertexValuesAsSscanfDoes) {
    const std::vector<std::string> kPlain = {"-1.5", "2.25", "0.125", "10", "20", "30"};
    const int kPadding = 12;  // plain lines after the one tested: more than a line's reach
    std::vector<std::string> tokens(std::begin(kWordEdgeReals), std::end(kWordEdgeReals));
    tokens.insert(tokens.end(), std::begin(kWordEdgeInts), std::end(kWordEdgeInts));
    tokens.insert(tokens.end(), std::begin(kTrickyReals), std::end(kTrickyReals));
    tokens.insert(tokens.end(), std::begin(kTrickyInts), std::end(kTrickyInts));
    for (const std::string& token : tokens)
        for (int at = 0; at < 6; ++at) {
            std::vector<std::string> values = kPlain;
            values[at] = token;
            const std::string line = line_of(values), twin = same_shape(line);
            std::string text = header(std::to_string(2 + kPadding), "0") + twin + line;
            for (int k = 0; k < kPadding; ++k) text += line_of(kPlain);
            Mesh expected;
            expected.points.resize(2);
            expected.colors.resize(2);
            const bool ok = reference_vertex(twin, expected.points[0], expected.colors[0]) &&
                            reference_vertex(line, expected.points[1], expected.colors[1]);
            Mesh m = GuardedText(text).parse();
            ASSERT_EQ(m.status, ok ? PLY_OK : PLY_BAD) << line << m.error;
            if (!ok) continue;
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(memcmp(&m.points[k], &expected.points[k], sizeof(Point3f)), 0)
                    << (k ? line : twin) << ": " << m.points[k] << ", sscanf gives "
                    << expected.points[k];
                EXPECT_EQ(m.colors[k], expected.colors[k]) << (k ? line : twin);
            }
        }
}

// Every edge integer at every position of a face line, in the middle of a file,
// gives sscanf's triangle, or the file is refused (an index out of range, a
// negative count). A count above 3 fans the three indices the line holds.
TEST_P(PlyWholeLines, ReadFaceValuesAsSscanfDoes) {
    const size_t kVertices = 300;
    const std::vector<std::string> kPlain = {"3", "0", "1", "2"};
    // Plain lines after the one tested: 240 bytes or more, past a whole-line read's reach.
    const int kPadding = 30;
    std::string vertices;
    for (size_t k = 0; k < kVertices; ++k) vertices += "0 0 0 0 0 0\n";
    std::vector<std::string> indices(std::begin(kWordEdgeInts), std::end(kWordEdgeInts));
    indices.insert(indices.end(), std::begin(kTrickyInts), std::end(kTrickyInts));
    // Counts stay within an int, where "%d" and the reader's long agree.
    const std::vector<std::string> counts = {"3",  "+3", "03", "0000003", "3.0",      "3x", "-3",
                                             "-0", "0",  "2",  "1234567", "12345678", "4"};
    for (int at = 0; at < 4; ++at)
        for (const std::string& token : at ? indices : counts) {
            std::vector<std::string> values = kPlain;
            values[at] = token;
            const std::string line = line_of(values);
            // Before it a line of the same shape, all zeros: its one triangle (0, 0, 0).
            std::string twin = line;
            for (size_t k = 0; k < twin.size(); ++k)
                if (!isspace(static_cast<unsigned char>(twin[k]))) twin[k] = '0';
            twin[twin.find_first_of(" \t") - 1] = '3';  // the count, 3 after zeros
            std::string text = header(std::to_string(kVertices), std::to_string(2 + kPadding)) +
                               vertices + twin + line;
            for (int k = 0; k < kPadding; ++k) text += line_of(kPlain);
            int count, more[4];
            if (sscanf(line.c_str(), "%d %d %d %d %d", &count, &more[0], &more[1], &more[2],
                       &more[3]) == 5 &&
                count > 3)
                continue;  // a polygon: more than the one triangle
            Face expected;
            const FaceLine kind = reference_face(line, kVertices, expected);
            Mesh m = GuardedText(text).parse();
            ASSERT_EQ(m.status, kind == BAD_LINE ? PLY_BAD : PLY_OK) << line << m.error;
            if (kind == BAD_LINE) continue;
            ASSERT_EQ(m.faces.size(), 1 + (kind == TRIANGLE) + size_t(kPadding)) << line;
            EXPECT_EQ(m.faces[0], (Face{0, 0, 0})) << twin;
            if (kind == TRIANGLE) {
                EXPECT_EQ(m.faces[1], expected) << line;
            }
        }
}

// A line with an edge value moved step by step towards the end of the data: read
// whole, by value, and last (with and without its newline), never reading past
// the data's last byte.
TEST_P(PlyWholeLines, ReadTheSameNearTheEndOfTheData) {
    const std::vector<std::string> kPlain = {"-1.5", "2.25", "0.125", "10", "20", "30"};
    const int kMostPadding = 10;
    for (const char* token : {"1.234567", "-12.345678", "1.2345678", "16777217", ".5"})
        for (int padding = 0; padding <= kMostPadding; ++padding)
            for (bool last_newline : {true, false}) {
                std::vector<std::string> values = kPlain;
                values[2] = token;
                values[4] = "1234567";
                const std::string line = line_of(values);
                std::string text = header(std::to_string(1 + padding), "0") + line;
                for (int k = 0; k < padding; ++k) text += line_of(kPlain);
                if (!last_newline) text.pop_back();
                Mesh expected;
                expected.points.resize(1);
                expected.colors.resize(1);
                ASSERT_TRUE(reference_vertex(line, expected.points[0], expected.colors[0]));
                Mesh m = GuardedText(text).parse();
                ASSERT_EQ(m.status, PLY_OK) << line << m.error;
                EXPECT_EQ(memcmp(&m.points[0], &expected.points[0], sizeof(Point3f)), 0)
                    << line << " with " << padding << " lines after it";
                EXPECT_EQ(m.colors[0], expected.colors[0]) << line;
            }
}

INSTANTIATE_TEST_SUITE_P(PlyFastReader, PlyWholeLines, testing::ValuesIn(kLineStyles), CaseName());

// A triangle line after one of its shape with one byte changed, to a separator or
// to something next to a digit: read as sscanf reads it.
TEST(PlyFastReader, ReadsATriangleLineOneByteAwayFromTheShapeBeforeIt) {
    const size_t kVertices = 300;
    const std::string kBase = "3 12 145 6";
    const int kPadding = 20;
    std::string vertices;
    for (size_t k = 0; k < kVertices; ++k) vertices += "0 0 0 0 0 0\n";
    for (size_t at = 0; at < kBase.size(); ++at)
        for (char c : {'\t', '\r', ' ', ':', '/', '\xb0', '\xfa', '-', '+', '.', '4', '9'}) {
            std::string line = kBase;
            line[at] = c;
            std::string text = header(std::to_string(kVertices), std::to_string(2 + kPadding)) +
                               vertices + kBase + "\n" + line + "\n";
            for (int k = 0; k < kPadding; ++k) text += kBase + "\n";
            Face expected;
            const FaceLine kind = reference_face(line, kVertices, expected);
            Mesh m = GuardedText(text).parse();
            ASSERT_EQ(m.status, kind == BAD_LINE ? PLY_BAD : PLY_OK) << line << m.error;
            if (kind == BAD_LINE) continue;
            ASSERT_EQ(m.faces.size(), 1 + (kind == TRIANGLE) + size_t(kPadding)) << line;
            if (kind == TRIANGLE) {
                EXPECT_EQ(m.faces[1], expected) << line;
            }
        }
}

// A vertex line after one of its shape with one byte changed, to a separator, a
// sign, a point or something next to a digit: read as sscanf reads it. The lines
// are as %.6f writes them, and as %g and %.9g do (exponents, fractions past a word).
// Also after lines that change shape from one to the next, whose shapes are
// looked up by their digits instead of tried in turn.
TEST(PlyFastReader, ReadsAVertexLineOneByteAwayFromTheShapeBeforeIt) {
    for (const std::string kBase :
         {"-1.234567 2.345678 0.123456 200 100 50 255", "-1.23457e-05 0.0456789 2.5 200 100 50 255",
          "12345678.9 -0.000123456789 1.5E+12 7 1 0 255"})
        for (const int changing : {0, 600})
            for (size_t at = 0; at < kBase.size(); ++at)
                for (char c :
                     {'\t', '\r', ' ', ':', '/', '\xb0', '\xfa', '-', '+', '.', 'e', '4', '\0'}) {
                    const int kPadding = 10;
                    std::string line = kBase;
                    line[at] = c;
                    std::string before;
                    for (int k = 0; k < changing; ++k)
                        before += k % 2 ? kBase + "\n" : "1.5 -2 3 4 5 6 7\n";
                    std::string text = header(std::to_string(changing + 2 + kPadding), "0") +
                                       before + kBase + "\n" + line + "\n";
                    for (int k = 0; k < kPadding; ++k) text += kBase + "\n";
                    Mesh expected;
                    expected.points.resize(1);
                    expected.colors.resize(1);
                    // A NUL ends the text that sscanf sees: only past the values read.
                    if (c == '\0' && at < kBase.rfind(' ')) continue;
                    const bool ok = reference_vertex(line, expected.points[0], expected.colors[0]);
                    Mesh m = GuardedText(text).parse();
                    ASSERT_EQ(m.status, ok ? PLY_OK : PLY_BAD) << at << " " << line << m.error;
                    if (!ok) continue;
                    EXPECT_EQ(memcmp(&m.points[changing + 1], &expected.points[0], sizeof(Point3f)),
                              0)
                        << line << ": " << m.points[changing + 1] << ", sscanf gives "
                        << expected.points[0];
                    EXPECT_EQ(m.colors[changing + 1], expected.colors[0]) << line;
                }
}

// A vertex line with both separators between its coordinates replaced, by blanks
// or by text that ends a number: read as sscanf reads it, whole or refused.
TEST(PlyFastReader, ReadsAVertexLineWithBothCoordinateSeparatorsReplaced) {
    const int kPadding = 12;
    const std::string kPlain = "-1.5 2.25 0.125 10 20 30\n";
    for (char first : {' ', '\t', '\v', ':', ',', 'x', '/'})
        for (char second : {' ', '\t', '\f', ':', ',', 'x', '/'}) {
            std::string line = "-1.25 2.5 0.75 40 50 60";
            line[5] = first;
            line[9] = second;
            std::string text = header(std::to_string(2 + kPadding), "0") + kPlain + line + "\n";
            for (int k = 0; k < kPadding; ++k) text += kPlain;
            Mesh expected;
            expected.points.resize(1);
            expected.colors.resize(1);
            const bool ok = reference_vertex(line, expected.points[0], expected.colors[0]);
            Mesh m = GuardedText(text).parse();
            ASSERT_EQ(m.status, ok ? PLY_OK : PLY_BAD) << line << m.error;
            if (!ok) continue;
            EXPECT_EQ(m.points[1], expected.points[0]) << line;
            EXPECT_EQ(m.colors[1], expected.colors[0]) << line;
        }
}

// Values that end at the data's very last byte, the last line without newline.
// An empty vertex line after lines of other shapes, as at the start and in runs
// where shapes are looked up: refused at that line, as the walk refuses it. (An
// empty line once matched an empty slot of the shapes' table.)
TEST(PlyFastReader, RefusesAnEmptyVertexLineAfterLinesOfOtherShapes) {
    for (const int changing : {1, 600}) {
        const int kAfter = 20;
        std::string text = header(std::to_string(changing + 1 + kAfter), "0");
        const long empty_line = std::count(text.begin(), text.end(), '\n') + changing + 1;
        for (int k = 0; k < changing; ++k)
            text += k % 2 ? "1.5 2 3 4 5 6 7\n" : "-1 2.25 3 4 5 60 7\n";
        text += "\n";
        for (int k = 0; k < kAfter; ++k) text += "1 2 3 4 5 6 7\n";
        Mesh m = GuardedText(text).parse();
        EXPECT_EQ(m.status, PLY_BAD);
        EXPECT_EQ(m.error.rfind("line " + std::to_string(empty_line) + ":", 0), 0u) << m.error;
    }
}

TEST(PlyFastReader, ReadsValuesEndingAtTheLastByte) {
    std::string body;
    for (int k = 0; k < 20; ++k) body += "-1.234567 2.5 0.125 10 20 30\n";
    for (const char* last : {"3 0 1 2", "3 0 1 19", "3 0 1 1234567"}) {
        const std::string text = header("20", "1") + body + last;
        Mesh m = GuardedText(text).parse();
        if (std::string(last).find("1234567") != std::string::npos) {
            EXPECT_EQ(m.status, PLY_BAD) << last;
            continue;
        }
        ASSERT_EQ(m.status, PLY_OK) << last << m.error;
        Face f;
        ASSERT_EQ(reference_face(last, 20, f), TRIANGLE);
        EXPECT_EQ(m.faces, std::vector<Face>{f});
    }
    const std::string text = header("21", "0") + body + "-1.234567 2.5 0.125 10 20 1234567";
    Mesh m = GuardedText(text).parse();
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.colors.back(), (Color3ub{10, 20, static_cast<unsigned char>(1234567)}));
}

// ----- Whole lines of other layouts: the values used among values skipped ----

// A vertex element's properties, "<type> <name>" each, in the order of the file.
struct VertexLayout {
    const char* name;
    std::vector<std::string> props;
};
const VertexLayout kVertexLayouts[] = {
    // As MeshLab, Open3D and CloudCompare write it.
    {"ToolLayout",
     {"float x", "float y", "float z", "float nx", "float ny", "float nz", "uchar red",
      "uchar green", "uchar blue", "uchar alpha"}},
    {"DoubleCoordsAndTextureCoords",
     {"double x", "double y", "double z", "float u", "float v", "uchar red", "uchar green",
      "uchar blue"}},
    {"SkippedFirstAndBetween",
     {"float quality", "float x", "int intensity", "float y", "float z", "short red",
      "ushort green", "int blue", "float confidence"}},
    {"ColoursFirst",
     {"uchar red", "uchar green", "uchar blue", "uchar alpha", "float x", "float y", "float z",
      "float nx", "float ny", "float nz"}},
    {"EverySkippedType",
     {"float x", "char a", "uchar b", "short c", "ushort d", "int e", "uint f", "float g",
      "double h", "float y", "float z", "uchar red", "uchar green", "uchar blue"}},
    {"NoColours", {"float x", "float y", "float z", "float nx", "float ny", "float nz"}},
};

// Values that only a skipped property takes in the tests below: the edges of
// every type, signed, with exponents, as writers print them.
const char* const kSkippedValues[] = {
    "-128",
    "127",
    "255",
    "-32768",
    "32767",
    "65535",
    "-2147483648",
    "2147483647",
    "4294967295",
    "-0.577350",
    "0.57735",
    "-3.40282e+38",
    "3.4028235E38",
    "1.17549e-38",
    "-1.4013e-45",
    "1e-05",
    "-9.99999e-06",
    "2.2250738585072014e-308",
    "-1.7976931348623157e+308",
    "4.9406564584124654e-324",
    "0.10000000000000000555",
    "-nan",
    "inf",
};

class PlyVertexLayout : public testing::TestWithParam<VertexLayout> {
   protected:
    const std::vector<std::string>& props() const { return GetParam().props; }
    std::string type_of(size_t k) const { return props()[k].substr(0, props()[k].find(' ')); }
    std::string name_of(size_t k) const { return props()[k].substr(props()[k].find(' ') + 1); }
    bool has_colours() const {
        return std::any_of(props().begin(), props().end(),
                           [](const std::string& p) { return p.find(" red") != p.npos; });
    }
    // Whether the reader uses property k: a coordinate or a colour.
    bool used(size_t k) const {
        const std::string name = name_of(k);
        return name == "x" || name == "y" || name == "z" ||
               (has_colours() && (name == "red" || name == "green" || name == "blue"));
    }
    // The properties up to the last one the reader uses.
    size_t n_read() const {
        size_t n = 0;
        for (size_t k = 0; k < props().size(); ++k)
            if (used(k)) n = k + 1;
        return n;
    }

    std::string header(size_t n_vertex) const {
        std::string text =
            "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n_vertex) + "\n";
        for (const std::string& p : props()) text += "property " + p + "\n";
        return text + "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    }

    // A plain value of each property: a line that the reader reads whole.
    std::vector<std::string> plain() const {
        std::vector<std::string> values;
        const char* const kCoords[] = {"-1.5", "2.25", "0.125"};
        for (size_t k = 0; k < props().size(); ++k) {
            const std::string name = name_of(k), type = type_of(k);
            if (name.size() == 1 && name[0] >= 'x' && name[0] <= 'z')
                values.push_back(kCoords[name[0] - 'x']);
            else if (type == "float" || type == "double")
                values.push_back(k % 2 ? "-0.267261" : "0.534522");
            else
                values.push_back(std::to_string(10 + 10 * k));
        }
        return values;
    }

    std::string line_of(const std::vector<std::string>& values) const {
        std::string line;
        for (size_t k = 0; k < values.size(); ++k) line += (k ? " " : "") + values[k];
        return line + "\n";
    }

    // sscanf's conversions of a line: "%f" or "%lf" for the coordinates (the double
    // then rounded to float), "%ld" for the colours (their low 8 bits), "%*s" for
    // every value skipped. False when it refuses the line.
    bool reference(const std::string& line, Point3f& p, Color3ub& c) const {
        std::string format;
        void* target[6] = {};
        double coord_double[3] = {};
        float coord_float[3] = {};
        long colour[3] = {};
        bool is_double[3] = {};
        int used = 0;
        for (size_t k = 0; k < n_read(); ++k) {
            const std::string name = name_of(k);
            const char* const kColours[] = {"red", "green", "blue"};
            int axis = name == "x" ? 0 : name == "y" ? 1 : name == "z" ? 2 : -1;
            int channel = -1;
            for (int i = 0; i < 3; ++i)
                if (has_colours() && name == kColours[i]) channel = i;
            if (axis >= 0) {
                is_double[axis] = type_of(k) == "double";
                format += is_double[axis] ? " %lf" : " %f";
                target[used++] = is_double[axis] ? static_cast<void*>(&coord_double[axis])
                                                 : static_cast<void*>(&coord_float[axis]);
            } else if (channel >= 0) {
                format += " %ld";
                target[used++] = &colour[channel];
            } else {
                format += " %*s";
            }
        }
        if (sscanf(line.c_str(), format.c_str(), target[0], target[1], target[2], target[3],
                   target[4], target[5]) != used)
            return false;
        float* const out[3] = {&p.x, &p.y, &p.z};
        for (int i = 0; i < 3; ++i)
            *out[i] = is_double[i] ? static_cast<float>(coord_double[i]) : coord_float[i];
        c = has_colours() ? Color3ub{static_cast<unsigned char>(colour[0]),
                                     static_cast<unsigned char>(colour[1]),
                                     static_cast<unsigned char>(colour[2])}
                          : Color3ub{200, 200, 200};
        return true;
    }

    // Parses `text` (vertex lines after the header) placed before a guard page,
    // and checks vertex `at` against sscanf's reading of `line`, or that the file
    // is refused where sscanf refuses a line.
    void expect_as_sscanf(const std::string& text, const std::vector<std::string>& lines,
                          const std::string& what) const {
        Mesh expected;
        expected.points.resize(lines.size());
        expected.colors.resize(lines.size());
        bool ok = true;
        for (size_t i = 0; i < lines.size(); ++i)
            ok = reference(lines[i], expected.points[i], expected.colors[i]) && ok;
        Mesh m = GuardedText(text).parse();
        ASSERT_EQ(m.status, ok ? PLY_OK : PLY_BAD) << what << m.error;
        if (!ok) return;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(memcmp(&m.points[i], &expected.points[i], sizeof(Point3f)), 0)
                << what << " " << lines[i] << m.points[i] << ", sscanf gives "
                << expected.points[i];
            EXPECT_EQ(m.colors[i], expected.colors[i]) << what << " " << lines[i];
        }
    }
};

// Every edge value at every place of a line, after a line of its shape, in the
// middle of the data so that both are read whole: sscanf's bits, or refused where
// sscanf refuses.
TEST_P(PlyVertexLayout, ReadsEveryValueAsSscanfDoes) {
    const int kPadding = 10;  // plain lines after the ones tested: more than a line's reach
    std::vector<std::string> tokens(std::begin(kSkippedValues), std::end(kSkippedValues));
    tokens.insert(tokens.end(), std::begin(kWordEdgeReals), std::end(kWordEdgeReals));
    tokens.insert(tokens.end(), std::begin(kWordEdgeInts), std::end(kWordEdgeInts));
    tokens.insert(tokens.end(), std::begin(kTrickyReals), std::end(kTrickyReals));
    tokens.insert(tokens.end(), std::begin(kTrickyInts), std::end(kTrickyInts));
    for (const std::string& token : tokens)
        for (size_t at = 0; at < props().size(); ++at) {
            if (token.empty()) continue;  // a missing value: lines of other lengths
            std::vector<std::string> values = plain();
            values[at] = token;
            const std::string line = line_of(values), twin = same_shape(line);
            std::string text = header(2 + kPadding) + twin + line;
            for (int k = 0; k < kPadding; ++k) text += line_of(plain());
            std::vector<std::string> lines = {twin, line};
            for (int k = 0; k < kPadding; ++k) lines.push_back(line_of(plain()));
            expect_as_sscanf(text, lines, name_of(at) + " = " + token + ":");
            if (HasFatalFailure()) return;
        }
}

// A line after one of its shape with one byte changed, to a separator, a sign, a
// point, an exponent or something next to a digit: read as sscanf reads it.
TEST_P(PlyVertexLayout, ReadsALineOneByteAwayFromTheShapeBeforeIt) {
    std::vector<std::string> values = plain();
    // Skipped values of other kinds than the plain ones: exponents, signs, long ones.
    for (size_t k = 0, s = 0; k < values.size(); ++k)
        if (!used(k)) values[k] = kSkippedValues[(s++ * 7) % std::size(kSkippedValues)];
    const std::string base = line_of(values);
    // Where sscanf stops reading: a NUL before it ends the text sscanf sees.
    size_t read_end = 0;
    for (size_t k = 0, at = 0; k < n_read(); ++k, ++at) {
        at = base.find(values[k], at);
        read_end = at + values[k].size();
    }
    const int kPadding = 10;
    for (size_t at = 0; at + 1 < base.size(); ++at)
        for (char c : {'\t', '\r', ' ', ':', '/', '\xb0', '\xfa', '-', '+', '.', 'e', '4', '\0'}) {
            if (c == '\0' && at < read_end) continue;
            std::string line = base;
            line[at] = c;
            std::string text = header(2 + kPadding) + base + line;
            std::vector<std::string> lines = {base, line};
            for (int k = 0; k < kPadding; ++k) {
                text += base;
                lines.push_back(base);
            }
            expect_as_sscanf(text, lines, "byte " + std::to_string(at) + ":");
            if (HasFatalFailure()) return;
        }
}

// A line of edge values moved step by step towards the end of the data: read
// whole, by value, and last (with and without its newline), never reading past
// the data's last byte. Its skipped values are long ones, so that with many of
// them the values used lie past the reach of a whole-line read.
TEST_P(PlyVertexLayout, ReadsTheSameNearTheEndOfTheData) {
    const char* const kLong[] = {"-1.7976931348623157e+308", "2.2250738585072014e-308",
                                 "4.9406564584124654e-324"};
    std::vector<std::string> values = plain();
    for (size_t k = 0; k < values.size(); ++k) values[k] = used(k) ? "-12.345678" : kLong[k % 3];
    for (size_t k = 0; k < values.size(); ++k)
        if (name_of(k) == "red" || name_of(k) == "green" || name_of(k) == "blue")
            values[k] = name_of(k) == "red" ? "1234567" : name_of(k) == "green" ? "7" : "255";
    const std::string line = line_of(values);
    for (int padding = 0; padding <= 10; ++padding)
        for (bool last_newline : {true, false}) {
            std::string text = header(1 + padding) + line;
            std::vector<std::string> lines = {line};
            for (int k = 0; k < padding; ++k) {
                text += line_of(plain());
                lines.push_back(line_of(plain()));
            }
            if (!last_newline) text.pop_back();
            expect_as_sscanf(text, lines, std::to_string(padding) + " lines after:");
            if (HasFatalFailure()) return;
        }
}

// Generated lines of the layout, random values of every kind in every place,
// shapes repeating and changing: the same bits as sscanf's.
TEST_P(PlyVertexLayout, GivesTheSameBitsAsSscanfOnGeneratedLines) {
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> pick(0, 99);
    const int kLines = 3000;
    std::vector<std::string> lines;
    std::vector<std::string> values = plain();
    for (int i = 0; i < kLines; ++i) {
        // Mostly small changes to the line before, as neighbouring vertices have.
        for (size_t k = 0; k < values.size(); ++k) {
            const int kind = pick(rng);
            const std::string type = type_of(k);
            if (kind < 60) continue;
            if (kind < 85 && (type == "float" || type == "double")) {
                // Written as the tools write reals: fixed decimals, %g, or with more digits.
                const char* const kFormats[] = {"%.6f", "%g", "%.9g", "%.17g"};
                const double kScales[] = {1, 1e-3, 1e-6, 1e6};
                char text[40];
                snprintf(text, sizeof text, kFormats[pick(rng) % 4],
                         (pick(rng) - 50) / 13.0 * kScales[pick(rng) % 4]);
                values[k] = text;
            } else if (kind < 85) {
                values[k] = std::to_string(pick(rng) * 2);
            } else if (kind < 95) {
                values[k] = kSkippedValues[pick(rng) % std::size(kSkippedValues)];
            } else {
                values[k] = random_real(rng);
            }
        }
        std::string line = line_of(values);
        Point3f p;
        Color3ub c;
        if (reference(line, p, c)) lines.push_back(line);
    }
    std::string text = header(lines.size());
    for (const std::string& line : lines) text += line;
    expect_as_sscanf(text, lines, "generated:");
}

INSTANTIATE_TEST_SUITE_P(PlyFastReader, PlyVertexLayout, testing::ValuesIn(kVertexLayouts),
                         CaseName());

// ----- Reals as mesh tools write them ------------------------------------------

// A printf format for the coordinates of a generated mesh.
struct RealFormat {
    const char* name;
    const char* format;
};
const RealFormat kRealFormats[] = {
    {"FixedSix", "%.6f"}, {"G", "%g"},        {"G9", "%.9g"},
    {"G17", "%.17g"},     {"UpperE", "%.7E"}, {"ShortG", "%.3g"},
};

class PlyRealFormat : public testing::TestWithParam<RealFormat> {};

// A bumpy torus written with the format, its rows scaled by powers of ten from
// 10^-40 to 10^38 so that exponents of every size come up, and values near zero
// where the tube turns: lines that repeat their shape along a row and change it as
// the widths change, read in the middle of the data and at its end. Each vertex
// has the bits sscanf gives ("%f", or "%lf" made float for double coordinates).
TEST_P(PlyRealFormat, GivesTheSameBitsAsSscanfOnAGeneratedTorus) {
    const int kRows = 80, kColumns = 60;
    const double kPi = 3.14159265358979323846;
    std::vector<std::string> lines;
    for (int i = 0; i < kRows; ++i) {
        const double u = 2 * kPi * i / kRows, scale = std::pow(10.0, (i * 7) % 79 - 40);
        for (int j = 0; j < kColumns; ++j) {
            const double v = 2 * kPi * j / kColumns;
            const double r = 0.9 * (1 + 0.08 * sin(13 * u) * sin(7 * v));
            const double xyz[3] = {(2.4 + r * cos(v)) * cos(u), (2.4 + r * cos(v)) * sin(u),
                                   r * sin(v)};
            std::string line;
            for (double c : xyz) {
                char text[48];
                snprintf(text, sizeof text, GetParam().format, c * scale);
                line += text + std::string(" ");
            }
            lines.push_back(line + std::to_string(i % 256) + " " + std::to_string(j * 4) +
                            " 7 255");
        }
    }
    for (const char* type : {"float", "double"}) {
        std::string text = header(std::to_string(lines.size()), "0");
        for (const char* axis : {" x\n", " y\n", " z\n"})
            text = replaced(text, std::string("float") + axis, type + std::string(axis));
        for (const std::string& line : lines) text += line + "\n";
        Mesh expected;
        for (const std::string& line : lines) {
            Point3f p;
            Color3ub c;
            if (std::string(type) == "float") {
                ASSERT_TRUE(reference_vertex(line, p, c)) << line;
            } else {
                double d[3];
                int rgb[3];
                ASSERT_EQ(sscanf(line.c_str(), "%lf %lf %lf %d %d %d", &d[0], &d[1], &d[2], &rgb[0],
                                 &rgb[1], &rgb[2]),
                          6);
                p = Point3f{static_cast<float>(d[0]), static_cast<float>(d[1]),
                            static_cast<float>(d[2])};
                c = Color3ub{static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                             static_cast<unsigned char>(rgb[2])};
            }
            expected.points.push_back(p);
            expected.colors.push_back(c);
        }
        Mesh m = GuardedText(text).parse();
        ASSERT_EQ(m.status, PLY_OK) << type << ": " << m.error;
        ASSERT_EQ(m.points.size(), lines.size());
        int shown = 0;
        for (size_t i = 0; i < lines.size() && shown < 10; ++i)
            if (memcmp(&m.points[i], &expected.points[i], sizeof(Point3f)) ||
                !(m.colors[i] == expected.colors[i])) {
                ADD_FAILURE() << type << " " << lines[i] << ": " << std::hexfloat << m.points[i]
                              << ", sscanf gives " << expected.points[i];
                ++shown;
            }
    }
}

// Vertices with normals and no colours, as read for drawing: positions and normals
// written with the format, positions scaled by powers of ten from 10^-40 to 10^38,
// lines that keep and change their shapes. Both have the bits sscanf gives ("%f",
// or "%lf" made float for doubles).
TEST_P(PlyRealFormat, GivesTheSameNormalsAsSscanfForDrawing) {
    const int kLines = 3000;
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) {
        const double a = 0.013 * i, scale = std::pow(10.0, (i / 40 * 7) % 79 - 40);
        const double values[6] = {cos(a) * 2.4,        sin(a) * 2.4,        cos(3 * a) * 0.9,
                                  cos(a) * cos(3 * a), sin(a) * cos(3 * a), sin(3 * a)};
        std::string line;
        for (int k = 0; k < 6; ++k) {
            char text[48];
            snprintf(text, sizeof text, GetParam().format, values[k] * (k < 3 ? scale : 1));
            line += (k ? " " : "") + std::string(text);
        }
        lines.push_back(line);
    }
    for (const char* type : {"float", "double"}) {
        std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(kLines) + "\n";
        for (const char* name : {"x", "y", "z", "nx", "ny", "nz"})
            text += std::string("property ") + type + " " + name + "\n";
        text += "end_header\n";
        for (const std::string& line : lines) text += line + "\n";
        MeshExtras extras;
        Mesh m = GuardedText(text).parse_for_drawing(extras);
        ASSERT_EQ(m.status, PLY_OK) << type << ": " << m.error;
        ASSERT_EQ(m.points.size(), lines.size());
        ASSERT_EQ(extras.normals.size(), lines.size());
        // Coordinates from 1e-40 to 2.4e38 span more than stored positions keep: they are
        // read in double and scaled down by a power of two, as the file's numbers times it.
        ASSERT_EQ(extras.scale, 0x1p-68) << type;
        int shown = 0;
        for (size_t i = 0; i < lines.size() && shown < 10; ++i) {
            float expected[6];
            double d[6];
            ASSERT_EQ(sscanf(lines[i].c_str(), "%lf %lf %lf %lf %lf %lf", &d[0], &d[1], &d[2], &d[3],
                             &d[4], &d[5]),
                      6);
            if (std::string(type) == "float") {
                ASSERT_EQ(sscanf(lines[i].c_str(), "%f %f %f %f %f %f", &expected[0], &expected[1],
                                 &expected[2], &expected[3], &expected[4], &expected[5]),
                          6);
            } else {
                for (int k = 0; k < 6; ++k) expected[k] = static_cast<float>(d[k]);
            }
            for (int k = 0; k < 3; ++k) expected[k] = static_cast<float>(d[k] * extras.scale);
            // Normals are drawn of unit length, made so in double.
            const double length = std::sqrt(double(expected[3]) * expected[3] +
                                            double(expected[4]) * expected[4] +
                                            double(expected[5]) * expected[5]);
            for (int k = 3; k < 6; ++k) expected[k] = static_cast<float>(expected[k] / length);
            const Point3f read[2] = {m.points[i], extras.normals[i]};
            if (memcmp(read, expected, sizeof expected)) {
                ADD_FAILURE() << type << " " << lines[i] << ": " << std::hexfloat << read[0] << " "
                              << read[1];
                ++shown;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlyFastReader, PlyRealFormat, testing::ValuesIn(kRealFormats), CaseName());

TEST(PlyReader, ReadsALastLineWithoutNewline) {
    Mesh m = parse(kTriangle.substr(0, kTriangle.size() - 1));
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    expect_same_mesh(m, parse(kTriangle));
}

TEST(PlyReader, FansAPolygonWithManyCorners) {
    std::string line = "40";
    std::vector<Face> expected;
    for (uint32_t i = 0; i < 40; ++i) {
        line += " " + std::to_string(i % 4);
        if (i >= 2) expected.push_back(Face{0, (i - 1) % 4, i % 4});
    }
    Mesh m = parse(header("4", "1") + "0 0 0 0 0 0\n1 0 0 0 0 0\n0 1 0 0 0 0\n1 1 0 0 0 0\n" +
                   line + "\n");
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.faces, expected);
}

}  // namespace

// ----- Files that change, streams and headers that would cost without end -------

namespace {

// What the hook does to the file between its open and its read.
struct ChangeCase {
    const char* name;
    int vertices;  // of the file before the change, binary_points
    long size;     // the file's size after the change
    const char* reason;
};

const ChangeCase* g_change = nullptr;
std::string g_changed_path;

void change_file(const char* path) {
    if (g_change && path == g_changed_path && truncate(path, g_change->size) != 0) abort();
}

class PlyFileChangedWhileRead : public testing::TestWithParam<ChangeCase> {};

TEST_P(PlyFileChangedWhileRead, IsReportedInsteadOfEndingTheProcess) {
    g_changed_path = make_temp_dir() + "/points.ply";
    const std::string text = binary_points(GetParam().vertices);
    ASSERT_TRUE(write_file(g_changed_path, text));
    g_change = &GetParam();
    set_read_file_hook(change_file);
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    EXPECT_EQ(read_ply(g_changed_path.c_str(), p, c, f, error), PLY_BAD);
    EXPECT_EQ(error, "the file changed while it was read: " + std::to_string(text.size()) +
                         " bytes when opened, " + GetParam().reason + " read");
    EXPECT_TRUE(p.empty());
    set_read_file_hook(nullptr);
    g_change = nullptr;
}

const ChangeCase kChanges[] = {
    {"CutShortMidBody", 10000, 4096, "4096"},
    {"CutToNothing", 10000, 0, "0"},
    {"GrownLonger", 10000, 1 << 20, "more"},
    // 24 MB, read in parts side by side: cut inside the second part, and grown.
    {"BigFileCutShortInAPart", 2000000, (10 << 20) + 5, "10485765"},
    {"BigFileGrownLonger", 2000000, 30 << 20, "more"},
};
INSTANTIATE_TEST_SUITE_P(PlyReader, PlyFileChangedWhileRead, testing::ValuesIn(kChanges),
                         CaseName());

// A file big enough to be read in parts side by side yields what its bytes parsed
// in place yield: every part lands where it belongs.
TEST(PlyReader, ReadsABigFileInPartsAsItsBytes) {
    const int kVertices = 3000000;  // 36 MB of records, so that every part holds some
    std::string text = binary_points(kVertices);
    const size_t body = text.size() - 12 * static_cast<size_t>(kVertices);
    for (int i = 0; i < kVertices; ++i) {
        const float xyz[3] = {static_cast<float>(i), -static_cast<float>(i), 0.5f * i};
        memcpy(&text[body + 12 * static_cast<size_t>(i)], xyz, sizeof xyz);
    }
    const std::string path = make_temp_dir() + "/big.ply";
    ASSERT_TRUE(write_file(path, text));
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(read_ply(path.c_str(), p, c, f, error), PLY_OK) << error;
    const Mesh in_place = parse(text);
    ASSERT_EQ(p.size(), in_place.points.size());
    EXPECT_EQ(memcmp(p.data(), in_place.points.data(), p.size() * sizeof(Point3f)), 0);
    EXPECT_EQ(p.back().x, static_cast<float>(kVertices - 1));
}

// ----- Binary files read a chunk at a time ----------------------------------------

// A binary file on disk is parsed as it is read, a chunk at a time; each case's body
// is longer than the first 64 KiB that the header is read with, so that chunks end
// inside its records and lists: what comes out must be what the same bytes parsed in
// memory give, errors included.
struct ChunkFileCase {
    const char* name;
    std::string (*bytes)();
};

// Deterministic values spread over their ranges.
struct Values {
    uint32_t state = 20270102;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    float real() { return static_cast<float>(static_cast<int32_t>(next())) / 65536.0f; }
};

const uint32_t kChunkVertices = 6000;  // 90 KB of classic records

// The viewer's own layout, the fast paths' (float x y z, uchar colours, triangles).
std::string classic_file(bool big) {
    Values v;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    for (size_t i = 0; i < kChunkVertices; ++i) {
        points.push_back({v.real(), v.real(), v.real()});
        const uint32_t c = v.next();
        colors.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                          static_cast<unsigned char>(c >> 16)});
    }
    for (size_t i = 0; i < 2 * kChunkVertices; ++i)
        faces.push_back({v.next() % kChunkVertices, v.next() % kChunkVertices,
                         v.next() % kChunkVertices});
    return binary_ply(points, colors, faces, big);
}

// Any layout: the vertex properties and the face element's lines, each record's bytes
// from `vertex` and `face`, of `faces` faces.
std::string layout_file(const std::string& vertex_props, const std::string& face_lines,
                        size_t faces, std::string (*vertex)(Values&, size_t),
                        std::string (*face)(Values&, size_t)) {
    Values v;
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                      std::to_string(kChunkVertices) + "\n" + vertex_props + "element face " +
                      std::to_string(faces) + "\n" + face_lines + "end_header\n";
    for (size_t i = 0; i < kChunkVertices; ++i) out += vertex(v, i);
    for (size_t i = 0; i < faces; ++i) out += face(v, i);
    return out;
}

std::string floats(Values& v, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += scalar_bytes("float", v.real(), false);
    return out;
}

std::string corner(Values& v, const char* type = "int") {
    return scalar_bytes(type, v.next() % kChunkVertices, false);
}

const std::string kXyzProps = "property float x\nproperty float y\nproperty float z\n";
const std::string kRgbProps = "property uchar red\nproperty uchar green\nproperty uchar blue\n";

std::string tool_vertex(Values& v, size_t) {
    return floats(v, 6) + scalar_bytes("uchar", v.next() % 256, false) +
           scalar_bytes("uchar", v.next() % 256, false) +
           scalar_bytes("uchar", v.next() % 256, false) + scalar_bytes("uchar", 255, false);
}
std::string xyz_vertex(Values& v, size_t) {
    return floats(v, 3);
}
std::string triangle(Values& v, size_t) {
    return '\3' + corner(v) + corner(v) + corner(v);
}
// Triangles, quads, pentagons and faces of two corners (lines), their corners as uint
// after an int count, each face with its colour.
std::string mixed_face(Values& v, size_t i) {
    const int n = 2 + static_cast<int>(i % 4);
    std::string out = scalar_bytes("int", n, false);
    for (int k = 0; k < n; ++k) out += corner(v, "uint");
    return out + scalar_bytes("uchar", i % 256, false) + scalar_bytes("uchar", 7, false) +
           scalar_bytes("uchar", 200, false);
}
// Triangles with a ushort count, and face 100 a polygon of 1200 corners (4.8 KB, longer
// than most chunks).
std::string long_polygon_face(Values& v, size_t i) {
    const int n = i == 100 ? 1200 : 3;
    std::string out = scalar_bytes("ushort", n, false);
    for (int k = 0; k < n; ++k) out += corner(v);
    return out;
}

const ChunkFileCase kChunkFiles[] = {
    {"Classic", [] { return classic_file(false); }},
    {"ClassicBigEndian", [] { return classic_file(true); }},
    {"ToolLayout",
     [] {
         return layout_file(kXyzProps + "property float nx\nproperty float ny\nproperty float nz\n" +
                                kRgbProps + "property uchar alpha\n",
                            "property list uchar int vertex_indices\n", 2 * kChunkVertices,
                            tool_vertex, triangle);
     }},
    {"NormalsWithoutColours",
     [] {
         return layout_file(kXyzProps + "property float nx\nproperty float ny\nproperty float nz\n",
                            "property list uchar int vertex_indices\n", kChunkVertices,
                            [](Values& v, size_t) { return floats(v, 6); }, triangle);
     }},
    {"MixedFacesWithColours",
     [] {
         return layout_file(kXyzProps, "property list int uint vertex_indices\n" + kRgbProps,
                            2 * kChunkVertices, xyz_vertex, mixed_face);
     }},
    {"APolygonLongerThanAChunk",
     [] {
         return layout_file(kXyzProps, "property list ushort int vertex_indices\n", 6000,
                            xyz_vertex, long_polygon_face);
     }},
    {"EdgesWithColours",
     [] {
         Values v;
         std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                           std::to_string(kChunkVertices) + "\n" + kXyzProps +
                           "element edge 20000\nproperty int vertex1\nproperty uchar red\n"
                           "property int vertex2\nproperty uchar green\nproperty uchar blue\n"
                           "end_header\n";
         for (size_t i = 0; i < kChunkVertices; ++i) out += floats(v, 3);
         for (int i = 0; i < 20000; ++i)
             out += corner(v) + scalar_bytes("uchar", i % 256, false) + corner(v) +
                    scalar_bytes("uchar", 1, false) + scalar_bytes("uchar", 2, false);
         return out;
     }},
    {"AnElementOfListsBeforeTheVertices",
     [] {
         Values v;
         std::string out = "ply\nformat binary_little_endian 1.0\nelement note 9000\n"
                           "property list uchar short words\nproperty float weight\n"
                           "element vertex " +
                           std::to_string(kChunkVertices) + "\n" + kXyzProps +
                           "element face 1000\nproperty list uchar int vertex_indices\n"
                           "end_header\n";
         for (int i = 0; i < 9000; ++i) {
             out += scalar_bytes("uchar", i % 7, false);
             for (int k = 0; k < i % 7; ++k) out += scalar_bytes("short", k, false);
             out += floats(v, 1);
         }
         for (size_t i = 0; i < kChunkVertices; ++i) out += floats(v, 3);
         for (int i = 0; i < 1000; ++i) out += triangle(v, i);
         return out;
     }},
    // Meshes read for drawing in more than one pass (read whole then).
    {"AFarMesh",
     [] {
         return layout_file("property double x\nproperty double y\nproperty double z\n",
                            "property list uchar int vertex_indices\n", kChunkVertices,
                            [](Values& v, size_t) {
                                std::string out;
                                for (int k = 0; k < 3; ++k)
                                    out += scalar_bytes("double", 1e9 + v.real(), false);
                                return out;
                            },
                            triangle);
     }},
    {"CoordinatesPastWhatFloatsHold",
     [] {
         return layout_file("property double x\nproperty double y\nproperty double z\n",
                            "property list uchar int vertex_indices\n", kChunkVertices,
                            [](Values& v, size_t i) {
                                std::string out;
                                for (int k = 0; k < 3; ++k)
                                    out += scalar_bytes("double", (i % 2 ? 1e300 : 1) * v.real(),
                                                        false);
                                return out;
                            },
                            triangle);
     }},
    // Errors, which the whole read reports.
    {"CutInsideTheLastFace",
     [] {
         const std::string text = classic_file(false);
         return text.substr(0, text.size() - 6);
     }},
    {"AFaceOutOfRangeNearTheEnd",
     [] {
         std::string text = classic_file(false);
         const size_t last = text.size() - 13;  // the last face's count byte
         const std::string beyond = scalar_bytes("int", kChunkVertices, false);
         text.replace(last + 5, 4, beyond);
         return text;
     }},
    {"ANegativeListCountLate",
     [] {
         std::string text = layout_file(kXyzProps, "property list int uint vertex_indices\n" +
                                                       kRgbProps,
                                        2 * kChunkVertices, xyz_vertex, mixed_face);
         return text.substr(0, text.size() - 3 - 4 * 5 - 4) + scalar_bytes("int", -1, false) +
                std::string(23, '\0');
     }},
};

// The bytes a refill reads: 1 (a read per record), a few (chunks ending inside every
// field), a triangle record's 13, sizes no record divides, and the usual one.
const size_t kChunkBytes[] = {1, 5, 13, 4099, 65537, 0};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

class PlyInChunks
    : public testing::TestWithParam<std::tuple<ChunkFileCase, size_t>> {
   protected:
    void TearDown() override { set_binary_chunk_bytes(0); }
};

TEST_P(PlyInChunks, GivesWhatTheBytesInMemoryGive) {
    const ChunkFileCase& file = std::get<0>(GetParam());
    const std::string text = file.bytes();
    ASSERT_GT(text.size(), size_t(2 << 16));
    const std::string path = make_temp_dir() + "/chunks.ply";
    ASSERT_TRUE(write_file(path, text));
    set_binary_chunk_bytes(std::get<1>(GetParam()));

    const Mesh in_memory = parse(text);
    Mesh from_file;
    from_file.status =
        read_ply(path.c_str(), from_file.points, from_file.colors, from_file.faces, from_file.error);
    EXPECT_EQ(from_file.status, in_memory.status);
    EXPECT_EQ(from_file.error, in_memory.error);
    EXPECT_TRUE(same_bits(from_file.points, in_memory.points));
    EXPECT_TRUE(same_bits(from_file.colors, in_memory.colors));
    EXPECT_TRUE(same_bits(from_file.faces, in_memory.faces));

    // For drawing, with the extras, the polygons split and the normals made.
    const MeshReadBack drawn = parse_mesh_back(text), read = read_mesh_back(path);
    EXPECT_EQ(read.status, drawn.status);
    EXPECT_EQ(read.error, drawn.error);
    EXPECT_TRUE(same_bits(read.points, drawn.points));
    EXPECT_TRUE(same_bits(read.colors, drawn.colors));
    EXPECT_TRUE(same_bits(read.faces, drawn.faces));
    EXPECT_TRUE(same_bits(read.extras.normals, drawn.extras.normals));
    EXPECT_TRUE(same_bits(read.extras.face_colors, drawn.extras.face_colors));
    EXPECT_TRUE(same_bits(read.extras.edges, drawn.extras.edges));
    EXPECT_TRUE(same_bits(read.extras.edge_colors, drawn.extras.edge_colors));
    EXPECT_EQ(read.extras.vertex_colors, drawn.extras.vertex_colors);
    EXPECT_EQ(read.extras.notes, drawn.extras.notes);
    EXPECT_TRUE(std::equal(read.extras.offset, read.extras.offset + 3, drawn.extras.offset));
    EXPECT_EQ(read.extras.scale, drawn.extras.scale);
}

INSTANTIATE_TEST_SUITE_P(
    PlyReader, PlyInChunks,
    testing::Combine(testing::ValuesIn(kChunkFiles), testing::ValuesIn(kChunkBytes)),
    [](const testing::TestParamInfo<std::tuple<ChunkFileCase, size_t>>& info) {
        const size_t n = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "By" +
               (n ? std::to_string(n) : std::string("TheUsualSize"));
    });

// A header line that is skipped, as long as a comment of 20 million words.
struct LongLineCase {
    const char* name;
    const char* keyword;
};

class PlyLongHeaderLine : public testing::TestWithParam<LongLineCase> {};

TEST_P(PlyLongHeaderLine, CostsNoMemoryPerWord) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    std::string line = GetParam().keyword;
    for (int i = 0; i < 20000000; ++i) line += " w";
    const std::string text = replaced(kTriangle, "comment one triangle", line);
    // The 40 MB line, split into words, took over 1 GB.
    EXPECT_EXIT(
        {
            limit_address_space(64 << 20);
            Mesh m = parse(text);
            exit(m.status == PLY_OK && m.faces.size() == 1 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

const LongLineCase kLongLines[] = {
    {"Comment", "comment"}, {"ObjInfo", "obj_info"}, {"LineWithoutKeyword", "made_by"}};
INSTANTIATE_TEST_SUITE_P(PlyReader, PlyLongHeaderLine, testing::ValuesIn(kLongLines), CaseName());

TEST(PlyReader, ReadsAHeaderOfManyElementsInLinearTime) {
    std::string text =
        "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n"
        "property float y\nproperty float z\n";
    const int kElements = 300000;  // comparing each name with every earlier one took minutes
    for (int i = 0; i < kElements; ++i) text += "element e" + std::to_string(i) + " 0\n";
    text += "end_header\n";
    // A generous bound: linear reading takes well under a second.
    EXPECT_EXIT(
        {
            alarm(60);
            exit(parse(text).status == PLY_OK ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PlyReader, RefusesAStreamLongerThanTheAddressSpaceLimitLeaves) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    EXPECT_EXIT(
        {
            // A writer of a header without end, in a process of its own.
            int fds[2];
            if (pipe(fds) != 0) abort();
            if (fork() == 0) {
                close(fds[0]);
                const std::string head = "ply\nformat ascii 1.0\n";
                if (write(fds[1], head.data(), head.size()) < 0) _exit(0);
                const std::string lines(1 << 16, '\n');
                while (write(fds[1], lines.data(), lines.size()) > 0) {
                }
                _exit(0);
            }
            close(fds[1]);
            limit_address_space(256 << 20);
            std::vector<Point3f> p;
            std::vector<Color3ub> c;
            std::vector<Face> f;
            std::string error;
            if (read_ply(("/dev/fd/" + std::to_string(fds[0])).c_str(), p, c, f, error) != PLY_BAD)
                exit(0);
            fprintf(stderr, "%s\n", error.c_str());
            exit(1);
        },
        testing::ExitedWithCode(1),
        "^the stream grows past [0-9]+ MiB, half of the [0-9]+ "
        "MiB that ulimit -v \\([0-9]+ KiB\\) leaves\n$");
}

}  // namespace

// ----- Binary values of every type, in both byte orders -----------------------

namespace {

// "uchar" as "Uchar", for the names of generated cases.
std::string capitalised(std::string word) {
    word[0] = static_cast<char>(toupper(static_cast<unsigned char>(word[0])));
    return word;
}

// Two vertices whose positions and colours are stored as one scalar type.
struct ScalarCase {
    const char* name;  // the PLY type the values are stored as
    double position[2][3];
    Point3f point[2];
    double color[2][3];
    Color3ub byte[2];
};

// Integer colours keep their low 8 bits; float colours are times 255, rounded to
// nearest, clamped to 0..255. char is signed.
const ScalarCase kScalarCases[] = {
    {"char",
     {{-1, -2, -3}, {-128, 127, 0}},
     {{-1, -2, -3}, {-128, 127, 0}},
     {{-1, -128, 127}, {0, 1, -2}},
     {{255, 128, 127}, {0, 1, 254}}},
    {"uchar",
     {{255, 128, 0}, {1, 2, 3}},
     {{255, 128, 0}, {1, 2, 3}},
     {{255, 128, 0}, {1, 2, 3}},
     {{255, 128, 0}, {1, 2, 3}}},
    {"short",
     {{-1, -32768, 32767}, {-300, 2, 3}},
     {{-1, -32768, 32767}, {-300, 2, 3}},
     {{-1, 300, -32768}, {256, -256, 511}},
     {{255, 44, 0}, {0, 0, 255}}},
    {"ushort",
     {{65535, 256, 1}, {0, 2, 3}},
     {{65535, 256, 1}, {0, 2, 3}},
     {{65535, 256, 511}, {300, 1, 0}},
     {{255, 0, 255}, {44, 1, 0}}},
    {"int",
     {{-1, -2147483648.0, 2147483647}, {-16777217, 5, 6}},
     {{-1, -2147483648.0f, 2147483648.0f}, {-16777216, 5, 6}},
     {{-1, 300, -2147483648.0}, {2147483647, -255, 7}},
     {{255, 44, 0}, {255, 1, 7}}},
    {"uint",
     {{4294967295.0, 65536, 3}, {16777217, 0, 1}},
     {{4294967296.0f, 65536, 3}, {16777216, 0, 1}},
     {{4294967295.0, 263, 0}, {256, 255, 4294967040.0}},
     {{255, 7, 0}, {0, 255, 0}}},
    {"float",
     {{-1.5, 0.25, 3e38}, {-7, 1e-3, 0}},
     {{-1.5f, 0.25f, 3e38f}, {-7, 1e-3f, 0}},
     {{0.5, 0.25, 1.0}, {-0.5, 2.0, 0.002}},
     {{128, 64, 255}, {0, 255, 1}}},
    {"double",
     {{-1.5, 0.1, -2.5e10}, {3, -0.001, 16777217}},
     {{-1.5f, 0.1f, -2.5e10f}, {3, -0.001f, 16777216}},
     {{0.5, 0.25, 1.0}, {0.998, 1.5, -0.25}},
     {{128, 64, 255}, {254, 255, 0}}},
};

// How the vertex record around the values is laid out.
enum ScalarLayout {
    ALL_OF_THE_TYPE,  // x y z red green blue, all of the type: records of one size
    AFTER_A_LIST,     // the same with a list between z and red: records walked one by one
    FLOAT_POSITIONS,  // float x y z, colours of the type
    AFTER_AN_ID,      // the same after a short, so that no value starts its record
};
const char* const kScalarLayoutNames[] = {"AllOfTheType", "AfterAList", "FloatPositions",
                                          "FloatPositionsAfterAnId"};

struct ScalarFileCase {
    std::string name;
    const ScalarCase* values;
    bool big;
    ScalarLayout layout;
};

std::vector<ScalarFileCase> scalar_file_cases() {
    std::vector<ScalarFileCase> cases;
    for (const ScalarCase& c : kScalarCases)
        for (bool big : {false, true})
            for (ScalarLayout layout :
                 {ALL_OF_THE_TYPE, AFTER_A_LIST, FLOAT_POSITIONS, AFTER_AN_ID})
                cases.push_back({capitalised(c.name) + (big ? "BigEndian" : "LittleEndian") +
                                     kScalarLayoutNames[layout],
                                 &c, big, layout});
    return cases;
}

class PlyBinaryScalar : public testing::TestWithParam<ScalarFileCase> {};

TEST_P(PlyBinaryScalar, GivesThePositionsAndColours) {
    const ScalarFileCase& c = GetParam();
    const std::string type = c.values->name;
    const bool float_positions = c.layout == FLOAT_POSITIONS || c.layout == AFTER_AN_ID;
    const std::string position_type = float_positions ? "float" : type;
    std::string text = "ply\n" + binary_format(c.big) + "element vertex 2\n";
    if (c.layout == AFTER_AN_ID) text += "property short id\n";
    for (const char* axis : {"x", "y", "z"})
        text += "property " + position_type + " " + axis + "\n";
    if (c.layout == AFTER_A_LIST) text += "property list uchar short extra\n";
    for (const char* channel : {"red", "green", "blue"})
        text += "property " + type + " " + channel + "\n";
    text += "end_header\n";
    std::vector<Point3f> points;
    for (int v = 0; v < 2; ++v) {
        Point3f expected = c.values->point[v];
        float* coord[3] = {&expected.x, &expected.y, &expected.z};
        if (c.layout == AFTER_AN_ID) text += scalar_bytes("short", -2 - v, c.big);
        for (int k = 0; k < 3; ++k) {
            if (float_positions) *coord[k] = 0.5f * (k + 1) - v;
            text += scalar_bytes(position_type,
                                 float_positions ? *coord[k] : c.values->position[v][k], c.big);
        }
        points.push_back(expected);
        if (c.layout == AFTER_A_LIST)
            text += scalar_bytes("uchar", 2, c.big) + scalar_bytes("short", -1, c.big) +
                    scalar_bytes("short", 300, c.big);
        for (int k = 0; k < 3; ++k) text += scalar_bytes(type, c.values->color[v][k], c.big);
    }
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.points, points);
    EXPECT_EQ(m.colors, (std::vector<Color3ub>{c.values->byte[0], c.values->byte[1]}));
    EXPECT_TRUE(m.faces.empty());
}

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyBinaryScalar, testing::ValuesIn(scalar_file_cases()),
                         CaseName());

// Colours and positions in any order among the vertex properties, colours first
// included, in ASCII and both binary orders.
TEST(PlyReader, FindsColoursAndPositionsInAnyOrder) {
    const char* const kOrders[] = {"red green blue x y z", "x red y green z blue",
                                   "blue z green y red x", "r g b x y z",
                                   "diffuse_blue diffuse_green diffuse_red z y x"};
    for (const char* order : kOrders)
        for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
            std::vector<std::string> names;
            std::istringstream words(order);
            for (std::string w; words >> w;) names.push_back(w);
            std::string text = std::string("ply\nformat ") + format + " 1.0\nelement vertex 1\n";
            for (const std::string& n : names)
                text +=
                    (n.size() == 1 && n >= "x" ? "property float " : "property uchar ") + n + "\n";
            text += "end_header\n";
            // x y z = 1.5 -2 4, red green blue = 10 20 30, by the name's axis or channel.
            auto value_of = [](const std::string& n) {
                const std::string kKeys = "xyzrgb";
                const double kValues[] = {1.5, -2, 4, 10, 20, 30};
                return kValues[kKeys.find(n.rfind("diffuse_", 0) == 0 ? n[8] : n[0])];
            };
            for (size_t k = 0; k < names.size(); ++k) {
                const bool coord = names[k].size() == 1 && names[k] >= "x";
                const double v = value_of(names[k]);
                if (std::string(format) == "ascii") {
                    std::ostringstream number;
                    number << v;
                    text += (k ? " " : "") + number.str();
                } else {
                    text += scalar_bytes(coord ? "float" : "uchar", v,
                                         std::string(format) == "binary_big_endian");
                }
            }
            if (std::string(format) == "ascii") text += "\n";
            Mesh m = parse(text);
            ASSERT_EQ(m.status, PLY_OK) << m.error;
            EXPECT_EQ(m.points, (std::vector<Point3f>{{1.5f, -2, 4}})) << order << " " << format;
            EXPECT_EQ(m.colors, (std::vector<Color3ub>{{10, 20, 30}})) << order << " " << format;
        }
}

// The same values as ASCII text, which follows "%d" and "%f" into the same types.
class PlyAsciiScalar : public testing::TestWithParam<ScalarCase> {};

TEST_P(PlyAsciiScalar, GivesThePositionsAndColours) {
    const ScalarCase& c = GetParam();
    const std::string type = c.name;
    std::string text = "ply\nformat ascii 1.0\nelement vertex 2\n";
    for (const char* name : {"x", "y", "z", "red", "green", "blue"})
        text += "property " + type + " " + name + "\n";
    text += "end_header\n";
    for (int v = 0; v < 2; ++v) {
        for (int k = 0; k < 6; ++k) {
            const double value = k < 3 ? c.position[v][k] : c.color[v][k - 3];
            char number[64];
            if (type == "float")
                snprintf(number, sizeof number, "%.9g", static_cast<double>(float(value)));
            else
                snprintf(number, sizeof number, "%.17g", value);
            text += std::string(k ? " " : "") + number;
        }
        text += "\n";
    }
    Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    EXPECT_EQ(m.points, (std::vector<Point3f>{c.point[0], c.point[1]})) << text;
    EXPECT_EQ(m.colors, (std::vector<Color3ub>{c.byte[0], c.byte[1]})) << text;
}

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyAsciiScalar, testing::ValuesIn(kScalarCases), CaseName());

// A binary mesh without colours is light grey, whichever way its records are read:
// floats copied, doubles converted, records walked past a list.
TEST(PlyReader, GivesABinaryMeshWithoutColoursLightGrey) {
    for (bool big : {false, true})
        for (bool with_list : {false, true})
            for (const char* type : {"float", "double"}) {
                std::string text = "ply\n" + binary_format(big) + "element vertex 2\nproperty " +
                                   type + " x\nproperty " + type + " y\n" +
                                   (with_list ? "property list uchar int extra\n" : "") +
                                   "property " + type + " z\nend_header\n";
                for (int v = 0; v < 2; ++v) {
                    text += scalar_bytes(type, v, big) + scalar_bytes(type, 2, big);
                    if (with_list)
                        text += scalar_bytes("uchar", 1, big) + scalar_bytes("int", 7, big);
                    text += scalar_bytes(type, -3, big);
                }
                Mesh m = parse(text);
                ASSERT_EQ(m.status, PLY_OK) << m.error;
                EXPECT_EQ(m.points, (std::vector<Point3f>{{0, 2, -3}, {1, 2, -3}})) << text;
                EXPECT_EQ(m.colors, std::vector<Color3ub>(2, Color3ub{200, 200, 200})) << text;
            }
}

// A mesh of 65,537 vertices, one more than 16-bit indices reach, whose faces use
// indices that a byte swap or a misread count turns into other valid indices
// (256 and 65,536 swap into each other in four bytes).
const uint32_t kBigMeshVertices = 65537;

// The faces as corner lists: triangles, then a quad, a pentagon and a line among
// more triangles, so that the binary triangle run stops and the record walk reads
// the rest. The triangle run reads while its indices are in range, so which first
// face a misread index keeps in range decides which fault shows: `order` 0 starts
// with (0, 256, 65536), which a byte swap keeps in range, 1 with (1, 2, 3), which
// a count misread as one byte keeps in range.
std::vector<std::vector<uint32_t>> big_mesh_polygons(int order) {
    std::vector<std::vector<uint32_t>> polygons = {
        {0, 256, 65536}, {65536, 256, 0},     {1, 2, 3},         {255, 256, 257},
        {3, 768, 1024},  {65535, 65536, 511}, {258, 513, 65536},
    };
    if (order == 1) std::rotate(polygons.begin(), polygons.begin() + 2, polygons.end());
    std::mt19937 rng(65537);
    std::uniform_int_distribution<uint32_t> vertex(0, kBigMeshVertices - 1);
    for (int i = 0; i < 300; ++i) polygons.push_back({vertex(rng), vertex(rng), vertex(rng)});
    polygons.push_back({0, 256, 65536, 1});
    polygons.push_back({65536, 1, 256, 512, 0});
    polygons.push_back({256, 65536});
    for (int i = 0; i < 300; ++i) polygons.push_back({vertex(rng), vertex(rng), vertex(rng)});
    return polygons;
}

std::vector<Face> fans_of(const std::vector<std::vector<uint32_t>>& polygons) {
    std::vector<Face> faces;
    for (const std::vector<uint32_t>& p : polygons)
        for (size_t i = 1; i + 1 < p.size(); ++i) faces.push_back(Face{p[0], p[i], p[i + 1]});
    return faces;
}

Point3f big_mesh_point(uint32_t i) {
    return Point3f{static_cast<float>(i % 256), static_cast<float>(i / 256),
                   static_cast<float>(i % 7)};
}
Color3ub big_mesh_color(uint32_t i) {
    return Color3ub{static_cast<unsigned char>(i), static_cast<unsigned char>(i / 256), 7};
}

// The big mesh as ASCII, each face line with a flag after its corners when
// `flagged`.
std::string big_mesh_ascii(bool flagged, int order) {
    const auto polygons = big_mesh_polygons(order);
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(kBigMeshVertices) +
                       "\nproperty float x\nproperty float y\nproperty float z\n"
                       "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                       "element face " +
                       std::to_string(polygons.size()) +
                       "\nproperty list uchar int vertex_indices\n" +
                       (flagged ? "property uchar flag\n" : "") + "end_header\n";
    for (uint32_t i = 0; i < kBigMeshVertices; ++i) {
        const Point3f p = big_mesh_point(i);
        const Color3ub c = big_mesh_color(i);
        text += std::to_string(int(p.x)) + " " + std::to_string(int(p.y)) + " " +
                std::to_string(int(p.z)) + " " + std::to_string(c.r) + " " + std::to_string(c.g) +
                " " + std::to_string(c.b) + "\n";
    }
    for (const auto& p : polygons) {
        text += std::to_string(p.size());
        for (uint32_t v : p) text += " " + std::to_string(v);
        text += flagged ? " 9\n" : "\n";
    }
    return text;
}

struct FaceListCase {
    std::string name;
    const char* count_type;
    const char* index_type;
    bool big;
    bool flagged;  // a uchar property after the corner list
};

std::vector<FaceListCase> face_list_cases() {
    std::vector<FaceListCase> cases;
    for (const char* count_type : {"uchar", "ushort", "int", "uint"})
        for (const char* index_type : {"int", "uint"})
            for (bool big : {false, true})
                for (bool flagged : {false, true})
                    cases.push_back({capitalised(count_type) + "Count" + capitalised(index_type) +
                                         "Indices" + (big ? "BigEndian" : "LittleEndian") +
                                         (flagged ? "Flagged" : ""),
                                     count_type, index_type, big, flagged});
    return cases;
}

// `n_vertex` vertices of the big mesh and these faces, in the case's list types.
std::string binary_mesh(const FaceListCase& c, uint32_t n_vertex,
                        const std::vector<std::vector<uint32_t>>& polygons) {
    std::string text =
        "ply\n" + binary_format(c.big) + "element vertex " + std::to_string(n_vertex) +
        "\nproperty float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
        "element face " +
        std::to_string(polygons.size()) + "\nproperty list " + c.count_type + " " + c.index_type +
        " vertex_indices\n" + (c.flagged ? "property uchar flag\n" : "") + "end_header\n";
    for (uint32_t i = 0; i < n_vertex; ++i) {
        const Point3f p = big_mesh_point(i);
        const Color3ub col = big_mesh_color(i);
        for (float v : {p.x, p.y, p.z}) text += scalar_bytes("float", v, c.big);
        text += std::string{char(col.r), char(col.g), char(col.b)};
    }
    for (const auto& p : polygons) {
        text += scalar_bytes(c.count_type, static_cast<double>(p.size()), c.big);
        for (uint32_t v : p) text += scalar_bytes(c.index_type, v, c.big);
        if (c.flagged) text += '\x09';
    }
    return text;
}

class PlyBinaryFaceList : public testing::TestWithParam<FaceListCase> {};

TEST_P(PlyBinaryFaceList, GivesTheFacesOfTheSameMeshAsAscii) {
    const FaceListCase& c = GetParam();
    static const Mesh ascii[2][2] = {
        {parse(big_mesh_ascii(false, 0)), parse(big_mesh_ascii(false, 1))},
        {parse(big_mesh_ascii(true, 0)), parse(big_mesh_ascii(true, 1))}};
    for (int order : {0, 1}) {
        const Mesh& expected = ascii[c.flagged][order];
        ASSERT_EQ(expected.status, PLY_OK) << expected.error;
        const std::vector<Face> fans = fans_of(big_mesh_polygons(order));
        ASSERT_EQ(expected.faces, fans);

        Mesh m = parse(binary_mesh(c, kBigMeshVertices, big_mesh_polygons(order)));
        ASSERT_EQ(m.status, PLY_OK) << m.error;
        EXPECT_EQ(m.points, expected.points);
        EXPECT_EQ(m.colors, expected.colors);
        ASSERT_EQ(m.faces.size(), fans.size());
        for (size_t i = 0, shown = 0; i < fans.size() && shown < 5; ++i)
            if (!(m.faces[i] == fans[i])) {
                ADD_FAILURE() << "face " << i << " of order " << order << ": " << m.faces[i]
                              << ", expected " << fans[i];
                ++shown;
            }
    }
}

// A corner that names the vertex one past the last, or -1, in the first face, amid
// triangles or after a quad, is refused with the face record's number.
TEST_P(PlyBinaryFaceList, RefusesAnIndexPastTheLastVertexAnywhere) {
    const FaceListCase& c = GetParam();
    const uint32_t kVertices = 300;
    std::vector<std::vector<uint32_t>> good;
    for (uint32_t i = 0; i < 8; ++i) good.push_back({i, 299 - i, 256 + i});
    good[5] = {1, 2, 3, 299};
    const bool is_signed = std::string(c.index_type) == "int";
    for (uint32_t bad : {kVertices, is_signed ? 0xFFFFFFFFu : 0x10000u})
        for (size_t at : {size_t(0), size_t(3), size_t(7)})
            for (int corner = 0; corner < 3; ++corner) {
                std::vector<std::vector<uint32_t>> polygons = good;
                polygons[at][corner] = bad;
                Mesh m = parse(binary_mesh(c, kVertices, polygons));
                ASSERT_EQ(m.status, PLY_BAD) << "face " << at + 1 << " corner " << corner;
                // The message gives the index as the file holds it: -1 for a signed one.
                const long long held = is_signed ? static_cast<long long>(static_cast<int32_t>(bad))
                                                 : static_cast<long long>(bad);
                EXPECT_EQ(m.error, "face record " + std::to_string(at + 1) + ": face index " +
                                       std::to_string(held) +
                                       " is out of range, the mesh has 300 vertices");
            }
}

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyBinaryFaceList, testing::ValuesIn(face_list_cases()),
                         CaseName());

// Face indices of the narrower integer types, signed and unsigned, in both byte
// orders and under a one-byte and a four-byte count, over 128 vertices (what a
// char can name).
TEST(PlyReader, ReadsBinaryFaceIndicesOfEveryNarrowType) {
    const std::vector<std::vector<uint32_t>> polygons = {
        {1, 2, 3}, {127, 0, 126}, {3, 2, 1}, {5, 6, 7, 8}, {127, 126}, {100, 101, 102}};
    const std::vector<Face> fans = fans_of(polygons);
    for (const char* index_type : {"char", "uchar", "short", "ushort"})
        for (const char* count_type : {"uchar", "int"})
            for (bool big : {false, true}) {
                std::string text = "ply\n" + binary_format(big) +
                                   "element vertex 128\nproperty uchar x\nproperty uchar y\n"
                                   "property uchar z\nelement face " +
                                   std::to_string(polygons.size()) + "\nproperty list " +
                                   count_type + " " + index_type + " vertex_indices\nend_header\n";
                for (int i = 0; i < 128; ++i) text += std::string{char(i), 0, 0};
                for (const auto& p : polygons) {
                    text += scalar_bytes(count_type, static_cast<double>(p.size()), big);
                    for (uint32_t v : p) text += scalar_bytes(index_type, v, big);
                }
                Mesh m = parse(text);
                ASSERT_EQ(m.status, PLY_OK) << m.error;
                EXPECT_EQ(m.faces, fans) << "list " << count_type << " " << index_type
                                         << (big ? " big-endian" : " little-endian");
            }
}

}  // namespace

// ----- Short decimals with exponents, at the edges of the exact range ---------

namespace {

// Mantissas around the largest a float (2^24) and a double (2^53) hold exactly,
// and ordinary ones.
std::vector<std::string> exact_range_mantissas() {
    std::vector<std::string> m;
    for (int k = 1; k <= 40; ++k) m.push_back(std::to_string(k));
    for (const char* k :
         {"2147", "12345", "999999", "8388607", "8388609", "16777215", "16777216", "16777217",
          "16777219", "33554431", "9007199254740991", "9007199254740992", "9007199254740993",
          "123456789012345678", "1234567890123456789", "12345678901234567890"})
        m.push_back(k);
    return m;
}

// x of every vertex line written as <mantissa>e<scale> for scales beyond both
// ends of the range where mantissa and power of ten are exact (10^10 in a float,
// 10^22 in a double): each gives the bits sscanf gives, as a float ("%f") or
// as a double made float ("%lf").
TEST(PlyFastReader, ReadsShortDecimalsWithExponentsAsSscanfDoes) {
    for (const char* type : {"float", "double"}) {
        std::vector<std::string> lines;
        for (const std::string& mantissa : exact_range_mantissas())
            for (int scale = -26; scale <= 26; ++scale)
                for (const char* sign : {"", "-"})
                    lines.push_back(sign + mantissa + "e" + std::to_string(scale) + " 0 0");
        std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(lines.size()) +
                           "\nproperty " + type + " x\nproperty " + type + " y\nproperty " + type +
                           " z\nend_header\n";
        for (const std::string& line : lines) text += line + "\n";
        Mesh m = parse(text);
        ASSERT_EQ(m.status, PLY_OK) << m.error;
        ASSERT_EQ(m.points.size(), lines.size());
        int shown = 0;
        for (size_t i = 0; i < lines.size() && shown < 10; ++i) {
            float expected;
            if (std::string(type) == "float") {
                ASSERT_EQ(sscanf(lines[i].c_str(), "%f", &expected), 1);
            } else {
                double d;
                ASSERT_EQ(sscanf(lines[i].c_str(), "%lf", &d), 1);
                expected = static_cast<float>(d);
            }
            if (memcmp(&m.points[i].x, &expected, sizeof expected)) {
                ADD_FAILURE() << type << " " << lines[i] << ": " << std::hexfloat << m.points[i].x
                              << ", sscanf gives " << expected;
                ++shown;
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The reader's messages (what was found, what was expected, the line), and reads at the
// edges: files the kernel makes, a header ended too early, streams that go on forever
// ---------------------------------------------------------------------------

namespace {

const std::string kOneVertexHeader =
    "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
    "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "end_header\n";

// ---------------------------------------------------------------------------
// The excerpt of a bad line in a message: at most 40 bytes, blanks at its end
// left out, "..." where the line goes on past them
// ---------------------------------------------------------------------------

struct ExcerptCase {
    const char* name;
    std::string line;  // the vertex line, its z missing
    std::string found;
};

class PlyExcerpt : public testing::TestWithParam<ExcerptCase> {};

TEST_P(PlyExcerpt, QuotesTheLineAsFarAsItShows) {
    // A line after it, so that the body is long enough for the count.
    const Mesh m = parse(kOneVertexHeader + GetParam().line + "\n0 0 0 0 0 0\n");
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error, "line 11: vertex line: expected a value for z, found " + GetParam().found);
}

const std::string k39 = "x12345678901234567890123456789012345678";  // 39 bytes

const ExcerptCase kExcerpts[] = {
    {"LongerThan40", "0 0 " + k39 + "12345", "\"" + k39 + "1...\""},
    {"Exactly40", "0 0 " + k39 + "1", "\"" + k39 + "1\""},
    {"BlanksAtThe40thByte", "0 0 " + k39.substr(0, 38) + " \t 9", "\"" + k39.substr(0, 38) + "\""},
    {"BlankAfter39", "0 0 " + k39 + " 9", "\"" + k39 + "\""},
    {"BlanksBeforeTheNewline", "0 0 x1 \t ", "\"x1\""},
};

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyExcerpt, testing::ValuesIn(kExcerpts), CaseName());

// ---------------------------------------------------------------------------
// Text of the header quoted in a message: 40 bytes at most, "..." where it goes on
// ---------------------------------------------------------------------------

// A word far longer than any message should be, and what a message shows of text that
// starts with it.
const std::string kLong(100000, 'q');
std::string shown(const std::string& start) {
    return (start + kLong).substr(0, 40) + "...";
}

struct LongTextCase {
    const char* name;
    std::string text;   // the whole file
    std::string error;  // the whole message
};

class PlyLongText : public testing::TestWithParam<LongTextCase> {};

TEST_P(PlyLongText, IsQuotedAsFarAsItShows) {
    const Mesh m = parse(GetParam().text);
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error, GetParam().error);
    EXPECT_LT(m.error.size(), 300u);
}

const std::string kAscii = "ply\nformat ascii 1.0\n";
const std::string kXyz = "property float x\nproperty float y\nproperty float z\n";

const LongTextCase kLongTexts[] = {
    {"FormatName", "ply\nformat " + kLong + " 1.0\nend_header\n",
     "line 2: unsupported format \"" + shown("") +
         "\", expected ascii, binary_little_endian or binary_big_endian"},
    {"FormatLine", "ply\nformat ascii 1.0 " + kLong + "\nend_header\n",
     "line 2: unsupported format \"" + shown("format ascii 1.0 ") +
         "\", expected ascii, binary_little_endian or binary_big_endian 1.0"},
    {"LineBeforeTheFormat", "ply\n" + kLong + "\nformat ascii 1.0\nend_header\n",
     "line 2: expected \"format ascii 1.0\" or a binary format, found \"" + shown("") + "\""},
    {"ElementNamedTwice", kAscii + "element " + kLong + " 1\nelement " + kLong + " 1\n",
     "line 4: second element named \"" + shown("") + "\""},
    {"ElementWithoutCount", kAscii + "element " + kLong + "\n",
     "line 3: missing " + shown("") + " count, expected \"element " + shown("") + " <count>\""},
    {"CountOfManyDigits", kAscii + "element vertex 1" + std::string(100000, '0') + "\n",
     "line 3: vertex count " + shown("1" + std::string(100, '0')) + " is too large"},
    {"UnknownType", kAscii + "element vertex 1\nproperty " + kLong + " x\n",
     "line 4: unknown type \"" + shown("") + "\""},
    {"UnknownListType",
     kAscii + "element face 1\nproperty list uchar " + kLong + " vertex_indices\n",
     "line 4: unknown type \"" + shown("") + "\""},
    {"PropertyWithoutName", kAscii + "element vertex 1\nproperty " + kLong + "\n",
     "line 4: malformed property \"" + shown("property ") +
         "\", expected \"property <type> <name>\""},
    {"ListWithoutName", kAscii + "element face 1\nproperty list " + kLong + "\n",
     "line 4: malformed list property \"" + shown("property list ") +
         "\", expected \"property list <count type> <item type> <name>\""},
    {"CountsTheBodyCannotHold",
     kAscii + "element vertex 1\n" + kXyz + "element " + kLong +
         " 5\nproperty int a\nend_header\n0 0 0\n",
     "line 7: header declares 5 " + shown("") +
         " records, more than the 6 bytes after the header can hold"},
    {"ShortLineOfAProperty",
     kAscii + "element vertex 1\nproperty float " + kLong + "\n" + kXyz + "end_header\n\n0 0 0 0\n",
     "line 9: vertex line: expected a value for " + shown("") + ", found the end of the line"},
    {"ShortBinaryRecord",
     "ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + kXyz + "element " + kLong +
         " 1\nproperty int a\nend_header\n" + std::string(12, '\0'),
     "binary body ends after 0 of 1 " + shown("") + " records"},
};
INSTANTIATE_TEST_SUITE_P(PlyReader, PlyLongText, testing::ValuesIn(kLongTexts), CaseName());

// ---------------------------------------------------------------------------
// Files the kernel makes as they are read: regular, of size 0, yet with bytes
// ---------------------------------------------------------------------------

TEST(PlyFiles, AFileOfSizeZeroIsReadToItsEnd) {
    FileBytes bytes;
    std::string error;
    ASSERT_EQ(read_file_bytes("/proc/self/status", bytes, error), READ_OK) << error;
    ASSERT_GT(bytes.size, 5u);
    EXPECT_EQ(std::string(bytes.data, 5), "Name:");

    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    EXPECT_EQ(read_ply("/proc/self/status", points, colors, faces, error), PLY_BAD);
    EXPECT_EQ(error, "line 1: not a PLY file, the first line is not \"ply\"");
}

// A file of sysfs (or /proc) reports a size that is no size of its contents (4096 for
// a few bytes): it is read to its end, as a stream is, and never taken as changed.
struct KernelFileCase {
    const char* name;
    const char* path;
};

class PlyKernelFile : public testing::TestWithParam<KernelFileCase> {};

TEST_P(PlyKernelFile, IsReadToItsEndWhateverSizeItReports) {
    const std::string expected = read_file(GetParam().path);
    if (expected.empty()) GTEST_SKIP() << GetParam().path << " cannot be read here";
    FileBytes bytes;
    std::string error;
    ASSERT_EQ(read_file_bytes(GetParam().path, bytes, error), READ_OK) << error;
    EXPECT_EQ(std::string(bytes.data, bytes.size), expected);
}

const KernelFileCase kKernelFiles[] = {
    {"SysfsFileOfFewBytes", "/sys/devices/system/cpu/online"},
    {"SysfsFileOfALine", "/sys/kernel/mm/transparent_hugepage/enabled"},
    {"ProcFileOfSizeZero", "/proc/sys/kernel/ostype"},
};
INSTANTIATE_TEST_SUITE_P(PlyFiles, PlyKernelFile, testing::ValuesIn(kKernelFiles), CaseName());

// ---------------------------------------------------------------------------
// The header: end_header ends it only once the format is known
// ---------------------------------------------------------------------------

TEST(PlyHeader, AnEndHeaderBeforeTheFormatIsRefusedThere) {
    const Mesh m = parse(
        "ply\nend_header\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
        "property float y\nproperty float z\nend_header\n1 2 3\n");
    ASSERT_EQ(m.status, PLY_BAD);
    EXPECT_EQ(m.error,
              "line 2: expected \"format ascii 1.0\" or a binary format, found \"end_header\"");
}

// ---------------------------------------------------------------------------
// Real colours written as whole numbers, in a body long enough for whole-line reads
// ---------------------------------------------------------------------------

TEST(PlyColours, RealColoursWrittenAsWholeNumbersAreScaled) {
    std::string text =
        "ply\nformat ascii 1.0\nelement vertex 300\nproperty float x\nproperty float y\n"
        "property float z\nproperty float red\nproperty float green\nproperty float blue\n"
        "end_header\n";
    for (int i = 0; i < 300; ++i) text += std::to_string(i) + " 2 3 1 0 1\n";
    const Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_OK) << m.error;
    ASSERT_EQ(m.colors.size(), 300u);
    for (size_t i = 0; i < m.colors.size(); ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        EXPECT_EQ(m.points[i].x, float(i));
        EXPECT_EQ(m.colors[i].r, 255);
        EXPECT_EQ(m.colors[i].g, 0);
        EXPECT_EQ(m.colors[i].b, 255);
        if (m.colors[i].r != 255) break;
    }
}

// ---------------------------------------------------------------------------
// A bad body line is refused naming the property whose value is missing or no
// number, alone or after enough good lines for the whole-line reads
// ---------------------------------------------------------------------------

// The header of a mesh whose vertices have x y z, a normal that is not used, and colours,
// and whose faces carry a flag before their corners.
std::string toolish_header(int vertices, int faces) {
    return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face " +
           std::to_string(faces) +
           "\nproperty uchar flags\nproperty list uchar int vertex_indices\nend_header\n";
}

struct NamedCase {
    const char* name;
    bool face;         // the bad line is a face line, else a vertex line
    std::string line;  // the bad line
    const char* says;  // how the message goes on after "line <n>: <kind> line: "
};

class PlyPropertyNamed : public testing::TestWithParam<std::tuple<NamedCase, int>> {};

TEST_P(PlyPropertyNamed, InTheRefusalOfABadLine) {
    const NamedCase& c = std::get<0>(GetParam());
    const int good = std::get<1>(GetParam());  // good lines of the bad line's kind before it
    const std::string vertex = "1.5 -2 3e1 0.25 10 20 30\n", face = "7 3 0 1 2\n";
    std::string text = toolish_header(c.face ? 3 : good + 3, c.face ? good + 2 : 1);
    const int vertices = c.face ? 3 : good + 1;
    for (int i = 0; i < vertices; ++i) text += vertex;
    if (!c.face) text += c.line + "\n" + vertex + vertex + face;
    if (c.face) {
        for (int i = 0; i < good; ++i) text += face;
        text += c.line + "\n" + face;
    }
    const Mesh m = parse(text);
    ASSERT_EQ(m.status, PLY_BAD);
    const int line = 15 + vertices + (c.face ? good : 0);  // after a header of 14 lines
    const std::string want =
        "line " + std::to_string(line) + ": " + (c.face ? "face" : "vertex") + " line: " + c.says;
    EXPECT_EQ(m.error.substr(0, want.size()), want) << m.error;
}

const NamedCase kNamedCases[] = {
    {"VertexEmpty", false, "", "expected a value for x, found "},
    {"VertexNoY", false, "1", "expected a value for y, found "},
    {"VertexNoZ", false, "1 2", "expected a value for z, found "},
    {"VertexNoNormal", false, "1 2 3", "expected a value for nx, found "},
    {"VertexNoRed", false, "1 2 3 0.5", "expected a value for red, found "},
    {"VertexNoGreen", false, "1 2 3 0.5 10", "expected a value for green, found "},
    {"VertexNoBlue", false, "1 2 3 0.5 10 20", "expected a value for blue, found "},
    {"VertexWordForY", false, "1 y 3 0.5 10 20 30", "expected a value for y, found "},
    {"VertexWordForZ", false, "1 2 zz 0.5 10 20 30", "expected a value for z, found "},
    {"VertexWordForRed", false, "1 2 3 0.5 red 20 30", "expected a value for red, found "},
    {"VertexWordForBlue", false, "1 2 3 0.5 10 20 b", "expected a value for blue, found "},
    {"FaceEmpty", true, "", "expected a value for flags, found "},
    {"FaceNoCount", true, "7", "expected a list count for vertex_indices, found "},
    {"FaceWordForCount", true, "7 three 0 1 2", "expected a list count for vertex_indices, found "},
    {"FaceNoCorner", true, "7 3 0 1", "declares 3 corners but holds 2 indices"},
    {"FaceWordForCorner", true, "7 3 0 one 2", "declares 3 corners but holds 1 indices"},
};

std::string named_case_name(const testing::TestParamInfo<std::tuple<NamedCase, int>>& info) {
    return std::string(std::get<0>(info.param).name) + "After" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(PlyReader, PlyPropertyNamed,
                         testing::Combine(testing::ValuesIn(kNamedCases), testing::Values(0, 300)),
                         named_case_name);

// ---------------------------------------------------------------------------
// A stream whose first line goes wrong after its first bytes is refused at its first
// line, not read on until memory runs short
// ---------------------------------------------------------------------------

TEST(PlyFiles, AnEndlessStreamIsJudgedByItsWholeFirstLine) {
    for (const std::string head : {"plyx", "pl y", "ply ply"}) {
        SCOPED_TRACE(head);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            close(fds[0]);
            const std::string zeros(1 << 16, '\0');
            if (write(fds[1], head.data(), head.size()) < 0) _exit(0);
            while (write(fds[1], zeros.data(), zeros.size()) > 0) {
            }
            _exit(0);
        }
        close(fds[1]);
        const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
        // Within a bound on memory, so that a stream read on fails in a moment.
        const auto read_it = [&path] {
            if (!kSanitized) {
                const struct rlimit r = {1u << 30, 1u << 30};
                setrlimit(RLIMIT_AS, &r);
            }
            std::vector<Point3f> p;
            std::vector<Color3ub> c;
            std::vector<Face> f;
            std::string error;
            read_ply(path.c_str(), p, c, f, error);
            fprintf(stderr, "%s\n", error.c_str());
            exit(0);
        };
        EXPECT_EXIT(read_it(), testing::ExitedWithCode(0),
                    "^line 1: not a PLY file, the first line is not \"ply\"\n$");
        close(fds[0]);
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
}

}  // namespace
