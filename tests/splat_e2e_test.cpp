// Splat files through the real programs: vantor's playback frames, in a window and without
// X (EGL), against the reference renderer on every small scene; the knot as splats with
// the mesh's silhouette and colours along its orbit; hostile values drawn or a partial set
// read as points with one line, never a crash; vantor-path render and orbit of a splat file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "frame_name.h"
#include "splat_reference.h"
#include "splat_scenes.h"
#include "support.h"

namespace {

using namespace splat_scenes;

const std::string kKnotSplats = SAMPLES_DIR "/knot-splats.ply";

// vantor playing `path` over `mesh` in `cwd`: in a window on a private X server, or with
// DISPLAY unset (EGL).
ProcessResult play(const std::string& mesh, const std::string& path, const std::string& cwd,
                   bool window) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (window)
        argv.push_back(WITH_XVFB);
    else
        argv.insert(argv.end(), {"-u", "DISPLAY"});
    argv.insert(argv.end(), {VANTOR_BIN, mesh, path});
    return run_process(argv, cwd, 300);
}

// A playback file of the camera's projection and model-view.
std::string playback_of(const RefCamera& camera) {
    std::string bytes(reinterpret_cast<const char*>(camera.projection), 128);
    bytes.append(reinterpret_cast<const char*>(camera.model_view), 128);
    return bytes;
}

// A PNG frame as RGB bytes, top row first; empty if it cannot be read.
std::vector<unsigned char> rgb_of(const std::string& png) {
    const cv::Mat image = cv::imread(png, cv::IMREAD_COLOR);
    std::vector<unsigned char> rgb;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    return rgb;
}

class SplatPlayback : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SplatPlayback, FramesInAWindowAndWithoutXMatchTheReference) {
    const SceneCase& c = GetParam();
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/scene.ply", splat_ply(c.scene)));
    ASSERT_TRUE(write_file(dir + "/path.bin", playback_of(c.camera)));
    const std::vector<unsigned char> reference = render_reference(c.scene, c.camera);
    for (bool window : {true, false}) {
        const ProcessResult r = play(dir + "/scene.ply", dir + "/path.bin", dir, window);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_GE(psnr(rgb_of(dir + "/" + frame_name(0)), reference), 35)
            << (window ? "window" : "EGL");
    }
}
INSTANTIATE_TEST_SUITE_P(Scenes, SplatPlayback, ::testing::ValuesIn(scene_cases()), CaseName());

// Over a background of another colour the frame is the reference's over it; over a
// transparent one the PNG holds the splats' coverage as alpha and their colour straight.
TEST(SplatPlayback, FramesOverAColouredAndATransparentBackground) {
    const SceneCase c = scene_cases()[3];  // two overlapping Gaussians
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/scene.ply", splat_ply(c.scene)));
    ASSERT_TRUE(write_file(dir + "/path.bin", playback_of(c.camera)));
    auto play_over = [&](const std::string& background) {
        return run_process({"/usr/bin/env", "-u", "DISPLAY", "VANTOR_BACKGROUND=" + background,
                            VANTOR_BIN, dir + "/scene.ply", dir + "/path.bin"},
                           dir, 300);
    };
    ASSERT_EQ(play_over("#3366cc").status, 0);
    RefCamera blue = c.camera;
    blue.background[0] = 0x33 / 255.0, blue.background[1] = 0x66 / 255.0,
    blue.background[2] = 0xcc / 255.0;
    EXPECT_GE(psnr(rgb_of(dir + "/" + frame_name(0)), render_reference(c.scene, blue)), 35);

    const ProcessResult r = play_over("transparent");
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat frame = cv::imread(dir + "/" + frame_name(0), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(frame.channels(), 4);
    // Coverage A and premultiplied colour C from the reference over black and over white.
    RefCamera white = c.camera;
    white.background[0] = white.background[1] = white.background[2] = 1;
    const std::vector<unsigned char> over_black = render_reference(c.scene, c.camera),
                                     over_white = render_reference(c.scene, white);
    size_t compared = 0;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            const size_t p = (static_cast<size_t>(y) * frame.cols + x) * 3;
            const double coverage = 1 - (over_white[p] - over_black[p]) / 255.0;
            const cv::Vec4b got = frame.at<cv::Vec4b>(y, x);
            ASSERT_NEAR(got[3], coverage * 255, 2.5) << x << ", " << y;
            if (coverage < 0.5) continue;
            ++compared;
            for (int k = 0; k < 3; ++k)  // the PNG's channels are b, g, r
                ASSERT_NEAR(got[2 - k], std::min(255.0, over_black[p + k] / coverage), 4)
                    << x << ", " << y;
        }
    EXPECT_GT(compared, 1000u);
}

// ---------------------------------------------------------------------------
// The knot as splats
// ---------------------------------------------------------------------------

