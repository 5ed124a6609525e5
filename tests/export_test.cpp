// Frame export on a real GLUT window: frames read back from their PNG files are
// drawn from their own cameras, upright, in the window's colours and size, appear
// whole and in camera order, and a frame that cannot be written is a failure that
// no later frame follows. The progress line of the vantor binary on a terminal.

// glBindFramebuffer, to give the window back after a framebuffer object.
#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "offscreen.h"
#include "support.h"
#include "viewer.h"

extern char** environ;

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

const cv::Vec3b kRed(0, 0, 255), kGreen(0, 255, 0), kBlue(255, 0, 0), kBlack(0, 0, 0);

// The test scene, under the identity projection: the window's top-left quarter
// red, top-right green, bottom-left blue, bottom-right empty.
cv::Vec3b scene_at(double x, double y) {
    if (x < -1 || x > 1 || y < -1 || y > 1) return kBlack;
    if (y > 0) return x < 0 ? kRed : kGreen;
    return x < 0 ? kBlue : kBlack;
}

void add_square(double x0, double y0, Color3ub c, std::vector<Point3f>& points,
                std::vector<Color3ub>& colors, std::vector<Face>& faces) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    const float x[4] = {float(x0), float(x0 + 1), float(x0 + 1), float(x0)};
    const float y[4] = {float(y0), float(y0), float(y0 + 1), float(y0 + 1)};
    for (int i = 0; i < 4; ++i) {
        points.push_back(Point3f{x[i], y[i], 0});
        colors.push_back(c);
    }
    faces.push_back(Face{base, base + 1, base + 2});
    faces.push_back(Face{base, base + 2, base + 3});
}

// The scene made as the viewer makes the mesh it reads, in the file's colours.
void make_scene() {
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    add_square(-1, 0, Color3ub{255, 0, 0}, points, colors, faces);
    add_square(0, 0, Color3ub{0, 255, 0}, points, colors, faces);
    add_square(-1, -1, Color3ub{0, 0, 255}, points, colors, faces);
    MeshExtras extras;
    extras.vertex_colors = true;
    set_scene(points, colors, faces, extras);
}

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The bundled knot and its orbit of 48 cameras.

// Three cameras and where each sends a window point back to in the scene.
struct Camera {
    const char* name;
    double matrix[16];
    void (*to_scene)(double& x, double& y);
};

const Camera kCameras[3] = {
    {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, [](double&, double&) {}},
    {"half turn about z",
     {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
     [](double& x, double& y) {
         x = -x;
         y = -y;
     }},
    {"half size",
     {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1},
     [](double& x, double& y) {
         x *= 2;
         y *= 2;
     }},
};

// Processes window events until the window is `width` pixels wide; false after 30 s.
bool resize_window(int width, int height) {
    glutReshapeWindow(width, height);
    for (int i = 0; i < 3000; ++i) {
        glutMainLoopEvent();
        if (glutGet(GLUT_WINDOW_WIDTH) == width && glutGet(GLUT_WINDOW_HEIGHT) == height) {
            glViewport(0, 0, width, height);
            return true;
        }
        usleep(10000);
    }
    return false;
}

// Runs each test in a fresh working directory, with the test scene on the window.
class Export : public testing::Test {
   protected:
    void SetUp() override {
        ensure_gl_window();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        enter(make_temp_dir());
        make_scene();
    }
    void TearDown() override {
        if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
        if (!tmpfs_.empty()) unmount_tmpfs(tmpfs_);
    }
    void enter(const std::string& dir) {
        dir_ = dir;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    std::string old_cwd_, dir_, tmpfs_;
};

TEST_F(Export, WritesOneFramePerCameraEachDrawnFromItsOwnCamera) {
    std::vector<double*> states;
    for (const Camera& c : kCameras) states.push_back(const_cast<double*>(c.matrix));
    std::string failed;
    ASSERT_EQ(export_frames(kIdentity, states, failed), EXPORT_OK);
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"frame-000000.png", "frame-000001.png",
                                                       "frame-000002.png"}));

    // Probes at the centres of the window's quarters and of its middle's quarters.
    const double probes[8][2] = {{-0.75, 0.75}, {0.75, 0.75}, {-0.75, -0.75}, {0.75, -0.75},
                                 {-0.25, 0.25}, {0.25, 0.25}, {-0.25, -0.25}, {0.25, -0.25}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(kCameras[k].name);
        cv::Mat frame = cv::imread(frame_name(k), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(frame.type(), CV_8UC3);
        ASSERT_EQ(frame.cols, 640);
        ASSERT_EQ(frame.rows, 480);
        for (const auto& p : probes) {
            double x = p[0], y = p[1];
            // The PNG's first row is the window's top row.
            const int col = static_cast<int>((x + 1) / 2 * 640);
            const int row = static_cast<int>((1 - y) / 2 * 480);
            kCameras[k].to_scene(x, y);
            EXPECT_EQ(frame.at<cv::Vec3b>(row, col), scene_at(x, y))
                << "window point (" << p[0] << ", " << p[1] << ")";
        }
    }
}

