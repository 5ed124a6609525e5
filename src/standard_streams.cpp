// standard_streams: descriptors 0, 1 and 2 opened at start-up where they are closed, and
// the writer thread behind standard output.

#include "standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "replace_file.h"

namespace {

// Which of descriptors 0, 1 and 2 were closed at start-up.
bool g_was_closed[3] = {false, false, false};

size_t lines_in(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

void open_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        g_was_closed[fd] = true;
        // The lowest free number is fd itself, those below it being open by now.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool standard_descriptor_was_closed(int fd) {
    return fd >= 0 && fd < 3 && g_was_closed[fd];
}

LineWriter::LineWriter(int out_fd, int err_fd, size_t capacity)
    : out_fd_(out_fd), err_fd_(err_fd), capacity_(capacity) {
    try {
        thread_ = std::thread(&LineWriter::run, this);
    } catch (const std::system_error&) {
        // No thread: write() writes each text itself.
    }
}

LineWriter::~LineWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LineWriter::write(std::string text) {
    if (!thread_.joinable()) {
        write_all(out_fd_, text.data(), text.size());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes_ + text.size() > capacity_) {
            dropped_ += lines_in(text);
            return;
        }
        bytes_ += text.size();
        entries_.push_back(Entry{std::move(text), dropped_, numbered_++});
        dropped_ = 0;
    }
    queued_.notify_one();
}

void LineWriter::notice(size_t lines) {
    char line[128];
    const int n =
        snprintf(line, sizeof line, "Standard output fell behind: %zu lines dropped\n", lines);
    write_all(err_fd_, line, static_cast<size_t>(n));
}

// Writes an entry to out_fd_ unless finish has given it up: a text that finish counted
// as not written does not start to go out later.
bool LineWriter::write_out(const Entry& e) {
    return e.number >= given_up_ && write_all(out_fd_, e.text.data(), e.text.size()) == 0;
}

void LineWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return !entries_.empty() || stopping_; });
        if (stopping_) return;
        // The entry stays at the front, counted as queued, until it is written: a deque
        // keeps it in place while others are added behind it.
        const Entry& e = entries_.front();
        lock.unlock();
        if (e.dropped_before > 0 && e.number >= given_up_) notice(e.dropped_before);
        write_out(e);
        lock.lock();
        bytes_ -= e.text.size();
        entries_.pop_front();
        ++progress_;
        written_.notify_all();
    }
}

bool LineWriter::drain(int patience_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!entries_.empty()) {
        const size_t before = progress_;
        written_.wait_for(lock, std::chrono::milliseconds(patience_ms),
                          [&] { return entries_.empty() || progress_ != before; });
        if (progress_ == before) return false;
    }
    return true;
}

size_t LineWriter::finish(int patience_ms) {
    drain(patience_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    size_t lost = dropped_;
    for (const Entry& e : entries_)
        if (e.number >= given_up_) lost += e.dropped_before + lines_in(e.text);
    given_up_ = numbered_;
    dropped_ = 0;
    lock.unlock();
    // The notice is written only where it cannot wait: the reader of the notices may have
    // stopped too.
    pollfd p = {err_fd_, POLLOUT, 0};
    if (lost > 0 && poll(&p, 1, patience_ms) == 1 && (p.revents & POLLOUT)) notice(lost);
    return lost;
}

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", u);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}
