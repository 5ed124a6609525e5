// Playback without an X server: the vantor binary run with DISPLAY unset renders through
// EGL the very frames that a window gives, at any frame size the environment asks for
// (orbits made for that size fill it as at 640 x 480), antialiased when asked, and refuses
// bad sizes, antialiasing, aspects and an interactive run in one line each.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "viewer.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

// The vantor binary with DISPLAY unset and `variables` ("NAME=value") set, so that no X
// server, running or not, can be reached.
ProcessResult run_headless(const std::vector<std::string>& args,
                           const std::vector<std::string>& variables, const std::string& cwd) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY"};
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(VANTOR_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, cwd, 300);
}

// The vantor binary on an X server of its own (with-xvfb.sh), with `variables` set.
ProcessResult run_windowed(const std::vector<std::string>& args,
                           const std::vector<std::string>& variables, const std::string& cwd) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(WITH_XVFB);
    argv.push_back(VANTOR_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, cwd, 300);
}

// vantor-path orbit of `mesh` with `cameras` cameras for frames of `size`, written to `out`.
bool make_orbit(const std::string& mesh, int cameras, const std::string& size,
                const std::string& out) {
    ProcessResult r = run_process(
        {VANTOR_PATH_BIN, "orbit", mesh, "-n", std::to_string(cameras), "--size", size, "-o", out});
    return r.status == 0;
}

// Files of `a` and `b` that differ or are missing from one of them, by name.
std::vector<std::string> differing_files(const std::string& a, const std::string& b) {
    std::vector<std::string> names = listing(a), other = listing(b), differ;
    for (const std::string& n : other)
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    for (const std::string& n : names)
        if (read_file(a + "/" + n).empty() || read_file(a + "/" + n) != read_file(b + "/" + n))
            differ.push_back(n);
    return differ;
}

// The box that the lit (not black) pixels of an image cover.
struct LitBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

LitBox lit_box(const cv::Mat& image) {
    LitBox box;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            if (image.at<cv::Vec3b>(y, x) != cv::Vec3b(0, 0, 0)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// 16 doubles as the bytes of one playback record.
std::string record(const double m[16]) {
    return std::string(reinterpret_cast<const char*>(m), 16 * sizeof(double));
}

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// ---------------------------------------------------------------------------
// The default frames
// ---------------------------------------------------------------------------

TEST(HeadlessPlayback, BundledOrbitGivesTheWindowsFramesByteForByte) {
    const std::string windowed = make_temp_dir(), headless = make_temp_dir();
    ProcessResult w = run_windowed({kKnot, kOrbit}, {}, windowed);
    ASSERT_EQ(w.status, 0) << w.err;
    ASSERT_EQ(listing(windowed).size(), 48u);

    ProcessResult h = run_headless({kKnot, kOrbit}, {}, headless);
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, "Playback images 48\n");
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(listing(headless), listing(windowed));
    EXPECT_EQ(differing_files(windowed, headless), std::vector<std::string>{});
    cv::Mat first = cv::imread(headless + "/" + frame_name(0));
    EXPECT_EQ(first.cols, 640);
    EXPECT_EQ(first.rows, 480);
}

// The knot without its colours, which vantor draws lit: the light is the drawing's own
// state, so the offscreen frames are the window's here too.
TEST(HeadlessPlayback, LitLookGivesTheWindowsFramesByteForByte) {
    const std::string dir = make_temp_dir(), windowed = dir + "/w", headless = dir + "/h";
    ASSERT_EQ(run_process({"/bin/mkdir", windowed, headless}).status, 0);
    std::string plain, line;
    std::istringstream knot(read_file(kKnot));
    bool header = true;
    while (std::getline(knot, line)) {
        if (header && line.rfind("property uchar", 0) == 0) continue;
        std::istringstream fields(line);
        std::string a, b, c, d;
        // A vertex line: its x y z alone.
        if (!header && (fields >> a >> b >> c >> d) && a != "3") line = a + " " + b + " " + c;
        if (line == "end_header") header = false;
        plain += line + "\n";
    }
    ASSERT_TRUE(write_file(dir + "/plain.ply", plain));
    ProcessResult w = run_windowed({dir + "/plain.ply", kOrbit}, {}, windowed);
    ASSERT_EQ(w.status, 0) << w.err;
    ProcessResult h = run_headless({dir + "/plain.ply", kOrbit}, {}, headless);
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(listing(headless).size(), 48u);
    EXPECT_EQ(differing_files(windowed, headless), std::vector<std::string>{});
    // Lit grey: every pixel drawn a shade of grey, many shades.
    const cv::Mat frame = cv::imread(headless + "/" + frame_name(0));
    std::set<int> shades;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "not grey at " << x << "," << y;
            shades.insert(p[0]);
        }
    EXPECT_GT(shades.size(), 50u);
}

