// Splat files through read_mesh: the Gaussians of every layout (ASCII, binary of either
// byte order, float or double, any property order, elements before the vertices) read
// alike; a file with some but not all of the properties stays a point cloud with its
// reason; a short ASCII line is refused with its number.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh.h"
#include "splat.h"
#include "splat_reference.h"
#include "splat_scenes.h"
#include "support.h"

namespace {

using namespace splat_scenes;

// Each test builds PLY text or bytes in memory, mostly with splat_ply and sometimes with an edit
// afterwards, or loads a mesh file, and hands them to read, which gathers what parse_mesh returns
// into one value. The layout tests read a single scene twice and compare the two results; the
// others compare with numbers worked out by hand. A file that is no full splat set still reads as
// MESH_OK, so those tests look at extras.splats and extras.not_splats as well as the status.
struct Read {
    MeshStatus status;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    std::string error;
};

// The status is handed back unchecked, since one test expects MESH_BAD; callers print r.error when
// an assertion fails.
Read read(const std::string& bytes) {
    Read r;
    r.status =
        parse_mesh(bytes.data(), bytes.size(), r.points, r.colors, r.faces, r.extras, r.error);
    return r;
}

struct LayoutCase {
    std::string name;
    SplatPlyLayout layout;
};
// Three formats, two value types, two property orders and with or without an element ahead of the
// vertices: 3 * 2 * 2 * 2 = 24 cases, each named after its four choices.
std::vector<LayoutCase> layout_cases() {
    std::vector<LayoutCase> cases;
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"})
        for (const char* type : {"float", "double"})
            for (bool shuffled : {false, true})
                for (int before : {0, 2}) {
                    SplatPlyLayout l;
                    l.format = format, l.type = type, l.shuffled = shuffled, l.before = before;
                    cases.push_back({std::string(format) + "_" + type +
                                         (shuffled ? "_shuffled" : "") +
                                         (before ? "_after_another_element" : ""),
                                     l});
                }
    return cases;
}

class SplatLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SplatLayouts, ReadTheSameGaussiansAsTheTrainersLayout) {
    // Degree 3 gives the longest record, with 3 * (16 - 1) = 45 f_rest values, so a property taken
    // from the wrong column has many places to show.
    const RefScene scene = cloud(3, 40, 2, 21);
    const Read expected = read(splat_ply(scene));
    ASSERT_EQ(expected.status, MESH_OK) << expected.error;
    ASSERT_EQ(expected.extras.splats.size(), 40u);
    const Read r = read(splat_ply(scene, GetParam().layout));
    ASSERT_EQ(r.status, MESH_OK) << r.error;
    EXPECT_TRUE(r.extras.not_splats.empty()) << r.extras.not_splats;
    ASSERT_EQ(r.extras.splats.size(), 40u);
    EXPECT_EQ(r.extras.splats.degree, 3);
    // Equality is exact, not approximate: the digits splat_ply prints carry a float or a double
    // through text unchanged, so every layout has to end in the same stored values.
    EXPECT_EQ(r.extras.splats.opacity, expected.extras.splats.opacity);
    EXPECT_EQ(r.extras.splats.sh, expected.extras.splats.sh);
    for (size_t i = 0; i < 40; ++i) {
        // A symmetric 3x3 matrix has six distinct entries; the diagonal sits at 0, 3 and 5.
        for (int e = 0; e < 6; ++e)
            ASSERT_EQ(r.extras.splats.covariance[i].m[e],
                      expected.extras.splats.covariance[i].m[e]);
        ASSERT_EQ(r.points[i].x, expected.points[i].x);
        ASSERT_EQ(r.points[i].z, expected.points[i].z);
    }
    EXPECT_TRUE(r.faces.empty());
    EXPECT_TRUE(r.extras.normals.empty());  // the trainers' zero normals are dropped
}
INSTANTIATE_TEST_SUITE_P(Layouts, SplatLayouts, ::testing::ValuesIn(layout_cases()), CaseName());

