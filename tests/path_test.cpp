// vantor-path through its binary: orbits rendered by the real viewer and of small meshes at
// the ends of the options' ranges, JSON both ways, evenly paced smoothing, the bundled
// orbit, every failure leaving nothing behind, info, and the command line and its help.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "path_support.h"
#include "support.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

// Shared by code that builds inputs (the sphere, camera_at, the pan) and by code that predicts
// results, so both sides of a comparison round the angle alike.
const double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Orbits of a mesh far from the origin, rendered by the viewer
// ---------------------------------------------------------------------------

// A sphere of radius 15 about (1000, -500, 2000). Red and green carry the longitude
// atan2(x, z) as a cosine and a sine, blue the height, so a frame's centre pixel says
// which point of the sphere faces the camera.
const double kCentre[3] = {1000, -500, 2000};
// The centre lies about 2291 from the origin, some 150 radii, so a view that turned about the
// origin instead of the mesh's middle would show no sphere at all in its frames.
const double kRadius = 15;

// Builds an ASCII PLY of 25 rings of 48 vertices, 1200 in all, joined by 24 x 48 = 1152 quads.
// Each pole is 48 vertices at one place with different colours, so the quads that touch it
// collapse to triangles there. Vertices and faces are gathered first and the header is put in
// front once the counts are known.
std::string sphere_ply() {
    const int rings = 24, segments = 48;
    std::string vertices;
    int count = 0;
    for (int i = 0; i <= rings; ++i) {
        // Runs from -90 to 90 degrees with both ends included, hence i <= rings: 24 bands need 25
        // rings of vertices.
        const double lat = kPi * i / rings - kPi / 2;
        for (int j = 0; j < segments; ++j) {
            // Stops one step short of a full circle. The seam is closed by the face indices, not
            // by a second column of vertices at 360 degrees.
            const double lon = 2 * kPi * j / segments;
            const double x = std::cos(lat) * std::sin(lon), y = std::sin(lat),
                         z = std::cos(lat) * std::cos(lon);
            char line[200];
            // The colour formulas stay within a uchar: red and green run from 1 to 255, blue from
            // 0 to 255. The coordinates are declared as PLY floats, and a float between 1024 and
            // 2048 has steps of about 0.00012, so the sphere that is read back is not exactly of
            // radius 15.
            snprintf(line, sizeof line, "%.6f %.6f %.6f %d %d %d\n", kCentre[0] + kRadius * x,
                     kCentre[1] + kRadius * y, kCentre[2] + kRadius * z,
                     int(std::lround(128 + 127 * std::cos(lon))),
                     int(std::lround(128 + 127 * std::sin(lon))),
                     int(std::lround(127.5 + 127.5 * y)));
            vertices += line;
            ++count;
        }
    }
    std::string faces;
    int face_count = 0;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // The modulo closes the seam: in the last segment, j = 47, b is i * 48, the first
            // vertex of the same ring.
            const int a = i * segments + j, b = i * segments + (j + 1) % segments;
            // The corners go right along the lower ring and back along the upper one, which is
            // counter-clockwise seen from outside the sphere.
            faces += "4 " + std::to_string(a) + " " + std::to_string(b) + " " +
                     std::to_string(b + segments) + " " + std::to_string(a + segments) + "\n";
            ++face_count;
        }
    // The element counts in a PLY header tell a reader how many lines belong to each element, so
    // they come from the counters that were raised as the lines were made.
    return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(count) +
           "\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
           "element face " +
           std::to_string(face_count) + "\nproperty list uchar int vertex_indices\nend_header\n" +
           vertices + faces;
}

// One view to render. The options are put after the arguments all cases share, so an empty list
// gives the tool's defaults.
struct OrbitCase {
    const char* name;
    std::vector<std::string> options;
};

// The parameterised tests run under the suite name Views/Orbit, so the plain TEST(Orbit, ...)
// cases below can share the name without using this fixture.
class Orbit : public testing::TestWithParam<OrbitCase> {};

// Follows one orbit through both programs: the tool writes the path, the viewer plays it into PNG
// files, and the pixels of each frame are measured. The lit box gives centring and size, the lit
// share of that box gives the shape, and the colour of the middle pixel gives the direction the
// camera looks from.
TEST_P(Orbit, RendersTheMeshCentredFillingTheFrameAndTurningFromFrameToFrame) {
    // Eight cameras over one turn are 45 degrees apart, far more than the 4 degrees of error
    // allowed in the longitude below, so frames in a wrong order or turning the wrong way are told
    // apart.
    const int kCameras = 8;
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/sphere.ply", sphere_ply()));
    std::vector<std::string> args = {"orbit", dir + "/sphere.ply",     "-o", dir + "/orbit.bin",
                                     "-n",    std::to_string(kCameras)};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    ProcessResult made = run_path_tool(args);
    ASSERT_EQ(made.status, 0) << made.err;
    // A successful orbit is silent on both streams. Joining them checks both at once and shows
    // whichever text came out.
    EXPECT_EQ(made.out + made.err, "");
    // One 128-byte record for the projection and one for each camera: 9 x 128 = 1152 bytes.
    ASSERT_EQ(read_file(dir + "/orbit.bin").size(), 128u * (kCameras + 1));

    // Runs in the temporary directory because the frames are looked for there, under names without
    // a path of their own.
    ProcessResult played =
        run_process({VANTOR_BIN, dir + "/sphere.ply", dir + "/orbit.bin"}, dir, 300);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.out, "Playback images " + std::to_string(kCameras) + "\n");

    for (int i = 0; i < kCameras; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        char name[64];
        snprintf(name, sizeof name, "/frame-%06d.png", i);
        // IMREAD_COLOR gives three channels in the order blue, green, red. A file that is missing
        // or cannot be decoded gives an empty Mat of 0 columns, which the size check below turns
        // into a failure before a pixel is read.
        const cv::Mat frame = cv::imread(dir + name, cv::IMREAD_COLOR);
        ASSERT_EQ(frame.cols, 640);
        ASSERT_EQ(frame.rows, 480);
        // The lit pixels: their box, how much of it they fill, whether any touch the edge.
        int left = frame.cols, right = -1, top = frame.rows, bottom = -1, lit = 0;
        bool on_edge = false;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
                // Tells mesh from a black background. Red plus green on the sphere is at least 256
                // - 127 * sqrt(2), about 76, so even the south pole, where blue is 0, counts as
                // lit in the mesh's own colours.
                if (p[0] + p[1] + p[2] < 30) continue;
                ++lit;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                on_edge |= x == 0 || y == 0 || x == frame.cols - 1 || y == frame.rows - 1;
            }
        // With no lit pixel the box would still be inside out, giving a height of -1 - 480 + 1 =
        // -480, and the checks after this would compare nonsense.
        ASSERT_GT(lit, 0);
        EXPECT_FALSE(on_edge) << "the mesh is cut at the frame's edge";
        // Columns run from 0 to 639, so the middle of the frame is 319.5, between two pixels; for
        // the 480 rows it is 239.5.
        EXPECT_NEAR((left + right) / 2.0, 319.5, 2);
        EXPECT_NEAR((top + bottom) / 2.0, 239.5, 2);
        const int height = bottom - top + 1;
        // The sphere should take 1 / 1.1 of the height, about 436 of 480 rows. The bounds are 384
        // and 465.6, wide enough for the faceted outline and for pixel rounding.
        EXPECT_GT(height, 0.8 * frame.rows);
        EXPECT_LT(height, 0.97 * frame.rows);
        // A whole disc: nothing lost to the depth range.
        EXPECT_NEAR(lit / double(height * (right - left + 1)), kPi / 4, 0.03);

        // The point facing the camera: longitude 360 i / N, 20 degrees above the equator.
        const cv::Vec3b c = frame.at<cv::Vec3b>(240, 320);
        // Undoes the colouring of sphere_ply: c[1] is green, the sine, and c[2] is red, the
        // cosine. In frame 2 the facing point should have red 128 and green 255, which gives
        // atan2(127, 0) = 90 degrees.
        const double seen = std::atan2(c[1] - 128.0, c[2] - 128.0) * 180 / kPi;
        const double expected = 360.0 * i / kCameras;
        // atan2 answers from -180 to 180 while the expected angle runs up to 315, so the
        // difference is taken modulo a full turn. In frame 7, -45 seen against 315 expected is
        // -360, which the remainder makes 0.
        EXPECT_NEAR(std::remainder(seen - expected, 360.0), 0, 4) << "seen at " << seen;
        // Blue carries the sine of the latitude: at 20 degrees, the default elevation, it is 127.5
        // + 127.5 * 0.342, about 171. Looking from below the equator would give about 84.
        EXPECT_NEAR(c[0], 127.5 + 127.5 * std::sin(20 * kPi / 180), 6);
    }
}

