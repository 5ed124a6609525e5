// The camera sampling step of the display callback on a real GLUT window: the
// 40 ms rule applied to the viewer's own state, and the flush that lets a pipe
// see each sample as it is taken. A binary of its own: its window bears the
// viewer's title, which the tests that drive the vantor binary look for.

#include <GL/freeglut.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "samples.h"
#include "support.h"
#include "viewer.h"

namespace {

// This process's standard output sent into a pipe while the object lives, fully
// buffered as standard output to a pipe always is, so that text shows in the pipe
// only once it is flushed.
class StdoutPipe {
   public:
    StdoutPipe() {
        fflush(stdout);
        int p[2];
        if (pipe(p) != 0) return;
        saved_ = dup(1);
        dup2(p[1], 1);
        close(p[1]);
        read_end_ = p[0];
        fcntl(read_end_, F_SETFL, O_NONBLOCK);
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    }
    // Restores standard output and passes on what is left in the pipe, the test's
    // own failure messages among it.
    ~StdoutPipe() {
        if (read_end_ < 0) return;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        const std::string left = read_ready(0);
        close(read_end_);
        if (isatty(1)) setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        fputs(left.c_str(), stdout);
    }
    bool ok() const { return read_end_ >= 0; }

    // What the pipe holds, waiting up to `timeout_s` for the first byte.
    std::string read_ready(double timeout_s) {
        pollfd fd = {read_end_, POLLIN, 0};
        std::string text;
        if (poll(&fd, 1, static_cast<int>(timeout_s * 1000)) <= 0) return text;
        char buf[4096];
        for (ssize_t got; (got = read(read_end_, buf, sizeof buf)) > 0;) text.append(buf, got);
        return text;
    }

   private:
    int saved_ = -1, read_end_ = -1;
};

// Calls sample_camera until it has taken two samples, checking every call against
// the 40 ms rule. Returns the first rule a call broke ("" when none) and leaves in
// `shown` what the pipe held right after each sample.
std::string sample_twice(StdoutPipe& out, std::string shown[2]) {
    g_timebase = glutGet(GLUT_ELAPSED_TIME);
    for (int round = 0; round < 2; ++round) {
        const int base = g_timebase;
        for (;;) {
            const size_t n = g_gl_states.size();
            const int t1 = glutGet(GLUT_ELAPSED_TIME);
            sample_camera();
            const int t2 = glutGet(GLUT_ELAPSED_TIME);
            auto broken = [&](const char* rule) {
                char why[256];
                snprintf(why, sizeof why,
                         "sample %d: a call %d to %d ms after the last sample left g_time at "
                         "%d ms, g_timebase at %d ms and %zu samples after %zu: %s",
                         round + 1, t1 - base, t2 - base, g_time - base, g_timebase - base,
                         g_gl_states.size(), n, rule);
                return std::string(why);
            };
            if (g_time < t1 || g_time > t2) return broken("g_time is not the time of the call");
            if (g_gl_states.size() == n) {
                if (t1 - base > 40) return broken("no sample after more than 40 ms");
                if (g_timebase != base) return broken("g_timebase moved without a sample");
                if (!out.read_ready(0).empty()) return broken("printed without a sample");
                continue;
            }
            if (g_gl_states.size() != n + 1) return broken("more than one sample");
            if (t2 - base <= 40) return broken("a sample within 40 ms");
            if (g_timebase != g_time) return broken("g_timebase is not the sample's time");
            shown[round] = out.read_ready(0.2);
            break;
        }
    }
    return "";
}

// sample_camera on the test's window against the clock: calls within 40 ms of the
// last sample take nothing, the first call after takes exactly one sample of the
// model-view matrix and moves g_timebase to its time, and the printed sample is
// in the pipe before the call returns; twice, so that the second interval is
// counted from the first sample.
TEST(Sampling, TakesOneSampleOnceMoreThan40MsHavePassedAndFlushesIt) {
    ensure_gl_window();
    const double camera[16] = {0.25, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.75, 0, 1, -2, 3, 1};
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(camera);
    const size_t before = g_gl_states.size();
    std::string shown[2], broken;
    {
        StdoutPipe out;
        ASSERT_TRUE(out.ok());
        broken = sample_twice(out, shown);
    }
    EXPECT_EQ(broken, "");
    ASSERT_EQ(g_gl_states.size(), before + 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(bytes_of(g_gl_states[before + k]), bytes_of(camera));
        EXPECT_EQ(shown[k], printed(camera))
            << "sample " << k + 1 << " was not in the pipe when sample_camera returned";
    }
}

// A long recording: every sample keeps its own 16 doubles, whatever number of
// samples came before it (the matrices are carved from blocks of 2,048).
TEST(Sampling, KeepsEverySampleOfALongRecordingIntact) {
    ensure_gl_window();
    const size_t kSamples = 2 * 2048 + 100;
    const size_t before = g_gl_states.size();
    fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    dup2(null, 1);
    close(null);
    glMatrixMode(GL_MODELVIEW);
    for (size_t k = 0; k < kSamples; ++k) {
        double camera[16] = {};
        for (int i = 0; i < 16; ++i) camera[i] = k + i / 16.0;
        glLoadMatrixd(camera);
        g_timebase = glutGet(GLUT_ELAPSED_TIME) - 1000;  // a sample is due
        sample_camera();
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    ASSERT_EQ(g_gl_states.size(), before + kSamples);
    std::vector<const double*> seen;
    for (size_t k = 0, shown = 0; k < kSamples; ++k) {
        const double* m = g_gl_states[before + k];
        seen.push_back(m);
        for (int i = 0; i < 16 && shown < 5; ++i)
            if (m[i] != k + i / 16.0) {
                ADD_FAILURE() << "sample " << k << " element " << i << " is " << m[i];
                ++shown;
            }
    }
    std::sort(seen.begin(), seen.end());
    for (size_t k = 1; k < seen.size(); ++k)
        ASSERT_GE(seen[k] - seen[k - 1], 16) << "two samples share memory";
}

}  // namespace
