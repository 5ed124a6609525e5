// Meshes that are not vertex-coloured triangles, through the real programs' PNGs: a surface
// without colours is lit, face colours are flat, point clouds and edges show, concave
// polygons cover exactly their inside, --up keeps an axis vertical, and a georeferenced
// mesh renders like the same mesh at the origin.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "path_support.h"
#include "ply_builders.h"
#include "support.h"

namespace {

using table_rows::operator<<;

// ----- Meshes -------------------------------------------------------------------

struct Vertex {
    double x, y, z;
    double nx = 0, ny = 0, nz = 0;
};

// An ASCII PLY of double positions (with float normals when asked), polygons, and face
// colours when given one per polygon.
// With `vertex_colors`, vertex i has colour i modulo their number (one: all alike).
std::string mesh_ply(const std::vector<Vertex>& v, const std::vector<std::vector<int>>& faces,
                     bool normals = false, const std::vector<Color3ub>& face_colors = {},
                     const std::vector<Color3ub>& vertex_colors = {}) {
    std::string s = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(v.size()) +
                    "\nproperty double x\nproperty double y\nproperty double z\n";
    if (normals) s += "property float nx\nproperty float ny\nproperty float nz\n";
    if (!vertex_colors.empty())
        s += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    s += "element face " + std::to_string(faces.size()) +
         "\nproperty list uchar int vertex_indices\n";
    if (!face_colors.empty())
        s += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    s += "end_header\n";
    char line[160];
    for (size_t i = 0; i < v.size(); ++i) {
        const Vertex& p = v[i];
        snprintf(line, sizeof line, "%.17g %.17g %.17g", p.x, p.y, p.z);
        s += line;
        if (normals) {
            snprintf(line, sizeof line, " %.6f %.6f %.6f", p.nx, p.ny, p.nz);
            s += line;
        }
        if (!vertex_colors.empty()) {
            const Color3ub& c = vertex_colors[i % vertex_colors.size()];
            snprintf(line, sizeof line, " %d %d %d", c.r, c.g, c.b);
            s += line;
        }
        s += "\n";
    }
    for (size_t i = 0; i < faces.size(); ++i) {
        s += std::to_string(faces[i].size());
        for (int k : faces[i]) s += " " + std::to_string(k);
        if (!face_colors.empty())
            s += " " + std::to_string(face_colors[i].r) + " " + std::to_string(face_colors[i].g) +
                 " " + std::to_string(face_colors[i].b);
        s += "\n";
    }
    return s;
}

// A surface of revolution sampled on a rows x columns grid: `at` gives the point and
// its normal for u, v in [0, 1] (v round the axis); quads between neighbours.
std::string grid_ply(int rows, int columns, const std::function<Vertex(double, double)>& at,
                     bool normals, const std::vector<Color3ub>& vertex_colors = {}) {
    std::vector<Vertex> v;
    std::vector<std::vector<int>> faces;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j < columns; ++j)
            v.push_back(at(static_cast<double>(i) / rows, static_cast<double>(j) / columns));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const int a = i * columns + j, b = i * columns + (j + 1) % columns;
            faces.push_back({a, b, b + columns, a + columns});
        }
    return mesh_ply(v, faces, normals, {}, vertex_colors);
}

// What a sphere's file says of its normals: nothing, the true ones, or 0 0 0 (as some
// exporters write).
enum SphereNormals { NO_NORMALS, TRUE_NORMALS, ZERO_NORMALS };

// A sphere of 25 x 48 vertices about the origin, of radius 1 unless asked.
std::string sphere_ply(SphereNormals normals, const std::vector<Color3ub>& vertex_colors = {},
                       double radius = 1) {
    return grid_ply(
        24, 48,
        [=](double u, double v) {
            const double t = M_PI * u, p = 2 * M_PI * v;
            const double x = std::sin(t) * std::cos(p), y = std::cos(t),
                         z = std::sin(t) * std::sin(p), n = normals == TRUE_NORMALS;
            return Vertex{radius * x, radius * y, radius * z, n * x, n * y, n * z};
        },
        normals != NO_NORMALS, vertex_colors);
}
std::string sphere_ply(bool normals, const std::vector<Color3ub>& vertex_colors = {}) {
    return sphere_ply(normals ? TRUE_NORMALS : NO_NORMALS, vertex_colors);
}

// A cube from -1 to 1 over eight shared corners, without normals, grey or in the
// vertex colours given.
std::string shared_cube_ply(const std::vector<Color3ub>& vertex_colors = {}) {
    std::vector<Vertex> v;
    for (int k = 0; k < 8; ++k) v.push_back({k & 1 ? 1. : -1., k & 2 ? 1. : -1., k & 4 ? 1. : -1.});
    return mesh_ply(v,
                    {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}},
                    false, {}, vertex_colors);
}

// A torus of radii 1 and 0.35 about the z axis, scaled by `s` and moved by (dx, dy, dz).
std::string torus_ply(double dx, double dy, double dz, double s = 1) {
    return grid_ply(
        24, 48,
        [=](double u, double v) {
            const double a = 2 * M_PI * u, b = 2 * M_PI * v, r = 1 + 0.35 * std::cos(a);
            return Vertex{dx + s * r * std::cos(b), dy + s * r * std::sin(b),
                          dz + s * 0.35 * std::sin(a)};
        },
        false);
}

// 200 points spread at random over a sphere of radius `s` about (dx, dy, dz), in
// double; one point at the centre when `s` is 0.
std::string sphere_cloud_ply(double dx, double dy, double dz, double s) {
    std::vector<Vertex> v;
    unsigned seed = 777;
    auto uniform = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xffff) / 65535.0;
    };
    for (int i = 0; i < (s == 0 ? 1 : 200); ++i) {
        const double z = 2 * uniform() - 1, t = 2 * M_PI * uniform(), r = std::sqrt(1 - z * z);
        v.push_back({dx + s * r * std::cos(t), dy + s * r * std::sin(t), dz + s * z});
    }
    return mesh_ply(v, {});
}

