// The real vantor binary where its surroundings misbehave: endless and piped input
// streams, a reader of its standard output that goes away, and a zoom driven by real
// X input far past what a float can hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support.h"
#include "xinput.h"

namespace {

// Table rows print by name in failure messages.
using table_rows::operator<<;

// The bundled camera path (kOrbit) is a projection and 48 cameras, 128 bytes each.
const size_t kRecord = 128;

// True when the file starts with PNG's signature.
bool is_png(const std::string& path) {
    return read_file(path).compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// The samples printed so far: each one starts with an empty line.
size_t samples_in(const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("\n\n"); at != std::string::npos; at = out.find("\n\n", at + 1)) ++n;
    return n;
}

// The projection and the first `cameras` cameras of the bundled path.
std::string orbit_start(size_t cameras) {
    return read_file(kOrbit).substr(0, kRecord * (cameras + 1));
}

// A stream given to vantor by a shell script; $0 is the vantor binary, $1 the knot,
// and the working directory holds one.bin, a path of one camera.
struct StreamCase {
    const char* name;
    const char* script;
    int status;
    const char* err;  // a regular expression for the whole of standard error
    bool ulimit;      // sets ulimit -v, which the sanitizers cannot run under
};

class Stream : public testing::TestWithParam<StreamCase> {};

TEST_P(Stream, EndsAsTheReadmeSays) {
    if (GetParam().ulimit && kSanitized) GTEST_SKIP() << "ulimit -v under the sanitizers";
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/one.bin", orbit_start(1)));
    ProcessResult r =
        run_process({"/bin/bash", "-c", GetParam().script, VANTOR_BIN, kKnot}, dir, 120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().err))) << r.err;
    if (GetParam().status == 0) {
        EXPECT_EQ(r.out, "Playback images 1\n");
        EXPECT_EQ(listing(dir).back(), "one.bin");
        EXPECT_TRUE(is_png(dir + "/frame-000000.png"));
    }
}

const StreamCase kStreams[] = {
    // An endless stream that is no mesh file is refused at its first bytes.
    {"EndlessZerosAsTheMesh", "exec \"$0\" /dev/zero", 1,
     "Error reading /dev/zero: line 1: not a PLY file, nor an OBJ or STL file\n", false},
    // An endless playback stream ends where the memory it may take ends.
    {"EndlessZerosAsThePlaybackUnderUlimit", "ulimit -v 1000000; exec \"$0\" \"$1\" /dev/zero", 1,
     "Error reading /dev/zero: the stream grows past [0-9]+ MiB, half of the [0-9]+ MiB that "
     "ulimit -v \\(1000000 KiB\\) leaves\n",
     true},
    // A long playback file that the process's limit leaves no room for.
    {"LongPlaybackFileUnderUlimit",
     "head -c 300000000 /dev/zero > long.bin && ulimit -v 500000 && \"$0\" \"$1\" long.bin; s=$?; "
     "rm long.bin; exit $s",
     1, "Error reading long.bin: not enough memory [^\n]*\\(ulimit -v 500000 KiB\\)\n", true},
    // A regular file that cannot be a mesh file is refused at its first line, before the rest
    // is read: a sparse file far larger than the limit leaves room for. The window's
    // software OpenGL runs one thread: with one a core, under a limit in a band that moves
    // with the core count and the program's size, Mesa's llvmpipe crashes making its
    // context instead of failing (seen at 500000 and 600000 KiB on 15 cores).
    {"SparseFileOfXyzUnderUlimit",
     "truncate -s 2G big.ply && printf xyz | dd of=big.ply conv=notrunc status=none && "
     "ulimit -v 500000 && LP_NUM_THREADS=1 \"$0\" big.ply; s=$?; rm big.ply; exit $s",
     1, "Error reading big.ply: line 1: not a PLY file, nor an OBJ or STL file\n", true},
    {"AllZeroFileUnderUlimit",
     "truncate -s 4G zeros.ply && ulimit -v 500000 && LP_NUM_THREADS=1 \"$0\" zeros.ply; s=$?; "
     "rm zeros.ply; exit $s",
     1, "Error reading zeros.ply: line 1: not a PLY file, nor an OBJ or STL file\n", true},
    {"MeshThroughProcessSubstitution",
     "gzip -c \"$1\" > knot.ply.gz && exec \"$0\" <(zcat knot.ply.gz) one.bin", 0, "", false},
    {"MeshThroughAFifoWithAWriter",
     "mkfifo mesh && { cat \"$1\" > mesh & } && \"$0\" mesh one.bin; s=$?; rm mesh; exit $s", 0, "",
     false},
    {"PlaybackThroughAPipe", "exec \"$0\" \"$1\" <(cat one.bin)", 0, "", false},
};
INSTANTIATE_TEST_SUITE_P(Robustness, Stream, testing::ValuesIn(kStreams), CaseName());