// The pixel checks assume a 640x480 frame, one turn and 20 degrees of elevation, so a row may
// change the projection but not --size, --turns or --elevation.
const OrbitCase kOrbitCases[] = {
    {"Orthographic", {}},
    {"Perspective", {"--perspective", "40"}},
    // Wide fields of view, where the outline's angle is no longer the field's share.
    {"Perspective90", {"--perspective", "90"}},
    {"Perspective120", {"--perspective", "120"}},
    {"Perspective150", {"--perspective", "150"}},
    // The narrowest that single precision holds.
    {"Perspective0001", {"--perspective", "0.001"}},
};

INSTANTIATE_TEST_SUITE_P(Views, Orbit, testing::ValuesIn(kOrbitCases), CaseName());

// The count, projection and turn are compared as exact text. The zoom is parsed and compared with
// a tolerance, because it depends on vertices rounded to single precision.
TEST(Orbit, InfoReportsTheCountTheViewVolumeTheTurnAndTheZoom) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/sphere.ply", sphere_ply()));
    ASSERT_EQ(run_path_tool(
                  {"orbit", dir + "/sphere.ply", "-o", dir + "/o.bin", "-n", "8", "--turns", "2"})
                  .status,
              0);
    ProcessResult info = run_path_tool({"info", dir + "/o.bin"});
    ASSERT_EQ(info.status, 0) << info.err;
    // Two turns in 8 steps of 90 degrees, 7 of them between the cameras; the sphere's
    // radius 15 fills 1 / 1.1 of the half-height 1.
    const std::string head =
        "cameras: 8\n"
        "projection: orthographic: x -1.33333 to 1.33333, y -1 to 1, depth -10 to 10\n"
        "turn: 630 degrees\n";
    // This must stop the test on a mismatch: the scan below starts head.size() characters into the
    // output, which is inside the string only when the head is really there.
    ASSERT_EQ(info.out.substr(0, head.size()), head);
    // The float vertices put the farthest a hair beyond 15.
    double low = 0, high = 0;
    // A result of 2 means both numbers were read and the text between them matched.
    ASSERT_EQ(sscanf(info.out.c_str() + head.size(), "zoom: %lf to %lf\n", &low, &high), 2)
        << info.out;
    EXPECT_NEAR(low, 1 / 16.5, 1e-6);
    // An orbit keeps one scale for all its cameras, so the smallest and the largest zoom print as
    // the same number and can be compared exactly.
    EXPECT_EQ(low, high);
}

// Compares bytes, so a change to the knot, to the default elevation or turns, or to the last bit
// of the orbit's arithmetic fails here until the sample path is made again with the command in the
// message.
TEST(Orbit, TheBundledCameraPathIsTheOrbitOfTheBundledKnot) {
    const std::string dir = make_temp_dir();
    ProcessResult made = run_path_tool({"orbit", kKnot, "-n", "48", "-o", dir + "/orbit.bin"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(read_file(dir + "/orbit.bin") == read_file(kOrbit))
        << "samples/orbit.bin is not `vantor-path orbit samples/knot.ply -n 48`";
}

// A 4:3 orthographic projection in column-major order. Its reach is the inverse of each scale: x
// to 1 / 0.75 = 1.33333, y to 1, depth to 1 / 0.1 = 10 either way, which is the description the
// Info test expects of it.
const Matrix kProjection = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};

// ---------------------------------------------------------------------------
// Orbits of small meshes: the options' defaults and ranges, fits and frame sizes
// ---------------------------------------------------------------------------

std::string mesh_of(const std::vector<std::string>& vertices) {
    // Writes vertices and no face element, so the tests that use it also show that an orbit needs
    // nothing but points. Each string goes in unchecked as one "x y z" line, which lets a test
    // pass inf or nan.
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices.size()) +
                       "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    for (const std::string& v : vertices) text += v + "\n";
    return text;
}

// The orbit of `mesh` made with `options`; "" when vantor-path refused it.
std::string orbit_of(const std::string& dir, const std::string& mesh,
                     const std::vector<std::string>& options) {
    // Checks with EXPECT because GoogleTest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string. Each call overwrites mesh.ply and orbit.bin in
    // `dir`; callers compare the returned bytes, not the files.
    EXPECT_TRUE(write_file(dir + "/mesh.ply", mesh));
    std::vector<std::string> args = {"orbit", dir + "/mesh.ply", "-o", dir + "/orbit.bin"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // orbit.bin may still hold the result of an earlier call in the same directory, so a refused
    // run must not read it.
    return r.status == 0 ? read_file(dir + "/orbit.bin") : "";
}

// The "zoom: " line of `vantor-path info` for the path bytes.
std::string zoom_of(const std::string& dir, const std::string& path) {
    // Overwrites info.bin on each call. Since `info` applies its checks to each camera, a path
    // that passes here also has valid camera matrices.
    EXPECT_TRUE(write_file(dir + "/info.bin", path));
    ProcessResult info = run_path_tool({"info", dir + "/info.bin"});
    EXPECT_EQ(info.status, 0) << info.err;
    const size_t at = info.out.find("zoom: ");
    // The zoom is the last line, so the rest of the output from there is that line alone. When
    // there is none, the whole output is returned, and the caller's failed comparison then shows
    // what was printed instead.
    return at == std::string::npos ? info.out : info.out.substr(at);
}

TEST(OrbitOptions, LeftOutAreTheDocumentedDefaults) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"-1 0 0", "1 0 0", "0 1 0"});
    const std::string defaults = orbit_of(dir, mesh, {});
    // 120 cameras and the projection make 121 records.
    EXPECT_EQ(defaults.size(), 128u * 121);
    // Compared inside EXPECT_TRUE, which keeps some 15 KB of binary out of a failure message.
    EXPECT_TRUE(defaults ==
                orbit_of(dir, mesh, {"-n", "120", "--elevation", "20", "--turns", "1"}));
}

// Each size is (N + 1) x 128 bytes, and orbit_of adds that the run exits with 0 and prints no
// message. Values just past these ends are refused in kFailureCases: a count of 0, an elevation of
// 90.001, a field of view of 180.
TEST(OrbitOptions, TakeTheEndsOfTheirRanges) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"-1 0 0", "1 0 0", "0 1 0"});
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "1"}).size(), 2u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--elevation", "90"}).size(), 4u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--elevation", "-90"}).size(), 4u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--turns", "-1e6"}).size(), 4u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--perspective", "179.9"}).size(), 4u * 128);
}

TEST(OrbitFit, IgnoresVerticesThatAreNotFinite) {
    const std::string dir = make_temp_dir();
    const std::string plain = orbit_of(dir, mesh_of({"-1 0 0", "1 0 0", "0 1 0"}), {"-n", "4"});
    // Two refused runs would both give "" and compare equal, so the reference must be shown to
    // hold something first.
    ASSERT_FALSE(plain.empty());
    // The bad vertices stand between the good ones, so a reader that stopped at the first of them
    // would lose vertices that set the fit and give different bytes.
    EXPECT_TRUE(orbit_of(dir, mesh_of({"-1 0 0", "inf 0 0", "1 0 0", "0 -inf nan", "0 1 0"}),
                         {"-n", "4"}) == plain);
}

