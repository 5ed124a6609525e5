// The vantor binary run as a process: usage, failures, run modes.

#include <gtest/gtest.h>

#include "support.h"

namespace {

TEST(Program, NoArgumentsPrintsUsage) {
    ProcessResult r = run_process({VANTOR_BIN});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "./vantor model.ply [playback.bin]\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
