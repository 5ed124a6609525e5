// One mesh stored as ASCII, binary little-endian and binary big-endian PLY, as OBJ and
// as binary and ASCII STL, played back through the real vantor binary and orbited by
// vantor-path: every encoding and format gives the same frames and the same orbit.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ply.h"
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

// The cameras the tests play: every 12th of the bundled orbit, written into dir.
std::string some_cameras(const std::string& dir) {
    const std::string orbit = read_file(kOrbit);
    std::string cameras = orbit.substr(0, kRecordBytes);
    for (size_t i = 0; i < kCameras; ++i)
        cameras += orbit.substr((1 + 12 * i) * kRecordBytes, kRecordBytes);
    const std::string playback = dir + "/cameras.bin";
    EXPECT_TRUE(write_file(playback, cameras));
    return playback;
}

// Every frame of `other` is that of `reference`, byte for byte.
void expect_same_frames(const std::vector<cv::Mat>& reference, const std::vector<cv::Mat>& other,
                        const std::string& what) {
    ASSERT_EQ(other.size(), reference.size()) << what;
    for (size_t i = 0; i < reference.size(); ++i) {
        ASSERT_EQ(other[i].size(), reference[i].size()) << what << ", frame " << i;
        EXPECT_EQ(cv::norm(other[i], reference[i], cv::NORM_INF), 0) << what << ", frame " << i;
    }
}

// The float as text that reads back to the same float.
std::string exact(float v) {
    char s[32];
    snprintf(s, sizeof s, "%.9g", v);
    return s;
}

std::string obj_of(const std::vector<Point3f>& p, const std::vector<Color3ub>* colors,
                   const std::vector<Face>& f) {
    std::string s = "# the knot\n";
    for (size_t i = 0; i < p.size(); ++i) {
        s += "v " + exact(p[i].x) + " " + exact(p[i].y) + " " + exact(p[i].z);
        if (colors)
            for (unsigned char c : {(*colors)[i].r, (*colors)[i].g, (*colors)[i].b})
                s += " " + exact(c / 255.0f);
        s += "\n";
    }
    for (const Face& t : f)
        s += "f " + std::to_string(t.a + 1) + " " + std::to_string(t.b + 1) + " " + std::to_string(t.c + 1) + "\n";
    return s;
}

std::string stl_of(const std::vector<Point3f>& p, const std::vector<Face>& f, bool binary) {
    std::string s = binary ? std::string("solid knot, binary") + std::string(62, ' ') : "solid knot\n";
    const uint32_t n = static_cast<uint32_t>(f.size());
    if (binary) s.append(reinterpret_cast<const char*>(&n), 4);
    for (const Face& t : f) {
        if (binary) {
            s.append(12, '\0');
            for (uint32_t v : {t.a, t.b, t.c}) s.append(reinterpret_cast<const char*>(&p[v]), 12);
            s.append(2, '\0');
            continue;
        }
        s += "facet normal 0 0 0\n outer loop\n";
        for (uint32_t v : {t.a, t.b, t.c})
            s += "  vertex " + exact(p[v].x) + " " + exact(p[v].y) + " " + exact(p[v].z) + "\n";
        s += " endloop\nendfacet\n";
    }
    return binary ? s : s + "endsolid knot\n";
}

// A binary PLY of positions and triangles alone: a mesh without colours.
std::string grey_ply(const std::vector<Point3f>& p, const std::vector<Face>& f) {
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(p.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(f.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    s.append(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(Point3f));
    for (const Face& t : f) {
        s += '\3';
        s.append(reinterpret_cast<const char*>(&t), sizeof t);
    }
    return s;
}

// The knot as OBJ with its vertex colours plays back as the PLY does; without colours,
// as PLY, OBJ, binary STL and ASCII STL (its corners merged again), in the lit look.
TEST(Formats, ObjAndStlOfOneMeshGiveThePlysFrames) {
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(read_ply(kKnot.c_str(), p, c, f, error), PLY_OK) << error;
    const std::string dir = make_temp_dir();
    const std::string playback = some_cameras(dir);

    ASSERT_TRUE(write_file(dir + "/knot.obj", obj_of(p, &c, f)));
    expect_same_frames(play(kKnot, playback), play(dir + "/knot.obj", playback), "OBJ with colours");

    ASSERT_TRUE(write_file(dir + "/grey.ply", grey_ply(p, f)));
    ASSERT_TRUE(write_file(dir + "/grey.obj", obj_of(p, nullptr, f)));
    ASSERT_TRUE(write_file(dir + "/grey.stl", stl_of(p, f, true)));
    ASSERT_TRUE(write_file(dir + "/grey-ascii.stl", stl_of(p, f, false)));
    const std::vector<cv::Mat> lit = play(dir + "/grey.ply", playback);
    for (const char* name : {"/grey.obj", "/grey.stl", "/grey-ascii.stl"})
        expect_same_frames(lit, play(dir + name, playback), name);
}

// vantor-path fits the same orbit to the mesh in every format.
TEST(Formats, ObjAndStlOfOneMeshGetThePlysOrbit) {
    std::vector<Point3f> p;
    std::vector<Color3ub> c;
    std::vector<Face> f;
    std::string error;
    ASSERT_EQ(read_ply(kKnot.c_str(), p, c, f, error), PLY_OK) << error;
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/knot.obj", obj_of(p, &c, f)));
    ASSERT_TRUE(write_file(dir + "/knot.stl", stl_of(p, f, true)));
    std::string reference;
    for (const std::string& mesh : {kKnot, dir + "/knot.obj", dir + "/knot.stl"}) {
        const ProcessResult r = run_process(
            {VANTOR_PATH_BIN, "orbit", mesh, "-o", dir + "/orbit.bin", "--up", "z"}, dir, 120);
        ASSERT_EQ(r.status, 0) << mesh << ": " << r.err;
        const std::string orbit = read_file(dir + "/orbit.bin");
        ASSERT_GT(orbit.size(), kRecordBytes);
        if (reference.empty()) reference = orbit;
        EXPECT_EQ(orbit, reference) << mesh;
    }
}

}  // namespace
