// progress: the progress line of long runs: the rate and the time left from a clock tests
// may set, one update per interval, each one fitted to the terminal and blanking the last.

#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace {

ProgressTime (*g_now)() = std::chrono::steady_clock::now;
int g_columns = -1;

// The width of the terminal that `out` is on; 0 when unknown (not a terminal).
int columns_of(FILE* out) {
    if (g_columns >= 0) return g_columns;
    winsize size;
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

void set_progress_clock(ProgressTime (*now)()) {
    g_now = now ? now : std::chrono::steady_clock::now;
}

void set_progress_columns(int columns) {
    g_columns = columns;
}

ProgressLine::ProgressLine(FILE* out) : out_(out), start_(g_now()), shown_(start_) {}

void ProgressLine::show(unsigned done, unsigned total, bool last) {
    if (!out_ || total == 0) return;
    const ProgressTime now = g_now();
    if (!last && now - shown_ < std::chrono::milliseconds(kIntervalMs)) return;
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double rate = elapsed > 0 ? done / elapsed : 0;
    const long left = rate > 0 ? std::lround((total - done) / rate) : 0;
    char count[64], line[160];
    snprintf(count, sizeof count, "%u of %u frames", done, total);
    if (rate > 0)
        snprintf(line, sizeof line, "%s, %.1f frames a second, %ld:%02ld left", count, rate,
                 left / 60, left % 60);
    else
        snprintf(line, sizeof line, "%s, %.1f frames a second, time left unknown", count, rate);
    std::string text = line;
    // A line as wide as the terminal would wrap and leave a row behind at every rewrite.
    const int columns = columns_of(out_);
    if (columns > 0 && text.size() >= static_cast<size_t>(columns)) {
        text = count;
        if (text.size() >= static_cast<size_t>(columns)) text.resize(columns - 1);
    }
    const int n = static_cast<int>(text.size());
    fprintf(out_, "\r%s%*s", text.c_str(), width_ > n ? width_ - n : 0, "");
    width_ = n;
    open_ = !last;
    if (last) fputc('\n', out_);
    fflush(out_);
}