// The knot as point clouds: its vertices in their colours and in grey (shaded by depth),
// and a million points on its surface, grey, which the view shows a pixel each. Their
// discs and pixels are the window's offscreen too, byte for byte, along the first cameras
// of the bundled orbit.
struct CloudFramesCase {
    std::string name;
    bool colours;
    size_t points;  // on the knot's faces; 0: its vertices alone
};
class CloudFrames : public testing::TestWithParam<CloudFramesCase> {};

TEST_P(CloudFrames, AreTheWindowsByteForByte) {
    const CloudFramesCase& c = GetParam();
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::string> colours;
    std::vector<std::array<int, 3>> faces;
    std::istringstream knot(read_file(kKnot));
    std::string line;
    while (std::getline(knot, line) && line != "end_header") {
    }
    for (int i = 0; i < 5760 && std::getline(knot, line); ++i) {
        std::istringstream fields(line);
        std::array<float, 3> v;
        std::string r, g, b;
        fields >> v[0] >> v[1] >> v[2] >> r >> g >> b;
        vertices.push_back(v);
        colours.push_back(r + " " + g + " " + b);
    }
    while (std::getline(knot, line)) {
        std::istringstream fields(line);
        int n;
        std::array<int, 3> f;
        if (fields >> n >> f[0] >> f[1] >> f[2]) faces.push_back(f);
    }
    ASSERT_EQ(vertices.size(), 5760u);
    ASSERT_EQ(faces.size(), 11520u);
    std::string cloud = "ply\n";
    const size_t n = c.points ? c.points : vertices.size();
    if (c.points) {
        // Points spread over the faces, in binary.
        cloud += "format binary_little_endian 1.0\nelement vertex " + std::to_string(n) +
                 "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
        unsigned seed = 99;
        auto uniform = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return ((seed >> 8) & 0xffff) / 65535.0f;
        };
        for (size_t k = 0; k < n; ++k) {
            const std::array<int, 3>& f = faces[k % faces.size()];
            float u = uniform(), v = uniform();
            if (u + v > 1) u = 1 - u, v = 1 - v;
            float p[3];
            for (int a = 0; a < 3; ++a)
                p[a] = vertices[f[0]][a] + u * (vertices[f[1]][a] - vertices[f[0]][a]) +
                       v * (vertices[f[2]][a] - vertices[f[0]][a]);
            cloud.append(reinterpret_cast<const char*>(p), sizeof p);
        }
    } else {
        cloud += "format ascii 1.0\nelement vertex " + std::to_string(n) +
                 "\nproperty float x\nproperty float y\nproperty float z\n" +
                 (c.colours ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "") +
                 "end_header\n";
        for (size_t i = 0; i < n; ++i) {
            char xyz[96];
            snprintf(xyz, sizeof xyz, "%.5f %.5f %.5f", vertices[i][0], vertices[i][1], vertices[i][2]);
            cloud += std::string(xyz) + (c.colours ? " " + colours[i] : "") + "\n";
        }
    }
    const std::string dir = make_temp_dir(), windowed = dir + "/w", headless = dir + "/h";
    ASSERT_EQ(run_process({"/bin/mkdir", windowed, headless}).status, 0);
    ASSERT_TRUE(write_file(dir + "/cloud.ply", cloud));
    // The projection and the first three cameras.
    ASSERT_TRUE(write_file(dir + "/orbit.bin", read_file(kOrbit).substr(0, 4 * 128)));
    ProcessResult w = run_windowed({dir + "/cloud.ply", dir + "/orbit.bin"}, {}, windowed);
    ASSERT_EQ(w.status, 0) << w.err;
    ProcessResult h = run_headless({dir + "/cloud.ply", dir + "/orbit.bin"}, {}, headless);
    ASSERT_EQ(h.status, 0) << h.err;
    ASSERT_EQ(listing(headless).size(), 3u);
    EXPECT_EQ(differing_files(windowed, headless), std::vector<std::string>{});
    const cv::Mat frame = cv::imread(headless + "/" + frame_name(0));
    const LitBox box = lit_box(frame);
    EXPECT_GT(box.right - box.left, 200);
}

