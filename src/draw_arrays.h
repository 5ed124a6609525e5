// draw_arrays: the copies that drawing the scene store through vertex arrays needs beside
// the store itself, made from it. No OpenGL, so that the load's benchmark can count their
// memory.
#ifndef VANTOR_DRAW_ARRAYS_H
#define VANTOR_DRAW_ARRAYS_H

#include <cstddef>
#include <vector>

#include "mesh.h"

// Vertex colours as a colour array takes them: three floats c / 255.0f per vertex, which
// OpenGL draws exactly as it draws glColor3ub(c). An array of the bytes themselves is
// converted another way and differs from glColor3ub by one level in a few pixels a frame.
struct DrawArrays {
    std::vector<float> colors;
};

// Makes `arrays` hold the float colours of `colors`. The drawing calls it once the store
// has changed (scene_changed), never to find out whether it has. Returns false, with
// `arrays` emptied, when memory cannot hold the copies.
bool make_draw_arrays(DrawArrays& arrays, const std::vector<Color3ub>& colors);

// The bytes that the copies in `arrays` take.
size_t draw_array_bytes(const DrawArrays& arrays);

#endif
