// The splat maths against the forward model: parameters from stored values, colours
// against the spherical harmonics' definition, screen ellipses against closed forms, the
// depth order, the Gaussians a view is framed by, and whole frames composited from the
// projection against the reference renderer. No OpenGL.

#include "splat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "splat_reference.h"
#include "splat_scenes.h"
#include "support.h"

namespace {

using namespace splat_scenes;

SplatCamera to_camera(const RefCamera& c) {
    SplatCamera camera;
    std::copy(c.model_view, c.model_view + 16, camera.model_view);
    std::copy(c.projection, c.projection + 16, camera.projection);
    camera.width = c.width;
    camera.height = c.height;
    return camera;
}

// The frame the projected splats make, composited front to back on the CPU as the
// drawing composites them, over the camera's background.
std::vector<unsigned char> composite(const SplatFrame& frame, const RefCamera& camera) {
    std::vector<unsigned char> image(static_cast<size_t>(camera.width) * camera.height * 3);
    for (int j = 0; j < camera.height; ++j)
        for (int i = 0; i < camera.width; ++i) {
            float colour[3] = {0, 0, 0}, through = 1;
            for (const ScreenSplat& s : frame.splats) {
                const float dx = i + 0.5f - s.x, dy = j + 0.5f - s.y;
                const float m =
                    s.conic[0] * dx * dx + 2 * s.conic[1] * dx * dy + s.conic[2] * dy * dy;
                if (!(m <= 9)) continue;
                const float alpha = std::min(kMostAlpha, s.opacity * std::exp(-0.5f * m));
                if (alpha < kLeastAlpha) continue;
                for (int c = 0; c < 3; ++c) colour[c] += s.rgb[c] * alpha * through;
                through *= 1 - alpha;
            }
            unsigned char* out =
                &image[(static_cast<size_t>(camera.height - 1 - j) * camera.width + i) * 3];
            for (int c = 0; c < 3; ++c) {
                const double v =
                    std::min(1.0, std::max(0.0, colour[c] + through * camera.background[c]));
                out[c] = static_cast<unsigned char>(std::lround(v * 255));
            }
        }
    return image;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

struct OpacityCase {
    const char* name;
    double stored, opacity;
};
const OpacityCase kOpacityCases[] = {
    {"zero", 0, 0.5},
    {"one", 1, 1 / (1 + std::exp(-1.0))},
    {"minus_four", -4, 1 / (1 + std::exp(4.0))},
    {"huge", 1e30, 1},
    {"minus_huge", -1e30, 0},
    {"infinite", HUGE_VAL, 1},
    {"minus_infinite", -HUGE_VAL, 0},
};
class SplatOpacity : public ::testing::TestWithParam<OpacityCase> {};
TEST_P(SplatOpacity, IsTheSigmoidOfTheStoredValue) {
    EXPECT_FLOAT_EQ(splat_opacity(GetParam().stored), GetParam().opacity);
}
INSTANTIATE_TEST_SUITE_P(Stored, SplatOpacity, ::testing::ValuesIn(kOpacityCases), CaseName());

TEST(SplatOpacity, OfNotANumberIsNotANumberAndSoNeverDrawn) {
    EXPECT_TRUE(std::isnan(splat_opacity(NAN)));
}

TEST(SplatCovariance, IsTheSquaredScalesTurnedByTheNormalisedQuaternion) {
    const double scale[3] = {std::log(2.0), std::log(0.5), std::log(0.1)};
    // No rotation: the variances on the diagonal.
    const double none[4] = {1, 0, 0, 0};
    Sym3 s = splat_covariance(scale, none);
    const float expected[6] = {4, 0, 0, 0.25f, 0, 0.01f};
    for (int e = 0; e < 6; ++e) EXPECT_NEAR(s.m[e], expected[e], 1e-6) << e;
    // A quarter turn about z, not normalised: x and y swap.
    const double quarter[4] = {3 * std::cos(kPi / 4), 0, 0, 3 * std::sin(kPi / 4)};
    s = splat_covariance(scale, quarter);
    const float swapped[6] = {0.25f, 0, 0, 4, 0, 0.01f};
    for (int e = 0; e < 6; ++e) EXPECT_NEAR(s.m[e], swapped[e], 1e-6) << e;
    // 45 degrees about z: xy = (4 - 0.25) / 2 sin 90.
    const double eighth[4] = {std::cos(kPi / 8), 0, 0, std::sin(kPi / 8)};
    s = splat_covariance(scale, eighth);
    EXPECT_NEAR(s.m[0], 2.125, 1e-6);
    EXPECT_NEAR(s.m[1], 1.875, 1e-6);
    EXPECT_NEAR(s.m[3], 2.125, 1e-6);
}

TEST(SplatCovariance, OfAZeroQuaternionIsUnturnedAndOfHostileValuesNotFinite) {
    const double scale[3] = {0, std::log(3.0), 0};
    const double zero[4] = {0, 0, 0, 0};
    const Sym3 s = splat_covariance(scale, zero);
    EXPECT_FLOAT_EQ(s.m[0], 1);
    EXPECT_FLOAT_EQ(s.m[3], 9);
    EXPECT_FLOAT_EQ(s.m[1], 0);
    // Quaternion parts whose squares overflow still give a rotation.
    const double vast[4] = {1e300, 0, 0, 1e300};
    const Sym3 v = splat_covariance(scale, vast);
    EXPECT_NEAR(v.m[0], 9, 1e-5);
    EXPECT_NEAR(v.m[3], 1, 1e-5);
    const double nan_scale[3] = {NAN, 0, 0}, huge_scale[3] = {1e30, 0, 0};
    const double nan_rot[4] = {1, NAN, 0, 0}, inf_rot[4] = {HUGE_VAL, 0, 0, 0};
    for (const Sym3& bad : {splat_covariance(nan_scale, zero), splat_covariance(huge_scale, zero),
                            splat_covariance(scale, nan_rot), splat_covariance(scale, inf_rot)}) {
        bool finite = true;
        for (float e : bad.m) finite = finite && std::isfinite(e);
        EXPECT_FALSE(finite);
    }
}

TEST(SplatDegree, FollowsTheCountOfRestCoefficients) {
    EXPECT_EQ(sh_degree_of_rest(0), 0);
    EXPECT_EQ(sh_degree_of_rest(9), 1);
    EXPECT_EQ(sh_degree_of_rest(24), 2);
    EXPECT_EQ(sh_degree_of_rest(45), 3);
    for (size_t odd : {1, 3, 8, 10, 15, 44, 46, 72}) EXPECT_EQ(sh_degree_of_rest(odd), -1) << odd;
}

// ---------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------

// The trainers' basis is the real spherical harmonics with the Condon-Shortley phase, in
// the order m = -l..l; f_rest holds each channel's coefficients in turn.
TEST(SplatColor, IsTheRealSphericalHarmonicsOfTheTrainersAtEveryDegree) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int degree = 0; degree <= kMostShDegree; ++degree)
        for (int trial = 0; trial < 200; ++trial) {
            RefGaussian g = gaussian(0, 0, 0, 1, 1, 1, 0.5, 0.5, 0.5, 0.5);
            for (double& v : g.f_dc) v = unit(random);
            for (int k = 0; k < 3 * (sh_count(degree) - 1); ++k) g.f_rest.push_back(unit(random));
            double dir[3] = {unit(random), unit(random), unit(random)};
            const double n = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            for (double& v : dir) v /= n;
            RefScene scene;
            scene.degree = degree;
            scene.gaussians = {g};
            std::vector<Point3f> centres;
            Splats splats;
            to_splats(scene, centres, splats);
            float rgb[3];
            sh_color(splats.sh.data(), degree, dir, rgb);
            double expected[3];
            reference_color(g, degree, dir, expected);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(rgb[c], expected[c], 2e-6) << "degree " << degree << " channel " << c;
        }
}