const CloudFramesCase kCloudFramesCases[] = {
    {"the_knots_vertices_in_their_colours", true, 0},
    {"the_knots_vertices_in_grey", false, 0},
    {"a_million_points_on_its_faces", false, 1000000},
};
INSTANTIATE_TEST_SUITE_P(HeadlessPlayback, CloudFrames, ::testing::ValuesIn(kCloudFramesCases),
                         CaseName());

TEST(HeadlessPlayback, InteractiveModeWithoutADisplayIsRefusedInOneLine) {
    const std::string line =
        "Error: vantor needs an X display for the interactive window; playback runs without "
        "one\n";
    const std::string cwd = make_temp_dir();
    ProcessResult unset = run_headless({kKnot}, {}, cwd);
    EXPECT_EQ(unset.status, 1);
    EXPECT_EQ(unset.err, line);
    EXPECT_EQ(unset.out, "");
    // A display that no server answers is no display either.
    ProcessResult unreachable = run_headless({kKnot}, {"DISPLAY=:4095"}, cwd);
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.err, line);
    EXPECT_TRUE(listing(cwd).empty());
}

// An X display that takes connections and never answers, as the far end of a dead
// ssh -X tunnel: a TCP socket listening on 127.0.0.1 at the port of display number
// `number`, which accepts nothing (the kernel completes the connections into its backlog).
class SilentDisplay {
   public:
    SilentDisplay() {
        for (int n = 300; n < 400 && number_ < 0; ++n) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<uint16_t>(6000 + n));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd_, 64) == 0)
                number_ = n;
            else
                close(fd_);
        }
    }
    ~SilentDisplay() {
        if (number_ >= 0) close(fd_);
    }
    bool ok() const { return number_ >= 0; }
    std::string name() const { return "127.0.0.1:" + std::to_string(number_); }
    // The connections made to it so far (each waits in the backlog, closed or not, until
    // taken here).
    size_t connections() {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++taken_) close(c);
        return taken_;
    }

   private:
    int fd_ = -1, number_ = -1;
    size_t taken_ = 0;
};