// A mesh flat in x, or a single point, still has a view: the point's at the scale
// of a sphere of radius 1.
TEST(OrbitFit, TakesAFlatMeshAndASinglePoint) {
    // The zoom is 1 / (1.1 * radius). For the triangle that is 1 / (1.1 * 1.118034) = 0.813116. A
    // single point has radius 0, which would divide by zero; with 1 in its place the zoom is 1 /
    // 1.1 = 0.909091.
    const std::string dir = make_temp_dir();
    // Centre (0, 0, 0.5), farthest vertex sqrt(1.25) from it.
    EXPECT_EQ(zoom_of(dir, orbit_of(dir, mesh_of({"0 -1 0", "0 1 0", "0 0 1"}), {"-n", "2"})),
              "zoom: 0.813116 to 0.813116\n");
    EXPECT_EQ(zoom_of(dir, orbit_of(dir, mesh_of({"5 5 5"}), {"-n", "2"})),
              "zoom: 0.909091 to 0.909091\n");
}

// --size: the projection has the frame's aspect; the view fits the mesh to the frame's
// height, or to its width where that is the shorter side.
TEST(OrbitSize, Of640x480IsTheDefaultByteForByte) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"-1 0 0", "1 0 0", "0 1 0"});
    const std::string defaults = orbit_of(dir, mesh, {"-n", "4"});
    ASSERT_FALSE(defaults.empty());
    EXPECT_TRUE(orbit_of(dir, mesh, {"-n", "4", "--size", "640x480"}) == defaults);
    // The default frame has to be the same for both kinds of projection, so the comparison is
    // repeated in perspective.
    EXPECT_TRUE(orbit_of(dir, mesh, {"-n", "4", "--perspective", "40"}) ==
                orbit_of(dir, mesh, {"-n", "4", "--perspective", "40", "--size", "640x480"}));
}

// Each frame shape is checked twice: the projection record for the aspect, and the zoom or camera
// distance for the fit. Record 0 is the projection and the cameras start at 1, so two cameras give
// three records.
TEST(OrbitSize, GivesTheFramesAspectAndFitsTheShorterSide) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"0 -1 0", "0 1 0", "0 0 1"});
    const std::vector<Matrix> wide =
        records_of(orbit_of(dir, mesh, {"-n", "2", "--size", "1920x1080"}));
    ASSERT_EQ(wide.size(), 3u);
    // Exact comparison works because both sides are the same division, 0.5625. The zoom below
    // equals that of the 640x480 frame, since in both the height is the shorter side.
    EXPECT_EQ(wide[0][0], 1080.0 / 1920);
    EXPECT_EQ(wide[0][5], 1);
    EXPECT_EQ(zoom_of(dir, bytes_of(wide)), "zoom: 0.813116 to 0.813116\n");
    // Three times as high as wide: a third of the zoom, so that the mesh spans the width.
    const std::vector<Matrix> tall =
        records_of(orbit_of(dir, mesh, {"-n", "2", "--size", "333x999"}));
    ASSERT_EQ(tall.size(), 3u);
    // Height over width is 999 / 333 = 3, and the zoom drops by the same factor, from 0.813116 to
    // 0.271039.
    EXPECT_DOUBLE_EQ(tall[0][0], 3);
    EXPECT_EQ(zoom_of(dir, bytes_of(tall)), "zoom: 0.271039 to 0.271039\n");
    // Perspective: the camera backs off until the sphere's outline, about the origin here,
    // spans 1/1.1 of the narrower field of view; its size stays.
    const std::string centred = mesh_of({"0 -1 0", "0 1 0"});
    const std::vector<Matrix> narrow = records_of(
        orbit_of(dir, centred, {"-n", "2", "--size", "500x1000", "--perspective", "60"}));
    ASSERT_EQ(narrow.size(), 3u);
    EXPECT_EQ(zoom_of(dir, bytes_of(narrow)), "zoom: 0.909091 to 0.909091\n");
    // Half the vertical field is 30 degrees; its tangent is halved for a frame half as wide as
    // high, then divided by 1.1 for the margin. That makes the outline's half angle about 14.7
    // degrees.
    const double outline = std::atan(0.5 * std::tan(30 * std::acos(-1.0) / 180) / 1.1);
    // Element 14 is the z translation. A line of sight that grazes a sphere meets its radius at a
    // right angle, so the distance is radius / sine of the half angle, not tangent: (1 / 1.1) /
    // 0.2538, about 3.581, negative because the camera looks down -z.
    EXPECT_NEAR(narrow[1][14], -1 / (1.1 * std::sin(outline)), 1e-12);
}

// ---------------------------------------------------------------------------
// JSON and back
// ---------------------------------------------------------------------------

TEST(Json, ThenBinGivesTheSameBytes) {
    // The round trip must keep each bit, the sign of zero and subnormal numbers included. The
    // records used here are not valid views or cameras; json and bin accept them because they ask
    // for finite numbers, not for the rotation and scale that info and smooth insist on.
    const std::string dir = make_temp_dir();
    // Values that a sloppy number format loses, then random finite bit patterns.
    std::vector<Matrix> records = {
        {-0.0, 1e-300, 5e-324, -DBL_MIN, DBL_MAX, 0.1, 1.0 / 3, -2.5e-310, 1e22, 9007199254740993.0,
         123456789.123456789, -1e300, 0.0, 1, -1, 4.9406564584124654e-324},
        identity()};
    // The fixed seed makes the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(12);
    for (int k = 0; k < 4; ++k) {
        Matrix m(16);
        for (double& v : m) {
            // Draws again when the bits spell an infinity or a NaN, which JSON has no way to
            // write.
            do {
                const uint64_t bits = random();
                // Copying raw bits reaches all exponents evenly, including very small and very
                // large values that a uniform distribution over a range would hardly produce.
                memcpy(&v, &bits, sizeof v);
            } while (!std::isfinite(v));
        }
        records.push_back(m);
    }
    // Runs once with no camera, where the JSON array is empty, and once with all five records
    // after the first as cameras.
    for (size_t cameras : {size_t(0), records.size() - 1}) {
        SCOPED_TRACE(std::to_string(cameras) + " cameras");
        const std::vector<Matrix> file(records.begin(), records.begin() + 1 + cameras);
        ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of(file)));
        ProcessResult json = run_path_tool({"json", dir + "/in.bin"});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        // Numbers must come out in the shortest form that reads back the same, such as 5e-324 for
        // the smallest subnormal, and negative zero must keep its sign.
        EXPECT_NE(json.out.find("{\"projection\": [-0.0,1e-300,5e-324,"), std::string::npos)
            << json.out;
        ASSERT_TRUE(write_file(dir + "/in.json", json.out));
        ProcessResult bin = run_path_tool({"bin", dir + "/in.json", "-o", dir + "/out.bin"});
        ASSERT_EQ(bin.status, 0) << bin.err;
        // Compares bytes and not doubles, because -0.0 == 0.0 would hide a lost sign.
        EXPECT_TRUE(read_file(dir + "/out.bin") == bytes_of(file));
    }
}