TEST(SplatColor, IsClampedBelowAtZeroOnly) {
    const float dark[3] = {-5, -5, -5}, bright[3] = {5, 5, 5};
    const double dir[3] = {0, 0, 1};
    float rgb[3];
    sh_color(dark, 0, dir, rgb);
    EXPECT_EQ(rgb[0], 0);
    sh_color(bright, 0, dir, rgb);
    EXPECT_FLOAT_EQ(rgb[0], 0.5f + 5 * kShC0);
}

// Coefficients near the float's limit add up past it: the colour stays finite (a compositor
// would turn an infinite one into not-a-number) and bright enough to fill any pixel.
TEST(SplatColor, OfCoefficientsBeyondAFloatIsFiniteAndStillFillsThePixel) {
    std::vector<float> sh(3 * sh_count(3), 3e38f);
    const double dir[3] = {0, 0, 1};
    float rgb[3];
    sh_color(sh.data(), 3, dir, rgb);
    for (float c : rgb) {
        EXPECT_TRUE(std::isfinite(c)) << c;
        EXPECT_GT(c * kLeastAlpha * kLeastThrough, 1) << c;
    }
}

// ---------------------------------------------------------------------------
// Projection
// ---------------------------------------------------------------------------

// The viewer's orthographic view shows 4 model units in 240 pixels: 60 pixels a unit.
TEST(SplatProjection, OrthographicEllipseIsTheScaledCovariancePlusTheBlur) {
    RefScene scene;
    scene.gaussians = {gaussian(1, -0.5, 0, 0.2, 0.1, 0.3, 0.7, 1, 1, 1)};
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(scene, centres, splats);
    const SplatView view = splat_view(to_camera(orthographic(0, 0)));
    ScreenSplat s;
    float depth;
    ASSERT_TRUE(project_splat(view, centres[0], splats, 0, s, depth));
    EXPECT_NEAR(s.x, 320 + 60, 1e-3);
    EXPECT_NEAR(s.y, 240 - 30, 1e-3);
    const double xx = 12 * 12 + kBlurPixels2, yy = 6 * 6 + kBlurPixels2;
    EXPECT_NEAR(s.conic[0], 1 / xx, 1e-6);
    EXPECT_NEAR(s.conic[1], 0, 1e-7);
    EXPECT_NEAR(s.conic[2], 1 / yy, 1e-6);
    EXPECT_NEAR(s.half[0], 3 * std::sqrt(xx), 1e-3);
    EXPECT_NEAR(s.half[1], 3 * std::sqrt(yy), 1e-3);
    EXPECT_NEAR(s.opacity, 0.7, 1e-6);
    EXPECT_NEAR(depth, 0, 1e-6);
}

