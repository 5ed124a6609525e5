// Camera path recording and the playback file: the sampling rule, the printed
// samples, the file written on Escape and read back, on its own and through the
// vantor binary driven with real X input.

#include "playback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>

#include "samples.h"
#include "support.h"
#include "viewer.h"
#include "xinput.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

typedef std::array<double, 16> Matrix;


// The samples in the viewer's standard output: an empty line, then four lines of
// four numbers. Other lines (pick hits) are skipped.
std::vector<std::string> printed_samples(const std::string& out) {
    std::vector<std::string> samples;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) continue;
        std::string sample = "\n";
        for (int i = 0; i < 4 && std::getline(in, line); ++i) sample += line + "\n";
        samples.push_back(sample);
    }
    return samples;
}

// Waits until the viewer has printed at least `n` samples, for up to 60 s.
bool wait_for_samples(Child& viewer, size_t n) {
    for (int i = 0; i < 600 && printed_samples(viewer.out()).size() < n; ++i)
        viewer.wait_for_output("\x01", 0.1);
    return printed_samples(viewer.out()).size() >= n;
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A playback file of `cameras` matrices after a projection, each record filled
// with a different pattern.
std::string playback_bytes(int cameras) {
    std::string data;
    for (int k = 0; k <= cameras; ++k) {
        double m[16] = {};
        m[0] = m[5] = m[10] = 0.25;
        m[15] = 1;
        m[12] = 0.1 * k;
        data += bytes_of(m);
    }
    return data;
}

// ---------------------------------------------------------------------------
// The sampling rule
// ---------------------------------------------------------------------------

struct DueCase {
    const char* name;
    int timebase, now;
    bool due;
};

class SamplingRule : public testing::TestWithParam<DueCase> {};

TEST_P(SamplingRule, TakesASampleOnlyAfterMoreThan40Ms) {
    EXPECT_EQ(sample_due(GetParam().now, GetParam().timebase), GetParam().due);
}

const DueCase kDueCases[] = {
    {"FirstFrameAt40Ms", 0, 40, false},
    {"FirstFrameAt41Ms", 0, 41, true},
    {"SameMillisecond", 1000, 1000, false},
    {"Exactly40MsLater", 1000, 1040, false},
    {"Exactly41MsLater", 1000, 1041, true},
    {"ClockWrapped40MsLater", INT_MAX - 10, INT_MIN + 29, false},
    {"ClockWrapped41MsLater", INT_MAX - 10, INT_MIN + 30, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SamplingRule, testing::ValuesIn(kDueCases), CaseName());

TEST(SamplePrint, IsAnEmptyLineThenFourColumnsInStorageOrder) {
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = i - 0.5;
    EXPECT_EQ(printed(m),
              "\n"
              "-0.500000 0.500000 1.500000 2.500000\n"
              "3.500000 4.500000 5.500000 6.500000\n"
              "7.500000 8.500000 9.500000 10.500000\n"
              "11.500000 12.500000 13.500000 14.500000\n");
    const double start[16] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1};
    EXPECT_EQ(printed(start), kStartSample);
}

// ---------------------------------------------------------------------------
// The playback file on its own
// ---------------------------------------------------------------------------

TEST(PlaybackFile, WriteThenReadGivesTheSameMatricesBitForBit) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/playback.bin";
    // An earlier, longer file is replaced whole.
    ASSERT_TRUE(write_file(path, std::string(128 * 10, 'x')));

    // Any 64-bit patterns, NaN payloads and negative zero included, must survive.
    std::mt19937_64 random(4);
    double projection[16];
    double cameras[5][16];
    std::vector<double*> states;
    for (int k = 0; k < 6; ++k) {
        double* m = k == 0 ? projection : cameras[k - 1];
        for (int i = 0; i < 16; ++i) {
            uint64_t bits = random();
            memcpy(&m[i], &bits, sizeof bits);
        }
        if (k > 0) states.push_back(m);
    }
    states[0][3] = -0.0;

    ASSERT_TRUE(write_playback(path.c_str(), projection, states));
    EXPECT_EQ(listing(dir), std::vector<std::string>{"playback.bin"});
    // Readable like any new file, not private as a temporary file starts out.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    std::string data = read_file(path);
    ASSERT_EQ(data.size(), 128u * 6);
    EXPECT_EQ(data.substr(0, 128), bytes_of(projection));

    double read_projection[16] = {};
    std::vector<double*> read_states;
    ASSERT_TRUE(read_playback(path.c_str(), read_projection, read_states));
    EXPECT_EQ(bytes_of(read_projection), bytes_of(projection));
    ASSERT_EQ(read_states.size(), states.size());
    for (size_t k = 0; k < states.size(); ++k) {
        EXPECT_EQ(bytes_of(read_states[k]), bytes_of(states[k])) << "camera " << k;
        EXPECT_NE(read_states[k], states[k]) << "each record gets its own matrix";
    }
}