// A box from -h to h on each axis, its six faces in these colours: -x, +x, -y, +y, -z, +z.
const Color3ub kBoxColors[6] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
std::string box_ply(double hx, double hy, double hz) {
    std::vector<Vertex> v;
    for (int k = 0; k < 8; ++k) v.push_back({k & 1 ? hx : -hx, k & 2 ? hy : -hy, k & 4 ? hz : -hz});
    // Corners of each face, counter-clockwise seen from outside.
    const std::vector<std::vector<int>> faces = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                                 {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    return mesh_ply(v, faces, false, {std::begin(kBoxColors), std::end(kBoxColors)});
}

// n points spread at random over the unit sphere, without faces; binary when asked;
// with normals pointing out (normals 1) or in (-1) when asked.
std::string cloud_ply(size_t n, bool binary, int normals = 0) {
    std::string s = "ply\n" + (binary ? binary_format(false) : "format ascii 1.0\n") +
                    "element vertex " + std::to_string(n) +
                    "\nproperty float x\nproperty float y\nproperty float z\n" +
                    (normals ? "property float nx\nproperty float ny\nproperty float nz\n" : "") +
                    "end_header\n";
    unsigned seed = 12345;
    auto uniform = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xffff) / 65535.0;
    };
    char line[96];
    for (size_t i = 0; i < n; ++i) {
        const double z = 2 * uniform() - 1, t = 2 * M_PI * uniform(), r = std::sqrt(1 - z * z);
        const float p[3] = {static_cast<float>(r * std::cos(t)),
                            static_cast<float>(r * std::sin(t)), static_cast<float>(z)};
        const float nrm[3] = {normals * p[0], normals * p[1], normals * p[2]};
        if (binary) {
            s.append(reinterpret_cast<const char*>(p), sizeof p);
            if (normals) s.append(reinterpret_cast<const char*>(nrm), sizeof nrm);
        } else {
            snprintf(line, sizeof line, "%.6f %.6f %.6f", p[0], p[1], p[2]);
            s += line;
            if (normals) {
                snprintf(line, sizeof line, " %.6f %.6f %.6f", nrm[0], nrm[1], nrm[2]);
                s += line;
            }
            s += "\n";
        }
    }
    return s;
}

// ----- Running the programs -------------------------------------------------------

// Frames as vantor renders them from a playback file, in a fresh directory.
// `env`: variables set for the viewer alone, as NAME=VALUE.
std::vector<cv::Mat> play(const std::string& mesh, const std::string& playback,
                          const std::vector<std::string>& env = {}) {
    const std::string dir = make_temp_dir();
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {VANTOR_BIN, mesh, playback});
    ProcessResult r = run_process(argv, dir, 180);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<cv::Mat> frames;
    for (const std::string& name : listing(dir)) {
        frames.push_back(cv::imread(dir + "/" + name, cv::IMREAD_COLOR));
        EXPECT_FALSE(frames.back().empty()) << name;
    }
    return frames;
}

// Frames of an orbit of `text` written to a file, with vantor-path orbit's options.
std::vector<cv::Mat> orbit_frames(const std::string& text, const std::vector<std::string>& options,
                                  const std::vector<std::string>& env = {}) {
    const std::string dir = make_temp_dir();
    EXPECT_TRUE(write_file(dir + "/mesh.ply", text));
    std::vector<std::string> args = {"orbit", dir + "/mesh.ply", "-o", dir + "/orbit.bin"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return play(dir + "/mesh.ply", dir + "/orbit.bin", env);
}

// ----- Reading frames -------------------------------------------------------------

cv::Vec3b at(const cv::Mat& frame, int x, int y) {
    return frame.at<cv::Vec3b>(y, x);
}
bool lit(const cv::Vec3b& p) {
    return p[0] || p[1] || p[2];
}

// The grey levels of a frame's drawn pixels, and where the first drawn pixel that is not
// grey lies ("" when every one is grey).
struct GreyLevels {
    std::set<int> levels;
    std::string not_grey;
};
GreyLevels grey_levels(const cv::Mat& frame) {
    GreyLevels g;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            const cv::Vec3b p = at(frame, x, y);
            if (!lit(p)) continue;
            if (!(p[0] == p[1] && p[1] == p[2]) && g.not_grey.empty())
                g.not_grey = std::to_string(x) + "," + std::to_string(y);
            g.levels.insert(p[0]);
        }
    return g;
}

// The smallest rectangle holding every pixel that is not black.
cv::Rect drawn_box(const cv::Mat& frame) {
    int x0 = frame.cols, y0 = frame.rows, x1 = -1, y1 = -1;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            if (lit(at(frame, x, y))) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return x1 < 0 ? cv::Rect() : cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

int drawn_pixels(const cv::Mat& frame) {
    int n = 0;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) n += lit(at(frame, x, y));
    return n;
}

// ----- A surface without colours is lit ------------------------------------------

struct SphereCase {
    std::string name;
    SphereNormals normals;
    double radius;
};
class LitSphere : public testing::TestWithParam<SphereCase> {};

TEST_P(LitSphere, IsBrightestFacingTheEyeAndDarkerTowardsItsRimInEveryFrame) {
    const std::vector<cv::Mat> frames = orbit_frames(
        sphere_ply(GetParam().normals, {}, GetParam().radius), {"-n", "6", "--elevation", "35"});
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const cv::Mat& f = frames[i];
        const cv::Rect box = drawn_box(f);
        ASSERT_GT(box.width, 300) << "frame " << i;
        const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        const double radius = box.width / 2.0;
        const GreyLevels greys = grey_levels(f);
        EXPECT_EQ(greys.not_grey, "") << "a pixel not grey, frame " << i;
        EXPECT_GE(greys.levels.size(), 40u) << "frame " << i;
        // The centre, against points at 0.9 of the radius in eight directions.
        const int centre = at(f, cx, cy)[0];
        EXPECT_GE(centre, 180) << "frame " << i;
        for (int k = 0; k < 8; ++k) {
            const int x = cx + static_cast<int>(0.9 * radius * std::cos(k * M_PI / 4));
            const int y = cy + static_cast<int>(0.9 * radius * std::sin(k * M_PI / 4));
            const int rim = at(f, x, y)[0];
            EXPECT_GT(rim, 30) << "the far side is lost, frame " << i;
            EXPECT_LT(rim, centre - 50) << "frame " << i << " direction " << k;
        }
    }
}

// At the Earth's radius in metres and at a micrometre OpenGL's own normalisation of the
// view-scaled normals would overflow and underflow; normals of 0 0 0 give no light.
const SphereCase kSphereCases[] = {
    {"with_the_files_normals", TRUE_NORMALS, 1},
    {"with_normals_from_the_faces", NO_NORMALS, 1},
    {"of_the_earths_radius_in_metres", NO_NORMALS, 6.371e6},
    {"of_the_earths_radius_with_the_files_normals", TRUE_NORMALS, 6.371e6},
    {"of_a_micrometre", NO_NORMALS, 1e-6},
    {"of_a_micrometre_with_the_files_normals", TRUE_NORMALS, 1e-6},
    {"whose_file_gives_zero_normals", ZERO_NORMALS, 1},
};
INSTANTIATE_TEST_SUITE_P(Shapes, LitSphere, testing::ValuesIn(kSphereCases), CaseName());