TEST(HeadlessPlayback, ADisplayThatDoesNotAnswerIsWaitedForWithABound) {
    SilentDisplay silent;
    ASSERT_TRUE(silent.ok());
    const std::string cwd = make_temp_dir();
    ASSERT_TRUE(write_file(cwd + "/two.bin", read_file(kOrbit).substr(0, 128 * 3)));
    // Playback needs no display: it goes offscreen, and says why it waited.
    ProcessResult playback =
        run_headless({kKnot, cwd + "/two.bin"}, {"DISPLAY=" + silent.name()}, cwd);
    EXPECT_FALSE(playback.timed_out);
    EXPECT_EQ(playback.status, 0) << playback.err;
    EXPECT_EQ(playback.err, "The X display " + silent.name() +
                                " does not answer (waited 10 s): playing back offscreen\n");
    EXPECT_EQ(listing(cwd), (std::vector<std::string>{frame_name(0), frame_name(1), "two.bin"}));
    // The window needs one: refused in one line.
    const std::string empty = make_temp_dir();
    ProcessResult window = run_headless({kKnot}, {"DISPLAY=" + silent.name()}, empty);
    EXPECT_FALSE(window.timed_out);
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err, "Error: the X display " + silent.name() +
                              " does not answer (waited 10 s); vantor needs one for the "
                              "interactive window\n");
    EXPECT_TRUE(listing(empty).empty());
}

// render asks the silent display once, within the bound, and its viewers draw offscreen
// without asking it again: one wait, not one a viewer side by side, and one line.
TEST(HeadlessRender, ADisplayThatDoesNotAnswerIsAskedOnceForAllTheViewers) {
    SilentDisplay silent;
    ASSERT_TRUE(silent.ok());
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/six.bin", read_file(kOrbit).substr(0, 128 * 7)));
    ProcessResult r =
        run_process({"/usr/bin/env", "DISPLAY=" + silent.name(), VANTOR_PATH_BIN, "render", kKnot,
                     dir + "/six.bin", "-o", dir + "/frames", "-j", "3"},
                    dir, 300);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "The X display " + silent.name() +
                         " does not answer (waited 10 s): the viewers render offscreen\nWrote " +
                         dir + "/frames (6 frames, 640x480)\n");
    // render's own question, at most (one that had not connected within the bound counts
    // none); each viewer that asked again would add one.
    EXPECT_LE(silent.connections(), 1u);
    EXPECT_EQ(listing(dir + "/frames").size(), 6u);
}

// Playback under an address-space limit: Mesa's rasteriser would start a thread a core,
// each reserving its share, and crash inside the driver; the viewer starts as many as the
// limit leaves room for after its frames, and plays back. Or, where the limit cannot hold
// even the frames' own buffers, or runs short later, says so in one line.
struct LimitCase {
    const char* name;
    long kib;
    std::string env;  // NAME=VALUE ... for the viewer
    int status;
    std::string err;  // the whole of standard error, or its last line after the driver's
    bool last_line;
};
class MemoryLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MemoryLimit, PlaysBackWithinItOrSaysWhyNot) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory takes any address-space limit";
    const LimitCase& c = GetParam();
    const std::string cwd = make_temp_dir();
    ASSERT_TRUE(write_file(cwd + "/two.bin", read_file(kOrbit).substr(0, 128 * 3)));
    ProcessResult r = run_process({"/bin/sh", "-c",
                                   "ulimit -v " + std::to_string(c.kib) +
                                       " || exit 99; exec env -u DISPLAY -u LP_NUM_THREADS " +
                                       c.env + " \"$0\" \"$1\" two.bin",
                                   VANTOR_BIN, kKnot},
                                  cwd, 300);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string err = r.err;
    if (c.last_line) {
        // Mesa's loader warns on its own lines before.
        const size_t end = err.size() > 1 ? err.rfind('\n', err.size() - 2) : std::string::npos;
        if (end != std::string::npos) err = err.substr(end + 1);
    }
    EXPECT_EQ(err, c.err);
    if (c.status == 0)
        EXPECT_EQ(listing(cwd), (std::vector<std::string>{frame_name(0), frame_name(1), "two.bin"}));
    else
        EXPECT_EQ(listing(cwd), (std::vector<std::string>{"two.bin"}));
}