TEST_F(Export, NoCamerasWritesNoFrame) {
    std::string failed;
    EXPECT_EQ(export_frames(kIdentity, {}, failed), EXPORT_OK);
    EXPECT_TRUE(listing(dir_).empty());
}

// The frames are drawn under the projection of the recording, not the window's:
// a projection that halves x and y shows the scene at half size whatever
// projection the window had before.
TEST_F(Export, DrawsUnderTheRecordedProjection) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-4.0 / 3.0, 4.0 / 3.0, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    const double half[16] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1};
    std::vector<double*> states(1, const_cast<double*>(kIdentity));
    std::string failed;
    ASSERT_EQ(export_frames(half, states, failed), EXPORT_OK);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    cv::Mat frame = cv::imread(frame_name(0), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(frame.empty());
    for (double x : {-0.75, -0.25, 0.25, 0.75})
        for (double y : {-0.75, -0.25, 0.25, 0.75}) {
            const int col = static_cast<int>((x + 1) / 2 * 640);
            const int row = static_cast<int>((1 - y) / 2 * 480);
            EXPECT_EQ(frame.at<cv::Vec3b>(row, col), scene_at(2 * x, 2 * y))
                << "window point (" << x << ", " << y << ")";
        }
}

TEST_F(Export, OddWindowWidthGivesCleanRows) {
    // 641 pixels of 3 bytes: each row is padded by one byte in OpenGL's packing.
    ASSERT_TRUE(resize_window(641, 480));
    std::vector<double*> states(1, const_cast<double*>(kIdentity));
    std::string failed;
    EXPECT_EQ(export_frames(kIdentity, states, failed), EXPORT_OK);
    ASSERT_TRUE(resize_window(640, 480));

    cv::Mat frame = cv::imread(frame_name(0), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(frame.cols, 641);
    ASSERT_EQ(frame.rows, 480);
    // Every row of the top half turns from red to green at the same column, and
    // every row of the bottom half from blue to black: no row is shifted.
    int edge_top = -1, edge_bottom = -1;
    for (int row = 0; row < 480; ++row) {
        const cv::Vec3b left = row < 240 ? kRed : kBlue, right = row < 240 ? kGreen : kBlack;
        int edge = 0;
        while (edge < 641 && frame.at<cv::Vec3b>(row, edge) == left) ++edge;
        int& expected = row < 240 ? edge_top : edge_bottom;
        if (expected < 0) expected = edge;
        ASSERT_EQ(edge, expected) << "row " << row;
        for (int col = edge + 1; col < 641; ++col)
            ASSERT_EQ(frame.at<cv::Vec3b>(row, col), right) << "row " << row << " col " << col;
    }
    EXPECT_NEAR(edge_top, 320, 1);
    EXPECT_EQ(edge_top, edge_bottom);
}

TEST_F(Export, FullDiskFailsWithTheFrameName) {
    tmpfs_ = mount_tmpfs(64 * 1024);
    if (tmpfs_.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    ASSERT_TRUE(fill_up(tmpfs_));
    enter(tmpfs_);
    std::vector<double*> states(2, const_cast<double*>(kIdentity));
    std::string failed;
    EXPECT_EQ(export_frames(kIdentity, states, failed), EXPORT_WRITE_FAILED);
    EXPECT_EQ(failed, "frame-000000.png");
    // No empty or cut-off frame is left behind.
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"filler"});
}

