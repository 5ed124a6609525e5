// Tests of standard_streams' writer: texts arrive whole and in order while the reader keeps
// up, the caller never waits for a reader that stops, and what could not be written is
// counted on the notice descriptor.

#include "standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "support.h"

namespace {

// A pipe and what has been read from it by a thread of its own, once started.
struct Pipe {
    int fds[2] = {-1, -1};
    std::string got;
    std::thread reader;
    Pipe() {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        close_writer();
        if (reader.joinable()) reader.join();
        if (fds[0] >= 0) close(fds[0]);
    }
    void start_reading() {
        reader = std::thread([this] {
            char buf[4096];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
        });
    }
    // Closes the write end and waits until the reader has read everything.
    std::string finish_reading() {
        close_writer();
        if (reader.joinable()) reader.join();
        return got;
    }
    void close_writer() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    size_t pending() const {
        int n = 0;
        ioctl(fds[0], FIONREAD, &n);
        return static_cast<size_t>(n);
    }
};

// Line k of the tests' output: ten bytes.
std::string line(int k) {
    char text[32];
    snprintf(text, sizeof text, "line %04d\n", k);
    return text;
}

// Hands lines first to first + count - 1 to the writer on a thread of its own; false when
// that thread was still waiting after a generous bound, as a writer that waits for its
// reader would be.
bool write_lines_without_waiting(LineWriter& w, int first, int count) {
    auto done = std::async(std::launch::async, [&w, first, count] {
        for (int k = first; k < first + count; ++k) w.write(line(k));
    });
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
    ADD_FAILURE() << "write waited for the reader";
    _exit(1);  // the thread cannot be stopped, nor the test go on
}

// Waits until the pipe holds `bytes` bytes.
bool wait_for_pending(const Pipe& p, size_t bytes) {
    for (int i = 0; i < 60000 && p.pending() < bytes; ++i) usleep(1000);
    return p.pending() >= bytes;
}

TEST(LineWriter, AReaderThatKeepsUpGetsEveryTextInOrder) {
    Pipe out, err;
    out.start_reading();
    err.start_reading();
    std::string expected;
    {
        LineWriter w(out.fds[1], err.fds[1], 4096);
        for (int k = 0; k < 10000; ++k) {
            w.write(line(k));
            expected += line(k);
            // Now and then the queue is let to drain, as a reader that keeps up lets it.
            if (k % 100 == 99) {
                EXPECT_TRUE(w.drain(60000));
            }
        }
        EXPECT_EQ(w.finish(60000), 0u);
    }
    const std::string got = out.finish_reading();
    EXPECT_TRUE(got == expected) << got.size() << " bytes, not the " << expected.size()
                                 << " bytes of every line in order";
    EXPECT_EQ(err.finish_reading(), "");
}

// While nobody reads, texts past the queue's room are dropped without waiting; once the
// reader is back, the next text comes after one line that counts the lines dropped.
TEST(LineWriter, DropsWhatDoesNotFitAndSaysHowManyLinesBeforeTheNextText) {
    Pipe out, err;
    ASSERT_GE(fcntl(out.fds[0], F_SETPIPE_SZ, 4096), 4096);
    err.start_reading();
    LineWriter w(out.fds[1], err.fds[1], 1000);
    // 409 lines fill the pipe, handed over a few at a time so that none is dropped;
    // then the 410th is being written, and 90 more wait behind it.
    for (int first = 0; first < 409; first += 50) {
        ASSERT_TRUE(write_lines_without_waiting(w, first, std::min(50, 409 - first)));
        ASSERT_TRUE(w.drain(60000));
    }
    ASSERT_TRUE(wait_for_pending(out, 4090));
    ASSERT_TRUE(write_lines_without_waiting(w, 409, 91));
    // Room for 9 more of 2000, which takes no time at all.
    ASSERT_TRUE(write_lines_without_waiting(w, 500, 2000));
    out.start_reading();
    EXPECT_TRUE(w.drain(60000)) << "the queue was not written once the reader came back";
    w.write("last\n");
    EXPECT_EQ(w.finish(60000), 0u);
    const std::string got = out.finish_reading();
    std::string expected;
    for (int k = 0; k < 509; ++k) expected += line(k);
    EXPECT_TRUE(got == expected + "last\n")
        << "not lines 0 to 508 and the last one: " << got.size() << " bytes";
    EXPECT_EQ(err.finish_reading(), "Standard output fell behind: 1991 lines dropped\n");
}

// At the end, finish waits only while the reader makes progress, and counts what it left.
TEST(LineWriter, FinishGivesUpOnAReaderThatHasStoppedAndCountsTheLinesLeft) {
    Pipe out, err;
    ASSERT_GE(fcntl(out.fds[0], F_SETPIPE_SZ, 4096), 4096);
    err.start_reading();
    {
        LineWriter w(out.fds[1], err.fds[1], 1 << 20);
        ASSERT_TRUE(write_lines_without_waiting(w, 0, 1000));
        // 409 lines in the pipe, the 410th being written (the queue has room for all).
        ASSERT_TRUE(wait_for_pending(out, 4090));
        EXPECT_EQ(w.finish(200), 1000u - 409u);
        // The write under way may end once the pipe is read; nothing after it is written.
        out.start_reading();
        EXPECT_EQ(w.finish(200), 0u) << "a second finish has nothing more to count";
    }
    EXPECT_LE(out.finish_reading().size(), 4100u) << "texts given up were written";
    EXPECT_EQ(err.finish_reading(), "Standard output fell behind: 591 lines dropped\n");
}

// Fills a pipe of 4096 bytes with lines 0 to 408 through `w`, a few at a time so that none is
// dropped whatever its room; then line 409 is handed over, which the writer starts and
// cannot end while nobody reads.
void fill_pipe_through(LineWriter& w, const Pipe& out) {
    for (int first = 0; first < 409; first += 5) {
        ASSERT_TRUE(write_lines_without_waiting(w, first, std::min(5, 409 - first)));
        ASSERT_TRUE(w.drain(60000));
    }
    ASSERT_TRUE(wait_for_pending(out, 4090));
    w.write(line(409));
}

// Texts of several lines that are dropped count as their lines, not as one each; a short
// text that fits after a long one was dropped is still written after its notice.
TEST(LineWriter, CountsTheLinesOfTextsDroppedNotTheTexts) {
    Pipe out, err;
    ASSERT_GE(fcntl(out.fds[0], F_SETPIPE_SZ, 4096), 4096);
    err.start_reading();
    LineWriter w(out.fds[1], err.fds[1], 105);
    fill_pipe_through(w, out);
    // Line 409 (10 bytes) and nine more fill 100 of the 105 bytes.
    ASSERT_TRUE(write_lines_without_waiting(w, 410, 9));
    w.write(line(419) + line(420) + line(421));  // 30 bytes: dropped, 3 lines
    w.write("ok\n");                             // 3 bytes: fits
    out.start_reading();
    ASSERT_TRUE(w.drain(60000));
    EXPECT_EQ(w.finish(60000), 0u);
    std::string expected;
    for (int k = 0; k < 419; ++k) expected += line(k);
    EXPECT_TRUE(out.finish_reading() == expected + "ok\n");
    EXPECT_EQ(err.finish_reading(), "Standard output fell behind: 3 lines dropped\n");
}

// What finish gives up counts every line: those queued, those dropped before a text still
// queued, and those dropped since the last one.
TEST(LineWriter, FinishCountsTheDropsBeforeTextsStillQueued) {
    Pipe out, err;
    ASSERT_GE(fcntl(out.fds[0], F_SETPIPE_SZ, 4096), 4096);
    err.start_reading();
    {
        LineWriter w(out.fds[1], err.fds[1], 105);
        fill_pipe_through(w, out);
        ASSERT_TRUE(write_lines_without_waiting(w, 410, 9));
        w.write(line(419) + line(420) + line(421));  // dropped: 3 lines
        w.write("ok\n");                             // queued after them
        w.write(line(422) + line(423));              // dropped since: 2 lines
        // Line 409 under way, 9 lines queued, 3 dropped before "ok", "ok", 2 dropped.
        EXPECT_EQ(w.finish(200), 1u + 9 + 3 + 1 + 2);
        out.start_reading();
    }
    EXPECT_EQ(err.finish_reading(), "Standard output fell behind: 16 lines dropped\n");
}

}  // namespace
