// splat_draw: Gaussian splats drawn over the frame through OpenGL on the calling thread:
// the picture of the frame's splats (splat.h: projected, sorted and composited front to
// back on helper threads) drawn as a float texture over what the frame holds.
#ifndef VANTOR_SPLAT_DRAW_H
#define VANTOR_SPLAT_DRAW_H

#include <string>
#include <vector>

#include "splat.h"

// Draws `splats` centred at `centres` under the current projection, model-view and
// viewport, over what the frame already holds (its background), leaving every OpenGL
// state as it was. False, with nothing drawn and the reason in `why`, where the context
// lacks what it needs (OpenGL 3.3's shaders; the first call finds that out) or memory
// cannot hold the frame's copies.
bool draw_splats(const std::vector<Point3f>& centres, const Splats& splats, std::string& why);

// How long the last draw_splats took for each step, in seconds (the benchmark's figures):
// projection and colours, depth sort, compositing, and OpenGL's work to the finished frame
// (to its end only when `finish` was set, by glFinish).
struct SplatTimes {
    double project = 0, sort = 0, composite = 0, draw = 0;
    size_t drawn = 0;  // Gaussians drawn
};
SplatTimes last_splat_times();
void time_splat_draws(bool finish);

// The bytes the drawing keeps between frames (projections, sort scratch, tiles, the
// picture and its texture), for the benchmark's memory figures.
size_t splat_draw_bytes();

#endif
