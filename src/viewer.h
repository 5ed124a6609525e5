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

#include "frame_options.h"
#include "playback.h"
#include "ply.h"

// The scene store: vertex i has position g_points[i] and colour g_colors[i].
extern std::vector<Point3f> g_points;
extern std::vector<Color3ub> g_colors;
extern std::vector<Face> g_faces;
// What a mesh without vertex colours is drawn with. g_vertex_colors: the colours are
// the file's (the faces are then drawn in them, unlit, whatever else is there).
// g_normals: one per vertex, from the file or the faces, for the lit look.
// g_face_colors: one per face of g_faces, from the file. g_edges: lines to draw.
// g_offset: a position in the file is the stored one plus this.
extern bool g_vertex_colors;
extern std::vector<Point3f> g_normals;
extern std::vector<Color3ub> g_face_colors;
extern std::vector<Edge> g_edges;
extern double g_offset[3];

// ---------------------------------------------------------------------------
// Loading the mesh
// ---------------------------------------------------------------------------

// Reads the mesh and what it is drawn with (g_vertex_colors, g_normals, g_face_colors,
// g_edges, g_offset), or prints "Error opening <path>" / "Error reading <path>: <reason>"
// on standard error and exits with status 1.
void load_ply(const char* filename, std::vector<Point3f>& points, std::vector<Color3ub>& colors,
              std::vector<Face>& faces);

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

// Drawing: the whole mesh into the back buffer (draw_scene), and the display
// callback that draws, samples the camera and presents the frame.
void draw_scene();
// The same frame drawn in immediate mode, one glColor3ub/glVertex3f pair per corner:
// draw_scene's reference, which it matches byte for byte.
void draw_scene_immediate();
void display();

// The side in pixels of the squares that draw a cloud of n points whose bounding box
// covers `area` pixels of the window: ceil(sqrt(6 area / n)), from 1 to 48.
float point_size(double area, size_t n);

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

// Where the export draws its frames: the window's back buffer at the window's size, or the
// framebuffer object of offscreen.h (open_frame_target opens it).
struct FrameTarget {
    bool framebuffer = false;
    int width = 0, height = 0;  // with a framebuffer: the frame files' size
    int samples = 0;            // multisamples a pixel; 0: one
    int supersample = 1;        // drawn this many times wider and higher, scaled down by area
    Background background;      // the clear colour; transparent: RGBA frames (framebuffer only)
};

// The target idle's export draws into: the window's, unless main opened another.
extern FrameTarget g_frame_target;

// Opens the framebuffer object in the current context for the frames `options` ask for:
// their size (the window's 640 x 480 if none), antialiased by multisampling where the
// context offers kMultisamples, otherwise by supersampling. Returns false with one line
// for the user ("Error: ...") if the size is beyond the context's largest or the context
// cannot make it; nothing has been drawn then. The target takes the options' background.
bool open_frame_target(const FrameOptions& options, FrameTarget& target, std::string& error);

// Renders every camera of `states` under `projection` into `target` and writes each
// upright frame as frame_name(i) in the working directory.
// A writer thread encodes and writes each frame while the next is drawn; all OpenGL
// and GLUT work stays on the calling thread. Each file is written beside its name and
// renamed over it when complete, in camera order. EXPORT_NO_BUFFER if the image buffers
// cannot be created; EXPORT_WRITE_FAILED with the frame's name in `failed` if a frame
// cannot be written (no partial file is left, no later frame is written). It returns
// once every file is closed. With `progress`, a line there shows frames written of
// all, frames a second and the time left, rewritten in place and ended with a newline.
// Without `target` the frames are the window's back buffer, at the window's size.
ExportStatus export_frames(const double projection[16], const std::vector<double*>& states,
                           std::string& failed, FILE* progress = nullptr,
                           const FrameTarget* target = nullptr);

// Exports g_gl_states under g_projection_matrix into `target` (with the progress line when
// standard error is a terminal) and exits 0, or prints the failure and exits 1.
[[noreturn]] void play_back(const FrameTarget& target);

// Playback where there is no X display: an offscreen OpenGL context, the frames `options`
// ask for, the mesh at `mesh`, then play_back. Exits 1 with one line on standard error if
// there is no such context or the frames cannot be made.
[[noreturn]] void play_back_offscreen(const char* mesh, const FrameOptions& options);

// Idle callback: asks for a redisplay in interactive mode; in playback mode
// play_back(g_frame_target).
void idle();

#endif