TEST_F(Export, FullDiskEndsThePlaybackRunWithStatus1) {
    tmpfs_ = mount_tmpfs(64 * 1024);
    if (tmpfs_.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    ASSERT_TRUE(fill_up(tmpfs_));
    std::string data;
    for (int k = 0; k < 3; ++k) data.append(reinterpret_cast<const char*>(kIdentity), 128);
    ASSERT_TRUE(write_file(dir_ + "/playback.bin", data));

    ProcessResult r = run_process(
        {VANTOR_BIN, kKnot, dir_ + "/playback.bin"}, tmpfs_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Playback images 2\n");
    EXPECT_EQ(r.err, "Error writing frame-000000.png\n");
    EXPECT_EQ(listing(tmpfs_), std::vector<std::string>{"filler"});
}

// Exports `states` under the identity projection into `dir`, then returns to the
// working directory.
ExportStatus export_in(const std::string& dir, const std::vector<double*>& states,
                       std::string& failed) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return EXPORT_NO_BUFFER;
    const ExportStatus status = export_frames(kIdentity, states, failed);
    if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
    return status;
}

// The PNG file that an export of `camera` alone writes.
std::string frame_alone(const double* camera) {
    const std::string dir = make_temp_dir();
    std::string failed;
    EXPECT_EQ(export_in(dir, {const_cast<double*>(camera)}, failed), EXPORT_OK);
    return read_file(dir + "/" + frame_name(0));
}

std::vector<std::string> frame_names(unsigned count) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; ++i) names.push_back(frame_name(i));
    return names;
}

// The queued inotify events in `fd`, in the order they happened: "created <name>"
// or "renamed to <name>".
std::vector<std::string> events(int fd) {
    std::vector<std::string> seen;
    alignas(inotify_event) char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + got;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len)
                seen.push_back((e->mask & IN_CREATE ? "created " : "renamed to ") +
                               std::string(e->name));
            p += sizeof(inotify_event) + e->len;
        }
    }
    return seen;
}

TEST_F(Export, FramesAppearWholeInCameraOrderEachFromItsOwnCamera) {
    // Nine frames cycle through the three cameras, so each image buffer of the export
    // serves several frames while the frame before is being encoded.
    std::string alone[3];
    for (int k = 0; k < 3; ++k) alone[k] = frame_alone(kCameras[k].matrix);
    std::vector<double*> states;
    for (int i = 0; i < 9; ++i) states.push_back(const_cast<double*>(kCameras[i % 3].matrix));
    const std::vector<std::string> names = frame_names(9);

    const int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dir_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::string failed;
    ASSERT_EQ(export_frames(kIdentity, states, failed), EXPORT_OK);
    const std::vector<std::string> seen = events(fd);
    close(fd);

    // Each file is created under another name and renamed to its own when complete,
    // in camera order: a frame's name never shows a partial file.
    std::vector<std::string> arrived, expected;
    for (const std::string& n : names) expected.push_back("renamed to " + n);
    for (const std::string& e : seen)
        if (e.size() > 4 && e.compare(e.size() - 4, 4, ".png") == 0) arrived.push_back(e);
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(listing(dir_), names);
    for (unsigned i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file(names[i]), alone[i % 3])
            << names[i] << " is not the frame of " << kCameras[i % 3].name;
}