// ----- A reader of standard output that goes away -------------------------------

// The doubles of a playback file.
std::vector<double> doubles_of(const std::string& bytes) {
    std::vector<double> d(bytes.size() / sizeof(double));
    memcpy(d.data(), bytes.data(), d.size() * sizeof(double));
    return d;
}

TEST(ClosedOutput, InteractiveViewerKeepsItsWindowAndRecordingAndSavesOnEscape) {
    const std::string dir = make_temp_dir();
    Child viewer({VANTOR_BIN, kKnot}, dir);
    XInput x;
    // The first sample, then the reader goes (as `vantor model.ply | head -3` does).
    ASSERT_TRUE(viewer_ready(x, viewer));
    const size_t printed = samples_in(viewer.out());
    viewer.close_output();
    // A press on the marker's sphere prints its hit into the closed pipe.
    x.click(LEFT_BUTTON, 320, 240);
    const WindowImage before = x.capture();
    x.drag(LEFT_BUTTON, 200, 240, 400, 240, 10);
    // The window is still there and shows the turn.
    EXPECT_TRUE(x.wait_for_change(before)) << "the window vanished or stopped drawing";
    x.key("Escape");
    EXPECT_EQ(viewer.wait(), 0) << viewer.err();
    EXPECT_EQ(viewer.err(), "");
    const std::string saved = read_file(dir + "/playback.bin");
    ASSERT_EQ(saved.size() % kRecord, 0u);
    EXPECT_GE(saved.size() / kRecord, printed + 1) << "samples went missing";
}

TEST(ClosedOutput, PlaybackWritesEveryFrameAndExitsZero) {
    const std::string dir = make_temp_dir();
    // The path comes through a FIFO, so that the reader of standard output is gone
    // before vantor prints its first line.
    const std::string fifo = dir + "/path.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child viewer({VANTOR_BIN, kKnot, fifo}, dir);
    viewer.close_output();
    const std::string path = orbit_start(3);
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, path.data(), path.size()), static_cast<ssize_t>(path.size()));
    close(fd);
    EXPECT_EQ(viewer.wait(120), 0) << viewer.err();
    EXPECT_EQ(viewer.err(), "");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"frame-000000.png", "frame-000001.png",
                                                      "frame-000002.png", "path.bin"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(is_png(dir + "/frame-00000" + std::to_string(i) + ".png")) << i;
}

// ----- A reader of standard output that stops reading ---------------------------

// A sample as the viewer prints it.
std::string sample_text(const double* m) {
    std::string text = "\n";
    char column[200];
    for (int c = 0; c < 4; ++c) {
        snprintf(column, sizeof column, "%f %f %f %f\n", m[4 * c], m[4 * c + 1], m[4 * c + 2],
                 m[4 * c + 3]);
        text += column;
    }
    return text;
}