// The pixels of a frame that are not the black background.
std::vector<bool> lit(const std::vector<unsigned char>& rgb, int threshold) {
    std::vector<bool> mask(rgb.size() / 3);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = std::max({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}) > threshold;
    return mask;
}

double intersection_over_union(const std::vector<bool>& a, const std::vector<bool>& b) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        both += a[i] && b[i], either += a[i] || b[i];
    return either ? static_cast<double>(both) / either : 0;
}

// The knot's splats made white: every Gaussian's colour 1, so that a frame shows coverage.
std::string white_knot_splats() {
    std::string bytes = read_file(kKnotSplats);
    const size_t body = bytes.find("end_header\n") + 11;
    const size_t record = 17 * 4, dc = 6 * 4;
    const float white = static_cast<float>(0.5 / 0.28209479177387814);
    for (size_t at = body; at + record <= bytes.size(); at += record)
        for (int c = 0; c < 3; ++c) memcpy(&bytes[at + dc + 4 * c], &white, 4);
    return bytes;
}

TEST(KnotSplats, HaveTheMeshsSilhouetteAndColoursAlongItsOrbit) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/white.ply", white_knot_splats()));
    for (const char* sub : {"mesh", "splats", "white"})
        ASSERT_EQ(run_process({"/bin/mkdir", dir + "/" + sub}).status, 0);
    ASSERT_EQ(play(kKnot, kOrbit, dir + "/mesh", false).status, 0);
    ASSERT_EQ(play(kKnotSplats, kOrbit, dir + "/splats", false).status, 0);
    ASSERT_EQ(play(dir + "/white.ply", kOrbit, dir + "/white", false).status, 0);
    double worst_iou = 1, worst_colour = 0;
    for (unsigned i = 0; i < 48; ++i) {
        const std::vector<unsigned char> mesh = rgb_of(dir + "/mesh/" + frame_name(i));
        const std::vector<unsigned char> splats = rgb_of(dir + "/splats/" + frame_name(i));
        const std::vector<unsigned char> white = rgb_of(dir + "/white/" + frame_name(i));
        ASSERT_EQ(mesh.size(), 640u * 480 * 3) << i;
        ASSERT_EQ(white.size(), mesh.size()) << i;
        // Covered: more than half the white, as the mesh covers its pixels.
        const std::vector<bool> inside = lit(mesh, 0), covered = lit(white, 127);
        worst_iou = std::min(worst_iou, intersection_over_union(inside, covered));
        // Colours where both cover a pixel: the mean difference of a channel, in levels.
        double difference = 0;
        size_t n = 0;
        for (size_t p = 0; p < inside.size(); ++p)
            if (inside[p] && covered[p])
                for (int c = 0; c < 3; ++c, ++n)
                    difference += std::fabs(double(mesh[3 * p + c]) - splats[3 * p + c]);
        worst_colour = std::max(worst_colour, difference / n);
    }
    EXPECT_GE(worst_iou, 0.95);
    EXPECT_LE(worst_colour, 12);
    RecordProperty("worst_iou", std::to_string(worst_iou));
    RecordProperty("worst_colour", std::to_string(worst_colour));
    printf("knot splats: worst IoU %.4f, worst mean colour difference %.2f levels\n", worst_iou,
           worst_colour);
}

// ---------------------------------------------------------------------------
// Hostile files
// ---------------------------------------------------------------------------

struct HostileCase {
    std::string name;
    void (*spoil)(RefGaussian&);
};
const HostileCase kHostileCases[] = {
    {"nan_scales", [](RefGaussian& g) { g.scale[0] = NAN, g.scale[2] = NAN; }},
    {"huge_scales", [](RefGaussian& g) { g.scale[0] = 1e30, g.scale[1] = 80; }},
    {"zero_quaternions", [](RefGaussian& g) { g.rot[0] = g.rot[1] = g.rot[2] = g.rot[3] = 0; }},
    {"nan_quaternions", [](RefGaussian& g) { g.rot[1] = NAN; }},
    {"opacity_1e30", [](RefGaussian& g) { g.opacity = 1e30; }},
    {"opacity_minus_1e30", [](RefGaussian& g) { g.opacity = -1e30; }},
    {"infinite_positions", [](RefGaussian& g) { g.position[1] = HUGE_VAL; }},
    {"nan_colours", [](RefGaussian& g) { g.f_dc[0] = NAN, g.f_rest.assign(g.f_rest.size(), NAN); }},
    {"tiny_scales", [](RefGaussian& g) { g.scale[0] = g.scale[1] = g.scale[2] = -1e30; }},
};
using table_rows::operator<<;
class SplatHostile : public ::testing::TestWithParam<HostileCase> {};

