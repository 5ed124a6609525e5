// recording: the camera path: samples taken from the model-view matrix while the window
// is used (FPS_record a second), printed on standard output through a writer thread, and
// the playback file read and written.

#include "recording.h"

#include <GL/glut.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "playback.h"
#include "standard_streams.h"

// Recording rate in samples per second: a sample is due once more than
// 1000 / FPS_record = 40 ms have passed since the last one.
static const int FPS_record = 25;
static const int kSampleIntervalMs = 1000 / FPS_record;

std::vector<double*> g_gl_states;
double g_projection_matrix[16];
bool g_playback = false;
int g_time = 0;
int g_timebase = 0;

bool sample_due(int now, int timebase) {
    // The difference of two 32-bit times, wrapping instead of overflowing.
    const int elapsed =
        static_cast<int>(static_cast<unsigned>(now) - static_cast<unsigned>(timebase));
    return elapsed > kSampleIntervalMs;
}

// A sample as it is printed: an empty line, then the four columns.
static std::string sample_text(const double m[16]) {
    std::string text = "\n";
    for (int c = 0; c < 4; ++c) {
        char column[4 * 320 + 8];  // "%f" of a double takes at most 317 bytes
        snprintf(column, sizeof column, "%f %f %f %f\n", m[4 * c], m[4 * c + 1], m[4 * c + 2],
                 m[4 * c + 3]);
        text += column;
    }
    return text;
}

void print_sample(FILE* out, const double m[16]) {
    fputs(sample_text(m).c_str(), out);
}

// Bytes of samples and pick reports held for a reader of standard output that falls
// behind: some minutes of samples, before lines are dropped.
static const size_t kOutputQueueBytes = 1 << 20;
// How long, at exit, the writer may go without writing anything before what it still
// holds is given up, in milliseconds.
static const int kOutputPatienceMs = 1000;

// The writer of standard output, once started; never destroyed, since its thread may
// be waiting on a reader for good when the process ends.
static LineWriter* g_output_writer = nullptr;

static void finish_output() {
    g_output_writer->finish(kOutputPatienceMs);
}

void start_output_writer() {
    if (g_output_writer) return;
    fflush(stdout);
    g_output_writer = new LineWriter(STDOUT_FILENO, STDERR_FILENO, kOutputQueueBytes);
    atexit(finish_output);
}

void print_output(const char* text) {
    if (g_output_writer) {
        g_output_writer->write(text);
        return;
    }
    fputs(text, stdout);
    // Standard output may be a pipe; a reader sees every report as it is made.
    fflush(stdout);
}

// Camera-path matrices are carved out of blocks of this many: a block is large enough
// to be mapped on its own, so a long recording costs its 128 bytes a sample and does not
// fragment the heap that each frame's short-lived allocations use.
static const size_t kMatricesPerBlock = 2048;

// A new 16-double matrix that lives until the process ends.
static double* new_camera_matrix() {
    // Never destroyed, so every block stays reachable through it even after exit's
    // destructors have run.
    static std::vector<double*>& blocks = *new std::vector<double*>;
    static size_t used = kMatricesPerBlock;
    if (used == kMatricesPerBlock) {
        blocks.push_back(new double[16 * kMatricesPerBlock]);
        used = 0;
    }
    return blocks.back() + 16 * used++;
}

void sample_camera() {
    g_time = glutGet(GLUT_ELAPSED_TIME);
    if (!sample_due(g_time, g_timebase)) return;
    double* m = new_camera_matrix();
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    print_output(sample_text(m).c_str());
    g_gl_states.push_back(m);
    g_timebase = g_time;
}

void load_playback(const char* filename, double projection_matrix[16],
                   std::vector<double*>& states) {
    std::string error;
    if (!read_playback(filename, projection_matrix, states, &error)) {
        fprintf(stderr, "%s\n", read_failure(filename, !error.empty(), error).c_str());
        exit(1);
    }
    printf("Playback images %d\n", static_cast<int>(states.size()));
    fflush(stdout);
    g_playback = true;
}

bool write_playback(const char* path, const double projection[16],
                    const std::vector<double*>& states) {
    return write_playback_file(path, projection, states.data(), states.size()) == 0;
}
