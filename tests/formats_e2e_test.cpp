// One mesh stored as ASCII, binary little-endian and binary big-endian PLY, played
// back through the real vantor binary: every encoding gives the same frames.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ply_builders.h"
#include "support.h"
#include "viewer.h"

namespace {

// Cameras taken from the bundled orbit: enough to see the knot from several sides.
const size_t kCameras = 4;
const size_t kRecordBytes = 128;

// Plays `mesh` back with `playback` in a fresh directory; returns the frames' pixels.
std::vector<cv::Mat> play(const std::string& mesh, const std::string& playback) {
    std::string dir = make_temp_dir();
    ProcessResult r = run_process({VANTOR_BIN, mesh, playback}, dir, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Playback images " + std::to_string(kCameras) + "\n");
    std::vector<cv::Mat> frames;
    for (size_t i = 0; i < kCameras; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/frame-%06zu.png", i);
        frames.push_back(cv::imread(dir + name, cv::IMREAD_UNCHANGED));
        EXPECT_FALSE(frames.back().empty()) << name;
    }
    return frames;
}

TEST(Formats, AsciiAndBinaryEncodingsOfOneMeshGiveIdenticalFrames) {
    const std::string& ascii = kKnot;
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(read_ply(ascii.c_str(), p, c, f, error), PLY_OK) << error;

    std::string dir = make_temp_dir();
    const std::string le = dir + "/knot-le.ply", be = dir + "/knot-be.ply";
    ASSERT_TRUE(write_file(le, binary_ply(p, c, f, false)));
    ASSERT_TRUE(write_file(be, binary_ply(p, c, f, true)));
    std::string orbit = read_file(kOrbit);
    ASSERT_GE(orbit.size(), (kCameras + 1) * kRecordBytes);
    // Every 12th camera of the orbit, so the frames differ from one another.
    std::string cameras = orbit.substr(0, kRecordBytes);
    for (size_t i = 0; i < kCameras; ++i)
        cameras += orbit.substr((1 + 12 * i) * kRecordBytes, kRecordBytes);
    const std::string playback = dir + "/cameras.bin";
    ASSERT_TRUE(write_file(playback, cameras));

    std::vector<cv::Mat> from_ascii = play(ascii, playback);
    std::vector<cv::Mat> from_le = play(le, playback);
    std::vector<cv::Mat> from_be = play(be, playback);
    ASSERT_EQ(from_ascii.size(), kCameras);
    for (size_t i = 0; i < kCameras; ++i) {
        ASSERT_FALSE(from_ascii[i].empty());
        EXPECT_GT(cv::countNonZero(from_ascii[i].reshape(1)), 10000)
            << "frame " << i << " is blank";
        for (const cv::Mat& other : {from_le[i], from_be[i]}) {
            ASSERT_EQ(other.size(), from_ascii[i].size());
            EXPECT_EQ(cv::norm(other, from_ascii[i], cv::NORM_INF), 0) << "frame " << i;
        }
        if (i > 0) {
            EXPECT_GT(cv::norm(from_ascii[i], from_ascii[0], cv::NORM_L1), 0)
                << "frames 0 and " << i << " should show different cameras";
        }
    }
}

}  // namespace
