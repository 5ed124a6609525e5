// Camera samples in the viewer's tests: a matrix's bytes as a playback file holds
// them, and the text print_sample gives for it.
#ifndef VANTOR_TEST_SAMPLES_H
#define VANTOR_TEST_SAMPLES_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewer.h"

inline std::string bytes_of(const double* m) {
    return std::string(reinterpret_cast<const char*>(m), 16 * sizeof(double));
}

inline std::string printed(const double* m) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    print_sample(f, m);
    fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

#endif