TEST(SplatRead, TakesTheDegreeFromTheRestCountAndTheValuesAsStored) {
    for (int degree = 0; degree <= 3; ++degree) {
        RefScene scene = cloud(degree, 3, 1, 30 + degree);
        // Known values in the first Gaussian: position (1, 2, 3), sizes 0.5, 0.25 and 2, opacity
        // 0.75 and base colour (0.8, 0.4, 0.2). The checks below work back to these.
        scene.gaussians[0] = gaussian(1, 2, 3, 0.5, 0.25, 2, 0.75, 0.8, 0.4, 0.2);
        // Degree 0 leaves f_rest empty, so back() may be called for higher degrees only.
        scene.gaussians[0].f_rest.assign(3 * (sh_count(degree) - 1), 0);
        if (degree > 0) scene.gaussians[0].f_rest.back() = 0.125;  // channel 2's last
        const Read r = read(splat_ply(scene));
        ASSERT_EQ(r.status, MESH_OK) << r.error;
        const Splats& s = r.extras.splats;
        ASSERT_EQ(s.degree, degree);
        // Three Gaussians, three channels, and sh_count values a channel with the base colour's
        // included: 3 * 3 * 4 = 36 for degree 1.
        ASSERT_EQ(s.sh.size(), 3u * 3 * sh_count(degree));
        EXPECT_NEAR(s.opacity[0], 0.75, 1e-6);
        // Variances are the squared sizes: 0.5, 0.25 and 2 give 0.25, 0.0625 and 4 along the
        // diagonal.
        EXPECT_NEAR(s.covariance[0].m[0], 0.25, 1e-6);
        EXPECT_NEAR(s.covariance[0].m[3], 0.0625, 1e-6);
        EXPECT_NEAR(s.covariance[0].m[5], 4, 1e-5);
        // The base colour is 0.5 plus the constant harmonic (about 0.2821) times f_dc, so a red of
        // 0.8 is stored as 0.3 / 0.2821, about 1.063.
        EXPECT_NEAR(s.sh[0], (0.8 - 0.5) / kShC0, 1e-5);
        if (degree > 0) {
            // The last value of the first Gaussian: for degree 1, f_rest_8 lands at index 11,
            // because the three base values are counted in sh too.
            EXPECT_EQ(s.sh[3 * sh_count(degree) - 1], 0.125f);
        }
        // The point takes its Gaussian's base colour.
        EXPECT_EQ(r.colors[0].r, 204);
        // As bytes, 0.8, 0.4 and 0.2 of 255 are 204, 102 and 51.
        EXPECT_EQ(r.colors[0].g, 102);
        EXPECT_EQ(r.colors[0].b, 51);
        EXPECT_EQ(r.points[0].y, 2);
    }
}

// A splat file reaching past 2^60 is stored scaled down, its Gaussians' sizes with its
// positions: their covariances stay finite floats in the stored units.
TEST(SplatRead, GaussiansOfAHugeFileAreScaledWithThePositions) {
    RefScene scene = cloud(0, 2, 1, 60);
    // A size of 2^66 has a variance of 2^132, past the largest float (just under 2^128), so the
    // covariance can be held only if the sizes shrink along with the positions.
    scene.gaussians[0] = gaussian(0x1p70, 0, 0, 0x1p66, 0x1p65, 0x1p64, 0.75, 0.8, 0.4, 0.2);
    scene.gaussians[1] = gaussian(-0x1p70, 0, 0, 0x1p66, 0x1p65, 0x1p64, 0.75, 0.8, 0.4, 0.2);
    const Read r = read(splat_ply(scene));
    ASSERT_EQ(r.status, MESH_OK) << r.error;
    // 2^70 * 2^-11 = 2^59 for the positions. The sizes become 2^55, 2^54 and 2^53, whose squares
    // are the 2^110, 2^108 and 2^106 expected below.
    EXPECT_EQ(r.extras.scale, 0x1p-11);
    EXPECT_EQ(r.points[0].x, 0x1p59f);
    EXPECT_EQ(r.points[1].x, -0x1p59f);
    for (int i = 0; i < 2; ++i) {
        const Sym3& c = r.extras.splats.covariance[i];
        // Compared as a ratio to 1, because an absolute tolerance means nothing for numbers near
        // 2^110.
        EXPECT_NEAR(c.m[0] / 0x1p110, 1, 1e-5) << i;
        EXPECT_NEAR(c.m[3] / 0x1p108, 1, 1e-5) << i;
        EXPECT_NEAR(c.m[5] / 0x1p106, 1, 1e-5) << i;
    }
}

// The trainers' layout with one change to its header.
std::string changed_header(const std::string& from, const std::string& to) {
    // Degree 1 has nine rest properties, f_rest_0 to f_rest_8. An edit should rename properties
    // without changing their number or type, or the binary records would no longer fit the header.
    std::string bytes = splat_ply(cloud(1, 5, 1, 40));
    const size_t at = bytes.find(from);
    // ASSERT_NE cannot be used in a function that returns a value. If the text is absent, this
    // names it before replace throws std::out_of_range on npos.
    EXPECT_NE(at, std::string::npos) << from;
    return bytes.replace(at, from.size(), to);
}

