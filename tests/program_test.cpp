// The vantor binary run as a process: its usage line, its failures (one line, status 1)
// and the window it opens.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support.h"

namespace {

using table_rows::operator<<;

const char kUsageLine[] = "./vantor model.ply [playback.bin]\n";
const char kXdotool[] = "/usr/bin/xdotool";

const char kTriangle[] =
    "ply\nformat ascii 1.0\nelement vertex 3\n"
    "property float x\nproperty float y\nproperty float z\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n";

// Waits until a visible window with the viewer's title exists; returns its id or "".
std::string wait_for_window(double timeout_s = 60) {
    ProcessResult r = run_process(
        {kXdotool, "search", "--sync", "--onlyvisible", "--name", std::string("^") + kVantorTitle + "$"},
        "", timeout_s);
    if (r.status != 0) return "";
    return r.out.substr(0, r.out.find('\n'));
}

class Program : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = make_temp_dir();
        mesh = dir + "/triangle.ply";
        ASSERT_TRUE(write_file(mesh, kTriangle));
    }
    std::string dir, mesh;
};

TEST_F(Program, NoArgumentsPrintsUsageAndSucceeds) {
    ProcessResult r = run_process({VANTOR_BIN});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsageLine);
    EXPECT_EQ(r.err, "");
}

TEST_F(Program, MissingMeshIsReportedWithItsPath) {
    std::string missing = dir + "/no-such-mesh.ply";
    ProcessResult r = run_process({VANTOR_BIN, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening " + missing + "\n");
}

TEST_F(Program, BadMeshIsReportedOnOneLine) {
    std::string bad = dir + "/bad.ply";
    ASSERT_TRUE(write_file(bad, "solid cube\nendsolid\n"));
    ProcessResult r = run_process({VANTOR_BIN, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error reading " + bad + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST_F(Program, OnlyGlutOptionsLeaveNoMeshAndPrintUsageAsAnError) {
    ProcessResult r = run_process({VANTOR_BIN, "-iconic"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsageLine);
}

TEST_F(Program, OpensA640By480WindowWithItsTitle) {
    Child viewer({VANTOR_BIN, mesh}, dir);
    std::string id = wait_for_window();
    ASSERT_NE(id, "") << viewer.err();
    ProcessResult geometry = run_process({kXdotool, "getwindowgeometry", id});
    EXPECT_NE(geometry.out.find("Geometry: 640x480"), std::string::npos) << geometry.out;
    ProcessResult name = run_process({kXdotool, "getwindowname", id});
    EXPECT_EQ(name.out, std::string(kVantorTitle) + "\n");
}

TEST_F(Program, ThreeArgumentsRunInteractivelyOpeningNeitherExtra) {
    // With three arguments neither extra one is a playback file, so missing ones are fine.
    Child viewer({VANTOR_BIN, mesh, dir + "/missing-1", dir + "/missing-2"}, dir);
    ASSERT_NE(wait_for_window(), "") << viewer.err();
    // Anything opened before the window would have failed by now; stop it and look.
    kill(viewer.pid(), SIGTERM);
    viewer.wait();
    EXPECT_EQ(viewer.err(), "");
    EXPECT_EQ(access((dir + "/missing-1").c_str(), F_OK), -1);
}

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    const char* starts;  // what standard output starts with
    bool display;        // run with the test's X display, or with DISPLAY unset
};

const HelpCase kHelpCases[] = {
    {"help with a display", {"--help"}, "./vantor model.ply [playback.bin]\n  vantor model.ply ",
     true},
    {"help without a display", {"--help"}, "./vantor model.ply [playback.bin]\n  vantor model.ply ",
     false},
    {"h without a display", {"-h"}, "./vantor model.ply [playback.bin]\n  vantor model.ply ",
     false},
    {"version with a display", {"--version"}, "vantor " VANTOR_VERSION "\n", true},
    {"version without a display", {"--version"}, "vantor " VANTOR_VERSION "\n", false},
};

class Help : public testing::TestWithParam<HelpCase> {};

TEST_P(Help, IsPrintedWithStatusZeroAndNoWindow) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (!GetParam().display) argv.insert(argv.end(), {"-u", "DISPLAY"});
    argv.push_back(VANTOR_BIN);
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(GetParam().starts, 0), 0u) << r.out;
    // The whole text ends in one newline and holds no second usage line.
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find(kUsageLine, 1), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, Help, testing::ValuesIn(kHelpCases), CaseName());

struct BackgroundCase {
    const char* name;
    const char* background;  // VANTOR_BACKGROUND
    bool display;            // with the test's X display (the window), or without (EGL)
    int channels;            // of the frame file
    unsigned char corner[4];  // its top-left pixel, BGR(A)
};

const BackgroundCase kBackgroundCases[] = {
    {"a colour in the window", "#336699", true, 3, {0x99, 0x66, 0x33, 0}},
    {"a colour offscreen", "#336699", false, 3, {0x99, 0x66, 0x33, 0}},
    {"a name in the window", "white", true, 3, {255, 255, 255, 0}},
    {"transparent with a display", "transparent", true, 4, {0, 0, 0, 0}},
    {"transparent offscreen", "transparent", false, 4, {0, 0, 0, 0}},
};

class Background : public testing::TestWithParam<BackgroundCase> {};

TEST_P(Background, FillsWhereNothingIsDrawnAndLeavesTheMeshOpaque) {
    const BackgroundCase& c = GetParam();
    const std::string dir = make_temp_dir();
    // The triangle from one camera that shows it whole: the projection and the start-up view.
    const double projection[16] = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    const double camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.25, -0.25, 0, 1};
    std::string path(256, '\0');
    memcpy(&path[0], projection, 128);
    memcpy(&path[128], camera, 128);
    ASSERT_TRUE(write_file(dir + "/path.bin", path));
    ASSERT_TRUE(write_file(dir + "/triangle.ply", kTriangle));
    std::vector<std::string> argv = {"/usr/bin/env", std::string("VANTOR_BACKGROUND=") + c.background};
    if (!c.display) argv.insert(argv.begin() + 1, {"-u", "DISPLAY"});
    argv.insert(argv.end(), {VANTOR_BIN, "triangle.ply", "path.bin"});
    ProcessResult r = run_process(argv, dir, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    cv::Mat frame = cv::imread(dir + "/frame-000000.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(frame.channels(), c.channels);
    ASSERT_EQ(frame.cols, 640);
    for (int k = 0; k < c.channels; ++k) {
        EXPECT_EQ(frame.ptr(0)[k], c.corner[k]) << k;
    }
    // Inside the triangle (its corners at the origin, x 1 and y 1, a quarter of the view
    // from the centre): a vertex colour's blend, opaque.
    const unsigned char* inside = frame.ptr(240 - 20) + c.channels * (320 + 20);
    EXPECT_NE(inside[0] + inside[1] + inside[2], c.corner[0] + c.corner[1] + c.corner[2]);
    if (c.channels == 4) {
        EXPECT_EQ(inside[3], 255);
    }
}

INSTANTIATE_TEST_SUITE_P(Playback, Background, testing::ValuesIn(kBackgroundCases), CaseName());

TEST_F(Program, AMeshNamedLikeAnOptionOpensThroughItsPath) {
    ASSERT_TRUE(write_file(dir + "/--help", kTriangle));
    Child viewer({VANTOR_BIN, "./--help"}, dir);
    ASSERT_NE(wait_for_window(), "") << viewer.err();
    kill(viewer.pid(), SIGTERM);
    viewer.wait();
    EXPECT_EQ(viewer.err(), "");
}

}  // namespace
