// viewer: the viewer's global state and its functions: the scene store, loading, drawing,
// recording, the playback file's use and frame export. viewer.cpp defines all of it;
// main.cpp and the tests and benchmark reach it through this header.
#ifndef VANTOR_VIEWER_H
#define VANTOR_VIEWER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "playback.h"
#include "ply.h"

// The scene store: vertex i has position g_points[i] and colour g_colors[i].
extern std::vector<Point3f> g_points;
extern std::vector<Color3ub> g_colors;
extern std::vector<Face> g_faces;

// ---------------------------------------------------------------------------
// Loading the mesh
// ---------------------------------------------------------------------------

// Reads the mesh, or prints "Error opening <path>" / "Error reading <path>: <reason>"
// on standard error and exits with status 1.
void load_ply(const char* filename, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
              std::vector<Face>& faces);

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

// Drawing: the whole mesh into the back buffer (draw_scene), and the display
// callback that draws, samples the camera and presents the frame.
void draw_scene();
void display();

// The axes marker that picking draws in selection mode: a sphere and cones named 1, 2, 3.
void draw_axes();

// ---------------------------------------------------------------------------
// Camera path, playback file and frame export
// ---------------------------------------------------------------------------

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

// Keyboard callback: Escape writes the projection and the camera path to
// "playback.bin" and exits 0, or prints "Error writing playback file" and exits 1.
void keyboard(unsigned char key, int x, int y);

// The frame file name for camera `index`: "frame-%06d.png".
std::string frame_name(unsigned index);

enum ExportStatus { EXPORT_OK, EXPORT_NO_BUFFER, EXPORT_WRITE_FAILED };

// Renders every camera of `states` under `projection` into the current window and
// writes each upright, window-sized frame as frame_name(i) in the working directory.
// A writer thread encodes and writes each frame while the next is drawn; all OpenGL
// and GLUT work stays on the calling thread. Each file is written beside its name and
// renamed over it when complete, in camera order. EXPORT_NO_BUFFER if the image buffers
// cannot be created; EXPORT_WRITE_FAILED with the frame's name in `failed` if a frame
// cannot be written (no partial file is left, no later frame is written). It returns
// once every file is closed. With `progress`, a line there shows frames written of
// all, frames a second and the time left, rewritten in place and ended with a newline.
ExportStatus export_frames(const double projection[16], const std::vector<double*>& states,
                           std::string& failed, FILE* progress = nullptr);

// Idle callback: asks for a redisplay in interactive mode; in playback mode exports
// every frame (with the progress line when standard error is a terminal) and exits 0,
// or prints the failure and exits 1.
void idle();

#endif
