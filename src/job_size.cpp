// job_size: the cost model's constants, measured by scripts/bench and scripts/bench-render
// on a 15-core machine (Mesa 22's llvmpipe): a viewer's CPU from exec to its first frame of
// a one-triangle mesh, the load and closed-surface test per triangle of a big one, and a
// frame's cost per triangle and per pixel (the bundled knot's frames at 640 x 480 and
// 1920 x 1080, the 2,000,000-triangle torus's at 640 x 480).

#include "job_size.h"

#include <algorithm>
#include <cmath>

namespace {

// A viewer's start-up, and per triangle its load and closed-surface test.
const double kStartMs = 90, kStartMsPerTriangle = 65e-6;
// A frame: drawing it at all, per triangle, per pixel drawn (fill, read back, encoding).
const double kFrameMs = 0.5, kFrameMsPerTriangle = 50e-6, kFrameMsPerPixel = 8e-6;
// The bytes of a triangle in a binary PLY: 12 of its three indices and count, and half a
// vertex of 15 (a position and a colour).
const double kLeastBytesPerTriangle = 21;

}  // namespace

double viewer_start_ms(double triangles) {
    return kStartMs + kStartMsPerTriangle * triangles;
}

double frame_ms(double triangles, double pixels) {
    return kFrameMs + kFrameMsPerTriangle * triangles + kFrameMsPerPixel * pixels;
}

size_t jobs_for_work(const RenderWork& work, size_t cores) {
    const double frames = frame_ms(work.triangles, work.pixels) * static_cast<double>(work.frames);
    const double per_viewer = kFramesPerStart * viewer_start_ms(work.triangles);
    const double jobs = std::floor(frames / per_viewer);
    const size_t most = std::max<size_t>(1, std::min(cores, work.frames));
    return !(jobs >= 1) ? 1 : jobs >= static_cast<double>(most) ? most : static_cast<size_t>(jobs);
}

size_t rasterizer_threads(size_t viewers, size_t cores) {
    viewers = std::max<size_t>(1, viewers);
    return viewers >= cores ? 0 : cores / viewers;
}

double estimated_triangles(double bytes) {
    return std::max(0.0, bytes) / kLeastBytesPerTriangle;
}
