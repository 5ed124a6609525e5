// vantor-path at the edges of what it takes: option values at the ends of their ranges,
// meshes that are flat, a point or not finite, and the exact bytes and lines it gives for
// small known paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "path_support.h"
#include "support.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

const Matrix kProjection = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};

// ---------------------------------------------------------------------------
// Orbits of small meshes
// ---------------------------------------------------------------------------

std::string mesh_of(const std::vector<std::string>& vertices) {
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices.size()) +
                       "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    for (const std::string& v : vertices) text += v + "\n";
    return text;
}

// The orbit of `mesh` made with `options`; "" when vantor-path refused it.
std::string orbit_of(const std::string& dir, const std::string& mesh,
                     const std::vector<std::string>& options) {
    EXPECT_TRUE(write_file(dir + "/mesh.ply", mesh));
    std::vector<std::string> args = {"orbit", dir + "/mesh.ply", "-o", dir + "/orbit.bin"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = run_path_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.status == 0 ? read_file(dir + "/orbit.bin") : "";
}

// The "zoom: " line of `vantor-path info` for the path bytes.
std::string zoom_of(const std::string& dir, const std::string& path) {
    EXPECT_TRUE(write_file(dir + "/info.bin", path));
    ProcessResult info = run_path_tool({"info", dir + "/info.bin"});
    EXPECT_EQ(info.status, 0) << info.err;
    const size_t at = info.out.find("zoom: ");
    return at == std::string::npos ? info.out : info.out.substr(at);
}

TEST(OrbitOptions, LeftOutAreTheDocumentedDefaults) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"-1 0 0", "1 0 0", "0 1 0"});
    const std::string defaults = orbit_of(dir, mesh, {});
    EXPECT_EQ(defaults.size(), 128u * 121);
    EXPECT_TRUE(defaults ==
                orbit_of(dir, mesh, {"-n", "120", "--elevation", "20", "--turns", "1"}));
}

TEST(OrbitOptions, TakeTheEndsOfTheirRanges) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"-1 0 0", "1 0 0", "0 1 0"});
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "1"}).size(), 2u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--elevation", "90"}).size(), 4u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--elevation", "-90"}).size(), 4u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--turns", "-1e6"}).size(), 4u * 128);
    EXPECT_EQ(orbit_of(dir, mesh, {"-n", "3", "--perspective", "179.9"}).size(), 4u * 128);
}

// The JSON of a path, as scripts that diff or grep it see it.
TEST(Json, OfAOneCameraPathIsTwoArraysOnLinesOfTheirOwn) {
    const std::string dir = make_temp_dir();
    Matrix camera = identity();
    camera[12] = 0.1;
    camera[14] = -2.5;
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of({kProjection, camera})));
    ProcessResult r = run_path_tool({"json", dir + "/in.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "{\"projection\": [0.75,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,-0.1,0.0,0.0,0.0,0.0,1.0],\n"
        " \"cameras\": [\n"
        "  [1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.1,0.0,-2.5,1.0]\n"
        " ]}\n");
}

TEST(OrbitFit, IgnoresVerticesThatAreNotFinite) {
    const std::string dir = make_temp_dir();
    const std::string plain = orbit_of(dir, mesh_of({"-1 0 0", "1 0 0", "0 1 0"}), {"-n", "4"});
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(orbit_of(dir, mesh_of({"-1 0 0", "inf 0 0", "1 0 0", "0 -inf nan", "0 1 0"}),
                         {"-n", "4"}) == plain);
}

// A mesh flat in x, or a single point, still has a view: the point's at the scale
// of a sphere of radius 1.
TEST(OrbitFit, TakesAFlatMeshAndASinglePoint) {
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
    EXPECT_TRUE(orbit_of(dir, mesh, {"-n", "4", "--perspective", "40"}) ==
                orbit_of(dir, mesh, {"-n", "4", "--perspective", "40", "--size", "640x480"}));
}

TEST(OrbitSize, GivesTheFramesAspectAndFitsTheShorterSide) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"0 -1 0", "0 1 0", "0 0 1"});
    const std::vector<Matrix> wide =
        records_of(orbit_of(dir, mesh, {"-n", "2", "--size", "1920x1080"}));
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0][0], 1080.0 / 1920);
    EXPECT_EQ(wide[0][5], 1);
    EXPECT_EQ(zoom_of(dir, bytes_of(wide)), "zoom: 0.813116 to 0.813116\n");
    // Three times as high as wide: a third of the zoom, so that the mesh spans the width.
    const std::vector<Matrix> tall =
        records_of(orbit_of(dir, mesh, {"-n", "2", "--size", "333x999"}));
    ASSERT_EQ(tall.size(), 3u);
    EXPECT_DOUBLE_EQ(tall[0][0], 3);
    EXPECT_EQ(zoom_of(dir, bytes_of(tall)), "zoom: 0.271039 to 0.271039\n");
    // Perspective: the camera backs off until the sphere's outline, about the origin here,
    // spans 1/1.1 of the narrower field of view; its size stays.
    const std::string centred = mesh_of({"0 -1 0", "0 1 0"});
    const std::vector<Matrix> narrow = records_of(
        orbit_of(dir, centred, {"-n", "2", "--size", "500x1000", "--perspective", "60"}));
    ASSERT_EQ(narrow.size(), 3u);
    EXPECT_EQ(zoom_of(dir, bytes_of(narrow)), "zoom: 0.909091 to 0.909091\n");
    const double outline = std::atan(0.5 * std::tan(30 * std::acos(-1.0) / 180) / 1.1);
    EXPECT_NEAR(narrow[1][14], -1 / (1.1 * std::sin(outline)), 1e-12);
}