// The frames' sizes in memory, the figures of frame_bytes: 8192 x 6144 pixels take about
// 1.1 GB, drawn with 4 samples a pixel 2.7, at twice the size 3.4; 4096 x 3072 at four
// times the size 3.0.
const LimitCase kLimitCases[] = {
    {"one_gigabyte", 1 << 20, "", 0, "", false},
    {"one_and_a_half_gigabytes", 3 << 19, "", 0, "", false},
    {"two_and_a_half_gigabytes", 5 << 19, "", 0, "", false},
    {"a_big_frame_under_two_and_a_half_gigabytes", 5 << 19, "VANTOR_FRAME_SIZE=8192x6144", 0, "",
     false},
    {"a_big_frame_larger_than_the_limit", 1 << 20, "VANTOR_FRAME_SIZE=8192x6144", 1,
     "Error: frames of 8192x6144 need about 1.1 GB of memory, more than the limit allows "
     "(ulimit -v 1048576 KiB)\n",
     false},
    {"multisampled_samples_larger_than_the_limit", 5 << 19,
     "VANTOR_FRAME_SIZE=8192x6144 VANTOR_ANTIALIAS=4", 1,
     "Error: frames of 8192x6144 with 4 samples a pixel need about 2.7 GB of memory, more than "
     "the limit allows (ulimit -v 2621440 KiB)\n",
     false},
    {"supersampled_samples_larger_than_the_limit", 5 << 19,
     "VANTOR_FRAME_SIZE=8192x6144 VANTOR_ANTIALIAS=ss2", 1,
     "Error: frames of 8192x6144 drawn at 2 times the size (16384x12288) need about 3.4 GB of "
     "memory, more than the limit allows (ulimit -v 2621440 KiB)\n",
     false},
    {"sixteen_samples_larger_than_the_limit", 5 << 19,
     "VANTOR_FRAME_SIZE=4096x3072 VANTOR_ANTIALIAS=ss4", 1,
     "Error: frames of 4096x3072 drawn at 4 times the size (16384x12288) need about 3.0 GB of "
     "memory, more than the limit allows (ulimit -v 2621440 KiB)\n",
     false},
    // The frame's buffers fit, the PNG encoder's do not (about 0.3 GB of them; the window
    // between is some 300 MB wide with one rasteriser thread).
    {"too_little_left_to_encode", 1300 << 10, "LP_NUM_THREADS=1 VANTOR_FRAME_SIZE=8192x6144", 1,
     "Error writing frame-000000.png: not enough memory to encode it (ulimit -v 1331200 KiB)\n",
     false},
    // Mesa's software driver alone maps more than this.
    {"too_little_for_opengl", 100 << 10, "", 1,
     "Error: not enough memory for OpenGL without an X display (ulimit -v 102400 KiB) "
     "(surfaceless platform: no display; device platform: no display)\n",
     true},
};
INSTANTIATE_TEST_SUITE_P(HeadlessPlayback, MemoryLimit, ::testing::ValuesIn(kLimitCases),
                         CaseName());

// ---------------------------------------------------------------------------
// Frame sizes
// ---------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    int width, height;
};

const SizeCase kSizes[] = {
    {"1280x720", 1280, 720},
    {"1920x1080", 1920, 1080},
    {"999x333", 999, 333},
};

class FrameSize : public ::testing::TestWithParam<SizeCase> {};

// The mesh's box in the first frame of a two-camera orbit for `size`, in frame heights from
// the frame's centre (what fills the frame as the view's y range does).
struct Placement {
    double left, right, top, bottom;
};

Placement placement(const cv::Mat& frame) {
    const LitBox b = lit_box(frame);
    const double cx = frame.cols / 2.0, cy = frame.rows / 2.0, h = frame.rows;
    return {(b.left - cx) / h, (b.right + 1 - cx) / h, (b.top - cy) / h, (b.bottom + 1 - cy) / h};
}