// Normals without a direction are counted in one line, however many frames are drawn,
// and a point cloud with no normal to go by is drawn unlit, its grey shaded by depth.
TEST(Shapes, NormalsWithoutADirectionAreReplacedAndCountedOnce) {
    const std::string dir = make_temp_dir();
    std::string mesh = sphere_ply(TRUE_NORMALS);
    // Two normals broken: one zero, one not finite.
    const std::string first = "0 1 0 0.000000 1.000000 0.000000\n";
    ASSERT_NE(mesh.find(first), std::string::npos);
    mesh.replace(mesh.find(first), first.size(), "0 1 0 0 0 0\n");
    mesh.replace(mesh.find(first), first.size(), "0 1 0 nan 0 1\n");
    ASSERT_TRUE(write_file(dir + "/sphere.ply", mesh));
    ASSERT_EQ(run_path_tool({"orbit", dir + "/sphere.ply", "-o", dir + "/o.bin", "-n", "3"}).status,
              0);
    ProcessResult r = run_process({VANTOR_BIN, dir + "/sphere.ply", dir + "/o.bin"}, dir, 180);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir +
                         "/sphere.ply: 2 normals of the file are zero or not finite: the faces' "
                         "normals are drawn in their place\n");

    std::string cloud = cloud_ply(300, false, 1);
    for (size_t at = cloud.find("end_header\n") + 11; at < cloud.size();
         at = cloud.find('\n', at) + 1) {
        // x y z, then the normal made 0 0 0.
        size_t spaces = 0, cut = at;
        while (spaces < 3) spaces += cloud[cut++] == ' ';
        cloud.replace(cut, cloud.find('\n', at) - cut, "0 0 0");
    }
    ASSERT_TRUE(write_file(dir + "/cloud.ply", cloud));
    ASSERT_EQ(run_path_tool({"orbit", dir + "/cloud.ply", "-o", dir + "/c.bin", "-n", "1"}).status,
              0);
    const std::string frames = make_temp_dir();
    r = run_process({VANTOR_BIN, dir + "/cloud.ply", dir + "/c.bin"}, frames, 180);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir +
                         "/cloud.ply: 300 normals of the file are zero or not finite: the "
                         "points are drawn unlit\n");
    const cv::Mat f = cv::imread(frames + "/" + listing(frames).at(0), cv::IMREAD_COLOR);
    ASSERT_FALSE(f.empty());
    // Grey, shaded by depth: the plain grey at the nearest points, darker behind.
    const GreyLevels greys = grey_levels(f);
    EXPECT_EQ(greys.not_grey, "") << "a pixel not grey";
    ASSERT_GE(greys.levels.size(), 40u);
    EXPECT_LE(*greys.levels.rbegin(), 200);
}

// ----- Sharp edges and shaded colours ------------------------------------------------

// How many of a frame's drawn pixels have each value of channel `c` (0 blue, 2 red).
std::vector<int> level_counts(const cv::Mat& f, int c = 0) {
    std::vector<int> counts(256, 0);
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x)
            if (lit(at(f, x, y))) ++counts[at(f, x, y)[c]];
    return counts;
}

// The levels that at least `least` pixels have.
std::vector<int> common_levels(const std::vector<int>& counts, int least) {
    std::vector<int> levels;
    for (int v = 0; v < 256; ++v)
        if (counts[v] >= least) levels.push_back(v);
    return levels;
}

// The share of the drawn pixels that the `n` most common levels hold.
double share_of_most_common(std::vector<int> counts, size_t n) {
    const double all = std::accumulate(counts.begin(), counts.end(), 0.0);
    std::sort(counts.rbegin(), counts.rend());
    return std::accumulate(counts.begin(), counts.begin() + n, 0.0) / all;
}

// Seen from 30 degrees round and 50 above, the cube's three faces in sight face the eye
// at three different angles.
const std::vector<std::string> kCubeView = {"-n", "12", "--elevation", "50"};

struct CreaseCase {
    std::string name;
    std::vector<std::string> env;
    bool flat_faces;
};
class SharedCornerCube : public testing::TestWithParam<CreaseCase> {};

TEST_P(SharedCornerCube, ShowsThreeFlatShadesUnlessTheCreaseIsFullySmooth) {
    const CreaseCase& c = GetParam();
    const std::vector<cv::Mat> frames = orbit_frames(shared_cube_ply(), kCubeView, c.env);
    ASSERT_EQ(frames.size(), 12u);
    const std::vector<int> counts = level_counts(frames[1]);
    ASSERT_GT(drawn_pixels(frames[1]), 20000);
    const std::vector<int> faces = common_levels(counts, 3000);
    if (c.flat_faces) {
        // Three shades, well apart, and next to nothing else (the edges' pixels).
        ASSERT_EQ(faces.size(), 3u) << testing::PrintToString(faces);
        EXPECT_GE(faces[1] - faces[0], 10);
        EXPECT_GE(faces[2] - faces[1], 10);
        EXPECT_GT(share_of_most_common(counts, 3), 0.97);
    } else {
        // The old pillow: normals averaged over the edges, shades running over each face.
        EXPECT_LT(share_of_most_common(counts, 3), 0.3);
        EXPECT_GE(common_levels(counts, 20).size(), 30u);
    }
}

const CreaseCase kCreaseCases[] = {{"by_default", {}, true},
                                   {"crease_0_flat", {"VANTOR_CREASE=0"}, true},
                                   {"crease_89", {"VANTOR_CREASE=89"}, true},
                                   {"crease_91_smooth_over_right_angles", {"VANTOR_CREASE=91"}, false},
                                   {"crease_180_smooth", {"VANTOR_CREASE=180"}, false}};
INSTANTIATE_TEST_SUITE_P(Shapes, SharedCornerCube, testing::ValuesIn(kCreaseCases), CaseName());

// A sphere's facets are a few degrees apart: the default crease draws it exactly as fully
// smooth normals do, and a crease of 0 draws each facet flat.
TEST(Shapes, ASphereStaysSmoothAndACreaseOf0DrawsItFlat) {
    const std::vector<std::string> view = {"-n", "2", "--elevation", "35"};
    const std::vector<cv::Mat> plain = orbit_frames(sphere_ply(false), view);
    const std::vector<cv::Mat> smooth = orbit_frames(sphere_ply(false), view, {"VANTOR_CREASE=180"});
    const std::vector<cv::Mat> flat = orbit_frames(sphere_ply(false), view, {"VANTOR_CREASE=0"});
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(smooth.size(), 2u);
    ASSERT_EQ(flat.size(), 2u);
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(cv::norm(plain[i], smooth[i], cv::NORM_INF), 0) << "frame " << i;
        // Neighbouring pixels of one level: a few in a smooth gradient, most on flat facets.
        auto same_neighbours = [](const cv::Mat& f) {
            int same = 0, pairs = 0;
            for (int y = 0; y < f.rows; ++y)
                for (int x = 0; x + 1 < f.cols; ++x)
                    if (lit(at(f, x, y)) && lit(at(f, x + 1, y))) {
                        ++pairs;
                        same += at(f, x, y) == at(f, x + 1, y);
                    }
            return static_cast<double>(same) / pairs;
        };
        const double smooth_same = same_neighbours(smooth[i]), flat_same = same_neighbours(flat[i]);
        EXPECT_GT(flat_same, smooth_same + 0.2) << smooth_same << " " << flat_same;
    }
}

// A mesh of one colour, with or without normals, is lit in that colour: many levels of
// its hue, each pixel a multiple of it.
struct UniformCase {
    std::string name;
    bool normals;
    Color3ub colour;
    Color3ub other;  // every second vertex's: the same, or a level off
};
class UniformColour : public testing::TestWithParam<UniformCase> {};