// ---------------------------------------------------------------------------
// Smoothing: a pan weighs as much as the part of the view it crosses
// ---------------------------------------------------------------------------

// A quarter turn, then a pan of pi/4 under a projection whose height unit is 2: the
// pan crosses pi/2 of the view, as long as the turn, so the middle of three evenly
// paced cameras is the turned one before the pan.
TEST(Smooth, WeighsAPanByTheHeightOfTheProjection) {
    const double kPi = 3.14159265358979323846;
    const std::string dir = make_temp_dir();
    const Matrix projection = {1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    const Matrix turned = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix panned = turned;
    panned[12] = kPi / 4;
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of({projection, identity(), turned, panned})));
    ProcessResult r = run_path_tool({"smooth", dir + "/in.bin", "-o", dir + "/out.bin", "-n", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Matrix> out = records_of(read_file(dir + "/out.bin"));
    ASSERT_EQ(out.size(), 4u);
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(out[2][e], turned[e], 1e-9) << "element " << e;
}

// ---------------------------------------------------------------------------
// info of paths without cameras: the projection alone
// ---------------------------------------------------------------------------

TEST(Info, OfAProjectionAloneDescribesItAndNoZoom) {
    const std::string dir = make_temp_dir();
    // A perspective off centre in y only, near 1 and far 11.
    const Matrix perspective = {1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0.1, -1.2, -1, 0, 0, -2.2, 0};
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
        EXPECT_EQ(info.out,
                  "cameras: 0\nprojection: " + c.described + "\nturn: 0 degrees\nzoom: none\n");
        EXPECT_EQ(info.err, "");
    }
}

TEST(Help, DashHIsHelpToo) {
    ProcessResult help = run_path_tool({"--help"}), h = run_path_tool({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    EXPECT_FALSE(help.out.empty());
    EXPECT_EQ(h.out, help.out);
}

// ---------------------------------------------------------------------------
// The command line: COMMAND --help, --version, --opt=value
// ---------------------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::string synopsis;
    std::vector<std::string> options;
};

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
     "vantor-path render MESH PATH -o FRAMES [-j N] [--part K/N] [--frames FIRST-LAST]",
     {"-o FRAMES", "-j N", "--part K/N", "--frames FIRST-LAST"}},
    {"check",
     "vantor-path check FRAMES --path PATH [--mesh MESH] [--size WxH]",
     {"--path PATH", "--mesh MESH", "--size WxH"}},
    {"video",
     "vantor-path video MESH -o OUT.mp4 [--path PATH] [-n N] [--elevation DEG] [--turns T] "
     "[--perspective FOV] [--up AXIS] [--size WxH] [--fps F] [-j N] [--keep-frames DIR]",
     {"-o OUT.mp4", "--path PATH", "-n N", "--elevation DEG", "--turns T", "--perspective FOV",
      "--up AXIS", "--size WxH", "--fps F", "-j N", "--keep-frames DIR"}},
};