TEST_P(FrameSize, OrbitForTheSizeFillsTheFrameAsAt640x480) {
    const SizeCase& c = GetParam();
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string dir = make_temp_dir(), base = dir + "/base", sized = dir + "/sized";
    ASSERT_EQ(run_process({"/bin/mkdir", base, sized}).status, 0);
    ASSERT_TRUE(make_orbit(kKnot, 2, "640x480", dir + "/base.bin"));
    ASSERT_TRUE(make_orbit(kKnot, 2, size, dir + "/sized.bin"));

    ProcessResult r0 = run_headless({kKnot, dir + "/base.bin"}, {}, base);
    ASSERT_EQ(r0.status, 0) << r0.err;
    ProcessResult r =
        run_headless({kKnot, dir + "/sized.bin"}, {"VANTOR_FRAME_SIZE=" + size}, sized);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(listing(sized), (std::vector<std::string>{frame_name(0), frame_name(1)}));

    const cv::Mat frame = cv::imread(sized + "/" + frame_name(0));
    ASSERT_EQ(frame.cols, c.width);
    ASSERT_EQ(frame.rows, c.height);
    const Placement want = placement(cv::imread(base + "/" + frame_name(0)));
    const Placement got = placement(frame);
    // Two pixels of either frame's height.
    const double tolerance = 2.0 / 480 + 2.0 / c.height;
    EXPECT_NEAR(got.left, want.left, tolerance);
    EXPECT_NEAR(got.right, want.right, tolerance);
    EXPECT_NEAR(got.top, want.top, tolerance);
    EXPECT_NEAR(got.bottom, want.bottom, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameSize, ::testing::ValuesIn(kSizes), CaseName());

// A frame narrower than high: the orbit fits the mesh to the width, none of it cut off.
TEST(FrameSizeTall, OrbitForATallFrameKeepsTheMeshInside) {
    const std::string dir = make_temp_dir(), frames = dir + "/frames";
    ASSERT_EQ(run_process({"/bin/mkdir", frames}).status, 0);
    ASSERT_TRUE(make_orbit(kKnot, 1, "333x999", dir + "/tall.bin"));
    ProcessResult r =
        run_headless({kKnot, dir + "/tall.bin"}, {"VANTOR_FRAME_SIZE=333x999"}, frames);
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat frame = cv::imread(frames + "/" + frame_name(0));
    ASSERT_EQ(frame.cols, 333);
    ASSERT_EQ(frame.rows, 999);
    const LitBox b = lit_box(frame);
    EXPECT_GT(b.left, 0);
    EXPECT_LT(b.right, 332);
    EXPECT_GT(b.right - b.left, 333 * 3 / 4);
}

// Frames of another size are drawn offscreen wherever the viewer runs: with a display,
// in the window's context, the same bytes as without one.
TEST(FrameSizeOffscreen, WithADisplayTheFramesAreTheHeadlessOnes) {
    const std::string dir = make_temp_dir(), windowed = dir + "/w", headless = dir + "/h";
    ASSERT_EQ(run_process({"/bin/mkdir", windowed, headless}).status, 0);
    ASSERT_TRUE(make_orbit(kKnot, 3, "1280x720", dir + "/orbit.bin"));
    for (const char* antialias : {"off", "4", "ss2"}) {
        const std::vector<std::string> variables = {"VANTOR_FRAME_SIZE=1280x720",
                                                    std::string("VANTOR_ANTIALIAS=") + antialias};
        ProcessResult w = run_windowed({kKnot, dir + "/orbit.bin"}, variables, windowed);
        ASSERT_EQ(w.status, 0) << w.err;
        ProcessResult h = run_headless({kKnot, dir + "/orbit.bin"}, variables, headless);
        ASSERT_EQ(h.status, 0) << h.err;
        EXPECT_EQ(listing(headless).size(), 3u);
        EXPECT_EQ(differing_files(windowed, headless), std::vector<std::string>{})
            << "VANTOR_ANTIALIAS=" << antialias;
        EXPECT_EQ(cv::imread(headless + "/" + frame_name(0)).cols, 1280);
    }
}

// ---------------------------------------------------------------------------
// Antialiasing
// ---------------------------------------------------------------------------

// One white triangle on black under the identity views, its slanted edge across the frame.
class Antialiasing : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_TRUE(write_file(dir_ + "/triangle.ply",
                               "ply\nformat ascii 1.0\nelement vertex 3\n"
                               "property float x\nproperty float y\nproperty float z\n"
                               "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                               "element face 1\nproperty list uchar int vertex_indices\n"
                               "end_header\n"
                               "-0.8 -0.9 0 255 255 255\n0.9 -0.7 0 255 255 255\n"
                               "-0.6 0.8 0 255 255 255\n3 0 1 2\n"));
        ASSERT_TRUE(write_file(dir_ + "/views.bin", record(kIdentity) + record(kIdentity)));
    }

    // The frame of the triangle with VANTOR_ANTIALIAS=`antialias`, and its grey levels:
    // how many pixels are neither black nor white, and how many are white.
    void render(const std::string& antialias, int& partial, int& white) {
        const std::string frames = make_temp_dir();
        ProcessResult r =
            run_headless({dir_ + "/triangle.ply", dir_ + "/views.bin"},
                         {"VANTOR_FRAME_SIZE=400x400", "VANTOR_ANTIALIAS=" + antialias}, frames);
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat frame = cv::imread(frames + "/" + frame_name(0));
        ASSERT_EQ(frame.cols, 400);
        partial = white = 0;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
                ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "not grey at " << x << "," << y;
                if (p[0] == 255)
                    ++white;
                else if (p[0] != 0)
                    ++partial;
            }
    }

    std::string dir_;
};