TEST_P(UniformColour, IsShadedInItsHue) {
    const UniformCase& c = GetParam();
    const std::vector<cv::Mat> frames =
        orbit_frames(sphere_ply(c.normals, {c.colour, c.other}), {"-n", "1", "--elevation", "35"});
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<int> reds = level_counts(frames[0], 2);
    EXPECT_GE(common_levels(reds, 1).size(), 40u);
    for (int y = 0; y < frames[0].rows; ++y)
        for (int x = 0; x < frames[0].cols; ++x) {
            const cv::Vec3b p = at(frames[0], x, y);
            if (!lit(p)) continue;
            // Green and blue stay in proportion to red, to within rounding.
            ASSERT_NEAR(p[1] * c.colour.r, p[2] * c.colour.g, 2 * c.colour.r) << x << "," << y << " " << p;
            ASSERT_NEAR(p[0] * c.colour.r, p[2] * c.colour.b, 2 * c.colour.r) << x << "," << y;
        }
}

const UniformCase kUniformCases[] = {
    {"without_normals", false, {220, 110, 40}, {220, 110, 40}},
    {"with_normals", true, {220, 110, 40}, {220, 110, 40}},
    {"within_a_level", false, {200, 200, 100}, {201, 199, 100}}};
INSTANTIATE_TEST_SUITE_P(Shapes, UniformColour, testing::ValuesIn(kUniformCases), CaseName());

// A mesh of many colours keeps them unlit unless VANTOR_SHADE_COLOURS asks; then its
// faces show the light.
TEST(Shapes, ManyColoursAreLitOnlyWhenAsked) {
    const std::vector<Color3ub> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const std::string cube = shared_cube_ply(colours);
    const std::vector<cv::Mat> plain = orbit_frames(cube, kCubeView);
    const std::vector<cv::Mat> off = orbit_frames(cube, kCubeView, {"VANTOR_SHADE_COLOURS=off"});
    const std::vector<cv::Mat> on = orbit_frames(cube, kCubeView, {"VANTOR_SHADE_COLOURS=on"});
    ASSERT_EQ(plain.size(), 12u);
    ASSERT_EQ(on.size(), 12u);
    ASSERT_EQ(off.size(), 12u);
    EXPECT_EQ(cv::norm(plain[1], off[1], cv::NORM_INF), 0);
    // The white corner (vertex 3, +x +y -z... and 7) is full white unlit; lit, nothing is,
    // since no face looks straight at the eye.
    double most_plain = 0, most_lit = 0;
    cv::minMaxLoc(plain[1].reshape(1), nullptr, &most_plain);
    cv::minMaxLoc(on[1].reshape(1), nullptr, &most_lit);
    EXPECT_EQ(most_plain, 255);
    EXPECT_LT(most_lit, 240);
    EXPECT_GT(cv::norm(plain[1], on[1], cv::NORM_L1), 1e5);
}

TEST(Shapes, ACreaseOrShadingThatIsNoValueIsRefused) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/mesh.ply", shared_cube_ply()));
    ASSERT_EQ(run_path_tool({"orbit", dir + "/mesh.ply", "-o", dir + "/orbit.bin", "-n", "1"}).status, 0);
    for (const std::string env :
         {"VANTOR_CREASE=181", "VANTOR_CREASE=-1", "VANTOR_CREASE=abc", "VANTOR_CREASE=1e2",
          "VANTOR_SHADE_COLOURS=yes"}) {
        const ProcessResult r = run_process({"/usr/bin/env", env, VANTOR_BIN, dir + "/mesh.ply",
                                             dir + "/orbit.bin"}, dir, 60);
        EXPECT_EQ(r.status, 1) << env;
        EXPECT_NE(r.err.find("Error: " + env.substr(0, env.find('='))), std::string::npos)
            << env << ": " << r.err;
    }
}

