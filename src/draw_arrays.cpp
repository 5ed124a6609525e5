// draw_arrays: the float colours that vertex arrays draw the scene store with, converted
// from the store's bytes.

#include "draw_arrays.h"

#include <new>

static_assert(sizeof(Color3ub) == 3, "colours are packed bytes");

bool make_draw_arrays(DrawArrays& arrays, const std::vector<Color3ub>& colors) {
    if (colors.empty()) {
        arrays = DrawArrays();
        return true;
    }
    try {
        arrays.colors.resize(3 * colors.size());
    } catch (const std::bad_alloc&) {
        arrays = DrawArrays();
        return false;
    }
    const unsigned char* from = reinterpret_cast<const unsigned char*>(colors.data());
    float* to = arrays.colors.data();
    for (size_t i = 0; i < arrays.colors.size(); ++i) to[i] = from[i] / 255.0f;
    return true;
}

size_t draw_array_bytes(const DrawArrays& arrays) {
    return arrays.colors.capacity() * sizeof(float);
}
