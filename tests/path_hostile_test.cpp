// vantor-path under hostile and careless use: memory limits swept over every command,
// standard output full or closed, streams near the memory bound, numbers at the ends of
// what a double holds, and paths that turn more than half a turn at once.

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

const double kPi = 3.14159265358979323846;
const Matrix kProjection = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};

// A camera turned `degrees` about y, scaled by `scale`, moved by (x, y, z).
Matrix camera(double degrees, double scale = 1, double x = 0, double y = 0, double z = 0) {
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    return {scale * c, 0, -scale * s, 0, 0, scale, 0, 0, scale * s, 0, scale * c, 0, x, y, z, 1};
}

// `args` with "@" standing for `dir`.
std::vector<std::string> in_dir(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (std::string a : args) {
        for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir);
        out.push_back(a);
    }
    return out;
}

// Runs vantor-path through sh with `redirect` applied to it ("ulimit -v 9000;", ">&-").
ProcessResult run_shell(const std::string& before, const std::string& redirect,
                        const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv = {"/bin/sh", "-c", before + " exec \"$0\" \"$@\" " + redirect,
                                     kPathTool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, cwd);
}

// The files the tests below run the commands on, in `dir`: a small path and a large one
// (20,000 cameras), their JSON, a triangle.
void write_inputs(const std::string& dir) {
    std::vector<Matrix> large = {kProjection};
    for (int k = 0; k < 20000; ++k) large.push_back(camera(0.01 * k, 0.5, 0.1, -0.2, 0.3));
    ASSERT_TRUE(write_file(dir + "/large.bin", bytes_of(large)));
    ASSERT_TRUE(write_file(dir + "/small.bin", bytes_of({kProjection, camera(0), camera(30)})));
    ProcessResult json = run_path_tool({"json", dir + "/large.bin"});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(write_file(dir + "/large.json", json.out));
    json = run_path_tool({"json", dir + "/small.bin"});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(write_file(dir + "/small.json", json.out));
    ASSERT_TRUE(
        write_file(dir + "/mesh.ply",
                   "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                   "property float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n"));
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the directory of the inputs
    bool prints;                    // it writes to standard output
};

// Every command, on small input and large.
const CommandCase kCommands[] = {
    {"Help", {"--help"}, true},
    {"Version", {"--version"}, true},
    {"OrbitHelp", {"orbit", "--help"}, true},
    {"InfoSmall", {"info", "@/small.bin"}, true},
    {"InfoLarge", {"info", "@/large.bin"}, true},
    {"JsonSmall", {"json", "@/small.bin"}, true},
    {"JsonLarge", {"json", "@/large.bin"}, true},
    {"OrbitSmall", {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n", "3"}, false},
    {"OrbitLarge", {"orbit", "@/mesh.ply", "-o", "@/out.bin", "-n", "100000"}, false},
    {"SmoothSmall", {"smooth", "@/small.bin", "-o", "@/out.bin"}, false},
    {"SmoothLarge", {"smooth", "@/large.bin", "-o", "@/out.bin", "-n", "40000"}, false},
    {"BinSmall", {"bin", "@/small.json", "-o", "@/out.bin"}, false},
    {"BinLarge", {"bin", "@/large.json", "-o", "@/out.bin"}, false},
};

// ---------------------------------------------------------------------------
// Standard output that is full or closed
// ---------------------------------------------------------------------------

class StandardOutput : public testing::TestWithParam<CommandCase> {};

TEST_P(StandardOutput, FullOrClosedIsAnErrorForWhatPrintsAndNothingElse) {
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    const struct {
        const char* redirect;
        const char* reason;
    } sinks[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& sink : sinks) {
        SCOPED_TRACE(sink.redirect);
        unlink((dir + "/out.bin").c_str());
        ProcessResult r = run_shell("", sink.redirect, in_dir(GetParam().args, dir));
        if (GetParam().prints) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("Error writing standard output: ") + sink.reason + "\n");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(read_file(dir + "/out.bin").empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, StandardOutput, testing::ValuesIn(kCommands), CaseName());

// ---------------------------------------------------------------------------
// Memory limits
// ---------------------------------------------------------------------------

// Runs `args` under an address-space limit of `kib` KiB.
ProcessResult run_limited(long kib, const std::vector<std::string>& args) {
    return run_shell("ulimit -v " + std::to_string(kib) + " || exit 99;", "", args);
}

// The least limit in KiB, between `low` and `high`, under which `args` succeeds.
long least_limit(const std::vector<std::string>& args, long low, long high) {
    while (high - low > 64) {
        const long mid = low + (high - low) / 2;
        (run_limited(mid, args).status == 0 ? high : low) = mid;
    }
    return high;
}

// KiB above the least limit that starts the program, where the sweeps begin.
const long kStartMargin = 512;

class MemoryLimits : public testing::TestWithParam<CommandCase> {};

// Every limit from the least that starts the program to a little more than the command
// needs: each run either does the whole command, or fails with the one line of memory.
TEST_P(MemoryLimits, GiveTheWholeResultOrNotEnoughMemoryAtEveryLimit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory takes any address-space limit";
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    const std::vector<std::string> args = in_dir(GetParam().args, dir);
    const ProcessResult whole = run_path_tool(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string whole_file = read_file(dir + "/out.bin");

    const long kMost = 4L << 20;  // 4 GiB, more than any of these needs
    // Past the edge where the program cannot start at all (the loader's and the C
    // library's own failures, which differ from run to run as the address space does).
    const long start = least_limit({"--help"}, 1024, kMost) + kStartMargin;
    const long need = least_limit(args, start, kMost);
    const int kSteps = 40;
    int short_of_memory = 0;
    for (int i = 0; i <= kSteps; ++i) {
        const long kib = start + (need + (need - start) / 8 - start) * i / kSteps;
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        unlink((dir + "/out.bin").c_str());
        ProcessResult r = run_limited(kib, args);
        if (r.status == 0) {
            EXPECT_TRUE(r.out == whole.out);
            EXPECT_TRUE(read_file(dir + "/out.bin") == whole_file);
            continue;
        }
        ++short_of_memory;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The program's own line, or the reader's for the file it could not hold.
        const bool own = r.err == "Error: not enough memory\n";
        const bool reader = r.err.rfind("Error reading ", 0) == 0 &&
                            r.err.find("memory") != std::string::npos &&
                            std::count(r.err.begin(), r.err.end(), '\n') == 1;
        EXPECT_TRUE(own || reader) << r.err;
        EXPECT_TRUE(read_file(dir + "/out.bin").empty()) << "a partial output was left";
    }
    // Commands that need little beyond starting (--help) have no limit to sweep.
    if (need - start > 1024) {
        EXPECT_GT(short_of_memory, 0) << "no limit was tight enough";
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, MemoryLimits, testing::ValuesIn(kCommands), CaseName());

// A JSON stream is bounded so that what it is read into fits beside it: near the bound,
// under any limit, it is refused while it is read or made whole, never left short of
// memory after it was taken.
TEST(MemoryLimits, LeaveAJsonStreamRoomForItsCameras) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory takes any address-space limit";
    const std::string dir = make_temp_dir();
    // Cameras of zeros: the least text per camera, the most memory per byte of text.
    std::string json = "{\"projection\": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0], \"cameras\": [";
    for (int k = 0; k < 200000; ++k)
        json += k ? ",[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]" : "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
    json += "]}";
    ASSERT_TRUE(write_file(dir + "/zeros.json", json));
    // Through a pipe: a stream, which the reader bounds as it reads.
    const auto piped = [&](long kib) {
        return run_process({"/bin/sh", "-c",
                            "ulimit -v " + std::to_string(kib) +
                                " || exit 99; cat \"$1\" | \"$0\" bin /dev/stdin -o \"$2\"",
                            kPathTool, dir + "/zeros.json", dir + "/out.bin"});
    };
    // From the limit that starts the program to well past the one the stream needs.
    const long start = least_limit({"--help"}, 1024, 4L << 20) + kStartMargin;
    long need = start;
    while (piped(need).status != 0) need += 4096;
    int refused = 0;
    for (long kib = start; kib <= need + 8192; kib += 512) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        ProcessResult r = piped(kib);
        if (r.status == 0) continue;
        ++refused;
        // The reader's refusal ("the stream grows past 4 MiB, ...", or no room for its
        // first block), not "Error: not enough memory" once it was taken.
        EXPECT_EQ(r.err.rfind("Error reading /dev/stdin: ", 0), 0u) << r.err;
    }
    EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------------------
// Numbers at the ends of what a double holds
// ---------------------------------------------------------------------------

// A number too small for a double is the 0 that strtod makes of it.
TEST(NumberOptions, ThatUnderflowAreZero) {
    const std::string dir = make_temp_dir();
    write_inputs(dir);
    const auto orbit = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"orbit", dir + "/mesh.ply", "-o", dir + "/o.bin", "-n",
                                         "4"};
        args.insert(args.end(), options.begin(), options.end());
        ProcessResult r = run_path_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir + "/o.bin");
    };
    EXPECT_TRUE(orbit({"--elevation", "1e-400"}) == orbit({"--elevation", "0"}));
    EXPECT_TRUE(orbit({"--turns=-1e-400"}) == orbit({"--turns", "0"}));
}

struct ScaleCase {
    const char* name;
    double scale;
};

class UniformScale : public testing::TestWithParam<ScaleCase> {};

// Cameras scaled by 1e300 or 1e-300 are a rotation with a uniform scale like any other:
// info reports the scale, smooth goes half way between two of them.
TEST_P(UniformScale, OfAnyFiniteNonZeroSizeIsAScale) {
    const double s = GetParam().scale;
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of({kProjection, camera(0, s), camera(60, s)})));
    ProcessResult info = run_path_tool({"info", dir + "/in.bin"});
    ASSERT_EQ(info.status, 0) << info.err;
    char zoom[64];
    snprintf(zoom, sizeof zoom, "zoom: %.6g to %.6g\n", s, s);
    EXPECT_NE(info.out.find("turn: 60 degrees\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(zoom), std::string::npos) << info.out;

    ProcessResult smooth =
        run_path_tool({"smooth", dir + "/in.bin", "-o", dir + "/out.bin", "-n", "3"});
    ASSERT_EQ(smooth.status, 0) << smooth.err;
    const std::vector<Matrix> out = records_of(read_file(dir + "/out.bin"));
    ASSERT_EQ(out.size(), 4u);
    const Matrix half = camera(30, s);
    for (int e = 0; e < 16; ++e)
        EXPECT_NEAR(out[2][e], half[e], 1e-9 * std::max(std::fabs(half[e]), s)) << "element " << e;
}

const ScaleCase kScaleCases[] = {
    {"Huge", 1e200},          {"Tiny", 1e-200},      {"NearTheLargest", 1e300},
    {"NearTheLeast", 1e-300}, {"Subnormal", 1e-310},
};

INSTANTIATE_TEST_SUITE_P(Sizes, UniformScale, testing::ValuesIn(kScaleCases), CaseName());

struct FarCase {
    const char* name;
    double height_unit;            // the projection's element 5
    std::vector<double> input;     // x of each camera
    std::vector<double> expected;  // x of each smoothed camera
};

class SmoothFar : public testing::TestWithParam<FarCase> {};

// Steps of 1e160 and more, whose squares no double holds, still pace a path evenly.
TEST_P(SmoothFar, PacesStepsWhoseSquaresNoDoubleHolds) {
    const FarCase& c = GetParam();
    const std::string dir = make_temp_dir();
    Matrix projection = kProjection;
    projection[5] = c.height_unit;
    std::vector<Matrix> input = {projection};
    for (double x : c.input) input.push_back(camera(0, 1, x));
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of(input)));
    ProcessResult r = run_path_tool({"smooth", dir + "/in.bin", "-o", dir + "/out.bin", "-n",
                                     std::to_string(c.expected.size())});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Matrix> out = records_of(read_file(dir + "/out.bin"));
    ASSERT_EQ(out.size(), c.expected.size() + 1);
    const double far = std::max(std::fabs(c.input.front()), std::fabs(c.input.back()));
    for (size_t k = 0; k < c.expected.size(); ++k)
        EXPECT_NEAR(out[k + 1][12], c.expected[k], 1e-9 * far) << "camera " << k;
}

const FarCase kFarCases[] = {
    {"StepsOf1e160", 1, {0, 1e160, 3e160}, {0, 1e160, 2e160, 3e160}},
    {"AcrossTheLargestDoubles", 1, {-1.7e308, 1.2e308, 1.7e308}, {-1.7e308, 0, 1.7e308}},
    {"UnderAHugeHeightUnit", 1e300, {0, 1e10, 3e10}, {0, 1e10, 2e10, 3e10}},
};

INSTANTIATE_TEST_SUITE_P(Steps, SmoothFar, testing::ValuesIn(kFarCases), CaseName());

// Two cameras 200 degrees apart: the shorter way between them is 160 degrees the other
// way, and the camera half way is at -80 degrees.
TEST(Smooth, TurnsTheShorterWayBetweenCamerasMoreThanHalfATurnApart) {
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/in.bin", bytes_of({kProjection, camera(0), camera(200)})));
    ProcessResult r = run_path_tool({"smooth", dir + "/in.bin", "-o", dir + "/out.bin", "-n", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Matrix> out = records_of(read_file(dir + "/out.bin"));
    ASSERT_EQ(out.size(), 4u);
    const Matrix half = camera(-80);
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(out[2][e], half[e], 1e-9) << "element " << e;
    ProcessResult info = run_path_tool({"info", dir + "/out.bin"});
    EXPECT_NE(info.out.find("turn: 160 degrees\n"), std::string::npos) << info.out;
}

}  // namespace