// vantor-path's --crease and --shade-colours reach the viewers as the variables do, and
// are checked before any viewer starts.
TEST(Shapes, StillsTakeTheCreaseAndTheShadingAsOptions) {
    const std::string dir = make_temp_dir();
    const std::vector<Color3ub> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ASSERT_TRUE(write_file(dir + "/grey.ply", shared_cube_ply()));
    ASSERT_TRUE(write_file(dir + "/colours.ply", shared_cube_ply(colours)));
    struct Run {
        std::string mesh;
        std::vector<std::string> options, env;
    };
    for (const Run& run : {Run{"grey.ply", {"--crease", "180"}, {"VANTOR_CREASE=180"}},
                           Run{"colours.ply", {"--shade-colours"}, {"VANTOR_SHADE_COLOURS=on"}}}) {
        const std::string mesh = dir + "/" + run.mesh;
        std::vector<std::string> still = {"still", mesh, "-o", dir + "/still.png", "--azimuth",
                                          "30", "--elevation", "50", "--antialias", "off"};
        ASSERT_EQ(run_path_tool(still).status, 0);
        const cv::Mat plain = cv::imread(dir + "/still.png");
        still.insert(still.end(), run.options.begin(), run.options.end());
        const ProcessResult r = run_path_tool(still);
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat asked = cv::imread(dir + "/still.png");
        ASSERT_EQ(run_path_tool({"orbit", mesh, "-o", dir + "/orbit.bin", "-n", "12", "--elevation",
                                 "50"})
                      .status,
                  0);
        const std::vector<cv::Mat> played = play(mesh, dir + "/orbit.bin", run.env);
        ASSERT_EQ(played.size(), 12u);
        EXPECT_EQ(cv::norm(asked, played[1], cv::NORM_INF), 0) << run.mesh;
        EXPECT_GT(cv::norm(asked, plain, cv::NORM_L1), 1e5) << run.mesh;
    }
    const ProcessResult refused =
        run_path_tool({"still", dir + "/grey.ply", "-o", dir + "/refused.png", "--crease", "200"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: --crease is '200': expected degrees from 0 (flat) to 180 (smooth), such as 40\n");
}

// ----- Face colours ------------------------------------------------------------------

TEST(Shapes, FaceColoursAreDrawnFlat) {
    const std::vector<cv::Mat> frames = orbit_frames(box_ply(1, 1, 1), {"-n", "8"});
    ASSERT_EQ(frames.size(), 8u);
    std::set<int> seen_faces;
    for (size_t i = 0; i < frames.size(); ++i) {
        int pixels[6] = {};
        for (int y = 0; y < frames[i].rows; ++y)
            for (int x = 0; x < frames[i].cols; ++x) {
                const cv::Vec3b p = at(frames[i], x, y);
                if (!lit(p)) continue;
                int face = -1;
                for (int k = 0; k < 6; ++k)
                    if (p == cv::Vec3b(kBoxColors[k].b, kBoxColors[k].g, kBoxColors[k].r)) face = k;
                ASSERT_GE(face, 0)
                    << "a colour of no face at " << x << "," << y << " of frame " << i;
                ++pixels[face];
            }
        // A face is seen when it shows more than the pixels of an edge it shares.
        int in_frame = 0;
        for (int k = 0; k < 6; ++k)
            if (pixels[k] > 1000) {
                ++in_frame;
                seen_faces.insert(k);
            }
        EXPECT_GE(in_frame, 2) << "frame " << i;
    }
    // Seen from 20 degrees above, every face but the bottom one.
    EXPECT_EQ(seen_faces, (std::set<int>{0, 1, 3, 4, 5}));
}

// ----- Point clouds and lines --------------------------------------------------------

struct CloudCase {
    std::string name;
    size_t points;
    bool binary;
    double covered;  // the share of the silhouette's inside drawn, at least
};
class PointCloud : public testing::TestWithParam<CloudCase> {};

TEST_P(PointCloud, CoversMostOfItsSilhouette) {
    const CloudCase& c = GetParam();
    const std::vector<cv::Mat> frames = orbit_frames(cloud_ply(c.points, c.binary), {"-n", "2"});
    ASSERT_EQ(frames.size(), 2u);
    for (const cv::Mat& f : frames) {
        const cv::Rect box = drawn_box(f);
        ASSERT_GT(box.width, 300);
        const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        const double r = 0.85 * box.width / 2;
        int inside = 0, covered = 0;
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
                    ++inside;
                    covered += lit(at(f, x, y));
                }
        EXPECT_GT(covered, c.covered * inside) << covered << " of " << inside;
    }
}

// A few hundred points' discs are as wide as the room round the fitted view allows, and
// leave more gaps than a dense cloud's.
const CloudCase kCloudCases[] = {{"a_few_hundred_points", 300, false, 0.8},
                                 {"a_few_hundred_thousand_points", 300000, true, 0.85}};
INSTANTIATE_TEST_SUITE_P(Shapes, PointCloud, testing::ValuesIn(kCloudCases), CaseName());

TEST(Shapes, APointCloudIsLitFromItsNormalsWhicheverWayTheyPoint) {
    for (int normals : {1, -1}) {
        const std::vector<cv::Mat> frames =
            orbit_frames(cloud_ply(20000, true, normals), {"-n", "1"});
        ASSERT_EQ(frames.size(), 1u);
        const cv::Rect box = drawn_box(frames[0]);
        const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        // Brightest where the sphere faces the eye, darker at its rim, grey throughout.
        int centre = 0, rim = 0;
        for (int d = -3; d <= 3; ++d) {
            centre = std::max(centre, static_cast<int>(at(frames[0], cx + d, cy)[0]));
            rim =
                std::max(rim, static_cast<int>(at(frames[0], box.x + 2 + std::abs(d), cy + d)[0]));
        }
        EXPECT_GE(centre, 180) << "normals " << normals;
        EXPECT_LT(rim, centre - 50) << "normals " << normals;
    }
}

// A cloud shaded so that its relief shows, in a window and offscreen: lit from its normals,
// or without normals by its depth; grey throughout, in many levels, brightest where the
// sphere comes nearest the eye and darker towards its rim.
struct ShadedCloudCase {
    std::string name;
    int normals;  // as cloud_ply takes them
    std::vector<std::string> env;
};
class ShadedCloud : public testing::TestWithParam<ShadedCloudCase> {};

TEST_P(ShadedCloud, ShowsItsReliefInManyGreys) {
    const ShadedCloudCase& c = GetParam();
    const std::vector<cv::Mat> frames =
        orbit_frames(cloud_ply(20000, true, c.normals), {"-n", "2"}, c.env);
    ASSERT_EQ(frames.size(), 2u);
    for (const cv::Mat& f : frames) {
        const GreyLevels greys = grey_levels(f);
        ASSERT_EQ(greys.not_grey, "") << "a pixel not grey";
        EXPECT_GE(greys.levels.size(), 40u);
        const cv::Rect box = drawn_box(f);
        ASSERT_GT(box.width, 300);
        const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        // The brightest of a few pixels, so that a gap between points does not count.
        auto near = [&](double dx, double dy) {
            int most = 0;
            for (int d = -3; d <= 3; ++d)
                most = std::max<int>(most, at(f, cx + static_cast<int>(dx) + d,
                                              cy + static_cast<int>(dy))[0]);
            return most;
        };
        const int centre = near(0, 0);
        EXPECT_GE(centre, 180);
        for (int k = 0; k < 8; ++k) {
            const double r = 0.9 * box.width / 2;
            EXPECT_LT(near(r * std::cos(k * M_PI / 4), r * std::sin(k * M_PI / 4)), centre - 20)
                << "direction " << k;
        }
    }
}

const ShadedCloudCase kShadedCloudCases[] = {
    {"by_depth_in_a_window", 0, {}},
    {"by_depth_offscreen", 0, {"DISPLAY="}},
    {"lit_in_a_window", 1, {}},
    {"lit_offscreen_from_normals_pointing_in", -1, {"DISPLAY="}},
};
INSTANTIATE_TEST_SUITE_P(Shapes, ShadedCloud, testing::ValuesIn(kShadedCloudCases), CaseName());

// A flat cloud turning through edge-on, orbited about its plane's vertical axis: a 30 x 30
// grid in z = 0, and one point apart, well above its top corner, whose disc is measured. Its
// points keep their size from frame to frame however thin the grid looks, and every drawn
// pixel lies within the points' projected box grown by a point's radius, inside the frame.
struct TurningCloudCase {
    std::string name;
    std::vector<std::string> orbit, env;
};
class TurningCloud : public testing::TestWithParam<TurningCloudCase> {};

TEST_P(TurningCloud, KeepsItsPointSizeAndStaysInItsBox) {
    const TurningCloudCase& c = GetParam();
    std::vector<std::array<double, 3>> points;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) points.push_back({i / 14.5 - 1, j / 14.5 - 1, 0});
    const std::array<double, 3> marker = {1.3, 2, 0.3};
    points.push_back(marker);
    std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(points.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    for (const auto& p : points)
        ply += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/flat.ply", ply));
    std::vector<std::string> args = {"orbit", dir + "/flat.ply", "-o", dir + "/orbit.bin",
                                     "-n", "36", "--elevation", "0"};
    args.insert(args.end(), c.orbit.begin(), c.orbit.end());
    ASSERT_EQ(run_path_tool(args).status, 0);
    const std::vector<Matrix> records = records_of(read_file(dir + "/orbit.bin"));
    const std::vector<cv::Mat> frames = play(dir + "/flat.ply", dir + "/orbit.bin", c.env);
    ASSERT_EQ(frames.size(), 36u);
    ASSERT_EQ(records.size(), 37u);

    // Where a model point lands in a frame, in pixels from the top left corner.
    auto project = [](const Matrix& P, const Matrix& M, const std::array<double, 3>& p) {
        double eye[4], clip[4];
        for (int r = 0; r < 4; ++r)
            eye[r] = M[r] * p[0] + M[4 + r] * p[1] + M[8 + r] * p[2] + M[12 + r];
        for (int r = 0; r < 4; ++r)
            clip[r] = P[r] * eye[0] + P[4 + r] * eye[1] + P[8 + r] * eye[2] + P[12 + r] * eye[3];
        return std::array<double, 2>{(clip[0] / clip[3] + 1) * 320, (1 - clip[1] / clip[3]) * 240};
    };
    int previous = 0;
    double thinnest = HUGE_VAL, widest = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const cv::Mat& f = frames[k];
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL, grid_x0 = HUGE_VAL,
               grid_x1 = -HUGE_VAL;
        for (const auto& p : points) {
            const auto q = project(records[0], records[k + 1], p);
            x0 = std::min(x0, q[0]), x1 = std::max(x1, q[0]);
            y0 = std::min(y0, q[1]), y1 = std::max(y1, q[1]);
            if (&p != &points.back()) grid_x0 = std::min(grid_x0, q[0]), grid_x1 = std::max(grid_x1, q[0]);
        }
        thinnest = std::min(thinnest, grid_x1 - grid_x0);
        widest = std::max(widest, grid_x1 - grid_x0);
        // The marker's disc along the row through its centre.
        const auto m = project(records[0], records[k + 1], marker);
        const int mx = static_cast<int>(m[0]), my = static_cast<int>(m[1]);
        ASSERT_TRUE(lit(at(f, mx, my))) << "frame " << k;
        int left = mx, right = mx;
        while (left > 0 && lit(at(f, left - 1, my))) --left;
        while (right < f.cols - 1 && lit(at(f, right + 1, my))) ++right;
        const int diameter = right - left + 1;
        EXPECT_GE(diameter, 10) << "frame " << k;
        if (k > 0) {
            EXPECT_LE(std::max(diameter, previous), 1.25 * std::min(diameter, previous))
                << "frames " << k - 1 << " and " << k << ": " << previous << " and " << diameter
                << " pixels";
        }
        previous = diameter;
        // Every drawn pixel's centre within the box grown by the radius and a pixel of rim,
        // and none on the frame's edge.
        const double grow = diameter / 2.0 + 1;
        int outside = 0, on_edge = 0;
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols; ++x) {
                if (!lit(at(f, x, y))) continue;
                outside += x + 0.5 < x0 - grow || x + 0.5 > x1 + grow || y + 0.5 < y0 - grow ||
                           y + 0.5 > y1 + grow;
                on_edge += x == 0 || y == 0 || x == f.cols - 1 || y == f.rows - 1;
            }
        EXPECT_EQ(outside, 0) << "frame " << k;
        EXPECT_EQ(on_edge, 0) << "frame " << k;
    }
    // The orbit does pass through edge-on, or within a few degrees of it.
    EXPECT_LT(thinnest, 0.1 * widest);
}