struct PartialCase {
    std::string name;
    std::string bytes;
    std::string why;
};
// The rest counts allowed are 3 * ((degree + 1)^2 - 1), hence 0, 9, 24 and 45. Renaming f_rest_8
// leaves 8, a wrong count, while renaming f_rest_3 to f_rest_30 keeps the count at 9 but leaves a
// gap in the numbering.
std::vector<PartialCase> partial_cases() {
    return {
        {"no_rotation", changed_header("property float rot_3\n", "property float rot3\n"),
         "it has no rot_3"},
        {"no_scales_no_rotation",
         changed_header(
             "property float scale_0\nproperty float scale_1\nproperty float "
             "scale_2\nproperty float rot_0",
             "property float s0\nproperty float s1\nproperty float s2\nproperty float r0"),
         "it has no scale_0 scale_1 scale_2 rot_0"},
        {"odd_rest_count", changed_header("property float f_rest_8\n", "property float extra\n"),
         "it has 8 f_rest properties, expected 0, 9, 24 or 45"},
        {"rest_not_numbered_in_turn",
         changed_header("property float f_rest_3\n", "property float f_rest_30\n"),
         "it has no f_rest_3 among its 9 f_rest properties"},
    };
}
using table_rows::operator<<;
class SplatPartial : public ::testing::TestWithParam<PartialCase> {};
TEST_P(SplatPartial, IsReadAsPointsWithTheReason) {
    const Read r = read(GetParam().bytes);
    ASSERT_EQ(r.status, MESH_OK) << r.error;
    // All five points survive: missing splat properties are a reason to report, not an error.
    EXPECT_EQ(r.points.size(), 5u);
    EXPECT_EQ(r.extras.splats.size(), 0u);
    EXPECT_EQ(r.extras.not_splats, GetParam().why);
}
INSTANTIATE_TEST_SUITE_P(Files, SplatPartial, ::testing::ValuesIn(partial_cases()), CaseName());

TEST(SplatRead, ListPropertyOfAnAsciiFileIsNamedAsTheReason) {
    // The line holds 15 values for 14 properties, because opacity is a list: its count 1, then
    // 0.5. Having no f_rest is allowed, so the list is all that stands in the way.
    const std::string bytes =
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
        "property float z\nproperty float f_dc_0\nproperty float f_dc_1\nproperty float f_dc_2\n"
        "property list uchar float opacity\nproperty float scale_0\nproperty float scale_1\n"
        "property float scale_2\nproperty float rot_0\nproperty float rot_1\nproperty float "
        "rot_2\nproperty float rot_3\nend_header\n0 0 0 1 1 1 1 0.5 0 0 0 1 0 0 0\n";
    const Read r = read(bytes);
    ASSERT_EQ(r.status, MESH_OK) << r.error;
    EXPECT_EQ(r.extras.splats.size(), 0u);
    EXPECT_EQ(r.extras.not_splats, "its property opacity is a list");
}

TEST(SplatRead, RefusesAnAsciiLineShortOfAValueWithItsNumber) {
    SplatPlyLayout ascii;
    ascii.format = "ascii";
    std::string bytes = splat_ply(cloud(0, 3, 1, 50), ascii);
    // The second vertex line loses its last value (rot_3).
    const size_t first = bytes.find('\n', bytes.find("end_header")) + 1;
    // The inner find stops at the end of the first vertex line, the outer one at the end of the
    // second.
    const size_t second_end = bytes.find('\n', bytes.find('\n', first) + 1);
    // splat_ply turns the space after a record's last value into the newline, so the nearest space
    // before the line's end is the one in front of rot_3.
    const size_t last_space = bytes.rfind(' ', second_end);
    bytes.erase(last_space, second_end - last_space);
    const Read r = read(bytes);
    EXPECT_EQ(r.status, MESH_BAD);
    EXPECT_EQ(r.error.substr(0, r.error.find(", found")),
              "line " + std::to_string(std::count(bytes.begin(), bytes.begin() + first, '\n') + 2) +
                  ": vertex line: expected a value for rot_3");
}

TEST(SplatRead, LastAsciiLineWithoutNewlineIsRead) {
    SplatPlyLayout ascii;
    ascii.format = "ascii";
    std::string bytes = splat_ply(cloud(1, 3, 1, 51), ascii);
    const Read whole = read(bytes);
    // The file ends in the newline of its last record, so removing one character leaves the last
    // number ended by the end of the data.
    bytes.pop_back();
    const Read r = read(bytes);
    ASSERT_EQ(r.status, MESH_OK) << r.error;
    EXPECT_EQ(r.extras.splats.sh, whole.extras.splats.sh);
}

TEST(SplatRead, MeshesAreNoSplats) {
    FILE* f = fopen(kKnot.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string bytes;
    char block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    fclose(f);
    const Read r = read(bytes);
    ASSERT_EQ(r.status, MESH_OK);
    EXPECT_EQ(r.extras.splats.size(), 0u);
    // An empty reason separates a plain mesh from a partial splat file, which also has no splats
    // but says why.
    EXPECT_TRUE(r.extras.not_splats.empty());
}

}  // namespace
