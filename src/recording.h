// recording: the camera path recorded while the window is used and the playback file
// read and written. recording.cpp defines it.
#ifndef VANTOR_RECORDING_H
#define VANTOR_RECORDING_H

#include <cstdio>
#include <vector>

// The camera path: 16 doubles (column-major) per sample or playback record, in time
// order, only ever appended and never freed. Samples are carved from large blocks;
// each playback record is a heap array of its own.
extern std::vector<double*> g_gl_states;
// The projection read from a playback file; all zeros until one is read.
extern double g_projection_matrix[16];
// True once a playback file has been read: display takes no samples and idle
// renders the camera path into frame files.
extern bool g_playback;
// Elapsed time (ms) at the last sampling step, and at the last sample taken.
extern int g_time;
extern int g_timebase;

// True when a frame drawn at `now` ms should take a sample, the last one having
// been taken at `timebase` ms: more than 40 ms have passed.
bool sample_due(int now, int timebase);

// Prints a matrix as a sample: an empty line, then the four columns in storage
// order, each as "%f %f %f %f\n".
void print_sample(FILE* out, const double m[16]);

// The sampling step of display: reads the elapsed time and, when a sample is due,
// appends the model-view matrix to g_gl_states and prints it on standard output
// (print_output).
void sample_camera();

// Starts the writer of standard output: from then on print_output hands its text to a
// helper thread, so that a reader that falls behind never stalls drawing or input; at
// exit, what is still queued gets a moment to go out, and a line on standard error says
// how many lines were dropped. Without it, print_output prints and flushes at once.
void start_output_writer();

// Prints the text of a sample or a pick report (whole lines) on standard output.
void print_output(const char* text);

// Reads the playback file, prints "Playback images <count>" and switches playback
// mode on; prints "Error opening <path>" on standard error and exits 1 if it cannot
// be opened or read, "Error reading <path>: <reason>" if it is refused.
void load_playback(const char* filename, double projection_matrix[16],
                   std::vector<double*>& states);

// Writes `projection` then every matrix of `states` (128 bytes each, native byte
// order) to `path`, through a temporary file renamed over it only when every write,
// the sync and the close succeeded. Returns false on failure, when `path` is as it was.
bool write_playback(const char* path, const double projection[16],
                    const std::vector<double*>& states);

#endif
