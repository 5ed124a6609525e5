// matrix: what the viewer's navigation and vantor-path's maths share about 4 x 4 matrices
// in OpenGL's column-major order (row r, column c at index 4 c + r), and pi. No OpenGL.
#ifndef VANTOR_MATRIX_H
#define VANTOR_MATRIX_H

constexpr double kPi = 3.14159265358979323846;

// out = a * b. Each element sums its four products from the first to the last, so both
// users get the same bits. `out` must be neither `a` nor `b`.
inline void multiply_matrices(const double* a, const double* b, double* out) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[4 * c + r] =
                ((a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1]) + a[8 + r] * b[4 * c + 2]) +
                a[12 + r] * b[4 * c + 3];
}

#endif