TEST_F(Antialiasing, EdgesHaveIntermediateColoursOnlyWhenAsked) {
    int partial, white;
    render("off", partial, white);
    EXPECT_EQ(partial, 0);
    const int solid = white;
    // The edges are about 1,100 pixels long: most of the pixels they cross are part covered.
    for (const char* antialias : {"4", "ss2", "ss4"}) {
        SCOPED_TRACE(antialias);
        render(antialias, partial, white);
        EXPECT_GT(partial, 600);
        EXPECT_LT(partial, 2400);
        // The inside stays solid: the covered area is about what it was.
        EXPECT_NEAR(white + partial / 2, solid, solid / 50);
    }
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::vector<std::string> variables;
    const char* error;  // the whole of standard error
    bool reads_path;    // the playback file is read (and its count printed) before refusing
};

const char kSizeExpected[] =
    "': expected WIDTHxHEIGHT, two whole numbers of at least 1, such as 1920x1080\n";
const char kAntialiasExpected[] =
    "': expected 4 (multisampling), ss2 to ss4 (supersampling) or off\n";

std::string size_error(const std::string& value) {
    return "Error: VANTOR_FRAME_SIZE is '" + value + kSizeExpected;
}
std::string antialias_error(const std::string& value) {
    return "Error: VANTOR_ANTIALIAS is '" + value + kAntialiasExpected;
}