// Room for this many pages of a file on a tmpfs, and no more.
bool leave_room(const std::string& dir, size_t pages) {
    struct stat st;
    const std::string filler = dir + "/filler";
    if (!fill_up(dir) || stat(filler.c_str(), &st) != 0) return false;
    const off_t room = static_cast<off_t>(pages * 4096);
    return st.st_size >= room && truncate(filler.c_str(), st.st_size - room) == 0;
}

size_t pages_of(const std::string& data) {
    return (data.size() + 4095) / 4096;
}

// An export of five cameras that fails at one frame; what stood in the directory
// before stays as it was.
struct FailureCase {
    const char* name;
    bool full_disk;  // the export runs on a tmpfs
    unsigned failing;
    // Prepares the directory; `frame` is the PNG file every camera gives.
    bool (*prepare)(const std::string& dir, const std::string& frame);
};

const FailureCase kFailureCases[] = {
    // An earlier run's frame 2 stays whole; frames 0 and 1 fit, frame 2 does not.
    {"FullDiskMidExport", true, 2,
     [](const std::string& dir, const std::string& frame) {
         return write_file(dir + "/frame-000002.png", "an earlier frame 2") &&
                leave_room(dir, 2 * pages_of(frame));
     }},
    // Frame 1 cannot be renamed over a directory; frame 2 could be written, but must not.
    {"DirectoryAtAFrameName", false, 1,
     [](const std::string& dir, const std::string&) {
         return mkdir((dir + "/frame-000001.png").c_str(), 0755) == 0;
     }},
};

