// progress: the one-line report of a long run on a terminal (frames written of all, frames
// a second, the time left), rewritten in place. No OpenGL; the export and vantor-path's
// renders share it.
#ifndef VANTOR_PROGRESS_H
#define VANTOR_PROGRESS_H

#include <chrono>
#include <cstdio>

using ProgressTime = std::chrono::steady_clock::time_point;

class ProgressLine {
   public:
    // A line on `out` (null: none) whose time starts now.
    explicit ProgressLine(FILE* out);

    // Shows `done` of `total` frames: at most every kIntervalMs unless `last`, which ends
    // the line with a newline. Each update starts with a carriage return and blanks what a
    // longer line before it left; on a terminal narrower than the line, it is shortened to
    // the count, and cut to the width when even that does not fit.
    void show(unsigned done, unsigned total, bool last);

    // True while a line is shown that no newline has ended yet: what is printed next
    // must start a line of its own.
    bool open() const { return open_; }

    // How often the line is rewritten at most, in milliseconds.
    static constexpr int kIntervalMs = 100;

   private:
    FILE* out_;
    ProgressTime start_, shown_;
    int width_ = 0;  // the length of the line shown last
    bool open_ = false;
};

// For tests: the clock that progress lines read, and the terminal width they assume (0:
// ask the terminal); null and -1 restore the system's steady clock and the terminal's width.
void set_progress_clock(ProgressTime (*now)());
void set_progress_columns(int columns);

#endif