// As `vantor model.ply | less` with less not reading: the pipe fills, and the window must
// go on turning, Escape must save every sample, and what was printed must be the samples'
// first part in order, the rest counted on standard error.
TEST(StalledOutput, TheWindowGoesOnAndEscapeSavesEverySampleAndCountsTheLinesNotPrinted) {
    const std::string dir = make_temp_dir();
    Child viewer({VANTOR_BIN, kKnot}, dir);
    // A pipe of one page, full after 28 samples of the start-up view (a second).
    ASSERT_TRUE(viewer.shrink_output_pipe(4096));
    XInput x;
    ASSERT_TRUE(viewer_ready(x, viewer));
    // From here on nothing is read until the viewer has ended.
    const size_t kFull = 4096 - 145 + 1;  // the next sample of 145 bytes does not fit
    for (int i = 0; i < 600 && viewer.output_pending() < kFull; ++i) usleep(100000);
    ASSERT_GE(viewer.output_pending(), kFull) << "the viewer stopped printing samples";

    // A drag away from the axes marker, so that no pick report is printed: the window shows it.
    const WindowImage before = x.capture();
    x.drag(LEFT_BUTTON, 40, 240, 240, 240, 10);
    EXPECT_TRUE(x.wait_for_change(before)) << "the window froze while standard output was not read";
    x.key("Escape");
    ASSERT_EQ(viewer.wait_unread(), 0) << "Escape did not end the viewer";

    // Every sample is in playback.bin; standard output holds the first ones, whole and in
    // order, and standard error counts the lines of the others.
    const std::vector<double> d = doubles_of(read_file(dir + "/playback.bin"));
    ASSERT_GT(d.size(), 16u);
    std::string all;
    for (size_t k = 16; k + 16 <= d.size(); k += 16) all += sample_text(&d[k]);
    const std::string& out = viewer.out();
    EXPECT_EQ(out, all.substr(0, out.size())) << "the samples printed are not the first ones";
    // Standard error counts the lines still queued at the end, if there were any.
    size_t dropped = 0;
    std::smatch m;
    if (!viewer.err().empty()) {
        ASSERT_TRUE(std::regex_match(
            viewer.err(), m, std::regex("Standard output fell behind: ([0-9]+) lines dropped\n")))
            << viewer.err();
        dropped = std::stoul(m[1]);
    }
    const size_t lines = std::count(all.begin(), all.end(), '\n');
    const size_t printed = std::count(out.begin(), out.end(), '\n');
    EXPECT_EQ(printed + dropped, lines);
    EXPECT_EQ(printed % 5, 0u) << "a sample was printed in part";
}

// ----- Zoom past what a float holds ---------------------------------------------

TEST(ZoomRunaway, LongZoomDragsStopAtTheLastFiniteViewAndTheCameraStaysFinite) {
    const std::string dir = make_temp_dir();
    Child viewer({VANTOR_BIN, kKnot}, dir);
    XInput x;
    ASSERT_TRUE(viewer_ready(x, viewer));
    // 25 drags of 470 pixels down: each scales by e^4.7, far past a float's range.
    for (int i = 0; i < 25; ++i) x.drag(MIDDLE_BUTTON, 320, 5, 320, 475, 10);
    // A turn afterwards used to make the infinite matrix NaN. It ends outside the
    // window, as drags do (libXi keeps memory for that, which the sanitizer build
    // must not report as the viewer's leak).
    x.drag(LEFT_BUTTON, 320, 240, 700, 240, 10);
    // The input has reached the viewer (XTest calls are synchronous); two samples
    // later it has been handled and the last view recorded.
    const size_t wanted = samples_in(viewer.out()) + 2;
    for (int i = 0; i < 600 && samples_in(viewer.out()) < wanted; ++i)
        viewer.wait_for_output("no such text", 0.1);
    ASSERT_GE(samples_in(viewer.out()), wanted);
    x.key("Escape");
    ASSERT_EQ(viewer.wait(), 0) << viewer.err();
    const std::vector<double> d = doubles_of(read_file(dir + "/playback.bin"));
    ASSERT_GT(d.size(), 32u);
    double largest = 0;
    for (size_t i = 16; i < d.size(); ++i) {
        ASSERT_TRUE(std::isfinite(d[i])) << "camera " << i / 16 - 1 << ", element " << i % 16;
        largest = std::max(largest, fabs(d[i]));
    }
    // The steps that stayed finite were taken: the scale came close to a float's limit.
    EXPECT_GT(largest, 1e36);
}

}  // namespace