class ExportFailure : public Export, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExportFailure, StopsAtTheFailingFrameAndWritesNothingAfterIt) {
    const FailureCase& c = GetParam();
    const std::string frame = frame_alone(kIdentity);
    ASSERT_FALSE(frame.empty());
    if (c.full_disk) {
        tmpfs_ = mount_tmpfs(256 * 1024);
        if (tmpfs_.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        enter(tmpfs_);
    }
    ASSERT_TRUE(c.prepare(dir_, frame));
    const std::vector<std::string> before = listing(dir_);
    std::vector<std::string> contents;
    for (const std::string& n : before) contents.push_back(read_file(n));

    std::vector<double*> states(5, const_cast<double*>(kIdentity));
    std::string failed;
    char* shown = nullptr;
    size_t shown_size = 0;
    FILE* progress = open_memstream(&shown, &shown_size);
    EXPECT_EQ(export_frames(kIdentity, states, failed, progress), EXPORT_WRITE_FAILED);
    fclose(progress);
    const std::string line(shown, shown_size);
    free(shown);
    EXPECT_EQ(failed, frame_name(c.failing));
    // The progress line counts the frames written and is ended before the error follows.
    const std::string last = line.substr(line.rfind('\r') + 1);
    EXPECT_EQ(last.rfind(std::to_string(c.failing) + " of 5 frames, ", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');

    // The frames before the failing one, whole; what stood there before, unchanged;
    // no temporary file and no later frame.
    std::set<std::string> expected(before.begin(), before.end());
    for (unsigned i = 0; i < c.failing; ++i) {
        expected.insert(frame_name(i));
        EXPECT_EQ(read_file(frame_name(i)), frame) << frame_name(i);
    }
    EXPECT_EQ(listing(dir_), std::vector<std::string>(expected.begin(), expected.end()));
    for (size_t k = 0; k < before.size(); ++k) {
        if (before[k] == "filler") continue;
        EXPECT_EQ(read_file(before[k]), contents[k]) << before[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportFailure, testing::ValuesIn(kFailureCases), CaseName());

// A playback file of `cameras` copies of the identity after the identity projection.
std::string identity_playback(int cameras) {
    std::string data;
    for (int k = 0; k <= cameras; ++k) data.append(reinterpret_cast<const char*>(kIdentity), 128);
    return data;
}

TEST_F(Export, FullDiskMidPlaybackReportsTheFrameAndStopsWithStatus1) {
    // The knot's frame under the identity camera, to know how much room two take.
    ASSERT_TRUE(write_file(dir_ + "/one.bin", identity_playback(1)));
    ASSERT_TRUE(write_file(dir_ + "/five.bin", identity_playback(5)));
    const std::string alone = make_temp_dir();
    ProcessResult r = run_process({VANTOR_BIN, kKnot, dir_ + "/one.bin"}, alone);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string frame = read_file(alone + "/frame-000000.png");
    ASSERT_FALSE(frame.empty());

    tmpfs_ = mount_tmpfs(512 * 1024);
    if (tmpfs_.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    ASSERT_TRUE(leave_room(tmpfs_, 2 * pages_of(frame)));
    r = run_process({VANTOR_BIN, kKnot, dir_ + "/five.bin"}, tmpfs_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Playback images 5\n");
    EXPECT_EQ(r.err, "Error writing frame-000002.png\n");
    EXPECT_EQ(listing(tmpfs_),
              (std::vector<std::string>{"filler", "frame-000000.png", "frame-000001.png"}));
    EXPECT_EQ(read_file(tmpfs_ + "/frame-000001.png"), frame);
}

TEST_F(Export, SymlinkAtAFrameNameIsReplacedNotWrittenThrough) {
    const std::string files = make_temp_dir();
    ASSERT_TRUE(write_file(files + "/playback.bin", identity_playback(1)));
    ASSERT_TRUE(write_file(dir_ + "/victim", "precious\n"));
    ASSERT_EQ(symlink("victim", (dir_ + "/frame-000000.png").c_str()), 0);
    ProcessResult r = run_process({VANTOR_BIN, kKnot, files + "/playback.bin"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_ + "/victim"), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat((dir_ + "/frame-000000.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "frame-000000.png is still a link";
    cv::Mat png = cv::imread(dir_ + "/frame-000000.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(png.cols, 640);
    EXPECT_EQ(png.rows, 480);
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"frame-000000.png", "victim"}));
}

// ---------------------------------------------------------------------------
// The progress line of the vantor binary
// ---------------------------------------------------------------------------

// ----- The frames' PNGs hold the pixels drawn, in every look, size and antialiasing ------

// A torus of 60 x 40 vertices in the start-up view's units, as each look draws it.
void make_look(const std::string& look) {
    const double kPi = 3.14159265358979323846;
    std::vector<Point3f> points;
    std::vector<Color3ub> colors;
    std::vector<Face> faces;
    MeshExtras extras;
    const int nu = 60, nv = 40;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * kPi * i / nu, v = 2 * kPi * j / nv;
            points.push_back({float((0.6 + 0.25 * cos(v)) * cos(u)),
                              float((0.6 + 0.25 * cos(v)) * sin(u)), float(0.25 * sin(v))});
            colors.push_back({static_cast<unsigned char>(i * 4), static_cast<unsigned char>(j * 6),
                              200});
            extras.normals.push_back({float(cos(v) * cos(u)), float(cos(v) * sin(u)),
                                      float(sin(v))});
        }
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const uint32_t a = i * nv + j, b = (i + 1) % nu * nv + j,
                           c = (i + 1) % nu * nv + (j + 1) % nv, d = i * nv + (j + 1) % nv;
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
            extras.edges.push_back({a, b});
        }
    extras.vertex_colors = look == "vertex colours";
    if (look == "face colours")
        for (size_t i = 0; i < faces.size(); ++i)
            extras.face_colors.push_back({static_cast<unsigned char>(i * 7), 90,
                                          static_cast<unsigned char>(i / 20)});
    if (look != "edges") extras.edges.clear();
    if (look == "edges" || look == "points") faces.clear();
    if (look != "vertex colours")
        for (Color3ub& c : colors) c = {200, 200, 200};
    set_scene(points, colors, faces, extras);
}

struct PngCase {
    const char* name;
    const char* look;
    FrameOptions frames;  // width 0: the window itself
};

FrameOptions frames_of(int width, int height, Antialias antialias = ANTIALIAS_NONE,
                       int supersample = 1, bool transparent = false) {
    FrameOptions o;
    o.width = width, o.height = height;
    o.antialias = antialias;
    o.supersample = supersample;
    o.background.transparent = transparent;
    if (!transparent) o.background.r = 20, o.background.g = 40, o.background.b = 60;
    return o;
}

const PngCase kPngCases[] = {
    {"vertex colours in the window", "vertex colours", FrameOptions()},
    {"vertex colours 640x480", "vertex colours", frames_of(640, 480)},
    {"face colours 1920x1080", "face colours", frames_of(1920, 1080)},
    {"lit grey multisampled", "lit grey", frames_of(640, 480, ANTIALIAS_MULTISAMPLE)},
    {"lit grey supersampled", "lit grey", frames_of(320, 240, ANTIALIAS_SUPERSAMPLE, 3)},
    {"vertex colours transparent", "vertex colours", frames_of(640, 480, ANTIALIAS_NONE, 1, true)},
    {"face colours transparent and supersampled", "face colours",
     frames_of(333, 211, ANTIALIAS_SUPERSAMPLE, 2, true)},
    {"points odd size", "points", frames_of(101, 77)},
    {"edges 1920x1080", "edges", frames_of(1920, 1080)},
};

class ExportPng : public Export, public testing::WithParamInterface<PngCase> {
   protected:
    void TearDown() override {
        // The window again, as the other tests draw into it.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
        glClearColor(0, 0, 0, 0);
        Export::TearDown();
    }
};

TEST_P(ExportPng, FramesHoldThePixelsDrawn) {
    const PngCase& c = GetParam();
    make_look(c.look);
    FrameTarget target;
    std::string error;
    if (c.frames.width) {
        ASSERT_TRUE(open_frame_target(c.frames, target, error)) << error;
    }
    const double camera[16] = {0.8, 0, 0.6, 0, 0.36, 0.8, -0.48, 0, -0.48, 0.6, 0.64, 0,
                               0, 0, 0, 1};
    std::vector<double*> states = {const_cast<double*>(camera)};
    std::string failed;
    ASSERT_EQ(export_frames(kIdentity, states, failed, nullptr, c.frames.width ? &target : nullptr),
              EXPORT_OK);

    // The same camera drawn again into the same target and read back as OpenGL holds it.
    const bool alpha = c.frames.background.transparent;
    const int channels = alpha ? 4 : 3;
    const int width = c.frames.width ? target.width : glutGet(GLUT_WINDOW_WIDTH);
    const int height = c.frames.width ? target.height : glutGet(GLUT_WINDOW_HEIGHT);
    const int factor = target.supersample;
    const int dw = width * factor, dh = height * factor;
    glLoadMatrixd(camera);
    draw_scene();
    if (c.frames.width) frame_buffer_resolve();
    std::vector<unsigned char> drawn(static_cast<size_t>(dw) * dh * channels);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, dw, dh, alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, drawn.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (!c.frames.width) glutSwapBuffers();

    const cv::Mat png = cv::imread(frame_name(0), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.cols, width);
    ASSERT_EQ(png.rows, height);
    ASSERT_EQ(png.channels(), channels);
    size_t differ = 0, lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k) {
                // The area mean of the pixels drawn for it; OpenCV's channels are BGR(A).
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum += drawn[((static_cast<size_t>(height - 1 - y) * factor + dy) * dw +
                                      x * factor + dx) * channels + k];
                const int want = (sum + factor * factor / 2) / (factor * factor);
                const int got = png.ptr(y)[x * channels + (k < 3 ? 2 - k : k)];
                differ += got != want;
                lit += k == 0 && got != png.ptr(0)[0];
            }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(lit, 100u) << "the frame shows the mesh, not only its background";
}

INSTANTIATE_TEST_SUITE_P(Looks, ExportPng, testing::ValuesIn(kPngCases), CaseName());

// Antialiasing 4 multisamples where the context offers them, rather than supersampling
// by 2 as it does where it cannot: its frame is of another kind than ss2's.
TEST_F(ExportPng, MultisamplingIsNotSupersamplingWhereTheContextOffersIt) {
    make_look("lit grey");
    const double camera[16] = {0.8, 0, 0.6, 0, 0.36, 0.8, -0.48, 0, -0.48, 0.6, 0.64, 0,
                               0, 0, 0, 1};
    std::vector<double*> states = {const_cast<double*>(camera)};
    std::string frames[2];
    const FrameOptions options[2] = {frames_of(320, 240, ANTIALIAS_MULTISAMPLE),
                                     frames_of(320, 240, ANTIALIAS_SUPERSAMPLE, 2)};
    const bool offered = frame_buffer_max_samples() >= kMultisamples;
    for (int k = 0; k < 2; ++k) {
        FrameTarget target;
        std::string error, failed;
        ASSERT_TRUE(open_frame_target(options[k], target, error)) << error;
        if (k == 0) {
            EXPECT_EQ(target.samples, offered ? kMultisamples : 0);
            EXPECT_EQ(target.supersample, offered ? 1 : 2);
        }
        ASSERT_EQ(export_frames(kIdentity, states, failed, nullptr, &target), EXPORT_OK);
        frames[k] = read_file(frame_name(0));
        ASSERT_FALSE(frames[k].empty());
    }
    if (!offered) GTEST_SKIP() << "this context offers no multisampling";
    EXPECT_NE(frames[0], frames[1]);
}

TEST(PlaybackProgress, OnATerminalCountsUpToEveryFrameOnOneLine) {
    const std::string cwd = make_temp_dir();
    TerminalRun run = run_on_terminal({VANTOR_BIN, kKnot, kOrbit}, cwd);
    if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(run.status, 0) << run.terminal;
    EXPECT_EQ(run.out, "Playback images 48\n");
    EXPECT_EQ(listing(cwd), frame_names(48));
    // Every update starts with a carriage return and only the last ends the line.
    const std::string& t = run.terminal;
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), '\r');
    EXPECT_EQ(t.find('\n'), t.size() - 1) << t;
    const std::string last = t.substr(t.rfind('\r') + 1);
    EXPECT_EQ(last.rfind("48 of 48 frames, ", 0), 0u) << last;
    EXPECT_NE(last.find(" frames a second, "), std::string::npos) << last;
    EXPECT_NE(last.find(" left"), std::string::npos) << last;
    // The count never goes back.
    unsigned previous = 0;
    for (size_t at = t.find('\r'); at != std::string::npos; at = t.find('\r', at + 1)) {
        unsigned done = 0, total = 0;
        ASSERT_EQ(sscanf(t.c_str() + at + 1, "%u of %u frames", &done, &total), 2) << t;
        EXPECT_EQ(total, 48u);
        EXPECT_GE(done, previous);
        previous = done;
    }
}

TEST(PlaybackProgress, IntoAPipeStandardErrorStaysEmpty) {
    const std::string cwd = make_temp_dir();
    ProcessResult r = run_process({VANTOR_BIN, kKnot, kOrbit}, cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Playback images 48\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(cwd), frame_names(48));
}

struct NameCase {
    const char* name;
    unsigned index;
    const char* file;
};

class FrameName : public testing::TestWithParam<NameCase> {};

TEST_P(FrameName, HasSixDigitsOrAsManyAsTheIndexNeeds) {
    EXPECT_EQ(frame_name(GetParam().index), GetParam().file);
}

const NameCase kNameCases[] = {
    {"First", 0, "frame-000000.png"},
    {"Seventh", 6, "frame-000006.png"},
    {"LastWithSixDigits", 999999, "frame-999999.png"},
    {"AMillion", 1000000, "frame-1000000.png"},
    {"TwelveMillion", 12345678, "frame-12345678.png"},
};

INSTANTIATE_TEST_SUITE_P(Indices, FrameName, testing::ValuesIn(kNameCases), CaseName());


// What a terminal shows after each update is that update alone: a shorter line blanks
// what the longer one before it left.
TEST(PlaybackProgress, OnATerminalEachUpdateHidesTheOneBefore) {
    const std::string cwd = make_temp_dir();
    TerminalRun run = run_on_terminal({VANTOR_BIN, kKnot, kOrbit}, cwd);
    if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(run.status, 0) << run.terminal;
    std::string screen;
    const std::string& t = run.terminal;
    for (size_t at = t.find('\r'); at != std::string::npos; at = t.find('\r', at + 1)) {
        const size_t stop = t.find_first_of("\r\n", at + 1);
        const std::string update = t.substr(at + 1, stop == std::string::npos ? stop : stop - at - 1);
        if (update.size() >= screen.size())
            screen = update;
        else
            screen.replace(0, update.size(), update);
        const auto trimmed = [](std::string text) {
            return text.erase(text.find_last_not_of(' ') + 1);
        };
        EXPECT_EQ(trimmed(screen), trimmed(update)) << t;
    }
}


// On a terminal narrower than the full line every update fits one row, so that rewriting
// it in place leaves no row behind.
TEST(PlaybackProgress, OnANarrowTerminalEachUpdateFitsOneRow) {
    const std::string cwd = make_temp_dir();
    TerminalRun run = run_on_terminal({VANTOR_BIN, kKnot, kOrbit}, cwd, 30);
    if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(run.status, 0) << run.terminal;
    const std::string& t = run.terminal;
    ASSERT_NE(t.find("48 of 48 frames"), std::string::npos) << t;
    for (size_t at = t.find('\r'); at != std::string::npos; at = t.find('\r', at + 1)) {
        const size_t stop = t.find_first_of("\r\n", at + 1);
        EXPECT_LT((stop == std::string::npos ? t.size() : stop) - at - 1, 30u) << t;
    }
}

// The last update gives the rate and the time left, not "time left unknown", and an
// export of a single frame shows its line too.
TEST(PlaybackProgress, OnATerminalEndsWithTheRateAndTheTimeLeft) {
    const std::string orbit = read_file(kOrbit);
    ASSERT_GE(orbit.size(), 256u);
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/one.bin", orbit.substr(0, 256)));
    for (const auto& c : {std::make_pair(kOrbit, 48u), std::make_pair(dir + "/one.bin", 1u)}) {
        SCOPED_TRACE(c.first);
        const std::string cwd = make_temp_dir();
        TerminalRun run = run_on_terminal({VANTOR_BIN, kKnot, c.first}, cwd);
        if (!run.started) GTEST_SKIP() << "no pseudo-terminal here";
        ASSERT_EQ(run.status, 0) << run.terminal;
        EXPECT_EQ(listing(cwd), frame_names(c.second));
        const size_t cr = run.terminal.rfind('\r');
        ASSERT_NE(cr, std::string::npos) << run.terminal;
        unsigned done = 0, total = 0, minutes = 99, seconds = 99;
        double rate = 0;
        int used = 0;
        ASSERT_EQ(sscanf(run.terminal.c_str() + cr + 1,
                         "%u of %u frames, %lf frames a second, %u:%2u left%n", &done, &total,
                         &rate, &minutes, &seconds, &used),
                  5)
            << run.terminal;
        EXPECT_EQ(done, c.second);
        EXPECT_EQ(total, c.second);
        EXPECT_GT(rate, 0);
        EXPECT_EQ(minutes * 60 + seconds, 0u);
        // Then the line ends; blanks before its end hide a longer update before it (a rate
        // that fell by a digit on a busy machine).
        std::string rest = run.terminal.substr(cr + 1 + used);
        EXPECT_EQ(rest.erase(0, rest.find_first_not_of(' ')), "\n") << run.terminal;
    }
}

}  // namespace