const TurningCloudCase kTurningCloudCases[] = {
    {"in_a_window", {}, {}},
    {"offscreen", {}, {"DISPLAY="}},
    {"under_a_perspective_projection", {"--perspective", "40"}, {}},
};
INSTANTIATE_TEST_SUITE_P(Shapes, TurningCloud, testing::ValuesIn(kTurningCloudCases), CaseName());

TEST(Shapes, AnEdgeElementIsDrawnAsLines) {
    // The twelve edges of a cube, no faces.
    std::string s =
        "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
        "property float z\nelement edge 12\nproperty int vertex1\nproperty int vertex2\n"
        "end_header\n";
    for (int k = 0; k < 8; ++k)
        s += std::string(k & 1 ? "1" : "-1") + (k & 2 ? " 1" : " -1") + (k & 4 ? " 1\n" : " -1\n");
    for (int a = 0; a < 8; ++a)
        for (int bit : {1, 2, 4})
            if (!(a & bit)) s += std::to_string(a) + " " + std::to_string(a | bit) + "\n";
    const std::vector<cv::Mat> frames = orbit_frames(s, {"-n", "3"});
    ASSERT_EQ(frames.size(), 3u);
    for (const cv::Mat& f : frames) {
        const cv::Rect box = drawn_box(f);
        EXPECT_GT(box.width, 250);
        EXPECT_GT(box.height, 250);
        // Thin lines: a small share of what they span, and grey.
        EXPECT_LT(drawn_pixels(f), box.area() / 10);
        EXPECT_GT(drawn_pixels(f), 1000);
        EXPECT_EQ(at(f, box.x + box.width / 2, box.y + box.height / 2), cv::Vec3b(0, 0, 0));
    }
}

// The twelve edges of a cube, each in the colour of its axis (x red, y green, z blue).
std::string colored_cube_edges_ply() {
    std::string s =
        "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
        "property float z\nelement edge 12\nproperty int vertex1\nproperty int vertex2\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    for (int k = 0; k < 8; ++k)
        s += std::string(k & 1 ? "1" : "-1") + (k & 2 ? " 1" : " -1") + (k & 4 ? " 1\n" : " -1\n");
    for (int a = 0; a < 8; ++a)
        for (int bit : {1, 2, 4})
            if (!(a & bit))
                s += std::to_string(a) + " " + std::to_string(a | bit) +
                     (bit == 1 ? " 255 0 0\n" : bit == 2 ? " 0 255 0\n" : " 0 0 255\n");
    return s;
}

struct EdgeColorCase {
    std::string name;
    std::vector<std::string> env;
    bool antialiased;
};
class EdgeColors : public testing::TestWithParam<EdgeColorCase> {};

TEST_P(EdgeColors, LinesShowTheEdgesColours) {
    const EdgeColorCase& c = GetParam();
    const std::vector<cv::Mat> frames = orbit_frames(colored_cube_edges_ply(), {"-n", "3"}, c.env);
    ASSERT_EQ(frames.size(), 3u);
    for (const cv::Mat& f : frames) {
        // Pixels mostly of each colour (BGR), lit pixels at intermediate levels, and full
        // pixels of any other colour.
        int hue[3] = {0, 0, 0}, partial = 0, other = 0;
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols; ++x) {
                const cv::Vec3b p = at(f, x, y);
                if (!lit(p)) continue;
                const int top = std::max({p[0], p[1], p[2]});
                if (top < 250) ++partial;
                for (int ch = 0; ch < 3; ++ch)
                    if (p[ch] > 3 * p[(ch + 1) % 3] && p[ch] > 3 * p[(ch + 2) % 3]) ++hue[ch];
                const bool pure = top == 255 && p[0] + p[1] + p[2] == 255;
                if (!pure && top >= 250) ++other;
            }
        // Four edges of each colour, a pixel or more wide along their length.
        for (int ch = 0; ch < 3; ++ch) EXPECT_GT(hue[ch], 100) << c.name << " channel " << ch;
        if (c.antialiased) {
            EXPECT_GT(partial, 100) << c.name;
        } else {
            EXPECT_EQ(partial, 0) << c.name;
            EXPECT_EQ(other, 0) << c.name;
        }
    }
}

const EdgeColorCase kEdgeColorCases[] = {
    {"window", {}, false},
    {"offscreen", {"DISPLAY="}, false},
    {"window_antialiased", {"VANTOR_ANTIALIAS=4"}, true},
    {"offscreen_antialiased", {"DISPLAY=", "VANTOR_ANTIALIAS=4"}, true},
};
INSTANTIATE_TEST_SUITE_P(Shapes, EdgeColors, testing::ValuesIn(kEdgeColorCases), CaseName());

