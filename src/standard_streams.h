// standard_streams: the standard descriptors made safe at start-up, and a writer of standard
// output that never keeps its caller waiting for a reader. No OpenGL; needs only the C++
// standard library and POSIX.
#ifndef VANTOR_STANDARD_STREAMS_H
#define VANTOR_STANDARD_STREAMS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (0 for reading, 1 and 2
// for writing), so that no file or connection opened later takes its number and receives
// what is printed for standard output or error. Call it first in main, before anything
// opens a file or a connection.
void open_standard_descriptors();

// True when descriptor fd (0, 1 or 2) was closed when open_standard_descriptors ran.
bool standard_descriptor_was_closed(int fd);

// Text written to a descriptor, in order, by a helper thread that touches nothing but that
// descriptor and the one for notices, so that a reader that falls behind (a pipe nobody
// reads, a paused terminal) never holds up the caller. A reader that keeps up gets every
// text; while the queue is full, texts are dropped, and one line on the notice descriptor
// says how many lines went before the next text that is written. A failed write (a reader
// gone) loses that text without a notice.
class LineWriter {
   public:
    // Writes to out_fd, notices to err_fd, holding at most `capacity` bytes not yet written.
    LineWriter(int out_fd, int err_fd, size_t capacity);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    // Waits for the write under way, then drops the rest.
    ~LineWriter();

    // Queues `text` (whole lines); never waits for the reader.
    void write(std::string text);

    // Waits for every queued text to be written while the writer makes progress, giving
    // up after `patience_ms` without any; true when the queue is empty.
    bool drain(int patience_ms);

    // At the end: drains, then gives up what is still queued and says on the notice
    // descriptor how many lines were dropped or are not written, if any (without waiting
    // for the reader of the notices). Returns that count. Texts written after it are
    // queued anew.
    size_t finish(int patience_ms);

   private:
    struct Entry {
        std::string text;
        size_t dropped_before;  // lines dropped just before this text
        size_t number;          // texts queued before this one
    };
    void run();
    bool write_out(const Entry& e);
    void notice(size_t lines);

    const int out_fd_, err_fd_;
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable queued_, written_;
    std::deque<Entry> entries_;  // the front is being written while the thread holds it
    size_t bytes_ = 0;           // bytes of the entries
    size_t dropped_ = 0;         // lines dropped since the last entry queued
    size_t progress_ = 0;        // entries written (or given up) so far
    size_t numbered_ = 0;        // entries queued so far
    bool stopping_ = false;
    std::atomic<size_t> given_up_{0};  // entries numbered below it are never written
    std::thread thread_;               // not joinable: the texts are written by the caller
};

// `text` as one line a terminal shows as it is: control characters (a newline, an escape
// sequence's ESC) written as \n, \r, \t or \xHH, so that a value from the environment or
// the command line echoed in a message can neither start a line of its own nor reach
// the terminal as a command.
std::string printable(const std::string& text);

#endif
