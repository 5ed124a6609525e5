// Frame export on a real GLUT window: frames read back from their PNG files are
// drawn from their own cameras, upright, in the window's colours and size, and a
// frame that cannot be written is a failure.

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support.h"
#include "vantor.h"

namespace {

const cv::Vec3b kRed(0, 0, 255), kGreen(0, 255, 0), kBlue(255, 0, 0), kBlack(0, 0, 0);

// The test scene, under the identity projection: the window's top-left quarter
// red, top-right green, bottom-left blue, bottom-right empty.
cv::Vec3b scene_at(double x, double y) {
    if (x < -1 || x > 1 || y < -1 || y > 1) return kBlack;
    if (y > 0) return x < 0 ? kRed : kGreen;
    return x < 0 ? kBlue : kBlack;
}

void add_square(double x0, double y0, Color3ub c) {
    const uint32_t base = static_cast<uint32_t>(g_points.size());
    const float x[4] = {float(x0), float(x0 + 1), float(x0 + 1), float(x0)};
    const float y[4] = {float(y0), float(y0), float(y0 + 1), float(y0 + 1)};
    for (int i = 0; i < 4; ++i) {
        g_points.push_back(Point3f{x[i], y[i], 0});
        g_colors.push_back(c);
    }
    g_faces.push_back(Face{base, base + 1, base + 2});
    g_faces.push_back(Face{base, base + 2, base + 3});
}

void make_scene() {
    g_points.clear();
    g_colors.clear();
    g_faces.clear();
    add_square(-1, 0, Color3ub{255, 0, 0});
    add_square(0, 0, Color3ub{0, 255, 0});
    add_square(-1, -1, Color3ub{0, 0, 255});
}

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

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
        {VANTOR_BIN, std::string(SAMPLES_DIR) + "/knot.ply", dir_ + "/playback.bin"}, tmpfs_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Playback images 2\n");
    EXPECT_EQ(r.err, "Error writing frame-000000.png\n");
    EXPECT_EQ(listing(tmpfs_), std::vector<std::string>{"filler"});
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

INSTANTIATE_TEST_SUITE_P(Indices, FrameName, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& i) { return i.param.name; });

}  // namespace
