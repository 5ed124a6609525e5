// The vantor binary run as a process: its usage line, its failures (one line, status 1)
// and the window it opens.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

TEST_F(Program, AMeshNamedLikeAnOptionOpensThroughItsPath) {
    ASSERT_TRUE(write_file(dir + "/--help", kTriangle));
    Child viewer({VANTOR_BIN, "./--help"}, dir);
    ASSERT_NE(wait_for_window(), "") << viewer.err();
    kill(viewer.pid(), SIGTERM);
    viewer.wait();
    EXPECT_EQ(viewer.err(), "");
}

}  // namespace