class CommandHelp : public testing::TestWithParam<CommandCase> {};

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TEST_P(CommandHelp, GivesTheSynopsisOfHelpAndALinePerOption) {
    const CommandCase& c = GetParam();
    ProcessResult help = run_path_tool({c.name, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: " + c.synopsis + "\n", 0), 0u) << help.out;
    EXPECT_NE(run_path_tool({"--help"}).out.find("  " + c.synopsis + "\n"), std::string::npos);
    const std::vector<std::string> lines = lines_of(help.out);
    for (std::string option : c.options) {
        option = "  " + option + " ";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(option, 0) == 0; }),
                  1)
            << option;
    }
    EXPECT_EQ(run_path_tool({c.name, "-h"}).out, help.out);
}

TEST_P(CommandHelp, WinsOverTheArgumentsAfterItAndRunsNothing) {
    const std::string dir = make_temp_dir();
    ProcessResult help = run_path_tool({GetParam().name, dir + "/none.bin", "--help", "--bogus"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out, run_path_tool({GetParam().name, "--help"}).out);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(listing(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandHelp, testing::ValuesIn(kCommandCases), CaseName());

TEST(Version, IsTheProjectsVersion) {
    ProcessResult version = run_path_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vantor-path ") + VANTOR_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(OptionValues, AfterAnEqualsSignAreTheNextArgumentsToo) {
    const std::string dir = make_temp_dir();
    const std::string mesh = mesh_of({"-1 0 0", "1 0 0", "0 1 0"});
    const std::string spaced = orbit_of(
        dir, mesh, {"-n", "5", "--elevation", "-30", "--turns", "2", "--perspective", "40"});
    ASSERT_EQ(spaced.size(), 6u * 128);
    EXPECT_TRUE(
        spaced ==
        orbit_of(dir, mesh, {"-n", "5", "--elevation=-30", "--turns=2", "--perspective=40"}));
    // Only the first '=' ends the name.
    ProcessResult r =
        run_path_tool({"orbit", dir + "/mesh.ply", "-o", dir + "/o.bin", "--turns=2=3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --turns needs a number from -1e+06 to 1e+06, not '2=3'\n");
}

// The manual page's synopses and the README's commands are the ones --help prints.
TEST(Help, IsWhatTheManualAndTheReadmeShow) {
    const std::vector<std::string> help = lines_of(run_path_tool({"--help"}).out);
    std::vector<std::string> synopses;
    for (const std::string& line : help)
        if (line.rfind("  vantor-path ", 0) == 0) synopses.push_back(line.substr(2));
    ASSERT_EQ(synopses.size(), 13u);

    // SYNOPSIS: one paragraph a synopsis, in scdoc's *bold* and _underline_.
    const std::vector<std::string> page =
        lines_of(read_file(std::string(VANTOR_SOURCE_DIR) + "/man/vantor-path.1.scd"));
    const auto from = std::find(page.begin(), page.end(), "# SYNOPSIS");
    const auto to = std::find(page.begin(), page.end(), "# DESCRIPTION");
    ASSERT_LT(from, to);
    std::vector<std::string> manual;
    for (auto line = from + 1; line != to; ++line) {
        if (line->empty()) continue;
        std::string plain;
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
    for (; row != readme.end() && !row->empty(); ++row) {
        const std::string& line = *row;
        if (line.rfind("| `vantor-path ", 0) != 0) continue;
        const std::string cell = line.substr(2, line.find(" | ") - 2);
        for (size_t at = 0; (at = cell.find("`vantor-path ", at)) != std::string::npos;) {
            const size_t end = cell.find('`', at + 1);
            const std::string command = cell.substr(at + 1, end - at - 1);
            EXPECT_NE(std::find(synopses.begin(), synopses.end(), command), synopses.end())
                << "README.md shows `" << command << "`, which --help does not";
            at = end + 1;
        }
    }
}

}  // namespace