// Under gluPerspective a sphere of radius s at distance d on the axis spans f s / d of the
// half-height, f = 1 / tan(fov / 2); off the axis it stretches along the radial direction.
TEST(SplatProjection, PerspectiveEllipseFollowsTheJacobianAtTheCentre) {
    RefScene scene;
    scene.gaussians = {gaussian(0, 0, 0, 0.1, 0.1, 0.1, 0.9, 1, 1, 1),
                       gaussian(2, 0, 0, 0.1, 0.1, 0.1, 0.9, 1, 1, 1)};
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(scene, centres, splats);
    const RefCamera camera = perspective(60, 5, 0, 0);
    const SplatView view = splat_view(to_camera(camera));
    ScreenSplat s;
    float depth;
    ASSERT_TRUE(project_splat(view, centres[0], splats, 0, s, depth));
    const double f = 1 / std::tan(kPi / 6), sigma = f * 0.1 / 5 * 240;
    EXPECT_NEAR(1 / s.conic[0], sigma * sigma + kBlurPixels2, 1e-3);
    EXPECT_NEAR(1 / s.conic[2], sigma * sigma + kBlurPixels2, 1e-3);
    EXPECT_NEAR(depth, 5, 1e-5);
    ScreenSplat side;
    ASSERT_TRUE(project_splat(view, centres[1], splats, 1, side, depth));
    EXPECT_GT(side.conic[2], side.conic[0]);  // wider along x than along y
    // Its x variance: d(pixel x)/dx = f 240 / d, and the depth term x / d^2 adds along x.
    const double along = f * 240 / 5, across = f * 240 * 2 / 25;
    const double xx = 0.01 * (along * along + across * across) + kBlurPixels2;
    const double yy = 0.01 * (f * 240 / 5) * (f * 240 / 5) + kBlurPixels2;
    const double det = xx * yy;
    EXPECT_NEAR(side.conic[0], yy / det, 1e-6);
    EXPECT_NEAR(side.conic[2], xx / det, 1e-6);
}

struct SkipCase {
    const char* name;
    RefGaussian g;
};
std::vector<SkipCase> skip_cases() {
    RefGaussian nan_scale = gaussian(0, 0, 0, 1, 1, 1, 0.9, 1, 1, 1), huge = nan_scale,
                transparent = nan_scale, nan_opacity = nan_scale, behind = nan_scale,
                beyond_far = nan_scale, off_screen = nan_scale, nan_position = nan_scale,
                nan_rotation = nan_scale;
    nan_scale.scale[1] = NAN;
    huge.scale[0] = 1e30;
    transparent.opacity = -1e30;
    nan_opacity.opacity = NAN;
    behind.position[2] = 6;  // the eye is at z = 5
    beyond_far.position[2] = -50;
    off_screen.position[0] = 30;
    nan_position.position[1] = NAN;
    nan_rotation.rot[2] = NAN;
    return {{"nan_scale", nan_scale},
            {"infinite_scale", huge},
            {"opacity_minus_1e30", transparent},
            {"nan_opacity", nan_opacity},
            {"behind_the_eye", behind},
            {"beyond_the_far_plane", beyond_far},
            {"off_the_screen", off_screen},
            {"nan_position", nan_position},
            {"nan_rotation", nan_rotation}};
}
class SplatSkipped : public ::testing::TestWithParam<SkipCase> {};
TEST_P(SplatSkipped, IsNotDrawn) {
    RefScene scene;
    scene.gaussians = {GetParam().g};
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(scene, centres, splats);
    const SplatView view = splat_view(to_camera(perspective(40, 5, 0, 0, 0.5, 40)));
    ScreenSplat s;
    float depth;
    EXPECT_FALSE(project_splat(view, centres[0], splats, 0, s, depth));
}
INSTANTIATE_TEST_SUITE_P(Hostile, SplatSkipped, ::testing::ValuesIn(skip_cases()), CaseName());

