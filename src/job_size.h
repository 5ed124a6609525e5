// job_size: how many viewer processes a render wants for the work it holds, and how many
// rasteriser threads each of them should run, from a cost model measured on llvmpipe.
// Pure functions; no OpenGL.
#ifndef VANTOR_JOB_SIZE_H
#define VANTOR_JOB_SIZE_H

#include <cstddef>
#include <string>

// A render's work: frames, the mesh's triangles, and the pixels drawn for each frame
// (supersampled and multisampled pixels counted as drawn).
struct RenderWork {
    size_t frames = 0;
    double triangles = 0;
    double pixels = 0;
};

// The cost model, in CPU milliseconds, measured on a 15-core machine with Mesa's llvmpipe:
// what a viewer pays before its first frame (start-up, the load of a mesh of so many
// triangles and its closed-surface test), and what each frame costs.
double viewer_start_ms(double triangles);
double frame_ms(double triangles, double pixels);

// A viewer earns its start-up when its frames cost at least this many times as much.
const double kFramesPerStart = 4;

// The viewers for `work` on `cores`: one while the frames cost less than kFramesPerStart
// start-ups; otherwise as many as give each at least that much work, at most one a core
// and never more than there are frames.
size_t jobs_for_work(const RenderWork& work, size_t cores);

// The rasteriser threads each of `viewers` viewers runs so that all of them together keep
// `cores` busy without oversubscribing them: cores / viewers; none once there is no more
// than a core a viewer, when each viewer rasterises on its drawing thread (llvmpipe's
// LP_NUM_THREADS=0): a thread of its own would only take turns with the drawing thread
// for the same core (handing it every frame's bins costs a viewer alone a fifth more CPU),
// and the cores hold one thread a viewer rather than two.
size_t rasterizer_threads(size_t viewers, size_t cores);

// The triangles a mesh file of `bytes` bytes is taken to hold, for the cost model: the
// bytes a triangle takes in a binary PLY (a vertex for every two triangles), the least of
// the formats, so that a big file is never taken for a small job.
double estimated_triangles(double bytes);

#endif