// The JSON of a path, as scripts that diff or grep it see it.
TEST(Json, OfAOneCameraPathIsTwoArraysOnLinesOfTheirOwn) {
    const std::string dir = make_temp_dir();
    Matrix camera = identity();
    // Elements 12 to 14 are the translation. They show up as the 13th and 15th numbers of the
    // printed row, so the JSON keeps the column-major order of the file.
    camera[12] = 0.1;
    camera[14] = -2.5;
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of({kProjection, camera})));
    ProcessResult r = run_path_tool({"json", dir + "/in.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Whole numbers are expected with ".0", so that each value reads back as floating point and
    // the layout stays the same for all matrices.
    EXPECT_EQ(
        r.out,
        "{\"projection\": [0.75,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,-0.1,0.0,0.0,0.0,0.0,1.0],\n"
        " \"cameras\": [\n"
        "  [1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.1,0.0,-2.5,1.0]\n"
        " ]}\n");
}

// ---------------------------------------------------------------------------
// Smoothing
// ---------------------------------------------------------------------------

// A camera at parameter u of a straight path: a turn of 200 degrees about a tilted axis,
// a zoom from 0.25 by x 3, a pan of (0.5, -0.2, 0.1); all even in u, so cameras at even
// steps of u are even steps of the path whatever its measure weighs.
Matrix camera_at(double u) {
    // The axis (1, 2, 0.5) is scaled to length 1, since Rodrigues' formula gives a rotation only
    // for a unit axis.
    const double axis_length = std::sqrt(1 + 4 + 0.25);
    const double ax = 1 / axis_length, ay = 2 / axis_length, az = 0.5 / axis_length;
    const double angle = 200 * u * kPi / 180, c = std::cos(angle), s = std::sin(angle);
    // The zoom grows by a constant factor for equal steps of u, not by a constant amount: 0.25 at
    // u = 0, about 0.433 at 0.5 and 0.75 at 1. A linear zoom would not be even when steps are
    // measured by ratio.
    const double scale = 0.25 * std::pow(3.0, u);
    // Rodrigues: R = c I + s [a]x + (1 - c) a a^T, row r column col.
    const double r[3][3] = {
        {c + (1 - c) * ax * ax, (1 - c) * ax * ay - s * az, (1 - c) * ax * az + s * ay},
        {(1 - c) * ay * ax + s * az, c + (1 - c) * ay * ay, (1 - c) * ay * az - s * ax},
        {(1 - c) * az * ax - s * ay, (1 - c) * az * ay + s * ax, c + (1 - c) * az * az}};
    Matrix m = identity();
    // r is indexed by row and then column while a Matrix is stored by columns, hence 4 * col +
    // row. The bottom row stays 0 0 0 1 from identity(), as a camera must have it.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m[4 * col + row] = scale * r[row][col];
    m[12] = 0.5 * u;
    m[13] = -0.2 * u;
    m[14] = 0.1 * u;
    return m;
}

// Feeds uneven samples of camera_at and expects even ones back, so the right answer for each
// output camera is known in closed form.
TEST(Smooth, GivesEvenStepsBetweenTheInputsOwnEndCameras) {
    const std::string dir = make_temp_dir();
    // Pauses (repeated cameras, as idle samples are) and uneven steps, every one under
    // half a turn; 6 distinct cameras.
    const double u[] = {0, 0, 0, 0.05, 0.3, 0.3, 0.3, 0.35, 0.9, 1.0, 1.0};
    std::vector<Matrix> input = {
        {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1}};  // the viewer's projection
    for (double v : u) input.push_back(camera_at(v));
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of(input)));

    // 0 stands for leaving out -n, which then has to give 6 cameras, one for each distinct input
    // camera and none for the repeats.
    for (size_t count : {size_t(0), size_t(6), size_t(25)}) {
        SCOPED_TRACE(count ? std::to_string(count) + " cameras" : "default count");
        std::vector<std::string> args = {"smooth", dir + "/in.bin", "-o", dir + "/out.bin"};
        if (count) args.insert(args.end(), {"-n", std::to_string(count)});
        ProcessResult smooth = run_path_tool(args);
        ASSERT_EQ(smooth.status, 0) << smooth.err;
        const std::vector<Matrix> out = records_of(read_file(dir + "/out.bin"));
        const size_t n = count ? count : 6;
        ASSERT_EQ(out.size(), n + 1);
        // The projection and the two end cameras must be the input's own bytes, whereas the
        // cameras between them are computed and get a tolerance of 1e-9.
        EXPECT_TRUE(bytes_of({out[0]}) == bytes_of({input[0]})) << "the projection is kept";
        EXPECT_TRUE(bytes_of({out[1]}) == bytes_of({input[1]})) << "first camera";
        EXPECT_TRUE(bytes_of({out[n]}) == bytes_of({input.back()})) << "last camera";
        for (size_t j = 1; j + 1 < n; ++j) {
            // Camera j belongs at j / (n - 1) of the path. With n = 6, camera 2 is at u = 0.4,
            // between the inputs 0.35 and 0.9, so it has to be interpolated. Its record is 1 + j
            // because record 0 is the projection.
            const Matrix expected = camera_at(double(j) / (n - 1));
            for (int e = 0; e < 16; ++e)
                EXPECT_NEAR(out[1 + j][e], expected[e], 1e-9) << "camera " << j << " element " << e;
        }
    }
}

// The path has length zero, so there is no distance to divide into even steps. The requested count
// still holds: three equal cameras in, five out.
TEST(Smooth, OfACameraThatNeverMovedRepeatsIt) {
    const std::string dir = make_temp_dir();
    const Matrix projection = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    const Matrix still = camera_at(0.4);
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of({projection, still, still, still})));
    ProcessResult smooth =
        run_path_tool({"smooth", dir + "/in.bin", "-o", dir + "/out.bin", "-n", "5"});
    ASSERT_EQ(smooth.status, 0) << smooth.err;
    EXPECT_TRUE(read_file(dir + "/out.bin") ==
                bytes_of({projection, still, still, still, still, still}));
}

// A quarter turn, then a pan of pi/4 under a projection whose height unit is 2: the
// pan crosses pi/2 of the view, as long as the turn, so the middle of three evenly
// paced cameras is the turned one before the pan.
TEST(Smooth, WeighsAPanByTheHeightOfTheProjection) {
    const std::string dir = make_temp_dir();
    const Matrix projection = {1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    // A quarter turn about z in column-major order: the first column (0, 1, 0) is where the x axis
    // goes.
    const Matrix turned = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix panned = turned;
    // Times the height scale of 2 this is pi / 2. Left unweighted, the whole path would be 3 pi /
    // 4 long and its middle would fall at 67.5 degrees, before the turn is done; weighed by the
    // width scale of 1.5, at 78.75 degrees. Either would fail below.
    panned[12] = kPi / 4;
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of({projection, identity(), turned, panned})));
    ProcessResult r = run_path_tool({"smooth", dir + "/in.bin", "-o", dir + "/out.bin", "-n", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Matrix> out = records_of(read_file(dir + "/out.bin"));
    ASSERT_EQ(out.size(), 4u);
    // out[0] is the projection and out[1] the first camera, so out[2] is the middle one.
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(out[2][e], turned[e], 1e-9) << "element " << e;
}

// ---------------------------------------------------------------------------
// Failures: one line on standard error, status 1, nothing written
// ---------------------------------------------------------------------------

TEST(Failures, AnUnreadableMeshGivesTheViewersOwnMessage) {
    const std::string dir = make_temp_dir();
    // The header breaks off before end_header, so the file opens but cannot be read as a mesh,
    // while missing.ply cannot be opened at all.
    ASSERT_TRUE(write_file(dir + "/bad.ply", "ply\nformat ascii 1.0\nelement vertex 2\n"));
    for (const std::string& mesh : {dir + "/bad.ply", dir + "/missing.ply"}) {
        ProcessResult viewer = run_process({VANTOR_BIN, mesh});
        ProcessResult tool = run_path_tool({"orbit", mesh, "-o", dir + "/o.bin"});
        EXPECT_EQ(tool.status, 1);
        // Both programs are given the same path, so their messages can be compared as they are,
        // with no text of the viewer's written down here.
        EXPECT_EQ(tool.err, viewer.err);
        EXPECT_EQ(tool.err.rfind("Error", 0), 0u) << tool.err;
    }
    // Neither run may leave an o.bin behind.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"bad.ply"});
}

// One command that must be refused, with the message it gives. The `args` follow the program's
// name, and an empty list is the case of no command.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's directory
    std::string expected;           // the start of the message, "@" likewise
    // Left false where a row gives just the beginning of the message. When true, anything after
    // `expected` other than the newline is a failure.
    bool whole = false;             // `expected` is the whole message
};

