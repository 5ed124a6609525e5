// The progress line's rules, under a clock the test moves: the rate and the time left,
// at most one update per interval, a shorter line blanking a longer one, the final line,
// and lines that fit the terminal's width.

#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"

namespace {

ProgressTime g_fake_now;
ProgressTime fake_now() {
    return g_fake_now;
}

// A progress line written into memory, its clock moved by the test.
class Progress : public testing::Test {
   protected:
    void SetUp() override {
        g_fake_now = ProgressTime{} + std::chrono::hours(1);
        set_progress_clock(fake_now);
        set_progress_columns(0);
        out_ = open_memstream(&text_, &size_);
    }
    void TearDown() override {
        fclose(out_);
        free(text_);
        set_progress_clock(nullptr);
        set_progress_columns(-1);
    }
    static void advance_ms(int ms) { g_fake_now += std::chrono::milliseconds(ms); }
    // What has been written since the last call.
    std::string written() {
        fflush(out_);
        std::string all(text_, size_);
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }
    FILE* out_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0, seen_ = 0;
};

TEST_F(Progress, GivesTheRateSinceTheStartAndTheTimeLeftAtThatRate) {
    ProgressLine line(out_);
    advance_ms(2000);
    line.show(10, 40, false);
    EXPECT_EQ(written(), "\r10 of 40 frames, 5.0 frames a second, 0:06 left");
    advance_ms(78000);  // 80 s for 12 frames: 0.15 a second, 28 frames in 187 s
    line.show(12, 40, false);
    EXPECT_EQ(written(), "\r12 of 40 frames, 0.1 frames a second, 3:07 left");
}

TEST_F(Progress, BeforeAnyTimeHasPassedTheTimeLeftIsUnknown) {
    ProgressLine line(out_);
    line.show(0, 5, true);
    EXPECT_EQ(written(), "\r0 of 5 frames, 0.0 frames a second, time left unknown\n");
}

TEST_F(Progress, UpdatesAtMostOncePerIntervalButAlwaysShowsTheLast) {
    ProgressLine line(out_);
    advance_ms(ProgressLine::kIntervalMs);
    line.show(1, 4, false);
    EXPECT_NE(written(), "");
    advance_ms(ProgressLine::kIntervalMs - 1);
    line.show(2, 4, false);
    EXPECT_EQ(written(), "");
    advance_ms(1);
    line.show(3, 4, false);
    EXPECT_EQ(written().substr(0, 13), "\r3 of 4 frame");
    line.show(4, 4, true);
    const std::string last = written();
    EXPECT_EQ(last.substr(0, 13), "\r4 of 4 frame");
    EXPECT_EQ(last.back(), '\n');
    EXPECT_EQ(last.find('\n'), last.size() - 1);
}

// Open from the first line shown until the last ends it: what else is printed meanwhile
// needs a newline first, and none before anything showed (an empty line) or after the end.
TEST_F(Progress, IsOpenOnlyWhileALineIsShownAndNotEnded) {
    ProgressLine line(out_);
    EXPECT_FALSE(line.open());
    line.show(1, 4, false);  // within the first interval: nothing shown
    EXPECT_EQ(written(), "");
    EXPECT_FALSE(line.open());
    advance_ms(ProgressLine::kIntervalMs);
    line.show(2, 4, false);
    EXPECT_NE(written(), "");
    EXPECT_TRUE(line.open());
    line.show(4, 4, true);
    EXPECT_FALSE(line.open());
    ProgressLine none(nullptr);
    advance_ms(ProgressLine::kIntervalMs);
    none.show(1, 4, false);
    EXPECT_FALSE(none.open());
}

TEST_F(Progress, AShorterLineBlanksWhatTheLongerOneLeft) {
    ProgressLine line(out_);
    advance_ms(1000);
    line.show(100, 1000, false);  // "... 100.0 frames a second, 0:09 left"
    const std::string longer = written();
    advance_ms(99000);
    line.show(101, 1000, false);  // "... 1.0 frames a second, 14:50 left"
    const std::string shorter = written();
    ASSERT_EQ(longer, "\r100 of 1000 frames, 100.0 frames a second, 0:09 left");
    const std::string text = "\r101 of 1000 frames, 1.0 frames a second, 14:50 left";
    EXPECT_EQ(shorter, text + std::string(longer.size() - text.size(), ' '));
}

TEST_F(Progress, WritesNothingWithoutAStreamOrFrames) {
    ProgressLine none(nullptr);
    none.show(1, 2, true);
    ProgressLine empty(out_);
    empty.show(0, 0, true);
    EXPECT_EQ(written(), "");
}

struct WidthCase {
    const char* name;
    int columns;
    const char* shown;
};

class ProgressWidth : public Progress, public testing::WithParamInterface<WidthCase> {};

// The line never fills the terminal's last column, where it would wrap onto a new row.
TEST_P(ProgressWidth, FitsTheTerminal) {
    set_progress_columns(GetParam().columns);
    ProgressLine line(out_);
    advance_ms(2000);
    line.show(10, 40, true);
    EXPECT_EQ(written(), std::string("\r") + GetParam().shown + "\n");
}

const WidthCase kWidthCases[] = {
    {"Wide", 80, "10 of 40 frames, 5.0 frames a second, 0:06 left"},
    {"OneColumnMore", 48, "10 of 40 frames, 5.0 frames a second, 0:06 left"},
    {"Exact", 47, "10 of 40 frames"},
    {"Narrow", 20, "10 of 40 frames"},
    {"CountExact", 15, "10 of 40 frame"},
    {"Tiny", 5, "10 o"},
};

INSTANTIATE_TEST_SUITE_P(Columns, ProgressWidth, testing::ValuesIn(kWidthCases), CaseName());

}  // namespace
