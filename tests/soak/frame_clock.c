// Soak test helper, preloaded into vantor (tests/soak/soak): times the frames from the
// outside by wrapping glXSwapBuffers, and appends one line per second of frames to the
// file named by VANTOR_SOAK_FRAMES: "<s since first frame> <frames> <mean ms> <max ms>
// <heap bytes in use> <heap bytes held from the system>".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*SwapBuffers)(void* display, unsigned long drawable);

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void glXSwapBuffers(void* display, unsigned long drawable) {
    static SwapBuffers real;
    static FILE* out;
    static double start, window_start, last, longest;
    static long frames;
    if (!real) real = (SwapBuffers)dlsym(RTLD_NEXT, "glXSwapBuffers");
    real(display, drawable);

    double t = now_s();
    if (!out) {
        const char* path = getenv("VANTOR_SOAK_FRAMES");
        out = fopen(path ? path : "/dev/null", "w");
        start = window_start = last = t;
        return;
    }
    // A frame is the time from one presented frame to the next.
    double gap = t - last;
    last = t;
    ++frames;
    if (gap > longest) longest = gap;
    if (t - window_start >= 1.0 && out) {
        // Heap in use: every chunk handed out, with malloc's own per-chunk overhead;
        // held: what malloc has taken from the system, free chunks included.
        struct mallinfo2 heap = mallinfo2();
        fprintf(out, "%.3f %ld %.3f %.3f %zu %zu\n", t - start, frames,
                (t - window_start) * 1000.0 / frames, longest * 1000.0, heap.uordblks + heap.hblkhd,
                heap.arena + heap.hblkhd);
        fflush(out);
        window_start = t;
        frames = 0;
        longest = 0;
    }
}