// Replaces each "@", so "Error opening @/none.bin" becomes the message with the full path. The
// search restarts from the beginning each time, so `dir` itself must not contain "@" or the loop
// would not end.
std::string in_dir(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
    return text;
}

// Runs as Cases/Failures, apart from the plain TEST(Failures, ...) above.
class Failures : public testing::TestWithParam<FailureCase> {};

// Each case gets a fresh directory holding the full set of input files, runs its command there,
// and then compares the directory with what was written. A new bad input goes into `files` and a
// row of kFailureCases names it.
TEST_P(Failures, PrintOneLineAndLeaveEveryFileAsItWas) {
    const std::string dir = make_temp_dir();
    Matrix nan_camera = identity();
    nan_camera[5] = NAN;
    const Matrix projection = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    // Cameras just outside what a camera may be: a bottom row off by 1e-6, a mirror,
    // a shear of 0.3; and a projection that is not finite.
    Matrix tilted = identity(), mirrored = identity(), sheared = identity(),
           nan_projection = projection;
    // Index 3 is the bottom row of the first column, -1 at index 0 flips x and makes the
    // determinant -1, and index 4 is row 0 of the second column, which slants y along x.
    tilted[3] = 1e-6;
    mirrored[0] = -1;
    sheared[4] = 0.3;
    nan_projection[10] = NAN;
    // A camera that flattens everything, one stretched along y.
    Matrix flat = identity(), stretched = identity();
    flat[0] = flat[5] = flat[10] = 0;
    // The determinant is 2, so the check for mirrored or singular cameras lets this one through
    // and only the uniform scale check can refuse it.
    stretched[5] = 2;
    // out.bin holds text of an earlier output, so a command that opened its output before it
    // failed would be noticed. short.bin has 300 bytes, two records and 44 bytes over. nul.json is
    // put together from a std::string and a char because a plain literal would end at the NUL when
    // converted.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"mesh.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
         "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        {"path.bin", bytes_of({projection, identity(), identity()})},
        {"two.bin", bytes_of({projection,
                              identity(),
                              identity(),
                              {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}})},
        {"projection.bin", bytes_of({projection})},
        {"short.bin", std::string(300, '\0')},
        {"empty.bin", ""},
        {"nan.bin", bytes_of({projection, identity(), identity(), nan_camera})},
        {"broken.json", "{\"projection\": [1, 2,"},
        {"short.json", "{\"projection\": [1, 2, 3], \"cameras\": []}"},
        {"huge.json",
         "{\"projection\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1e999], \"cameras\": []}"},
        {"text.json",
         "{\"projection\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], \"cameras\": "
         "[[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,\"1\"]]}"},
        {"list.json", "[1, 2, 3]"},
        {"out.bin", "an earlier output"},
        {"tilted.bin", bytes_of({projection, identity(), identity(), tilted})},
        {"mirrored.bin", bytes_of({projection, identity(), mirrored})},
        {"sheared.bin", bytes_of({projection, sheared})},
        {"nan-projection.bin", bytes_of({nan_projection, identity()})},
        {"extra.json",
         "{\"projection\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], \"cameras\": [], \"fps\": 25}"},
        {"long.json",
         "{\"projection\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], \"cameras\": "
         "[[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1, 0]]}"},
        {"flat.bin", bytes_of({projection, identity(), flat})},
        {"stretched.bin", bytes_of({projection, stretched})},
        {"flat-projection.bin", bytes_of({Matrix(16, 0.0), identity(), identity()})},
        // A whole document, then a NUL and more; a key given twice; bytes that are not
        // UTF-8 in a string; a string too long to quote whole.
        {"nul.json",
         std::string("{\"projection\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], \"cameras\": []}") +
             '\0' + "garbage"},
        {"after.json",
         "{\"projection\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], \"cameras\": []} []"},
        {"twice.json",
         "{\"projection\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1], \"cameras\": [], "
         "\"cameras\": [[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]]}"},
        {"latin1.json", "{\"projection\": \"caf\xe9\"}"},
        {"long-string.json", "{\"" + std::string(100, 'a') + "\x01\"}"},
    };
    std::vector<std::string> names;
    for (const auto& f : files) {
        ASSERT_TRUE(write_file(dir + "/" + f.first, f.second));
        names.push_back(f.first);
    }
    // Put in order for the comparison with listing() at the end.
    std::sort(names.begin(), names.end());

    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(in_dir(a, dir));
    // In the test's directory, where a file named "-" would be looked for.
    ProcessResult r = run_path_tool(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A whole message is compared with its newline added; a partial one must match from the first
    // character, as rfind with position 0 looks nowhere else.
    if (GetParam().whole)
        EXPECT_EQ(r.err, in_dir(GetParam().expected, dir) + "\n");
    else
        EXPECT_EQ(r.err.rfind(in_dir(GetParam().expected, dir), 0), 0u) << r.err;
    // Exactly one newline, and that one at the end, make the message a single complete line,
    // whatever part of a bad input it quotes.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // The same names as before: no new output and no temporary or half-written file remains, and
    // no input is gone.
    EXPECT_EQ(listing(dir), names);
    // The contents count too, above all those of out.bin, which many cases name as their output.
    for (const auto& f : files) EXPECT_TRUE(read_file(dir + "/" + f.first) == f.second) << f.first;
}

