// The viewers a render's work earns and their rasteriser threads: a small job in one
// process, a big one on every core, and cores shared rather than oversubscribed.

#include "job_size.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame_options.h"
#include "render.h"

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
    EXPECT_EQ(rasterizer_threads(8, 15), 1u);
    EXPECT_EQ(rasterizer_threads(0, 2), 2u);
    // A core a viewer or less: each rasterises on its drawing thread.
    EXPECT_EQ(rasterizer_threads(15, 15), 0u);
    EXPECT_EQ(rasterizer_threads(40, 15), 0u);
    EXPECT_EQ(rasterizer_threads(2, 2), 0u);
    EXPECT_EQ(rasterizer_threads(1, 1), 0u);
}

TEST(JobSize, BinaryFilesAreNotTakenForFewerTriangles) {
    // The benchmark's binary torus is the densest layout there is.
    EXPECT_GE(estimated_triangles(42000000), 0.95 * kBigTriangles);
    EXPECT_EQ(estimated_triangles(0), 0);
}

// The default -j: the smaller of the cores this process may run on (within a Slurm job's)
// and the viewers that the available memory holds.
namespace defaults {

size_t affinity_cores() {
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return static_cast<size_t>(CPU_COUNT(&set));
}

// MemAvailable, in bytes.
double available_bytes() {
    const std::string meminfo = read_file("/proc/meminfo");
    const size_t at = meminfo.find("MemAvailable:");
    return at == std::string::npos ? 0 : 1024.0 * strtod(meminfo.c_str() + at + 13, nullptr);
}

class DefaultJobs : public testing::Test {
   protected:
    void TearDown() override {
        unsetenv("SLURM_CPUS_PER_TASK");
        unsetenv("SLURM_CPUS_ON_NODE");
    }
};

TEST_F(DefaultJobs, AreTheCoresForASmallMesh) {
    const FrameOptions frames;
    // Each viewer of the knot needs a few hundred MB at most.
    const double each = viewer_bytes(kKnot, frames);
    EXPECT_GT(each, 100e6);
    EXPECT_LT(each, 1e9);
    if (available_bytes() < affinity_cores() * each) GTEST_SKIP() << "too little memory free here";
    EXPECT_GE(memory_jobs(kKnot, frames), affinity_cores());
    EXPECT_EQ(default_jobs(kKnot, frames), affinity_cores());
}

TEST_F(DefaultJobs, AreWhatMemoryHoldsForAHugeMesh) {
    // A sparse file of 2 TiB takes no room on the disk and more than any memory here.
    const std::string mesh = make_temp_dir() + "/huge.ply";
    ASSERT_TRUE(write_file(mesh, ""));
    ASSERT_EQ(truncate(mesh.c_str(), 1ll << 41), 0) << strerror(errno);
    const FrameOptions frames;
    EXPECT_GE(viewer_bytes(mesh, frames), 2.0 * (1ll << 41));
    EXPECT_EQ(memory_jobs(mesh, frames), 1u);
    EXPECT_EQ(default_jobs(mesh, frames), 1u);
    // A file a quarter of what is available: a viewer holds it twice, so at most two fit.
    const double quarter = available_bytes() / 4;
    if (quarter < 1e9) GTEST_SKIP() << "too little memory free here";
    ASSERT_EQ(truncate(mesh.c_str(), static_cast<off_t>(quarter)), 0);
    EXPECT_GE(memory_jobs(mesh, frames), 1u);
    EXPECT_LE(memory_jobs(mesh, frames), 2u);
    EXPECT_EQ(default_jobs(mesh, frames), std::min(affinity_cores(), memory_jobs(mesh, frames)));
    unlink(mesh.c_str());
}

TEST_F(DefaultJobs, AreBigFramesWeighedByTheirSamples) {
    FrameOptions plain;
    plain.width = 4000, plain.height = 4000;
    FrameOptions supersampled = plain;
    supersampled.antialias = ANTIALIAS_SUPERSAMPLE;
    supersampled.supersample = 4;
    FrameOptions multisampled = plain;
    multisampled.antialias = ANTIALIAS_MULTISAMPLE;
    const double base = viewer_bytes(kKnot, plain);
    // Each sample drawn costs the same, beside what the frame itself costs once.
    EXPECT_DOUBLE_EQ(viewer_bytes(kKnot, supersampled) - base,
                     5 * (viewer_bytes(kKnot, multisampled) - base));
    EXPECT_GT(viewer_bytes(kKnot, multisampled), base + 16e6 * 3 * 8);
    // The window's size when no size is asked for.
    EXPECT_LT(viewer_bytes(kKnot, FrameOptions()), base);
}

TEST_F(DefaultJobs, StayWithinTheCoresASlurmJobIsGiven) {
    const FrameOptions frames;
    if (memory_jobs(kKnot, frames) < 2) GTEST_SKIP() << "too little memory free here";
    if (affinity_cores() < 2) GTEST_SKIP() << "one core here";
    setenv("SLURM_CPUS_PER_TASK", "1", 1);
    EXPECT_EQ(default_jobs(kKnot, frames), 1u);
    setenv("SLURM_CPUS_PER_TASK", "0", 1);  // not a count of cores: ignored
    EXPECT_EQ(default_jobs(kKnot, frames), std::min(affinity_cores(), memory_jobs(kKnot, frames)));
    setenv("SLURM_CPUS_PER_TASK", "2x", 1);
    EXPECT_EQ(default_jobs(kKnot, frames), std::min(affinity_cores(), memory_jobs(kKnot, frames)));
    unsetenv("SLURM_CPUS_PER_TASK");
    setenv("SLURM_CPUS_ON_NODE", "2", 1);
    EXPECT_EQ(default_jobs(kKnot, frames), 2u);
    setenv("SLURM_CPUS_ON_NODE", "100000", 1);  // more than there are: the cores
    EXPECT_EQ(default_jobs(kKnot, frames), std::min(affinity_cores(), memory_jobs(kKnot, frames)));
}

}  // namespace defaults

}  // namespace