// ----- Concave polygons --------------------------------------------------------------

// The viewer's start-up view as a playback file: its projection, and the 0.25 scale.
std::string start_view_playback() {
    Matrix projection = identity();
    projection[0] = 0.75;   // x from -4/3 to 4/3
    projection[10] = -0.1;  // depth from -10 to 10
    Matrix camera = identity();
    camera[0] = camera[5] = camera[10] = 0.25;
    return bytes_of({projection, camera});
}

// The pixel's centre in model coordinates under start_view_playback (y up from the bottom
// row of the frame as stored top row first).
void model_at(int x, int y, double& mx, double& my) {
    mx = ((x + 0.5) / 320 - 1) * 4 * 4 / 3.0;
    my = (1 - (y + 0.5) / 240) * 4;
}

struct PolygonCase {
    std::string name;
    std::vector<std::pair<double, double>> corners;
    // Whether a model point is inside, and its distance from the boundary at least `m`.
    std::function<int(double, double, double)> classify;  // 1 inside, 0 outside, -1 near
};
class ConcavePolygon : public testing::TestWithParam<PolygonCase> {};

TEST_P(ConcavePolygon, CoversExactlyItsInside) {
    const PolygonCase& c = GetParam();
    std::vector<Vertex> v;
    std::vector<int> face;
    for (const auto& [x, y] : c.corners) {
        face.push_back(static_cast<int>(v.size()));
        v.push_back({x, y, 0});
    }
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/polygon.ply", mesh_ply(v, {face})));
    ASSERT_TRUE(write_file(dir + "/view.bin", start_view_playback()));
    const std::vector<cv::Mat> frames = play(dir + "/polygon.ply", dir + "/view.bin");
    ASSERT_EQ(frames.size(), 1u);
    const double margin = 3 * 8.0 / 480;  // three pixels, in model units
    int inside = 0, outside = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            double mx, my;
            model_at(x, y, mx, my);
            const int where = c.classify(mx, my, margin);
            if (where < 0) continue;
            const bool drawn = lit(at(frames[0], x, y));
            if (where == 1) {
                ++inside;
                EXPECT_TRUE(drawn) << "a hole inside at " << mx << "," << my;
            } else {
                ++outside;
                EXPECT_FALSE(drawn) << "drawn outside at " << mx << "," << my;
            }
            if (::testing::Test::HasFailure()) return;
        }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

// An L: the square from -3 to 3 without its top right quarter, starting at a corner
// whose fan would cover that quarter.
int in_l(double x, double y, double m) {
    auto in_box = [&](double x0, double y0, double x1, double y1, double d) {
        return x > x0 + d && x < x1 - d && y > y0 + d && y < y1 - d;
    };
    if (in_box(-3, -3, 3, 3, m) && !in_box(0, 0, 3, 3, -m)) return 1;
    if (!in_box(-3, -3, 3, 3, -m) || in_box(0, 0, 3, 3, m)) return 0;
    return -1;
}

// A ring written as one polygon: 32 corners on a circle of radius 3, the seam, 32 on
// one of radius 1.5 the other way.
std::vector<std::pair<double, double>> ring_corners() {
    std::vector<std::pair<double, double>> c;
    const int n = 32;
    for (int k = 0; k <= n; ++k)
        c.push_back({3 * std::cos(2 * M_PI * k / n), 3 * std::sin(2 * M_PI * k / n)});
    for (int k = n; k >= 0; --k)
        c.push_back({1.5 * std::cos(2 * M_PI * k / n), 1.5 * std::sin(2 * M_PI * k / n)});
    return c;
}
int in_ring(double x, double y, double m) {
    // The polygons' flats lie within 3 (1 - cos(pi / 32)) of the circles.
    const double r = std::hypot(x, y), sag = 3 * (1 - std::cos(M_PI / 32));
    if (r > 1.5 + m && r < 3 - sag - m) return 1;
    if (r < 1.5 - sag - m || r > 3 + m) return 0;
    return -1;
}

const PolygonCase kConcaveCases[] = {
    {"an_l", {{3, 0}, {3, -3}, {-3, -3}, {-3, 3}, {0, 3}, {0, 0}}, in_l},
    {"a_ring_written_as_one_face", ring_corners(), in_ring},
};
INSTANTIATE_TEST_SUITE_P(Shapes, ConcavePolygon, testing::ValuesIn(kConcaveCases), CaseName());

// ----- The up axis --------------------------------------------------------------------

struct UpCase {
    std::string name;
    std::string up;
    double half[3];  // the box's half sides: long along the up axis
    int front;       // the face seen at azimuth 0 (index into kBoxColors)
};
class UpAxis : public testing::TestWithParam<UpCase> {};

TEST_P(UpAxis, StaysVerticalInEveryFrameAndAzimuthZeroSeesTheFront) {
    const UpCase& c = GetParam();
    const std::vector<cv::Mat> frames = orbit_frames(box_ply(c.half[0], c.half[1], c.half[2]),
                                                     {"--up", c.up, "-n", "8", "--elevation", "0"});
    ASSERT_EQ(frames.size(), 8u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const cv::Rect box = drawn_box(frames[i]);
        EXPECT_GT(box.height, 3 * box.width)
            << "frame " << i << " is " << box.width << " wide, " << box.height << " high";
    }
    const Color3ub front = kBoxColors[c.front];
    EXPECT_EQ(at(frames[0], 320, 240), cv::Vec3b(front.b, front.g, front.r));
}

const UpCase kUpCases[] = {
    {"y", "y", {0.2, 1.5, 0.2}, 5}, {"minus_y", "-y", {0.2, 1.5, 0.2}, 4},
    {"z", "z", {0.2, 0.2, 1.5}, 2}, {"minus_z", "-z", {0.2, 0.2, 1.5}, 3},
    {"x", "x", {1.5, 0.2, 0.2}, 5}, {"minus_x", "-x", {1.5, 0.2, 0.2}, 5},
};
INSTANTIATE_TEST_SUITE_P(Shapes, UpAxis, testing::ValuesIn(kUpCases), CaseName());

TEST(Shapes, AZUpMeshTumblesInTheDefaultOrbit) {
    const std::vector<cv::Mat> frames =
        orbit_frames(box_ply(0.2, 0.2, 1.5), {"-n", "4", "--elevation", "0"});
    ASSERT_EQ(frames.size(), 4u);
    const cv::Rect side = drawn_box(frames[1]);
    EXPECT_GT(side.width, 3 * side.height);
}

TEST(Shapes, UpYIsTheDefaultByteForByte) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/m.ply", box_ply(1, 2, 3)));
    ASSERT_EQ(run_path_tool({"orbit", dir + "/m.ply", "-o", dir + "/a.bin", "-n", "7"}).status, 0);
    ASSERT_EQ(run_path_tool({"orbit", dir + "/m.ply", "-o", dir + "/b.bin", "-n", "7", "--up", "y"})
                  .status,
              0);
    EXPECT_EQ(read_file(dir + "/a.bin"), read_file(dir + "/b.bin"));
}