// Positions in the JSON messages follow from the texts in `files`, so editing those moves them.
// The path document in nul.json is 67 bytes long, so the NUL is byte 67 counted from 0; in
// after.json a space follows it and the "[" is column 69 counted from 1. In long-string.json the
// brace, the quote and 100 letters put the control character at column 103.
const FailureCase kFailureCases[] = {
    {"PlaybackFileMissing", {"json", "@/none.bin"}, "Error opening @/none.bin"},
    {"PlaybackSizeNotAMultipleOf128",
     {"smooth", "@/short.bin", "-o", "@/out.bin"},
     "Error reading @/short.bin: 300 bytes is not a positive multiple of 128"},
    {"PlaybackFileEmpty", {"info", "@/empty.bin"}, "Error reading @/empty.bin: 0 bytes"},
    {"NonFiniteCameraAsJson", {"json", "@/nan.bin"}, "Error: camera 2 of @/nan.bin is not finite"},
    {"NonFiniteCameraSmoothed",
     {"smooth", "@/nan.bin", "-o", "@/out.bin"},
     "Error: camera 2 of @/nan.bin is not 16 finite numbers"},
    {"JsonNotADocument",
     {"bin", "@/broken.json", "-o", "@/out.bin"},
     "Error reading @/broken.json: "},
    {"JsonNotAnObject",
     {"bin", "@/list.json", "-o", "@/out.bin"},
     "Error reading @/list.json: expected an object"},
    {"JsonMatrixOf3",
     {"bin", "@/short.json", "-o", "@/out.bin"},
     "Error reading @/short.json: the projection is not an array of 16 numbers"},
    {"JsonNumberTooLarge",
     {"bin", "@/huge.json", "-o", "@/out.bin"},
     "Error reading @/huge.json: number overflow parsing '1e999'"},
    {"JsonStringInMatrix",
     {"bin", "@/text.json", "-o", "@/out.bin"},
     "Error reading @/text.json: camera 0 is not an array of 16 numbers"},
    {"UnknownOption",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--fast"},
     "Error: unknown option --fast for orbit"},
    {"MissingValue",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n"},
     "Error: option -n needs a value"},
    {"MissingOutput", {"smooth", "@/path.bin"}, "Error: smooth needs -o OUT"},
    {"CountNotANumber",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n", "12x"},
     "Error: -n needs a whole number of at least 1, not '12x'"},
    {"FieldOfViewOf180",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--perspective", "180"},
     "Error: --perspective needs a number between 0 and 180, not '180'"},
    {"SmoothToOneCamera",
     {"smooth", "@/two.bin", "-o", "@/out.bin", "-n", "1"},
     "Error: -n needs a whole number of at least 2, not '1'"},
    {"SmoothNoCamera",
     {"smooth", "@/projection.bin", "-o", "@/out.bin"},
     "Error: @/projection.bin holds no camera to smooth"},
    {"OutputDirectoryMissing",
     {"orbit", "@/mesh.ply", "-o", "@/no/out.bin"},
     "Error writing @/no/out.bin: No such file or directory"},
    {"OutputIsADirectory", {"orbit", "@/mesh.ply", "-o", "@"}, "Error writing @: Is a directory"},
    {"UnknownCommand", {"turn", "@/mesh.ply"}, "Error: unknown command turn"},
    {"NoCommand", {}, "Error: no command given"},
    // Arguments on the wrong side of their bounds, and cameras just outside what a camera
    // may be: the whole message.
    {"TwoInputFiles",
     {"json", "@/path.bin", "@/path.bin"},
     "Error: json takes one file, not 2 (vantor-path --help)",
     true},
    {"NoInputFile", {"info"}, "Error: info takes one file, not 0 (vantor-path --help)", true},
    // A lone "-" is a file name, not an option.
    {"DashIsAFileName", {"json", "-"}, "Error opening -", true},
    {"FieldOfViewOf0",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--perspective", "0"},
     "Error: --perspective needs a number between 0 and 180, not '0'",
     true},
    {"ElevationPastTheNorthPole",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--elevation", "90.001"},
     "Error: --elevation needs a number from -90 to 90, not '90.001'",
     true},
    {"TurnsThatOverflow",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--turns", "1e400"},
     "Error: --turns needs a number from -1e+06 to 1e+06, not '1e400'",
     true},
    {"NegativeCount",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n", "-1"},
     "Error: -n needs a whole number of at least 1, not '-1'",
     true},
    {"CountWithASign",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n", "+3"},
     "Error: -n needs a whole number of at least 1, not '+3'",
     true},
    {"CountOf0",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n", "0"},
     "Error: -n needs a whole number of at least 1, not '0'",
     true},
    {"SizeOfZero",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--size", "0x480"},
     "Error: --size needs WIDTHxHEIGHT, two whole numbers of at least 1, not '0x480'",
     true},
    {"SizeOfOneNumber",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--size", "640"},
     "Error: --size needs WIDTHxHEIGHT, two whole numbers of at least 1, not '640'",
     true},
    {"SizeNegative",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--size", "640x-480"},
     "Error: --size needs WIDTHxHEIGHT, two whole numbers of at least 1, not '640x-480'",
     true},
    {"CountPastTheLargest",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n", "18446744073709551616"},
     "Error: -n needs a whole number of at least 1, not '18446744073709551616'",
     true},
    {"BottomRowOffByAMillionth",
     {"info", "@/tilted.bin"},
     "Error: camera 2 of @/tilted.bin has a bottom row other than 0 0 0 1",
     true},
    {"MirroredCamera",
     {"smooth", "@/mirrored.bin", "-o", "@/out.bin"},
     "Error: camera 1 of @/mirrored.bin is mirrored or singular (determinant -1.000000)",
     true},
    {"ShearedCamera",
     {"info", "@/sheared.bin"},
     "Error: camera 0 of @/sheared.bin is not a rotation with a uniform scale",
     true},
    {"JsonMatrixOf17",
     {"bin", "@/long.json", "-o", "@/out.bin"},
     "Error reading @/long.json: camera 0 is not an array of 16 numbers",
     true},
    {"JsonWithAThirdMember",
     {"bin", "@/extra.json", "-o", "@/out.bin"},
     "Error reading @/extra.json: expected an object with \"projection\" and \"cameras\" and "
     "nothing else",
     true},
    // A name one or two edits from a known one is suggested.
    {"MistypedCommand",
     {"orbt", "@/mesh.ply"},
     "Error: unknown command orbt; did you mean orbit? (vantor-path --help lists them)",
     true},
    {"MistypedVersion",
     {"--verison"},
     "Error: unknown command --verison; did you mean --version? (vantor-path --help lists them)",
     true},
    {"MistypedOption",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--elevaton", "30"},
     "Error: unknown option --elevaton for orbit; did you mean --elevation? (vantor-path orbit "
     "--help lists the options)",
     true},
    {"MistypedOptionWithEquals",
     {"smooth", "@/path.bin", "-o", "@/out.bin", "--n=3"},
     "Error: unknown option --n for smooth; did you mean -n? (vantor-path smooth --help lists "
     "the options)",
     true},
    {"NothingAfterEquals",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--turns="},
     "Error: --turns needs a number from -1e+06 to 1e+06, not ''",
     true},
    // Every check of a camera, by info and by smooth.
    {"NonFiniteCameraInInfo",
     {"info", "@/nan.bin"},
     "Error: camera 2 of @/nan.bin is not 16 finite numbers",
     true},
    {"BottomRowOffByAMillionthSmoothed",
     {"smooth", "@/tilted.bin", "-o", "@/out.bin"},
     "Error: camera 2 of @/tilted.bin has a bottom row other than 0 0 0 1",
     true},
    {"MirroredCameraInInfo",
     {"info", "@/mirrored.bin"},
     "Error: camera 1 of @/mirrored.bin is mirrored or singular (determinant -1.000000)",
     true},
    {"SingularCameraInInfo",
     {"info", "@/flat.bin"},
     "Error: camera 1 of @/flat.bin is mirrored or singular (determinant 0.000000)",
     true},
    {"SingularCameraSmoothed",
     {"smooth", "@/flat.bin", "-o", "@/out.bin"},
     "Error: camera 1 of @/flat.bin is mirrored or singular (determinant 0.000000)",
     true},
    {"ShearedCameraSmoothed",
     {"smooth", "@/sheared.bin", "-o", "@/out.bin"},
     "Error: camera 0 of @/sheared.bin is not a rotation with a uniform scale",
     true},
    {"StretchedCameraInInfo",
     {"info", "@/stretched.bin"},
     "Error: camera 0 of @/stretched.bin is not a rotation with a uniform scale",
     true},
    {"StretchedCameraSmoothed",
     {"smooth", "@/stretched.bin", "-o", "@/out.bin"},
     "Error: camera 0 of @/stretched.bin is not a rotation with a uniform scale",
     true},
    // Projections that smooth would write again, which no view can use.
    {"NonFiniteProjectionSmoothed",
     {"smooth", "@/nan-projection.bin", "-o", "@/out.bin"},
     "Error: the projection of @/nan-projection.bin is not finite",
     true},
    {"SingularProjectionSmoothed",
     {"smooth", "@/flat-projection.bin", "-o", "@/out.bin"},
     "Error: the projection of @/flat-projection.bin has no inverse",
     true},
    // JSON that is more than, or not quite, one document of a path.
    {"JsonWithANulAndMoreAfterIt",
     {"bin", "@/nul.json", "-o", "@/out.bin"},
     "Error reading @/nul.json: byte 67 is a NUL, which JSON text cannot hold",
     true},
    {"JsonWithBytesAfterIt",
     {"bin", "@/after.json", "-o", "@/out.bin"},
     "Error reading @/after.json: parse error at line 1, column 69: syntax error while parsing "
     "value - unexpected '['; expected end of input",
     true},
    {"JsonWithAKeyGivenTwice",
     {"bin", "@/twice.json", "-o", "@/out.bin"},
     "Error reading @/twice.json: \"cameras\" is given twice",
     true},
    {"JsonErrorQuotesBytesThatAreNotUtf8Escaped",
     {"bin", "@/latin1.json", "-o", "@/out.bin"},
     "Error reading @/latin1.json: parse error at line 1, column 21: syntax error while parsing "
     "value - invalid string: ill-formed UTF-8 byte; last read: '\"caf\\xe9\"'",
     true},
    {"JsonErrorQuotesFortyBytesAtMost",
     {"bin", "@/long-string.json", "-o", "@/out.bin"},
     "Error reading @/long-string.json: parse error at line 1, column 103: syntax error while "
     "parsing object key - invalid string: control character U+0001 (SOH) must be escaped to "
     "\\u0001; last read: '\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...'; expected string "
     "literal",
     true},
    // Fields of view whose projection would draw nothing.
    {"FieldOfViewTooSmall",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--perspective", "1e-15"},
     "Error: --perspective 1e-15 is too small a field of view: the view is not finite",
     true},
    {"FieldOfViewTooSmallForSinglePrecision",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--perspective", "2e-6"},
     "Error: --perspective 2e-06 is too small a field of view: the view loses the mesh's "
     "distance in single precision",
     true},
    {"FieldOfViewTooLarge",
     {"orbit", "@/mesh.ply", "-o", "@/out.bin", "--perspective", "179.999"},
     "Error: --perspective 179.999 is too large a field of view: the view shows the mesh smaller "
     "than a pixel",
     true},
    {"ProjectionNotFiniteAsJson",
     {"json", "@/nan-projection.bin"},
     "Error: the projection of @/nan-projection.bin is not finite, which JSON cannot hold",
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Failures, testing::ValuesIn(kFailureCases), CaseName());

TEST(Help, ShowsTheUsageOfEveryCommand) {
    ProcessResult help = run_path_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Each text may stand anywhere in the help. The one for orbit stops at --perspective, so it
    // matches whatever options follow; the full synopsis is held by kCommandCases.
    for (const char* usage :
         {"vantor-path orbit MESH.ply -o OUT [-n N] [--elevation DEG] [--turns T] [--perspective "
          "FOV]",
          "vantor-path smooth IN -o OUT [-n N]", "vantor-path json IN",
          "vantor-path bin IN.json -o OUT", "vantor-path info IN"})
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage;
}

// ---------------------------------------------------------------------------
// info of paths without cameras: the projection alone
// ---------------------------------------------------------------------------

TEST(Info, OfAProjectionAloneDescribesItAndNoZoom) {
    // A path may consist of one record. info then still describes the projection, with no turn and
    // no zoom to report.
    const std::string dir = make_temp_dir();
    // A perspective off centre in y only, near 1 and far 11.
    const Matrix perspective = {1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0.1, -1.2, -1, 0, 0, -2.2, 0};
    // The perspective's figures follow from its matrix: the field of view is 2 atan(1 / 2) =
    // 53.1301 degrees, the aspect 2 / 1.5, near -2.2 / (-1.2 - 1) = 1 and far -2.2 / (-1.2 + 1) =
    // 11. The -1 at index 11 with the 0 at index 15 is what makes it a perspective.
    const struct {
        Matrix projection;
        std::string described;
    } cases[] = {
        {kProjection, "orthographic: x -1.33333 to 1.33333, y -1 to 1, depth -10 to 10"},
        {perspective,
         "perspective: vertical field of view 53.1301 degrees, aspect 1.33333, off centre (x 0, "
         "y 0.1), near 1, far 11"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(dir + "/p.bin", bytes_of({c.projection})));
        ProcessResult info = run_path_tool({"info", dir + "/p.bin"});
        ASSERT_EQ(info.status, 0) << info.err;
        // Compares the entire output, so an extra line fails as well as a wrong one.
        EXPECT_EQ(info.out,
                  "cameras: 0\nprojection: " + c.described + "\nturn: 0 degrees\nzoom: none\n");
        EXPECT_EQ(info.err, "");
    }
}

TEST(Help, DashHIsHelpToo) {
    ProcessResult help = run_path_tool({"--help"}), h = run_path_tool({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    // Without this, two runs that print nothing would pass as equal.
    EXPECT_FALSE(help.out.empty());
    EXPECT_EQ(h.out, help.out);
}

// ---------------------------------------------------------------------------
// The command line: COMMAND --help, --version, --opt=value
// ---------------------------------------------------------------------------

struct CommandCase {
    // Passed to the tool as its first argument.
    const char* name;
    // The usage text without any prefix: `COMMAND --help` puts "Usage: " in front of it and the
    // general help two spaces, and both must otherwise match it exactly.
    std::string synopsis;
    // Options as they begin their lines in the command's help, placeholder included. Those listed
    // are checked and others are not reported, so a row may name some of a command's options; an
    // empty list leaves just the synopsis to check.
    std::vector<std::string> options;
};

// A changed synopsis has to be changed here and in the manual page, which the last Help test
// compares with the same --help output.
const CommandCase kCommandCases[] = {
    {"orbit",
     "vantor-path orbit MESH.ply -o OUT [-n N] [--elevation DEG] [--turns T] [--perspective FOV] "
     "[--size WxH] [--up AXIS]",
     {"-o OUT", "-n N", "--elevation DEG", "--turns T", "--perspective FOV", "--size WxH",
      "--up AXIS"}},
    {"smooth", "vantor-path smooth IN -o OUT [-n N]", {"-o OUT", "-n N"}},
    {"json", "vantor-path json IN", {}},
    {"bin", "vantor-path bin IN.json -o OUT", {"-o OUT"}},
    {"info", "vantor-path info IN", {}},
    {"split", "vantor-path split PATH --parts K -o DIR", {"--parts K", "-o DIR"}},
    {"join", "vantor-path join DIR... -o FRAMES", {"-o FRAMES"}},
    {"render",
     "vantor-path render MESH PATH -o FRAMES [-j N] [--part K/N] [--frames FIRST-LAST] [--size "
     "WxH] [--antialias AA] [--background COLOUR] [--crease DEG] [--shade-colours] [--fit] [--quiet]",
     {"-o FRAMES", "-j N", "--part K/N", "--frames FIRST-LAST", "--size WxH", "--antialias AA",
      "--background COLOUR", "--crease DEG", "--shade-colours", "--fit", "--quiet"}},
    {"check",
     "vantor-path check FRAMES --path PATH [--mesh MESH] [--size WxH]",
     {"--path PATH", "--mesh MESH", "--size WxH"}},
    {"video",
     "vantor-path video [MESH] -o OUT [--path PATH] [-n N] [--elevation DEG] [--turns T] "
     "[--perspective FOV] [--up AXIS] [--size WxH] [--antialias AA] [--background COLOUR] [--crease DEG] [--shade-colours] [--fit] "
     "[--fps F] [--crf Q] [-j N] [--keep-frames DIR] [--frames-from FRAMES] [--quiet]",
     {"-o OUT", "--path PATH", "-n N", "--elevation DEG", "--turns T", "--perspective FOV",
      "--up AXIS", "--size WxH", "--antialias AA", "--background COLOUR", "--crease DEG", "--shade-colours", "--fit", "--fps F",
      "--crf Q", "-j N", "--keep-frames DIR", "--frames-from FRAMES", "--quiet"}},
    {"still",
     "vantor-path still MESH -o OUT.png [--azimuth DEG] [--elevation DEG] [--perspective FOV] "
     "[--up AXIS] [--path PATH] [--frame N] [--size WxH] [--antialias AA] [--background COLOUR] [--crease DEG] [--shade-colours] "
     "[--fit] [--quiet]",
     {"-o OUT.png", "--azimuth DEG", "--elevation DEG", "--path PATH", "--frame N", "--fit"}},
    {"sheet",
     "vantor-path sheet MESH -o OUT.png [--views N] [--columns C] [--size WxH] [--elevation DEG] "
     "[--perspective FOV] [--up AXIS] [-j N] [--antialias AA] [--background COLOUR] [--crease DEG] [--shade-colours] [--quiet]",
     {"-o OUT.png", "--views N", "--columns C", "--size WxH", "-j N", "--quiet"}},
};

class CommandHelp : public testing::TestWithParam<CommandCase> {};

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
    // Splits at newlines and drops them. Empty lines are kept, and a newline at the end adds no
    // line of its own: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Takes up a last line that has no newline after it.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TEST_P(CommandHelp, GivesTheSynopsisOfHelpAndALinePerOption) {
    const CommandCase& c = GetParam();
    ProcessResult help = run_path_tool({c.name, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    // rfind with position 0 matches at the start alone, so the synopsis must be the very first
    // line and end where the expected text ends.
    EXPECT_EQ(help.out.rfind("Usage: " + c.synopsis + "\n", 0), 0u) << help.out;
    EXPECT_NE(run_path_tool({"--help"}).out.find("  " + c.synopsis + "\n"), std::string::npos);
    const std::vector<std::string> lines = lines_of(help.out);
    for (std::string option : c.options) {
        // The space at the end makes the placeholder match in full: "  -o OUT " does not accept a
        // line for "-o OUT.png". The loop variable is a copy, so the shared case is left as it
        // was.
        option = "  " + option + " ";
        // Exactly one line: an option without a description fails, and so does one described
        // twice.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(option, 0) == 0; }),
                  1)
            << option;
    }
    EXPECT_EQ(run_path_tool({c.name, "-h"}).out, help.out);
}

TEST_P(CommandHelp, WinsOverTheArgumentsAfterItAndRunsNothing) {
    const std::string dir = make_temp_dir();
    // The file before --help does not exist and the option after it is unknown. Either would be an
    // error if it were looked at, so equal output shows that help is settled before the other
    // arguments are judged.
    ProcessResult help = run_path_tool({GetParam().name, dir + "/none.bin", "--help", "--bogus"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out, run_path_tool({GetParam().name, "--help"}).out);
    EXPECT_EQ(help.err, "");
    // The fresh directory must still be empty, so the command made no file there.
    EXPECT_TRUE(listing(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandHelp, testing::ValuesIn(kCommandCases), CaseName());

TEST(Version, IsTheProjectsVersion) {
    ProcessResult version = run_path_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    // VANTOR_VERSION is fixed when this test is compiled, so a tool built with a different version
    // fails here.
    EXPECT_EQ(version.out, std::string("vantor-path ") + VANTOR_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(OptionValues, AfterAnEqualsSignAreTheNextArgumentsToo) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"-1 0 0", "1 0 0", "0 1 0"});
    // The value -30 after a space must be taken as the elevation, although it begins with a dash
    // like an option.
    const std::string spaced = orbit_of(
        dir, mesh, {"-n", "5", "--elevation", "-30", "--turns", "2", "--perspective", "40"});
    ASSERT_EQ(spaced.size(), 6u * 128);
    EXPECT_TRUE(
        spaced ==
        orbit_of(dir, mesh, {"-n", "5", "--elevation=-30", "--turns=2", "--perspective=40"}));
    // Only the first '=' ends the name.
    ProcessResult r =
        run_path_tool({"orbit", dir + "/mesh.ply", "-o", dir + "/o.bin", "--turns=2=3"});
    // The value that reaches the number check is "2=3", as the message shows. The mesh.ply named
    // in this command was left in the directory by orbit_of above.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --turns needs a number from -1e+06 to 1e+06, not '2=3'\n");
}

// The manual page's synopses and the README's commands are the ones --help prints, and
// the README's examples run commands it lists.
TEST(Help, IsWhatTheManualAndTheReadmeShow) {
    // The output of --help is the reference: the manual must list the same synopses in the same
    // order, and the README may show fewer but none that --help lacks.
    const std::vector<std::string> help = lines_of(run_path_tool({"--help"}).out);
    std::vector<std::string> synopses;
    for (const std::string& line : help)
        if (line.rfind("  vantor-path ", 0) == 0) synopses.push_back(line.substr(2));
    // Adding or removing a usage line in --help means changing this count. It also stops the test
    // when no line matches, where the comparisons below would have nothing to compare with.
    ASSERT_EQ(synopses.size(), 15u);

    // SYNOPSIS: one paragraph a synopsis, in scdoc's *bold* and _underline_.
    const std::vector<std::string> page =
        lines_of(read_file(std::string(VANTOR_SOURCE_DIR) + "/man/vantor-path.1.scd"));
    const auto from = std::find(page.begin(), page.end(), "# SYNOPSIS");
    const auto to = std::find(page.begin(), page.end(), "# DESCRIPTION");
    // A missing SYNOPSIS heading leaves `from` at the end of the page, where from + 1 would be out
    // of range; this also catches headings in the wrong order.
    ASSERT_LT(from, to);
    std::vector<std::string> manual;
    for (auto line = from + 1; line != to; ++line) {
        if (line->empty()) continue;
        std::string plain;
        // Dropping the marks turns "*vantor-path* *info* _IN_" into "vantor-path info IN". Each
        // line that is not blank becomes one synopsis, so in the manual's source a synopsis must
        // stay on a single line, however long.
        for (char c : *line)
            if (c != '*' && c != '_') plain += c;
        manual.push_back(plain);
    }
    EXPECT_EQ(manual, synopses);

    // The README's table of commands (headed "| Command | Does |"), if it has one: the
    // first column of each row.
    const std::vector<std::string> readme =
        lines_of(read_file(std::string(VANTOR_SOURCE_DIR) + "/README.md"));
    auto row = std::find(readme.begin(), readme.end(), "| Command | Does |");
    // Without the heading, `row` is already at the end and the loop does nothing. Otherwise the
    // table runs to the first empty line.
    for (; row != readme.end() && !row->empty(); ++row) {
        const std::string& line = *row;
        // Passes over the heading, the line of dashes and rows about something else.
        if (line.rfind("| `vantor-path ", 0) != 0) continue;
        // The first column starts after "| " and ends at the next " | ". In "| `vantor-path info
        // IN` | ..." that is found at 23, so the cell is the 21 characters from 2. The bar that
        // opens the row has no space before it and is not matched.
        const std::string cell = line.substr(2, line.find(" | ") - 2);
        // One cell may hold several commands, each in its own backquotes.
        for (size_t at = 0; (at = cell.find("`vantor-path ", at)) != std::string::npos;) {
            const size_t end = cell.find('`', at + 1);
            const std::string command = cell.substr(at + 1, end - at - 1);
            EXPECT_NE(std::find(synopses.begin(), synopses.end(), command), synopses.end())
                << "README.md shows `" << command << "`, which --help does not";
            // Goes on after the closing backquote, so that it is not taken for the opening one of
            // the next command.
            at = end + 1;
        }
    }

    // The README's examples: every vantor-path they run is a command --help lists.
    size_t examples = 0;
    bool in_example = false;
    for (const std::string& line : readme) {
        // A fence line flips the state whether it opens or closes a block, and is not itself
        // searched for commands.
        if (line.rfind("```", 0) == 0) {
            in_example = !in_example;
            continue;
        }
        const std::string program = "vantor-path ";
        for (size_t at = 0; in_example && (at = line.find(program, at)) != std::string::npos;) {
            at += program.size();
            // Takes the word after the program's name: "vantor-path info a.bin" gives "vantor-path
            // info". When that word ends the line, find gives npos and substr stops at the end of
            // the string.
            const std::string command = program + line.substr(at, line.find(' ', at) - at);
            EXPECT_TRUE(std::any_of(synopses.begin(), synopses.end(),
                                    [&](const std::string& synopsis) {
                                        // The added space makes the whole word match, so a
                                        // shortened name such as "vantor-path or" is not accepted
                                        // as the start of "vantor-path orbit".
                                        return synopsis.rfind(command + " ", 0) == 0;
                                    }))
                << "README.md runs " << command << ", which --help does not list";
            ++examples;
        }
    }
    // If the README could not be read, or its fences were written differently, the loop would
    // check nothing and pass; at least one command must have been found.
    EXPECT_GT(examples, 0u);
}

}  // namespace