TEST(SplatProjection, KeepsAGaussianThatCoversTheWholeView) {
    RefScene scene;
    scene.gaussians = {gaussian(0, 0, 0, 1e6, 1e6, 1e-30, 1 - 1e-7, 1, 1, 1)};
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(scene, centres, splats);
    const SplatView view = splat_view(to_camera(orthographic(0, 0)));
    ScreenSplat s;
    float depth;
    ASSERT_TRUE(project_splat(view, centres[0], splats, 0, s, depth));
    EXPECT_GT(s.half[0], 1e6);
}

// ---------------------------------------------------------------------------
// Depth order
// ---------------------------------------------------------------------------

TEST(SplatOrder, SortsByDepthKeepingEqualDepthsInFileOrder) {
    const float depths[] = {3, -2, 0, -0.0f, 1e30f, -1e-30f, 3, 2.5f, -7, 3};
    std::vector<uint64_t> pairs, scratch;
    for (uint32_t i = 0; i < 10; ++i) pairs.push_back(uint64_t{depth_key(depths[i])} << 32 | i);
    sort_by_key(pairs, scratch);
    std::vector<uint32_t> order;
    for (uint64_t p : pairs) order.push_back(static_cast<uint32_t>(p));
    // -0 sorts just before +0; the three 3s keep their order.
    EXPECT_EQ(order, (std::vector<uint32_t>{8, 1, 5, 3, 2, 7, 0, 6, 9, 4}));
}

TEST(SplatOrder, SortsAMillionKeysAsStableSortDoes) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> depth(-100, 100);
    std::vector<uint64_t> pairs, scratch;
    for (uint32_t i = 0; i < 1000000; ++i) {
        const float d = i % 3 ? depth(random) : std::round(depth(random));  // many ties
        pairs.push_back(uint64_t{depth_key(d)} << 32 | i);
    }
    std::vector<uint64_t> expected = pairs;
    std::stable_sort(expected.begin(), expected.end(),
                     [](uint64_t a, uint64_t b) { return a >> 32 < b >> 32; });
    sort_by_key(pairs, scratch);
    EXPECT_EQ(pairs, expected);
}

// ---------------------------------------------------------------------------
// Whole frames against the reference
// ---------------------------------------------------------------------------

using table_rows::operator<<;
class SplatFrames : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SplatFrames, CompositedFromTheProjectionMatchTheReference) {
    const SceneCase& c = GetParam();
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(c.scene, centres, splats);
    SplatFrame frame;
    prepare_splat_frame(to_camera(c.camera), centres, splats, frame, 3);
    const std::vector<unsigned char> reference = render_reference(c.scene, c.camera);
    size_t lit = 0;
    for (unsigned char v : reference) lit += v != 0;
    EXPECT_GT(lit, 300u) << "the scene shows something";
    EXPECT_GE(psnr(composite(frame, c.camera), reference), 45);
}
INSTANTIATE_TEST_SUITE_P(Scenes, SplatFrames, ::testing::ValuesIn(scene_cases()), CaseName());

// Helper threads split the Gaussians; the frame is the same however many there are.
TEST(SplatFrames, AreTheSameOnAnyNumberOfThreads) {
    const RefScene scene = cloud(3, 70000, 3, 5, 0.05);
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(scene, centres, splats);
    SplatFrame one, many;
    const SplatCamera camera = to_camera(perspective(50, 7, 30, 20));
    const size_t drawn = prepare_splat_frame(camera, centres, splats, one, 1);
    ASSERT_GT(drawn, 1000u);
    ASSERT_EQ(prepare_splat_frame(camera, centres, splats, many, 4), drawn);
    for (size_t k = 0; k < drawn; ++k) {
        ASSERT_EQ(one.splats[k].x, many.splats[k].x) << k;
        ASSERT_EQ(one.splats[k].rgb[1], many.splats[k].rgb[1]) << k;
    }
}

