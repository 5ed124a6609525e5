// Navigation end to end: the real vantor binary on the test's Xvfb, driven by real X
// pointer events; picks are read from its standard output and moves from its window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "support.h"
#include "xinput.h"

namespace {

// A white square from -1 to 1 in x and y: at the start scale 0.25 it covers 120 x 120
// pixels around the centre of the 640 x 480 window.
const char kSquare[] =
    "ply\nformat ascii 1.0\ncomment a white square in the xy plane\nelement vertex 4\n"
    "property float x\nproperty float y\nproperty float z\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
    "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
    "-1 -1 0 255 255 255 255\n1 -1 0 255 255 255 255\n1 1 0 255 255 255 255\n"
    "-1 1 0 255 255 255 255\n3 0 1 2\n3 0 2 3\n";
const double kSquareSide = 120;

// The red cone (name 1) at model x = 2.5: eye x 0.625 at scale 0.25, 150 pixels right
// of the centre.
const int kRedConeX = 470, kRedConeY = 240;

// How long to wait for the window to show what a test expects, and how often to look.
const double kWaitS = 30;
const useconds_t kPollIntervalUs = 10000;

// The smallest rectangle around every lit pixel, in window pixels (top-left origin).
struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

std::ostream& operator<<(std::ostream& o, const Box& b) {
    return o << "[" << b.x0 << ", " << b.y0 << "] - [" << b.x1 << ", " << b.y1 << "] (" << b.width()
             << " x " << b.height() << ")";
}

Box lit_box(const WindowImage& image) {
    Box b;
    b.x0 = image.width;
    b.y0 = image.height;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned char* p = image.at(x, y);
            if (p[0] + p[1] + p[2] < 128) continue;
            if (x < b.x0) b.x0 = x;
            if (x > b.x1) b.x1 = x;
            if (y < b.y0) b.y0 = y;
            if (y > b.y1) b.y1 = y;
        }
    return b;
}

class Navigation : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display with XTest";
        dir_ = make_temp_dir();
        ASSERT_TRUE(write_file(dir_ + "/square.ply", kSquare));
        viewer_ = std::make_unique<Child>(
            std::vector<std::string>{VANTOR_BIN, dir_ + "/square.ply"}, dir_);
        ASSERT_TRUE(x_.wait_for_window()) << "the vantor window did not appear";
        // Once the square is drawn the first reshape has run and input is handled.
        start_ = wait_for_box([](const Box& b) { return !b.empty(); });
        ASSERT_FALSE(start_.empty()) << "the vantor window stayed black";
    }

    void TearDown() override {
        viewer_.reset();
        x_.wait_for_window_gone();
    }

    // Reads the window until `done` holds for its lit box, or the wait runs out; returns
    // the last box seen.
    Box wait_for_box(const std::function<bool(const Box&)>& done) {
        const double deadline = now_s() + kWaitS;
        Box b;
        do {
            b = lit_box(x_.capture());
            if (done(b)) break;
            usleep(kPollIntervalUs);
        } while (now_s() < deadline);
        return b;
    }

    XInput x_;
    std::string dir_;
    std::unique_ptr<Child> viewer_;
    Box start_;
};

TEST_F(Navigation, SquareStartsAtAQuarterScaleInTheCentre) {
    EXPECT_NEAR(start_.width(), kSquareSide, 2) << start_;
    EXPECT_NEAR(start_.height(), kSquareSide, 2) << start_;
    EXPECT_NEAR((start_.x0 + start_.x1) / 2.0, 320, 2) << start_;
    EXPECT_NEAR((start_.y0 + start_.y1) / 2.0, 240, 2) << start_;
}

TEST_F(Navigation, PressOverTheRedConePrintsOneHitNamedOne) {
    // A press on empty space first: it prints nothing.
    x_.click(LEFT_BUTTON, 100, 400);
    x_.click(LEFT_BUTTON, kRedConeX, kRedConeY);
    ASSERT_TRUE(viewer_->wait_for_output("hits = 1\n\tsize = 1,", kWaitS)) << viewer_->out();
    // Wait for the record's line to end before reading it.
    ASSERT_TRUE(viewer_->wait_for_output(" : 1 \n", kWaitS)) << viewer_->out();
    std::smatch m;
    const std::string out = viewer_->out();
    EXPECT_TRUE(std::regex_search(
        out, m, std::regex("hits = 1\n\tsize = 1, min = ([0-9]+), max = ([0-9]+) : 1 \n")))
        << out;
    EXPECT_LE(std::stoul(m[1]), std::stoul(m[2]));
    size_t lists = 0;
    for (size_t at = out.find("hits = "); at != std::string::npos; at = out.find("hits = ", at + 1))
        ++lists;
    EXPECT_EQ(lists, 1u) << "only the press on the cone hits anything\n" << out;
}

TEST_F(Navigation, LeftDragAcrossTurnsTheSquareAboutTheVerticalAxis) {
    // 160 pixels in a 640-pixel window turn by 160 / 641 * 180 degrees, about 45.
    const double turned = kSquareSide * cos(160.0 / 641.0 * M_PI);
    x_.drag(LEFT_BUTTON, 300, 300, 460, 300, 16);
    Box b = wait_for_box([&](const Box& b) { return fabs(b.width() - turned) <= 2; });
    EXPECT_NEAR(b.width(), turned, 2) << b;
    EXPECT_NEAR(b.height(), kSquareSide, 2) << b;
}

TEST_F(Navigation, MiddleDragDownZoomsIn) {
    // 50 pixels down scale by e^0.5.
    const double zoomed = kSquareSide * exp(0.5);
    x_.drag(MIDDLE_BUTTON, 500, 100, 500, 150, 10);
    Box b = wait_for_box([&](const Box& b) { return fabs(b.width() - zoomed) <= 2; });
    EXPECT_NEAR(b.width(), zoomed, 2) << b;
    EXPECT_NEAR(b.height(), zoomed, 2) << b;
}

TEST_F(Navigation, RightDragMovesTheSquareWithThePointer) {
    x_.drag(RIGHT_BUTTON, 300, 220, 380, 260, 8);
    Box b = wait_for_box([&](const Box& b) { return b.x0 >= start_.x0 + 79; });
    EXPECT_NEAR(b.x0 - start_.x0, 80, 1) << b;
    EXPECT_NEAR(b.y0 - start_.y0, 40, 1) << b;
    EXPECT_EQ(b.width(), start_.width());
    EXPECT_EQ(b.height(), start_.height());
}

}  // namespace