struct SizeCase {
    const char* name;
    size_t bytes;
    size_t cameras;
};

class PlaybackBytes : public testing::TestWithParam<SizeCase> {};

TEST_P(PlaybackBytes, GiveOneCameraPerCompleteRecordAfterTheProjection) {
    std::vector<unsigned char> data(GetParam().bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    double projection[16];
    memset(projection, 0xEE, sizeof projection);
    std::vector<double*> states;

    EXPECT_EQ(parse_playback(data.data(), data.size(), projection, states), GetParam().cameras);
    ASSERT_EQ(states.size(), GetParam().cameras);

    // The projection takes what there is of the first record; the rest stays as it was.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(projection);
    for (size_t i = 0; i < 128; ++i)
        EXPECT_EQ(p[i], i < data.size() ? data[i] : 0xEE) << "projection byte " << i;
    for (size_t k = 0; k < states.size(); ++k)
        EXPECT_EQ(memcmp(states[k], data.data() + 128 * (k + 1), 128), 0) << "camera " << k;
}

const SizeCase kSizeCases[] = {
    {"Empty", 0, 0},
    {"ShortProjection", 100, 0},
    {"ProjectionOnly", 128, 0},
    {"ProjectionAnd100Bytes", 228, 0},
    {"OneByteShortOfACamera", 255, 0},
    {"OneCamera", 256, 1},
    {"OneCameraAnd100Bytes", 356, 1},
    {"ThreeCameras", 512, 3},
    {"ThreeCamerasAnd127Bytes", 639, 3},
};

INSTANTIATE_TEST_SUITE_P(Sizes, PlaybackBytes, testing::ValuesIn(kSizeCases), CaseName());

TEST(PlaybackFile, MissingFileOrDirectoryCannotBeRead) {
    double projection[16];
    std::vector<double*> states;
    EXPECT_FALSE(read_playback("/nonexistent/playback.bin", projection, states));
    EXPECT_FALSE(read_playback(make_temp_dir().c_str(), projection, states));
    EXPECT_TRUE(states.empty());
}

// A tmpfs that holds an earlier playback.bin and is then filled up.
class FullDisk : public testing::Test {
   protected:
    void SetUp() override {
        dir_ = mount_tmpfs(256 * 1024);
        if (dir_.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        earlier_ = playback_bytes(3);
        ASSERT_TRUE(write_file(dir_ + "/playback.bin", earlier_));
        ASSERT_TRUE(fill_up(dir_));
    }
    void TearDown() override {
        if (!dir_.empty()) unmount_tmpfs(dir_);
    }
    std::string dir_, earlier_;
};

TEST_F(FullDisk, FailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
    double projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<double*> states(1, projection);
    EXPECT_FALSE(write_playback((dir_ + "/playback.bin").c_str(), projection, states));
    EXPECT_EQ(read_file(dir_ + "/playback.bin"), earlier_);
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"filler", "playback.bin"}));
}

TEST_F(FullDisk, EscapeReportsTheFailureAndKeepsTheEarlierFile) {
    Child viewer({VANTOR_BIN, kKnot}, dir_);
    XInput x;
    ASSERT_TRUE(viewer_ready(x, viewer));
    x.key("Escape");
    EXPECT_EQ(viewer.wait(), 1);
    EXPECT_EQ(viewer.err(), "Error writing playback file\n");
    EXPECT_EQ(read_file(dir_ + "/playback.bin"), earlier_);
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"filler", "playback.bin"}));
}

// The bundled orbit is vantor-path's (tests/path_test.cpp checks its cameras).
TEST(PlaybackFile, BundledOrbitIsWholeRecordsUnderTheViewersProjection) {
    double projection[16];
    std::vector<double*> states;
    ASSERT_TRUE(read_playback(kOrbit.c_str(), projection, states));
    ASSERT_EQ(read_file(kOrbit).size(), 128 * (states.size() + 1));
    ASSERT_GE(states.size(), 36u);
    const double ortho[16] = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    EXPECT_EQ(printed(projection), printed(ortho));
}