TEST(Shapes, AnUpThatIsNoAxisIsRefused) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/m.ply", box_ply(1, 1, 1)));
    ProcessResult r = run_path_tool({"orbit", dir + "/m.ply", "-o", dir + "/a.bin", "--up", "w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --up needs one of x, y, z, -x, -y, -z, not 'w'\n");
}

// ----- Georeferenced coordinates --------------------------------------------------

TEST(Shapes, AFarTorusRendersLikeTheOneAtTheOrigin) {
    const std::vector<cv::Mat> near = orbit_frames(torus_ply(0, 0, 0), {"-n", "4"});
    const std::vector<cv::Mat> far = orbit_frames(torus_ply(4000000, 5000000, 0), {"-n", "4"});
    ASSERT_EQ(near.size(), 4u);
    ASSERT_EQ(far.size(), 4u);
    for (size_t i = 0; i < near.size(); ++i) {
        EXPECT_GT(drawn_pixels(near[i]), 40000) << "frame " << i;
        ASSERT_EQ(near[i].size(), far[i].size());
        int different = 0;
        for (int y = 0; y < near[i].rows; ++y)
            for (int x = 0; x < near[i].cols; ++x) {
                const cv::Vec3b a = at(near[i], x, y), b = at(far[i], x, y);
                for (int c = 0; c < 3; ++c) different += std::abs(a[c] - b[c]) > 24;
            }
        EXPECT_LT(different, 200) << "frame " << i;
    }
}

// Far and huge meshes, within float's range and past it, against the same mesh at the
// origin at its usual size: the frames alike, a single point's pixel included.
struct FarCase {
    std::string name;
    std::string far, near;
};
class FarMesh : public testing::TestWithParam<FarCase> {};

TEST_P(FarMesh, RendersLikeTheSameMeshAtTheOrigin) {
    const std::vector<cv::Mat> near = orbit_frames(GetParam().near, {"-n", "3"});
    const std::vector<cv::Mat> far = orbit_frames(GetParam().far, {"-n", "3"});
    ASSERT_EQ(near.size(), 3u);
    ASSERT_EQ(far.size(), 3u);
    for (size_t i = 0; i < near.size(); ++i) {
        const int drawn = drawn_pixels(near[i]);
        EXPECT_GT(drawn, 0) << "frame " << i;
        ASSERT_EQ(near[i].size(), far[i].size());
        int different = 0;
        for (int y = 0; y < near[i].rows; ++y)
            for (int x = 0; x < near[i].cols; ++x) {
                const cv::Vec3b a = at(near[i], x, y), b = at(far[i], x, y);
                bool differs = false;
                for (int c = 0; c < 3; ++c) differs |= std::abs(a[c] - b[c]) > 24;
                different += differs;
            }
        EXPECT_LE(different, drawn / 100) << "frame " << i << " of " << drawn << " pixels";
    }
}

const FarCase kFarCases[] = {
    {"a_point_at_1e30", sphere_cloud_ply(1e30, 1e30, -1e30, 0), sphere_cloud_ply(0, 0, 0, 0)},
    {"a_point_at_the_floats_limit", sphere_cloud_ply(3.4e38, -3.4e38, 3.4e38, 0),
     sphere_cloud_ply(0, 0, 0, 0)},
    {"a_point_past_the_floats_limit", sphere_cloud_ply(1e300, 1e39, -1e300, 0),
     sphere_cloud_ply(0, 0, 0, 0)},
    {"a_small_cloud_at_1e30", sphere_cloud_ply(1e30, 0, 0, 1e20), sphere_cloud_ply(0, 0, 0, 1)},
    {"a_lit_torus_spanning_the_floats_range", torus_ply(0, 0, 0, 2.2e38), torus_ply(0, 0, 0)},
    {"a_lit_torus_at_1e30", torus_ply(1e30, 0, -1e30, 1e20), torus_ply(0, 0, 0)},
    {"a_lit_torus_past_the_floats_limit", torus_ply(1e300, 0, 0, 1e290), torus_ply(0, 0, 0)},
    {"a_lit_torus_spanning_past_the_floats_range", torus_ply(0, 0, 0, 1e300), torus_ply(0, 0, 0)},
};
INSTANTIATE_TEST_SUITE_P(Shapes, FarMesh, testing::ValuesIn(kFarCases), CaseName());

// Interactive mode says once where it keeps the positions, when not as the file gives them.
struct PlacementLineCase {
    std::string name;
    std::string mesh;
    std::string line;
};
class PlacementLine : public testing::TestWithParam<PlacementLineCase> {};

TEST_P(PlacementLine, IsSaidOnceInInteractiveMode) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/far.ply", GetParam().mesh));
    Child viewer({VANTOR_BIN, dir + "/far.ply"}, dir);
    // Several samples: the window has drawn for a while, well after the load.
    auto samples = [&viewer] {
        size_t n = 0;
        for (size_t at = viewer.out().find("\n\n"); at != std::string::npos;
             at = viewer.out().find("\n\n", at + 1))
            ++n;
        return n;
    };
    for (const double start = now_s(); samples() < 5 && now_s() - start < scaled_s(60);)
        viewer.wait_for_output("no such output", 0.1);
    EXPECT_GE(samples(), 5u);
    EXPECT_EQ(viewer.err(), GetParam().line);
}

const PlacementLineCase kPlacementLineCases[] = {
    {"a_far_offset", torus_ply(4000000, 5000000, 0),
     "Positions are drawn relative to the offset 4000000 5000000 0\n"},
    {"a_huge_mesh_scaled_down", torus_ply(0, 0, 0, 2.2e38),
     "Positions are drawn in units of 2^68\n"},
    {"both", torus_ply(1e30, 0, 0, 1e20),
     "Positions are drawn relative to the offset 1e+30 0 0, in units of 2^7\n"},
};
INSTANTIATE_TEST_SUITE_P(Shapes, PlacementLine, testing::ValuesIn(kPlacementLineCases), CaseName());

TEST(Shapes, AMeshWithoutAFiniteVertexIsAnError) {
    const std::string dir = make_temp_dir();
    const std::string mesh = dir + "/holes.ply";
    ASSERT_TRUE(write_file(mesh,
                           "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                           "property float y\nproperty float z\nend_header\n"
                           "nan 0 0\n0 inf 0\n"));
    const std::string message =
        "Error reading " + mesh + ": no vertex has finite coordinates, nothing can be drawn\n";
    ProcessResult viewer = run_process({VANTOR_BIN, mesh});
    EXPECT_EQ(viewer.status, 1);
    EXPECT_EQ(viewer.err, message);
    ProcessResult path = run_path_tool({"orbit", mesh, "-o", dir + "/o.bin"});
    EXPECT_EQ(path.status, 1);
    EXPECT_EQ(path.err, message);
}

}  // namespace
