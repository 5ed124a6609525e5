// The viewers a render's work earns and their rasteriser threads: a small job in one
// process, a big one on every core, and cores shared rather than oversubscribed.

#include "job_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"

namespace {

using table_rows::operator<<;

// The bundled knot's file, as the estimate sees it.
double knot_triangles() {
    struct stat st;
    EXPECT_EQ(stat(kKnot.c_str(), &st), 0);
    return estimated_triangles(static_cast<double>(st.st_size));
}

const double kWindowPixels = 640 * 480, kHdPixels = 1920 * 1080;
// The benchmark's torus: 2,000,000 triangles in 42,000,000 bytes of binary PLY.
const double kBigTriangles = 2000000;

struct JobCase {
    const char* name;
    size_t frames;
    double triangles, pixels;
    size_t cores, jobs;
};

const JobCase kJobCases[] = {
    {"the knot's 48 frames in one process", 48, 0, kWindowPixels, 15, 1},
    {"the knot's 48 frames at 1920x1080 in two", 48, 0, kHdPixels, 15, 2},
    {"240 frames of 2M triangles on every core", 240, kBigTriangles, kWindowPixels, 15, 15},
    {"the same, antialiased at 1920x1080", 240, kBigTriangles, 4 * kHdPixels, 15, 15},
    {"the same on two cores", 240, kBigTriangles, kWindowPixels, 2, 2},
    {"never more viewers than frames", 2, 0, 16 * 4096 * 4096, 15, 2},
    {"a few frames of a big mesh in one process", 3, kBigTriangles, kWindowPixels, 15, 1},
    {"a path without cameras", 0, kBigTriangles, kWindowPixels, 15, 1},
    {"a middle job takes some cores", 24, kBigTriangles, kWindowPixels, 15, 2},
};

class JobSizes : public testing::TestWithParam<JobCase> {};

TEST_P(JobSizes, EarnTheirStartUps) {
    const JobCase& c = GetParam();
    RenderWork work;
    work.frames = c.frames;
    work.triangles = c.triangles ? c.triangles : knot_triangles();
    work.pixels = c.pixels;
    EXPECT_EQ(jobs_for_work(work, c.cores), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(JobSize, JobSizes, testing::ValuesIn(kJobCases), CaseName());

TEST(JobSize, ViewersShareTheCoresThreads) {
    EXPECT_EQ(rasterizer_threads(1, 15), 15u);
    EXPECT_EQ(rasterizer_threads(4, 15), 3u);
    EXPECT_EQ(rasterizer_threads(15, 15), 1u);
    EXPECT_EQ(rasterizer_threads(40, 15), 1u);
    EXPECT_EQ(rasterizer_threads(0, 2), 2u);
}

TEST(JobSize, BinaryFilesAreNotTakenForFewerTriangles) {
    // The benchmark's binary torus is the densest layout there is.
    EXPECT_GE(estimated_triangles(42000000), 0.95 * kBigTriangles);
    EXPECT_EQ(estimated_triangles(0), 0);
}

}  // namespace