// ---------------------------------------------------------------------------
// The vantor binary in playback mode
// ---------------------------------------------------------------------------

TEST(PlaybackRun, MissingFileFailsBeforeAnyWindow) {
    // Without a display any attempt at a window would fail with GLUT's own message.
    const char* display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    ProcessResult r = run_process({VANTOR_BIN, kKnot, "/nonexistent/dir/playback.bin"});
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening /nonexistent/dir/playback.bin\n");
    EXPECT_EQ(r.out, "");
}

TEST(PlaybackRun, DirectoryAsPlaybackFileFailsLikeAMissingFile) {
    const std::string dir = make_temp_dir();
    ProcessResult r = run_process({VANTOR_BIN, kKnot, dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening " + dir + "\n");
    EXPECT_EQ(r.out, "");
}

TEST(PlaybackRun, ProjectionOnlyFileGivesNoFrames) {
    const std::string files = make_temp_dir(), cwd = make_temp_dir();
    ASSERT_TRUE(write_file(files + "/playback.bin", playback_bytes(0)));
    ProcessResult r = run_process({VANTOR_BIN, kKnot, files + "/playback.bin"}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Playback images 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(listing(cwd).empty());
}

// The mesh comes through a FIFO that is fed well after the viewer started reading
// it, so that more than 40 ms have passed when the first frame is drawn: playback
// still takes no sample of its own and writes exactly the recorded frames.
TEST(PlaybackRun, MeshThatLoadsLateGivesExactlyTheRecordedFrames) {
    const std::string files = make_temp_dir(), cwd = make_temp_dir();
    const std::string fifo = files + "/knot.ply";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(write_file(files + "/playback.bin", playback_bytes(3)));
    Child viewer({VANTOR_BIN, fifo, files + "/playback.bin"}, cwd);
    // The FIFO opens for writing once the viewer, its window made, opens it to read.
    int fd = -1;
    for (int i = 0; i < 6000 && fd < 0; ++i) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) usleep(10000);
    }
    ASSERT_GE(fd, 0) << "the viewer never opened the mesh";
    fcntl(fd, F_SETFL, 0);
    const useconds_t kLateUs = 300000;  // how long the viewer waits for the mesh
    usleep(kLateUs);
    const std::string mesh = read_file(kKnot);
    EXPECT_EQ(write(fd, mesh.data(), mesh.size()), static_cast<ssize_t>(mesh.size()));
    close(fd);
    EXPECT_EQ(viewer.wait(120), 0) << viewer.err();
    EXPECT_EQ(viewer.out(), "Playback images 3\n");
    EXPECT_EQ(viewer.err(), "");
    EXPECT_EQ(listing(cwd), (std::vector<std::string>{"frame-000000.png", "frame-000001.png",
                                                      "frame-000002.png"}));
}

// Two squares over the window's centre, the nearer one (red, z = 1) first in the
// file and the farther one (green, z = -1) drawn over it: the window's depth
// buffer keeps the red one in front.
TEST(PlaybackRun, NearerFaceHidesAFartherOneDrawnAfterIt) {
    const std::string dir = make_temp_dir();
    std::string mesh =
        "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
    for (const char* square : {" 1 255 0 0\n", " -1 0 255 0\n"})
        for (const char* corner : {"-1 -1", "1 -1", "1 1", "-1 1"})
            mesh += corner + std::string(square);
    mesh += "3 0 1 2\n3 0 2 3\n3 4 5 6\n3 4 6 7\n";
    ASSERT_TRUE(write_file(dir + "/squares.ply", mesh));
    double projection[16];
    std::vector<double*> orbit;
    ASSERT_TRUE(read_playback(kOrbit.c_str(), projection, orbit));
    const double start[16] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1};
    ASSERT_TRUE(write_file(dir + "/one.bin", bytes_of(projection) + bytes_of(start)));
    ProcessResult r = run_process({VANTOR_BIN, dir + "/squares.ply", dir + "/one.bin"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    cv::Mat frame = cv::imread(dir + "/" + frame_name(0), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.at<cv::Vec3b>(240, 320), cv::Vec3b(0, 0, 255));
}

TEST(PlaybackRun, HundredExtraBytesChangeNothing) {
    const std::string files = make_temp_dir();
    ASSERT_TRUE(write_file(files + "/exact.bin", playback_bytes(2)));
    ASSERT_TRUE(write_file(files + "/longer.bin", playback_bytes(2) + std::string(100, '\x7f')));
    std::string frames[2][2];
    const char* names[2] = {"/exact.bin", "/longer.bin"};
    for (int run = 0; run < 2; ++run) {
        const std::string cwd = make_temp_dir();
        ProcessResult r = run_process({VANTOR_BIN, kKnot, files + names[run]}, cwd);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Playback images 2\n");
        EXPECT_EQ(listing(cwd), (std::vector<std::string>{"frame-000000.png", "frame-000001.png"}));
        for (int i = 0; i < 2; ++i) frames[run][i] = read_file(cwd + "/" + frame_name(i));
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(frames[0][i].empty());
        EXPECT_EQ(frames[0][i], frames[1][i]) << "frame " << i;
    }
}

// ---------------------------------------------------------------------------
// Recording with the vantor binary
// ---------------------------------------------------------------------------

// The viewer's standard output is a pipe, which the C library fills in blocks of
// 4,096 bytes unless told to flush. Each sample of the untouched viewer is 145
// bytes, so a block never ends at a sample's end: every read that ends at one
// shows that the viewer flushed the samples as it printed them.
TEST(Recording, EachSampleReachesAPipeWhole) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string cwd = make_temp_dir();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::string bin = VANTOR_BIN, mesh = kKnot;
    char* argv[] = {&bin[0], &mesh[0], nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    const size_t kSample = sizeof kStartSample - 1;
    std::string text;
    std::vector<size_t> reads;  // the length of the text after each read
    for (int i = 0; i < 600 && text.size() < 5 * kSample; ++i) {
        pollfd fd = {out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t got = read(out[0], buf, sizeof buf);
        if (got <= 0) break;
        text.append(buf, got);
        reads.push_back(text.size());
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);

    ASSERT_GE(text.size(), 5 * kSample) << "the viewer printed too little in 60 s";
    EXPECT_EQ(text.substr(0, kSample), kStartSample);
    for (size_t n : reads)
        EXPECT_EQ(n % kSample, 0u)
            << "a read of the pipe ended inside a sample, after " << n << " bytes";
}

TEST(Recording, EscapeSavesTheProjectionAndEveryPrintedSample) {
    const std::string cwd = make_temp_dir();
    Child viewer({VANTOR_BIN, kKnot}, cwd);
    XInput x;
    ASSERT_TRUE(viewer_ready(x, viewer));
    // Other keys are ignored: the viewer goes on sampling.
    for (const char* key : {"q", "space", "Return"}) x.key(key);
    const size_t before = printed_samples(viewer.out()).size();
    ASSERT_TRUE(wait_for_samples(viewer, before + 2));
    EXPECT_FALSE(is_file(cwd + "/playback.bin"));
    x.key("Escape");
    ASSERT_EQ(viewer.wait(), 0) << viewer.err();
    EXPECT_EQ(viewer.err(), "");

    std::vector<std::string> samples = printed_samples(viewer.out());
    ASSERT_GT(samples.size(), before);
    EXPECT_EQ(viewer.out().substr(0, sizeof kStartSample - 1), kStartSample);
    for (const std::string& s : samples) EXPECT_EQ(s, kStartSample);

    // One record for the projection, then one per printed sample.
    std::string data = read_file(cwd + "/playback.bin");
    ASSERT_EQ(data.size(), 128 * (samples.size() + 1));
    double record[16];
    memcpy(record, data.data() + data.size() - 128, 128);
    EXPECT_EQ(printed(record), samples.back());
    // The projection of the 640 x 480 window, x from -4/3 to 4/3, y from -1 to 1, z from
    // -10 to 10, as OpenGL keeps it (in single precision here).
    memcpy(record, data.data(), 128);
    const double ortho[16] = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(record[i], ortho[i], 1e-7) << "element " << i;

    // Played back, the file gives one frame per sample.
    const std::string frames = make_temp_dir();
    ProcessResult r = run_process({VANTOR_BIN, kKnot, cwd + "/playback.bin"}, frames);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Playback images " + std::to_string(samples.size()) + "\n");
    std::vector<std::string> names = listing(frames);
    ASSERT_EQ(names.size(), samples.size());
    EXPECT_EQ(names.back(), frame_name(samples.size() - 1));
}

// The sample a horizontal left drag of `dx` pixels makes of the starting camera in
// the 640-pixel window: a turn about the model's y axis by dx / 641 * 180 degrees.
Matrix turned_by_drag(int dx) {
    const double angle = dx / 641.0 * M_PI;
    const double c = 0.25 * cos(angle), s = 0.25 * sin(angle);
    return Matrix{c, 0, -s, 0, 0, 0.25, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

// Reads the numbers of a printed sample back.
Matrix parse_sample(const std::string& text) {
    Matrix m{};
    std::istringstream in(text);
    for (double& v : m) in >> v;
    return m;
}

// Renders one camera through a playback run; returns the frame.
cv::Mat render_camera(const double projection[16], const double camera[16]) {
    const std::string dir = make_temp_dir();
    std::string data = bytes_of(projection) + bytes_of(camera);
    if (!write_file(dir + "/one.bin", data)) return cv::Mat();
    ProcessResult r = run_process({VANTOR_BIN, kKnot, dir + "/one.bin"}, dir);
    if (r.status != 0) return cv::Mat();
    return cv::imread(dir + "/" + frame_name(0), cv::IMREAD_UNCHANGED);
}

// Share of pixels that differ between two frames of the same size.
double differing(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat gray;
    cv::transform(diff, gray, cv::Matx13f(1, 1, 1));
    return static_cast<double>(cv::countNonZero(gray > 24)) / (a.rows * a.cols);
}

TEST(Recording, LeftDragIsRecordedAndPlayedBack) {
    const int kDrag = 160;  // pixels to the right: a turn of about 45 degrees
    const std::string cwd = make_temp_dir();
    Child viewer({VANTOR_BIN, kKnot}, cwd);
    XInput x;
    ASSERT_TRUE(viewer_ready(x, viewer));

    // Press away from the axes marker in the middle, drag right in ten motion
    // events, release.
    x.drag(LEFT_BUTTON, 100, 400, 100 + kDrag, 400);
    const size_t dragged = printed_samples(viewer.out()).size();
    ASSERT_TRUE(wait_for_samples(viewer, dragged + 2));
    x.key("Escape");
    ASSERT_EQ(viewer.wait(), 0) << viewer.err();

    // The samples start at the start-up camera and end turned by the drag.
    std::vector<std::string> samples = printed_samples(viewer.out());
    ASSERT_GE(samples.size(), 3u);
    EXPECT_EQ(samples.front(), kStartSample);
    const Matrix last = parse_sample(samples.back()), expected = turned_by_drag(kDrag);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(last[i], expected[i], 2e-6) << "element " << i;

    // The file holds the projection and every printed sample; its last record is the last sample.
    std::string data = read_file(cwd + "/playback.bin");
    ASSERT_EQ(data.size(), 128 * (samples.size() + 1));
    for (size_t k = 0; k < samples.size(); ++k) {
        double record[16];
        memcpy(record, data.data() + 128 * (k + 1), 128);
        ASSERT_EQ(printed(record), samples[k]) << "sample " << k;
    }

    // Played back: one frame per sample, the first unturned, the last turned.
    const std::string frames = make_temp_dir();
    ProcessResult r = run_process({VANTOR_BIN, kKnot, cwd + "/playback.bin"}, frames);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Playback images " + std::to_string(samples.size()) + "\n");
    ASSERT_EQ(listing(frames).size(), samples.size());
    cv::Mat first = cv::imread(frames + "/" + frame_name(0), cv::IMREAD_UNCHANGED);
    cv::Mat final = cv::imread(frames + "/" + frame_name(samples.size() - 1), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(final.empty());

    double projection[16];
    memcpy(projection, data.data(), 128);
    const double start[16] = {0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1};
    cv::Mat unturned = render_camera(projection, start);
    cv::Mat turned = render_camera(projection, expected.data());
    ASSERT_FALSE(unturned.empty());
    ASSERT_FALSE(turned.empty());
    EXPECT_EQ(differing(first, unturned), 0.0);
    EXPECT_LT(differing(final, turned), 0.002);
    // The turn shows: a good part of the picture changed.
    EXPECT_GT(differing(final, unturned), 0.05);
}

}  // namespace