// Every other Gaussian spoilt: the rest still drawn, the frame written, nothing said.
TEST_P(SplatHostile, FilesAreDrawnWithoutACrash) {
    RefScene scene = cloud(3, 60, 2, 61);
    for (size_t i = 0; i < scene.gaussians.size(); i += 2) GetParam().spoil(scene.gaussians[i]);
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/scene.ply", splat_ply(scene)));
    ASSERT_TRUE(write_file(dir + "/path.bin", playback_of(orthographic(30, 20))));
    for (bool window : {true, false}) {
        const ProcessResult r = play(dir + "/scene.ply", dir + "/path.bin", dir, window);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(rgb_of(dir + "/" + frame_name(0)).size(), 640u * 480 * 3);
    }
}
INSTANTIATE_TEST_SUITE_P(Values, SplatHostile, ::testing::ValuesIn(kHostileCases), CaseName());

TEST(SplatHostile, PartialFilesAreDrawnAsPointsSayingWhyOnce) {
    std::string bytes = splat_ply(cloud(0, 30, 2, 62));
    bytes.replace(bytes.find("rot_2"), 5, "rot_x");
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/partial.ply", bytes));
    ASSERT_TRUE(write_file(dir + "/path.bin", playback_of(orthographic(0, 0)) +
                                                  playback_of(orthographic(40, 0)).substr(128)));
    const ProcessResult r = play(dir + "/partial.ply", dir + "/path.bin", dir, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, dir +
                         "/partial.ply is drawn as points, not as Gaussian splats: it has no "
                         "rot_2\n");
    size_t lit_pixels = 0;
    for (unsigned char v : rgb_of(dir + "/" + frame_name(1))) lit_pixels += v != 0;
    EXPECT_GT(lit_pixels, 30u);
}

// ---------------------------------------------------------------------------
// vantor-path
// ---------------------------------------------------------------------------

TEST(SplatPaths, OrbitAndStillFrameTheGaussiansThatMatterAndRenderSplitsTheirFrames) {
    // The knot's splats with far floaters and a transparent Gaussian farther still: the
    // orbit frames the knot as it frames the knot alone.
    std::string bytes = read_file(kKnotSplats);
    const std::string count = "element vertex 4000\n";
    ASSERT_NE(bytes.find(count), std::string::npos);
    bytes.replace(bytes.find(count), count.size(), "element vertex 4004\n");
    const float floaters[4][3] = {{300, 0, 0}, {0, -250, 90}, {-200, 200, 200}, {9e9f, 0, 0}};
    for (int f = 0; f < 4; ++f) {
        float record[17] = {floaters[f][0], floaters[f][1], floaters[f][2]};
        record[9] = f < 3 ? 2.0f : -20.0f;  // the last one transparent
        record[13] = 1;                     // rot_0
        bytes.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/floaters.ply", bytes));
    for (const std::string& mesh : {kKnotSplats, dir + "/floaters.ply"}) {
        const std::string out = dir + "/" + std::to_string(mesh.size()) + ".bin";
        ASSERT_EQ(run_process({VANTOR_PATH_BIN, "orbit", mesh, "-n", "6", "-o", out}).status, 0);
    }
    EXPECT_EQ(read_file(dir + "/" + std::to_string(kKnotSplats.size()) + ".bin"),
              read_file(dir + "/" + std::to_string((dir + "/floaters.ply").size()) + ".bin"));

    // still frames them alike too: the floaters fall outside its view.
    for (const std::string& mesh : {kKnotSplats, dir + "/floaters.ply"}) {
        const ProcessResult still =
            run_process({"/usr/bin/env", "-u", "DISPLAY", VANTOR_PATH_BIN, "still", mesh, "-o",
                         dir + "/" + std::to_string(mesh.size()) + ".png", "--quiet"},
                        "", 300);
        ASSERT_EQ(still.status, 0) << still.err;
    }
    const std::string still = read_file(dir + "/" + std::to_string(kKnotSplats.size()) + ".png");
    EXPECT_GT(still.size(), 10000u);
    EXPECT_EQ(still, read_file(dir + "/" + std::to_string((dir + "/floaters.ply").size()) + ".png"));

    // render -j 2 of the splats gives the frames of one viewer playing the whole path.
    const std::string path = dir + "/" + std::to_string(kKnotSplats.size()) + ".bin";
    ASSERT_EQ(run_process({"/bin/mkdir", dir + "/one"}).status, 0);
    ASSERT_EQ(play(kKnotSplats, path, dir + "/one", false).status, 0);
    const ProcessResult r = run_process({"/usr/bin/env", "-u", "DISPLAY", VANTOR_PATH_BIN, "render",
                                         kKnotSplats, path, "-o", dir + "/two", "-j", "2"},
                                        "", 300);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(listing(dir + "/two").size(), 6u);
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(read_file(dir + "/two/" + frame_name(i)),
                  read_file(dir + "/one/" + frame_name(i)))
            << i;
}

}  // namespace