const RefusalCase kRefusals[] = {
    {"SizeZero", {"VANTOR_FRAME_SIZE=0x480"}, "", false},
    {"SizeZeroHeight", {"VANTOR_FRAME_SIZE=640x0"}, "", false},
    {"SizeNegative", {"VANTOR_FRAME_SIZE=-640x480"}, "", false},
    {"SizeNegativeHeight", {"VANTOR_FRAME_SIZE=640x-480"}, "", false},
    {"SizeNotANumber", {"VANTOR_FRAME_SIZE=widexhigh"}, "", false},
    {"SizeOneNumber", {"VANTOR_FRAME_SIZE=640"}, "", false},
    {"SizeNoHeight", {"VANTOR_FRAME_SIZE=640x"}, "", false},
    {"SizeThreeNumbers", {"VANTOR_FRAME_SIZE=640x480x2"}, "", false},
    {"SizeWithBlank", {"VANTOR_FRAME_SIZE= 640x480"}, "", false},
    {"SizeFraction", {"VANTOR_FRAME_SIZE=640.5x480"}, "", false},
    {"SizeCapitalX", {"VANTOR_FRAME_SIZE=640X480"}, "", false},
    {"SizeBeyondAnyOpenGL", {"VANTOR_FRAME_SIZE=1000001x1000001"}, "", false},
    {"AntialiasTwo", {"VANTOR_ANTIALIAS=2"}, "", false},
    {"AntialiasEight", {"VANTOR_ANTIALIAS=8"}, "", false},
    {"AntialiasSupersampleOne", {"VANTOR_ANTIALIAS=ss1"}, "", false},
    {"AntialiasSupersampleFive", {"VANTOR_ANTIALIAS=ss5"}, "", false},
    {"AntialiasWord", {"VANTOR_ANTIALIAS=yes"}, "", false},
    // The context's largest frame, 16384 on Mesa's software renderer.
    {"SizeBeyondTheContext",
     {"VANTOR_FRAME_SIZE=16385x16385"},
     "Error: VANTOR_FRAME_SIZE 16385x16385 is larger than this OpenGL's largest frame, "
     "16384x16384\n",
     true},
    {"SupersampledBeyondTheContext",
     {"VANTOR_FRAME_SIZE=5000x5000", "VANTOR_ANTIALIAS=ss4"},
     "Error: VANTOR_FRAME_SIZE 5000x5000 drawn at 4 times the size (20000x20000) is larger than "
     "this OpenGL's largest frame, 16384x16384\n",
     true},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, IsOneErrorLineAndNoFrame) {
    const RefusalCase& c = GetParam();
    std::string error = c.error;
    if (error.empty()) {
        const std::string& v = c.variables[0];
        const std::string value = v.substr(v.find('=') + 1);
        error =
            v.compare(0, 17, "VANTOR_FRAME_SIZE") == 0 ? size_error(value) : antialias_error(value);
    }
    // A square path, so that only the values are refused.
    const std::string dir = make_temp_dir(), frames = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/square.bin", record(kIdentity) + record(kIdentity)));
    ProcessResult r = run_headless({kKnot, dir + "/square.bin"}, c.variables, frames);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error);
    EXPECT_EQ(r.out, c.reads_path ? "Playback images 1\n" : "");
    EXPECT_TRUE(listing(frames).empty());
}

INSTANTIATE_TEST_SUITE_P(Values, Refusal, ::testing::ValuesIn(kRefusals), CaseName());

TEST(AspectRefusal, PathForAnotherAspectIsRefusedAndOneForItsOwnPlays) {
    const std::string frames = make_temp_dir();
    ProcessResult wide = run_headless({kKnot, kOrbit}, {"VANTOR_FRAME_SIZE=1920x1080"}, frames);
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(wide.err, "Error: " + kOrbit +
                            " is a path for frames of aspect 1.333, not VANTOR_FRAME_SIZE "
                            "1920x1080 (1.778); make it for that size (vantor-path orbit --size "
                            "1920x1080) or ask for frames of its aspect\n");
    EXPECT_EQ(wide.out, "Playback images 48\n");
    EXPECT_TRUE(listing(frames).empty());

    // The bundled orbit's own aspect at twice the size plays.
    ProcessResult same = run_headless({kKnot, kOrbit}, {"VANTOR_FRAME_SIZE=1280x960"}, frames);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(listing(frames).size(), 48u);
}

// Empty variables ask for nothing: the default frames.
TEST(EmptyVariables, GiveTheDefaultFrames) {
    const std::string frames = make_temp_dir();
    ProcessResult r =
        run_headless({kKnot, kOrbit}, {"VANTOR_FRAME_SIZE=", "VANTOR_ANTIALIAS="}, frames);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cv::imread(frames + "/" + frame_name(0)).cols, 640);
}

}  // namespace