// The reference itself on the closed form: the peak at the centre and the 1-sigma contour
// where alpha is opacity e^(-1/2).
TEST(SplatReference, PutsThePeakAndTheOneSigmaContourWhereTheMathsSays) {
    RefScene scene;
    // sigma 0.25 units = 15 pixels along x, 0.125 = 7.5 along y; white, opacity 0.8.
    scene.gaussians = {gaussian(0, 0, 0, 0.25, 0.125, 0.1, 0.8, 1, 1, 1)};
    // Centre on a pixel centre: half a pixel right of and below the middle.
    scene.gaussians[0].position[0] = 0.5 / 60;
    scene.gaussians[0].position[1] = -0.5 / 60;
    const std::vector<unsigned char> image = render_reference(scene, orthographic(0, 0));
    auto at = [&](int column, int row) {
        return image[(static_cast<size_t>(row) * 640 + column) * 3];
    };
    EXPECT_EQ(at(320, 240), std::lround(0.8 * 255));
    const double sx = std::sqrt(15 * 15 + 0.3), sy = std::sqrt(7.5 * 7.5 + 0.3);
    for (int dx : {1, 5, 10, 15, 20, 30})
        EXPECT_NEAR(at(320 + dx, 240), 0.8 * 255 * std::exp(-0.5 * dx * dx / (sx * sx)), 0.5) << dx;
    for (int dy : {2, 7, 12})
        EXPECT_NEAR(at(320, 240 - dy), 0.8 * 255 * std::exp(-0.5 * dy * dy / (sy * sy)), 0.5) << dy;
    // Beyond three standard deviations, nothing.
    EXPECT_EQ(at(320 + static_cast<int>(std::ceil(3 * sx)) + 1, 240), 0);
}

// Colours of degree 1 change with the view, and two Gaussians' order follows their depth,
// not the file.
TEST(SplatReference, ColoursTurnWithTheViewAndTheNearerGaussianCovers) {
    // Red's z term of degree 1 (f_rest_1): the eye in front looks along -z, behind along +z.
    RefScene lit;
    lit.degree = 1;
    lit.gaussians = {gaussian(0, 0, 0, 0.5, 0.5, 0.5, 0.95, 0.5, 0.5, 0.5)};
    lit.gaussians[0].f_rest.assign(9, 0);
    lit.gaussians[0].f_rest[1] = 0.5;
    const size_t centre = (240 * 640 + 320) * 3;
    const double c1 = std::sqrt(3 / (4 * kPi));
    EXPECT_EQ(render_reference(lit, orthographic(0, 0))[centre],
              std::lround(0.95 * (0.5 - c1 / 2) * 255));
    EXPECT_EQ(render_reference(lit, orthographic(180, 0))[centre],
              std::lround(0.95 * (0.5 + c1 / 2) * 255));
    EXPECT_EQ(render_reference(overlapping(false), orthographic(0, 0)),
              render_reference(overlapping(true), orthographic(0, 0)));
    const std::vector<unsigned char> front =
        render_reference(overlapping(true), orthographic(0, 0));
    const std::vector<unsigned char> behind =
        render_reference(overlapping(true), orthographic(180, 0));
    // Where both overlap (model x = 0, the frame's middle), red leads from the front...
    const size_t middle = (240 * 640 + 320) * 3;
    EXPECT_GT(front[middle], front[middle + 2]);
    // ...and blue from behind.
    EXPECT_LT(behind[middle], behind[middle + 2]);
}

// ---------------------------------------------------------------------------
// Framing
// ---------------------------------------------------------------------------

TEST(SplatFraming, LeavesOutTransparentGaussiansAndFarFloaters) {
    const RefScene scene = cloud(0, 2000, 1, 9);
    std::vector<Point3f> centres;
    Splats splats;
    to_splats(scene, centres, splats);
    ASSERT_EQ(framing_centres(centres, splats).size(), centres.size());
    // A few floaters far off, and a transparent Gaussian farther still.
    for (float x : {60.0f, -45.0f, 80.0f}) {
        centres.push_back({x, 3, -x});
        splats.opacity.push_back(0.5f);
    }
    centres.push_back({1e6f, 0, 0});
    splats.opacity.push_back(0.5f / 255);
    const std::vector<Point3f> kept = framing_centres(centres, splats);
    EXPECT_EQ(kept.size(), 2000u);
    for (const Point3f& p : kept) ASSERT_LE(std::fabs(p.x), 1.0f);
    splats.opacity.assign(splats.opacity.size(), 0);
    EXPECT_TRUE(framing_centres(centres, splats).empty());
}

}  // namespace
